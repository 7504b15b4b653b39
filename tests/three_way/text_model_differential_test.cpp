// The worksheet text model held to the workbook reader. Worksheet, shared-string and styles
// parts are generated at random in legal spellings: white space around "=", either quote,
// any attribute order, extra attributes (some with ">" or "/>" in their values),
// self-closing elements and empty ones written with an end tag, the spreadsheet namespace
// as the default namespace or bound to one or more prefixes, one part, one row, one cell
// or one table naming its elements now with one of them, now with another; comments,
// processing instructions, elements of another namespace and elements whose names only
// begin like the spreadsheet ones (`<c-x>`, `<c.1>`, `<t-x>`, `<si.1>`) between the pieces;
// values and texts written with character and entity references, character data
// sections, comments and processing instructions, and cut over several value elements.
//
// Each part is read by the text model and by the workbook reader: the XML reader's events
// taken as the cell stream and the shared-string and styles readers take them (elements
// by their local names, attributes raw, a cell's value the joined text of its value
// elements outside phonetic runs), and those readers themselves. The two readings must
// agree, and so must the parts the model writes (a cell without its style, moved
// shared-string indices, a row without its cells or renumbered, a table written anew,
// highlight formats). Then the annotation and the merge run end to end on workbooks
// written so, with their output read back by the workbook reader; and the merge and the
// three-way comparison of versions spelled so must come out as those of the same versions
// written plainly.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "annotate/highlight_styles.hpp"
#include "support/byte_stream.hpp"
#include "support/result.hpp"
#include "support/xml_reader.hpp"
#include "support/zip_reader.hpp"
#include "testing/assert_ok.hpp"
#include "testing/package_builder.hpp"
#include "testing/public_shapes.hpp"
#include "testing/run_engine.hpp"
#include "three_way/shared_string_merge.hpp"
#include "three_way/worksheet_xml.hpp"
#include "three_way/xml_scan.hpp"
#include "workbook/cell_reference.hpp"
#include "workbook/cell_stream.hpp"
#include "workbook/shared_strings.hpp"
#include "workbook/styles.hpp"
#include "workbook/xml_text.hpp"

namespace vemora {
namespace {

using testing::EngineRun;
using testing::mask_seconds;
using testing::run_engine;
using testing::WorkbookBuilder;

constexpr std::string_view kMainNs = testing::kSpreadsheetNs;
constexpr std::string_view kStrictMainNs = "http://purl.oclc.org/ooxml/spreadsheetml/main";
constexpr std::string_view kOtherNs = "urn:vemora:test:other";
constexpr std::string_view kExtensionNs = "urn:vemora:test:extension";
constexpr std::string_view kRelationshipsNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kCompatibilityNs =
    "http://schemas.openxmlformats.org/markup-compatibility/2006";

std::string qualified(std::string_view prefix, std::string_view local) {
  std::string out;
  if (!prefix.empty()) out.append(prefix).push_back(':');
  out.append(local);
  return out;
}

std::string column_letters(uint32_t column) {
  std::string out;
  for (uint32_t n = column; n > 0; n = (n - 1) / 26)
    out.insert(out.begin(), static_cast<char>('A' + (n - 1) % 26));
  return out;
}

bool ascii_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ASCII digits as a number; 0 past 32 bits.
uint32_t small_number(std::string_view digits) {
  if (digits.starts_with('+')) digits.remove_prefix(1);
  uint64_t n = 0;
  for (char c : digits) {
    n = n * 10 + static_cast<uint64_t>(c - '0');
    if (n > UINT32_MAX) return 0;
  }
  return static_cast<uint32_t>(n);
}

// A cell reference's letters, its column number and its row number (its trailing digits).
std::string reference_letters(std::string_view reference) {
  return std::string(reference.substr(0, reference.find_first_of("0123456789")));
}
uint32_t reference_column(std::string_view reference) {
  uint32_t n = 0;
  for (char c : reference_letters(reference)) n = n * 26 + static_cast<uint32_t>(c - 'A' + 1);
  return n;
}
uint32_t reference_row(std::string_view reference) {
  size_t digits = reference.find_first_of("0123456789");
  return digits == std::string_view::npos ? 0 : small_number(reference.substr(digits));
}

// A seed from a seed and a text (FNV-1a), for dice that depend on what they spell.
uint32_t mix(uint32_t seed, std::string_view key) {
  uint64_t h = 14695981039346656037ull ^ seed;
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return static_cast<uint32_t>(h ^ (h >> 32));
}

// ---------------------------------------------------------------------------------------
// The parts as the workbook reader reads them: every element with where it stands in the
// text, and each cell's value as the cell stream collects it.

struct Node {
  std::string name;   // qualified, as written
  std::string attrs;  // the raw attribute bytes
  size_t begin = 0;   // its "<"
  size_t end = 0;     // just after its end tag, or after its empty-element tag
  size_t inner_begin = 0;
  size_t inner_end = 0;
  bool empty_tag = false;        // written as an empty-element tag
  std::vector<size_t> children;  // indices into Document::elements
  // For a cell: whether a value element ("v", or "t" outside a phonetic run) opens in it,
  // the character data of those elements joined, references resolved, and whether it
  // holds a formula element.
  bool value_present = false;
  std::string value;
  bool formula = false;
};

using AttributeList = std::vector<std::pair<std::string, std::string>>;

// Every attribute of a tag by its name as written, in order; an error for any the reader
// refuses (a repeated name included).
Result<AttributeList> attribute_list(std::string_view attrs) {
  AttributeList out;
  xml::AttributeIterator it(attrs);
  for (;;) {
    VEMORA_TRY_ASSIGN(std::optional<xml::Attribute> a, it.next());
    if (!a) return out;
    out.emplace_back(std::string(a->key), std::string(a->value));
  }
}

Result<std::map<std::string, std::string>> attribute_map(std::string_view attrs) {
  VEMORA_TRY_ASSIGN(AttributeList list, attribute_list(attrs));
  return std::map<std::string, std::string>(list.begin(), list.end());
}

// The value of one attribute of an element, empty when it has none.
std::string attribute_of(const Node& e, const std::string& name) {
  Result<std::map<std::string, std::string>> attributes = attribute_map(e.attrs);
  if (!attributes.ok()) return "";
  auto it = attributes->find(name);
  return it == attributes->end() ? "" : it->second;
}

// The attributes as the workbook's readers take them: by local name.
Result<AttributeMap> reader_attributes(const Node& e) {
  return element_attributes(xml::AttributeIterator(e.attrs));
}

struct Document {
  std::string_view text;
  std::vector<Node> elements;  // elements[0] is the root

  const Node& root() const { return elements.front(); }
  std::string_view span(const Node& e) const { return text.substr(e.begin, e.end - e.begin); }
  std::string_view inner(const Node& e) const {
    return text.substr(e.inner_begin, e.inner_end - e.inner_begin);
  }
  static bool is(const Node& e, std::string_view local) { return xml::local_name(e.name) == local; }
  std::vector<const Node*> children(const Node& parent, std::string_view local) const {
    std::vector<const Node*> out;
    for (size_t i : parent.children) {
      if (is(elements[i], local)) out.push_back(&elements[i]);
    }
    return out;
  }
  const Node* child(const Node& parent, std::string_view local) const {
    for (size_t i : parent.children) {
      if (is(elements[i], local)) return &elements[i];
    }
    return nullptr;
  }
};

Result<Document> read_document(std::string_view text) {
  Document doc;
  doc.text = text;
  MemoryStream bytes(text);
  xml::Reader reader(bytes);
  std::vector<size_t> open;
  // The token read last, finished where the next one begins.
  enum class Last { other, start, empty, end } last = Last::other;
  size_t last_index = 0;
  // The cell open now and where its value stands, followed as the cell stream follows them.
  std::optional<size_t> cell;
  bool in_value = false;
  bool in_phonetic = false;
  for (;;) {
    xml::Event ev;
    if (!reader.next(ev)) return error(reader.error_text());
    const size_t at = static_cast<size_t>(reader.position());
    switch (last) {
      case Last::start:
        doc.elements[last_index].inner_begin = at;
        break;
      case Last::empty:
        doc.elements[last_index].end = at;
        doc.elements[last_index].inner_begin = at;
        doc.elements[last_index].inner_end = at;
        break;
      case Last::end:
        doc.elements[last_index].end = at;
        break;
      case Last::other:
        break;
    }
    last = Last::other;
    if (ev.kind == xml::EventKind::Eof) break;
    const std::string_view local = ev.local();
    if (ev.is_tag()) {
      if (open.empty() && !doc.elements.empty()) return error("a second root element");
      Node e;
      e.name = ev.name;
      e.attrs = ev.attrs;
      e.begin = at;
      last_index = doc.elements.size();
      if (!open.empty()) doc.elements[open.back()].children.push_back(last_index);
      doc.elements.push_back(std::move(e));
      if (ev.kind == xml::EventKind::Start) {
        open.push_back(last_index);
        last = Last::start;
        if (local == "c") {
          cell = last_index;
          in_phonetic = false;
        } else if ((local == "v" || local == "t") && !in_phonetic) {
          in_value = true;
          if (cell) doc.elements[*cell].value_present = true;
        } else if (local == "rPh" && cell) {
          in_phonetic = true;
        }
      } else {
        doc.elements[last_index].empty_tag = true;
        last = Last::empty;
      }
      if (local == "f" && cell) doc.elements[*cell].formula = true;
    } else if (ev.kind == xml::EventKind::End) {
      last_index = open.back();
      open.pop_back();
      doc.elements[last_index].inner_end = at;
      last = Last::end;
      if (local == "v" || local == "t") {
        in_value = false;
      } else if (local == "rPh") {
        in_phonetic = false;
      } else if (local == "c") {
        in_value = false;
        in_phonetic = false;
        cell.reset();
      }
    } else if (ev.kind == xml::EventKind::Text || ev.kind == xml::EventKind::CData) {
      if (cell && in_value) doc.elements[*cell].value.append(ev.text);
    } else if (ev.kind == xml::EventKind::GeneralRef) {
      if (cell && in_value) VEMORA_TRY(append_general_ref(doc.elements[*cell].value, ev.text));
    }
  }
  if (doc.elements.empty()) return error("no root element");
  if (!open.empty()) return error("an element is left open");
  return doc;
}
// The document views its text, which must outlive it.
Result<Document> read_document(std::string&& text) = delete;

// ---------------------------------------------------------------------------------------
// A worksheet as both sides read it: rows in order, each with its cells in order.

struct CellView {
  std::string text;
  std::string address;
  std::optional<uint32_t> style;
  std::optional<std::string> type;
  bool present = false;  // a value element opens in it
  std::string value;     // the value's text
  bool content = false;  // it has a value or a formula
  bool operator==(const CellView&) const = default;
};

struct RowView {
  uint32_t number = 0;
  std::string text;
  std::vector<CellView> cells;
  bool operator==(const RowView&) const = default;
};

using SheetView = std::vector<RowView>;

std::string shown(const std::optional<std::string>& text) {
  return text ? "\"" + *text + "\"" : "(none)";
}

std::string describe(const CellView& c) {
  std::ostringstream out;
  out << c.address << " s=" << (c.style ? std::to_string(*c.style) : "(none)")
      << " t=" << shown(c.type)
      << " v=" << (c.present ? "\"" + c.value + "\"" : std::string("(none)"))
      << (c.content ? " (content)" : " (no content)") << " | " << c.text;
  return out.str();
}

// Two readings of a part, by their names.
struct Readers {
  std::string first = "the model";
  std::string second = "the reader";
};

// The first place where one reading of a row differs from the other, or nothing.
std::string first_difference(const RowView& m, const RowView& r, const Readers& by = {}) {
  if (m.number != r.number || m.text != r.text) {
    return "row " + std::to_string(r.number) + ": " + by.first + " reads row " +
           std::to_string(m.number) + " as\n  " + m.text + "\n" + by.second + "\n  " + r.text;
  }
  for (size_t k = 0; k < std::max(m.cells.size(), r.cells.size()); ++k) {
    if (k >= m.cells.size()) return by.first + " misses cell " + describe(r.cells[k]);
    if (k >= r.cells.size()) return by.first + " has an extra cell " + describe(m.cells[k]);
    if (m.cells[k] != r.cells[k]) {
      return "cell " + std::to_string(k) + " of row " + std::to_string(r.number) + ": " + by.first +
             " reads\n  " + describe(m.cells[k]) + "\n" + by.second + "\n  " + describe(r.cells[k]);
    }
  }
  return "";
}

// The first place where one reading of a sheet differs from the other, or nothing.
std::string first_difference(const SheetView& model, const SheetView& reader,
                             const Readers& by = {}) {
  for (size_t i = 0; i < std::max(model.size(), reader.size()); ++i) {
    if (i >= model.size()) return by.first + " misses row " + std::to_string(reader[i].number);
    if (i >= reader.size())
      return by.first + " has an extra row " + std::to_string(model[i].number);
    if (std::string diff = first_difference(model[i], reader[i], by); !diff.empty()) return diff;
  }
  return "";
}

// The sheet as the text model reads it. `contents` gets, for each cell in document order,
// the content of each of its value elements as written.
Result<SheetView> model_view(std::string_view text,
                             std::vector<std::vector<std::string>>* contents = nullptr) {
  VEMORA_TRY_ASSIGN(SheetParts parts, split_sheet(text));
  SheetView rows;
  CellValue value;
  for (const auto& [number, row] : parts.rows) {
    RowView view;
    view.number = number;
    view.text = row;
    ElementScan scan(row, "c");
    for (std::optional<Element> found = scan.element(0); found; found = scan.element(found->end)) {
      const std::string_view cell = found->text(row);
      VEMORA_TRY_ASSIGN(std::string_view address, cell_address(cell));
      CellView c;
      c.text = cell;
      c.address = address;
      if (std::optional<std::string> style = cell_style_of(cell)) c.style = small_number(*style);
      if (std::optional<std::string_view> t = cell_type_of(cell)) c.type = std::string(*t);
      VEMORA_TRY(read_cell_value(cell, value));
      c.present = value.present;
      c.value = value.text;
      c.content = cell_has_content(cell);
      if (contents != nullptr) {
        std::vector<std::string>& list = contents->emplace_back();
        for (const auto& [begin, end] : value.contents)
          list.emplace_back(cell.substr(begin, end - begin));
      }
      view.cells.push_back(std::move(c));
    }
    rows.push_back(std::move(view));
  }
  return rows;
}

// One row element as the reader reads it: its cells (the "c" children) by their r, s and
// t attributes and their values, its number from its r attribute or else from its first
// cell's reference.
Result<RowView> reader_row(const Document& doc, const Node& row) {
  RowView view;
  view.text = doc.span(row);
  for (const Node* c : doc.children(row, "c")) {
    VEMORA_TRY_ASSIGN(AttributeMap attributes, reader_attributes(*c));
    CellView cell;
    cell.text = doc.span(*c);
    if (auto r = attributes.find("r"); r != attributes.end()) cell.address = r->second;
    if (auto s = attributes.find("s"); s != attributes.end()) {
      if (Result<uint32_t> style = parse_u32_field(s->second); style.ok()) cell.style = *style;
    }
    if (auto t = attributes.find("t"); t != attributes.end()) cell.type = t->second;
    cell.present = c->value_present;
    cell.value = c->value;
    cell.content = c->value_present || c->formula;
    view.cells.push_back(std::move(cell));
  }
  VEMORA_TRY_ASSIGN(AttributeMap attributes, reader_attributes(row));
  if (auto r = attributes.find("r"); r != attributes.end() && ascii_digits(r->second)) {
    view.number = small_number(r->second);
  } else if (!view.cells.empty()) {
    view.number = reference_row(view.cells.front().address);
  }
  return view;
}

Result<SheetView> reader_view(const Document& doc) {
  if (!Document::is(doc.root(), "worksheet")) return error("the root is no worksheet");
  const Node* data = doc.child(doc.root(), "sheetData");
  if (data == nullptr) return error("no sheetData");
  SheetView rows;
  for (const Node* row : doc.children(*data, "row")) {
    VEMORA_TRY_ASSIGN(RowView view, reader_row(doc, *row));
    rows.push_back(std::move(view));
  }
  return rows;
}

// The cells as the cell stream itself reads them, held to the walk's reading: each cell's
// position, style, type and value, a shared-string cell's value being its index (the
// table holds `strings` items). A shared-string cell whose value is empty is an error to
// the stream.
std::string stream_difference(std::string_view text, const SheetView& walk, size_t strings) {
  std::vector<const CellView*> cells;
  bool empty_index = false;
  for (const RowView& row : walk) {
    for (const CellView& c : row.cells) {
      cells.push_back(&c);
      if (c.type == "s" && c.present && c.value.empty()) empty_index = true;
    }
  }
  MemoryStream bytes(text);
  xml::Reader reader(bytes, worksheet_reader_options());
  CellReader state;
  const SharedStringTable table(strings);
  Cell read;
  size_t k = 0;
  for (;; ++k) {
    Result<bool> more = next_cell(reader, state, table, read);
    if (!more.ok()) {
      if (empty_index && more.error() == "cannot parse integer from empty string") return "";
      return "the cell stream fails: " + more.error();
    }
    if (!*more) break;
    if (k >= cells.size()) {
      return "the cell stream reads an extra cell " + column_letters(read.column + 1) +
             std::to_string(read.row + 1);
    }
    const CellView& c = *cells[k];
    std::string value(read.value());
    if (c.type == "s" && read.has_value) {
      value = read.shared_string() == kNoSharedString ? "(no index)"
                                                      : std::to_string(read.shared_string());
    }
    if (read.row + 1 != reference_row(c.address) ||
        read.column + 1 != reference_column(c.address) || read.style != c.style.value_or(0) ||
        read.value_type != value_type_code(c.type.value_or("")) || read.has_value != c.present ||
        value != (c.present ? c.value : "") || (read.has_value || read.has_formula) != c.content) {
      return "the cell stream reads " + column_letters(read.column + 1) +
             std::to_string(read.row + 1) + " s=" + std::to_string(read.style) +
             " type=" + std::to_string(read.value_type) +
             (read.has_value ? " v=\"" + value + "\"" : std::string(" (no value)")) +
             (read.has_formula ? " (formula)" : "") + ", the walk " + describe(c);
    }
  }
  if (empty_index) return "the cell stream reads an empty shared-string index";
  if (k != cells.size()) return "the cell stream misses " + describe(*cells[k]);
  return "";
}

// ---------------------------------------------------------------------------------------
// Random spellings.

class Dice {
 public:
  explicit Dice(uint32_t seed) : engine_(seed) {}
  size_t below(size_t n) { return static_cast<size_t>(engine_() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }
  uint32_t draw() { return static_cast<uint32_t>(engine_()); }
  std::string one_of(std::initializer_list<std::string_view> choices) {
    return std::string(choices.begin()[below(choices.size())]);
  }
  template <class T>
  void shuffle(std::vector<T>& items) {
    for (size_t i = items.size(); i > 1; --i) std::swap(items[i - 1], items[below(i)]);
  }

 private:
  std::mt19937 engine_;
};

// How a part's root binds the spreadsheet namespace (P and Q two prefixes), and how its
// elements are named.
enum class Binding {
  default_namespace,           // xmlns="main"; unprefixed
  default_and_unused_prefix,   // xmlns="main" xmlns:Q="main"; unprefixed
  prefix,                      // xmlns:P="main"; P:name, other elements y: or unprefixed
  prefix_and_foreign_default,  // xmlns:P="main" xmlns="other"; P:name, others unprefixed
  two_prefixes,                // xmlns:Q="main" xmlns:P="main"; P:name
  default_and_prefix,          // xmlns="main" xmlns:P="main"; P:name
  mixed_with_default,          // xmlns="main" xmlns:P="main" xmlns:Q="main"; each element
                               // unprefixed, P:name or Q:name
  mixed_prefixes,              // xmlns:P="main" xmlns:Q="main"; each P:name or Q:name
};

struct Options {
  // Now and then a part whose elements are named with several prefixes (and none).
  bool mixed = true;
  // Elements whose names only begin like the spreadsheet ones (`<c-x>`, `<c.1>`), which
  // are none of them.
  bool near_names = true;
  // Elements of another namespace between the pieces.
  bool foreign = true;
  // Texts written with references, character data sections, comments and processing
  // instructions, and values cut over several value elements.
  bool exotic_text = true;
  // Now and then the strict vocabulary's name for the namespace.
  bool strict = true;
  // End tags with white space before their ">" (`</c >`, `</row\n>`).
  bool spaced_end_tags = false;
  // Comments, processing instructions and texts that read like markup
  // (`<!-- <c r="Z8"><v>5</v></c> -->`, `<v><![CDATA[a</v>b]]></v>`).
  bool markup_in_text = false;
  // Everything written the plain way: one spelling, no extras, no fillers.
  bool plain = false;

