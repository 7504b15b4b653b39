/*
 * Builds the whole analysis document in memory before any of it is printed. run_analyze_command
 * sets the allocator up first, because the analysis makes the large allocations, then passes the
 * report through analyze_output_json and writes the text. A failed analysis returns before the
 * write.
 */
#include "main/analyze_output.hpp"

#include <malloc.h>

#include "support/fd_io.hpp"
#include "support/json_writer.hpp"
#include "xlsx_compare/comparison_report.hpp"

namespace vemora {

std::string analyze_output_json(const AnalysisReport& report) {
  std::string out;
  // A size estimate only: 100 nodes, 50 edges and 2 risks reserve 256 + 6400 + 2400 + 256 = 9312
  // bytes. Longer text makes the string grow.
  out.reserve(256 + report.nodes.size() * 64 + report.edges.size() * 48 +
              report.risks.size() * 128);
  // The writer appends to `out` as it is called, so the order of the calls is the order of the
  // document, and each begin needs its matching end.
  JsonWriter w(out);
  w.begin_object();
  w.key("summary");
  w.begin_object();
  w.uint_field("formulaCells", report.formula_cells);
  w.uint_field("dependencyEdges", report.dependency_edges);
  w.uint_field("volatileFormulas", report.volatile_formulas);
  w.uint_field("externalReferences", report.external_references);
  w.uint_field("brokenReferences", report.broken_references);
  w.uint_field("circularCells", report.circular_cells);
  w.end_object();
  w.key("nodes");
  w.begin_array();
  for (const AnalysisNode& node : report.nodes) {
    w.begin_object();
    w.string_field("id", node.id);
    w.string_field("sheet", node.sheet);
    w.string_field("cell", node.cell);
    w.optional_string_field("formula", node.formula);
    w.end_object();
  }
  w.end_array();
  w.key("edges");
  w.begin_array();
  for (const AnalysisEdge& edge : report.edges) {
    w.begin_object();
    w.string_field("from", edge.from);
    w.string_field("to", edge.to);
    w.end_object();
  }
  w.end_array();
  w.key("risks");
  w.begin_array();
  for (const RiskRecord& risk : report.risks) {
    w.begin_object();
    w.string_field("kind", risk.kind);
    w.string_field("severity", risk.severity);
    w.string_field("sheet", risk.sheet);
    w.string_field("cell", risk.cell);
    w.string_field("message", risk.message);
    w.end_object();
  }
  w.end_array();
  w.bool_field("truncated", report.truncated);
  w.end_object();
  return out;
}

Status run_analyze_command(const std::string& path, const std::optional<std::string>& sheet,
                           const std::optional<std::string>& cell) {
  // The formula table grows a few large arrays by doubling. Kept in the heap rather than
  // mapped afresh each time, the memory a grown array gives back serves the next growth
  // without new page faults; the process ends after this one command anyway.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  // The thresholds are 32 MiB for mapping and 1 GiB for trimming. Setting either one also turns
  // off glibc's own adjustment of them at run time.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  std::string document;
  {
    // The report lives only in this inner block, so its memory is released before the output
    // starts; `document` is declared outside to survive it.
    VEMORA_TRY_ASSIGN(AnalysisReport report, analyze_workbook(path, sheet, cell));
    document = analyze_output_json(report);
  }
  document.push_back('\n');
  return write_standard_output(document);
}

}  // namespace vemora
