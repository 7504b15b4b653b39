// A window of one worksheet: the texts of the cells at chosen rows and columns, read by
// streaming the sheet once and keeping only the cells that fall into the window.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "workbook/cell.hpp"

namespace vemora {

// One cell of a window: the value text twice (as stored, shared strings resolved, no
// number formatting) and "=" with the formula text, or the empty text without a formula.
// The texts are views of the window that holds the cell (see SheetWindow).
struct CellView {
  std::string_view raw_value;
  std::string_view value;
  std::string_view formula;
};

using CellViewGrid = std::vector<std::vector<CellView>>;

struct SheetWindow {
  // One row per requested row, one cell per requested column, in the order asked for.
  CellViewGrid cells;
  // The largest row and column index of any cell of the sheet, plus one (0 for a sheet
  // without cells).
  uint64_t row_extent = 0;
  uint64_t column_extent = 0;

  // What the cells' texts are views of, valid as long as the window, moves included: the
  // workbook's shared strings, shown by any number of cells without a copy, and per
  // position of the window (row by row) the value and the formula text of the cell there
  // that holds its own. Neither is resized once the window is filled.
  std::unique_ptr<const SharedStringTable> shared_strings;
  std::vector<std::string> own_texts;
};

// A grid of `rows` x `columns` empty cells.
CellViewGrid empty_view_grid(size_t rows, size_t columns);

// Opens the workbook at `path` (under validate_archive_limits), takes the first sheet
// named exactly `sheet_name` and fills the window whose rows are `rows` and columns are
// `columns` (0-based source indices; an absent index, or one that no cell has, leaves its
// row or column empty; an index listed twice fills only its last position). The whole
// sheet is streamed, so its faults are reported even for an empty window. Errors: the
// file system's and the archive reader's texts, those of validate_archive_limits,
// read_sheet_list, read_shared_strings and the cell stream, and
// "worksheet not found: {name}".
Result<SheetWindow> load_sheet_window(const std::string& path, const std::string& sheet_name,
                                      const std::vector<std::optional<uint32_t>>& rows,
                                      const std::vector<std::optional<uint32_t>>& columns);

}  // namespace vemora
