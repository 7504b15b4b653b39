/*
 * Prints the totals of a comparison as one JSON object. run_summary_command gets the totals from
 * run_comparison, has summary_output_json turn them into text and writes that text only after
 * everything before it has succeeded.
 */
#include "main/summary_output.hpp"

#include "support/fd_io.hpp"
#include "support/json_writer.hpp"
#include "xlsx_compare/compare_workbooks.hpp"
#include "xlsx_compare/comparison_report.hpp"

namespace vemora {

// Goes through the other overload so that a full result and a counts-only run give the same fields
// in the same order.
std::string summary_output_json(const ComparisonResult& result) {
  return summary_output_json(result.seconds, result.counters, result.change_count);
}

std::string summary_output_json(double seconds, const ComparisonCounters& c,
                                uint64_t change_count) {
  std::string out;
  out.reserve(256);
  JsonWriter w(out);
  w.begin_object();
  w.float_field("seconds", seconds);
  w.uint_field("cells", c.cells);
  w.uint_field("valueChanges", c.value_changes);
  w.uint_field("styleChanges", c.style_changes);
  w.uint_field("formulaChanges", c.formula_changes);
  w.uint_field("structureChanges", c.structure_changes);
  w.uint_field("commentChanges", c.comment_changes);
  w.uint_field("macroChanges", c.macro_changes);
  w.uint_field("changeCount", change_count);
  w.end_object();
  return out;
}

Status run_summary_command(const std::string& before_path, const std::string& after_path) {
  std::string document;
  {
    // Only the counts are printed, so the records are counted, not kept.
    VEMORA_TRY_ASSIGN(ComparisonRun run, run_comparison(before_path, after_path, true, nullptr,
                                                        ChangeStorage::counts));
    // The run is destroyed at the end of this block, so only the finished text is held during the
    // write.
    document = summary_output_json(run.seconds, run.counters, run.change_count);
  }
  document.push_back('\n');
  return write_standard_output(document);
}

}  // namespace vemora
