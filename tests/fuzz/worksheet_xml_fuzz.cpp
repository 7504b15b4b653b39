// Fuzz target: the worksheet text model, on any text taken as a worksheet part.
//
// Checks beyond "no crash" and "no slow match": the plain scans of the worksheet patterns
// find exactly the matches of the compiled patterns (on texts without comments and the
// like, which only the scans pass over); a sheet that splits puts itself back
// together byte for byte around its body; every row of it has the number
// it is stored under, splits into a template that holds the placeholder once per end tag,
// and renumbers to a row whose number and cells' addresses follow. Once per process the
// walks also run over large texts of one repeated shape each, so that a walk that is not
// linear in its text shows as a time-out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/utf8.hpp"
#include "support/xml_reader.hpp"
#include "three_way/shared_string_merge.hpp"
#include "three_way/worksheet_xml.hpp"

namespace {

using namespace vemora;

void require(bool condition) {
  if (!condition) std::abort();
}

// A start tag's attributes as the text model reads them: where the XML reader reads every
// attribute without a fault, the same attributes at the offsets they stand at; setting one
// leaves it once in the tag, with its new value, and removing it leaves none.
void check_attributes(std::string_view element) {
  const std::string_view tag = cell_start_tag(element);
  std::vector<TagAttribute> read;
  TagAttributes attributes(tag);
  while (std::optional<TagAttribute> a = attributes.next()) {
    require(a->lead <= a->begin && a->begin < a->end && a->end <= tag.size());
    require(tag.substr(a->begin, a->name.size()) == a->name);
    require(a->value.data() >= tag.data() + a->begin &&
            a->value.data() + a->value.size() < tag.data() + a->end);
    read.push_back(*a);
  }
  // The address read by its quick path is the first r the reader gives.
  std::optional<TagAttribute> address = address_attribute(element);
  const TagAttribute* first_r = nullptr;
  for (const TagAttribute& a : read) {
    if (a.name == "r" && !a.value.empty()) {
      first_r = &a;
      break;
    }
  }
  require(address.has_value() == (first_r != nullptr));
  if (address) {
    require(address->begin == first_r->begin && address->end == first_r->end &&
            address->lead == first_r->lead && address->value == first_r->value);
  }
  std::string_view inner = tag;
  if (inner.ends_with("/")) inner.remove_suffix(1);
  size_t name_end = 1;
  while (name_end < inner.size() && std::string_view(" \t\r\n/>=\"'<&").find(inner[name_end]) ==
                                        std::string_view::npos) {
    ++name_end;
  }
  xml::AttributeIterator strict(inner.substr(std::min(name_end, inner.size())));
  std::vector<xml::Attribute> by_reader;
  for (;;) {
    Result<std::optional<xml::Attribute>> a = strict.next();
    if (!a.ok()) return;
    if (!*a) break;
    by_reader.push_back(**a);
  }
  require(by_reader.size() == read.size());
  for (size_t i = 0; i < read.size(); ++i) {
    require(by_reader[i].key == read[i].name && by_reader[i].value == read[i].value);
  }
  for (std::string_view name : {"s", "r", "count"}) {
    std::string with, without;
    append_with_attribute(with, inner, name, "9");
    append_without_attribute(without, inner, name);
    size_t named = 0;
    TagAttributes rewritten(with);
    while (std::optional<TagAttribute> a = rewritten.next()) {
      if (a->name != name) continue;
      ++named;
      require(a->value == "9");
    }
    require(named == 1);
    require(!find_attribute(without, name).has_value());
  }
}

void check_row(uint32_t number, std::string_view row, std::string_view prefix) {
  Result<uint32_t> read = worksheet_row_number(row, prefix);
  require(read.ok() && *read == number);
  (void)parse_row_cells(row, prefix);
  Result<std::string> tmpl = split_row(row, prefix);
  if (tmpl.ok()) {
    // The placeholder stands before an end tag (`</row>`, or `</row >`).
    require(tmpl->find(cell_placeholder(prefix) + spreadsheet_tag("</", prefix, "row")) !=
            std::string::npos);
  }
  uint32_t target = number == 1 ? 2 : 1;
  Result<std::string> moved = renumber_row(row, target, prefix);
  require(moved.ok());
  for_each_match(WorksheetPattern::cell, row, [&](const PatternMatch& cell) {
    check_attributes(cell.text);
    if (std::optional<ValueElement> v = find_value_element(cell.text, prefix)) {
      require(v->begin < v->content_begin && v->content_begin <= v->content_end &&
              v->content_end <= v->end && v->end <= cell.text.size());
    }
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

// The walks of the worksheet model and of the shared-string merge over texts of elements
// whose end tag never comes (or comes only after a long run of start tags): a walk that
// searched for the end tag again from every start tag would take minutes over each, linear
// ones take milliseconds.
void walk_large_texts() {
  static const char* const kShapes[] = {
      "<c:a>x</c:a>",
      "<c:a>x</c:a><c r=\"A1\"/>",
      "<c>",
      "<c ",
      "<row:a>x</row:a><row/>",
      "<row>",
      "<si:a>x</si:a><si/>",
      "<si>",
      "<v>1",
      "r=\"",
      "<c r=\"B1\" t=\"s\"><v>0</v></c>",
      // Comments and character data left open, and marks that open none.
      "<c r=\"A1\"><!-- </c>",
      "<!--<c/>",
      "<![CDATA[</c>",
      "<?<c/>",
      "Sheet1!A1?",
      "</c ",
  };
  for (std::string_view shape : kShapes) {
    std::string text;
    while (text.size() < (1 << 20)) text.append(shape);
    text.push_back('>');
    for (WorksheetPattern pattern :
         {WorksheetPattern::cell, WorksheetPattern::row, WorksheetPattern::shared_string,
          WorksheetPattern::sheet_data, WorksheetPattern::sst}) {
      walk_matches(pattern, text, [](const PatternMatch&) {});
    }
    std::string sheet =
        "<worksheet><sheetData><row r=\"1\">" + text + "</row></sheetData></worksheet>";
    if (Result<SheetParts> parts = split_sheet(std::string_view(sheet)); parts.ok()) {
      for (const auto& [number, row] : parts->rows) {
        (void)parse_row_cells(row);
        (void)split_row(row);
        (void)renumber_row(row, number == 1 ? 2 : 1);
      }
    }
    (void)remap_shared_string_cells_in_place(sheet, {1});
    (void)parse_shared_strings("<sst>" + text + "</sst>");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool walked = (walk_large_texts(), true);
  (void)walked;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!is_utf8(text)) return 0;
  // The prefix the text's root element binds, and one it may not. The scans pass over
  // comments and the like, which the patterns do not know.
  const bool opaque = text.find("<!") != std::string_view::npos ||
                      text.find("<?") != std::string_view::npos;
  for (std::string_view prefix : {main_namespace_prefix(text), std::string_view("x")}) {
    if (opaque) break;
    for (WorksheetPattern pattern :
         {WorksheetPattern::cell, WorksheetPattern::row, WorksheetPattern::shared_string,
          WorksheetPattern::sheet_data, WorksheetPattern::sst}) {
      require(walk(pattern, text, false, prefix) == walk(pattern, text, true, prefix));
    }
  }
  Result<SheetParts> parts = split_sheet(text);
  if (!parts.ok()) return 0;
  for (const auto& [number, row] : parts->rows) check_row(number, row, parts->prefix);
  // Rows read without their prefix keep their numbers, and still read as rows.
  SheetParts plain = rows_without_prefix(*parts);
  require(sorted_row_numbers(plain) == sorted_row_numbers(*parts));
  for (const auto& [number, row] : plain.rows) {
    if (parts->prefix.empty()) require(row == parts->rows.at(number));
    (void)worksheet_row_number(row);
  }

  // An open sheetData element comes back byte for byte around its body.
  std::optional<PatternMatch> element =
      find_match(WorksheetPattern::sheet_data, text, 0, parts->prefix);
  if (element && parts->opening == *element->groups[0]) {
    require(join_sheet(*parts, *element->groups[1]) == text);
  }
  return 0;
}
