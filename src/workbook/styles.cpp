#include "workbook/styles.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "support/byte_stream.hpp"
#include "support/check.hpp"
#include "support/fnv.hpp"
#include "support/utf8.hpp"
#include "support/xml_reader.hpp"
#include "workbook/attribute_text.hpp"
#include "workbook/xml_text.hpp"

namespace vemora {

namespace {

// The built-in number-format codes by id; every other id has none.
constexpr std::array<std::pair<uint32_t, std::string_view>, 28> kBuiltinNumberFormats = {{
    {0, "General"},
    {1, "0"},
    {2, "0.00"},
    {3, "#,##0"},
    {4, "#,##0.00"},
    {9, "0%"},
    {10, "0.00%"},
    {11, "0.00E+00"},
    {12, "# ?/?"},
    {13, "# ?\?/?\?"},
    {14, "mm-dd-yy"},
    {15, "d-mmm-yy"},
    {16, "d-mmm"},
    {17, "mmm-yy"},
    {18, "h:mm AM/PM"},
    {19, "h:mm:ss AM/PM"},
    {20, "h:mm"},
    {21, "h:mm:ss"},
    {22, "m/d/yy h:mm"},
    {37, "#,##0 ;(#,##0)"},
    {38, "#,##0 ;[Red](#,##0)"},
    {39, "#,##0.00;(#,##0.00)"},
    {40, "#,##0.00;[Red](#,##0.00)"},
    {45, "mm:ss"},
    {46, "[h]:mm:ss"},
    {47, "mmss.0"},
    {48, "##0.0E+0"},
    {49, "@"},
}};

// An unsigned decimal: an optional leading "+", then one or more ASCII digits and nothing
// else, without overflow.
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  constexpr T kMax = static_cast<T>(~T{0});
  T value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    T digit = static_cast<T>(c - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = static_cast<T>(value * 10 + digit);
  }
  return value;
}

template <class T>
std::optional<T> attribute_number(const AttributeMap& attributes, std::string_view name) {
  auto it = attributes.find(name);
  if (it == attributes.end()) return std::nullopt;
  return parse_unsigned<T>(it->second);
}

enum class Section : uint8_t { kNone, kFonts, kFills, kBorders, kCellStyleXfs, kCellXfs };

std::optional<Section> section_named(std::string_view name) {
  if (name == "fonts") return Section::kFonts;
  if (name == "fills") return Section::kFills;
  if (name == "borders") return Section::kBorders;
  if (name == "cellStyleXfs") return Section::kCellStyleXfs;
  if (name == "cellXfs") return Section::kCellXfs;
  return std::nullopt;
}

// An xf id that means "no cell-style format": every parsed id at or above the list length
// means the same, so the largest one stands for absent and unparsable ids too.
constexpr uint64_t kNoXfId = UINT64_MAX;

// One xf entry of cellStyleXfs or cellXfs as read: its own texts in the pool and its ids.
struct StyleXf {
  StyleTextRef attrs = 0;
  StyleTextRef xml = 0;
  uint32_t num_fmt_id = 0;
  uint64_t font_id = 0;
  uint64_t fill_id = 0;
  uint64_t border_id = 0;
  uint64_t xf_id = kNoXfId;
};

// Appends the canonical start tag of `tag`: "<{local name} {canonical attribute text}>"
// or ".../>" for an empty-element tag, a later attribute of a local name replacing an
// earlier one. The space is always written. Nothing is appended on an attribute error.
Status element_start_to_xml(std::string& out, const xml::Event& tag, bool empty,
                            AttributeText& text) {
  const size_t begin = out.size();
  out.push_back('<');
  out.append(tag.local());
  out.push_back(' ');
  if (Status appended = text.append(out, tag.attributes(), RepeatedNames::kLastWins);
      !appended.ok()) {
    out.resize(begin);
    return appended;
  }
  out.append(empty ? "/>" : ">");
  return {};
}

// Reads the content of the element whose start tag was just read, up to and including
// its end tag, appending the canonical text of the content (not of the element's own
// tags) to `out`. The part is known to be UTF-8, so text is appended as it stands even
// where the reader splits it.
Status read_element_content(xml::Reader& reader, std::string& out, AttributeText& text) {
  size_t depth = 1;
  while (true) {
    VEMORA_TRY_ASSIGN(xml::Event event, reader.next());
    switch (event.kind) {
      case xml::EventKind::Start:
        VEMORA_TRY(element_start_to_xml(out, event, false, text));
        ++depth;
        break;
      case xml::EventKind::Empty:
        VEMORA_TRY(element_start_to_xml(out, event, true, text));
        break;
      case xml::EventKind::End:
        if (--depth == 0) return {};
        out.append("</");
        out.append(event.local());
        out.push_back('>');
        break;
      case xml::EventKind::Text:
      case xml::EventKind::CData:
        out.append(event.text);
        break;
      case xml::EventKind::GeneralRef:
        VEMORA_TRY(append_general_ref(out, event.text));
        break;
      case xml::EventKind::Eof:
        return error(std::string(kTruncatedStyleElement));
      default:
        break;  // comments, declarations, processing instructions, document types
    }
  }
}

// Feeds texts into an FNV-1a state. A long text that many signatures share is hashed once
// per distinct low byte of the state it is fed from, not once per use: FNV-1a's xor only
// touches the low byte, the low byte's course through a text depends on nothing but its
// own start, and each xor adds to the state an amount fixed by that course, so for states
// s and t with equal low bytes
//   fnv(s, text) = fnv(t, text) + (s - t) * prime^len(text)  (mod 2^64).
// A text therefore costs at most 256 passes however many formats share it.
class SharedTextHasher {
 public:
  explicit SharedTextHasher(const StyleList& list) : list_(list) {}

