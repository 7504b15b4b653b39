/*
 * Cuts a worksheet's text into a template with a placeholder, the sheetData tags and a sorted list
 * of rows, puts such pieces together again, and reads or edits single rows and cells at the byte
 * level. Splitting comes first: it fills the row list through add and closes it with finish, after
 * which lookups by number work, and join_sheet reverses it for any rows text. Rows and cells are
 * handled mostly as views into the sheet's bytes, so those bytes must outlive them. Row numbering,
 * renumbering and cell lookup share one reader of the r attribute, and edits copy everything they
 * don't change as written.
 */
#include "three_way/worksheet_xml.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "support/check.hpp"
#include "support/utf8.hpp"

namespace vemora {

// --- Rows of a sheet ---------------------------------------------------------------------

SheetRows::const_iterator SheetRows::find(uint32_t number) const {
  // The binary search needs ascending entries, so after rows were added out of order finish() has
  // to run before find, at or erase.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), number,
                             [](const Entry& e, uint32_t n) { return e.first < n; });
  return it != entries_.end() && it->first == number ? it : entries_.end();
}

std::string_view SheetRows::at(uint32_t number) const {
  auto it = find(number);
  VEMORA_CHECK(it != end(), "sheet row is there");
  return it->second;
}

bool SheetRows::erase(uint32_t number) {
  auto it = find(number);
  if (it == end()) return false;
  // Before finish() the number must leave seen_ too, or adding it again would be refused;
  // afterwards seen_ is empty and this does nothing.
  seen_.erase(number);
  entries_.erase(entries_.begin() + (it - entries_.begin()));
  return true;
}

bool SheetRows::add(uint32_t number, std::string_view row) {
  // Rows in ascending order, the usual case, need no set: a number above the last one can't be
  // taken yet. After 1, 2, 5 a 3 leaves this path, seen_ becomes {1, 2, 5}, 3 is accepted, and a
  // second 5 is then refused.
  if (ordered_ && (entries_.empty() || entries_.back().first < number)) {
    entries_.emplace_back(number, row);
    return true;
  }
  if (ordered_) {
    // Out of order: from here on every number is remembered, to find the ones taken.
    ordered_ = false;
    seen_.reserve(entries_.size() * 2);
    for (const Entry& e : entries_) seen_.insert(e.first);
  }
  // A refused duplicate leaves entries_ as it was, with the first row's text kept.
  if (!seen_.insert(number).second) return false;
  entries_.emplace_back(number, row);
  return true;
}

void SheetRows::finish() {
  if (ordered_) return;
  // Numbers are unique by now, so the unstable sort has only one possible result.
  std::sort(entries_.begin(), entries_.end(),
            [](const Entry& x, const Entry& y) { return x.first < y.first; });
  // Swapping with a temporary gives the set's memory back, which clear() need not do.
  std::unordered_set<uint32_t>().swap(seen_);
  ordered_ = true;
}

// --- A sheet taken apart -----------------------------------------------------------------

