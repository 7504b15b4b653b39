/*
 * Opens a workbook, finds one sheet by name and streams all its cells, keeping the texts of those
 * whose row and column were asked for. Two lookup tables turn source indices into grid positions,
 * and the grid holds only views. The texts behind them live in the returned window, which is why
 * the shared strings and the text slots are set up before the first cell is read.
 */
#include "workbook/sheet_window.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "support/zip_reader.hpp"
#include "workbook/cell.hpp"
#include "workbook/cell_stream.hpp"
#include "workbook/package.hpp"
#include "workbook/shared_strings.hpp"
#include "workbook/sheet_list.hpp"

namespace vemora {
namespace {

// Source index to window position, sorted by index; a repeated index keeps its last
// position.
class PositionMap {
 public:
  // Indices 5, none, 2, 5 give the pairs (5,0), (2,2), (5,3); sorting and merging leave (2,2),
  // (5,3), so index 5 maps to position 3.
  explicit PositionMap(const std::vector<std::optional<uint32_t>>& indices) {
    for (size_t i = 0; i < indices.size(); ++i) {
      if (indices[i]) entries_.emplace_back(*indices[i], i);
    }
    // Stable, so that among equal indices the last position comes last.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<uint32_t, size_t>> unique;
    for (const auto& e : entries_) {
      if (!unique.empty() && unique.back().first == e.first) {
        unique.back().second = e.second;
      } else {
        unique.push_back(e);
      }
    }
    entries_ = std::move(unique);
  }

  std::optional<size_t> find(uint32_t index) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), index,
                               [](const auto& e, uint32_t i) { return e.first < i; });
    if (it == entries_.end() || it->first != index) return std::nullopt;
    return it->second;
  }

 private:
  // Strictly ascending by index once built, as the binary search in find requires.
  std::vector<std::pair<uint32_t, size_t>> entries_;
};

}  // namespace

CellViewGrid empty_view_grid(size_t rows, size_t columns) {
  return CellViewGrid(rows, std::vector<CellView>(columns));
}

Result<SheetWindow> load_sheet_window(const std::string& path, const std::string& sheet_name,
                                      const std::vector<std::optional<uint32_t>>& rows,
                                      const std::vector<std::optional<uint32_t>>& columns) {
  VEMORA_TRY_ASSIGN(zip::Archive package, zip::Archive::open_file(path));
  VEMORA_TRY(validate_archive_limits(package));
  VEMORA_TRY_ASSIGN(std::vector<SheetEntry> sheets, read_sheet_list(package));
  // Names are compared as stored, with references undecoded, so a sheet written "A&amp;B" is found
  // only under that spelling.
  auto sheet = std::find_if(sheets.begin(), sheets.end(),
                            [&](const SheetEntry& s) { return s.name == sheet_name; });
  if (sheet == sheets.end()) return error("worksheet not found: " + sheet_name);
  VEMORA_TRY_ASSIGN(SharedStringTable strings, read_shared_strings(package));
  SheetWindow window;
  // On the heap, the table keeps its address when the window is moved.
  window.shared_strings = std::make_unique<const SharedStringTable>(std::move(strings));
  VEMORA_TRY_ASSIGN(std::unique_ptr<CellStream> stream,
                    CellStream::open(package, sheet->path, *window.shared_strings));

  window.cells = empty_view_grid(rows.size(), columns.size());
  // Sized once before any view is taken, since growing the vector could move the strings and leave
  // views dangling.
  window.own_texts.resize(2 * rows.size() * columns.size());
  const PositionMap row_positions(rows);
  const PositionMap column_positions(columns);
  // Cells come row by row, so the row's position is looked up once per row.
  std::optional<uint32_t> last_row;
  std::optional<size_t> row_position;
  Cell cell;
  for (;;) {
    VEMORA_TRY_ASSIGN(bool more, stream->next(cell));
    if (!more) break;
    // Taken before the window filter, so cells outside the window count too; widening first keeps
    // the largest index from wrapping to 0.
    window.row_extent = std::max<uint64_t>(window.row_extent, uint64_t{cell.row} + 1);
    window.column_extent = std::max<uint64_t>(window.column_extent, uint64_t{cell.column} + 1);
    if (last_row != cell.row) {
      last_row = cell.row;
      row_position = row_positions.find(cell.row);
    }
    if (!row_position) continue;
    std::optional<size_t> column_position = column_positions.find(cell.column);
    if (!column_position) continue;
    // A shared string is shown as the table's text; any other text is copied once into
    // the position's own texts, which a later cell at the same position reuses.
    CellView& view = window.cells[*row_position][*column_position];
    // With 3 columns, row position 1 and column position 2 give 2 * (1 * 3 + 2) = 10: the value
    // goes to slot 10, the formula to slot 11.
    const size_t own = 2 * (*row_position * columns.size() + *column_position);
    std::string_view value = cell.value();
    if (cell.shared_string() == kNoSharedString) {
      window.own_texts[own].assign(value);
      value = window.own_texts[own];
    }
    view.raw_value = value;
    view.value = value;
    std::string& formula = window.own_texts[own + 1];
    // Cleared even without a formula, so that one from an earlier cell at this position does not
    // remain.
    formula.clear();
    if (cell.formula_bytes() != 0) {
      formula.push_back('=');
      cell.append_formula(formula);
    }
    view.formula = formula;
  }
  return window;
}

}  // namespace vemora
