// The text model of a worksheet part, shared by the three-way comparison, the merge and
// the annotation: a worksheet is cut into a template, the start tag of its sheetData
// element and its rows; a row into a row template and its cells. Every byte outside the
// pieces that are edited is carried over unchanged, so a sheet put back together from
// unchanged pieces is the sheet as written.
//
// The pieces are read as the workbook reader reads them (xml_scan.hpp): elements by their
// local name whatever their prefix, attributes by the reader's iterator, a value's text as
// the cell stream reads it. An element that is rewritten keeps the name it was written with.
//
// Usage, taking a sheet apart and putting it back together:
//
//   VEMORA_TRY_ASSIGN(SheetParts parts, split_sheet(text));
//   std::string body;
//   for (const auto& [number, row] : parts.rows) body += row;   // ascending by number
//   std::string sheet = join_sheet(parts, body);   // "<sheetData ...>" body "</sheetData>"
//
// and walking the cells of one row:
//
//   ElementScan cells(row_text, "c");
//   for (std::optional<Element> cell = cells.element(0); cell; cell = cells.element(cell->end)) {
//     std::optional<std::string> style = cell_style_of(cell->text(row_text));
//     ...
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "support/result.hpp"
#include "three_way/xml_scan.hpp"

namespace vemora {

// Stands for the whole sheetData element in `SheetParts::template_text`: 0x1F, then
// "VEMORA_SHEET_DATA", then 0x1F. 0x1F is not an XML character, so the marker never
// occurs in a well-formed part.
inline constexpr std::string_view SHEET_DATA_MARKER = "\x1FVEMORA_SHEET_DATA\x1F";

// The rows of a worksheet by number (as their r attribute reads), ascending, each the row
// element exactly as written, borrowed from the worksheet text.
class SheetRows {
 public:
  using Entry = std::pair<uint32_t, std::string_view>;
  using const_iterator = std::vector<Entry>::const_iterator;

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // The row with that number, or end().
  const_iterator find(uint32_t number) const;
  bool contains(uint32_t number) const { return find(number) != end(); }
  // The row with that number; it must be there.
  std::string_view at(uint32_t number) const;
  // Takes the row with that number out; whether there was one.
  bool erase(uint32_t number);

  // Adds a row in document order; false (and nothing added) when the number is taken.
  // Rows may come in any order; finish() puts them in order once all are added.
  bool add(uint32_t number, std::string_view row);
  void finish();

