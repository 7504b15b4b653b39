// The formula analysis of a workbook: the formula table, the cells that lie on reference
// cycles, six risk rules, counts, and a bounded view of the dependency graph (the
// neighbourhood of one focus cell, or the first formula cells in id order).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/formula_table.hpp"
#include "support/result.hpp"

namespace vemora {

inline constexpr size_t kMaxAnalysisNodes = 500;
inline constexpr size_t kMaxAnalysisEdges = 2000;
inline constexpr size_t kMaxAnalysisRisks = 500;
inline constexpr uint32_t kFocusDepth = 3;

struct AnalysisNode {
  std::string id;
  std::string sheet;
  std::string cell;
  std::optional<std::string> formula;  // none for a cell that is only referred to
};

struct AnalysisEdge {
  std::string from;
  std::string to;
};

struct RiskRecord {
  std::string sheet;
  std::string cell;
  std::string message;
  std::string kind;
  std::string severity;
};

struct AnalysisReport {
  std::vector<AnalysisNode> nodes;  // ascending byte order of id
  std::vector<AnalysisEdge> edges;
  std::vector<RiskRecord> risks;
  uint64_t formula_cells = 0;
  uint64_t dependency_edges = 0;
  uint64_t volatile_formulas = 0;
  uint64_t external_references = 0;
  uint64_t broken_references = 0;
  uint64_t circular_cells = 0;
  bool truncated = false;
};

// Loads the formula table of the workbook at `path` and analyses it. The focus is used
// only when both `sheet` and `cell` are given. Errors are those of load_formula_graph.
Result<AnalysisReport> analyze_workbook(const std::string& path,
                                        const std::optional<std::string>& sheet,
                                        const std::optional<std::string>& cell);

// The analysis of a loaded table (which gains the focus id when it has none).
AnalysisReport analyze_formula_table(FormulaTable& table, const std::optional<std::string>& sheet,
                                     const std::optional<std::string>& cell);

// For each cell of the table (by index), whether the cycle search marks it. Cells are
// taken as roots in table order and references followed in their stored order.
std::vector<bool> find_circular_cells(const FormulaTable& table);

}  // namespace vemora