namespace {

// The rows of the result are views into `worksheet`, while template, opening and closing are
// copies. The caller keeps the bytes alive, either itself or through parts.text.
Result<SheetParts> split_borrowed(std::string_view worksheet) {
  // The placeholder's control characters are no XML characters, so no well-formed part
  // holds it; one that does could not be put back together around the right one.
  if (worksheet.find(SHEET_DATA_MARKER) != std::string_view::npos) {
    return error("worksheet holds the sheetData placeholder text");
  }
  std::optional<Element> sheet_data = ElementScan(worksheet, "sheetData").element(0);
  if (!sheet_data) return error("worksheet has no sheetData element");

  SheetParts parts;
  const std::string_view body = sheet_data->body(worksheet);
  if (sheet_data->is_empty()) {
    // The empty element: no rows; put back together it is written as an open element
    // (without every slash before its end, so that one written "<sheetData//>" opens too).
    std::string_view tag = sheet_data->open_tag(worksheet);
    while (!tag.empty() && tag.back() == '/') tag.remove_suffix(1);
    // `<sheetData/>` yields the opening `<sheetData>` and the closing `</sheetData>`, so that
    // join_sheet can put rows between them.
    parts.opening.assign(tag).push_back('>');
    parts.closing.append("</").append(sheet_data->open.name).push_back('>');
  } else {
    // open_tag leaves out the final '>', so it is added back.
    parts.opening.assign(sheet_data->open_tag(worksheet)).push_back('>');
    parts.closing.assign(sheet_data->close_tag(worksheet));
  }
  parts.template_text.reserve(worksheet.size() - (sheet_data->end - sheet_data->begin) +
                              SHEET_DATA_MARKER.size());
  parts.template_text.append(worksheet.substr(0, sheet_data->begin));
  parts.template_text.append(SHEET_DATA_MARKER);
  parts.template_text.append(worksheet.substr(sheet_data->end));
  // Part of the placeholder's bytes right before or after the element, with the
  // placeholder's own, would make another one: the sheet would be put back together
  // around the wrong one.
  if (parts.template_text.find(SHEET_DATA_MARKER) != sheet_data->begin ||
      parts.template_text.find(SHEET_DATA_MARKER, sheet_data->begin + 1) != std::string::npos) {
    return error("worksheet holds the sheetData placeholder text");
  }

  // Every row is read first, so that a row's own fault wins over stray text between rows.
  bool stray = false;
  // End of the last row read; the text from here to the next row's start is the gap that may hold
  // nothing but white space.
  size_t copied = 0;
  ElementScan rows(body, "row");
  // The recorder is set before the first element is asked for, so that it is in place for the
  // whole walk over the rows.
  rows.walk().record_prefixes(&parts.prefixes);
  for (std::optional<Element> row = rows.element(0); row; row = rows.element(row->end)) {
    if (!stray && !trim_unicode_white_space(body.substr(copied, row->begin - copied)).empty()) {
      stray = true;
    }
    copied = row->end;
    const std::string_view text = row->text(body);
    VEMORA_TRY_ASSIGN(uint32_t number, worksheet_row_number(text));
    if (!parts.rows.add(number, text)) {
      return error("duplicate worksheet row " + std::to_string(number));
    }
  }
  // The loop checks the gap before each row; what follows the last row, or the whole body when
  // there are no rows, is checked here.
  if (stray || !trim_unicode_white_space(body.substr(copied)).empty()) {
    return error("worksheet sheetData contains unsupported non-row content");
  }
  parts.rows.finish();
  // Sorted so that spelled_alike can compare two sheets' prefixes list against list.
  std::sort(parts.prefixes.begin(), parts.prefixes.end());
  return parts;
}

}  // namespace

Result<SheetParts> split_sheet(std::string_view worksheet) {
  return split_borrowed(worksheet);
}

Result<SheetParts> split_sheet(std::string&& worksheet) {
  // The string is moved to the heap before it is split, so its bytes stay in place when the
  // SheetParts is moved. Views into a short string held by value would dangle, since its
  // characters lie inside the string object.
  auto text = std::make_unique<const std::string>(std::move(worksheet));
  VEMORA_TRY_ASSIGN(SheetParts parts, split_borrowed(*text));
  parts.text = std::move(text);
  return parts;
}

// A string literal converts equally well to a view and to a string, so without this overload such
// a call would be ambiguous. The text is copied and owned by the result.
Result<SheetParts> split_sheet(const char* worksheet) {
  return split_sheet(std::string(worksheet));
}

bool spelled_alike(const SheetParts& base, const SheetParts& ours, const SheetParts& theirs) {
  const SheetParts* spelled = nullptr;
  for (const SheetParts* parts : {&base, &ours, &theirs}) {
    // A sheet without recorded prefixes agrees with any spelling. Each of the others is compared
    // with the one before it, which is enough because equality carries over.
    if (parts->prefixes.empty()) continue;
    if (spelled && spelled->prefixes != parts->prefixes) return false;
    spelled = parts;
  }
  return true;
}

SheetParts rows_by_local_name(const SheetParts& parts) {
  SheetParts out;
  out.template_text = parts.template_text;
  out.opening = parts.opening;
  out.closing = parts.closing;
  out.prefixes = {std::string_view()};
  // Two passes are needed: the text may reallocate while it grows, so views taken in the first
  // pass could dangle. Only sizes are noted, and the views are cut once the text is complete. With
  // sizes 40 and 25, the second row is the 25 bytes from offset 40.
  std::vector<size_t> sizes;
  sizes.reserve(parts.rows.size());
  auto text = std::make_unique<std::string>();
  for (const auto& [number, row] : parts.rows) {
    const size_t before = text->size();
    text->append(local_names_only(row));
    sizes.push_back(text->size() - before);
  }
  size_t at = 0;
  size_t k = 0;
  for (const auto& [number, row] : parts.rows) {
    // The source rows come in ascending order, so add keeps its ordered path and no finish() is
    // needed.
    out.rows.add(number, std::string_view(*text).substr(at, sizes[k]));
    at += sizes[k++];
  }
  out.text = std::move(text);
  return out;
}

