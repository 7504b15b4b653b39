// The worksheet text model held to the XML reader. Worksheet, shared-string and styles
// parts are generated at random in legal spellings: white space around "=", either quote,
// any attribute order, extra attributes, self-closing elements, the spreadsheet namespace
// as the default namespace or bound to a prefix (or both), comments, processing
// instructions and elements of another namespace between the pieces. Each part is read
// by the text model and by a walk over the XML reader's events that takes as spreadsheet
// elements those named with the prefix the root's declarations give; the two readings
// must agree. Then the annotation and the merge run end to end on workbooks written so,
// and their output is read back with the workbook reader.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "workbook/cell_stream.hpp"
#include "workbook/shared_strings.hpp"
#include "workbook/styles.hpp"

namespace vemora {
namespace {

using testing::EngineRun;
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

// ---------------------------------------------------------------------------------------
// The parts as the XML reader reads them: every element with where it stands in the text.

struct Element {
  std::string name;   // qualified, as written
  std::string attrs;  // the raw attribute bytes
  size_t begin = 0;   // its "<"
  size_t end = 0;     // just after its end tag, or after its empty-element tag
  size_t inner_begin = 0;
  size_t inner_end = 0;
  bool empty_tag = false;        // written as an empty-element tag
  std::vector<size_t> children;  // indices into Document::elements
};

using AttributeList = std::vector<std::pair<std::string, std::string>>;

// Every attribute of a tag, in order; an error for any the reader refuses (a repeated name
// included).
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
std::string attribute_of(const Element& e, const std::string& name) {
  Result<std::map<std::string, std::string>> attributes = attribute_map(e.attrs);
  if (!attributes.ok()) return "";
  auto it = attributes->find(name);
  return it == attributes->end() ? "" : it->second;
}

bool is_main_namespace(std::string_view uri) {
  return uri == kMainNs || uri == kStrictMainNs;
}

struct Document {
  std::string_view text;
  std::vector<Element> elements;  // elements[0] is the root
  // The prefix of the spreadsheet elements: the root's own prefix when the root binds it
  // to the namespace, else none when the namespace is the default one, else the first
  // prefix the root binds to it, else none.
  std::string prefix;

