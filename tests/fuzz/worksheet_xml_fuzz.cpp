// Fuzz target: the worksheet text model, on any text taken as a worksheet part.
//
// Checks beyond "no crash" and "no slow walk". On a text the XML reader reads to its end
// without a fault, the text model reads it as the reader does: the tag walk gives exactly
// the reader's start, empty and end tags, in order, with their names, attribute bytes and
// offsets, and the prefixes of their names; each tag's attributes are those the reader's
// attribute iterator gives (the ones it refuses passed over); the text content is the
// reader's character data with references resolved; the elements of a local name that
// never nest are the reader's elements of that name; and element names moved to another
// prefix, or to their local names, read as the reader's names so moved. (Texts with a
// document type declaration, and names whose local names cannot stand alone, are left out
// where noted below.)
//
// On a UTF-8 text, the sheet model: a sheet that splits puts itself back together byte for
// byte around its body; every row of it has the number it is stored under, splits into a
// template that holds the placeholder before its end tag, and renumbers to a row whose
// number and cells' addresses follow; its rows read by their local names keep their
// numbers; every cell's attributes read as the reader's and are rewritten as the reader
// would read them rewritten, it has content exactly when an element opens in it, and its
// value lies inside it. Shared-string cells remapped once, then again through the
// identity, keep the text of the first remapping.
//
// Once per process the walks also run over large texts of one repeated shape each, so that
// a walk that is not linear in its text shows as a time-out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/byte_stream.hpp"
#include "support/utf8.hpp"
#include "support/xml_reader.hpp"
#include "three_way/shared_string_merge.hpp"
#include "three_way/worksheet_xml.hpp"
#include "three_way/xml_scan.hpp"
#include "workbook/xml_text.hpp"