// `rows_text` is inserted as it is, without a check of its order or numbers.
std::string join_sheet(const SheetParts& parts, std::string_view rows_text) {
  std::string out;
  // split_borrowed refuses a sheet with a second placeholder, so the first one found marks where
  // sheetData stood.
  size_t marker = parts.template_text.find(SHEET_DATA_MARKER);
  VEMORA_CHECK(marker != std::string::npos, "sheet template holds the sheetData marker");
  out.reserve(parts.template_text.size() + parts.opening.size() + rows_text.size() +
              parts.closing.size());
  out.append(parts.template_text, 0, marker);
  out.append(parts.opening);
  out.append(rows_text);
  out.append(parts.closing);
  out.append(parts.template_text, marker + SHEET_DATA_MARKER.size());
  return out;
}

std::vector<uint32_t> sorted_row_numbers(const SheetParts& parts) {
  std::vector<uint32_t> numbers;
  numbers.reserve(parts.rows.size());
  // The order comes from the row list itself, which is ascending once finish() has run.
  for (const auto& [number, text] : parts.rows) numbers.push_back(number);
  return numbers;
}

// --- Rows --------------------------------------------------------------------------------

Result<uint32_t> worksheet_row_number(std::string_view row) {
  // The row's own r value wins, even when it is 0. If it is absent or no 32-bit decimal number,
  // the first cell's address decides: `<row><c r="B7"/></row>` is row 7.
  if (std::optional<TagAttribute> r = address_attribute(row)) {
    if (std::optional<uint32_t> number = parse_decimal_u32(r->value)) return *number;
  }
  if (std::optional<Element> cell = ElementScan(row, "c").element(0)) {
    Result<std::string_view> address = cell_address(cell->text(row));
    if (address.ok()) {
      uint32_t number = parse_cell_ref(*address).row;
      // parse_cell_ref gives row 0 when the address has no readable number, so 0 counts as none
      // here. Later cells are not tried.
      if (number != 0) return number;
    }
  }
  return error("worksheet row has no numeric address");
}

Result<std::unordered_map<std::string_view, std::string_view>> parse_row_cell_views(
    std::string_view row) {
  // Keys and values are views into `row` and are valid no longer than its bytes. Keys are the
  // addresses as written, so "a1" and "A1" are two different cells.
  std::unordered_map<std::string_view, std::string_view> cells;
  ElementScan scan(row, "c");
  for (std::optional<Element> cell = scan.element(0); cell; cell = scan.element(cell->end)) {
    const std::string_view text = cell->text(row);
    VEMORA_TRY_ASSIGN(std::string_view reference, cell_address(text));
    auto [it, inserted] = cells.try_emplace(reference, text);
    if (!inserted) return error("duplicate worksheet cell " + std::string(reference));
  }
  return cells;
}

Result<std::unordered_map<std::string, std::string>> parse_row_cells(std::string_view row) {
  VEMORA_TRY_ASSIGN(auto views, parse_row_cell_views(row));
  // Copies both strings, so this map may outlive the row text.
  std::unordered_map<std::string, std::string> cells;
  cells.reserve(views.size());
  for (const auto& [reference, text] : views) cells.emplace(reference, text);
  return cells;
}