  void feed(Fnv64& hash, StyleTextRef ref) {
    std::string_view text = list_.text(ref);
    if (text.size() < kMinSharedLength) {
      hash.add(text);
      return;
    }
    uint64_t state = hash.value();
    uint64_t low = state & 0xff;
    auto [it, inserted] = runs_.try_emplace((uint64_t{ref} << 8) | low, 0);
    if (inserted) {
      Fnv64 run(low);
      run.add(text);
      it->second = run.value();
    }
    hash = Fnv64(it->second + (state - low) * prime_power(text.size()));
  }

 private:
  // Shorter texts are cheaper to hash again than to look up.
  static constexpr size_t kMinSharedLength = 256;

  static uint64_t prime_power(uint64_t exponent) {
    uint64_t result = 1;
    uint64_t base = kFnvPrime;
    while (exponent != 0) {
      if (exponent & 1) result *= base;
      base *= base;
      exponent >>= 1;
    }
    return result;
  }

  const StyleList& list_;
  std::unordered_map<uint64_t, uint64_t> runs_;  // (ref, low byte) -> fnv(low, text)
};

Fnv64 hash_of(std::string_view text) {
  Fnv64 hash;
  hash.add(text);
  return hash;
}

}  // namespace

std::optional<std::string_view> builtin_number_format(uint32_t id) {
  for (const auto& [builtin_id, code] : kBuiltinNumberFormats) {
    if (builtin_id == id) return code;
  }
  return std::nullopt;
}

size_t TextPieces::size() const {
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) total += piece[i].size();
  return total;
}

void TextPieces::append_to(std::string& out) const {
  out.reserve(out.size() + size());
  for (size_t i = 0; i < count; ++i) out.append(piece[i]);
}

std::string TextPieces::str() const {
  std::string out;
  append_to(out);
  return out;
}

bool pieces_equal(const TextPieces& a, const TextPieces& b) {
  if (a.size() != b.size()) return false;
  size_t ia = 0, ib = 0;
  std::string_view ra = a.count ? a.piece[0] : std::string_view();
  std::string_view rb = b.count ? b.piece[0] : std::string_view();
  while (true) {
    while (ra.empty() && ia + 1 < a.count) ra = a.piece[++ia];
    while (rb.empty() && ib + 1 < b.count) rb = b.piece[++ib];
    if (ra.empty() || rb.empty()) return ra.empty() && rb.empty();
    size_t n = std::min(ra.size(), rb.size());
    if (ra.substr(0, n) != rb.substr(0, n)) return false;
    ra.remove_prefix(n);
    rb.remove_prefix(n);
  }
}