  static Options plainly() {
    Options o;
    o.mixed = o.near_names = o.foreign = o.exotic_text = o.strict = false;
    o.plain = true;
    return o;
  }
};

const std::vector<std::string_view> kPrefixes = {
    "x", "ns0", "c", "main", "spreadsheetElementsWrittenWithALongPrefix", "s-1.b", "ns\xC3\xA9"};

// Texts that read like markup of the parts.
const std::vector<std::string_view> kMarkupTexts = {"<c r=\"Z8\"><v>5</v></c>", "</v></c></si>",
                                                    "<row r=\"99\"/>", "<si><t>ghost</t></si>",
                                                    "<fill/><xf fillId=\"9\"/>"};

class Writer {
 public:
  using Attributes = std::vector<std::pair<std::string, std::string>>;

  Writer(Dice& dice, Binding binding, std::vector<std::string> spellings, std::string prefix,
         std::string other_prefix, std::string ns, Options options)
      : dice_(dice),
        binding_(binding),
        spellings_(std::move(spellings)),
        prefix_(std::move(prefix)),
        other_prefix_(std::move(other_prefix)),
        ns_(std::move(ns)),
        options_(options) {}

  static Writer random(Dice& dice, Options options) {
    Binding binding;
    if (options.mixed && dice.chance(45)) {
      binding = dice.chance(50) ? Binding::mixed_with_default : Binding::mixed_prefixes;
    } else {
      binding =
          static_cast<Binding>(dice.below(static_cast<size_t>(Binding::default_and_prefix) + 1));
    }
    std::string prefix(kPrefixes[dice.below(kPrefixes.size())]);
    std::string other(kPrefixes[dice.below(kPrefixes.size())]);
    if (other == prefix) other = prefix + "2";
    std::string ns(options.strict && dice.chance(15) ? kStrictMainNs : kMainNs);
    std::vector<std::string> spellings;
    switch (binding) {
      case Binding::default_namespace:
      case Binding::default_and_unused_prefix:
        spellings = {""};
        break;
      case Binding::mixed_with_default:
        spellings = {"", prefix, other};
        break;
      case Binding::mixed_prefixes:
        spellings = {prefix, other};
        break;
      default:
        spellings = {prefix};
        break;
    }
    return Writer(dice, binding, std::move(spellings), prefix, other, ns, options);
  }

  static Writer plain(Dice& dice) {
    return Writer(dice, Binding::default_namespace, {""}, "", "", std::string(kMainNs),
                  Options::plainly());
  }

  // The same spelling rules and namespace, with other dice.
  Writer with_dice(Dice& dice) const {
    return Writer(dice, binding_, spellings_, prefix_, other_prefix_, ns_, options_);
  }

  Dice& dice() { return dice_; }
  const Options& options() const { return options_; }
  bool plain() const { return options_.plain; }

  // A spreadsheet element's name: with one of the part's spellings. One draw of the dice
  // whatever the binding, so that writers of different bindings on like dice write alike.
  std::string name(std::string_view local) {
    const size_t k = dice_.below(spellings_.size());
    return qualified(spellings_[k], local);
  }
  // An element of another namespace.
  std::string foreign(std::string_view local) {
    const bool bare = dice_.chance(30);
    if (binding_ == Binding::prefix_and_foreign_default) return std::string(local);
    // Without a default namespace an unprefixed element is in no namespace.
    const bool no_default = binding_ == Binding::prefix || binding_ == Binding::two_prefixes ||
                            binding_ == Binding::mixed_prefixes;
    if (no_default && bare) return std::string(local);
    return "y:" + std::string(local);
  }
  // A name that begins like `local`, spelled like the part's elements, and is another.
  std::string near_name(std::string_view local) {
    return name(std::string(local) + dice_.one_of({"-x", ".1", "_", "\xC3\xA9", "-"}));
  }

  std::string gap() {
    if (plain()) return " ";
    return dice_.one_of({" ", " ", " ", "\t", "\n", "\r\n", "\r\n  ", "  ", " \t\r"});
  }
  std::string maybe_gap() { return plain() || dice_.chance(75) ? "" : gap(); }
  std::string around_equals() {
    if (plain()) return "";
    return dice_.one_of({"", "", "", "", " ", "\t", "\n", "\r\n", " \t "});
  }

  std::string attribute(std::string_view name, std::string_view value) {
    char quote;
    if (value.find('"') != std::string_view::npos) {
      quote = '\'';
    } else if (value.find('\'') != std::string_view::npos || plain()) {
      quote = '"';
    } else {
      quote = dice_.chance(50) ? '"' : '\'';
    }
    std::string out = gap();
    out.append(name).append(around_equals()).append("=").append(around_equals());
    out.push_back(quote);
    out.append(value);
    out.push_back(quote);
    return out;
  }
  // The attributes in any order; now and then with one of another namespace whose value
  // holds ">" or "/>".
  Attributes shuffled(Attributes list) {
    if (!plain()) {
      if (dice_.chance(12)) list.emplace_back("y:gt", dice_.one_of({"a>b", "/>", "x > y", ">"}));
      dice_.shuffle(list);
    }
    return list;
  }
  std::string attributes(Attributes list) {
    std::string out;
    for (const auto& [name, value] : shuffled(std::move(list))) out += attribute(name, value);
    return out;
  }

  std::string open(const std::string& qname, const Attributes& a = {}) {
    return "<" + qname + attributes(a) + maybe_gap() + ">";
  }
  std::string empty_tag(const std::string& qname, const Attributes& a = {}) {
    return "<" + qname + attributes(a) + maybe_gap() + "/>";
  }
  std::string close(const std::string& qname) {
    if (options_.spaced_end_tags && dice_.chance(30)) return "</" + qname + gap() + ">";
    return "</" + qname + ">";
  }
  // A whole element, its name drawn here: `body` is written before it is named.
  std::string element(std::string_view local, const Attributes& a, const std::string& body) {
    const std::string n = name(local);
    std::string out = open(n, a);
    out += body;
    out += close(n);
    return out;
  }
  std::string element(std::string_view local, const std::string& body) {
    return element(local, {}, body);
  }
  std::string empty(std::string_view local, const Attributes& a = {}) {
    return empty_tag(name(local), a);
  }

  std::string comment() {
    if (options_.markup_in_text && dice_.chance(50))
      return "<!--" + std::string(kMarkupTexts.begin()[dice_.below(kMarkupTexts.size())]) + "-->";
    return "<!--" +
           dice_.one_of({"", " note ", " r=\"B2\" s=\"7\" t='s' ", "a - b", "\n two\nlines ",
                         " \xE6\x97\xA5\xE6\x9C\xAC ", " x > y "}) +
           "-->";
  }
  std::string instruction() {
    if (options_.markup_in_text && dice_.chance(50)) return "<?vemora-note " + markup_text() + "?>";
    return dice_.one_of({"<?vemora-note keep \"this\"?>", "<?vemora x > y?>", "<?pi?>"});
  }
  // Text that reads like spreadsheet elements of this part.
  std::string markup_text() {
    switch (dice_.below(5)) {
      case 0:
        return "<" + name("c") + " r=\"Z8\"><" + name("v") + ">5</" + name("v") + "></" +
               name("c") + ">";
      case 1:
        return "<" + name("si") + "><" + name("t") + ">ghost</" + name("t") + "></" + name("si") +
               ">";
      case 2:
        return "<" + name("fill") + "/><" + name("xf") + " fillId=\"9\"/>";
      case 3:
        return "</" + name("v") + "></" + name("c") + "></" + name("si") + ">";
      default:
        return "<" + name("row") + " r=\"99\"/>";
    }
  }

