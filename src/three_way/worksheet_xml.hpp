// The text model of a worksheet part, shared by the three-way comparison, the merge and
// the annotation: a worksheet is cut into a template, the start tag of its sheetData
// element and its rows; a row into a row template and its cells. Every byte outside the
// pieces that are edited is carried over unchanged, so a sheet put back together from
// unchanged pieces is the sheet as written.
//
// The pieces are found by plain scans with the leftmost-first results of the worksheet
// patterns below (compiled only to check the scans). The elements are those of the
// spreadsheet namespace, written with the prefix that the part's root element binds to it
// (see main_namespace_prefix): every operation that finds or writes elements takes that
// prefix, and an element of another prefix (`<c:chart>`) is never taken for one of them.
// Attributes are read from an element's start tag as the XML reader reads them
// (TagAttributes): white space around "=", either quote. A word boundary (`\b`) is taken
// against Unicode word characters, digits (`\d`) are any Unicode decimal digit.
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
//   for_each_match(WorksheetPattern::cell, row_text, [&](const PatternMatch& cell) {
//     std::optional<std::string> style = cell_style_of(cell.text);
//     ...
//   });
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "support/result.hpp"
#include "support/utf8.hpp"
#include "support/xml_reader.hpp"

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
  // The prefix of the worksheet's spreadsheet elements (main_namespace_prefix).
  std::string prefix;
};

// A search for one fixed text, asked again and again along a walk over one text. Asked
// again from a position between where it last began and what it found (or from anywhere
// after where it last began, when it found nothing), it answers without looking again: a
// walk that asks from growing positions reads each byte of the text at most once.
struct RememberedSearch {
  // The first occurrence of `needle` (the same on every call) at or after `from`, or npos.
  size_t find(std::string_view text, std::string_view needle, size_t from);

  size_t asked = std::string_view::npos;
  size_t found = std::string_view::npos;
};

// The comments, processing instructions, character data sections and declarations of a
// text (`<!--...-->`, `<?...?>`, `<![CDATA[...]]>`, `<!...>`), found left to right from its
// start, which must stand outside all of them: no element starts or ends inside one, so a
// scan passes over what they hold. One left open runs to the end of the text. Each byte of
// the text is looked at a bounded number of times over all questions.
class OpaqueRegions {
 public:
  explicit OpaqueRegions(std::string_view text) : text_(text) {}
  OpaqueRegions(const OpaqueRegions&) = delete;
  OpaqueRegions& operator=(const OpaqueRegions&) = delete;

  // `pos` when no region holds it, else the end of the region that does.
  size_t outside(size_t pos);

 private:
  // The first "<!" or "<?" at or after `from`, or npos.
  size_t next_start(size_t from);
  // Just after the region that starts at `start`.
  size_t region_end(size_t start) const;

  std::string_view text_;
  std::vector<std::pair<size_t, size_t>> regions_;  // [begin, end), ascending
  size_t scanned_ = 0;  // every region that begins before this is in regions_
  size_t bang_ = 0;      // the last '!' and '?' found, for next_start
  size_t question_ = 0;
  bool bang_valid_ = false;
  bool question_valid_ = false;
};

// A search for the end tags of one element along a walk over one text: `</`, the name as
// written (`head`, "</P:name"), optional white space and ">", outside the `regions` given.
// Remembered as RememberedSearch is, so that a walk asking from growing positions stays
// linear in the text.
struct RememberedEndTag {
  // The first end tag at or after `from`: its "<", or npos; `end` is set just after its ">".
  size_t find(std::string_view text, std::string_view head, size_t from,
              OpaqueRegions* regions = nullptr);

  size_t asked = std::string_view::npos;
  size_t found = std::string_view::npos;
  size_t end = std::string_view::npos;
};

// Whether the text ends with an end tag `</`name S? `>` (`head` is "</P:name"); its start.
std::optional<size_t> trailing_end_tag(std::string_view text, std::string_view head);

// The prefix that names the part's spreadsheet elements, read from its root element: the
// root's own prefix when it binds that prefix to the spreadsheet main namespace (whatever
// its default namespace is); else empty when the main namespace is the default; else the
// first prefix the root binds to it; empty when it binds none.
std::string_view main_namespace_prefix(std::string_view part);

// An element of the spreadsheet namespace as a part with that prefix writes it: `lead`
// ("<" or "</"), "P:" when the prefix is not empty, the name, then `tail`.
std::string spreadsheet_tag(std::string_view lead, std::string_view prefix, std::string_view name,
                            std::string_view tail = {});
