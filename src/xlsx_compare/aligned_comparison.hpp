// The aligned (smart) comparison of one sheet pair: every inserted and deleted row and
// column becomes one record holding the values of its cells, and the cells of the other
// rows and columns are compared through the row and column alignments, a before cell with
// the after cell at the same display position. Both worksheets are streamed once, side by
// side, in display order; no sheet is held whole.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.hpp"
#include "workbook/cell.hpp"
#include "workbook/cell_stream.hpp"
#include "workbook/opened_workbook.hpp"
#include "workbook/styles.hpp"
#include "xlsx_compare/axis_alignment.hpp"
#include "xlsx_compare/cell_comparison.hpp"
#include "xlsx_compare/change_list.hpp"
#include "xlsx_compare/comparison_rules.hpp"
#include "xlsx_compare/comparison_types.hpp"

namespace vemora {

enum class LineAxis : uint8_t { row, column };

// One inserted or deleted row or column, and where its record stands in the change list.
struct StructureChangeSlot {
  uint64_t change_index = 0;
  uint32_t display_index = 0;
  LineAxis axis = LineAxis::row;
  bool inserted = false;  // the alignment row has no before index
};

// The display indexes of the inserted and deleted lines of one axis.
class LineSet {
 public:
  void insert(uint32_t display_index);
  bool contains(uint32_t display_index) const {
    const size_t word = display_index / 64;
    return word < bits_.size() && (bits_[word] >> (display_index % 64) & 1) != 0;
  }
  bool empty() const { return bits_.empty(); }

 private:
  std::vector<uint64_t> bits_;
};

// The value text of one collected cell: a view of the shared string it shows, which lives
// as long as the string table its stream reads from (so while the sheet is compared), or
// a copy of the cell's own text. A long shared string that many cells of a line show is
// then held once, by its table, until the line's record joins the texts.
class CollectedText {
 public:
  explicit CollectedText(const Cell& cell) : borrowed_(cell.shared_string() != kNoSharedString) {
    if (borrowed_) {
      view_ = cell.value();
    } else {
      own_.assign(cell.value());
    }
  }
  std::string_view text() const { return borrowed_ ? view_ : std::string_view(own_); }

 private:
  std::string own_;
  std::string_view view_;
  bool borrowed_;
};

// The value texts of the cells of inserted and deleted lines: per (axis, display index)
// of a line, the texts of its cells by their display index on the other axis.
using CollectedTexts = std::map<std::pair<LineAxis, uint32_t>, std::map<uint32_t, CollectedText>>;

// The separator between the collected texts of one line in its record.
inline constexpr std::string_view kCollectedTextSeparator = " | ";

// The next cell of one side with the axis-map entries of its row and column; false at the
// end of the stream. A cell whose row or column the maps leave out is skipped. `out` is
// overwritten and its buffers reused. Errors: the cell stream's texts, unchanged.
Result<bool> next_mapped_cell(CellStream& cells, const AxisMap& rows, const AxisMap& columns,
                              MappedCell& out);

// Whether the cell lies in an inserted or deleted row or column and so takes no part in
// the cell comparison. Its value text, when it has a value or a formula, is kept under
// each such line it lies in (a shared string as a view: `texts` must not outlive the
// string table of the cell's stream).
bool collect_structural_cell(const MappedCell& cell, const LineSet& rows, const LineSet& columns,
                             CollectedTexts& texts);

// Compares one sheet pair through its row and column alignments. Appends the records of
// the inserted and deleted rows, then of the columns, then the cell records in display
// order; returns the counts, with the alignments' lengths as the row and column counts.
// The first error of either stream is returned unchanged.
Result<SheetCounts> compare_aligned_sheet(CellStream& before, CellStream& after,
                                          const StyleList& before_styles,
                                          const StyleList& after_styles, std::string_view sheet,
                                          std::span<const AlignmentRow> row_alignment,
                                          std::span<const AlignmentRow> column_alignment,
                                          const ComparisonRules* rules, ChangeList& changes);

// The whole smart comparison of a pair present on both sides: fingerprints both sheets
// at once (the after sheet on a thread of its own; a failure of the before sheet still
// comes first), aligns the rows and then the columns (manual anchors of `rules` under the
// name `sheet`), compares the aligned cells, and sets the summary's row and column
// alignments. Each part is read twice. Errors: those of the fingerprints, of the manual
// anchors and of the comparison.
Result<SheetCounts> compare_aligned_pair(const OpenedSheet& before, const OpenedSheet& after,
                                         std::string_view sheet, const ComparisonRules* rules,
                                         SheetSummary& summary, ChangeList& changes);

}  // namespace vemora