  // An element named like one of `locals` but none of them: empty, or holding a text.
  std::string near_element(std::initializer_list<std::string_view> locals) {
    const std::string n = near_name(locals.begin()[dice_.below(locals.size())]);
    if (dice_.chance(50)) return "<" + n + attribute("r", "Z9") + "/>";
    return "<" + n + attribute("r", "Z9") + ">7</" + n + ">";
  }

  // What may stand between two elements: nothing, white space, a comment, a processing
  // instruction, an element of another namespace, or one named nearly like one of `near`.
  // Never a text that a reader would take for a value.
  std::string filler(std::initializer_list<std::string_view> near = {}) {
    if (plain()) return "";
    switch (dice_.below(10)) {
      case 0:
      case 1:
        return gap();
      case 2:
        return comment();
      case 3:
        return instruction();
      case 4: {
        if (!options_.foreign) return "";
        std::string foo = foreign("foo");
        return dice_.chance(50) ? "<" + foo + attribute("a", "1") + "/>"
                                : "<" + foo + ">text &amp; more</" + foo + ">";
      }
      case 5:
        if (options_.near_names && near.size() > 0) return near_element(near);
        return "";
      default:
        return "";
    }
  }

  // `text` escaped as character data, each ">" now and then left as it is.
  static std::string escaped(std::string_view text, Dice& d) {
    std::string out;
    for (char c : text) {
      switch (c) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += d.chance(50) ? "&gt;" : ">";
          break;
        case '"':
          out += d.chance(20) ? "&quot;" : "\"";
          break;
        case '\'':
          out += d.chance(20) ? "&apos;" : "'";
          break;
        default:
          out.push_back(c);
      }
    }
    return out;
  }

  // `text` written as the content of a value or text element. Plainly: escaped. Else in
  // pieces, each escaped, a character reference (decimal or hexadecimal) or a character
  // data section, with now and then a comment, a processing instruction or an empty
  // element between two of them. The pieces follow dice of their own, drawn once from the
  // writer's: what comes after a text is spelled alike whatever the text.
  std::string spell_text(std::string_view text) {
    Dice d(dice_.draw());
    if (plain() || !options_.exotic_text) {
      std::string out;
      for (char c : text) {
        if (c == '&') {
          out += "&amp;";
        } else if (c == '<') {
          out += "&lt;";
        } else if (c == '>') {
          out += "&gt;";
        } else {
          out.push_back(c);
        }
      }
      return out;
    }
    auto between = [&]() -> std::string {
      switch (d.below(options_.near_names ? 5 : 3)) {
        case 0:
          return options_.markup_in_text ? "<!--" + std::string(kMarkupTexts.begin()[0]) + "-->"
                                         : "<!-- note -->";
        case 1:
          return d.one_of({"<!---->", "<?vemora x > y?>", "<?pi?>"});
        case 2:
          return "<?vemora-note a?>";
        case 3:
          return "<" + qualified(spellings_[d.below(spellings_.size())], "c.1") + "/>";
        default:
          return "<" + qualified(spellings_[d.below(spellings_.size())], "v-x") + " a='1'/>";
      }
    };
    std::string out;
    if (text.empty()) return d.chance(25) ? between() : "";
    size_t i = 0;
    while (i < text.size()) {
      size_t n = 0;
      for (size_t k = 1 + d.below(4); k > 0 && i + n < text.size(); --k) {
        n += 1;
        while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
      }
      const std::string_view piece = text.substr(i, n);
      i += n;
      const size_t how = d.below(8);
      const unsigned byte = static_cast<unsigned char>(piece[0]);
      if (how == 0 && piece.size() == 1 && byte < 0x80) {
        out += "&#" + std::to_string(byte) + ";";
      } else if (how == 1 && piece.size() == 1 && byte < 0x80) {
        static const char* digits[2] = {"0123456789abcdef", "0123456789ABCDEF"};
        const char* hex = digits[d.below(2)];
        out += std::string(d.chance(50) ? "&#x" : "&#x0") + hex[byte >> 4] + hex[byte & 15] + ";";
      } else if (how == 2 && piece.find(']') == std::string_view::npos) {
        out += "<![CDATA[" + std::string(piece) + "]]>";
      } else {
        out += escaped(piece, d);
      }
      if (i < text.size() && d.chance(15)) out += between();
    }
    return out;
  }

  // An optional byte order mark, XML declaration and comment before the root.
  std::string prolog() {
    std::string out;
    if (plain())
      return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
             "\n";
    if (dice_.chance(10)) out += "\xEF\xBB\xBF";
    if (dice_.chance(80)) {
      out +=
          dice_.one_of({R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)",
                        R"(<?xml version='1.0' encoding='UTF-8'?>)", R"(<?xml version="1.0"?>)"});
      out += dice_.one_of({"", "\n", "\r\n"});
    }
    if (dice_.chance(20)) out += comment() + "\n";
    return out;
  }

  // The root's start tag: its namespace declarations and `extra` in any order.
  std::string root_open(const std::string& qname, Attributes extra = {}) {
    Attributes a = std::move(extra);
    switch (binding_) {
      case Binding::default_namespace:
        a.emplace_back("xmlns", ns_);
        break;
      case Binding::default_and_unused_prefix:
        a.emplace_back("xmlns", ns_);
        a.emplace_back("xmlns:" + other_prefix_, ns_);
        break;
      case Binding::prefix:
        a.emplace_back("xmlns:" + prefix_, ns_);
        break;
      case Binding::prefix_and_foreign_default:
        a.emplace_back("xmlns:" + prefix_, ns_);
        a.emplace_back("xmlns", kOtherNs);
        break;
      case Binding::two_prefixes:
        a.emplace_back("xmlns:" + other_prefix_, ns_);
        a.emplace_back("xmlns:" + prefix_, ns_);
        break;
      case Binding::default_and_prefix:
        a.emplace_back("xmlns", ns_);
        a.emplace_back("xmlns:" + prefix_, ns_);
        break;
      case Binding::mixed_with_default:
        a.emplace_back("xmlns", ns_);
        a.emplace_back("xmlns:" + prefix_, ns_);
        a.emplace_back("xmlns:" + other_prefix_, ns_);
        break;
      case Binding::mixed_prefixes:
        a.emplace_back("xmlns:" + prefix_, ns_);
        a.emplace_back("xmlns:" + other_prefix_, ns_);
        break;
    }
    a.emplace_back("xmlns:y", kOtherNs);
    a.emplace_back("xmlns:x14ac", kExtensionNs);
    if (!plain() && dice_.chance(50)) a.emplace_back("xmlns:r", kRelationshipsNs);
    if (!plain() && dice_.chance(30)) {
      a.emplace_back("xmlns:mc", kCompatibilityNs);
      a.emplace_back("mc:Ignorable", "x14ac");
    }
    return open(qname, a);
  }

 private:
  Dice& dice_;
  Binding binding_;
  std::vector<std::string> spellings_;
  std::string prefix_;
  std::string other_prefix_;
  std::string ns_;
  Options options_;
};

// The pieces of `text` cut at `count - 1` places (between whole characters; a piece may
// be empty).
std::vector<std::string> cut_text(Dice& d, std::string_view text, size_t count) {
  std::vector<size_t> cuts;
  for (size_t k = 1; k < count; ++k) {
    size_t at = d.below(text.size() + 1);
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    cuts.push_back(at);
  }
  std::sort(cuts.begin(), cuts.end());
  std::vector<std::string> pieces;
  size_t from = 0;
  for (size_t at : cuts) {
    pieces.emplace_back(text.substr(from, at - from));
    from = at;
  }
  pieces.emplace_back(text.substr(from));
  return pieces;
}

// ---------------------------------------------------------------------------------------
// Worksheets.

// One written cell: what it holds, and its text cut around the contents of its value
// elements, so that its value can be written anew.
struct SheetCell {
  std::string address;
  uint32_t row = 0;
  std::optional<std::string> style;
  std::optional<std::string> type;
  std::string value;                  // as read: the value elements' texts joined
  bool formula = false;               // it holds a formula
  std::string head;                   // up to the first content
  std::vector<std::string> contents;  // each value element's content as written
  std::vector<std::string> between;   // what stands between two contents
  std::string tail;                   // after the last content

  bool present() const { return !contents.empty(); }
  std::string text() const { return with_contents(contents); }
  // The cell as the merge writes a moved shared-string index: in the first value element,
  // the others emptied.
  std::string with_value(const std::string& digits) const {
    std::vector<std::string> written(contents.size());
    written.front() = digits;
    return with_contents(written);
  }
  std::string with_contents(const std::vector<std::string>& written) const {
    std::string out = head;
    for (size_t i = 0; i < written.size(); ++i) {
      if (i > 0) out += between[i - 1];
      out += written[i];
    }
    return out + tail;
  }
  CellView view() const {
    CellView v;
    v.text = text();
    v.address = address;
    if (style) v.style = small_number(*style);
    v.type = type;
    v.present = present();
    v.value = value;
    v.content = present() || formula;
    return v;
  }
  // Whether its value is a shared-string index.
  bool indexes_table() const { return type == "s" && !value.empty(); }
};

// Writes a cell piece by piece.
struct CellBuilder {
  SheetCell& cell;
  void text(const std::string& s) { (cell.contents.empty() ? cell.head : cell.tail) += s; }
  void content(std::string s) {
    if (!cell.contents.empty()) {
      cell.between.push_back(std::move(cell.tail));
      cell.tail.clear();
    }
    cell.contents.push_back(std::move(s));
  }
};

struct SheetWorld {
  size_t strings = 0;  // items of the shared-string table
  size_t formats = 1;  // cell formats of the styles part
  bool shared_formulas = true;
  // A shared-string cell without an index may hold `<v></v>` as well as `<v/>`. (The
  // workbook reader refuses the first: "cannot parse integer from empty string"; the
  // sheets read back by it never hold it.)
  bool empty_value_pairs = true;
};

enum class CellKind {
  number,
  typed_number,
  shared,
  shared_empty,
  shared_without_value,
  string_formula,
  inline_string,
  boolean,
  error_value,
  blank,
  count,
};

enum class FormulaForm { plain, shared_master, array };

// What a cell holds, apart from how it is written.
struct CellData {
  std::string address;
  uint32_t row = 0;
  std::optional<std::string> style;
  CellKind kind = CellKind::blank;
  std::string value;  // the value's text: a number, an index, a string
  std::optional<std::string> formula;
  FormulaForm form = FormulaForm::plain;
  bool empty_pairs = false;  // a shared_empty cell may be written `<v></v>`
  bool operator==(const CellData&) const = default;
};

std::optional<std::string> type_of(CellKind kind) {
  switch (kind) {
    case CellKind::typed_number:
      return "n";
    case CellKind::shared:
    case CellKind::shared_empty:
    case CellKind::shared_without_value:
      return "s";
    case CellKind::string_formula:
      return "str";
    case CellKind::inline_string:
      return "inlineStr";
    case CellKind::boolean:
      return "b";
    case CellKind::error_value:
      return "e";
    default:
      return std::nullopt;
  }
}

CellData random_cell_data(Dice& d, const std::string& address, uint32_t row,
                          const SheetWorld& world, bool markup,
                          std::optional<CellKind> forced = std::nullopt) {
  CellData s;
  s.address = address;
  s.row = row;
  s.kind = forced ? *forced : static_cast<CellKind>(d.below(static_cast<size_t>(CellKind::count)));
  if (world.strings == 0 && s.kind == CellKind::shared) s.kind = CellKind::number;
  s.empty_pairs = world.empty_value_pairs;
  if (d.chance(60)) s.style = std::to_string(d.below(world.formats));
  auto text = [&](std::initializer_list<std::string_view> choices) {
    if (markup && d.chance(30))
      return std::string(kMarkupTexts.begin()[d.below(kMarkupTexts.size())]);
    return d.one_of(choices);
  };
  switch (s.kind) {
    case CellKind::blank:
    case CellKind::shared_empty:
    case CellKind::shared_without_value:
      return s;
    case CellKind::inline_string:
      s.value = text({"plain", " s=\"7\" r=\"B2\"", "<v>1</v>", "x>y", "it's \"so\"", "a&b;c",
                      "\xE6\x97\xA5\xE6\x9C\xAC"});
      return s;
    case CellKind::shared:
      s.value = std::to_string(d.below(world.strings));
      break;
    case CellKind::string_formula:
      s.value = text({"yes", "a & b", "x>y", "say \"hi\"", "it's", "", "A<B", " padded ",
                      "\xE6\x97\xA5\xE6\x9C\xAC"});
      break;
    case CellKind::boolean:
      s.value = d.one_of({"0", "1"});
      break;
    case CellKind::error_value:
      s.value = d.one_of({"#DIV/0!", "#N/A"});
      break;
    default:
      s.value = d.one_of({"1", "0", "-2.5", "1E-3", "45000", "3.14159", "12"});
      break;
  }
  if (s.kind == CellKind::string_formula || s.kind == CellKind::error_value || d.chance(25)) {
    s.formula = d.one_of({"SUM(A1:B1)", "IF(A1>0,\"yes\",\"no\")", "A1&\"x\"", "1/0", "'s'!A1"});
    if (world.shared_formulas && d.chance(30)) {
      s.form = d.chance(60) ? FormulaForm::shared_master : FormulaForm::array;
    }
  }
  return s;
}

// Between two value elements of a cell: nothing, white space, a comment, an empty value
// element (which holds no value), or an element of another name.
std::string between_values(Writer& w, std::string_view local) {
  if (w.plain()) return "";
  Dice& d = w.dice();
  switch (d.below(7)) {
    case 0:
      return w.gap();
    case 1:
      return w.comment();
    case 2:
      return "<" + w.name(local) + w.maybe_gap() + "/>";
    case 3:
      return w.filler({"c", "v", "t"});
    default:
      return "";
  }
}

// Writes `text` into the cell as value elements named `local`: one, or (with exotic texts)
// several with the text cut between them, some perhaps empty; with `runs`, each in a
// rich-text run. Their contents go to the builder as the cell's value contents.
void write_value_elements(Writer& w, CellBuilder& b, std::string_view local, std::string_view text,
                          bool runs) {
  Dice& d = w.dice();
  const bool several = !w.plain() && w.options().exotic_text && d.chance(30);
  const size_t count = several ? 2 + d.below(3) : 1;
  Dice cut_dice(d.draw());
  const std::vector<std::string> parts = cut_text(cut_dice, text, count);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) b.text(between_values(w, local));
    std::string run;
    if (runs) {
      run = w.name("r");
      b.text(w.open(run));
      if (d.chance(50)) b.text(w.element("rPr", w.empty("b") + w.empty("sz", {{"val", "11"}})));
    }
    Writer::Attributes a;
    if (local == "t" && !w.plain() && d.chance(30)) a.emplace_back("xml:space", "preserve");
    const std::string n = w.name(local);
    b.text(w.open(n, a));
    b.content(w.spell_text(parts[i]));
    b.text(w.close(n));
    if (runs) b.text(w.close(run));
  }
}

