/*
 * Renders a three-way comparison as one JSON object and prints it. run_three_way_command returns a
 * comparison failure before any output starts; otherwise the report becomes text, is released, and
 * the text goes out with its line feed. three_way_output_json walks the changes twice, once to
 * size the string and once to write them.
 */
#include "main/three_way_output.hpp"

#include "support/fd_io.hpp"
#include "support/json_writer.hpp"
#include "xlsx_compare/comparison_report.hpp"

namespace vemora {

std::string three_way_output_json(const ThreeWayReport& report) {
  std::string out;
  size_t reserve = 256;
  for (const ThreeWayChange& c : report.changes) {
    // An estimate, not a limit: 160 bytes for keys, punctuation and the uncounted fields plus the
    // raw text lengths, so a change with 40 bytes of text adds 200. Escaping can need more, and
    // the string then grows.
    reserve += 160 + c.sheet.size() + c.cell.size() + c.base.size() + c.ours.size() +
               c.theirs.size() + c.description.size() + (c.part ? c.part->size() : 0);
  }
  out.reserve(reserve);
  JsonWriter w(out);
  w.begin_object();
  w.float_field("seconds", report.seconds);
  w.uint_field("changeCount", report.change_count);
  w.uint_field("conflicts", report.conflicts);
  w.uint_field("oursOnly", report.ours_only);
  w.uint_field("theirsOnly", report.theirs_only);
  w.uint_field("sameChange", report.same_change);
  w.key("changes");
  w.begin_array();
  for (const ThreeWayChange& c : report.changes) {
    w.begin_object();
    w.string_field("status", c.status);
    w.string_field("kind", c.kind);
    w.string_field("sheet", c.sheet);
    w.string_field("cell", c.cell);
    w.string_field("base", c.base);
    w.string_field("ours", c.ours);
    w.string_field("theirs", c.theirs);
    w.string_field("description", c.description);
    // Absent values leave their key out instead of writing null, and structural appears only when
    // true, so a reader takes a missing key as absent or false.
    if (c.part) w.string_field("part", *c.part);
    if (c.base_row) w.uint_field("baseRow", *c.base_row);
    if (c.base_column) w.uint_field("baseColumn", *c.base_column);
    if (c.structural) w.bool_field("structural", true);
    w.end_object();
  }
  w.end_array();
  w.key("structuralConflicts");
  w.begin_array();
  for (const StructuralConflict& s : report.structural_conflicts) {
    w.begin_object();
    w.string_field("part", s.part);
    w.string_field("sheet", s.sheet);
    w.string_field("side", s.side);
    w.string_field("axis", s.axis);
    w.uint_field("at", s.at);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return out;
}

Status run_three_way_command(const std::string& base_path, const std::string& ours_path,
                             const std::string& theirs_path, bool smart,
                             const ComparisonRules* rules) {
  std::string document;
  {
    VEMORA_TRY_ASSIGN(ThreeWayReport report,
                      compare_three_way(base_path, ours_path, theirs_path, smart, rules));
    document = three_way_output_json(report);
  }
  document.push_back('\n');
  return write_standard_output(document);
}

}  // namespace vemora
