#include "main/summary_output.hpp"

#include "support/json_writer.hpp"
#include "xlsx_compare/compare_workbooks.hpp"
#include "xlsx_compare/comparison_report.hpp"

namespace vemora {

std::string summary_output_json(const ComparisonResult& result) {
  std::string out;
  out.reserve(256);
  const ComparisonCounters& c = result.counters;
  JsonWriter w(out);
  w.begin_object();
  w.float_field("seconds", result.seconds);
  w.uint_field("cells", c.cells);
  w.uint_field("valueChanges", c.value_changes);
  w.uint_field("styleChanges", c.style_changes);
  w.uint_field("formulaChanges", c.formula_changes);
  w.uint_field("structureChanges", c.structure_changes);
  w.uint_field("commentChanges", c.comment_changes);
  w.uint_field("macroChanges", c.macro_changes);
  w.uint_field("changeCount", result.change_count);
  w.end_object();
  return out;
}

Status run_summary_command(const std::string& before_path, const std::string& after_path) {
  std::string document;
  {
    VEMORA_TRY_ASSIGN(ComparisonResult result,
                      compare_workbooks(before_path, after_path, true, nullptr));
    document = summary_output_json(result);
  }
  document.push_back('\n');
  return write_standard_output(document);
}

}  // namespace vemora