// A phonetic run and its properties: text that is no part of the value.
std::string phonetic_run(Writer& w) {
  return w.element("rPh", {{"sb", "0"}, {"eb", "1"}}, w.element("t", "reading")) +
         w.empty("phoneticPr", {{"fontId", "1"}, {"type", "noConversion"}});
}

std::string formula_element(Writer& w, const CellData& held) {
  Writer::Attributes a;
  if (held.form == FormulaForm::shared_master) {
    a = {{"t", "shared"}, {"ref", "C1:C9"}, {"si", "0"}};
  } else if (held.form == FormulaForm::array) {
    a = {{"t", "array"}, {"ref", held.address}};
  }
  return w.element("f", a, w.spell_text(*held.formula));
}

SheetCell render_cell(Writer& w, const CellData& held) {
  Dice& d = w.dice();
  SheetCell cell;
  cell.address = held.address;
  cell.row = held.row;
  cell.style = held.style;
  cell.type = type_of(held.kind);
  cell.formula = held.formula.has_value();
  CellBuilder b{cell};

  // The s attribute is spelled whether the cell has a style or not, and left out when it
  // has none: cells that differ in their style alone are written alike but for it.
  // Now and then a style is written with a sign or a leading zero, as its type allows.
  std::string style = held.style.value_or("0");
  if (!w.plain() && d.chance(10)) style.insert(0, d.chance(50) ? "+" : "0");
  Writer::Attributes a = {{"r", held.address}, {"s", style}};
  if (cell.type) a.emplace_back("t", *cell.type);
  if (!w.plain()) {
    if (d.chance(15)) a.emplace_back("ph", "1");
    if (d.chance(15)) a.emplace_back("y:note", "x s=\"9\" r=\"Q1\" t=\"s\"");
    if (d.chance(10)) a.emplace_back("y:label", "it's");
  }
  const std::string c = w.name("c");
  std::string open = "<" + c;
  for (const auto& [name, value] : w.shuffled(std::move(a))) {
    const std::string written = w.attribute(name, value);
    if (name != "s" || held.style) open += written;
  }
  open += w.maybe_gap();
  auto inside = [&]() { return w.filler({"c", "v", "t", "is"}); };
  switch (held.kind) {
    case CellKind::blank:
    case CellKind::shared_without_value:
      switch (w.plain() ? 0 : d.below(4)) {
        case 0:
          b.text(open + "/>");
          break;
        case 1:
          b.text(open + ">" + w.close(c));
          break;
        case 2:
          b.text(open + ">" + w.gap() + inside() + w.close(c));
          break;
        default:
          // An empty value element holds no value.
          b.text(open + ">" + inside() + "<" + w.name("v") + w.maybe_gap() + "/>" + w.close(c));
          break;
      }
      return cell;
    case CellKind::shared_empty: {
      b.text(open + ">" + inside());
      const std::string v = w.name("v");
      switch (d.below(held.empty_pairs ? 4 : 2)) {
        case 0:
          b.text("<" + v + "/>");
          break;
        case 1:
          b.text("<" + v + " />");
          break;
        case 2:
          b.text(w.open(v));
          b.content("");
          b.text(w.close(v));
          break;
        default:
          b.text(w.open(v));
          b.content(w.plain() ? "" : "<!-- none -->");
          b.text(w.close(v));
          break;
      }
      b.text(w.close(c));
      return cell;
    }
    case CellKind::inline_string: {
      b.text(open + ">" + w.maybe_gap() + inside());
      const std::string is = w.name("is");
      b.text(w.open(is));
      write_value_elements(w, b, "t", held.value, !w.plain() && d.chance(30));
      if (!w.plain() && d.chance(25)) b.text(phonetic_run(w));
      b.text(w.close(is) + w.maybe_gap() + w.close(c));
      cell.value = held.value;
      return cell;
    }
    default:
      break;
  }
  b.text(open + ">" + w.maybe_gap() + inside());
  if (held.formula) b.text(formula_element(w, held) + w.maybe_gap());
  write_value_elements(w, b, "v", held.value, false);
  b.text(w.maybe_gap() + w.close(c));
  cell.value = held.value;
  return cell;
}

SheetCell make_cell(Writer& w, const std::string& address, uint32_t row, const SheetWorld& world,
                    std::optional<CellKind> forced = std::nullopt) {
  const CellData held =
      random_cell_data(w.dice(), address, row, world, w.options().markup_in_text, forced);
  return render_cell(w, held);
}

struct GeneratedSheet {
  std::vector<std::string> pieces;  // the part, piece by piece
  std::vector<SheetCell> cells;     // in document order
  std::vector<size_t> cell_pieces;  // the piece of each cell
  SheetView truth;

  std::string text() const { return text_with({}); }
  // The part with the given cells (by index) written as given.
  std::string text_with(const std::map<size_t, std::string>& cells_written) const {
    std::vector<std::string> out = pieces;
    for (const auto& [index, text] : cells_written) out[cell_pieces[index]] = text;
    std::string joined;
    for (const std::string& piece : out) joined += piece;
    return joined;
  }
};

struct SheetShape {
  size_t max_rows = 6;
  size_t max_cells = 5;
  size_t min_rows_with_cells = 0;
};

// A worksheet from its start up to its sheetData element.
std::string sheet_head(Writer& w, const std::string& root) {
  Dice& d = w.dice();
  std::string out = w.prolog();
  out += w.root_open(root);
  out += w.filler({"sheetData", "row", "c"});
  if (d.chance(30)) out += w.element("sheetPr", w.empty("outlinePr", {{"summaryBelow", "0"}}));
  out += w.empty("dimension", {{"ref", "A1:E9"}});
  out += w.filler({"c", "sheetData"});
  if (d.chance(50)) {
    out += w.element("sheetViews", w.empty("sheetView", {{"workbookViewId", "0"}}));
  }
  out += w.empty("sheetFormatPr", {{"defaultRowHeight", "15"}, {"x14ac:dyDescent", "0.25"}});
  if (d.chance(50)) {
    out += w.element(
        "cols",
        w.empty("col", {{"min", "1"}, {"max", "3"}, {"width", "9.5"}, {"customWidth", "1"}}));
  }
  out += w.filler({"row", "c"});
  return out;
}

// A worksheet after its sheetData element.
std::string sheet_tail(Writer& w, const std::string& root, bool merge_cells) {
  Dice& d = w.dice();
  std::string out = w.filler({"row", "c", "sheetData"});
  if (merge_cells && d.chance(30)) {
    out += w.element("mergeCells", {{"count", "1"}}, w.empty("mergeCell", {{"ref", "A1:B1"}}));
  }
  out += w.empty("pageMargins", {{"left", "0.7"},
                                 {"right", "0.7"},
                                 {"top", "0.75"},
                                 {"bottom", "0.75"},
                                 {"header", "0.3"},
                                 {"footer", "0.3"}});
  out += w.filler();
  out += w.close(root);
  out += d.one_of({"", "\n", "<!-- end -->"});
  return out;
}

GeneratedSheet generate_sheet(Writer& w, const SheetWorld& world, const SheetShape& shape) {
  Dice& d = w.dice();
  GeneratedSheet sheet;
  auto add = [&](std::string piece) { sheet.pieces.push_back(std::move(piece)); };

  const std::string root = w.name("worksheet");
  add(sheet_head(w, root));

  size_t row_count = d.chance(10) ? 0 : 1 + d.below(shape.max_rows);
  row_count = std::max(row_count, shape.min_rows_with_cells);
  Writer::Attributes data_attributes;
  if (!w.plain() && d.chance(10)) data_attributes.emplace_back("y:a", "1");
  const std::string data = w.name("sheetData");
  if (row_count == 0) {
    switch (d.below(3)) {
      case 0:
        add(w.empty_tag(data, data_attributes));
        break;
      case 1:
        add(w.open(data, data_attributes) + w.close(data));
        break;
      default:
        add(w.open(data, data_attributes) + "\n  " + w.close(data));
        break;
    }
  } else {
    add(w.open(data, data_attributes));
    uint32_t number = 1 + static_cast<uint32_t>(d.below(3));
    for (size_t r = 0; r < row_count; ++r, number += 1 + static_cast<uint32_t>(d.below(3))) {
      // Only white space between rows.
      add(d.one_of({"", "", "\n", "\n  ", "\r\n\t"}));
      size_t cells = d.below(shape.max_cells + 1);
      if (r < shape.min_rows_with_cells)
        cells = std::max<size_t>(cells, 1 + d.below(shape.max_cells));
      Writer::Attributes a;
      if (cells == 0 || d.chance(85)) a.emplace_back("r", std::to_string(number));
      if (d.chance(40)) a.emplace_back("spans", "1:" + std::to_string(cells + 1));
      if (d.chance(20)) {
        a.emplace_back("ht", "15.75");
        a.emplace_back("customHeight", "1");
      }
      if (d.chance(30)) a.emplace_back("x14ac:dyDescent", "0.25");
      if (d.chance(10)) a.emplace_back("y:note", "row \"" + std::to_string(number) + "\"");
      RowView row;
      row.number = number;
      const std::string row_name = w.name("row");
      if (cells == 0 && d.chance(60)) {
        row.text = w.empty_tag(row_name, a);
        add(row.text);
        sheet.truth.push_back(std::move(row));
        continue;
      }
      row.text = w.open(row_name, a);
      add(row.text);
      uint32_t column = 1 + static_cast<uint32_t>(d.below(2));
      for (size_t c = 0; c < cells; ++c, column += 1 + static_cast<uint32_t>(d.below(2))) {
        if (d.chance(3)) column += 26;
        std::string before = w.filler({"c", "v"});
        row.text += before;
        add(std::move(before));
        SheetCell cell =
            make_cell(w, column_letters(column) + std::to_string(number), number, world);
        row.text += cell.text();
        row.cells.push_back(cell.view());
        sheet.cell_pieces.push_back(sheet.pieces.size());
        add(cell.text());
        sheet.cells.push_back(std::move(cell));
      }
      std::string tail = w.filler({"c"});
      tail += w.close(row_name);
      row.text += tail;
      add(std::move(tail));
      sheet.truth.push_back(std::move(row));
    }
    add(d.one_of({"", "\n"}) + w.close(data));
  }
  add(sheet_tail(w, root, true));
  return sheet;
}

// ---------------------------------------------------------------------------------------
// Shared-string tables.

struct GeneratedItem {
  std::string xml;
  std::string text;  // as the shared-string reader reads it
};

// A text of its own for item `index`.
std::string item_text(Dice& d, size_t index) {
  return d.one_of({"alpha", "b & c", "x>y", "<si>", "say \"hi\"", "it's", "  spaced",
                   "\xE6\x97\xA5\xE6\x9C\xAC"}) +
         " " + std::to_string(index);
}

// An item holding `text`: in one or more text elements, in rich-text runs, with a
// phonetic run after it, with a comment or an element of another name among them.
GeneratedItem generate_item(Writer& w, const std::string& text) {
  Dice& d = w.dice();
  Writer::Attributes a;
  if (!w.plain() && d.chance(10))
    a.emplace_back("y:id", "item \"" + std::to_string(text.size()) + "\"");
  SheetCell body;
  CellBuilder b{body};
  switch (w.plain() ? 0 : d.below(6)) {
    case 1:
      write_value_elements(w, b, "t", text, true);
      break;
    case 2:
      write_value_elements(w, b, "t", text, false);
      b.text(w.maybe_gap() + phonetic_run(w));
      break;
    case 3:
      b.text(w.comment());
      write_value_elements(w, b, "t", text, false);
      break;
    case 4:
      write_value_elements(w, b, "t", text, false);
      if (w.options().near_names) b.text(w.near_element({"t", "si", "r"}));
      break;
    default:
      write_value_elements(w, b, "t", text, false);
      break;
  }
  return {w.element("si", a, body.text()), text};
}

// An item with no text: `<si/>`, `<si></si>`, `<si><t/></si>` or `<si><t></t></si>`.
GeneratedItem empty_item(Writer& w) {
  switch (w.dice().below(4)) {
    case 0:
      return {w.empty("si"), ""};
    case 1:
      return {w.element("si", ""), ""};
    case 2:
      return {w.element("si", w.empty("t")), ""};
    default:
      return {w.element("si", w.element("t", "")), ""};
  }
}