// "<c/>" with the prefix: where split_row leaves the cells of a row.
std::string cell_placeholder(std::string_view prefix);
// "</sheetData>" with the prefix.
std::string sheet_data_end_tag(std::string_view prefix);

// The worksheet patterns. As written (with `\s`, `\d` and `\b` Unicode), for the empty
// prefix; with a prefix P every element name below is written P:name:
//   cell           (?s)<c\b[^>]*?(?:/>|>.*?</c\s*>)                 one c element
//   row            (?s)<row\b[^>]*?(?:/>|>.*?</row\s*>)             one row element
//   shared_string  (?s)<si\b[^>]*?(?:/>|>.*?</si\s*>)               one si element
//   sheet_data     (?s)(<sheetData\b[^>]*>)(.*?)</sheetData\s*>     1: start tag, 2: body
//   sst            (?s)(<sst\b[^>]*>).*?</sst\s*>                   1: start tag
// where the \b after an element name also fails before a ":" (the name goes on there), and
// the \s of an end tag is XML white space (space, tab, CR, LF). The
// attribute run of cell and row is lazy, so a start tag ending in "/>" is a whole element
// and a match never runs on into the next element. An si item may be the empty element
// `<si/>`, so that it never swallows the next item.
//
// An end tag may hold white space before its ">" (`</c >`), as XML allows. Every pattern is
// matched by a plain scan with the same results as the compiled pattern on text without
// comments, processing instructions, character data sections and declarations; the scans
// also pass over what those hold (OpaqueRegions), where the patterns would not. No text of
// the part (its prefix above all) is ever compiled into a pattern; the compiled patterns
// serve to check the scans. Attributes are never matched by a pattern:
// they are read from the element's start tag as the XML reader reads them (TagAttributes).
enum class WorksheetPattern {
  cell,
  row,
  shared_string,
  sheet_data,
  sst,
};

// One match: offsets of the whole match in the searched text, its text, and the groups
// of the pattern (groups[0] is group 1). A group that took no part is nullopt.
struct PatternMatch {
  size_t begin = 0;
  size_t end = 0;
  std::string_view text;
  std::optional<std::string_view> groups[2];
};

// The leftmost-first match of `pattern` in `text` (UTF-8) that starts at or after `from`,
// its elements named with `prefix`. The text before `from` still counts as context.
std::optional<PatternMatch> find_match(WorksheetPattern pattern, std::string_view text,
                                       size_t from = 0, std::string_view prefix = {});

// The first start tag of a sheet_data or sst element, whether an end tag follows or not:
// from its "<" to its first ">" (the empty element's ends with "/>").
std::optional<PatternMatch> find_start_tag(WorksheetPattern pattern, std::string_view text,
                                           std::string_view prefix = {});

// The same match through the compiled pattern (to check the scans against it). The
// pattern of a prefix is compiled on its first use and kept for the process; a prefix too
// long to compile gives nothing.
std::optional<PatternMatch> find_compiled_match(WorksheetPattern pattern, std::string_view text,
                                                size_t from = 0, std::string_view prefix = {});

// Elements of one name of the spreadsheet namespace, written with `prefix`, found along one
// text as the element and pair patterns above find theirs: the name must end where it is
// written (`<fills>` is no `<fill>`, `<x:fill>` no `<fill>`). Asked from growing positions,
// every search reads each byte of the text a bounded number of times.
class ElementScan {
 public:
  ElementScan(std::string_view text, std::string_view name, std::string_view prefix);
  ElementScan(const ElementScan&) = delete;
  ElementScan& operator=(const ElementScan&) = delete;

  // The first start tag at or after `from`: [first, second) from its "<" to its first ">".
  std::optional<std::pair<size_t, size_t>> start_tag(size_t from);
  // The first whole element at or after `from`: a start tag ending in "/>", or one followed
  // by an end tag (as the cell pattern).
  std::optional<PatternMatch> element(size_t from);
  // The first start tag at or after `from` that an end tag follows, with its body: groups[0]
  // the start tag, groups[1] the body (as the sheet_data pattern).
  std::optional<PatternMatch> pair(size_t from);
  // The comments and the like of the text, for other searches along the same walk.
  OpaqueRegions& regions() { return regions_; }

 private:
  // The start of the next candidate at or after `pos` whose name ends there, and the
  // position after its name; npos when there is none.
  size_t next_open(size_t pos, size_t& after);
  PatternMatch make(size_t begin, size_t end) const;