// Takes the cells out and leaves one placeholder just before the row's end tag: `<row r="2"><c
// r="A2"/><c r="B2"/></row>` becomes `<row r="2">`, the placeholder and `</row>`. Anything between
// the cells is kept and ends up before the placeholder.
Result<std::string> split_row(std::string_view row) {
  std::optional<Element> whole = ElementScan(row, "row").element(0);
  // The element must span the whole text; leading or trailing bytes, even white space, are
  // refused.
  if (!whole || whole->begin != 0 || whole->end != row.size()) {
    return error("worksheet row is malformed");
  }
  std::string out;
  if (whole->is_empty()) {
    const std::string_view tag = whole->open_tag(row);
    out.reserve(row.size() + kCellPlaceholder.size() + whole->open.name.size() + 4);
    // The tag of an empty row ends in '/', which is dropped to turn it into an open element.
    out.append(tag.substr(0, tag.size() - 1)).push_back('>');
    out.append(kCellPlaceholder).append("</").append(whole->open.name).push_back('>');
    return out;
  }
  out.reserve(row.size() + kCellPlaceholder.size());
  size_t copied = 0;
  ElementScan cells(row, "c");
  for (std::optional<Element> cell = cells.element(0); cell && cell->end <= whole->body_end;
       cell = cells.element(cell->end)) {
    out.append(row.substr(copied, cell->begin - copied));
    copied = cell->end;
  }
  out.append(row.substr(copied, whole->body_end - copied));
  out.append(kCellPlaceholder);
  out.append(whole->close_tag(row));
  return out;
}

// Copies the row piece by piece, swapping only the row digits in its own r value and in those of
// its cells. The number is read before anything is written, so on an error `out` is unchanged.
Status append_renumbered_row(std::string_view row, uint32_t number, std::string& out) {
  VEMORA_TRY_ASSIGN(uint32_t old, worksheet_row_number(row));
  // Decided by the row's number alone: cell addresses that name another row are then left as they
  // are.
  if (old == number) {
    out.append(row);
    return {};
  }
  char digits[16];
  // A uint32_t has at most 10 digits, so the 16 bytes suffice and the error code needs no look.
  auto [digits_end, ec] = std::to_chars(digits, digits + sizeof digits, number);
  const std::string_view written(digits, static_cast<size_t>(digits_end - digits));
  size_t copied = 0;
  // The r value of the element that starts at `element_begin` of the row gets the number.
  auto renumber = [&](size_t element_begin, std::string_view element) {
    std::optional<TagAttribute> r = address_attribute(element);
    if (!r) return;
    std::string_view value = r->value;
    // Cuts the trailing digits off the address. For "BC12" moved to row 7, keep is 2: the text up
    // to "BC" is copied, "7" is written and "12" is skipped. In a row's own r="12" keep is 0, so
    // the whole value is replaced.
    size_t keep = value.size();
    while (keep > 0 && value[keep - 1] >= '0' && value[keep - 1] <= '9') --keep;
    // The value is a view into `element`, so the pointer difference is its offset there; adding
    // the element's start gives the offset in the row.
    const size_t value_at = element_begin + static_cast<size_t>(value.data() - element.data());
    out.append(row.substr(copied, value_at + keep - copied));
    out.append(written);
    copied = value_at + value.size();
  };
  // The row's start tag comes before its cells, and `copied` may only move forward, so it goes
  // first.
  renumber(0, row);
  ElementScan cells(row, "c");
  for (std::optional<Element> cell = cells.element(0); cell; cell = cells.element(cell->end)) {
    renumber(cell->begin, cell->text(row));
  }
  out.append(row.substr(copied));
  return {};
}

Result<std::string> renumber_row(std::string_view row, uint32_t number) {
  std::string out;
  out.reserve(row.size() + 16);
  VEMORA_TRY(append_renumbered_row(row, number, out));
  return out;
}

// --- Cells -------------------------------------------------------------------------------

std::string_view cell_start_tag(std::string_view cell) {
  // Starts behind the '<'.
  size_t name = 1;
  while (name < cell.size() && !ends_xml_name(cell[name])) ++name;
  const size_t end = start_tag_end(cell, name);
  // `end` lies just past the '>', which is left out, while the '/' of an empty element stays. For
  // `<c r="A1"><v>5</v></c>` end is 10 and the result is the 9 bytes `<c r="A1"`. Text without a
  // complete start tag comes back whole, which cell_has_content recognises by the equal size.
  return end == std::string_view::npos ? cell : cell.substr(0, end - 1);
}

namespace {

// The cell's s attribute when its value is a style: one or more decimal digits.
std::optional<TagAttribute> style_attribute(std::string_view tag) {
  std::optional<TagAttribute> s = find_attribute(tag, "s");
  if (!s) return std::nullopt;
  // One leading '+' is allowed, as in parse_decimal_u32; a lone "+" leaves no digits and is no
  // style.
  const std::string_view digits = s->value.starts_with('+') ? s->value.substr(1) : s->value;
  if (!is_decimal_digits(digits)) return std::nullopt;
  return s;
}

}  // namespace