TextPieces StyleList::nested_pieces(const ResolvedStyle& s) const {
  TextPieces out;
  if (s.base == kBareNestedStyle) {
    out.add(xml(s));
  } else if (s.base == kNoBaseStyle) {
    out.add("base=|");
    out.add(xml(s));
  } else {
    VEMORA_CHECK(s.base < bases_.size(), "a format's cell-style format is in its list");
    const ResolvedStyle& b = bases_[s.base];
    out.add("base=font=");
    out.add(font(b));
    out.add("|fill=");
    out.add(fill(b));
    out.add("|border=");
    out.add(border(b));
    out.add("|numFmt=");
    out.add(num_fmt(b));
    out.add("|attrs=");
    out.add(attrs(b));
    out.add("|nested=base=|");
    out.add(xml(b));
    out.add("|");
    out.add(xml(s));
  }
  return out;
}

// Builds a StyleList: the scan adds texts to the pool as it reads them, then every format
// is resolved to text references and, with the pool complete, hashed.
class StyleListBuilder {
 public:
  Result<StyleList> parse(std::string_view part_text);
  StyleList default_list();

 private:
  // Starts a text at the end of the pool; the caller appends to pool() and ends it.
  size_t begin_text() const { return list_.pool_.size(); }
  std::string& pool() { return list_.pool_; }
  StyleTextRef end_text(size_t begin) {
    if (list_.pool_.size() == begin) return 0;  // every empty text is text 0
    list_.ends_.push_back(list_.pool_.size());
    return static_cast<StyleTextRef>(list_.ends_.size() - 1);
  }
  StyleTextRef add_text(std::string_view text) {
    size_t begin = begin_text();
    pool().append(text);
    return end_text(begin);
  }

  Status read_xf(xml::Reader& reader, const xml::Event& tag, bool empty, Section section);
  Status read_component(xml::Reader& reader, const xml::Event& tag, bool empty,
                        std::vector<StyleTextRef>& list);
  Status read_num_fmt(const xml::Event& tag);

  StyleTextRef num_fmt_text(uint32_t id);
  StyleTextRef component_text(uint64_t id, const std::vector<StyleTextRef>& list);
  ResolvedStyle resolve_xf_style(const StyleXf& xf, size_t base_count);
  void hash_formats();

  StyleList list_;
  AttributeText attribute_text_;
  std::vector<StyleTextRef> fonts_, fills_, borders_;
  std::vector<StyleXf> style_xfs_, cell_xfs_;
  std::unordered_map<uint32_t, StyleTextRef> custom_formats_;
  std::unordered_map<uint32_t, StyleTextRef> fallback_formats_;  // built-in and "builtin:{}"
  std::unordered_map<uint64_t, StyleTextRef> missing_texts_;     // "missing:{}"
};

Status StyleListBuilder::read_xf(xml::Reader& reader, const xml::Event& tag, bool empty,
                                 Section section) {
  VEMORA_TRY_ASSIGN(AttributeMap attributes, element_attributes(tag));
  StyleXf xf;
  xf.num_fmt_id = attribute_number<uint32_t>(attributes, "numFmtId").value_or(0);
  xf.font_id = attribute_number<uint64_t>(attributes, "fontId").value_or(0);
  xf.fill_id = attribute_number<uint64_t>(attributes, "fillId").value_or(0);
  xf.border_id = attribute_number<uint64_t>(attributes, "borderId").value_or(0);
  xf.xf_id = attribute_number<uint64_t>(attributes, "xfId").value_or(kNoXfId);
  for (std::string_view id : {"xfId", "fontId", "fillId", "borderId", "numFmtId"}) {
    auto it = attributes.find(id);
    if (it != attributes.end()) attributes.erase(it);
  }
  xf.attrs = add_text(joined_attribute_text(std::move(attributes)));
  if (!empty) {
    size_t begin = begin_text();
    VEMORA_TRY(read_element_content(reader, pool(), attribute_text_));
    xf.xml = end_text(begin);
  }
  (section == Section::kCellXfs ? cell_xfs_ : style_xfs_).push_back(xf);
  return {};
}

