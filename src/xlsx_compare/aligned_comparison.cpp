#include "xlsx_compare/aligned_comparison.hpp"

#include <algorithm>
#include <memory>

#include "support/background_task.hpp"
#include "support/check.hpp"
#include "xlsx_compare/alignment_engine.hpp"
#include "xlsx_compare/cell_verdict.hpp"
#include "xlsx_compare/format_comparison.hpp"
#include "xlsx_compare/position_merge.hpp"
#include "xlsx_compare/sheet_fingerprints.hpp"

namespace vemora {

namespace {

uint32_t saturated_count(size_t n) {
  return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

// The merge of the two mapped streams of one sheet pair: the records and counts of the
// cells, with the cells of inserted and deleted lines set aside.
class AlignedMerge {
 public:
  AlignedMerge(const StyleList& before_styles, const StyleList& after_styles,
               std::string_view sheet, const ComparisonRules* rules, const LineSet& row_lines,
               const LineSet& column_lines, ChangeList& changes)
      : cells_(before_styles, after_styles, rules, FormulaComparison::relative),
        formats_(before_styles, after_styles),
        sheet_(sheet),
        rules_(rules),
        row_lines_(row_lines),
        column_lines_(column_lines),
        changes_(changes),
        keep_texts_(changes.storage() != ChangeStorage::counts) {}

  // Orders two mapped cells by display row, then display column.
  static int order(const MappedCell& before, const MappedCell& after) {
    if (before.row.display_index != after.row.display_index)
      return before.row.display_index < after.row.display_index ? -1 : 1;
    if (before.column.display_index != after.column.display_index)
      return before.column.display_index < after.column.display_index ? -1 : 1;
    return 0;
  }

  // A cell at a display position that the other side does not hold.
  void one_sided(const MappedCell& cell, Side side) {
    if (structural(cell)) return;
    const MappedCell* before = side == Side::before ? &cell : nullptr;
    const MappedCell* after = side == Side::before ? nullptr : &cell;
    if (is_excluded(sheet_, before ? &cell.cell : nullptr, after ? &cell.cell : nullptr, rules_) ||
        !holds_content(cell.cell))
      return;
    changes_.push_back(mapped_difference_record(sheet_, kind::kEntered, before, after));
    ++counters_.value_changes;
  }

  // Two cells at the same display position.
  void compared(const MappedCell& before, const MappedCell& after) {
    // Both cells' texts are collected, whichever lies in a line.
    const bool before_line = structural(before);
    const bool after_line = structural(after);
    if (before_line || after_line || is_excluded(sheet_, &before.cell, &after.cell, rules_)) return;
    const CellDifferences d = cells_.compare_cells(before.cell, after.cell);
    record_cell_differences(
        d, before.cell, after.cell,
        [&](std::string_view kind) {
          return mapped_difference_record(sheet_, kind, &before, &after);
        },
        formats_, changes_, counters_);
  }

  const ComparisonCounters& counters() const { return counters_; }
  const CollectedTexts& texts() const { return texts_; }

 private:
  // Whether the cell lies in an inserted or deleted line; its text is kept for the line's
  // record unless only counts are wanted.
  bool structural(const MappedCell& cell) {
    if (keep_texts_) return collect_structural_cell(cell, row_lines_, column_lines_, texts_);
    return row_lines_.contains(cell.row.display_index) ||
           column_lines_.contains(cell.column.display_index);
  }

  CellComparer cells_;
  FormatComparer formats_;
  std::string_view sheet_;
  const ComparisonRules* rules_;
  const LineSet& row_lines_;
  const LineSet& column_lines_;
  ChangeList& changes_;
  const bool keep_texts_;
  CollectedTexts texts_;
  ComparisonCounters counters_;
};

// One side of the merge: the cells of one stream that the axis maps place, with their
// entries. One cell for the whole sheet: no allocation per cell once the buffers grew.
class MappedSide {
 public:
  MappedSide(CellStream& cells, const AxisMap& rows, const AxisMap& columns)
      : cells_(cells), rows_(rows), columns_(columns) {}
  const MappedCell* current() const { return have_ ? &cell_ : nullptr; }
  Status advance() {
    VEMORA_TRY_ASSIGN(have_, next_mapped_cell(cells_, rows_, columns_, cell_));
    return {};
  }

 private:
  CellStream& cells_;
  const AxisMap& rows_;
  const AxisMap& columns_;
  MappedCell cell_;
  bool have_ = false;
};

// Appends the record of every alignment row of one axis that lacks a side, noting its
// slot and its display index.
void record_structure_changes(std::span<const AlignmentRow> alignment, LineAxis axis,
                              std::string_view sheet, std::vector<CellChange>& changes,
                              std::vector<StructureChangeSlot>& slots, LineSet& lines) {
  const bool row_axis = axis == LineAxis::row;
  for (size_t j = 0; j < alignment.size(); ++j) {
    const AlignmentRow& entry = alignment[j];
    if (entry.before && entry.after) continue;
    const uint32_t display = static_cast<uint32_t>(j);
    slots.push_back(StructureChangeSlot{changes.size(), display, axis, !entry.before.has_value()});
    changes.push_back(structure_change_record(sheet, row_axis, display, entry));
    lines.insert(display);
  }
}

// Gives each line record the texts of its cells, joined in display order.
void fill_structure_texts(const std::vector<StructureChangeSlot>& slots,
                          const CollectedTexts& texts, std::vector<CellChange>& changes) {
  for (const StructureChangeSlot& slot : slots) {
    auto found = texts.find({slot.axis, slot.display_index});
    if (found == texts.end()) continue;
    VEMORA_CHECK(slot.change_index < changes.size(),
                 "structure change slot lies in the change list");
    size_t length = 0;
    for (const auto& [other_index, text] : found->second) {
      length += text.text().size() + kCollectedTextSeparator.size();
    }
    std::string joined;
    joined.reserve(length);
    bool first = true;
    for (const auto& [other_index, text] : found->second) {
      if (!first) joined.append(kCollectedTextSeparator);
      joined.append(text.text());
      first = false;
    }
    CellChange& record = changes[slot.change_index];
    (slot.inserted ? record.after : record.before) = std::move(joined);
  }
}

}  // namespace

void LineSet::insert(uint32_t display_index) {
  const size_t word = display_index / 64;
  if (word >= bits_.size()) bits_.resize(word + 1, 0);
  bits_[word] |= uint64_t{1} << (display_index % 64);
}

Result<bool> next_mapped_cell(CellStream& cells, const AxisMap& rows, const AxisMap& columns,
                              MappedCell& out) {
  while (true) {
    VEMORA_TRY_ASSIGN(bool have, cells.next(out.cell));
    if (!have) return false;
    const uint32_t r = out.cell.row;
    const uint32_t c = out.cell.column;
    if (r < rows.size() && rows[r].mapped() && c < columns.size() && columns[c].mapped()) {
      out.row = rows[r];
      out.column = columns[c];
      return true;
    }
  }
}

bool collect_structural_cell(const MappedCell& cell, const LineSet& rows, const LineSet& columns,
                             CollectedTexts& texts) {
  const uint32_t display_row = cell.row.display_index;
  const uint32_t display_column = cell.column.display_index;
  const bool in_row = rows.contains(display_row);
  const bool in_column = columns.contains(display_column);
  if (!in_row && !in_column) return false;
  if (!holds_content(cell.cell)) return true;
  if (in_row) {
    texts[{LineAxis::row, display_row}].insert_or_assign(display_column, CollectedText(cell.cell));
  }
  if (in_column) {
    texts[{LineAxis::column, display_column}].insert_or_assign(display_row,
                                                               CollectedText(cell.cell));
  }
  return true;
}

Result<SheetCounts> compare_aligned_sheet(CellStream& before, CellStream& after,
                                          const StyleList& before_styles,
                                          const StyleList& after_styles, std::string_view sheet,
                                          std::span<const AlignmentRow> row_alignment,
                                          std::span<const AlignmentRow> column_alignment,
                                          const ComparisonRules* rules, ChangeList& changes) {
  // The records of the inserted and deleted lines come first but get their texts from
  // the cells met later, so they are held apart until the cells are done.
  std::vector<CellChange> line_records;
  std::vector<StructureChangeSlot> slots;
  LineSet row_lines, column_lines;
  record_structure_changes(row_alignment, LineAxis::row, sheet, line_records, slots, row_lines);
  record_structure_changes(column_alignment, LineAxis::column, sheet, line_records, slots,
                           column_lines);
  ChangeList cell_records(changes.storage());

  const AxisMap before_rows = build_axis_map(row_alignment, Side::before);
  const AxisMap after_rows = build_axis_map(row_alignment, Side::after);
  const AxisMap before_columns = build_axis_map(column_alignment, Side::before);
  const AxisMap after_columns = build_axis_map(column_alignment, Side::after);

  AlignedMerge merge(before_styles, after_styles, sheet, rules, row_lines, column_lines,
                     cell_records);
  MappedSide b(before, before_rows, before_columns);
  MappedSide a(after, after_rows, after_columns);
  VEMORA_TRY(merge_positions(b, a, merge));

  fill_structure_texts(slots, merge.texts(), line_records);
  for (CellChange& record : line_records) changes.push_back(std::move(record));
  changes.append(std::move(cell_records));

  SheetCounts counts;
  counts.counters = merge.counters();
  counts.row_count = saturated_count(row_alignment.size());
  counts.column_count = saturated_count(column_alignment.size());
  return counts;
}

Result<SheetCounts> compare_aligned_pair(const OpenedSheet& before, const OpenedSheet& after,
                                         std::string_view sheet, const ComparisonRules* rules,
                                         SheetSummary& summary, ChangeList& changes) {
  Alignment row_alignment, column_alignment;
  {
    // The fingerprints are dropped as soon as both axes are aligned. The two sides are
    // fingerprinted at once, the after side on a thread of its own; a failure of the
    // before side still comes first.
    auto fingerprint = [](const OpenedSheet& side) -> Result<SheetFingerprints> {
      VEMORA_TRY_ASSIGN(auto cells, side.cells());
      return sheet_fingerprints(*cells, side.workbook.styles);
    };
    BackgroundTask<Result<SheetFingerprints>> after_task([&] { return fingerprint(after); });
    VEMORA_TRY_ASSIGN(SheetFingerprints before_prints, fingerprint(before));
    VEMORA_TRY_ASSIGN(SheetFingerprints after_prints, after_task.take());
    VEMORA_TRY_ASSIGN(row_alignment,
                      align_axis(before_prints.rows, after_prints.rows, sheet, "row", rules));
    VEMORA_TRY_ASSIGN(column_alignment, align_axis(before_prints.columns, after_prints.columns,
                                                   sheet, "column", rules));
  }

  VEMORA_TRY_ASSIGN(auto before_cells, before.cells());
  VEMORA_TRY_ASSIGN(auto after_cells, after.cells());
  VEMORA_TRY_ASSIGN(SheetCounts counts,
                    compare_aligned_sheet(*before_cells, *after_cells, before.workbook.styles,
                                          after.workbook.styles, sheet, row_alignment,
                                          column_alignment, rules, changes));
  summary.row_alignment = alignment_entries(row_alignment, true);
  summary.column_alignment = alignment_entries(column_alignment, false);
  return counts;
}

}  // namespace vemora
