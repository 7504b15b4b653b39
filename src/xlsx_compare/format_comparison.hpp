// Cell format comparison: which aspects of two corresponding cells' formats differ, and
// the "format" change records that report them, one per aspect, each with its Korean
// label and description. Formats are compared by style hash first; texts are looked at
// only for cell pairs whose hashes differ.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "workbook/cell.hpp"
#include "workbook/styles.hpp"
#include "xlsx_compare/change_list.hpp"
#include "xlsx_compare/comparison_types.hpp"
#include "xlsx_compare/record_texts.hpp"

namespace vemora {

// The aspects of a format, in the order in which they are compared and reported.
enum class StyleAspect : uint8_t { kNumFmt, kFont, kFill, kBorder, kAttrs, kNested };
inline constexpr size_t kStyleAspectCount = 6;
static_assert(kStyleAspectTexts.size() == kStyleAspectCount, "one text per format aspect");

// The separator between a format record's address and its aspect label.
inline constexpr std::string_view kFormatCellSeparator = " · ";

// The six comparable texts of one cell's format.
struct CellStyleTexts {
  std::string num_fmt;
  std::string font;
  std::string fill;
  std::string border;
  std::string attrs;
  std::string nested;
};

// One differing aspect.
struct StyleAspectChange {
  std::string before;
  std::string after;
  std::string_view label;
  std::string_view description;
};

// The texts of format `style` of `styles`; an index past the list gives five empty texts
// and nested "styleId={style}".
CellStyleTexts cell_style_texts(uint32_t style, const StyleList& styles);
inline CellStyleTexts cell_style_texts(const Cell& cell, const StyleList& styles) {
  return cell_style_texts(cell.style, styles);
}

// Bit (1 << aspect) is set for every aspect whose texts differ between the before format
// and the after format. Compares without copying any text.
uint8_t differing_style_aspects(uint32_t before_style, uint32_t after_style,
                                const StyleList& before_styles, const StyleList& after_styles);

// The differing aspects of two cells' formats, in aspect order (none when all six texts
// agree). Never fails.
std::vector<StyleAspectChange> diff_cell_style(const Cell& before, const Cell& after,
                                               const StyleList& before_styles,
                                               const StyleList& after_styles);

// Appends one "format" record per aspect in `aspects` (a mask as differing_style_aspects
// gives): each is `record` (the cell-level record the comparison built for this cell
// pair, kind "format") with its cell "{address} · {label}", the aspect's before and after
// texts and the aspect's description.
void append_format_records(const CellChange& record, uint8_t aspects, uint32_t before_style,
                           uint32_t after_style, const StyleList& before_styles,
                           const StyleList& after_styles, ChangeList& out);

// Compares the formats of corresponding cells for one comparison: the two workbooks'
// style lists and a bounded memo of the aspects that differ per pair of style indexes,
// so that many cells with the same pair of formats compare their texts once. Belongs to
// one thread.
class FormatComparer {
 public:
  FormatComparer(const StyleList& before_styles, const StyleList& after_styles)
      : before_(before_styles), after_(after_styles) {}

  // The aspect mask of differing_style_aspects, memoised.
  uint8_t aspects(uint32_t before_style, uint32_t after_style);

  // The format records of a pair of corresponding cells whose style hashes differ: one
  // per differing aspect, appended to `out`, each built from the record that
  // `make_record()` returns (kind "format", as the comparison builds its other cell-level
  // records). Nothing is appended when no aspect's text differs.
  template <class MakeRecord>
  void append_records(const Cell& before, const Cell& after, MakeRecord&& make_record,
                      ChangeList& out) {
    uint8_t mask = aspects(before.style, after.style);
    if (mask != 0) {
      const CellChange record = make_record();
      append_format_records(record, mask, before.style, after.style, before_, after_, out);
    }
  }

 private:
  static constexpr size_t kMemoLimit = 1 << 16;
  const StyleList& before_;
  const StyleList& after_;
  std::unordered_map<uint64_t, uint8_t> memo_;
};

}  // namespace vemora