  std::string_view text_;
  const std::string open_;
  const std::string close_;  // "</P:name", before the optional white space and ">"
  OpaqueRegions regions_;
  RememberedSearch gt_;
  RememberedEndTag end_tag_;
};

// Calls `visit` for every non-overlapping match, left to right.
void for_each_match(WorksheetPattern pattern, std::string_view text,
                    const std::function<void(const PatternMatch&)>& visit,
                    std::string_view prefix = {});

// for_each_match without a std::function: `visit` is called through a plain pointer, so a
// walk per row costs no allocation.
void walk_matches_with(WorksheetPattern pattern, std::string_view text,
                       void (*visit)(void* context, const PatternMatch&), void* context,
                       std::string_view prefix = {});
template <class Visit>
void walk_matches(WorksheetPattern pattern, std::string_view text, Visit&& visit,
                  std::string_view prefix = {}) {
  using V = std::remove_reference_t<Visit>;
  walk_matches_with(
      pattern, text, [](void* c, const PatternMatch& m) { (*static_cast<V*>(c))(m); },
      const_cast<void*>(static_cast<const void*>(&visit)), prefix);
}

// The text with every match replaced by what `replace` appends to the output; the text
// between matches is copied unchanged.
std::string replace_matches(
    WorksheetPattern pattern, std::string_view text,
    const std::function<void(std::string& out, const PatternMatch&)>& replace,
    std::string_view prefix = {});

// Like replace_matches, but `replace` may fail, and the first failure ends the walk.
Result<std::string> try_replace_matches(
    WorksheetPattern pattern, std::string_view text,
    const std::function<Status(std::string& out, const PatternMatch&)>& replace,
    std::string_view prefix = {});

// --- The attributes of one start tag. ---------------------------------------------------
// A start tag is read as the XML reader reads it: after the element's name, each attribute
// is a name, optional white space, "=", optional white space and a value in double quotes
// or in apostrophes, so `t="s"`, `t = 's'` and `t\n=\n"s"` are one and the same. An
// attribute the XML reader would refuse (no "=", no quotes, a name written twice) is
// passed over. The tag is the text from its "<" up to its first ">" (with or without that
// ">" and a closing "/"): a ">" inside a value is not looked for.

// One attribute: offsets into the tag.
struct TagAttribute {
  size_t lead = 0;   // where the white space before the name begins
  size_t begin = 0;  // where the name begins
  size_t end = 0;    // just after the closing quote
  std::string_view name;
  std::string_view value;  // as written between the quotes
};

class TagAttributes {
 public:
  explicit TagAttributes(std::string_view tag);
  // The next attribute, or nothing after the last.
  std::optional<TagAttribute> next();

 private:
  std::string_view tag_;
  size_t attributes_begin_ = 0;
  xml::AttributeIterator iterator_;
};

// The tag's first attribute named `name` (the name as written, prefix included).
std::optional<TagAttribute> find_attribute(std::string_view tag, std::string_view name);

// Appends `tag` with its attribute `name` given `value`: each attribute of that name (or
// only the first, with `first_only`), with the white space before it, is written
// ` name="value"` in its place; a tag without one gets ` name="value"` at its end. So no
// tag ever carries an attribute twice. `tag` must not hold its closing "/" or ">".
void append_with_attribute(std::string& out, std::string_view tag, std::string_view name,
                           std::string_view value, bool first_only = false);

// Appends `tag` without its attributes named `name` (each, or only the first with
// `first_only`), taking the white space before each with it.
void append_without_attribute(std::string& out, std::string_view tag, std::string_view name,
                              bool first_only = false);

// Takes a worksheet apart. The rows borrow from `worksheet`, which must outlive the parts;
// the overloads taking a string keep the text in the parts. Errors: "worksheet holds the
// sheetData placeholder text", "worksheet has no sheetData element", "duplicate worksheet
// row {n}", "worksheet sheetData contains unsupported non-row content", and those of
// worksheet_row_number. `<sheetData/>` is an empty sheetData: no rows, and the marker
// stands where the empty element stood. The elements are read with the worksheet's own
// prefix, kept in the parts; the row operations below take it.
Result<SheetParts> split_sheet(std::string_view worksheet);
Result<SheetParts> split_sheet(std::string&& worksheet);
Result<SheetParts> split_sheet(const char* worksheet);

// The parts with every row written without the prefix: the spreadsheet elements of each
// row named as in the default namespace, so that rows of versions written with different
// prefixes compare by their content. The template and the opening stay as they are; the
// rows are the new parts' own, or borrowed from `parts` when it has no prefix.
SheetParts rows_without_prefix(const SheetParts& parts);