namespace {

using namespace vemora;

constexpr size_t npos = std::string_view::npos;

// Aborts with the line and the condition that failed.
#define require(condition)                                                         \
  do {                                                                             \
    if (!(condition)) {                                                            \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #condition); \
      std::abort();                                                                \
    }                                                                              \
  } while (false)

// --- The text as the XML reader reads it ---------------------------------------------------

struct ReadTag {
  TagKind kind = TagKind::start;
  std::string_view name;
  std::string_view attrs;
  size_t begin = 0;
  size_t end = 0;
};

struct Reading {
  std::vector<ReadTag> tags;
  // The character data with references resolved, when every reference resolves.
  std::optional<std::string> text;
};

// The text read by the XML reader to its end; nothing when the reader finds a fault.
std::optional<Reading> read_xml(std::string_view text) {
  MemoryStream bytes(text);
  xml::Reader reader(bytes);
  xml::Event ev;
  Reading out;
  out.text.emplace();
  // The tag just read, whose end is where the next event begins.
  bool open_tag = false;
  for (;;) {
    if (!reader.next(ev)) return std::nullopt;
    const size_t at = static_cast<size_t>(reader.position());
    if (open_tag) {
      out.tags.back().end = at;
      open_tag = false;
    }
    if (ev.kind == xml::EventKind::Eof) break;
    switch (ev.kind) {
      case xml::EventKind::Start:
      case xml::EventKind::Empty:
      case xml::EventKind::End: {
        ReadTag& tag = out.tags.emplace_back();
        tag.kind = ev.kind == xml::EventKind::Start   ? TagKind::start
                   : ev.kind == xml::EventKind::Empty ? TagKind::empty
                                                      : TagKind::end;
        // The events' views point into the reader's buffer: found again in the text.
        tag.begin = at;
        tag.name = text.substr(at + (tag.kind == TagKind::end ? 2 : 1), ev.name.size());
        require(tag.name == ev.name);
        if (tag.kind != TagKind::end) {
          tag.attrs = text.substr(at + 1 + ev.name.size(), ev.attrs.size());
          require(tag.attrs == ev.attrs);
        }
        open_tag = true;
        break;
      }
      case xml::EventKind::Text:
      case xml::EventKind::CData:
        if (out.text) out.text->append(ev.text);
        break;
      case xml::EventKind::GeneralRef:
        if (out.text && !append_general_ref(*out.text, ev.text).ok()) out.text.reset();
        break;
      default:
        break;
    }
  }
  return out;
}

// The tag walk gives the reader's tags, and records the prefixes of their names in the
// order first met.
void check_tags(std::string_view text, const Reading& reading) {
  std::vector<std::string_view> prefixes;
  TagWalk walk(text);
  walk.record_prefixes(&prefixes);
  std::vector<std::string_view> expected_prefixes;
  for (const ReadTag& expected : reading.tags) {
    std::optional<Tag> tag = walk.next();
    require(tag.has_value());
    require(tag->kind == expected.kind && tag->name == expected.name &&
            tag->begin == expected.begin && tag->end == expected.end);
    require(tag->attrs == expected.attrs);
    require(tag->attrs.data() == expected.attrs.data() || expected.attrs.empty());
    require(walk.position() == tag->end);
    // The prefix with its ":", so that `<:c>` is spelled apart from `<c>`.
    const std::string_view prefix =
        tag->name.substr(0, tag->name.size() - xml::local_name(tag->name).size());
    if (std::find(expected_prefixes.begin(), expected_prefixes.end(), prefix) ==
        expected_prefixes.end()) {
      expected_prefixes.push_back(prefix);
    }
  }
  require(!walk.next().has_value());
  require(prefixes == expected_prefixes);
}

// A tag's attributes as the text model reads them are those the reader's iterator gives,
// at the offsets they stand at; the ones it refuses are passed over.
void check_tag_attributes(std::string_view tag, std::string_view attrs) {
  xml::AttributeIterator iterator(attrs);
  TagAttributes attributes(tag);
  for (;;) {
    Result<std::optional<xml::Attribute>> expected = iterator.next();
    if (!expected.ok()) continue;
    std::optional<TagAttribute> a = attributes.next();
    require(a.has_value() == expected->has_value());
    if (!a) break;
    const xml::Attribute& e = **expected;
    require(a->name == e.key && a->value == e.value);
    require(a->name.data() == e.key.data() && a->value.data() == e.value.data());
    require(a->lead <= a->begin && a->begin < a->end && a->end <= tag.size());
    require(tag.substr(a->begin, a->name.size()) == a->name);
    require(a->end == static_cast<size_t>(a->value.data() - tag.data()) + a->value.size() + 1);
    require(a->lead == a->begin || is_xml_space(tag[a->begin - 1]));
  }
}

// Whether the tag walk meets a start or empty tag in the text.
bool opens_element(std::string_view text) {
  TagWalk walk(text);
  while (std::optional<Tag> tag = walk.next()) {
    if (tag->opens()) return true;
  }
  return false;
}

// The elements of `local` as the reader reads them, when no two of them nest (an element
// left open at the end of the text is none): nothing when two do.
std::optional<std::vector<std::pair<size_t, size_t>>> reader_elements(const Reading& reading,
                                                                      std::string_view local) {
  std::vector<std::pair<size_t, size_t>> out;
  std::vector<const ReadTag*> open;
  size_t open_of_local = 0;
  for (const ReadTag& tag : reading.tags) {
    const bool named = xml::local_name(tag.name) == local;
    if (tag.kind == TagKind::end) {
      const ReadTag* start = open.back();
      open.pop_back();
      if (named) {
        --open_of_local;
        out.emplace_back(start->begin, tag.end);
      }
      continue;
    }
    if (named && open_of_local > 0) return std::nullopt;
    if (tag.kind == TagKind::empty) {
      if (named) out.emplace_back(tag.begin, tag.end);
      continue;
    }
    open.push_back(&tag);
    if (named) ++open_of_local;
  }
  return out;
}

void check_elements(std::string_view text, const Reading& reading) {
  for (std::string_view local : {"c", "row", "v", "t", "si", "sheetData"}) {
    std::optional<std::vector<std::pair<size_t, size_t>>> expected =
        reader_elements(reading, local);
    if (!expected) continue;
    std::vector<std::pair<size_t, size_t>> found;
    ElementScan scan(text, local);
    for (std::optional<Element> e = scan.element(0); e; e = scan.element(e->end)) {
      require(e->begin == e->open.begin && e->body_begin == e->open.end &&
              e->body_begin <= e->body_end && e->body_end <= e->end);
      require(e->open.local() == local);
      found.emplace_back(e->begin, e->end);
    }
    require(found == *expected);
  }
}

// Whether a local name can stand as a name on its own, with the same local name: one that
// is empty (the name ends in ":") or begins with "!" or "?" would make the tag other
// markup, and one that holds a ":" has another local name. The renames leave such names as
// they are written.
bool plain_local(std::string_view local) {
  return !local.empty() && local[0] != '!' && local[0] != '?' && local.find(':') == npos;
}

// Names moved by `rename` read as the reader's names so moved: the moved text reads
// without a fault, to the same tags under their new names.
template <class Rename>
void check_renamed(const Reading& reading, const std::string& moved, Rename rename) {
  std::optional<Reading> again = read_xml(moved);
  require(again.has_value());
  require(again->tags.size() == reading.tags.size());
  for (size_t i = 0; i < reading.tags.size(); ++i) {
    const ReadTag& before = reading.tags[i];
    const ReadTag& after = again->tags[i];
    require(after.kind == before.kind && after.attrs == before.attrs);
    require(after.name == rename(before.name));
  }
  require(again->text == reading.text);
}

void check_as_the_reader_reads(std::string_view text) {
  std::optional<Reading> reading = read_xml(text);
  if (!reading) return;
  check_tags(text, *reading);
  for (const ReadTag& tag : reading->tags) {
    if (tag.kind == TagKind::end) continue;
    check_tag_attributes(text.substr(tag.begin, tag.end - tag.begin), tag.attrs);
  }
  check_elements(text, *reading);

  // The reader steps over a byte order mark; the text model reads parts without one.
  std::string_view content = text;
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  std::string read;
  Status status = append_text_content(read, content);
  require(status.ok() == reading->text.has_value());
  if (status.ok()) require(read == *reading->text);

  check_renamed(*reading, local_names_only(text), [](std::string_view name) {
    return std::string(plain_local(xml::local_name(name)) ? xml::local_name(name) : name);
  });
  const std::string_view first = reading->tags.empty() ? "" : name_prefix(reading->tags[0].name);
  for (std::string_view to : {std::string_view(), std::string_view("q")}) {
    check_renamed(*reading, move_element_prefix(text, first, to), [&](std::string_view name) {
      const bool moves = first.empty() ? name.find(':') == npos : name_prefix(name) == first;
      if (!moves || !plain_local(xml::local_name(name))) return std::string(name);
      std::string out(to);
      if (!to.empty()) out.push_back(':');
      return out.append(xml::local_name(name));
    });
  }
}

// --- The sheet model -----------------------------------------------------------------------

// The attributes the reader's iterator gives for the attribute bytes, when it gives every
// one without a fault.
std::optional<std::vector<std::pair<std::string, std::string>>> clean_attributes(
    std::string_view attrs) {
  std::vector<std::pair<std::string, std::string>> out;
  xml::AttributeIterator iterator(attrs);
  for (;;) {
    Result<std::optional<xml::Attribute>> a = iterator.next();
    if (!a.ok()) return std::nullopt;
    if (!*a) return out;
    out.emplace_back((*a)->key, (*a)->value);
  }
}

// The attribute bytes of a start tag without its ">" and closing "/".
std::string_view attribute_bytes(std::string_view tag) {
  size_t name_end = 1;
  while (name_end < tag.size() && !ends_xml_name(tag[name_end])) ++name_end;
  return tag.substr(std::min(name_end, tag.size()));
}

// A cell's attributes and value as the text model reads them: the attributes the reader
// reads, its address the first non-empty r; where the reader reads every attribute without
// a fault, setting one gives it the new value in its place (or at the end), and removing
// one leaves the others as they were; its value lies in it, and a cell with a value has
// content.
void check_cell(std::string_view cell) {
  const std::string_view tag = cell_start_tag(cell);
  std::string_view inner = tag;
  if (inner.ends_with("/")) inner.remove_suffix(1);
  check_tag_attributes(tag, attribute_bytes(inner));

  std::optional<TagAttribute> first_r;
  TagAttributes attributes(tag);
  while (std::optional<TagAttribute> a = attributes.next()) {
    if (a->name == "r" && !a->value.empty()) {
      first_r = a;
      break;
    }
  }
  std::optional<TagAttribute> address = address_attribute(cell);
  require(address.has_value() == first_r.has_value());
  if (address) {
    require(address->begin == first_r->begin && address->end == first_r->end &&
            address->lead == first_r->lead && address->value == first_r->value);
  }

  if (std::optional<std::vector<std::pair<std::string, std::string>>> before =
          clean_attributes(attribute_bytes(inner))) {
    for (std::string_view name : {"s", "r", "count"}) {
      std::vector<std::pair<std::string, std::string>> set = *before;
      std::vector<std::pair<std::string, std::string>> removed;
      bool found = false;
      for (auto& [key, value] : set) {
        if (key == name) {
          value = "9";
          found = true;
        } else {
          removed.emplace_back(key, value);
        }
      }
      if (!found) set.emplace_back(name, "9");
      std::string with, without;
      append_with_attribute(with, inner, name, "9");
      append_without_attribute(without, inner, name);
      require(clean_attributes(attribute_bytes(with)) == set);
      require(clean_attributes(attribute_bytes(without)) == removed);
    }
  }

  // Content is a value or a formula element.
  if (cell_has_content(cell)) require(opens_element(cell.substr(tag.size() + 1)));

  std::optional<std::string> style = cell_style_of(cell);
  std::string without = cell_without_style(cell);
  require(style.has_value() == (without.size() < cell.size()));

  CellValue value;
  if (read_cell_value(cell, value).ok()) {
    size_t last = 0;
    for (const auto& [begin, end] : value.contents) {
      require(last <= begin && begin <= end && end <= cell.size());
      last = end;
    }
    if (!value.contents.empty()) require(value.present && cell_has_content(cell));
  }
}

void check_row(uint32_t number, std::string_view row) {
  Result<uint32_t> read = worksheet_row_number(row);
  require(read.ok() && *read == number);
  (void)parse_row_cells(row);
  // A row the sheet gave is one whole row element: its template ends with the placeholder
  // and an end tag.
  Result<std::string> tmpl = split_row(row);
  require(tmpl.ok());
  const size_t placeholder = tmpl->rfind(kCellPlaceholder);
  require(placeholder != npos &&
          tmpl->compare(placeholder + kCellPlaceholder.size(), 2, "</") == 0);

  std::vector<std::string_view> cells;
  ElementScan scan(row, "c");
  for (std::optional<Element> cell = scan.element(0); cell; cell = scan.element(cell->end)) {
    cells.push_back(cell->text(row));
    check_cell(cells.back());
  }

  // Renumbered, the row reads its new number, and every cell whose address had a row
  // has the new one.
  const uint32_t target = number == 1 ? 2 : 1;
  Result<std::string> moved = renumber_row(row, target);
  require(moved.ok());
  Result<uint32_t> moved_number = worksheet_row_number(*moved);
  require(moved_number.ok() && *moved_number == target);
  ElementScan moved_scan(*moved, "c");
  size_t k = 0;
  for (std::optional<Element> cell = moved_scan.element(0); cell;
       cell = moved_scan.element(cell->end), ++k) {
    require(k < cells.size());
    std::optional<TagAttribute> before = address_attribute(cells[k]);
    std::optional<TagAttribute> after = address_attribute(cell->text(*moved));
    require(before.has_value() == after.has_value());
    if (before && parse_cell_ref(before->value).row != 0) {
      require(parse_cell_ref(after->value).row == target);
    }
  }
  require(k == cells.size());
}

void check_sheet(std::string_view text) {
  Result<SheetParts> parts = split_sheet(text);
  if (!parts.ok()) return;
  for (const auto& [number, row] : parts->rows) check_row(number, row);

  // Rows read by their local names keep their numbers, and still read as rows; rows whose
  // names have no prefix are read as they are written.
  SheetParts plain = rows_by_local_name(*parts);
  require(sorted_row_numbers(plain) == sorted_row_numbers(*parts));
  const bool unprefixed = parts->prefixes.empty() ||
                          parts->prefixes == std::vector<std::string_view>{std::string_view()};
  for (const auto& [number, row] : plain.rows) {
    const std::string_view written = parts->rows.at(number);
    if (unprefixed) require(row == written);
    Result<uint32_t> read = worksheet_row_number(row);
    require(read.ok() && *read == number);
  }

  // The sheetData element comes back byte for byte around its body.
  std::optional<Element> element = ElementScan(text, "sheetData").element(0);
  require(element.has_value());
  if (!element->is_empty()) {
    require(join_sheet(*parts, element->body(text)) == text);
  } else {
    std::string expected(text.substr(0, element->begin));
    expected.append(parts->opening).append(parts->closing).append(text.substr(element->end));
    require(join_sheet(*parts, "") == expected);
  }
}

void check_remap(std::string_view text) {
  std::vector<uint64_t> map(16);
  std::iota(map.rbegin(), map.rend(), 0);
  std::string once(text);
  if (!remap_shared_string_cells_in_place(once, map).ok()) return;
  std::iota(map.begin(), map.end(), 0);
  std::string twice = once;
  Result<bool> again = remap_shared_string_cells_in_place(twice, map);
  require(again.ok() && twice == once);
}

// --- Large texts -----------------------------------------------------------------------------

// The walks of the text model over `text` that the sheet's own functions below do not
// make.
void walk_text(std::string_view text) {
  std::string read;
  (void)append_text_content(read, text);
  (void)local_names_only(text);
  CellValue value;
  (void)read_cell_value(text, value);
}

// The walks of the worksheet model and of the shared-string merge over texts of elements
// whose end tag never comes (or comes only after a long run of start tags), of markup left
// open, and of cells with many value elements: a walk that searched again from every start
// tag would take minutes over each, linear ones take milliseconds. (Half a megabyte each:
// the first input runs them all, within the fuzzer's time-out for one input.)
void walk_large_texts() {
  constexpr size_t kLarge = 1 << 19;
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
      // Start tags whose quoted value never closes, end tags that never end.
      "<c a=\"",
      "<c a='",
      "</c",
  };
  for (std::string_view shape : kShapes) {
    std::string text;
    while (text.size() < kLarge) text.append(shape);
    text.push_back('>');
    walk_text(text);
    std::string sheet =
        "<worksheet><sheetData><row r=\"1\">" + text + "</row></sheetData></worksheet>";
    if (Result<SheetParts> parts = split_sheet(std::string_view(sheet)); parts.ok()) {
      for (const auto& [number, row] : parts->rows) {
        (void)parse_row_cells(row);
        (void)split_row(row);
        (void)renumber_row(row, number == 1 ? 2 : 1);
      }
      (void)rows_by_local_name(*parts);
    }
    (void)remap_shared_string_cells_in_place(sheet, {1});
    (void)parse_shared_strings("<sst>" + text + "</sst>");
  }

  // One shared-string cell of many value elements, each followed by a comment: its value
  // is read, and the cell rewritten, once.
  std::string cell = "<c r=\"A1\" t=\"s\">";
  while (cell.size() < kLarge) cell.append("<v>0</v><!-- c -->");
  cell.append("</c>");
  std::string sheet =
      "<worksheet><sheetData><row r=\"1\">" + cell + "</row></sheetData></worksheet>";
  Result<std::optional<std::string>> moved =
      remap_shared_string_cells(std::optional<std::string>(sheet), {1});
  require(moved.ok() && moved->has_value());
  CellValue value;
  require(read_cell_value(cell, value).ok() && value.contents.size() > 1000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool walked = (walk_large_texts(), true);
  (void)walked;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_as_the_reader_reads(text);
  if (!is_utf8(text)) return 0;
  check_sheet(text);
  check_remap(text);
  return 0;
}
