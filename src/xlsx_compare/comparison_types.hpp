// The records of a workbook comparison: change records, alignments, sheet summaries,
// counters and the whole comparison result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/comparison_side.hpp"
#include "xlsx_compare/alignment_list.hpp"
#include "xlsx_compare/change_kinds.hpp"

namespace vemora {

// How a change record was located.
struct ChangeAlignment {
  std::string_view reason;  // fixed Korean sentence
  std::string_view mode;    // "basic" or "smart"
  double confidence = 0.0;  // 0 to 1
  bool fallback = false;
};

// One change record of any kind. `kind` and `description` always point at fixed texts.
struct CellChange {
  std::string sheet;
  std::string cell;
  std::string before;
  std::string after;
  std::optional<ChangeAlignment> alignment;
  std::optional<uint32_t> before_row;
  std::optional<uint32_t> before_column;
  std::optional<uint32_t> after_row;
  std::optional<uint32_t> after_column;
  std::optional<uint32_t> row;     // display row, not written to JSON
  std::optional<uint32_t> column;  // display column, not written to JSON
  std::string_view kind;
  std::string_view description;
};

// The fingerprints of one axis of one sheet side, by 0-based index.
struct FingerprintList {
  std::vector<uint32_t> fingerprints;
  std::vector<uint8_t> occupied;  // 0 or 1, same length
  size_t size() const { return fingerprints.size(); }
};

// One aligned row or column pair as the alignment engine gives it.
struct AlignmentRow {
  std::optional<uint32_t> before;
  std::optional<uint32_t> after;
  uint8_t fallback = 0;
  uint8_t confidence = 0;
  uint8_t reason = 0;
};

using Alignment = std::vector<AlignmentRow>;

// One entry of the sheet pairing: indexes into the before and after sheet lists.
struct SheetPair {
  std::optional<size_t> before;
  std::optional<size_t> after;
};

struct ComparisonCounters {
  uint64_t cells = 0;
  uint64_t value_changes = 0;
  uint64_t style_changes = 0;
  uint64_t formula_changes = 0;
  uint64_t structure_changes = 0;
  uint64_t comment_changes = 0;
  uint64_t macro_changes = 0;

  ComparisonCounters& operator+=(const ComparisonCounters& other) {
    cells += other.cells;
    value_changes += other.value_changes;
    style_changes += other.style_changes;
    formula_changes += other.formula_changes;
    structure_changes += other.structure_changes;
    comment_changes += other.comment_changes;
    macro_changes += other.macro_changes;
    return *this;
  }
};

// What every per-pair comparison returns besides its records.
struct SheetCounts {
  ComparisonCounters counters;
  uint32_t row_count = 0;
  uint32_t column_count = 0;
};

struct SheetSummary {
  std::string name;
  std::optional<std::string> before_name;
  std::optional<std::string> after_name;
  std::optional<AlignmentList> row_alignment;
  std::optional<AlignmentList> column_alignment;
  uint64_t difference_count = 0;
  uint32_t row_count = 0;
  uint32_t column_count = 0;
  bool before_exists = false;
  bool after_exists = false;
};

struct ComparisonResult {
  std::vector<SheetSummary> sheets;
  std::vector<CellChange> changes;
  double seconds = 0.0;
  ComparisonCounters counters;
  uint64_t change_count = 0;
  DifferenceSummary difference_summary;
};

}  // namespace vemora