std::optional<std::string> cell_style_of(std::string_view cell) {
  std::optional<TagAttribute> s = style_attribute(cell_start_tag(cell));
  if (!s) return std::nullopt;
  // Returned as written, so "+3" and "3" are different styles to a caller that compares the text.
  return std::string(s->value);
}

std::string cell_without_style(std::string_view cell) {
  std::optional<TagAttribute> s = style_attribute(cell_start_tag(cell));
  if (!s) return std::string(cell);
  std::string out;
  out.reserve(cell.size());
  // The cut starts at the attribute's lead, the white space before its name, so no double space is
  // left: `<c r="A1" s="3" t="s">` becomes `<c r="A1" t="s">`. An s value that is no style stays
  // in the cell.
  out.append(cell.substr(0, s->lead));
  out.append(cell.substr(s->end));
  return out;
}

std::optional<std::string_view> cell_type_of(std::string_view cell) {
  const std::string_view tag = cell_start_tag(cell);
  // Most cells have no type, and most of those no "t" at all in their start tag.
  if (tag.find('t') == std::string_view::npos) return std::nullopt;
  std::optional<TagAttribute> t = find_attribute(tag, "t");
  if (!t) return std::nullopt;
  return t->value;
}

bool cell_has_content(std::string_view cell) {
  const std::string_view tag = cell_start_tag(cell);
  // No '>' was found, so there is no body. An empty element passes this test, but its '/' belongs
  // to the tag and the body checked below is then empty.
  if (tag.size() == cell.size()) return false;
  return cell_body_has_content(cell.substr(tag.size() + 1));
}

bool cell_body_has_content(std::string_view body) {
  // Text inside rPh is a reading aid for the string and not its value, so a t in there is no
  // content.
  bool in_phonetic = false;
  TagWalk walk(body);
  while (std::optional<Tag> tag = walk.next()) {
    const std::string_view local = tag->local();
    if (local == "f" && tag->opens()) return true;
    // Only a start tag counts: `<v></v>` is content, `<v/>` is not.
    if (tag->kind == TagKind::start && !in_phonetic && (local == "v" || local == "t")) return true;
    // An empty rPh has no end tag to reset the flag, so it must not set it; otherwise every later
    // t would be ignored.
    if (local == "rPh" && tag->kind != TagKind::empty) in_phonetic = tag->kind == TagKind::start;
  }
  return false;
}

// Joins the text of all v and t elements outside rPh and notes where each one's content lies, as
// offsets into `cell`. For `<c r="A1"><v>5</v></c>` the text is "5" and the range [13, 14). Two
// rich text runs "ab" and "cd" give "abcd" and two ranges. On an error `value` may be partly
// filled.
Status read_cell_value(std::string_view cell, CellValue& value) {
  // The caller may pass the same object for many cells, so what the last one left is removed
  // first.
  value.present = false;
  value.text.clear();
  value.contents.clear();
  TagWalk walk(cell);
  if (!walk.next()) return {};  // the cell's own start tag
  bool in_value = false;
  bool in_phonetic = false;
  size_t content_begin = 0;
  while (std::optional<Tag> tag = walk.next()) {
    const std::string_view local = tag->local();
    const bool value_name = local == "v" || local == "t";
    // An empty `<v/>` is neither a start nor an end tag here, so it adds no range and leaves
    // `present` alone.
    if (tag->kind == TagKind::start) {
      if (value_name && !in_phonetic) {
        in_value = true;
        value.present = true;
        content_begin = tag->end;
      } else if (local == "rPh") {
        in_phonetic = true;
      }
    } else if (tag->kind == TagKind::end) {
      if (value_name && in_value) {
        VEMORA_TRY(append_text_content(value.text,
                                       cell.substr(content_begin, tag->begin - content_begin)));
        value.contents.emplace_back(content_begin, tag->begin);
        in_value = false;
      } else if (local == "rPh") {
        in_phonetic = false;
      } else if (local == "c") {
        // The cell's own end tag ends the walk, so text behind the cell is not read.
        break;
      }
    }
  }
  return {};
}