struct GeneratedTable {
  std::string text;
  std::vector<std::string> items;  // each item as written
  std::vector<std::string> texts;  // each item's text
};

// The table around `items`, with count attributes right, wrong or missing.
GeneratedTable table_around(Writer& w, const std::vector<GeneratedItem>& items) {
  Dice& d = w.dice();
  GeneratedTable table;
  Writer::Attributes a;
  const std::string count = std::to_string(d.chance(80) ? items.size() : items.size() + 3);
  if (d.chance(80)) a.emplace_back("count", count);
  if (d.chance(80)) a.emplace_back("uniqueCount", count);
  table.text = w.prolog();
  const std::string root = w.name("sst");
  if (items.empty() && d.chance(50)) {
    table.text += w.root_open(root, a);
    table.text.replace(table.text.size() - 1, 1, "/>");
    return table;
  }
  table.text += w.root_open(root, a);
  for (const GeneratedItem& item : items) {
    table.text += w.filler({"si", "t"});
    table.text += item.xml;
    table.items.push_back(item.xml);
    table.texts.push_back(item.text);
  }
  table.text += w.filler({"si"});
  table.text += w.close(root) + d.one_of({"", "\n"});
  return table;
}

GeneratedTable generate_table(Writer& w) {
  Dice& d = w.dice();
  std::vector<GeneratedItem> items;
  const size_t n = d.below(8);
  for (size_t i = 0; i < n; ++i)
    items.push_back(d.chance(10) ? empty_item(w) : generate_item(w, item_text(d, i)));
  return table_around(w, items);
}

// ---------------------------------------------------------------------------------------
// Styles.

struct GeneratedStyles {
  std::string text;
  size_t formats = 0;
};

// A start tag's count attribute: right, wrong or missing.
Writer::Attributes count_attribute(Dice& d, size_t count) {
  if (d.chance(20)) return {};
  return {{"count", std::to_string(d.chance(85) ? count : count + 5)}};
}

GeneratedStyles generate_styles(Writer& w) {
  Dice& d = w.dice();
  GeneratedStyles styles;
  std::string& t = styles.text;
  const std::string root = w.name("styleSheet");
  t = w.prolog();
  t += w.root_open(root);
  t += w.filler({"fills", "fill", "xf"});
  const bool custom_formats = d.chance(60);
  if (custom_formats) {
    std::string formats = w.empty("numFmt", {{"numFmtId", "164"}, {"formatCode", "\"$\"#,##0.00"}});
    formats += w.empty("numFmt", {{"numFmtId", "165"}, {"formatCode", "0.0%;'neg'"}});
    t += w.element("numFmts", {{"count", "2"}}, formats);
  }
  {
    std::string first = w.empty("sz", {{"val", "11"}});
    first += w.empty("name", {{"val", "Sans"}});
    std::string second = w.empty("b");
    second += w.empty("sz", {{"val", "11"}});
    second += w.empty("name", {{"val", "Sans"}});
    std::string fonts = w.element("font", first);
    fonts += w.element("font", second);
    t += w.element("fonts", {{"count", "2"}}, fonts);
  }
  t += w.filler();

  const size_t fills = 1 + d.below(4);
  std::string fill_body;
  for (size_t i = 0; i < fills; ++i) {
    fill_body += w.filler({"fill", "fills"});
    switch (i < 2 ? i : 2 + d.below(3)) {
      case 0:
        fill_body += w.element("fill", w.empty("patternFill", {{"patternType", "none"}}));
        break;
      case 1: {
        std::string body = w.maybe_gap();
        body += w.empty("patternFill", {{"patternType", "gray125"}});
        body += w.maybe_gap();
        fill_body += w.element("fill", body);
        break;
      }
      case 2: {
        std::string colors = w.empty("fgColor", {{"rgb", "FF336699"}});
        colors += w.empty("bgColor", {{"indexed", "64"}});
        fill_body +=
            w.element("fill", w.element("patternFill", {{"patternType", "solid"}}, colors));
        break;
      }
      case 3:
        fill_body += w.empty("fill");
        break;
      default: {
        std::string stop =
            w.element("stop", {{"position", "0"}}, w.empty("color", {{"theme", "0"}}));
        fill_body += w.element("fill", w.element("gradientFill", {{"degree", "90"}}, stop));
        break;
      }
    }
  }
  fill_body += w.filler({"fill"});
  t += w.element("fills", count_attribute(d, fills), fill_body);
  t += w.filler({"xf", "fills"});
  {
    std::string sides = w.empty("left");
    for (std::string_view side : {"right", "top", "bottom", "diagonal"}) sides += w.empty(side);
    t += w.element("borders", {{"count", "1"}}, w.element("border", sides));
  }
  // Formats of cell styles, named xf as well: never copied or counted as cell formats.
  t += w.element(
      "cellStyleXfs", {{"count", "1"}},
      w.empty("xf", {{"numFmtId", "0"}, {"fontId", "0"}, {"fillId", "0"}, {"borderId", "0"}}));

  styles.formats = 1 + d.below(5);
  std::string xf_body;
  for (size_t i = 0; i < styles.formats; ++i) {
    xf_body += w.filler({"xf", "cellXfs"});
    Writer::Attributes a;
    const std::string number_format = custom_formats ? d.one_of({"0", "14", "164", "165", "2"})
                                                     : d.one_of({"0", "14", "2", "10"});
    a.emplace_back("numFmtId", number_format);
    a.emplace_back("fontId", std::to_string(d.below(2)));
    if (d.chance(85)) a.emplace_back("fillId", std::to_string(d.below(fills)));
    a.emplace_back("borderId", "0");
    if (d.chance(90)) a.emplace_back("xfId", "0");
    if (number_format != "0" && d.chance(70)) a.emplace_back("applyNumberFormat", "1");
    if (d.chance(30)) a.emplace_back("applyFill", d.one_of({"0", "1"}));
    if (d.chance(20)) a.emplace_back("quotePrefix", "1");
    if (!w.plain() && d.chance(15))
      a.emplace_back("y:note", "format \"" + std::to_string(i) + "\"");
    switch (d.below(4)) {
      case 0: {
        a.emplace_back("applyAlignment", "1");
        std::string body = w.maybe_gap();
        body += w.empty("alignment", {{"horizontal", "center"}, {"wrapText", "1"}});
        body += w.maybe_gap();
        xf_body += w.element("xf", a, body);
        break;
      }
      case 1:
        xf_body += w.element("xf", a, "");
        break;
      default:
        xf_body += w.empty("xf", a);
        break;
    }
  }
  xf_body += w.filler({"xf"});
  t += w.element("cellXfs", count_attribute(d, styles.formats), xf_body);
  t += w.element("cellStyles", {{"count", "1"}},
                 w.empty("cellStyle", {{"name", "Normal"}, {"xfId", "0"}, {"builtinId", "0"}}));
  if (d.chance(40)) {
    // A differential format's fill is none of the collection's fills.
    t += w.element(
        "dxfs", {{"count", "1"}},
        w.element("dxf", w.element("fill", w.element("patternFill",
                                                     w.empty("bgColor", {{"rgb", "FFFFC7CE"}})))));
  }
  t += w.filler();
  t += w.close(root);
  t += d.one_of({"", "\n"});
  return styles;
}

// ---------------------------------------------------------------------------------------
// The differential checks: each gives the first difference it finds, or nothing.

// The row without its cells, as split_row writes it: the cells' text taken out and the
// placeholder before its end tag (an empty row gets an end tag of its name).
std::string row_without_cells(const Document& doc, const Node& row) {
  const std::string_view text = doc.text;
  if (row.empty_tag) {
    const std::string_view tag = doc.span(row);
    return std::string(tag.substr(0, tag.size() - 2)) + ">" + std::string(kCellPlaceholder) + "</" +
           row.name + ">";
  }
  std::string out;
  size_t copied = row.begin;
  for (const Node* c : doc.children(row, "c")) {
    out.append(text.substr(copied, c->begin - copied));
    copied = c->end;
  }
  out.append(text.substr(copied, row.inner_end - copied));
  out.append(kCellPlaceholder);
  out.append(text.substr(row.inner_end, row.end - row.inner_end));
  return out;
}

// The model's row operations on one row: its cells by reference, the row without its
// cells, and the row renumbered (read back by the reader: its number and its cells'
// references moved, nothing else read differently).
std::string check_row(const Document& doc, const Node& row, const RowView& view) {
  const std::string text(doc.span(row));
  Result<std::unordered_map<std::string, std::string>> cells = parse_row_cells(text);
  if (!cells.ok()) return "parse_row_cells fails: " + cells.error();
  std::unordered_map<std::string, std::string> expected;
  for (const CellView& c : view.cells) expected.emplace(c.address, c.text);
  if (*cells != expected) return "parse_row_cells reads other cells from\n  " + text;

  Result<std::string> split = split_row(text);
  if (!split.ok()) return "split_row fails: " + split.error();
  if (*split != row_without_cells(doc, row)) {
    return "split_row gives\n  " + *split + "\nand not\n  " + row_without_cells(doc, row);
  }

  const uint32_t moved = view.number + 7;
  Result<std::string> renumbered = renumber_row(text, moved);
  if (!renumbered.ok()) return "renumber_row fails: " + renumbered.error();
  Result<Document> back = read_document(*renumbered);
  if (!back.ok()) return "the renumbered row is not well formed: " + back.error();
  Result<RowView> read = reader_row(*back, back->root());
  if (!read.ok()) return "the renumbered row: " + read.error();
  RowView want = view;
  want.number = moved;
  want.text.clear();
  read->text.clear();
  for (CellView& c : want.cells) {
    c.address = reference_letters(c.address) + std::to_string(moved);
    c.text.clear();
  }
  for (CellView& c : read->cells) c.text.clear();
  if (std::string diff = first_difference(*read, want, {"the reader", "the expectation"});
      !diff.empty()) {
    return "renumbered to " + std::to_string(moved) + ", the row reads differently: " + diff +
           "\n  " + *renumbered;
  }
  return "";
}

std::string check_worksheet(const GeneratedSheet& sheet, size_t strings) {
  const std::string text = sheet.text();
  Result<Document> doc = read_document(text);
  if (!doc.ok()) return "the generated part is not well formed: " + doc.error();
  Result<SheetView> reader = reader_view(*doc);
  if (!reader.ok()) return "the walk fails: " + reader.error();
  if (std::string diff = first_difference(*reader, sheet.truth, {"the walk", "the generator"});
      !diff.empty()) {
    return diff;
  }
  if (std::string diff = stream_difference(text, *reader, strings); !diff.empty()) return diff;

  std::vector<std::vector<std::string>> contents;
  Result<SheetView> model = model_view(text, &contents);
  if (!model.ok()) return "the model fails: " + model.error();
  if (std::string diff = first_difference(*model, *reader); !diff.empty()) return diff;
  for (size_t i = 0; i < sheet.cells.size(); ++i) {
    if (contents[i] != sheet.cells[i].contents) {
      return "the model finds other value contents in cell\n  " + sheet.cells[i].text();
    }
  }

  const Node* data = doc->child(doc->root(), "sheetData");
  const std::vector<const Node*> rows = doc->children(*data, "row");
  for (size_t i = 0; i < rows.size(); ++i) {
    if (std::string diff = check_row(*doc, *rows[i], (*reader)[i]); !diff.empty()) return diff;
  }

  // A cell without its style keeps every other attribute and its content (the merge
  // writes the merged style onto it).
  for (const SheetCell& cell : sheet.cells) {
    const std::string written = cell.text();
    const std::string bare = cell_without_style(written);
    Result<Document> before = read_document(written);
    Result<Document> after = read_document(bare);
    if (!after.ok())
      return "the cell without its style is not well formed: " + after.error() + "\n  " + bare;
    Result<std::map<std::string, std::string>> kept = attribute_map(after->root().attrs);
    if (!kept.ok()) return "the cell without its style: " + kept.error() + "\n  " + bare;
    std::map<std::string, std::string> expected = *attribute_map(before->root().attrs);
    expected.erase("s");
    if (*kept != expected || before->inner(before->root()) != after->inner(after->root())) {
      return "the cell\n  " + written + "\nwithout its style reads\n  " + bare;
    }
  }

  // Moving every shared-string index writes the moved index into the first value element
  // of each such cell and empties the others; nothing else changes.
  std::vector<uint64_t> map(strings);
  for (size_t i = 0; i < strings; ++i) map[i] = i + 3;
  std::map<size_t, std::string> moved;
  for (size_t i = 0; i < sheet.cells.size(); ++i) {
    const SheetCell& cell = sheet.cells[i];
    if (cell.indexes_table()) {
      moved[i] = cell.with_value(std::to_string(map[std::stoul(cell.value)]));
    }
  }
  Result<std::optional<std::string>> remapped =
      remap_shared_string_cells(std::optional<std::string>(text), map);
  if (!remapped.ok()) return "moving the shared-string indices fails: " + remapped.error();
  if (**remapped != sheet.text_with(moved)) {
    return "moving the shared-string indices gives\n" + **remapped + "\nand not\n" +
           sheet.text_with(moved);
  }
  return "";
}

// The texts of a shared-string part as the shared-string reader reads it.
Result<std::vector<std::string>> reader_texts(std::string_view part) {
  MemoryStream bytes(part);
  VEMORA_TRY_ASSIGN(SharedStringTable table, parse_shared_strings(bytes));
  std::vector<std::string> texts;
  for (size_t i = 0; i < table.size(); ++i) texts.emplace_back(table[i].text);
  return texts;
}

