// Comparison of cells by position, without row or column alignment: one sheet pair
// present in both workbooks cell position against the same position, and the listing of
// the cells of a sheet present in one workbook only. Both pull cells from worksheet cell
// streams in document order and never hold a sheet whole.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "workbook/cell.hpp"
#include "workbook/cell_stream.hpp"
#include "workbook/styles.hpp"
#include "xlsx_compare/cell_comparison.hpp"
#include "xlsx_compare/change_list.hpp"
#include "xlsx_compare/comparison_rules.hpp"
#include "xlsx_compare/comparison_types.hpp"
#include "xlsx_compare/format_comparison.hpp"

namespace vemora {

// The records and counts of one positional merge of two ordered cell streams. Whoever
// reads the streams (on this thread or from producer threads) feeds every cell through
// `extend` and then each position through `one_sided` or `compared`, in (row, column)
// order; the records come out in that order.
class PositionalMerge {
 public:
  PositionalMerge(const StyleList& before_styles, const StyleList& after_styles,
                  std::string_view sheet, const ComparisonRules* rules, ChangeList& changes)
      : formats_(before_styles, after_styles),
        values_(rules),
        sheet_(sheet),
        rules_(rules),
        changes_(changes) {}

  // Raises the row and column extents to cover `cell`.
  void extend(const Cell& cell) {
    uint32_t rows = cell.row == UINT32_MAX ? UINT32_MAX : cell.row + 1;
    uint32_t columns = cell.column == UINT32_MAX ? UINT32_MAX : cell.column + 1;
    if (rows > counts_.row_count) counts_.row_count = rows;
    if (columns > counts_.column_count) counts_.column_count = columns;
  }

  // A cell at a position that the other side does not hold: an "entered" record when it
  // is not excluded and holds a value or a formula.
  void one_sided(const Cell& cell, bool before_side);

  // Two cells at the same position: value, formula and format records, in that order.
  void compared(const Cell& before, const Cell& after);

  // Which side's cell comes first: negative for the before cell, positive for the after
  // cell, 0 for the same position (rows first, then columns).
  static int order(const Cell& before, const Cell& after) {
    if (before.row != after.row) return before.row < after.row ? -1 : 1;
    if (before.column != after.column) return before.column < after.column ? -1 : 1;
    return 0;
  }

  const SheetCounts& counts() const { return counts_; }

 private:
  FormatComparer formats_;
  ValueComparer values_;
  std::string_view sheet_;
  const ComparisonRules* rules_;
  ChangeList& changes_;
  SheetCounts counts_;
};

// Runs the merge of two ordered cell sides to the end of both. A side has
// `const Cell* current()`, its current cell or nullptr once it has ended, and
// `Status advance()`, which moves to its next cell (the first one on the first call).
// The first error of either side, in merge order, is returned unchanged: the before side
// is read first where both move.
template <class Side>
Result<SheetCounts> merge_positions(Side& before, Side& after, PositionalMerge& merge) {
  VEMORA_TRY(before.advance());
  VEMORA_TRY(after.advance());
  while (true) {
    const Cell* b = before.current();
    const Cell* a = after.current();
    if (!b && !a) break;
    if (b) merge.extend(*b);
    if (a) merge.extend(*a);
    int order = !a ? -1 : !b ? 1 : PositionalMerge::order(*b, *a);
    if (order < 0) {
      merge.one_sided(*b, true);
      VEMORA_TRY(before.advance());
    } else if (order > 0) {
      merge.one_sided(*a, false);
      VEMORA_TRY(after.advance());
    } else {
      merge.compared(*b, *a);
      VEMORA_TRY(before.advance());
      VEMORA_TRY(after.advance());
    }
  }
  return merge.counts();
}

// Compares one sheet pair position by position. Appends the records to `changes` and
// returns the counts; the first error of either stream is returned unchanged.
Result<SheetCounts> compare_positional_sheet(CellStream& before, CellStream& after,
                                             const StyleList& before_styles,
                                             const StyleList& after_styles, std::string_view sheet,
                                             const ComparisonRules* rules, ChangeList& changes);

// Lists every cell with a value or a formula of a sheet present in one workbook only
// (`before_side`: it exists only in the before workbook) as an "entered" record. Nothing
// is compared: the returned `cells` is 0.
Result<SheetCounts> record_one_sided_sheet(CellStream& sheet_cells, std::string_view sheet,
                                           bool before_side, const ComparisonRules* rules,
                                           ChangeList& changes);

}  // namespace vemora
