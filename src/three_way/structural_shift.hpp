// Whether one side's version of a worksheet (ours or theirs) has rows or columns inserted,
// deleted or moved against the base, so that from some position on the same address no
// longer holds the same content. Every row and every column is reduced to a signature of
// its content that does not depend on its own position; a side position whose content the
// base holds only elsewhere, or several signals together (content changed, positions
// appended, positions missing), mark a shift. The row axis is examined before the column
// axis, and the first axis with a shift gives the answer.
//
//   VEMORA_TRY_ASSIGN(std::optional<StructuralShift> shift,
//                     detect_structural_shift(part, base_parts, ours_parts, "ours"));
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.hpp"
#include "three_way/worksheet_xml.hpp"

namespace vemora {

// One version of a sheet reduced along one axis.
struct AxisSignatures {
  // Every position that occurs on the axis, ascending, without repeats.
  std::vector<uint32_t> positions;
  // The signature of each position that holds content, ascending by position.
  std::vector<std::pair<uint32_t, std::string>> signatures;
};

// The rows of a sheet by number (1-based, as written). A row's signature is all its cells,
// renumbered to row 1 and joined left to right: a cell with content (cell_has_content) as
// written, a cell without as its start tag closed by "/>", however it is written. Only rows
// with at least one cell with content get one. Errors: those of renumber_row.
Result<AxisSignatures> row_signatures(const SheetParts& sheet);

// The columns of a sheet by number (A is 1). A column's signature is, for each of its
// cells with content, the row number, 0x1F and the cell without its address, sorted by
// bytes and joined by 0x1E. Error: "worksheet cell has no address".
Result<AxisSignatures> column_signatures(const SheetParts& sheet);

// Where a side's addresses stop matching the base.
struct StructuralShift {
  std::string part;  // the worksheet part path
  std::string side;  // "ours" or "theirs"
  std::string axis;  // "row" or "column"
  uint32_t at = 0;   // a row number as written, or a column number with A as 1
  friend bool operator==(const StructuralShift&, const StructuralShift&) = default;
};

// The first position of the first axis (rows, then columns) at which `side` no longer
// lines up with `base`, or nothing. Errors: those of the signature builders, base first.
Result<std::optional<StructuralShift>> detect_structural_shift(std::string_view part,
                                                               const SheetParts& base,
                                                               const SheetParts& side,
                                                               std::string_view side_label);

// detect_structural_shift for several sides against one base, reducing the base once per
// axis. The signatures are held as hashes of their bytes; two positions whose hashes agree
// are compared byte for byte, so the answers are those of the signature texts.
struct HashedRows;
struct HashedColumns;
class BaseSheetShifts {
 public:
  explicit BaseSheetShifts(const SheetParts& base);
  ~BaseSheetShifts();
  Result<std::optional<StructuralShift>> detect(std::string_view part, const SheetParts& side,
                                                std::string_view side_label);
  // detect for ours and then theirs, with some of theirs' work done beside ours'; the
  // first error in that order.
  Result<std::pair<std::optional<StructuralShift>, std::optional<StructuralShift>>> detect_both(
      std::string_view part, const SheetParts& ours, const SheetParts& theirs);

 private:
  Result<std::optional<StructuralShift>> detect_with(std::string_view part, const SheetParts& side,
                                                     std::string_view side_label,
                                                     Result<HashedRows>* side_rows_ready);

  const SheetParts& base_;
  std::unique_ptr<HashedRows> rows_;
  std::unique_ptr<HashedColumns> columns_;
};

}  // namespace vemora