  const Element& root() const { return elements.front(); }
  std::string_view span(const Element& e) const { return text.substr(e.begin, e.end - e.begin); }
  std::string_view inner(const Element& e) const {
    return text.substr(e.inner_begin, e.inner_end - e.inner_begin);
  }
  bool is(const Element& e, std::string_view local) const {
    return e.name == qualified(prefix, local);
  }
  std::vector<const Element*> children(const Element& parent, std::string_view local) const {
    std::vector<const Element*> out;
    for (size_t i : parent.children) {
      if (is(elements[i], local)) out.push_back(&elements[i]);
    }
    return out;
  }
  const Element* child(const Element& parent, std::string_view local) const {
    for (size_t i : parent.children) {
      if (is(elements[i], local)) return &elements[i];
    }
    return nullptr;
  }
};

Result<std::string> prefix_from_root(const Element& root) {
  const size_t colon = root.name.find(':');
  const std::string own = colon == std::string::npos ? "" : root.name.substr(0, colon);
  VEMORA_TRY_ASSIGN(AttributeList attributes, attribute_list(root.attrs));
  bool default_main = false;
  std::optional<std::string> first_bound;
  for (const auto& [key, value] : attributes) {
    if (!is_main_namespace(value)) continue;
    if (key == "xmlns") {
      default_main = true;
    } else if (key.starts_with("xmlns:")) {
      std::string bound = key.substr(6);
      if (bound == own) return own;
      if (!first_bound) first_bound = bound;
    }
  }
  if (default_main) return std::string();
  return first_bound.value_or("");
}

Result<Document> read_document(std::string_view text) {
  Document doc;
  doc.text = text;
  MemoryStream bytes(text);
  xml::Reader reader(bytes);
  std::vector<size_t> open;
  // The token read last, finished where the next one begins.
  enum class Last { other, start, empty, end } last = Last::other;
  size_t last_index = 0;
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
    if (ev.is_tag()) {
      if (open.empty() && !doc.elements.empty()) return error("a second root element");
      Element e;
      e.name = ev.name;
      e.attrs = ev.attrs;
      e.begin = at;
      last_index = doc.elements.size();
      if (!open.empty()) doc.elements[open.back()].children.push_back(last_index);
      doc.elements.push_back(std::move(e));
      if (ev.kind == xml::EventKind::Start) {
        open.push_back(last_index);
        last = Last::start;
      } else {
        doc.elements[last_index].empty_tag = true;
        last = Last::empty;
      }
    } else if (ev.kind == xml::EventKind::End) {
      last_index = open.back();
      open.pop_back();
      doc.elements[last_index].inner_end = at;
      last = Last::end;
    }
  }
  if (doc.elements.empty()) return error("no root element");
  if (!open.empty()) return error("an element is left open");
  VEMORA_TRY_ASSIGN(doc.prefix, prefix_from_root(doc.root()));
  return doc;
}
// The document views its text, which must outlive it.
Result<Document> read_document(std::string&& text) = delete;

// ---------------------------------------------------------------------------------------
// A worksheet as both sides read it: rows in order, each with its cells in order.

struct CellView {
  std::string text;
  std::string address;
  std::optional<std::string> style;
  uint32_t style_index = 0;
  std::optional<std::string> type;
  std::optional<std::string> value;  // the value element's content as written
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
  out << c.address << " s=" << shown(c.style) << " (" << c.style_index << ") t=" << shown(c.type)
      << " v=" << shown(c.value) << " | " << c.text;
  return out.str();
}

// The first place where the model's reading differs from the reader's, or nothing.
std::string first_difference(const SheetView& model, const SheetView& reader) {
  for (size_t i = 0; i < std::max(model.size(), reader.size()); ++i) {
    if (i >= model.size()) return "the model misses row " + std::to_string(reader[i].number);
    if (i >= reader.size()) return "the model has an extra row " + std::to_string(model[i].number);
    const RowView& m = model[i];
    const RowView& r = reader[i];
    if (m.number != r.number || m.text != r.text) {
      return "row " + std::to_string(r.number) + ": the model reads row " +
             std::to_string(m.number) + " as\n  " + m.text + "\nthe reader\n  " + r.text;
    }
    for (size_t k = 0; k < std::max(m.cells.size(), r.cells.size()); ++k) {
      if (k >= m.cells.size()) return "the model misses cell " + describe(r.cells[k]);
      if (k >= r.cells.size()) return "the model has an extra cell " + describe(m.cells[k]);
      if (m.cells[k] != r.cells[k]) {
        return "cell " + std::to_string(k) + " of row " + std::to_string(r.number) +
               ": the model reads\n  " + describe(m.cells[k]) + "\nthe reader\n  " +
               describe(r.cells[k]);
      }
    }
  }
  return "";
}

Result<SheetView> model_view(std::string_view text) {
  VEMORA_TRY_ASSIGN(SheetParts parts, split_sheet(text));
  SheetView rows;
  for (const auto& [number, row] : parts.rows) {
    RowView view;
    view.number = number;
    view.text = row;
    std::optional<std::string> failure;
    for_each_match(
        WorksheetPattern::cell, row,
        [&](const PatternMatch& m) {
          if (failure) return;
          Result<std::string_view> address = cell_address(m.text);
          if (!address.ok()) {
            failure = address.error();
            return;
          }
          CellView cell;
          cell.text = m.text;
          cell.address = *address;
          cell.style = cell_style_of(m.text);
          cell.style_index = cell_style_index(m.text);
          if (std::optional<std::string_view> t = cell_type_of(m.text)) cell.type = std::string(*t);
          if (std::optional<ValueElement> v = find_value_element(m.text, parts.prefix)) {
            cell.value = m.text.substr(v->content_begin, v->content_end - v->content_begin);
          }
          view.cells.push_back(std::move(cell));
        },
        parts.prefix);
    if (failure) return error(*failure);
    rows.push_back(std::move(view));
  }
  return rows;
}

bool ascii_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

uint32_t style_number(std::string_view digits) {
  uint64_t n = 0;
  for (char c : digits) {
    n = n * 10 + static_cast<uint64_t>(c - '0');
    if (n > UINT32_MAX) return 0;
  }
  return static_cast<uint32_t>(n);
}

// The row number in a cell reference: its trailing digits.
uint32_t reference_row(std::string_view reference) {
  size_t digits = reference.find_first_of("0123456789");
  return digits == std::string_view::npos ? 0 : style_number(reference.substr(digits));
}

Result<SheetView> reader_view(const Document& doc) {
  if (!doc.is(doc.root(), "worksheet")) return error("the root is no worksheet");
  const Element* data = doc.child(doc.root(), "sheetData");
  if (data == nullptr) return error("no sheetData");
  SheetView rows;
  for (const Element* row : doc.children(*data, "row")) {
    RowView view;
    view.text = doc.span(*row);
    for (const Element* c : doc.children(*row, "c")) {
      VEMORA_TRY_ASSIGN(auto attributes, attribute_map(c->attrs));
      CellView cell;
      cell.text = doc.span(*c);
      cell.address = attributes["r"];
      if (auto s = attributes.find("s"); s != attributes.end() && ascii_digits(s->second)) {
        cell.style = s->second;
        cell.style_index = style_number(s->second);
      }
      if (auto t = attributes.find("t"); t != attributes.end()) cell.type = t->second;
      if (const Element* v = doc.child(*c, "v")) cell.value = doc.inner(*v);
      view.cells.push_back(std::move(cell));
    }
    VEMORA_TRY_ASSIGN(auto attributes, attribute_map(row->attrs));
    if (auto r = attributes.find("r"); r != attributes.end() && ascii_digits(r->second)) {
      view.number = style_number(r->second);
    } else if (!view.cells.empty()) {
      view.number = reference_row(view.cells.front().address);
    }
    rows.push_back(std::move(view));
  }
  return rows;
}

// ---------------------------------------------------------------------------------------
// Random spellings.

class Dice {
 public:
  explicit Dice(uint32_t seed) : engine_(seed) {}
  size_t below(size_t n) { return static_cast<size_t>(engine_() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }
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

// How a part's root binds the spreadsheet namespace, and how its elements are named.
enum class Binding {
  default_namespace,           // xmlns="main"; unprefixed
  default_and_unused_prefix,   // xmlns="main" xmlns:P="main"; unprefixed
  prefix,                      // xmlns:P="main"; P:name, other elements y: or unprefixed
  prefix_and_foreign_default,  // xmlns:P="main" xmlns="other"; P:name, others unprefixed
  two_prefixes,                // xmlns:Q="main" xmlns:P="main"; the root and all P:name
  default_and_prefix,          // xmlns="main" xmlns:P="main"; the root and all P:name
  count,
};

struct Options {
  // Elements and attributes of another namespace named like the spreadsheet ones
  // (`<y:c>`, `<y:v>`, `y:s`): only the text model and the walk above tell them apart.
  bool lookalikes = true;
  // Now and then the strict vocabulary's name for the namespace.
  bool strict = true;
  // End tags with white space before their ">" (`</c >`, `</row\n>`).
  bool spaced_end_tags = false;
  // Comments, processing instructions and character data sections whose text reads like
  // markup (`<!-- <c r="Z8"><v>5</v></c> -->`, `<v><![CDATA[a</v>b]]></v>`).
  bool markup_in_text = false;
};

const std::vector<std::string_view> kPrefixes = {
    "x", "ns0", "c", "main", "spreadsheetElementsWrittenWithALongPrefix", "s-1.b", "ns\xC3\xA9"};

class Writer {
 public:
  Writer(Dice& dice, Binding binding, std::string prefix, std::string other_prefix, std::string ns,
         Options options)
      : dice_(dice),
        binding_(binding),
        prefix_(std::move(prefix)),
        other_prefix_(std::move(other_prefix)),
        ns_(std::move(ns)),
        options_(options) {}

  static Writer random(Dice& dice, Options options) {
    auto binding = static_cast<Binding>(dice.below(static_cast<size_t>(Binding::count)));
    std::string prefix(kPrefixes[dice.below(kPrefixes.size())]);
    std::string other(kPrefixes[dice.below(kPrefixes.size())]);
    if (other == prefix) other = prefix + "2";
    std::string ns(options.strict && dice.chance(15) ? kStrictMainNs : kMainNs);
    const bool unprefixed =
        binding == Binding::default_namespace || binding == Binding::default_and_unused_prefix;
    return Writer(dice, binding, unprefixed ? "" : prefix, other, ns, options);
  }

  // The same spelling rules and namespace, with other dice.
  Writer with_dice(Dice& dice) const {
    return Writer(dice, binding_, prefix_, other_prefix_, ns_, options_);
  }

  Dice& dice() { return dice_; }
  const Options& options() const { return options_; }
  const std::string& prefix() const { return prefix_; }

  // A spreadsheet element's name, and one of another namespace.
  std::string name(std::string_view local) const { return qualified(prefix_, local); }
  std::string foreign(std::string_view local) {
    if (binding_ == Binding::prefix_and_foreign_default) return std::string(local);
    // Without a default namespace an unprefixed element is in no namespace.
    if (binding_ == Binding::prefix && dice_.chance(30)) return std::string(local);
    return "y:" + std::string(local);
  }

  std::string gap() {
    return dice_.one_of({" ", " ", " ", "\t", "\n", "\r\n", "\r\n  ", "  ", " \t\r"});
  }
  std::string maybe_gap() { return dice_.chance(75) ? "" : gap(); }
  std::string around_equals() {
    return dice_.one_of({"", "", "", "", " ", "\t", "\n", "\r\n", " \t "});
  }

  using Attributes = std::vector<std::pair<std::string, std::string>>;

  std::string attribute(std::string_view name, std::string_view value) {
    char quote;
    if (value.find('"') != std::string_view::npos) {
      quote = '\'';
    } else if (value.find('\'') != std::string_view::npos) {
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
  std::string attributes(Attributes list) {
    dice_.shuffle(list);
    std::string out;
    for (const auto& [name, value] : list) out += attribute(name, value);
    return out;
  }

  std::string start(std::string_view local, const Attributes& a = {}) {
    return "<" + name(local) + attributes(a) + maybe_gap() + ">";
  }
  std::string empty(std::string_view local, const Attributes& a = {}) {
    return "<" + name(local) + attributes(a) + maybe_gap() + "/>";
  }
  std::string end(std::string_view local) {
    if (options_.spaced_end_tags && dice_.chance(30)) return "</" + name(local) + gap() + ">";
    return "</" + name(local) + ">";
  }
  std::string comment() {
    if (options_.markup_in_text && dice_.chance(50)) return "<!--" + markup_text() + "-->";
    return "<!--" +
           dice_.one_of({"", " note ", " r=\"B2\" s=\"7\" t='s' ", "a - b", "\n two\nlines ",
                         " \xE6\x97\xA5\xE6\x9C\xAC "}) +
           "-->";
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
  // Character data as written in a value or a text element: now and then a section whose
  // text reads like markup.
  std::string character_data(std::string text) {
    if (options_.markup_in_text && dice_.chance(40)) return "<![CDATA[" + markup_text() + "]]>";
    return text;
  }

  // What may stand between two elements: nothing, white space, a comment, a processing
  // instruction or an element of another namespace, named like one of `lookalikes` when
  // the options allow it.
  std::string filler(std::initializer_list<std::string_view> lookalikes = {}) {
    switch (dice_.below(10)) {
      case 0:
      case 1:
        return gap();
      case 2:
        return comment();
      case 3:
        if (options_.markup_in_text && dice_.chance(50))
          return "<?vemora-note " + markup_text() + "?>";
        return "<?vemora-note keep \"this\"?>";
      case 4: {
        std::string foo = foreign("foo");
        return dice_.chance(50) ? "<" + foo + attribute("a", "1") + "/>"
                                : "<" + foo + ">text &amp; more</" + foo + ">";
      }
      case 5:
        if (options_.lookalikes && lookalikes.size() > 0) {
          std::string local(lookalikes.begin()[dice_.below(lookalikes.size())]);
          std::string look = foreign(local);
          return "<" + look + attribute("r", "Z9") + "><" + look + ">7</" + look + "></" + look +
                 ">";
        }
        return "";
      default:
        return "";
    }
  }

  // An optional byte order mark, XML declaration and comment before the root.
  std::string prolog() {
    std::string out;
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
  std::string root_start(std::string_view local, Attributes extra = {}) {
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
      case Binding::count:
        break;
    }
    a.emplace_back("xmlns:y", kOtherNs);
    a.emplace_back("xmlns:x14ac", kExtensionNs);
    if (dice_.chance(50)) a.emplace_back("xmlns:r", kRelationshipsNs);
    if (dice_.chance(30)) {
      a.emplace_back("xmlns:mc", kCompatibilityNs);
      a.emplace_back("mc:Ignorable", "x14ac");
    }
    return start(local, a);
  }

 private:
  Dice& dice_;
  Binding binding_;
  std::string prefix_;
  std::string other_prefix_;
  std::string ns_;
  Options options_;
};

// ---------------------------------------------------------------------------------------
// Worksheets.

// One generated cell: what it holds, and its text, cut around its value so that the
// value can be written anew.
struct SheetCell {
  std::string address;
  uint32_t row = 0;
  std::optional<std::string> style;
  std::optional<std::string> type;
  std::optional<std::string> value;
  std::string head;
  std::string tail;
  bool split = false;  // the text is head + value + tail; else head alone

  std::string text() const { return split ? head + *value + tail : head; }
  CellView view() const {
    CellView v;
    v.text = text();
    v.address = address;
    v.style = style;
    v.style_index = style ? style_number(*style) : 0;
    v.type = type;
    v.value = value;
    return v;
  }
  // Whether its value is a shared-string index.
  bool indexes_table() const { return type == "s" && split; }
};

struct SheetWorld {
  size_t strings = 0;  // items of the shared-string table
  size_t formats = 1;  // cell formats of the styles part
  bool shared_formulas = true;
  // A shared-string cell without an index may hold `<v></v>` as well as `<v/>`. (The
  // workbook reader, like compare-xlsx, refuses the first: "cannot parse integer from empty
  // string"; the sheets read back by it never hold it.)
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

std::string formula(Writer& w, bool shared_forms) {
  Dice& d = w.dice();
  if (shared_forms && d.chance(20)) {
    return d.chance(50) ? w.start("f", {{"t", "shared"}, {"ref", "C1:C9"}, {"si", "0"}}) + "A1*2" +
                              w.end("f")
                        : w.empty("f", {{"t", "shared"}, {"si", "0"}});
  }
  return w.start("f") +
         d.one_of({"SUM(A1:B1)", "IF(A1>0,\"yes\",\"no\")", "A1&amp;\"x\"", "1/0", "'s'!A1"}) +
         w.end("f");
}

SheetCell make_cell(Writer& w, const std::string& address, uint32_t row, const SheetWorld& world,
                    std::optional<CellKind> forced = std::nullopt) {
  Dice& d = w.dice();
  const bool lookalikes = w.options().lookalikes;
  SheetCell cell;
  cell.address = address;
  cell.row = row;
  CellKind kind =
      forced ? *forced : static_cast<CellKind>(d.below(static_cast<size_t>(CellKind::count)));
  if (world.strings == 0 && (kind == CellKind::shared)) kind = CellKind::number;

  Writer::Attributes a = {{"r", address}};
  if (d.chance(60)) {
    cell.style = std::to_string(d.below(world.formats));
    a.emplace_back("s", *cell.style);
  }
  switch (kind) {
    case CellKind::typed_number:
      cell.type = "n";
      break;
    case CellKind::shared:
    case CellKind::shared_empty:
    case CellKind::shared_without_value:
      cell.type = "s";
      break;
    case CellKind::string_formula:
      cell.type = "str";
      break;
    case CellKind::inline_string:
      cell.type = "inlineStr";
      break;
    case CellKind::boolean:
      cell.type = "b";
      break;
    case CellKind::error_value:
      cell.type = "e";
      break;
    default:
      break;
  }
  if (cell.type) a.emplace_back("t", *cell.type);
  if (d.chance(15)) a.emplace_back("ph", "1");
  if (d.chance(15)) a.emplace_back("y:note", "x s=\"9\" r=\"Q1\" t=\"s\"");
  if (d.chance(10)) a.emplace_back("y:label", "it's");
  if (lookalikes && d.chance(15)) a.emplace_back("y:s", "9");
  if (lookalikes && d.chance(10)) a.emplace_back("y:t", "s");

  const std::string open = "<" + w.name("c") + w.attributes(a) + w.maybe_gap();
  // Something of another namespace named like a value, inside the cell.
  auto lookalike_value = [&]() -> std::string {
    if (!lookalikes || !d.chance(15)) return "";
    std::string v = w.foreign("v");
    return "<" + v + ">77</" + v + ">";
  };
  switch (kind) {
    case CellKind::blank:
    case CellKind::shared_without_value:
      switch (d.below(3)) {
        case 0:
          cell.head = open + "/>";
          break;
        case 1:
          cell.head = open + ">" + w.end("c");
          break;
        default:
          cell.head = open + ">" + w.gap() + lookalike_value() + w.end("c");
          break;
      }
      return cell;
    case CellKind::inline_string: {
      std::string text = w.character_data(
          d.one_of({"plain", " s=\"7\" r=\"B2\"", "&lt;v&gt;1&lt;/v&gt;", "x>y", "it's \"so\""}));
      std::string is;
      if (d.chance(30)) {
        is = w.start("is") + w.start("r") + w.start("rPr") + w.empty("b") + w.end("rPr") +
             w.start("t") + text + w.end("t") + w.end("r") + w.start("r") +
             w.start("t", {{"xml:space", "preserve"}}) + " more" + w.end("t") + w.end("r") +
             w.end("is");
      } else {
        is = w.start("is") + w.start("t") + text + w.end("t") + w.end("is");
      }
      cell.head = open + ">" + w.maybe_gap() + lookalike_value() + is + w.maybe_gap() + w.end("c");
      return cell;
    }
    case CellKind::shared_empty: {
      std::string v;
      switch (d.below(world.empty_value_pairs ? 3 : 2)) {
        case 0:
          v = "<" + w.name("v") + "/>";
          break;
        case 1:
          v = "<" + w.name("v") + " />";
          break;
        default:
          v = "<" + w.name("v") + ">" + w.end("v");
          break;
      }
      cell.value = "";
      cell.head = open + ">" + lookalike_value() + v + w.end("c");
      return cell;
    }
    default:
      break;
  }

  std::string f;
  if (kind == CellKind::string_formula || kind == CellKind::error_value || d.chance(25)) {
    f = formula(w, world.shared_formulas) + w.maybe_gap();
  }
  switch (kind) {
    case CellKind::shared:
      cell.value = std::to_string(d.below(world.strings));
      break;
    case CellKind::string_formula:
      cell.value = w.character_data(d.one_of({"yes", "a &amp; b", "x>y", "say \"hi\"", "it's", "",
                                              "<![CDATA[a & b]]>", "&#x41;&#66;"}));
      break;
    case CellKind::boolean:
      cell.value = d.one_of({"0", "1"});
      break;
    case CellKind::error_value:
      cell.value = d.one_of({"#DIV/0!", "#N/A"});
      break;
    default:
      cell.value = d.one_of({"1", "0", "-2.5", "1E-3", "45000", "3.14159", "12"});
      break;
  }
  cell.split = true;
  cell.head =
      open + ">" + w.maybe_gap() + f + lookalike_value() + "<" + w.name("v") + w.maybe_gap() + ">";
  cell.tail = w.end("v") + w.maybe_gap() + w.end("c");
  return cell;
}

struct GeneratedSheet {
  std::string prefix;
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

GeneratedSheet generate_sheet(Writer& w, const SheetWorld& world, const SheetShape& shape) {
  Dice& d = w.dice();
  GeneratedSheet sheet;
  sheet.prefix = w.prefix();
  auto add = [&](std::string piece) { sheet.pieces.push_back(std::move(piece)); };

  add(w.prolog() + w.root_start("worksheet"));
  add(w.filler({"sheetData", "row", "c"}));
  if (d.chance(30))
    add(w.start("sheetPr") + w.empty("outlinePr", {{"summaryBelow", "0"}}) + w.end("sheetPr"));
  add(w.empty("dimension", {{"ref", "A1:E9"}}) + w.filler({"c"}));
  if (d.chance(50)) {
    add(w.start("sheetViews") + w.empty("sheetView", {{"workbookViewId", "0"}}) +
        w.end("sheetViews"));
  }
  add(w.empty("sheetFormatPr", {{"defaultRowHeight", "15"}, {"x14ac:dyDescent", "0.25"}}));
  if (d.chance(50)) {
    add(w.start("cols") +
        w.empty("col", {{"min", "1"}, {"max", "3"}, {"width", "9.5"}, {"customWidth", "1"}}) +
        w.end("cols"));
  }
  add(w.filler({"row", "c"}));

  size_t row_count = d.chance(10) ? 0 : 1 + d.below(shape.max_rows);
  row_count = std::max(row_count, shape.min_rows_with_cells);
  Writer::Attributes data_attributes;
  if (d.chance(10)) data_attributes.emplace_back("y:a", "1");
  if (row_count == 0) {
    switch (d.below(3)) {
      case 0:
        add(w.empty("sheetData", data_attributes));
        break;
      case 1:
        add(w.start("sheetData", data_attributes) + w.end("sheetData"));
        break;
      default:
        add(w.start("sheetData", data_attributes) + "\n  " + w.end("sheetData"));
        break;
    }
  } else {
    add(w.start("sheetData", data_attributes));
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
      if (cells == 0 && d.chance(60)) {
        row.text = w.empty("row", a);
        add(row.text);
        sheet.truth.push_back(std::move(row));
        continue;
      }
      row.text = w.start("row", a);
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
      std::string tail = w.filler({"c"}) + w.end("row");
      row.text += tail;
      add(std::move(tail));
      sheet.truth.push_back(std::move(row));
    }
    add(d.one_of({"", "\n"}) + w.end("sheetData"));
  }
  add(w.filler({"row", "c", "sheetData"}));
  if (d.chance(30)) {
    add(w.start("mergeCells", {{"count", "1"}}) + w.empty("mergeCell", {{"ref", "A1:B1"}}) +
        w.end("mergeCells"));
  }
  add(w.empty("pageMargins", {{"left", "0.7"},
                              {"right", "0.7"},
                              {"top", "0.75"},
                              {"bottom", "0.75"},
                              {"header", "0.3"},
                              {"footer", "0.3"}}));
  add(w.filler() + w.end("worksheet") + d.one_of({"", "\n", "<!-- end -->"}));
  return sheet;
}

// ---------------------------------------------------------------------------------------
// Shared-string tables.

// One item, its text unique to `index`.
std::string generate_item(Writer& w, size_t index) {
  Dice& d = w.dice();
  const std::string text = d.one_of({"alpha", "b &amp; c", "x>y", "&lt;si&gt;", "say \"hi\"",
                                     "it's", "\xE6\x97\xA5\xE6\x9C\xAC"}) +
                           " " + std::to_string(index);
  Writer::Attributes a;
  if (w.options().lookalikes && d.chance(10))
    a.emplace_back("y:id", "item \"" + std::to_string(index) + "\"");
  std::string body;
  switch (d.below(6)) {
    case 0:
      body = w.start("t", {{"xml:space", "preserve"}}) + "  " + text + " " + w.end("t");
      break;
    case 1:
      body = w.start("r") + w.start("rPr") + w.empty("b") + w.empty("sz", {{"val", "11"}}) +
             w.empty("rFont", {{"val", "Sans"}}) + w.end("rPr") + w.start("t") + text + w.end("t") +
             w.end("r") + w.start("r") + w.start("t", {{"xml:space", "preserve"}}) + " tail" +
             w.end("t") + w.end("r");
      break;
    case 2:
      body = w.start("t") + text + w.end("t") + w.maybe_gap() +
             w.start("rPh", {{"sb", "0"}, {"eb", "1"}}) + w.start("t") + "reading" + w.end("t") +
             w.end("rPh") + w.empty("phoneticPr", {{"fontId", "1"}, {"type", "noConversion"}});
      break;
    case 3:
      body = w.comment() + w.start("t") + text + w.end("t");
      break;
    default:
      body = w.start("t") + w.character_data(text) + w.end("t");
      break;
  }
  return w.start("si", a) + body + w.end("si");
}

// An item with no text: `<si/>`, `<si></si>` or `<si><t/></si>`.
std::string empty_item(Writer& w) {
  switch (w.dice().below(3)) {
    case 0:
      return w.empty("si");
    case 1:
      return w.start("si") + w.end("si");
    default:
      return w.start("si") + w.empty("t") + w.end("si");
  }
}

struct GeneratedTable {
  std::string text;
  std::vector<std::string> items;
};

// The table around `items`, with count attributes right, wrong or missing.
GeneratedTable table_around(Writer& w, std::vector<std::string> items) {
  Dice& d = w.dice();
  GeneratedTable table;
  Writer::Attributes a;
  const std::string count = std::to_string(d.chance(80) ? items.size() : items.size() + 3);
  if (d.chance(80)) a.emplace_back("count", count);
  if (d.chance(80)) a.emplace_back("uniqueCount", count);
  table.text = w.prolog();
  if (items.empty() && d.chance(50)) {
    table.text += w.root_start("sst", a);
    table.text.replace(table.text.size() - 1, 1, "/>");
    return table;
  }
  table.text += w.root_start("sst", a);
  for (const std::string& item : items) table.text += w.filler({"si", "t"}) + item;
  table.text += w.filler({"si"}) + w.end("sst") + d.one_of({"", "\n"});
  table.items = std::move(items);
  return table;
}

GeneratedTable generate_table(Writer& w) {
  Dice& d = w.dice();
  std::vector<std::string> items;
  const size_t n = d.below(8);
  for (size_t i = 0; i < n; ++i)
    items.push_back(d.chance(10) ? empty_item(w) : generate_item(w, i));
  return table_around(w, std::move(items));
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
  const bool lookalikes = w.options().lookalikes;
  GeneratedStyles styles;
  std::string& t = styles.text;
  t = w.prolog() + w.root_start("styleSheet") + w.filler({"fills", "fill", "xf"});
  const bool custom_formats = d.chance(60);
  if (custom_formats) {
    t += w.start("numFmts", {{"count", "2"}}) +
         w.empty("numFmt", {{"numFmtId", "164"}, {"formatCode", "\"$\"#,##0.00"}}) +
         w.empty("numFmt", {{"numFmtId", "165"}, {"formatCode", "0.0%;'neg'"}}) + w.end("numFmts");
  }
  t += w.start("fonts", {{"count", "2"}}) + w.start("font") + w.empty("sz", {{"val", "11"}}) +
       w.empty("name", {{"val", "Sans"}}) + w.end("font") + w.start("font") + w.empty("b") +
       w.empty("sz", {{"val", "11"}}) + w.empty("name", {{"val", "Sans"}}) + w.end("font") +
       w.end("fonts") + w.filler();

  const size_t fills = 1 + d.below(4);
  t += w.start("fills", count_attribute(d, fills));
  for (size_t i = 0; i < fills; ++i) {
    t += w.filler({"fill"});
    switch (i < 2 ? i : 2 + d.below(3)) {
      case 0:
        t += w.start("fill") + w.empty("patternFill", {{"patternType", "none"}}) + w.end("fill");
        break;
      case 1:
        t += w.start("fill") + w.maybe_gap() +
             w.empty("patternFill", {{"patternType", "gray125"}}) + w.maybe_gap() + w.end("fill");
        break;
      case 2:
        t += w.start("fill") + w.start("patternFill", {{"patternType", "solid"}}) +
             w.empty("fgColor", {{"rgb", "FF336699"}}) + w.empty("bgColor", {{"indexed", "64"}}) +
             w.end("patternFill") + w.end("fill");
        break;
      case 3:
        t += w.empty("fill");
        break;
      default:
        t += w.start("fill") + w.start("gradientFill", {{"degree", "90"}}) +
             w.start("stop", {{"position", "0"}}) + w.empty("color", {{"theme", "0"}}) +
             w.end("stop") + w.end("gradientFill") + w.end("fill");
        break;
    }
  }
  t += w.filler({"fill"}) + w.end("fills") + w.filler({"xf"});
  t += w.start("borders", {{"count", "1"}}) + w.start("border") + w.empty("left") +
       w.empty("right") + w.empty("top") + w.empty("bottom") + w.empty("diagonal") +
       w.end("border") + w.end("borders");
  // Formats of cell styles, named xf as well: never copied or counted as cell formats.
  t += w.start("cellStyleXfs", {{"count", "1"}}) +
       w.empty("xf", {{"numFmtId", "0"}, {"fontId", "0"}, {"fillId", "0"}, {"borderId", "0"}}) +
       w.end("cellStyleXfs");

  styles.formats = 1 + d.below(5);
  t += w.start("cellXfs", count_attribute(d, styles.formats));
  for (size_t i = 0; i < styles.formats; ++i) {
    t += w.filler({"xf"});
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
    if (d.chance(15)) a.emplace_back("y:note", "format \"" + std::to_string(i) + "\"");
    if (lookalikes && d.chance(15)) a.emplace_back("y:fillId", "7");
    switch (d.below(4)) {
      case 0: {
        a.emplace_back("applyAlignment", "1");
        t += w.start("xf", a) + w.maybe_gap() +
             w.empty("alignment", {{"horizontal", "center"}, {"wrapText", "1"}}) + w.maybe_gap() +
             w.end("xf");
        break;
      }
      case 1:
        t += w.start("xf", a) + w.end("xf");
        break;
      default:
        t += w.empty("xf", a);
        break;
    }
  }
  t += w.filler({"xf"}) + w.end("cellXfs");
  t += w.start("cellStyles", {{"count", "1"}}) +
       w.empty("cellStyle", {{"name", "Normal"}, {"xfId", "0"}, {"builtinId", "0"}}) +
       w.end("cellStyles");
  if (d.chance(40)) {
    // A differential format's fill is none of the collection's fills.
    t += w.start("dxfs", {{"count", "1"}}) + w.start("dxf") + w.start("fill") +
         w.start("patternFill") + w.empty("bgColor", {{"rgb", "FFFFC7CE"}}) + w.end("patternFill") +
         w.end("fill") + w.end("dxf") + w.end("dxfs");
  }
  t += w.filler() + w.end("styleSheet") + d.one_of({"", "\n"});
  return styles;
}

// ---------------------------------------------------------------------------------------
// The differential checks: each gives the first difference it finds, or nothing.

std::string check_worksheet(const GeneratedSheet& sheet, size_t strings) {
  const std::string text = sheet.text();
  Result<Document> doc = read_document(text);
  if (!doc.ok()) return "the generated part is not well formed: " + doc.error();
  if (doc->prefix != sheet.prefix) {
    return "the generator wrote prefix \"" + sheet.prefix + "\", the walk reads \"" + doc->prefix +
           "\"";
  }
  Result<SheetView> reader = reader_view(*doc);
  if (!reader.ok()) return "the walk fails: " + reader.error();
  if (std::string diff = first_difference(*reader, sheet.truth); !diff.empty()) {
    return "the walk and the generator differ: " + diff;
  }

  if (main_namespace_prefix(text) != doc->prefix) {
    return "main_namespace_prefix gives \"" + std::string(main_namespace_prefix(text)) +
           "\", the root's declarations \"" + doc->prefix + "\"";
  }
  Result<SheetView> model = model_view(text);
  if (!model.ok()) return "the model fails: " + model.error();
  if (std::string diff = first_difference(*model, *reader); !diff.empty()) return diff;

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

  // Moving every shared-string index rewrites exactly the digits of those indices.
  std::vector<uint64_t> map(strings);
  for (size_t i = 0; i < strings; ++i) map[i] = i + 3;
  std::map<size_t, std::string> moved;
  for (size_t i = 0; i < sheet.cells.size(); ++i) {
    const SheetCell& cell = sheet.cells[i];
    if (cell.indexes_table()) {
      moved[i] = cell.head + std::to_string(map[std::stoul(*cell.value)]) + cell.tail;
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

std::string check_table(const GeneratedTable& table) {
  Result<Document> doc = read_document(table.text);
  if (!doc.ok()) return "the generated part is not well formed: " + doc.error();
  if (!doc->is(doc->root(), "sst")) return "the root is no sst";
  std::vector<std::string> reader;
  for (const Element* si : doc->children(doc->root(), "si")) reader.emplace_back(doc->span(*si));
  if (reader != table.items) return "the walk and the generator differ";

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
  for (const Element* si : back->children(back->root(), "si")) items.emplace_back(back->span(*si));
  if (items != reader || back->prefix != doc->prefix) {
    return "the written table holds other items:\n" + *written;
  }
  return "";
}

std::string check_styles(const std::string& text, const std::set<HighlightKey>& keys) {
  Result<Document> before = read_document(text);
  if (!before.ok()) return "the generated part is not well formed: " + before.error();
  if (main_namespace_prefix(text) != before->prefix) {
    return "main_namespace_prefix gives \"" + std::string(main_namespace_prefix(text)) +
           "\", the root's declarations \"" + before->prefix + "\"";
  }
  const Element* fills0 = before->child(before->root(), "fills");
  const Element* xfs0 = before->child(before->root(), "cellXfs");
  if (fills0 == nullptr || xfs0 == nullptr) return "the generated part lacks a collection";
  const std::vector<const Element*> fill0 = before->children(*fills0, "fill");
  const std::vector<const Element*> xf0 = before->children(*xfs0, "xf");

  Result<HighlightStyles> result = add_highlight_styles(text, keys);
  if (!result.ok()) return "the model fails: " + result.error();
  const std::string& patched = result->text;
  Result<Document> after = read_document(patched);
  if (!after.ok()) return "the patched part is not well formed: " + after.error() + "\n" + patched;
  for (const Element& e : after->elements) {
    Result<AttributeList> attributes = attribute_list(e.attrs);
    if (!attributes.ok()) {
      return "the patched <" + e.name + "> tag: " + attributes.error() + "\n" + patched;
    }
  }
  const Element* fills1 = after->child(after->root(), "fills");
  const Element* xfs1 = after->child(after->root(), "cellXfs");
  if (fills1 == nullptr || xfs1 == nullptr)
    return "the patched part lacks a collection\n" + patched;
  const std::vector<const Element*> fill1 = after->children(*fills1, "fill");
  const std::vector<const Element*> xf1 = after->children(*xfs1, "xf");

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
    const Element& fill = *fill1[fill0.size() + k];
    const Element* pattern = after->child(fill, "patternFill");
    const Element* foreground = pattern ? after->child(*pattern, "fgColor") : nullptr;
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
    const Element& source = *xf0[key.style_index];
    const Element& copy = *xf1[next++];
    auto expected = *attribute_map(source.attrs);
    expected["fillId"] = std::to_string(fill0.size() + (key.flag ? 1 : 0));
    expected["applyFill"] = "1";
    if (*attribute_map(copy.attrs) != expected || before->inner(source) != after->inner(copy)) {
      return "the copy of format " + std::to_string(key.style_index) + "\n  " +
             std::string(before->span(source)) + "\nreads\n  " + std::string(after->span(copy)) +
             "\n" + patched;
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

TEST(TextModelDifferential, WorksheetsReadAsTheXmlReaderReadsThem) {
  check_worksheets(Options{}, 2500);
}

TEST(TextModelDifferential, SharedStringTablesReadAsTheXmlReaderReadsThem) {
  check_tables(Options{}, 1500);
}

TEST(TextModelDifferential, HighlightStylesStayWellFormedAndCopyTheirFormats) {
  check_styles_parts(Options{}, 1500);
}

// An end tag may hold white space before its ">": `</c >`, `</row\n>`, `</si >`,
// `</fill >`, `</fills >` and `</sheetData >` end their elements as `</c>` does.
TEST(TextModelDifferential, EndTagsWithWhiteSpace) {
  Options o;
  o.spaced_end_tags = true;
  check_worksheets(o, 500);
  check_tables(o, 500);
  check_styles_parts(o, 500);
}

// Comments, processing instructions and character data sections may hold any text: the
// scans never take `<!-- <c r="Z8"><v>5</v></c> -->` for a cell, `<!-- <xf fillId="9"/> -->`
// for a cell format, nor end a value at the `</v>` inside `<v><![CDATA[a</v>b]]></v>`.
TEST(TextModelDifferential, MarkupInsideCommentsAndCharacterData) {
  Options o;
  o.markup_in_text = true;
  check_worksheets(o, 500);
  check_tables(o, 500);
  check_styles_parts(o, 500);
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
  bool operator==(const ReadCell&) const = default;
};

std::string describe(const std::vector<ReadCell>& cells) {
  std::ostringstream out;
  for (const ReadCell& c : cells) {
    out << "  " << column_letters(c.column + 1) << c.row + 1 << " s=" << c.style
        << (c.has_value ? " v=\"" + c.value + "\"" : std::string(" (no value)")) << "\n";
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
    book.cells.push_back(std::move(cell));
  }
  Result<StyleList> styles = read_styles(*archive);
  EXPECT_OK(styles);
  if (styles.ok()) book.styles = std::move(styles).value();
  return book;
}

// Cells for the engine: no shared formulas, and no shared-string cell with an empty value
// pair. (Nor look-alikes: the workbook reader reads elements and attributes by their local
// names; see engine_options.)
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
  o.lookalikes = false;
  o.strict = false;
  return o;
}

// Items with texts of their own (no two alike), spelled alike whatever the prefix.
std::vector<std::string> engine_items(Writer& w, const std::vector<uint32_t>& seeds,
                                      size_t first_index) {
  std::vector<std::string> items;
  for (size_t i = 0; i < seeds.size(); ++i) {
    Dice item_dice(seeds[i]);
    Writer iw = w.with_dice(item_dice);
    items.push_back(generate_item(iw, first_index + i));
  }
  return items;
}

class TextModelEndToEnd : public testing::WorkbookFilesTest {};

TEST_F(TextModelEndToEnd, AnnotatedCopiesKeepEveryValueAndHighlightTheNamedCells) {
  // The fills of the highlight formats as the styles reader describes them.
  const std::string reference =
      std::string("<styleSheet xmlns=\"") + std::string(kMainNs) + "\"><fills count=\"2\">" +
      std::string(kMovedCellFill) + std::string(kChangedCellFill) +
      "</fills><cellXfs count=\"2\"><xf fillId=\"0\"/><xf fillId=\"1\"/></cellXfs></styleSheet>";
  Result<StyleList> highlight = parse_styles(reference);
  ASSERT_OK(highlight);
  const std::string moved_fill(highlight->fill((*highlight)[0]));
  const std::string changed_fill(highlight->fill((*highlight)[1]));

  for (uint32_t seed = 1; seed <= 30; ++seed) {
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
  for (uint32_t seed = 1; seed <= 30; ++seed) {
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

    // Ours changes one cell, theirs another: a new number or another shared string (for
    // theirs, now and then an item only its table holds).
    const size_t ours_cell = dice.below(sheet.cells.size());
    size_t theirs_cell = dice.below(sheet.cells.size() - 1);
    if (theirs_cell >= ours_cell) ++theirs_cell;
    auto changed = [&](const SheetCell& cell, bool theirs) {
      const CellKind kind = dice.chance(50) ? CellKind::shared : CellKind::number;
      for (;;) {
        SheetCell fresh = make_cell(sheet_writer, cell.address, cell.row, world, kind);
        if (fresh.type == cell.type && fresh.value == cell.value) continue;
        if (fresh.type == "s" && theirs) {
          // Theirs' table has one item more, first: its indices are one higher.
          const size_t index = dice.chance(40) ? 0 : std::stoul(*fresh.value) + 1;
          fresh.value = std::to_string(index);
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
        theirs_cells[i] = cell.head + std::to_string(std::stoul(*cell.value) + 1) + cell.tail;
      }
    }
    theirs_cells[theirs_cell] = changed(sheet.cells[theirs_cell], true);
    const std::string theirs_text = sheet.text_with(theirs_cells);

    // Each version spells its table its own way, with its own prefix; theirs' has an
    // extra item first. Theirs alone rewrote the styles part.
    auto table = [&](bool theirs) {
      Writer w = Writer::random(dice, engine_options());
      std::vector<std::string> items;
      if (theirs) items = engine_items(w, {extra_seed}, strings);
      for (std::string& item : engine_items(w, item_seeds, 0)) items.push_back(std::move(item));
      return table_around(w, std::move(items)).text;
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

}  // namespace
}  // namespace vemora