std::string check_table(const GeneratedTable& table) {
  Result<Document> doc = read_document(table.text);
  if (!doc.ok()) return "the generated part is not well formed: " + doc.error();
  if (!Document::is(doc->root(), "sst")) return "the root is no sst";
  std::vector<std::string> reader;
  for (const Node* si : doc->children(doc->root(), "si")) reader.emplace_back(doc->span(*si));
  if (reader != table.items) return "the walk and the generator differ";
  Result<std::vector<std::string>> texts = reader_texts(table.text);
  if (!texts.ok()) return "the shared-string reader fails: " + texts.error();
  if (*texts != table.texts) return "the shared-string reader and the generator differ";

  Result<std::vector<std::string>> model =
      parse_shared_strings(std::optional<std::string>(table.text));
  if (!model.ok()) return "the model fails: " + model.error();
  if (*model != reader) {
    std::string out = "the model reads " + std::to_string(model->size()) + " items, the reader " +
                      std::to_string(reader.size());
    for (size_t i = 0; i < std::min(model->size(), reader.size()); ++i) {
      if ((*model)[i] != reader[i]) {
        return out + "; item " + std::to_string(i) + ": the model reads\n  " + (*model)[i] +
               "\nthe reader\n  " + reader[i];
      }
    }
    return out;
  }
  // Each item the model takes out reads, alone, as the reader reads it in the table.
  for (size_t i = 0; i < model->size(); ++i) {
    Result<std::vector<std::string>> alone = reader_texts((*model)[i]);
    if (!alone.ok() || *alone != std::vector<std::string>{table.texts[i]}) {
      return "item " + std::to_string(i) + " read alone is not \"" + table.texts[i] + "\"\n  " +
             (*model)[i];
    }
  }

  // Written back with its items, the table holds them and counts them; an empty table
  // written as the empty element stays as it is.
  Result<std::string> written = write_shared_strings(table.text, *model);
  if (!written.ok()) return "writing the table fails: " + written.error();
  if (doc->root().empty_tag) {
    return *written == table.text ? "" : "the empty table was written as\n" + *written;
  }
  Result<Document> back = read_document(*written);
  if (!back.ok()) return "the written table is not well formed: " + back.error() + "\n" + *written;
  Result<AttributeList> root_attributes = attribute_list(back->root().attrs);
  if (!root_attributes.ok())
    return "the written sst tag: " + root_attributes.error() + "\n" + *written;
  std::map<std::string, std::string> counts;
  for (const auto& [key, value] : *root_attributes) {
    if (key == "count" || key == "uniqueCount") counts[key] = value;
  }
  const std::string n = std::to_string(reader.size());
  if (counts != std::map<std::string, std::string>{{"count", n}, {"uniqueCount", n}}) {
    return "the written table does not count its items right:\n" + *written;
  }
  std::vector<std::string> items;
  for (const Node* si : back->children(back->root(), "si")) items.emplace_back(back->span(*si));
  if (items != reader || back->root().name != doc->root().name) {
    return "the written table holds other items:\n" + *written;
  }
  Result<std::vector<std::string>> written_texts = reader_texts(*written);
  if (!written_texts.ok() || *written_texts != table.texts) {
    return "the written table reads other texts:\n" + *written;
  }
  return "";
}

// The two highlight fills as the styles reader describes them.
std::pair<std::string, std::string> highlight_fills() {
  const std::string reference =
      std::string("<styleSheet xmlns=\"") + std::string(kMainNs) + "\"><fills count=\"2\">" +
      std::string(kMovedCellFill) + std::string(kChangedCellFill) +
      "</fills><cellXfs count=\"2\"><xf fillId=\"0\"/><xf fillId=\"1\"/></cellXfs></styleSheet>";
  Result<StyleList> highlight = parse_styles(reference);
  if (!highlight.ok()) return {};
  return {std::string(highlight->fill((*highlight)[0])),
          std::string(highlight->fill((*highlight)[1]))};
}

std::string check_styles(const std::string& text, const std::set<HighlightKey>& keys) {
  Result<Document> before = read_document(text);
  if (!before.ok()) return "the generated part is not well formed: " + before.error();
  const Node* fills0 = before->child(before->root(), "fills");
  const Node* xfs0 = before->child(before->root(), "cellXfs");
  if (fills0 == nullptr || xfs0 == nullptr) return "the generated part lacks a collection";
  const std::vector<const Node*> fill0 = before->children(*fills0, "fill");
  const std::vector<const Node*> xf0 = before->children(*xfs0, "xf");

  Result<HighlightStyles> result = add_highlight_styles(text, keys);
  if (!result.ok()) return "the model fails: " + result.error();
  const std::string& patched = result->text;
  Result<Document> after = read_document(patched);
  if (!after.ok()) return "the patched part is not well formed: " + after.error() + "\n" + patched;
  for (const Node& e : after->elements) {
    Result<AttributeList> attributes = attribute_list(e.attrs);
    if (!attributes.ok()) {
      return "the patched <" + e.name + "> tag: " + attributes.error() + "\n" + patched;
    }
  }
  const Node* fills1 = after->child(after->root(), "fills");
  const Node* xfs1 = after->child(after->root(), "cellXfs");
  if (fills1 == nullptr || xfs1 == nullptr)
    return "the patched part lacks a collection\n" + patched;
  const std::vector<const Node*> fill1 = after->children(*fills1, "fill");
  const std::vector<const Node*> xf1 = after->children(*xfs1, "xf");

  // Every byte outside the two collections stays, and their tags change only their counts.
  if (text.substr(0, fills0->begin) != patched.substr(0, fills1->begin) ||
      text.substr(fills0->end, xfs0->begin - fills0->end) !=
          patched.substr(fills1->end, xfs1->begin - fills1->end) ||
      text.substr(xfs0->end) != patched.substr(xfs1->end)) {
    return "text outside the fills and cellXfs collections changed:\n" + patched;
  }
  for (const auto& [old_tag, new_tag, children] :
       {std::tuple{fills0, fills1, fill1.size()}, std::tuple{xfs0, xfs1, xf1.size()}}) {
    auto old_attributes = *attribute_map(old_tag->attrs);
    auto new_attributes = *attribute_map(new_tag->attrs);
    if (new_attributes["count"] != std::to_string(children)) {
      return "<" + new_tag->name + "> counts " + new_attributes["count"] + " of its " +
             std::to_string(children) + " children\n" + patched;
    }
    old_attributes.erase("count");
    new_attributes.erase("count");
    if (old_attributes != new_attributes)
      return "<" + new_tag->name + "> changed its attributes\n" + patched;
  }

  // The fills: the old ones as they were, then the two highlight fills.
  if (fill1.size() != fill0.size() + 2) {
    return "the patched fills hold " + std::to_string(fill1.size()) + " fills, not " +
           std::to_string(fill0.size() + 2) + "\n" + patched;
  }
  for (size_t i = 0; i < fill0.size(); ++i) {
    if (before->span(*fill0[i]) != after->span(*fill1[i]))
      return "fill " + std::to_string(i) + " changed\n" + patched;
  }
  for (size_t k = 0; k < 2; ++k) {
    const Node& fill = *fill1[fill0.size() + k];
    const Node* pattern = after->child(fill, "patternFill");
    const Node* foreground = pattern ? after->child(*pattern, "fgColor") : nullptr;
    if (foreground == nullptr || attribute_of(*pattern, "patternType") != "solid" ||
        attribute_of(*foreground, "rgb") != (k == 0 ? "FFC6EFCE" : "FFFFEB9C")) {
      return "highlight fill " + std::to_string(k) +
             " reads as no solid fill: " + std::string(after->span(fill)) + "\n" + patched;
    }
  }

  // The formats: the old ones as they were, then one copy per key in key order.
  if (xf1.size() != xf0.size() + keys.size()) {
    return "the patched cellXfs hold " + std::to_string(xf1.size()) + " formats, not " +
           std::to_string(xf0.size() + keys.size()) + "\n" + patched;
  }
  for (size_t i = 0; i < xf0.size(); ++i) {
    if (before->span(*xf0[i]) != after->span(*xf1[i]))
      return "format " + std::to_string(i) + " changed\n" + patched;
  }
  size_t next = xf0.size();
  for (const HighlightKey& key : keys) {
    auto found = result->new_formats.find(key);
    if (found == result->new_formats.end() || found->second != next) {
      return "key " + std::to_string(key.style_index) + " is not numbered " + std::to_string(next);
    }
    const Node& source = *xf0[key.style_index];
    const Node& copy = *xf1[next++];
    auto expected = *attribute_map(source.attrs);
    expected["fillId"] = std::to_string(fill0.size() + (key.flag ? 1 : 0));
    expected["applyFill"] = "1";
    if (*attribute_map(copy.attrs) != expected || before->inner(source) != after->inner(copy)) {
      return "the copy of format " + std::to_string(key.style_index) + "\n  " +
             std::string(before->span(source)) + "\nreads\n  " + std::string(after->span(copy)) +
             "\n" + patched;
    }
  }

  // The styles reader reads the old formats as before, and each copy as its source with
  // the highlight fill of its key.
  Result<StyleList> old_styles = parse_styles(text);
  if (!old_styles.ok()) return "the styles reader fails: " + old_styles.error();
  Result<StyleList> new_styles = parse_styles(patched);
  if (!new_styles.ok()) return "the styles reader fails on the patched part: " + new_styles.error();
  if (old_styles->size() != xf0.size() || new_styles->size() != xf1.size()) {
    return "the styles reader counts " + std::to_string(new_styles->size()) + " formats\n" +
           patched;
  }
  auto same_but_fill = [&](size_t old_index, size_t new_index) {
    const ResolvedStyle& o = (*old_styles)[old_index];
    const ResolvedStyle& n = (*new_styles)[new_index];
    return old_styles->num_fmt(o) == new_styles->num_fmt(n) &&
           old_styles->font(o) == new_styles->font(n) &&
           old_styles->border(o) == new_styles->border(n);
  };
  for (size_t i = 0; i < xf0.size(); ++i) {
    if (!same_but_fill(i, i) ||
        old_styles->fill((*old_styles)[i]) != new_styles->fill((*new_styles)[i])) {
      return "the styles reader reads format " + std::to_string(i) + " differently\n" + patched;
    }
  }
  static const std::pair<std::string, std::string> fills = highlight_fills();
  for (const auto& [key, index] : result->new_formats) {
    if (!same_but_fill(key.style_index, index) ||
        new_styles->fill((*new_styles)[index]) != (key.flag ? fills.second : fills.first)) {
      return "the styles reader reads the copy of format " + std::to_string(key.style_index) +
             " as another format\n" + patched;
    }
  }
  return "";
}

// Runs `check` on seeds 1 to `runs`; reports the first few failures in full and how many
// failed.
template <class Check>
void run_seeds(const char* what, uint32_t runs, Check check) {
  uint32_t failed = 0;
  for (uint32_t seed = 1; seed <= runs; ++seed) {
    std::string part;
    std::string diff = check(seed, part);
    if (diff.empty()) continue;
    if (++failed <= 3)
      ADD_FAILURE() << what << ", seed " << seed << ": " << diff << "\n--- part:\n" << part;
  }
  EXPECT_EQ(failed, 0u) << what << ": " << failed << " of " << runs << " parts read differently";
}

void check_worksheets(const Options& options, uint32_t runs) {
  run_seeds("worksheet", runs, [&](uint32_t seed, std::string& part) {
    Dice dice(seed);
    Writer w = Writer::random(dice, options);
    SheetWorld world;
    world.strings = 1 + dice.below(12);
    world.formats = 1 + dice.below(4);
    GeneratedSheet sheet = generate_sheet(w, world, SheetShape{});
    part = sheet.text();
    return check_worksheet(sheet, world.strings);
  });
}

void check_tables(const Options& options, uint32_t runs) {
  run_seeds("shared strings", runs, [&](uint32_t seed, std::string& part) {
    Dice dice(seed);
    Writer w = Writer::random(dice, options);
    GeneratedTable table = generate_table(w);
    part = table.text;
    return check_table(table);
  });
}

void check_styles_parts(const Options& options, uint32_t runs) {
  run_seeds("styles", runs, [&](uint32_t seed, std::string& part) {
    Dice dice(seed);
    Writer w = Writer::random(dice, options);
    GeneratedStyles styles = generate_styles(w);
    part = styles.text;
    std::set<HighlightKey> keys;
    for (size_t n = dice.below(5); n > 0; --n) {
      keys.insert(HighlightKey{static_cast<uint32_t>(dice.below(styles.formats)), dice.chance(50)});
    }
    return check_styles(styles.text, keys);
  });
}

TEST(TextModelDifferential, WorksheetsReadAsTheWorkbookReaderReadsThem) {
  check_worksheets(Options{}, 2000);
}

TEST(TextModelDifferential, SharedStringTablesReadAsTheWorkbookReaderReadsThem) {
  check_tables(Options{}, 1500);
}

TEST(TextModelDifferential, HighlightStylesStayWellFormedAndCopyTheirFormats) {
  check_styles_parts(Options{}, 1000);
}

// An end tag may hold white space before its ">": `</c >`, `</row\n>`, `</si >`,
// `</fill >`, `</fills >` and `</sheetData >` end their elements as `</c>` does.
TEST(TextModelDifferential, EndTagsWithWhiteSpace) {
  Options o;
  o.spaced_end_tags = true;
  check_worksheets(o, 400);
  check_tables(o, 400);
  check_styles_parts(o, 400);
}

// Comments, processing instructions and character data sections may hold any text: the
// scans never take `<!-- <c r="Z8"><v>5</v></c> -->` for a cell, `<!-- <xf fillId="9"/> -->`
// for a cell format, nor end a value at the `</v>` inside `<v><![CDATA[a</v>b]]></v>`.
TEST(TextModelDifferential, MarkupInsideCommentsAndCharacterData) {
  Options o;
  o.markup_in_text = true;
  check_worksheets(o, 400);
  check_tables(o, 400);
  check_styles_parts(o, 400);
}

// ---------------------------------------------------------------------------------------
// End to end: the engine on workbooks so written, its output read back with the workbook
// reader.

