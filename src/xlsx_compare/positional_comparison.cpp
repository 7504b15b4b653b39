/*
 * Reports differences between cells at equal positions by pulling both streams in step, one
 * current cell per side. StreamSide adapts a stream to merge_positions, which hands each cell or
 * pair to PositionalMerge, and that widens the extents and appends records. A sheet found on one
 * side skips the merge and loops over its stream, sharing the same one-sided recording. Both
 * streams must come in row, then column order, or matching cells would be reported as one-sided.
 */
#include "xlsx_compare/positional_comparison.hpp"

#include "xlsx_compare/cell_comparison.hpp"
#include "xlsx_compare/cell_verdict.hpp"
#include "xlsx_compare/position_merge.hpp"

namespace vemora {

namespace {

// Raises the row and column extents of `counts` to cover `cell`.
void extend(SheetCounts& counts, const Cell& cell) {
  // Row 4 gives 5 rows. The largest index stays as it is, because adding 1 would wrap to 0 and
  // lose the extent.
  uint32_t rows = cell.row == UINT32_MAX ? UINT32_MAX : cell.row + 1;
  uint32_t columns = cell.column == UINT32_MAX ? UINT32_MAX : cell.column + 1;
  if (rows > counts.row_count) counts.row_count = rows;
  if (columns > counts.column_count) counts.column_count = columns;
}

void record_one_sided_cell(const Cell& cell, Side side, std::string_view sheet,
                           const ComparisonRules* rules, ChangeList& changes, SheetCounts& counts) {
  // Exactly one pointer is set; the null one marks the side that has no cell here.
  const Cell* before = side == Side::before ? &cell : nullptr;
  const Cell* after = side == Side::before ? nullptr : &cell;
  if (!holds_content(cell) || is_excluded(sheet, before, after, rules)) return;
  changes.push_back(describe_cell_change(sheet, kind::kEntered, before, after));
  ++counts.counters.value_changes;
}

// One cell stream as a side of the merge. One cell per side, reused for the whole sheet:
// no allocation per cell once its buffers have grown.
class StreamSide {
 public:
  explicit StreamSide(CellStream& stream) : stream_(stream) {}
  const Cell* current() const { return have_ ? &cell_ : nullptr; }
  // Overwrites the cell that current() pointed to, so the merge must finish with it first. At the
  // end of the stream have_ turns false and current() gives nullptr.
  Status advance() {
    VEMORA_TRY_ASSIGN(have_, stream_.next(cell_));
    return {};
  }

 private:
  CellStream& stream_;
  Cell cell_;
  bool have_ = false;
};

}  // namespace

void PositionalMerge::one_sided(const Cell& cell, Side side) {
  // Extents grow before the exclusion and content checks, so excluded or empty cells still count
  // towards the sheet's size.
  extend(counts_, cell);
  record_one_sided_cell(cell, side, sheet_, rules_, changes_, counts_);
}

void PositionalMerge::compared(const Cell& before, const Cell& after) {
  extend(counts_, before);
  extend(counts_, after);
  // An excluded pair leaves here, before any comparison, and adds nothing but its extents.
  if (is_excluded(sheet_, &before, &after, rules_)) return;
  const CellDifferences d = cells_.compare_cells(before, after);
  record_cell_differences(
      d, before, after,
      [&](std::string_view kind) { return describe_cell_change(sheet_, kind, &before, &after); },
      formats_, changes_, counts_.counters);
}

Result<SheetCounts> compare_positional_sheet(CellStream& before, CellStream& after,
                                             const StyleList& before_styles,
                                             const StyleList& after_styles, std::string_view sheet,
                                             const ComparisonRules* rules, ChangeList& changes) {
  PositionalMerge merge(before_styles, after_styles, sheet, rules, changes);
  StreamSide b(before), a(after);
  // On a stream error the counts are dropped, but records already appended to `changes` remain
  // there.
  VEMORA_TRY(merge_positions(b, a, merge));
  return merge.counts();
}

Result<SheetCounts> record_one_sided_sheet(CellStream& sheet_cells, std::string_view sheet,
                                           Side side, const ComparisonRules* rules,
                                           ChangeList& changes) {
  SheetCounts counts;
  Cell cell;
  while (true) {
    VEMORA_TRY_ASSIGN(bool have, sheet_cells.next(cell));
    // A stream without cells ends at once and returns all counts as zero.
    if (!have) break;
    extend(counts, cell);
    record_one_sided_cell(cell, side, sheet, rules, changes, counts);
  }
  return counts;
}

}  // namespace vemora
