#include "workbook/cell_stream.hpp"

#include <array>
#include <atomic>
#include <cstring>

#include "support/byte_scan.hpp"
#include "support/fnv.hpp"
#include "support/utf8.hpp"
#include "workbook/cell_reference.hpp"
#include "workbook/shared_formula.hpp"
#include "workbook/xml_text.hpp"

namespace vemora {

namespace {

// The single-letter local name of an element, or 0 for any other name. The local name is
// what follows the first ":", so a one-letter local name is either the whole name or
// follows a colon-free prefix.
inline char short_local_name(const xml::Event& event) {
  std::string_view name = event.name;
  size_t n = name.size();
  if (n == 1) return name[0] == ':' ? '\0' : name[0];
  if (n < 3 || name[n - 2] != ':') return '\0';
  if (name.substr(0, n - 2).find(':') != std::string_view::npos) return '\0';
  return name[n - 1] == ':' ? '\0' : name[n - 1];
}

// Appends bytes as text with invalid UTF-8 replaced; plain ASCII is copied directly.
inline void append_text(std::string& out, std::string_view bytes) {
  unsigned char high = 0;
  for (char c : bytes) high |= static_cast<unsigned char>(c);
  if (high < 0x80) {
    out.append(bytes);
  } else {
    append_utf8_lossy(out, bytes);
  }
}

// The local name of an attribute key; keys of one byte are their own local name.
inline std::string_view attribute_local_name(std::string_view key) {
  return key.size() == 1 ? key : xml::local_name(key);
}

// Takes one attribute of a "c" tag into `cell`; an "r" or "s" that does not parse is an
// error.
inline Status take_cell_attribute(const xml::Attribute& attribute, CellReader::OpenCell& cell,
                                  bool& has_reference) {
  std::string_view name = attribute_local_name(attribute.key);
  if (name.size() != 1) return {};
  switch (name[0]) {
    case 'r': {
      VEMORA_TRY_ASSIGN(CellPosition position, parse_cell_reference(attribute.value));
      cell.row = position.row;
      cell.column = position.column;
      has_reference = true;
      break;
    }
    case 's': {
      VEMORA_TRY_ASSIGN(cell.style, parse_u32_field(attribute.value));
      break;
    }
    case 't':
      cell.value_type = value_type_code(attribute.value);
      break;
    default:
      break;
  }
  return {};
}

// Attributes of a plain "c" tag (the usual "r", "s", "t" and a few more) in one pass.
constexpr size_t kPlainCellAttributes = 8;

// Bytes of an attribute name of the usual shape: ASCII letters, digits, ':', '_', '-', '.'.
constexpr auto kKeyByte = [] {
  std::array<bool, 256> table{};
  for (int c = 'a'; c <= 'z'; ++c) table[static_cast<size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<size_t>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) table[static_cast<size_t>(c)] = true;
  for (char c : {':', '_', '-', '.'}) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

// 1 to 9 ASCII digits without a sign; false for anything else.
inline bool parse_plain_u32(const char* p, const char* e, uint32_t& value) {
  size_t n = static_cast<size_t>(e - p);
  if (n == 0 || n > 9) return false;
  uint32_t v = 0;
  for (; p < e; ++p) {
    unsigned digit = static_cast<unsigned char>(*p) - '0';
    if (digit > 9) return false;
    v = v * 10 + digit;
  }
  value = v;
  return true;
}

// A reference of the usual shape: 1 to 6 ASCII letters of either case, then 1 to 9
// digits, row not 0. False for anything else, which the full parser takes.
inline bool parse_plain_reference(std::string_view text, CellReader::OpenCell& cell) {
  const char* p = text.data();
  const char* e = p + text.size();
  uint32_t column = 0;
  while (p < e) {
    // Upper and lower case letters both land on 'a'..'z'; no other byte does.
    unsigned place = (static_cast<unsigned char>(*p) | 0x20u) - 'a';
    if (place > 25) break;
    column = column * 26 + place + 1;
    ++p;
  }
  size_t letters = static_cast<size_t>(p - text.data());
  uint32_t row = 0;
  if (letters == 0 || letters > 6 || !parse_plain_u32(p, e, row) || row == 0) return false;
  cell.row = row - 1;
  cell.column = column - 1;
  return true;
}

// The attributes of a "c" tag in one pass when they are written the usual way: each one
// blanks, a simple name, "=", a quoted value followed by a blank or the end; no repeated
// name, at most kPlainCellAttributes, and an "r" and "s" of the usual shape. False for
// anything else (`cell` then holds partial results): the full path gives the same outcome
// for every list this one accepts, and the exact error texts for the rest.
inline bool read_plain_cell_attributes(std::string_view attrs, CellReader::OpenCell& cell) {
  const char* p = attrs.data();
  const char* e = p + attrs.size();
  // Names seen so far, for the repeat check; left uninitialised past `count`.
  const char* key_data[kPlainCellAttributes];
  size_t key_size[kPlainCellAttributes];
  size_t count = 0;
  bool has_reference = false;
  for (;;) {
    while (p < e && is_blank(*p)) ++p;
    if (p == e) break;
    if (count == kPlainCellAttributes) return false;
    const char* key_begin = p;
    while (p < e && kKeyByte[static_cast<unsigned char>(*p)]) ++p;
    std::string_view key(key_begin, static_cast<size_t>(p - key_begin));
    if (key.empty() || e - p < 2 || p[0] != '=' || (p[1] != '"' && p[1] != '\'')) return false;
    char quote = p[1];
    const char* value_begin = p + 2;
    const char* value_end = value_begin;
    while (value_end < e && *value_end != quote) ++value_end;
    if (value_end == e) return false;
    p = value_end + 1;
    if (p < e && !is_blank(*p)) return false;
    for (size_t i = 0; i < count; ++i) {
      if (key_size[i] == key.size() && std::memcmp(key_data[i], key.data(), key.size()) == 0) {
        return false;
      }
    }
    key_data[count] = key.data();
    key_size[count] = key.size();
    ++count;
    std::string_view name = attribute_local_name(key);
    if (name.size() != 1) continue;
    const char* value = value_begin;
    switch (name[0]) {
      case 'r':
        if (!parse_plain_reference(std::string_view(value, static_cast<size_t>(value_end - value)),
                                   cell)) {
          return false;
        }
        has_reference = true;
        break;
      case 's':
        if (!parse_plain_u32(value, value_end, cell.style)) return false;
        break;
      case 't':
        cell.value_type =
            value_type_code(std::string_view(value, static_cast<size_t>(value_end - value)));
        break;
      default:
        break;
    }
  }
  return has_reference;
}

// The position, style and value type from the attributes of a "c" tag, flags off.
Status read_cell_attributes(const xml::Event& tag, CellReader::OpenCell& cell) {
  cell = CellReader::OpenCell{};
  if (read_plain_cell_attributes(tag.attrs, cell)) [[likely]]
    return {};
  cell = CellReader::OpenCell{};
  bool has_reference = false;
  xml::Attribute plain[kPlainCellAttributes];
  if (std::optional<size_t> count =
          xml::split_plain_attributes(tag.attrs, plain, kPlainCellAttributes)) [[likely]] {
    // Without syntax faults or repeats the attributes are taken in the same order as
    // below, so the first failing "r" or "s" gives the same error.
    for (size_t i = 0; i < *count; ++i) {
      VEMORA_TRY(take_cell_attribute(plain[i], cell, has_reference));
    }
    if (!has_reference) return error("cell is missing row");
    return {};
  }
  xml::AttributeIterator attributes = tag.attributes();
  while (true) {
    VEMORA_TRY_ASSIGN(std::optional<xml::Attribute> attribute, attributes.next());
    if (!attribute) break;
    VEMORA_TRY(take_cell_attribute(*attribute, cell, has_reference));
  }
  if (!has_reference) return error("cell is missing row");
  return {};
}

// `out` as a cell with the given attributes and no value or formula yet.
void start_output(const CellReader::OpenCell& cell, Cell& out) {
  out.row = cell.row;
  out.column = cell.column;
  out.style = cell.style;
  out.has_value = cell.has_value;
  out.has_formula = cell.has_formula;
  out.value_type = cell.value_type;
  out.clear_texts();
  out.value_hash = kFnvOffsetBasis;
  out.formula_hash = kFnvOffsetBasis;
}

// Replaces the content of an optional text with `raw` (invalid UTF-8 replaced), reusing
// its buffer.
void assign_text(std::optional<std::string>& target, std::string_view raw) {
  if (!target) target.emplace();
  target->clear();
  append_text(*target, raw);
}

// A shared formula index written as a plain decimal ("0", "17": no sign, no leading zero,
// up to 9 digits) as its number. Such texts and numbers correspond one to one, so masters
// of these indexes are kept by number and all others by their exact text.
inline bool decimal_index(std::string_view text, uint32_t& number) {
  if (text.size() > 1 && text[0] == '0') return false;
  return parse_plain_u32(text.data(), text.data() + text.size(), number);
}

// What a cell holds between its tags, as finish_cell takes it.
struct CellContent {
  std::string_view value;    // raw bytes of the value text
  std::string_view formula;  // raw bytes of the formula text
  // The "t" and "si" of "f" as text; a null data() stands for an absent attribute (an
  // empty value present points into the markup or a string, never to null).
  std::string_view formula_type;
  std::string_view shared_index;
  std::string_view formula_attributes;
};

// Ids of translated shared formulas, unique across streams and threads.
std::atomic<uint64_t> next_translation_id{1};

// Appends the master's formula moved by the distances to `out`, through the master's
// template (made for its first child while the stream's template memory allows).
void translate(CellReader::Master& master, CellReader& state, std::string& out, int64_t rows,
               int64_t columns) {
  if (!master.shaped && state.template_bytes <= state.template_budget &&
      FormulaTemplate::max_memory_bytes(master.formula.size()) <=
          state.template_budget - state.template_bytes) {
    master.shape = FormulaTemplate(master.formula);
    master.shaped = true;
    state.template_bytes += master.shape.memory_bytes();
  }
  if (master.shaped) {
    master.shape.append_translated(out, master.formula, rows, columns);
  } else {
    append_translated_formula(out, master.formula, rows, columns);
  }
}

// Completes a cell into `out`: the value with its shared string looked up, the formula
// with a shared formula recorded or expanded, and both hashes.
Status finish_cell(const CellReader::OpenCell& cell, const CellContent& content, CellReader& state,
                   const SharedStringTable& strings, Cell& out) {
  start_output(cell, out);

  if (cell.has_value) {
    if (cell.value_type == kValueTypeShared) {
      uint32_t index = 0;
      if (!parse_plain_u32(content.value.data(), content.value.data() + content.value.size(),
                           index)) {
        VEMORA_TRY_ASSIGN(index, parse_u32_field(content.value));
      }
      if (index >= strings.size()) return error("shared string index is out of bounds");
      SharedString entry = strings[index];
      out.borrow_shared_string(index, entry.text);
      out.value_hash = entry.hash;
    } else {
      // One pass gives the hash of the raw bytes and whether any is outside ASCII.
      uint64_t hash = kFnvOffsetBasis;
      unsigned char high = 0;
      for (char c : content.value) {
        auto byte = static_cast<unsigned char>(c);
        high |= byte;
        hash = (hash ^ byte) * kFnvPrime;
      }
      out.value_hash = hash;
      std::string& value = out.value_buffer();
      if (high < 0x80) {
        value.append(content.value);
      } else {
        append_utf8_lossy(value, content.value);
      }
    }
  }

  if (cell.has_formula) {
    std::string& formula = out.formula_buffer();
    append_text(formula, content.formula);
    if (content.formula_type.data() != nullptr && content.formula_type == "shared") {
      if (content.shared_index.data() == nullptr) {
        return error("shared formula is missing its index");
      }
      std::string_view index = content.shared_index;
      uint32_t number = 0;
      bool numbered = decimal_index(index, number);
      CellReader::Master* master = nullptr;
      if (numbered && number < CellReader::kDirectMasters) {
        if (number < state.direct_masters.size()) master = state.direct_masters[number].get();
      } else if (numbered) {
        auto found = state.numbered_masters.find(number);
        if (found != state.numbered_masters.end()) master = &found->second;
      } else {
        auto found = state.shared_masters.find(index);
        if (found != state.shared_masters.end()) master = &found->second;
      }
      if (!formula.empty()) {
        if (master == nullptr) {
          if (numbered && number < CellReader::kDirectMasters) {
            if (number >= state.direct_masters.size()) state.direct_masters.resize(number + 1);
            state.direct_masters[number] = std::make_unique<CellReader::Master>();
            master = state.direct_masters[number].get();
          } else if (numbered) {
            master = &state.numbered_masters[number];
          } else {
            master = &state.shared_masters[std::string(index)];
          }
        }
        master->formula.assign(formula);
        master->row = cell.row;
        master->column = cell.column;
        master->last.reset();
        if (master->shaped) {
          state.template_bytes -= master->shape.memory_bytes();
          master->shape = FormulaTemplate();
          master->shaped = false;
        }
      } else {
        if (master == nullptr) return error("shared formula master was not found");
        int64_t rows = static_cast<int64_t>(cell.row) - static_cast<int64_t>(master->row);
        int64_t columns = static_cast<int64_t>(cell.column) - static_cast<int64_t>(master->column);
        if (master->formula.size() >= CellReader::kSharedTranslationBytes &&
            content.formula_attributes.empty()) {
          // A long master: children at the same distance show one translation.
          if (!master->last || master->last_rows != rows || master->last_columns != columns) {
            auto made = std::make_shared<TranslatedFormula>();
            translate(*master, state, made->text, rows, columns);
            made->hash = fnv1a(made->text);
            made->id = next_translation_id.fetch_add(1, std::memory_order_relaxed);
            master->last = std::move(made);
            master->last_rows = rows;
            master->last_columns = columns;
          }
          out.formula_hash = master->last->hash;
          out.show_translation(master->last);
          return {};
        }
        translate(*master, state, formula, rows, columns);
      }
    }
    Fnv64 hash;
    hash.add(formula);
    hash.add(content.formula_attributes);
    out.formula_hash = hash.value();
    out.set_formula_attributes(content.formula_attributes);
  }
  return {};
}

// Completes the cell open in the stream state at its end tag.
Status finish_open_cell(CellReader& state, const SharedStringTable& strings, Cell& out) {
  CellContent content;
  content.value = state.value_bytes;
  content.formula = state.formula_bytes;
  if (state.formula_type) content.formula_type = std::string_view(*state.formula_type);
  if (state.shared_index) content.shared_index = std::string_view(*state.shared_index);
  content.formula_attributes = state.formula_attributes;
  Status done = finish_cell(*state.current_cell, content, state, strings, out);
  state.current_cell.reset();
  return done;
}

// The fast path below reads a whole cell element straight from the reader's buffer when
// it is written the usual way, and leaves everything else to the event path, which gives
// the same cell or the same error for every cell the fast path takes.

// Whether [p, e) begins with the literal `prefix`; its length is known when compiling, so
// the comparison is a load or two rather than a call.
template <size_t N>
inline bool starts_with(const char* p, const char* e, const char (&prefix)[N]) {
  constexpr size_t n = N - 1;
  if (static_cast<size_t>(e - p) < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != prefix[i]) return false;
  }
  return true;
}

// Text up to the next markup, which must be `close`: the text, with `p` moved past the
// close tag; false when the text holds a reference or the next markup is anything else.
template <size_t N>
inline bool take_text_until(const char*& p, const char* e, const char (&close)[N],
                            std::string_view& text) {
  const char* q = find_any(p, e, '<', '&', '&');
  if (!starts_with(q, e, close)) return false;
  text = std::string_view(p, static_cast<size_t>(q - p));
  p = q + (N - 1);
  return true;
}

inline bool is_ascii(std::string_view text) {
  unsigned char high = 0;
  for (char c : text) high |= static_cast<unsigned char>(c);
  return high < 0x80;
}

// Names of the attributes the usual tags carry, as bits of a seen-set.
enum : unsigned { kSeenR = 1, kSeenS = 2, kSeenT = 4 };

// The end of a tag at `p` (after its attributes and blanks): just past '>' or "/>", with
// `empty` set for the latter; null for anything else.
inline const char* scan_tag_end(const char* p, const char* e, bool& empty) {
  if (e - p < 2) return nullptr;
  empty = *p == '/';
  if (empty) return p[1] == '>' ? p + 2 : nullptr;
  return *p == '>' ? p + 1 : nullptr;
}

// The attributes of a "c" tag written the most usual way: "r", "s" and "t" only, each at
// most once, "r" present, one-letter names written without a prefix, double-quoted values,
// "r" and "s" of the usual shape. `p` is at the blank after "<c"; the result is just past
// the tag; null for anything else, which read_plain_cell_attributes then takes.
inline const char* scan_usual_cell_tag(const char* p, const char* e, CellReader::OpenCell& cell,
                                       bool& empty) {
  unsigned seen = 0;
  for (;;) {
    // p is at a blank; one is usual.
    ++p;
    while (p < e && is_blank(*p)) ++p;
    if (e - p < 4) return nullptr;
    char key = *p;
    if (key == '>' || key == '/') {
      // Without "r" the event path gives the error.
      if ((seen & kSeenR) == 0) return nullptr;
      return scan_tag_end(p, e, empty);
    }
    if (p[1] != '=' || p[2] != '"') return nullptr;
    const char* value = p + 3;
    const char* end = find_byte(value, e, '"');
    if (e - end < 2) return nullptr;
    std::string_view text(value, static_cast<size_t>(end - value));
    unsigned bit;
    switch (key) {
      case 'r':
        bit = kSeenR;
        if (!parse_plain_reference(text, cell)) return nullptr;
        break;
      case 's':
        bit = kSeenS;
        if (!parse_plain_u32(value, end, cell.style)) return nullptr;
        break;
      case 't':
        bit = kSeenT;
        cell.value_type = value_type_code(text);
        break;
      default:
        return nullptr;
    }
    if ((seen & bit) != 0) return nullptr;
    seen |= bit;
    p = end + 1;
    // After a value comes a blank, or the end of the tag.
    if (*p == '>' || *p == '/') {
      if ((seen & kSeenR) == 0) return nullptr;
      return scan_tag_end(p, e, empty);
    }
    if (!is_blank(*p)) return nullptr;
  }
}

// An "f" element at `p` written the usual way: no attributes, or plain ones with no
// formula type other than "shared" and an ASCII index; then text without references and
// "</f>", or an empty tag. False for anything else.
inline bool read_plain_formula(const char*& p, const char* e, CellContent& content) {
  // p[0..1] is "<f".
  // The shapes shared formulas are nearly always written in, matched as they stand: a
  // child <f t="shared" si="N"/> and a master <f t="shared" ref="R" si="N">text</f>.
  if (starts_with(p + 2, e, " t=\"shared\" ")) {
    const char* q = p + 14;
    bool well_formed = true;
    if (starts_with(q, e, "ref=\"")) {
      q = find_byte(q + 5, e, '"');
      well_formed = e - q >= 2 && q[1] == ' ';
      if (well_formed) q += 2;
    }
    if (well_formed && starts_with(q, e, "si=\"")) {
      const char* index = q + 4;
      const char* end = find_byte(index, e, '"');
      std::string_view text(index, static_cast<size_t>(end - index));
      if (e - end >= 3 && is_ascii(text) && (end[1] == '>' || (end[1] == '/' && end[2] == '>'))) {
        content.formula_type = std::string_view(p + 6, 6);  // "shared", in the tag
        content.shared_index = text;
        if (end[1] == '/') {
          p = end + 3;
          return true;
        }
        q = end + 2;
        if (!take_text_until(q, e, "</f>", content.formula)) return false;
        p = q;
        return true;
      }
    }
  }
  // Any other plain attributes: no formula type other than "shared", an ASCII index.
  bool empty = false;
  const char* q = p + 2;
  if (q < e && *q == '>') {
    ++q;
  } else {
    if (q == e || (*q != '/' && !is_blank(*q))) return false;
    const char* gt = find_byte(q, e, '>');
    if (gt == e) return false;
    empty = gt[-1] == '/';
    std::string_view attrs(q, static_cast<size_t>((empty ? gt - 1 : gt) - q));
    xml::Attribute plain[kPlainCellAttributes];
    std::optional<size_t> count = xml::split_plain_attributes(attrs, plain, kPlainCellAttributes);
    if (!count) return false;
    for (size_t i = 0; i < *count; ++i) {
      std::string_view name = attribute_local_name(plain[i].key);
      if (name == "t") {
        content.formula_type = plain[i].value;
      } else if (name == "si") {
        content.shared_index = plain[i].value;
      }
    }
    if (content.formula_type.data() != nullptr && content.formula_type != "shared") return false;
    if (!is_ascii(content.shared_index)) return false;
    q = gt + 1;
  }
  if (!empty && !take_text_until(q, e, "</f>", content.formula)) return false;
  p = q;
  return true;
}

enum class PlainCell : uint8_t { Taken, NotPlain, Failed };

// A whole cell element at the front of the reader's buffer, when it is written the usual
// way: "<c" with plain attributes, then nothing, or an optional plain formula and an
// optional value without references, in that order with nothing between, and "</c>"; or
// an empty tag. Everything else, including a cell that runs past the buffered bytes, is
// NotPlain and left untouched.
PlainCell take_plain_cell(xml::Reader& reader, std::string_view buffered, CellReader& state,
                          const SharedStringTable& strings, Cell& out, Status& failure) {
  const char* begin = buffered.data();
  const char* e = begin + buffered.size();
  // begin[0..2] is "<c" and a blank.
  CellReader::OpenCell cell;
  bool empty = false;
  const char* p = scan_usual_cell_tag(begin + 2, e, cell, empty);
  if (p == nullptr) {
    const char* gt = find_byte(begin + 3, e, '>');
    if (gt == e) return PlainCell::NotPlain;
    empty = gt[-1] == '/';
    std::string_view attrs(begin + 2, static_cast<size_t>((empty ? gt - 1 : gt) - (begin + 2)));
    cell = CellReader::OpenCell{};
    if (!read_plain_cell_attributes(attrs, cell)) return PlainCell::NotPlain;
    p = gt + 1;
  }
  // The cell and one element inside it.
  if (!reader.can_open(2, 2)) return PlainCell::NotPlain;
  if (empty) {
    start_output(cell, out);
    reader.consume(static_cast<size_t>(p - begin));
    return PlainCell::Taken;
  }
  CellContent content;
  if (starts_with(p, e, "<f")) {
    if (!read_plain_formula(p, e, content)) return PlainCell::NotPlain;
    cell.has_formula = true;
  }
  if (starts_with(p, e, "<v>")) {
    p += 3;
    if (!take_text_until(p, e, "</v>", content.value)) return PlainCell::NotPlain;
    cell.has_value = true;
  }
  if (!starts_with(p, e, "</c>")) return PlainCell::NotPlain;
  p += 4;
  failure = finish_cell(cell, content, state, strings, out);
  reader.consume(static_cast<size_t>(p - begin));
  return failure.ok() ? PlainCell::Taken : PlainCell::Failed;
}

// Just past the '>' that ends the tag whose attributes start at `p`, stepping over quoted
// values as the XML reader does, with `empty` set for "/>"; null when the buffer ends
// first.
inline const char* skip_tag(const char* p, const char* e, bool& empty) {
  for (;;) {
    p = find_any(p, e, '>', '"', '\'');
    if (p == e) return nullptr;
    if (*p == '>') {
      empty = p[-1] == '/';
      return p + 1;
    }
    p = find_byte(p + 1, e, *p);
    if (p == e) return nullptr;
    ++p;
  }
}

// A name of one letter at `p` ("<c" and the like) is whole when a blank, '>' or '/' follows.
inline bool ends_short_name(const char* p, const char* e) {
  return p < e && (is_blank(*p) || *p == '>' || *p == '/');
}

}  // namespace

size_t plain_cell_length(std::string_view bytes) {
  const char* begin = bytes.data();
  const char* e = begin + bytes.size();
  if (!starts_with(begin, e, "<c") || !ends_short_name(begin + 2, e)) return 0;
  bool empty = false;
  const char* p = skip_tag(begin + 2, e, empty);
  if (p == nullptr) return 0;
  if (empty) return static_cast<size_t>(p - begin);
  std::string_view text;
  for (;;) {
    if (starts_with(p, e, "</c>")) return static_cast<size_t>(p + 4 - begin);
    if (starts_with(p, e, "<v>")) {
      p += 3;
      if (!take_text_until(p, e, "</v>", text)) return 0;
    } else if (starts_with(p, e, "<f") && ends_short_name(p + 2, e)) {
      p = skip_tag(p + 2, e, empty);
      if (p == nullptr) return 0;
      if (!empty && !take_text_until(p, e, "</f>", text)) return 0;
    } else {
      return 0;
    }
  }
}

uint8_t value_type_code(std::string_view t) {
  if (t.size() == 1) {
    switch (t[0]) {
      case 'b':
        return kValueTypeBool;
      case 'n':
        return kValueTypeNumber;
      case 's':
        return kValueTypeShared;
      case 'd':
        return kValueTypeDate;
      case 'e':
        return kValueTypeError;
      default:
        return kValueTypeOther;
    }
  }
  if (t == "str" || t == "inlineStr") return kValueTypeString;
  return kValueTypeOther;
}

Result<Cell> parse_cell_attributes(const xml::Event& tag) {
  CellReader::OpenCell attributes;
  VEMORA_TRY(read_cell_attributes(tag, attributes));
  Cell cell;
  start_output(attributes, cell);
  return cell;
}

Status read_formula_attributes(const xml::Event& tag, CellReader& state) {
  if (state.current_cell) state.current_cell->has_formula = true;
  // One pass for the two attributes that matter (a later one of the same local name
  // wins); the full map is built only for formula types that keep their attributes.
  std::optional<std::string_view> type, index;
  auto take = [&](const xml::Attribute& attribute) {
    std::string_view name = attribute_local_name(attribute.key);
    if (name == "t") {
      type = attribute.value;
    } else if (name == "si") {
      index = attribute.value;
    }
  };
  xml::Attribute plain[kPlainCellAttributes];
  if (std::optional<size_t> count =
          xml::split_plain_attributes(tag.attrs, plain, kPlainCellAttributes)) [[likely]] {
    for (size_t i = 0; i < *count; ++i) take(plain[i]);
  } else {
    xml::AttributeIterator attributes = tag.attributes();
    while (true) {
      VEMORA_TRY_ASSIGN(std::optional<xml::Attribute> attribute, attributes.next());
      if (!attribute) break;
      take(*attribute);
    }
  }
  if (type) {
    assign_text(state.formula_type, *type);
  } else {
    state.formula_type.reset();
  }
  if (index) {
    assign_text(state.shared_index, *index);
  } else {
    state.shared_index.reset();
  }
  if (type && *state.formula_type != "shared") {
    VEMORA_TRY_ASSIGN(AttributeMap map, element_attributes(tag));
    state.formula_attributes = joined_attribute_text(std::move(map));
  }
  return {};
}

namespace {

// The tags that matter between cells: the cell itself, a value, text or formula outside a
// cell (which the event path below still notes), and a phonetic run. A name is taken when
// its local name is one of these, which covers every name short_local_name() gives one of
// the letters for.
bool matters_between_cells(std::string_view qname, bool /*end_tag*/) {
  std::string_view local = xml::local_name(qname);
  if (local.size() == 1) {
    char c = local[0];
    return c == 'c' || c == 'v' || c == 't' || c == 'f';
  }
  // Compared byte by byte: this runs for every row tag, and "row" has the same length.
  return local.size() == 3 && local[0] == 'r' && local[1] == 'P' && local[2] == 'h';
}

inline bool at_cell_tag(std::string_view buffered) {
  return buffered.size() >= 3 && buffered[0] == '<' && buffered[1] == 'c' &&
         is_blank(buffered[2]);
}

}  // namespace

Result<bool> next_cell(xml::Reader& reader, CellReader& state, const SharedStringTable& strings,
                       Cell& out) {
  xml::Event event;
  while (true) {
    if (state.whole_cells && !state.current_cell && !state.in_value && !state.in_formula &&
        !state.in_phonetic) {
      // Between cells every event but the tags above is ignored, so the reader may step
      // over them without handing them out (rows, blanks, unknown elements, comments).
      if (!at_cell_tag(reader.buffered()) && !reader.skip_unwanted(matters_between_cells))
          [[unlikely]] {
        return error(reader.error_text());
      }
      std::string_view buffered = reader.buffered();
      if (at_cell_tag(buffered)) {
        Status failure;
        switch (take_plain_cell(reader, buffered, state, strings, out, failure)) {
          case PlainCell::Taken:
            return true;
          case PlainCell::Failed:
            return std::move(failure).take_error();
          case PlainCell::NotPlain:
            break;
        }
      }
    }
    if (!reader.next(event)) [[unlikely]]
      return error(reader.error_text());
    switch (event.kind) {
      case xml::EventKind::Start:
        switch (short_local_name(event)) {
          case 'c':
            // From a value: clang 14 refuses emplace() without arguments for a nested type.
            state.current_cell.emplace(CellReader::OpenCell{});
            VEMORA_TRY(read_cell_attributes(event, *state.current_cell));
            state.value_bytes.clear();
            state.formula_bytes.clear();
            state.formula_attributes.clear();
            state.formula_type.reset();
            state.shared_index.reset();
            state.in_phonetic = false;
            break;
          case 'v':
          case 't':
            if (state.in_phonetic) break;
            state.in_value = true;
            if (state.current_cell) state.current_cell->has_value = true;
            break;
          case 'f':
            state.in_formula = true;
            VEMORA_TRY(read_formula_attributes(event, state));
            break;
          default:
            if (state.current_cell && event.local() == "rPh") state.in_phonetic = true;
            break;
        }
        break;
      case xml::EventKind::Empty:
        switch (short_local_name(event)) {
          case 'c': {
            CellReader::OpenCell attributes;
            VEMORA_TRY(read_cell_attributes(event, attributes));
            start_output(attributes, out);
            return true;
          }
          case 'f':
            VEMORA_TRY(read_formula_attributes(event, state));
            state.in_formula = false;
            break;
          default:
            break;
        }
        break;
      case xml::EventKind::End:
        switch (short_local_name(event)) {
          case 'v':
          case 't':
            state.in_value = false;
            break;
          case 'f':
            state.in_formula = false;
            break;
          case '\0':  // a local name longer than one letter
            if (state.in_phonetic && event.local() == "rPh") state.in_phonetic = false;
            break;
          case 'c':
            state.in_value = false;
            state.in_formula = false;
            state.in_phonetic = false;
            if (state.current_cell) {
              VEMORA_TRY(finish_open_cell(state, strings, out));
              return true;
            }
            break;
          default:
            break;
        }
        break;
      case xml::EventKind::Text:
      case xml::EventKind::CData:
        // Character data of a CDATA section counts as text: dropping it would lose data.
        if (state.current_cell) {
          if (state.in_value) state.value_bytes.append(event.text);
          if (state.in_formula) state.formula_bytes.append(event.text);
        }
        break;
      case xml::EventKind::GeneralRef:
        if (state.current_cell && (state.in_value || state.in_formula)) {
          if (state.in_value) {
            size_t start = state.value_bytes.size();
            VEMORA_TRY(append_general_ref(state.value_bytes, event.text));
            if (state.in_formula) {
              state.formula_bytes.append(std::string_view(state.value_bytes).substr(start));
            }
          } else {
            VEMORA_TRY(append_general_ref(state.formula_bytes, event.text));
          }
        }
        break;
      case xml::EventKind::Eof:
        return false;
      default:
        break;
    }
  }
}

Result<std::unique_ptr<CellStream>> CellStream::open(const zip::Archive& archive,
                                                     std::string_view part_path,
                                                     const SharedStringTable& strings) {
  VEMORA_TRY_ASSIGN(zip::EntryReader entry, archive.open(part_path));
  return std::unique_ptr<CellStream>(new CellStream(std::move(entry), strings));
}

CellStream::CellStream(zip::EntryReader entry, const SharedStringTable& strings)
    : entry_(std::move(entry)), xml_(entry_, worksheet_reader_options()), strings_(strings) {}

}  // namespace vemora
