// The styles reader: every cell format of "xl/styles.xml" reduced to six comparable
// texts (number format, font, fill, border, own attributes, inherited and nested
// formatting) and the 64-bit hash of its signature text, so that a cell's style index
// selects its format directly and two cells' formats are compared by one hash.
//
// A styles part may hold many formats over one large font, fill, border, number-format
// code or cell-style format. Each such text is therefore kept once in the list's text
// pool, formats refer to it by index, and signature hashes are computed from the shared
// pieces without ever building a per-format signature or nested text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/check.hpp"
#include "support/result.hpp"
#include "support/zip_reader.hpp"

namespace vemora {

inline constexpr std::string_view kStylesPartName = "xl/styles.xml";
// The largest styles part read; a larger recorded size is refused before any byte is read.
inline constexpr uint64_t kMaxStylesPartSize = 67108864;  // 64 MiB
// The signature hash of the default style (no styles part, or no cell format in it).
inline constexpr uint64_t kDefaultStyleHash = 0x161d34cbe3b6f932ULL;

inline constexpr std::string_view kTruncatedStyleElement = "truncated style element";

// The built-in number-format code of `id`, or nothing for an id without one.
std::optional<std::string_view> builtin_number_format(uint32_t id);

// Index of a text in a StyleList's pool. Text 0 is always the empty text.
using StyleTextRef = uint32_t;

// `ResolvedStyle::base` values that are not indexes of a cell-style format.
inline constexpr uint32_t kNoBaseStyle = 0xFFFFFFFF;      // nested = "base=|" + xml
inline constexpr uint32_t kBareNestedStyle = 0xFFFFFFFE;  // nested = xml (the default style)

// One cell format in comparable form. Its texts live in the owning StyleList:
//   num_fmt  the custom code of its number-format id, else the built-in code, else
//            "builtin:{id}";
//   font, fill, border  the canonical text of the referenced entry, or "missing:{id}";
//   attrs    its own attributes other than the five ids, "{name}={value}" sorted and
//            joined by ";";
//   nested   "base=" + the description of the cell-style format it inherits from (empty
//            without one) + "|" + xml, the canonical text of its child elements.
// `hash` is the FNV-1a of the signature text
//   "base={}|font={}|fill={}|border={}|numFmt={}|attrs={}|xml={}",
// which itself is never kept.
struct ResolvedStyle {
  StyleTextRef num_fmt = 0;
  StyleTextRef font = 0;
  StyleTextRef fill = 0;
  StyleTextRef border = 0;
  StyleTextRef attrs = 0;
  StyleTextRef xml = 0;
  uint32_t base = kNoBaseStyle;  // index into StyleList::bases(), or one of the two forms
  uint64_t hash = 0;
};

// A text given as consecutive pieces (the nested text is never stored whole).
struct TextPieces {
  static constexpr size_t kMaxPieces = 15;
  std::array<std::string_view, kMaxPieces> piece{};
  size_t count = 0;

  void add(std::string_view text) {
    VEMORA_CHECK(count < kMaxPieces, "a pieced text has room for its pieces");
    piece[count++] = text;
  }
  size_t size() const;
  void append_to(std::string& out) const;
  std::string str() const;
};

// Whether two piece-wise texts are equal byte for byte.
bool pieces_equal(const TextPieces& a, const TextPieces& b);

// The cell formats of one workbook, indexed by style index, with the texts they share.
// Never empty once read. Immutable after reading; may be read from several threads.
class StyleList {
 public:
  size_t size() const { return styles_.size(); }
  const ResolvedStyle& operator[](size_t index) const { return styles_[index]; }
  std::span<const ResolvedStyle> styles() const { return styles_; }
  // The resolved cell-style formats that cell formats inherit from.
  std::span<const ResolvedStyle> bases() const { return bases_; }

  std::string_view text(StyleTextRef ref) const {
    uint64_t begin = ref == 0 ? 0 : ends_[ref - 1];
    return std::string_view(pool_).substr(begin, ends_[ref] - begin);
  }
  std::string_view num_fmt(const ResolvedStyle& s) const { return text(s.num_fmt); }
  std::string_view font(const ResolvedStyle& s) const { return text(s.font); }
  std::string_view fill(const ResolvedStyle& s) const { return text(s.fill); }
  std::string_view border(const ResolvedStyle& s) const { return text(s.border); }
  std::string_view attrs(const ResolvedStyle& s) const { return text(s.attrs); }
  std::string_view xml(const ResolvedStyle& s) const { return text(s.xml); }
  // The nested text of `s` (a format of this list) as pieces viewing this list's pool.
  TextPieces nested_pieces(const ResolvedStyle& s) const;
  std::string nested(const ResolvedStyle& s) const { return nested_pieces(s).str(); }
  // Bytes of text held for all formats together.
  size_t pool_size() const { return pool_.size(); }

 private:
  friend class StyleListBuilder;
  std::string pool_;                   // every text, back to back
  std::vector<uint64_t> ends_{0};      // end offset of each text; text 0 is empty
  std::vector<ResolvedStyle> bases_;   // resolved cellStyleXfs
  std::vector<ResolvedStyle> styles_;  // resolved cellXfs
};

// The list holding only the default style: number format "builtin:0", the other texts
// empty and hash kDefaultStyleHash.
StyleList default_style_list();

// Reads the styles part of an open package. No "xl/styles.xml" entry, or no cell format
// in it, gives the default style list. Errors: the archive reader's text when the entry
// cannot be opened or read, "metadata part is too large: xl/styles.xml" for a recorded
// size above 64 MiB, the UTF-8 decoder's text, the XML reader's text, an attribute or
// reference error, and "truncated style element".
Result<StyleList> read_styles(const zip::Archive& package);

// Reads styles from the text of a styles part (already checked to be UTF-8).
Result<StyleList> parse_styles(std::string_view part_text);

// The style hash of a cell with style index `style` against its own workbook's list: the
// format's signature hash, or for an index past the list the FNV-1a of the index as
// eight little-endian bytes.
uint64_t cell_style_hash(const StyleList& styles, uint32_t style);

}  // namespace vemora