Status StyleListBuilder::read_component(xml::Reader& reader, const xml::Event& tag, bool empty,
                                        std::vector<StyleTextRef>& list) {
  size_t begin = begin_text();
  VEMORA_TRY(element_start_to_xml(pool(), tag, empty, attribute_text_));
  if (!empty) {
    // The tag's views die with the reader's next event.
    std::string name(tag.local());
    VEMORA_TRY(read_element_content(reader, pool(), attribute_text_));
    pool().append("</");
    pool().append(name);
    pool().push_back('>');
  }
  list.push_back(end_text(begin));
  return {};
}

Status StyleListBuilder::read_num_fmt(const xml::Event& tag) {
  VEMORA_TRY_ASSIGN(AttributeMap attributes, element_attributes(tag));
  std::optional<uint32_t> id = attribute_number<uint32_t>(attributes, "numFmtId");
  auto code = attributes.find("formatCode");
  if (id && code != attributes.end()) custom_formats_[*id] = add_text(code->second);
  return {};
}

Result<StyleList> StyleListBuilder::parse(std::string_view part_text) {
  MemoryStream stream(part_text);
  xml::Reader reader(stream);
  Section section = Section::kNone;
  bool done = false;
  while (!done) {
    VEMORA_TRY_ASSIGN(xml::Event event, reader.next());
    std::string_view name = event.local();
    bool in_xfs = section == Section::kCellStyleXfs || section == Section::kCellXfs;
    switch (event.kind) {
      case xml::EventKind::Start:
      case xml::EventKind::Empty: {
        const bool empty = event.kind == xml::EventKind::Empty;
        if (auto named = section_named(name); named && !empty) {
          section = *named;
        } else if (name == "xf" && in_xfs) {
          VEMORA_TRY(read_xf(reader, event, empty, section));
        } else if (name == "font" && section == Section::kFonts) {
          VEMORA_TRY(read_component(reader, event, empty, fonts_));
        } else if (name == "fill" && section == Section::kFills) {
          VEMORA_TRY(read_component(reader, event, empty, fills_));
        } else if (name == "border" && section == Section::kBorders) {
          VEMORA_TRY(read_component(reader, event, empty, borders_));
        } else if (name == "numFmt") {
          VEMORA_TRY(read_num_fmt(event));
          if (!empty) {
            // The content is checked like every element read whole, then dropped.
            size_t begin = begin_text();
            VEMORA_TRY(read_element_content(reader, pool(), attribute_text_));
            pool().resize(begin);
          }
        }
        break;
      }
      case xml::EventKind::End:
        if (section_named(name)) section = Section::kNone;
        break;
      case xml::EventKind::Eof:
        done = true;
        break;
      default:
        break;
    }
  }

  if (cell_xfs_.empty()) return default_list();

  // Custom number formats are complete only now, so formats are resolved after the scan.
  list_.bases_.reserve(style_xfs_.size());
  for (const StyleXf& xf : style_xfs_) list_.bases_.push_back(resolve_xf_style(xf, 0));
  list_.styles_.reserve(cell_xfs_.size());
  for (const StyleXf& xf : cell_xfs_) {
    list_.styles_.push_back(resolve_xf_style(xf, list_.bases_.size()));
  }
  std::vector<StyleXf>().swap(style_xfs_);
  std::vector<StyleXf>().swap(cell_xfs_);
  hash_formats();
  return std::move(list_);
}

StyleTextRef StyleListBuilder::num_fmt_text(uint32_t id) {
  auto custom = custom_formats_.find(id);
  if (custom != custom_formats_.end()) return custom->second;
  auto [it, inserted] = fallback_formats_.try_emplace(id, 0);
  if (inserted) {
    if (auto code = builtin_number_format(id)) {
      it->second = add_text(*code);
    } else {
      it->second = add_text("builtin:" + std::to_string(id));
    }
  }
  return it->second;
}

StyleTextRef StyleListBuilder::component_text(uint64_t id, const std::vector<StyleTextRef>& list) {
  if (id < list.size()) return list[id];
  auto [it, inserted] = missing_texts_.try_emplace(id, 0);
  if (inserted) it->second = add_text("missing:" + std::to_string(id));
  return it->second;
}