struct ReadCell {
  uint32_t row = 0;
  uint32_t column = 0;
  std::string value;
  bool has_value = false;
  uint32_t style = 0;
  std::string formula;
  bool operator==(const ReadCell&) const = default;
};

std::string describe(const std::vector<ReadCell>& cells) {
  std::ostringstream out;
  for (const ReadCell& c : cells) {
    out << "  " << column_letters(c.column + 1) << c.row + 1 << " s=" << c.style
        << (c.has_value ? " v=\"" + c.value + "\"" : std::string(" (no value)"))
        << (c.formula.empty() ? "" : " f=\"" + c.formula + "\"") << "\n";
  }
  return out.str();
}

struct ReadBook {
  std::vector<ReadCell> cells;
  std::optional<StyleList> styles;
};

// The first sheet's cells and the styles of a package, as the workbook reader reads them.
ReadBook read_book(const std::string& path) {
  ReadBook book;
  Result<zip::Archive> archive = zip::Archive::open_file(path);
  EXPECT_OK(archive);
  if (!archive.ok()) return book;
  Result<SharedStringTable> strings = read_shared_strings(*archive);
  EXPECT_OK(strings);
  if (!strings.ok()) return book;
  auto stream = CellStream::open(*archive, WorkbookBuilder::sheet_path(1), *strings);
  EXPECT_OK(stream);
  if (!stream.ok()) return book;
  Cell c;
  for (;;) {
    Result<bool> more = (*stream)->next(c);
    EXPECT_OK(more);
    if (!more.ok() || !*more) break;
    ReadCell cell;
    cell.row = c.row;
    cell.column = c.column;
    cell.value = c.value();
    cell.has_value = c.has_value;
    cell.style = c.style;
    cell.formula = c.formula();
    book.cells.push_back(std::move(cell));
  }
  Result<StyleList> styles = read_styles(*archive);
  EXPECT_OK(styles);
  if (styles.ok()) book.styles = std::move(styles).value();
  return book;
}

// Cells for the engine: no shared formulas, and no shared-string cell with an empty value
// pair.
SheetWorld engine_world(size_t strings, size_t formats) {
  SheetWorld world;
  world.strings = strings;
  world.formats = formats;
  world.shared_formulas = false;
  world.empty_value_pairs = false;
  return world;
}

GeneratedSheet engine_sheet(Writer& w, const SheetWorld& world) {
  SheetShape shape;
  shape.min_rows_with_cells = 2;
  return generate_sheet(w, world, shape);
}

Options engine_options() {
  Options o;
  o.strict = false;
  return o;
}

// Items with texts of their own (no two alike), each following dice of its own.
std::vector<GeneratedItem> engine_items(const Writer& w, const std::vector<uint32_t>& seeds,
                                        size_t first_index) {
  std::vector<GeneratedItem> items;
  for (size_t i = 0; i < seeds.size(); ++i) {
    Dice item_dice(seeds[i]);
    Writer iw = w.with_dice(item_dice);
    items.push_back(generate_item(iw, item_text(item_dice, first_index + i)));
  }
  return items;
}

// Every prefix that names an element of the text ("" for none).
std::set<std::string> element_prefixes(std::string_view text) {
  std::vector<std::string_view> met;
  TagWalk walk(text);
  walk.record_prefixes(&met);
  while (walk.next()) {
  }
  return std::set<std::string>(met.begin(), met.end());
}

class TextModelEndToEnd : public testing::WorkbookFilesTest {};

TEST_F(TextModelEndToEnd, AnnotatedCopiesKeepEveryValueAndHighlightTheNamedCells) {
  const auto [moved_fill, changed_fill] = highlight_fills();
  ASSERT_FALSE(moved_fill.empty());

  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Dice dice(1000 + seed);
    Writer table_writer = Writer::random(dice, engine_options());
    std::vector<uint32_t> item_seeds;
    for (size_t n = 2 + dice.below(5); n > 0; --n)
      item_seeds.push_back(static_cast<uint32_t>(dice.below(1u << 30)));
    GeneratedTable table = table_around(table_writer, engine_items(table_writer, item_seeds, 0));
    Writer styles_writer = Writer::random(dice, engine_options());
    GeneratedStyles styles = generate_styles(styles_writer);
    Writer sheet_writer = Writer::random(dice, engine_options());
    const SheetWorld world = engine_world(table.items.size(), styles.formats);
    GeneratedSheet sheet = engine_sheet(sheet_writer, world);

    WorkbookBuilder w;
    w.sheet_xml("Sheet1", sheet.text()).shared_strings_xml(table.text).styles(styles.text);
    const std::string source = write(("book" + std::to_string(seed) + ".xlsx").c_str(), w);
    const std::string output = dir_.file("annotated" + std::to_string(seed) + ".xlsx");

    // A few cells, each changed or only moved; one of them named twice.
    std::map<std::string, bool> named;
    std::string changes = R"({"changes":[)";
    for (size_t n = 1 + dice.below(3); n > 0; --n) {
      const SheetCell& cell = sheet.cells[dice.below(sheet.cells.size())];
      const std::string kind =
          dice.one_of({"rowInserted", "columnInserted", "entered", "format", "formula"});
      named[cell.address] = named[cell.address] || !kind.ends_with("Inserted");
      if (changes.back() != '[') changes += ",";
      changes +=
          R"({"sheet":"Sheet1","address":")" + cell.address + R"(","kind":")" + kind + R"("})";
    }
    changes += "]}";
    const std::string changes_path =
        dir_.write_file("changes" + std::to_string(seed) + ".json", changes);

    EngineRun r = run_engine({"annotate-xlsx", source, output, changes_path});
    ASSERT_EQ(r.status, 0) << r.err << "\n" << sheet.text() << "\n" << styles.text;
    EXPECT_NE(r.out.find("\"highlightedCells\":" + std::to_string(named.size()) + ","),
              std::string::npos)
        << r.out;

    ReadBook in = read_book(source);
    ReadBook out = read_book(output);
    ASSERT_TRUE(in.styles && out.styles);
    ASSERT_EQ(in.cells.size(), out.cells.size()) << describe(in.cells) << describe(out.cells);
    for (size_t i = 0; i < in.cells.size(); ++i) {
      const ReadCell& before = in.cells[i];
      const ReadCell& after = out.cells[i];
      const std::string address =
          column_letters(before.column + 1) + std::to_string(before.row + 1);
      SCOPED_TRACE(address);
      EXPECT_EQ(after.row, before.row);
      EXPECT_EQ(after.column, before.column);
      EXPECT_EQ(after.has_value, before.has_value);
      EXPECT_EQ(after.value, before.value);
      EXPECT_EQ(after.formula, before.formula);
      auto it = named.find(address);
      if (it == named.end()) {
        EXPECT_EQ(after.style, before.style);
        continue;
      }
      ASSERT_LT(after.style, out.styles->size());
      ASSERT_LT(before.style, in.styles->size());
      const ResolvedStyle& old_format = (*in.styles)[before.style];
      const ResolvedStyle& new_format = (*out.styles)[after.style];
      EXPECT_GE(after.style, in.styles->size());
      EXPECT_EQ(out.styles->fill(new_format), it->second ? changed_fill : moved_fill);
      EXPECT_EQ(out.styles->num_fmt(new_format), in.styles->num_fmt(old_format));
      EXPECT_EQ(out.styles->font(new_format), in.styles->font(old_format));
      EXPECT_EQ(out.styles->border(new_format), in.styles->border(old_format));
    }
    if (HasFailure()) break;
  }
}

TEST_F(TextModelEndToEnd, MergedWorkbooksKeepBothSidesChanges) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Dice dice(2000 + seed);
    std::vector<uint32_t> item_seeds;
    for (size_t n = 2 + dice.below(5); n > 0; --n)
      item_seeds.push_back(static_cast<uint32_t>(dice.below(1u << 30)));
    const uint32_t extra_seed = static_cast<uint32_t>(dice.below(1u << 30));
    const size_t strings = item_seeds.size();

    // One sheet text for the three versions: the cells that change aside, the versions
    // must agree on everything outside the rows.
    Writer sheet_writer = Writer::random(dice, engine_options());
    Writer styles_writer = Writer::random(dice, engine_options());
    GeneratedStyles styles = generate_styles(styles_writer);
    const SheetWorld world = engine_world(strings, styles.formats);
    GeneratedSheet sheet = engine_sheet(sheet_writer, world);
    const std::string base_text = sheet.text();
    Result<SheetParts> base_parts = split_sheet(std::string_view(base_text));
    ASSERT_OK(base_parts);
    const std::set<std::string> prefixes(base_parts->prefixes.begin(), base_parts->prefixes.end());

    // Ours changes one cell, theirs another: a new number or another shared string (for
    // theirs, now and then an item only its table holds). A changed cell names its
    // elements with prefixes the sheet uses already: versions whose rows are named with
    // other prefixes are merged as a whole.
    const size_t ours_cell = dice.below(sheet.cells.size());
    size_t theirs_cell = dice.below(sheet.cells.size() - 1);
    if (theirs_cell >= ours_cell) ++theirs_cell;
    auto changed = [&](const SheetCell& cell, bool theirs) {
      const CellKind kind = dice.chance(50) ? CellKind::shared : CellKind::number;
      for (;;) {
        SheetCell fresh = make_cell(sheet_writer, cell.address, cell.row, world, kind);
        if (fresh.type == cell.type && fresh.value == cell.value) continue;
        const std::set<std::string> used = element_prefixes(fresh.text());
        if (!std::includes(prefixes.begin(), prefixes.end(), used.begin(), used.end())) continue;
        if (fresh.type == "s" && theirs) {
          // Theirs' table has one item more, first: its indices are one higher.
          const size_t index = dice.chance(40) ? 0 : std::stoul(fresh.value) + 1;
          return fresh.with_value(std::to_string(index));
        }
        return fresh.text();
      }
    };
    const std::string ours_text =
        sheet.text_with({{ours_cell, changed(sheet.cells[ours_cell], false)}});
    std::map<size_t, std::string> theirs_cells;
    for (size_t i = 0; i < sheet.cells.size(); ++i) {
      const SheetCell& cell = sheet.cells[i];
      if (cell.indexes_table()) {
        theirs_cells[i] = cell.with_value(std::to_string(std::stoul(cell.value) + 1));
      }
    }
    theirs_cells[theirs_cell] = changed(sheet.cells[theirs_cell], true);
    const std::string theirs_text = sheet.text_with(theirs_cells);

    // Each version frames its table its own way and names its elements with a prefix of
    // its own; theirs' has an extra item first. The items read alike, and are written
    // alike once named with one prefix. Theirs alone rewrote the styles part.
    Options table_options = engine_options();
    table_options.mixed = false;
    table_options.foreign = false;
    auto table = [&](bool theirs) {
      Writer w = Writer::random(dice, table_options);
      std::vector<GeneratedItem> items;
      if (theirs) items = engine_items(w, {extra_seed}, strings);
      for (GeneratedItem& item : engine_items(w, item_seeds, 0)) items.push_back(std::move(item));
      return table_around(w, items).text;
    };
    Writer theirs_styles_writer = Writer::random(dice, engine_options());
    GeneratedStyles theirs_styles = generate_styles(theirs_styles_writer);

    WorkbookBuilder base, ours, theirs;
    base.sheet_xml("Sheet1", sheet.text()).shared_strings_xml(table(false)).styles(styles.text);
    ours.sheet_xml("Sheet1", ours_text).shared_strings_xml(table(false)).styles(styles.text);
    theirs.sheet_xml("Sheet1", theirs_text)
        .shared_strings_xml(table(true))
        .styles(theirs_styles.text);
    const std::string tag = std::to_string(seed) + ".xlsx";
    const std::string base_path = write(("base" + tag).c_str(), base);
    const std::string ours_path = write(("ours" + tag).c_str(), ours);
    const std::string theirs_path = write(("theirs" + tag).c_str(), theirs);
    const std::string output = dir_.file("merged" + tag);

    EngineRun r = run_engine({"merge-xlsx-three-way", base_path, ours_path, theirs_path, output});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(r.out.find("\"written\":true"), std::string::npos) << r.out << "\n--- base:\n"
                                                                 << sheet.text() << "\n--- ours:\n"
                                                                 << ours_text << "\n--- theirs:\n"
                                                                 << theirs_text;

    // The versions read back as written: each side differs from base in its own cell.
    const std::vector<ReadCell> base_cells = read_book(base_path).cells;
    const std::vector<ReadCell> ours_cells = read_book(ours_path).cells;
    const std::vector<ReadCell> theirs_cells_read = read_book(theirs_path).cells;
    ASSERT_EQ(ours_cells.size(), base_cells.size());
    ASSERT_EQ(theirs_cells_read.size(), base_cells.size());
    std::vector<ReadCell> expected = base_cells;
    size_t ours_changes = 0;
    size_t theirs_changes = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      if (ours_cells[i] != base_cells[i]) {
        ++ours_changes;
        expected[i] = ours_cells[i];
      }
      if (theirs_cells_read[i] != base_cells[i]) {
        ++theirs_changes;
        expected[i] = theirs_cells_read[i];
      }
    }
    EXPECT_EQ(ours_changes, 1u) << describe(base_cells) << describe(ours_cells);
    EXPECT_EQ(theirs_changes, 1u) << describe(base_cells) << describe(theirs_cells_read);

    const std::vector<ReadCell> merged = read_book(output).cells;
    EXPECT_EQ(merged, expected) << "merged:\n"
                                << describe(merged) << "expected:\n"
                                << describe(expected);
    if (HasFailure()) break;
  }
}

// ---------------------------------------------------------------------------------------
// Twins: the same versions of a workbook written strangely and plainly. What they hold is
// drawn first; each is then spelled both ways.

// A workbook apart from its spelling: its first sheet's rows of cells and the texts of
// its shared-string table.
struct BookContent {
  std::map<uint32_t, std::vector<CellData>> rows;  // each row's cells, by column
  std::vector<std::string> items;
};

