#include "workbook/whole_cell_reader.hpp"

#include "support/byte_scan.hpp"
#include "workbook/cell_assembly.hpp"

namespace vemora {

using namespace cell_assembly;

namespace {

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

}  // namespace vemora