ResolvedStyle StyleListBuilder::resolve_xf_style(const StyleXf& xf, size_t base_count) {
  ResolvedStyle style;
  style.num_fmt = num_fmt_text(xf.num_fmt_id);
  style.font = component_text(xf.font_id, fonts_);
  style.fill = component_text(xf.fill_id, fills_);
  style.border = component_text(xf.border_id, borders_);
  style.attrs = xf.attrs;
  style.xml = xf.xml;
  style.base = xf.xf_id < base_count ? static_cast<uint32_t>(xf.xf_id) : kNoBaseStyle;
  return style;
}

// Signature of a format:  "base=" D "|font=" F "|fill=" L "|border=" B "|numFmt=" N
//                         "|attrs=" A "|xml=" X
// Description of a cell-style format, which has no base of its own:
//                         "font=" F "|fill=" L "|border=" B "|numFmt=" N "|attrs=" A
//                         "|nested=base=|" X
// The state after "base=" D depends only on the base, so it is computed once per base.
void StyleListBuilder::hash_formats() {
  SharedTextHasher shared(list_);
  const StyleList& l = list_;
  auto feed_components = [&](Fnv64& h, const ResolvedStyle& s, std::string_view font_label) {
    h.add(font_label);
    shared.feed(h, s.font);
    h.add("|fill=");
    shared.feed(h, s.fill);
    h.add("|border=");
    shared.feed(h, s.border);
    h.add("|numFmt=");
    shared.feed(h, s.num_fmt);
  };

  const Fnv64 no_base = hash_of("base=");
  std::vector<Fnv64> after_base;
  after_base.reserve(list_.bases_.size());
  for (ResolvedStyle& base : list_.bases_) {
    Fnv64 h = no_base;
    feed_components(h, base, "|font=");
    h.add("|attrs=");
    shared.feed(h, base.attrs);
    h.add("|xml=");
    shared.feed(h, base.xml);
    base.hash = h.value();

    Fnv64 d = no_base;
    feed_components(d, base, "font=");
    d.add("|attrs=");
    shared.feed(d, base.attrs);
    d.add("|nested=base=|");
    shared.feed(d, base.xml);
    after_base.push_back(d);
  }
  for (ResolvedStyle& style : list_.styles_) {
    Fnv64 h = style.base == kNoBaseStyle ? no_base : after_base[style.base];
    feed_components(h, style, "|font=");
    h.add("|attrs=");
    h.add(l.attrs(style));
    h.add("|xml=");
    h.add(l.xml(style));
    style.hash = h.value();
  }
}

StyleList StyleListBuilder::default_list() {
  StyleList list;
  std::string_view code = "builtin:0";
  list.pool_.assign(code);
  list.ends_.push_back(code.size());
  ResolvedStyle style;
  style.num_fmt = 1;
  style.base = kBareNestedStyle;
  // The default style hashes its base-description form, not a signature.
  style.hash = hash_of("font=|fill=|border=|numFmt=builtin:0|attrs=|nested=").value();
  list.styles_.push_back(style);
  return list;
}

StyleList default_style_list() {
  return StyleListBuilder().default_list();
}

Result<StyleList> parse_styles(std::string_view part_text) {
  return StyleListBuilder().parse(part_text);
}

Result<StyleList> read_styles(const zip::Archive& package) {
  std::optional<size_t> index = package.find(kStylesPartName);
  if (!index) return default_style_list();
  VEMORA_TRY_ASSIGN(zip::EntryReader entry, package.open(*index));
  uint64_t size = package.entry(*index).uncompressed_size;
  if (size > kMaxStylesPartSize) {
    return error("metadata part is too large: " + std::string(kStylesPartName));
  }
  std::string bytes;
  bytes.reserve(size);
  VEMORA_TRY(zip::read_to_end(entry, bytes));
  if (std::optional<std::string> fault = utf8_error(bytes)) return error(std::move(*fault));
  return parse_styles(bytes);
}

uint64_t cell_style_hash(const StyleList& styles, uint32_t style) {
  if (style < styles.size()) return styles[style].hash;
  Fnv64 hash;
  hash.add_u64(style);
  return hash.value();
}

}  // namespace vemora
