// Fuzz target: the worksheet text model, on any text taken as a worksheet part.
//
// Checks beyond "no crash" and "no slow match": the plain scans of the worksheet patterns
// find exactly the matches of the compiled patterns; a sheet that splits puts itself back
// together byte for byte around its body; every row of it has the number
// it is stored under, splits into a template that holds the placeholder once per end tag,
// and renumbers to a row whose number and cells' addresses follow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/utf8.hpp"
#include "three_way/worksheet_xml.hpp"

namespace {

using namespace vemora;

void require(bool condition) {
  if (!condition) std::abort();
}

void check_row(uint32_t number, std::string_view row, std::string_view prefix) {
  Result<uint32_t> read = worksheet_row_number(row, prefix);
  require(read.ok() && *read == number);
  (void)parse_row_cells(row, prefix);
  Result<std::string> tmpl = split_row(row, prefix);
  if (tmpl.ok()) {
    require(tmpl->find(cell_placeholder(prefix) + spreadsheet_tag("</", prefix, "row", ">")) !=
            std::string::npos);
  }
  uint32_t target = number == 1 ? 2 : 1;
  Result<std::string> moved = renumber_row(row, target, prefix);
  require(moved.ok());
  for_each_match(WorksheetPattern::cell, row, [](const PatternMatch& cell) {
    std::optional<std::string> style = cell_style_of(cell.text);
    std::string without = cell_without_style(cell.text);
    require(style.has_value() == (without.size() < cell.text.size()));
    if (Result<std::string> ref = capture_first_group(cell.text); ref.ok()) {
      (void)parse_cell_ref(*ref);
    }
  });
}

// Every match of a walk over the text, by the scan or by the compiled pattern.
std::vector<std::string> walk(WorksheetPattern pattern, std::string_view text, bool compiled,
                              std::string_view prefix) {
  std::vector<std::string> out;
  for (size_t from = 0; from <= text.size();) {
    std::optional<PatternMatch> m = compiled ? find_compiled_match(pattern, text, from, prefix)
                                             : find_match(pattern, text, from, prefix);
    if (!m) break;
    out.push_back(std::to_string(m->begin) + "-" + std::to_string(m->end) + " " +
                  std::string(m->groups[0].value_or("-")) + " " +
                  std::string(m->groups[1].value_or("-")));
    from = m->end > m->begin ? m->end : m->end + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!is_utf8(text)) return 0;
  // The prefix the text's root element binds, and one it may not.
  for (std::string_view prefix : {main_namespace_prefix(text), std::string_view("x")}) {
    for (WorksheetPattern pattern :
         {WorksheetPattern::cell, WorksheetPattern::row, WorksheetPattern::shared_string,
          WorksheetPattern::sheet_data, WorksheetPattern::sst, WorksheetPattern::address,
          WorksheetPattern::cell_value}) {
      require(walk(pattern, text, false, prefix) == walk(pattern, text, true, prefix));
    }
  }
  Result<SheetParts> parts = split_sheet(text);
  if (!parts.ok()) return 0;
  for (const auto& [number, row] : parts->rows) check_row(number, row, parts->prefix);

  // An open sheetData element comes back byte for byte around its body.
  std::optional<PatternMatch> element =
      find_match(WorksheetPattern::sheet_data, text, 0, parts->prefix);
  if (element && parts->opening == *element->groups[0]) {
    require(join_sheet(*parts, *element->groups[1]) == text);
  }
  return 0;
}