 private:
  std::vector<Entry> entries_;
  // Every number added, kept only once the rows came out of order.
  std::unordered_set<uint32_t> seen_;
  bool ordered_ = true;
};

// A worksheet taken apart by split_sheet.
struct SheetParts {
  // The worksheet text with the whole sheetData element replaced by SHEET_DATA_MARKER.
  std::string template_text;
  // The sheetData start tag as written, always an open tag (`<sheetData>`): a sheet whose
  // sheetData was the empty element `<sheetData/>` gets the same tag ending in ">" instead
  // of "/>", so that `opening + rows + "</sheetData>"` is always well formed.
  std::string opening;
  // The sheetData end tag as written (`</sheetData>`, or `</sheetData >`); the usual one for
  // a sheet whose sheetData was the empty element.
  std::string closing;
  // Row number (as its r attribute reads) to the row element exactly as written, borrowed
  // from the worksheet text: from `text` when the parts own it, else from the caller's.
  SheetRows rows;
  // The worksheet text, when it was handed over to split_sheet.
  std::unique_ptr<const std::string> text;
  // Every prefix that names an element inside the sheetData element ("" for unprefixed
  // names), in the order first met: versions of a sheet spell their rows alike only when
  // these are the same.
  std::vector<std::string_view> prefixes;
};

// Takes a worksheet apart. The rows borrow from `worksheet`, which must outlive the parts;
// the overloads taking a string keep the text in the parts. Errors: "worksheet holds the
// sheetData placeholder text", "worksheet has no sheetData element", "duplicate worksheet
// row {n}", "worksheet sheetData contains unsupported non-row content", and those of
// worksheet_row_number. `<sheetData/>` is an empty sheetData: no rows, and the marker
// stands where the empty element stood.
Result<SheetParts> split_sheet(std::string_view worksheet);
Result<SheetParts> split_sheet(std::string&& worksheet);
Result<SheetParts> split_sheet(const char* worksheet);

// Whether the versions of a sheet spell the names inside their sheetData elements alike. A
// version with no name there (no rows) has no spelling to differ.
bool spelled_alike(const SheetParts& base, const SheetParts& ours, const SheetParts& theirs);

// The parts with every element of every row named by its local name, so that rows of
// versions that spell their names differently compare by their content. The template and
// the opening stay as they are; the rows are the new parts' own.
SheetParts rows_by_local_name(const SheetParts& parts);

// The template with the marker replaced by `opening`, `rows_text` and `closing`.
std::string join_sheet(const SheetParts& parts, std::string_view rows_text);

// The row numbers of the parts in ascending order.
std::vector<uint32_t> sorted_row_numbers(const SheetParts& parts);

// The number of a row: its first r attribute when that reads as a number (0 included),
// else the row part of its first cell's address when that is not 0. Error: "worksheet row
// has no numeric address".
Result<uint32_t> worksheet_row_number(std::string_view row);

// The cells of a row, by their r attribute as written. Errors: "worksheet cell has no
// address", "duplicate worksheet cell {ref}".
Result<std::unordered_map<std::string, std::string>> parse_row_cells(std::string_view row);
// The same, borrowed from the row.
Result<std::unordered_map<std::string_view, std::string_view>> parse_row_cell_views(
    std::string_view row);

// Where split_row leaves the cells of a row.
inline constexpr std::string_view kCellPlaceholder = "<c/>";

// The row without its cells and with kCellPlaceholder before its end tag; a self-closing
// row gets an end tag of its own name. Error: "worksheet row is malformed".
Result<std::string> split_row(std::string_view row);

// The row with its number and the r attributes of its cells moved to `number`: the
// trailing ASCII digits of each value are replaced (a value without digits gets the number
// appended). Nothing else, formulas included, changes. Errors: those of
// worksheet_row_number.
Result<std::string> renumber_row(std::string_view row, uint32_t number);
// The same appended to `out`.
Status append_renumbered_row(std::string_view row, uint32_t number, std::string& out);

// The element's start tag: the text up to, not including, its ">" (all of it when there
// is none). A self-closing element's tag ends with its "/".
std::string_view cell_start_tag(std::string_view cell);

// The cell's style: the value of the s attribute of its start tag, when that is one or
// more decimal digits of any script, after an optional "+". `t="s"` or an `s` inside an inline string is never
// taken for a style.
std::optional<std::string> cell_style_of(std::string_view cell);

// The cell without the s attribute that cell_style_of reads (and the white space before
// it); the cell as it is when it has none.
std::string cell_without_style(std::string_view cell);

// The value of the cell's t attribute (its type), if it has one.
std::optional<std::string_view> cell_type_of(std::string_view cell);

// Whether the cell holds content as the cell stream reads it: the start tag of a value
// element (`v`, or the `t` of an inline string, outside phonetic runs), or a formula. A
// cell written `<c r="B3"/>`, `<c r="B3"></c>` or `<c r="B3"><v/></c>` has none.
bool cell_has_content(std::string_view cell);
// The same for the content of a cell element (what stands between its tags).
bool cell_body_has_content(std::string_view body);

// The value of a cell as the cell stream reads it: the text of its value elements (`v`,
// and `t` outside phonetic runs) joined, and where the content of each lies in the cell.
// Reused from cell to cell.
struct CellValue {
  bool present = false;  // a value element's start tag was met (the cell stream's has_value)
  std::string text;
  std::vector<std::pair<size_t, size_t>> contents;  // [begin, end) of each element's content
};
// Errors: those of resolving a reference.
Status read_cell_value(std::string_view cell, CellValue& value);

// The r attribute of an element's start tag (a cell's or a row's): the first with a value
// that is not empty.
std::optional<TagAttribute> address_attribute(std::string_view element);

// The value of the cell's address_attribute. Error: "worksheet cell has no address".
Result<std::string_view> cell_address(std::string_view cell);

// A cell reference read as (row, column), both 1-based; 0 stands for an unreadable part.
// The letters are every character before the first ASCII digit ("xfd" is 16384).
struct CellRefPosition {
  uint32_t row = 0;
  uint32_t column = 0;
  friend bool operator==(const CellRefPosition&, const CellRefPosition&) = default;
};
CellRefPosition parse_cell_ref(std::string_view reference);

// Whether the text is one or more decimal digits of any script.
bool is_decimal_digits(std::string_view text);

// An optional "+" and then one or more ASCII digits, at most 4294967295.
std::optional<uint32_t> parse_decimal_u32(std::string_view text);

}  // namespace vemora