namespace {

// The r attribute in the spelling most parts use, first after the name and written
// `r="..."`: read without the iterator, exactly as it would read it (a value followed by
// anything but white space or the tag's end is left to the iterator, which refuses it).
std::optional<TagAttribute> leading_address(std::string_view tag) {
  size_t lead = 1;
  while (lead < tag.size() && !ends_xml_name(tag[lead])) ++lead;
  // Skips four bytes: the white space, 'r', '=' and the quote. In `<c r="B7" s="1"` lead is 2,
  // value 6, close 8 and after 9.
  const size_t value = lead + 4;
  // The size test comes first because it covers the reads at lead to lead + 3.
  if (value >= tag.size() || !is_xml_space(tag[lead]) || tag[lead + 1] != 'r' ||
      tag[lead + 2] != '=' || tag[lead + 3] != '"') {
    return std::nullopt;
  }
  const size_t close = tag.find('"', value);
  // An empty value is left to address_attribute's loop, which passes over it and looks further.
  if (close == std::string_view::npos || close == value) return std::nullopt;
  const size_t after = close + 1;
  // After the quote may come the tag's end, white space, or a '/' that is the tag's last byte.
  if (after < tag.size() && !is_xml_space(tag[after]) &&
      !(tag[after] == '/' && after + 1 == tag.size())) {
    return std::nullopt;
  }
  TagAttribute r;
  r.lead = lead;
  r.begin = lead + 1;
  r.end = after;
  r.name = tag.substr(lead + 1, 1);
  r.value = tag.substr(value, close - value);
  return r;
}

}  // namespace

// Serves rows and cells alike, since it looks only at the element's start tag. The fast path is
// tried first and the attribute iterator handles the remaining spellings.
std::optional<TagAttribute> address_attribute(std::string_view element) {
  const std::string_view tag = cell_start_tag(element);
  if (std::optional<TagAttribute> r = leading_address(tag)) return r;
  TagAttributes attributes(tag);
  while (std::optional<TagAttribute> a = attributes.next()) {
    if (a->name == "r" && !a->value.empty()) return a;
  }
  return std::nullopt;
}

Result<std::string_view> cell_address(std::string_view cell) {
  std::optional<TagAttribute> r = address_attribute(cell);
  if (!r) return error("worksheet cell has no address");
  // Any non-empty value passes; whether it reads as a cell reference is not checked.
  return r->value;
}

std::optional<uint32_t> parse_decimal_u32(std::string_view text) {
  // One leading '+' is accepted, so "+12" is 12, while "+" alone gives nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Tested after each digit, so the value is below 2^32 before the next multiplication and the
    // 64-bit sum can't overflow. "4294967295" is accepted, "4294967296" is not.
    if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

CellRefPosition parse_cell_ref(std::string_view reference) {
  size_t digits = reference.find_first_of("0123456789");
  if (digits == std::string_view::npos) digits = reference.size();
  CellRefPosition position;
  for (char ch : reference.substr(0, digits)) {
    auto byte = static_cast<uint8_t>(ch);
    if (byte >= 'a' && byte <= 'z') byte = static_cast<uint8_t>(byte - 32);
    auto letter = static_cast<uint8_t>(byte - 64);
    // Letters are digits of base 26 with A as 1: "AB12" gives 1, then 1 * 26 + 2 = 28, and row 12.
    // Lower-case letters count the same.
    position.column = position.column * 26u + letter;
  }
  // Row 0 stands for a missing or unreadable number, as in "AB" or "A1B"; worksheet_row_number
  // relies on that.
  position.row = parse_decimal_u32(reference.substr(digits)).value_or(0);
  return position;
}

bool is_decimal_digits(std::string_view text) {
  if (text.empty()) return false;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  // ICU's macro takes 32-bit indexes; a text too long for them is refused by the next test instead
  // of being judged by its first part.
  const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  if (static_cast<size_t>(length) != text.size()) return false;
  for (int32_t i = 0; i < length;) {
    if (s[i] >= '0' && s[i] <= '9') {
      ++i;
      continue;
    }
    UChar32 c;
    // Moves i past one whole character and sets c negative for ill-formed UTF-8. Decimal digits of
    // any script pass, so a value accepted here may still be refused by parse_decimal_u32, which
    // takes ASCII digits only.
    U8_NEXT(s, i, length, c);
    if (c < 0 || u_charType(c) != U_DECIMAL_DIGIT_NUMBER) return false;
  }
  return true;
}

}  // namespace vemora