Options twin_options() {
  Options o;
  o.strict = false;
  o.spaced_end_tags = true;
  o.markup_in_text = true;
  return o;
}

// What a cell's spelling depends on: all it holds but its style and a shared-string
// index, so that a cell whose style changes, or whose index only moves with its table, is
// written alike but for them.
std::string spelling_key(const CellData& c) {
  std::string key =
      c.address + "|" + std::to_string(static_cast<int>(c.kind)) + "|" + c.formula.value_or("-");
  if (c.kind != CellKind::shared) key += "|" + c.value;
  return key;
}

// The worksheet spelled strangely (from `seed`) or plainly. The parts outside the rows,
// each row's tag and the text around its cells, and each cell follow dice of their own,
// drawn from the seed and what they hold: versions that hold something alike write it
// alike.
std::string spell_sheet(const BookContent& book, uint32_t seed, bool plain) {
  Dice layout_dice(seed);
  Writer layout = plain ? Writer::plain(layout_dice) : Writer::random(layout_dice, twin_options());
  const std::string root = layout.name("worksheet");
  std::string out = sheet_head(layout, root);
  const std::string data = layout.name("sheetData");
  out += layout.open(data);
  for (const auto& [number, cells] : book.rows) {
    Dice row_dice(mix(seed, "row " + std::to_string(number)));
    Writer w = layout.with_dice(row_dice);
    Writer::Attributes a = {{"r", std::to_string(number)}};
    if (!plain && row_dice.chance(30)) a.emplace_back("x14ac:dyDescent", "0.25");
    if (!plain && row_dice.chance(20)) a.emplace_back("y:note", "row " + std::to_string(number));
    const std::string row_name = w.name("row");
    out += "\n";
    if (cells.empty()) {
      out += w.empty_tag(row_name, a);
      continue;
    }
    out += w.open(row_name, a);
    out += w.filler({"c", "v"});
    for (const CellData& cell : cells) {
      Dice cell_dice(mix(seed, spelling_key(cell)));
      Writer cw = layout.with_dice(cell_dice);
      out += render_cell(cw, cell).text();
    }
    out += w.filler({"c"});
    out += w.close(row_name);
  }
  out += layout.close(data);
  out += sheet_tail(layout, root, false);
  return out;
}

// The table spelled strangely (from `seed`) or plainly: every version names its elements
// alike and writes each item alike; each frames them its own way (`version`).
std::string spell_table(const std::vector<std::string>& items, uint32_t seed, uint32_t version,
                        bool plain) {
  Dice binding_dice(seed);
  Writer binding =
      plain ? Writer::plain(binding_dice) : Writer::random(binding_dice, twin_options());
  std::vector<GeneratedItem> spelled;
  for (const std::string& text : items) {
    Dice item_dice(mix(seed, "item " + text));
    Writer w = binding.with_dice(item_dice);
    spelled.push_back(generate_item(w, text));
  }
  Dice frame_dice(mix(seed, "frame " + std::to_string(version)));
  Writer frame = binding.with_dice(frame_dice);
  return table_around(frame, spelled).text;
}

// The kinds of the twins' cells: every kind the workbook reader reads back (shared strings
// twice as often).
const std::vector<CellKind> kTwinKinds = {CellKind::number,         CellKind::typed_number,
                                          CellKind::shared,         CellKind::shared,
                                          CellKind::string_formula, CellKind::inline_string,
                                          CellKind::boolean,        CellKind::error_value,
                                          CellKind::blank,          CellKind::shared_without_value};

CellData twin_cell(Dice& d, const std::string& address, uint32_t row, const SheetWorld& world) {
  return random_cell_data(d, address, row, world, true, kTwinKinds[d.below(kTwinKinds.size())]);
}

BookContent twin_base(Dice& d, size_t formats) {
  BookContent book;
  for (size_t i = 0, n = 3 + d.below(4); i < n; ++i) book.items.push_back(item_text(d, i));
  const SheetWorld world = engine_world(book.items.size(), formats);
  uint32_t number = 1 + static_cast<uint32_t>(d.below(2));
  for (size_t r = 0, rows = 2 + d.below(4); r < rows;
       ++r, number += 1 + static_cast<uint32_t>(d.below(2))) {
    std::vector<CellData>& cells = book.rows[number];
    uint32_t column = 1 + static_cast<uint32_t>(d.below(2));
    for (size_t c = 0, n = 1 + d.below(4); c < n;
         ++c, column += 1 + static_cast<uint32_t>(d.below(2))) {
      cells.push_back(twin_cell(d, column_letters(column) + std::to_string(number), number, world));
    }
  }
  return book;
}

// Where a cell stands in a book: its row and its place in the row.
struct CellAt {
  uint32_t row = 0;
  size_t index = 0;
};

std::vector<CellAt> all_cells(const BookContent& book) {
  std::vector<CellAt> out;
  for (const auto& [number, cells] : book.rows) {
    for (size_t i = 0; i < cells.size(); ++i) out.push_back({number, i});
  }
  return out;
}

// One side's edit of the cell at `at`: a new value (of its kind or another), a new style,
// the cell taken out, or a new cell after the last of its row. The address it touched.
std::string edit_cell(Dice& d, BookContent& book, CellAt at, size_t formats) {
  std::vector<CellData>& cells = book.rows[at.row];
  const SheetWorld world = engine_world(book.items.size(), formats);
  switch (d.below(8)) {
    case 0: {
      const std::string address = cells[at.index].address;
      cells.erase(cells.begin() + static_cast<std::ptrdiff_t>(at.index));
      return address;
    }
    case 1: {
      const uint32_t column =
          reference_column(cells.back().address) + 1 + static_cast<uint32_t>(d.below(2));
      cells.push_back(twin_cell(d, column_letters(column) + std::to_string(at.row), at.row, world));
      return cells.back().address;
    }
    case 2:
    case 3: {
      CellData& cell = cells[at.index];
      const std::optional<std::string> old = cell.style;
      while (cell.style == old) {
        cell.style = d.chance(20) ? std::nullopt
                                  : std::optional<std::string>(std::to_string(d.below(formats)));
      }
      return cell.address;
    }
    default: {
      CellData& cell = cells[at.index];
      const CellData old = cell;
      while (cell == old) cell = twin_cell(d, old.address, at.row, world);
      return cell.address;
    }
  }
}

// Every shared-string index of the book moved by `by`.
void shift_indices(BookContent& book, size_t by) {
  for (auto& [number, cells] : book.rows) {
    for (CellData& cell : cells) {
      if (cell.kind == CellKind::shared) cell.value = std::to_string(std::stoul(cell.value) + by);
    }
  }
}

// The merge and the three-way comparison of versions written strangely come out as those
// of the same versions written plainly: the one merged workbook reads back as the other,
// the merges report alike, and so do the comparisons. Each side edits a cell or two
// (values, kinds, styles, cells taken out or added, now and then in one row, now and then
// the same cell); theirs' table may have an item more first, moving its indices, and ours'
// one more last.
TEST_F(TextModelEndToEnd, StrangelyWrittenVersionsMergeAndCompareAsTheirPlainTwins) {
  const uint32_t runs = 8;
  uint32_t written = 0;
  for (uint32_t seed = 1; seed <= runs; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Dice dice(3000 + seed);
    Dice styles_dice(mix(seed, "styles"));
    Writer styles_writer = Writer::random(styles_dice, twin_options());
    const GeneratedStyles styles = generate_styles(styles_writer);

    const BookContent base = twin_base(dice, styles.formats);
    BookContent ours = base;
    BookContent theirs = base;
    if (dice.chance(30)) ours.items.push_back(item_text(dice, base.items.size()));
    if (dice.chance(50)) {
      theirs.items.insert(theirs.items.begin(), item_text(dice, base.items.size() + 1));
      shift_indices(theirs, 1);
    }
    std::set<std::string> ours_touched;
    const std::vector<CellAt> cells = all_cells(base);
    std::vector<size_t> order(cells.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    dice.shuffle(order);
    // Edits go from the last cell of a row to the first, so that the places drawn stay
    // right.
    const size_t ours_edits = std::min<size_t>(cells.size(), 1 + dice.below(2));
    std::vector<CellAt> ours_at;
    for (size_t k = 0; k < ours_edits; ++k) ours_at.push_back(cells[order[k]]);
    std::sort(ours_at.begin(), ours_at.end(), [](const CellAt& x, const CellAt& y) {
      return x.row != y.row ? x.row < y.row : x.index > y.index;
    });
    for (const CellAt& at : ours_at) ours_touched.insert(edit_cell(dice, ours, at, styles.formats));
    std::vector<CellAt> theirs_at;
    const bool same_cell = dice.chance(10);
    const size_t theirs_edits = 1 + dice.below(2);
    for (size_t k = ours_edits; k < cells.size() && theirs_at.size() < theirs_edits; ++k) {
      const CellAt at = cells[order[k]];
      if (ours_touched.count(base.rows.at(at.row)[at.index].address) == 0) theirs_at.push_back(at);
    }
    if (same_cell || theirs_at.empty()) theirs_at.push_back(cells[order[0]]);
    std::sort(theirs_at.begin(), theirs_at.end(), [](const CellAt& x, const CellAt& y) {
      return x.row != y.row ? x.row < y.row : x.index > y.index;
    });
    theirs_at.erase(std::unique(theirs_at.begin(), theirs_at.end(),
                                [](const CellAt& x, const CellAt& y) {
                                  return x.row == y.row && x.index == y.index;
                                }),
                    theirs_at.end());
    for (const CellAt& at : theirs_at) edit_cell(dice, theirs, at, styles.formats);

    // The strange spellings name the rows of the three versions with the same prefixes
    // (versions whose rows are named otherwise are merged as a whole, plain or not).
    const std::array<const BookContent*, 3> books = {&base, &ours, &theirs};
    uint32_t spelling = 0;
    std::array<std::string, 3> strange;
    for (uint32_t attempt = 0;; ++attempt) {
      ASSERT_LT(attempt, 50u);
      spelling = mix(seed, "spelling " + std::to_string(attempt));
      std::vector<std::string_view> base_prefixes;
      bool alike = true;
      for (size_t v = 0; v < 3; ++v) {
        strange[v] = spell_sheet(*books[v], spelling, false);
        Result<SheetParts> parts = split_sheet(std::string_view(strange[v]));
        ASSERT_OK(parts);
        if (v == 0) base_prefixes = parts->prefixes;
        alike = alike && parts->prefixes == base_prefixes;
      }
      if (alike) break;
    }

    // The styles part is one text for all six packages: only the sheets and the tables are
    // spelled two ways.
    std::array<std::string, 3> strange_paths, plain_paths;
    const char* names[3] = {"base", "ours", "theirs"};
    for (size_t v = 0; v < 3; ++v) {
      const std::string tag = std::to_string(seed) + ".xlsx";
      WorkbookBuilder s, p;
      s.sheet_xml("Sheet1", strange[v])
          .shared_strings_xml(
              spell_table(books[v]->items, spelling, static_cast<uint32_t>(v), false))
          .styles(styles.text);
      p.sheet_xml("Sheet1", spell_sheet(*books[v], spelling, true))
          .shared_strings_xml(
              spell_table(books[v]->items, spelling, static_cast<uint32_t>(v), true))
          .styles(styles.text);
      strange_paths[v] = write(("strange_" + std::string(names[v]) + tag).c_str(), s);
      plain_paths[v] = write(("plain_" + std::string(names[v]) + tag).c_str(), p);
      // The twins read alike.
      const std::vector<ReadCell> strange_cells = read_book(strange_paths[v]).cells;
      const std::vector<ReadCell> plain_cells = read_book(plain_paths[v]).cells;
      ASSERT_EQ(strange_cells, plain_cells) << names[v] << " strangely:\n"
                                            << describe(strange_cells) << "plainly:\n"
                                            << describe(plain_cells) << strange[v];
    }

    const std::string strange_out = dir_.file("strange_merged" + std::to_string(seed) + ".xlsx");
    const std::string plain_out = dir_.file("plain_merged" + std::to_string(seed) + ".xlsx");
    EngineRun strange_merge = run_engine({"merge-xlsx-three-way", strange_paths[0],
                                          strange_paths[1], strange_paths[2], strange_out});
    EngineRun plain_merge = run_engine(
        {"merge-xlsx-three-way", plain_paths[0], plain_paths[1], plain_paths[2], plain_out});
    ASSERT_EQ(plain_merge.status, 0) << plain_merge.err;
    ASSERT_EQ(strange_merge.status, 0) << strange_merge.err;
    EXPECT_EQ(strange_merge.out, plain_merge.out) << "--- base:\n"
                                                  << strange[0] << "\n--- ours:\n"
                                                  << strange[1] << "\n--- theirs:\n"
                                                  << strange[2];
    if (plain_merge.out.find("\"written\":true") != std::string::npos) {
      ++written;
      const std::vector<ReadCell> strange_cells = read_book(strange_out).cells;
      const std::vector<ReadCell> plain_cells = read_book(plain_out).cells;
      EXPECT_EQ(strange_cells, plain_cells) << "strangely:\n"
                                            << describe(strange_cells) << "plainly:\n"
                                            << describe(plain_cells);
    }

    EngineRun strange_report = run_engine(
        {"compare-xlsx-three-way", strange_paths[0], strange_paths[1], strange_paths[2]});
    EngineRun plain_report =
        run_engine({"compare-xlsx-three-way", plain_paths[0], plain_paths[1], plain_paths[2]});
    ASSERT_EQ(plain_report.status, 0) << plain_report.err;
    ASSERT_EQ(strange_report.status, 0) << strange_report.err;
    EXPECT_EQ(mask_seconds(strange_report.out), mask_seconds(plain_report.out));
    if (HasFailure()) break;
  }
  // Most merges go through; the rest stop at the same conflicts both ways.
  if (!HasFailure()) {
    EXPECT_GE(written, runs / 2);
  }
}

}  // namespace
}  // namespace vemora
