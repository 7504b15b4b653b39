/*
 * Turns a pair of style indexes into the list of format aspects that differ, and that list into
 * texts or change records. Each index is resolved to six texts in a short-lived view, two views
 * are reduced to a bit mask, and the mask then picks which texts are read again for output. Bit
 * number, StyleAspect value and position in kStyleAspectTexts must stay the same numbering
 * throughout. FormatComparer keeps masks per index pair, so a repeated pair skips the text
 * comparison.
 */
#include "xlsx_compare/format_comparison.hpp"

#include <charconv>
#include <cstring>

namespace vemora {

namespace {

// The six texts of one side's format as views into its style list; nothing is copied.
// A style index past the list has five empty texts and nested "styleId={index}".
class FormatView {
 public:
  FormatView(uint32_t style, const StyleList& styles) {
    if (style < styles.size()) {
      const ResolvedStyle& s = styles[style];
      // Listed in StyleAspect order, because flat() uses the enum's value as the array index.
      flat_ = {styles.num_fmt(s), styles.font(s), styles.fill(s), styles.border(s),
               styles.attrs(s)};
      nested_ = styles.nested_pieces(s);
    } else {
      constexpr std::string_view kPrefix = "styleId=";
      std::memcpy(id_text_, kPrefix.data(), kPrefix.size());
      // The prefix takes 8 characters and a uint32_t at most 10 digits, so 18 of the 24 bytes are
      // the most ever used and the conversion cannot run out of room.
      char* end = std::to_chars(id_text_ + kPrefix.size(), id_text_ + sizeof id_text_, style).ptr;
      nested_.add(std::string_view(id_text_, static_cast<size_t>(end - id_text_)));
    }
  }
  // nested_ can refer to id_text_ inside this same object, so a copy would point into the buffer
  // of the original.
  FormatView(const FormatView&) = delete;
  FormatView& operator=(const FormatView&) = delete;

  bool same(StyleAspect aspect, const FormatView& other) const {
    if (aspect == StyleAspect::kNested) return pieces_equal(nested_, other.nested_);
    return flat(aspect) == other.flat(aspect);
  }

  std::string text(StyleAspect aspect) const {
    if (aspect == StyleAspect::kNested) return nested_.str();
    return std::string(flat(aspect));
  }

  // The text of `aspect`: a view into the style list, or the nested pieces joined in
  // `scratch`.
  std::string_view text(StyleAspect aspect, std::string& scratch) const {
    // Of the two cases just the nested one writes to `scratch`; its view holds until the caller
    // changes that string again.
    if (aspect != StyleAspect::kNested) return flat(aspect);
    scratch = nested_.str();
    return scratch;
  }

 private:
  std::string_view flat(StyleAspect aspect) const { return flat_[static_cast<size_t>(aspect)]; }

  std::array<std::string_view, 5> flat_{};
  TextPieces nested_;
  char id_text_[24];
};

constexpr StyleAspect aspect_at(size_t i) {
  return static_cast<StyleAspect>(i);
}

}  // namespace

CellStyleTexts cell_style_texts(uint32_t style, const StyleList& styles) {
  FormatView view(style, styles);
  return CellStyleTexts{view.text(StyleAspect::kNumFmt), view.text(StyleAspect::kFont),
                        view.text(StyleAspect::kFill),   view.text(StyleAspect::kBorder),
                        view.text(StyleAspect::kAttrs),  view.text(StyleAspect::kNested)};
}

uint8_t differing_style_aspects(uint32_t before_style, uint32_t after_style,
                                const StyleList& before_styles, const StyleList& after_styles) {
  FormatView before(before_style, before_styles);
  FormatView after(after_style, after_styles);
  uint8_t mask = 0;
  for (size_t i = 0; i < kStyleAspectCount; ++i) {
    // Fonts and borders differing set bits 1 and 3, giving 2 + 8 = 10. Indexes 7 and 9, both past
    // their lists, agree on the five empty texts and differ in the nested one: 32.
    if (!before.same(aspect_at(i), after)) mask |= static_cast<uint8_t>(1u << i);
  }
  return mask;
}

std::vector<StyleAspectChange> diff_cell_style(const Cell& before, const Cell& after,
                                               const StyleList& before_styles,
                                               const StyleList& after_styles) {
  std::vector<StyleAspectChange> changes;
  uint8_t mask = differing_style_aspects(before.style, after.style, before_styles, after_styles);
  if (mask == 0) return changes;
  FormatView b(before.style, before_styles);
  FormatView a(after.style, after_styles);
  for (size_t i = 0; i < kStyleAspectCount; ++i) {
    if (!(mask & (1u << i))) continue;
    changes.push_back(StyleAspectChange{b.text(aspect_at(i)), a.text(aspect_at(i)),
                                        kStyleAspectTexts[i].label,
                                        kStyleAspectTexts[i].description});
  }
  return changes;
}

void append_format_records(const CellChange& record, uint8_t aspects, uint32_t before_style,
                           uint32_t after_style, const StyleList& before_styles,
                           const StyleList& after_styles, ChangeList& out) {
  if (aspects == 0) return;
  FormatView b(before_style, before_styles);
  FormatView a(after_style, after_styles);
  // The records are given as views: a long format text is not copied per cell on its way
  // into the list.
  std::string cell, before_scratch, after_scratch;
  CellChangeView change = view_of(record);
  change.kind = kind::kFormat;
  for (size_t i = 0; i < kStyleAspectCount; ++i) {
    if (!(aspects & (1u << i))) continue;
    cell.assign(record.cell);
    cell.append(kFormatCellSeparator);
    cell.append(kStyleAspectTexts[i].label);
    // Set after the appends, which may move the string's buffer and leave an earlier view
    // dangling.
    change.cell = cell;
    change.before = b.text(aspect_at(i), before_scratch);
    change.after = a.text(aspect_at(i), after_scratch);
    change.description = kStyleAspectTexts[i].description;
    out.push_back(change);
  }
}

uint8_t FormatComparer::aspects(uint32_t before_style, uint32_t after_style) {
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined. Before 3 and after
  // 5 give 12884901893; the swapped pair gets another key, as the indexes belong to different
  // lists.
  uint64_t key = (uint64_t{before_style} << 32) | after_style;
  auto found = memo_.find(key);
  if (found != memo_.end()) return found->second;
  uint8_t mask = differing_style_aspects(before_style, after_style, before_, after_);
  // Emptying the whole memo at 65536 entries costs recomputation but changes no result, as a mask
  // follows from the indexes and lists alone.
  if (memo_.size() >= kMemoLimit) memo_.clear();
  memo_.emplace(key, mask);
  return mask;
}

}  // namespace vemora
