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
#include "xlsx_compare/cell_verdict.hpp"
#include "xlsx_compare/change_list.hpp"
#include "xlsx_compare/comparison_rules.hpp"
#include "xlsx_compare/comparison_types.hpp"
#include "xlsx_compare/format_comparison.hpp"

namespace vemora {

// The records and counts of one positional merge of two ordered cell streams, as
// merge_positions drives it; whoever reads the streams (on this thread or from producer
// threads) feeds it every cell in (row, column) order, and the records come out in that
// order.
class PositionalMerge {
 public:
  PositionalMerge(const StyleList& before_styles, const StyleList& after_styles,
                  std::string_view sheet, const ComparisonRules* rules, ChangeList& changes)
      : cells_(before_styles, after_styles, rules, FormulaComparison::as_written),
        formats_(before_styles, after_styles),
        sheet_(sheet),
        rules_(rules),
        changes_(changes) {}

  // Which side's cell comes first: negative for the before cell, positive for the after
  // cell, 0 for the same position (rows first, then columns).
  static int order(const Cell& before, const Cell& after) {
    if (before.row != after.row) return before.row < after.row ? -1 : 1;
    if (before.column != after.column) return before.column < after.column ? -1 : 1;
    return 0;
  }

  // A cell at a position that the other side does not hold: an "entered" record when it
  // is not excluded and holds a value or a formula.
  void one_sided(const Cell& cell, Side side);

  // Two cells at the same position: value, formula and format records, in that order.
  void compared(const Cell& before, const Cell& after);

  const SheetCounts& counts() const { return counts_; }

 private:
  CellComparer cells_;
  FormatComparer formats_;
  std::string_view sheet_;
  const ComparisonRules* rules_;
  ChangeList& changes_;
  SheetCounts counts_;
};

// Compares one sheet pair position by position. Appends the records to `changes` and
// returns the counts; the first error of either stream is returned unchanged.
Result<SheetCounts> compare_positional_sheet(CellStream& before, CellStream& after,
                                             const StyleList& before_styles,
                                             const StyleList& after_styles, std::string_view sheet,
                                             const ComparisonRules* rules, ChangeList& changes);

// Lists every cell with a value or a formula of a sheet present in one workbook only
// (`side`: the workbook that holds it) as an "entered" record. Nothing is compared: the
// returned `cells` is 0.
Result<SheetCounts> record_one_sided_sheet(CellStream& sheet_cells, std::string_view sheet,
                                           Side side, const ComparisonRules* rules,
                                           ChangeList& changes);

}  // namespace vemora
