#include "xlsx_compare/positional_comparison.hpp"

#include "xlsx_compare/cell_comparison.hpp"

namespace vemora {

namespace {

bool holds_content(const Cell& cell) {
  return cell.has_value || cell.has_formula;
}

void record_one_sided_cell(const Cell& cell, bool before_side, std::string_view sheet,
                           const ComparisonRules* rules, ChangeList& changes, SheetCounts& counts) {
  const Cell* before = before_side ? &cell : nullptr;
  const Cell* after = before_side ? nullptr : &cell;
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

void PositionalMerge::one_sided(const Cell& cell, bool before_side) {
  record_one_sided_cell(cell, before_side, sheet_, rules_, changes_, counts_);
}

void PositionalMerge::compared(const Cell& before, const Cell& after) {
  if (is_excluded(sheet_, &before, &after, rules_)) return;
  ComparisonCounters& c = counts_.counters;
  if (!values_.equal(before, after)) {
    bool calculated = before.has_formula || after.has_formula;
    changes_.push_back(describe_cell_change(sheet_, calculated ? kind::kCalculated : kind::kEntered,
                                            &before, &after));
    ++c.value_changes;
  }
  if (before.formula_hash != after.formula_hash || before.has_formula != after.has_formula) {
    changes_.push_back(describe_cell_change(sheet_, kind::kFormula, &before, &after));
    ++c.formula_changes;
  }
  bool style_changed = formats_.record(
      before, after, [&] { return describe_cell_change(sheet_, kind::kFormat, &before, &after); },
      changes_);
  if (style_changed) ++c.style_changes;
  ++c.cells;
}

Result<SheetCounts> compare_positional_sheet(CellStream& before, CellStream& after,
                                             const StyleList& before_styles,
                                             const StyleList& after_styles, std::string_view sheet,
                                             const ComparisonRules* rules, ChangeList& changes) {
  PositionalMerge merge(before_styles, after_styles, sheet, rules, changes);
  StreamSide b(before), a(after);
  return merge_positions(b, a, merge);
}

Result<SheetCounts> record_one_sided_sheet(CellStream& sheet_cells, std::string_view sheet,
                                           bool before_side, const ComparisonRules* rules,
                                           ChangeList& changes) {
  SheetCounts counts;
  Cell cell;
  while (true) {
    VEMORA_TRY_ASSIGN(bool have, sheet_cells.next(cell));
    if (!have) break;
    uint32_t rows = cell.row == UINT32_MAX ? UINT32_MAX : cell.row + 1;
    uint32_t columns = cell.column == UINT32_MAX ? UINT32_MAX : cell.column + 1;
    if (rows > counts.row_count) counts.row_count = rows;
    if (columns > counts.column_count) counts.column_count = columns;
    record_one_sided_cell(cell, before_side, sheet, rules, changes, counts);
  }
  return counts;
}

}  // namespace vemora