// The template with the marker replaced by `opening`, `rows_text` and `closing`.
std::string join_sheet(const SheetParts& parts, std::string_view rows_text);

// The row numbers of the parts in ascending order.
std::vector<uint32_t> sorted_row_numbers(const SheetParts& parts);

// The number of a row: its first r attribute when that reads as a number (0 included),
// else the row part of its first cell's address when that is not 0. Error: "worksheet row
// has no numeric address".
Result<uint32_t> worksheet_row_number(std::string_view row, std::string_view prefix = {});

// The cells of a row, by their r attribute as written. Errors: "worksheet cell has no
// address", "duplicate worksheet cell {ref}".
Result<std::unordered_map<std::string, std::string>> parse_row_cells(std::string_view row,
                                                                     std::string_view prefix = {});

// The row without its cells and with the placeholder (cell_placeholder) before its end
// tag; a self-closing row gets an end tag. Error: "worksheet row is malformed".
Result<std::string> split_row(std::string_view row, std::string_view prefix = {});

// The row with its number and every r attribute in it (its own and its cells') moved to
// `number`: the trailing ASCII digits of each value are replaced (a value without digits
// gets the number appended). Nothing else, formulas included, changes. Errors: those of
// worksheet_row_number.
Result<std::string> renumber_row(std::string_view row, uint32_t number,
                                 std::string_view prefix = {});
// The same appended to `out`.
Status append_renumbered_row(std::string_view row, uint32_t number, std::string& out,
                             std::string_view prefix = {});

// The cell's style: the value of the s attribute of its start tag, when that is one or
// more decimal digits. Attributes are read as TagAttributes reads them, so `t="s"` or an
// `s` inside an inline string is never taken for a style.
std::optional<std::string> cell_style_of(std::string_view cell);

// The cell without the s attribute that cell_style_of reads (and the white space before
// it); the cell as it is when it has none.
std::string cell_without_style(std::string_view cell);

// The value of the cell's t attribute (its type), if it has one.
std::optional<std::string_view> cell_type_of(std::string_view cell);

// The first value element (`v`, with the prefix) of a cell: `<v>5</v>`, `<v >5</v >`, or
// the empty `<v/>`, with offsets into the cell. A start tag without a matching end tag is
// no value element.
struct ValueElement {
  size_t begin = 0;          // its "<"
  size_t end = 0;            // just after its end
  size_t content_begin = 0;  // its text: [content_begin, content_end)
  size_t content_end = 0;
};
std::optional<ValueElement> find_value_element(std::string_view cell, std::string_view prefix,
                                               size_t from = 0);

// What a walk of find_cell over one text carries from one call to the next: the cell's
// tags with the walk's prefix, and its searches for the end of a start tag and for an end
// tag.
struct CellWalk {
  std::string open;
  std::string close;  // "</P:c"
  std::optional<OpaqueRegions> regions;  // of the walk's text
  RememberedSearch tag_end;
  RememberedEndTag end_tag;
};

// The first cell element at or after `from`, as [begin, end) of `text`: the first match
// of the cell pattern there. A walk over a text passes the same `walk` to every call (with
// growing `from`), so that it stays linear in the text; without one, the call remembers its
// searches only while it runs.
struct CellSpan {
  size_t begin = 0;
  size_t end = 0;
};
std::optional<CellSpan> find_cell(std::string_view text, size_t from = 0,
                                  std::string_view prefix = {}, CellWalk* walk = nullptr);

// The element's start tag: the text up to, not including, its first ">" (all of it when
// there is none). A self-closing element's tag ends with its "/".
std::string_view cell_start_tag(std::string_view cell);

// The style index of the cell: cell_style_of read as a decimal number, 0 when there is no
// style or its digits do not form a number below 2^32.
uint32_t cell_style_index(std::string_view cell);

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

// cell_address, copied.
Result<std::string> capture_first_group(std::string_view text);

// Whether the text is one or more decimal digits of any script (as `\d` reads them).
bool is_decimal_digits(std::string_view text);

// The text with every element of the spreadsheet namespace written with prefix `to`
// instead of `from` (an empty prefix: the element is unprefixed, in the default
// namespace). Elements of other namespaces, comments, character data sections and
// processing instructions stay as they are.
std::string move_element_prefix(std::string_view text, std::string_view from, std::string_view to);

// An optional "+" and then one or more ASCII digits, at most 4294967295.
std::optional<uint32_t> parse_decimal_u32(std::string_view text);

}  // namespace vemora
