// Row and column fingerprints of one worksheet: one 32-bit number per row and per column
// that stands for its content, so that the smart comparison can align inserted and
// deleted rows and columns before it compares cells. Also the relative formula hash, under
// which a formula copied along with its row or column hashes the same at its new place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/fnv.hpp"
#include "support/result.hpp"
#include "workbook/cell.hpp"
#include "workbook/cell_stream.hpp"
#include "workbook/styles.hpp"
#include "xlsx_compare/comparison_types.hpp"

namespace vemora {

// The sheet grid. The fingerprints hold one entry per row and per column up to the
// largest used one, so a reference beyond the grid is refused rather than allowed to
// size them.
inline constexpr uint32_t kSheetGridRows = 1048576;
inline constexpr uint32_t kSheetGridColumns = 16384;

// What an accumulator that absorbed no cell folds to.
inline constexpr uint32_t kEmptyLineFingerprint = 0x4fd0bfc1;

// The fingerprints of both axes of one sheet side.
struct SheetFingerprints {
  FingerprintList rows;
  FingerprintList columns;
};

// Streams the sheet once and fingerprints its rows and columns. Every cell counts, also
// one that only carries a format. Errors: the cell stream's texts, unchanged, and
// "worksheet row is beyond the sheet grid: {1-based row}" or
// "worksheet column is beyond the sheet grid: {column letters}" for a cell past the grid.
Result<SheetFingerprints> sheet_fingerprints(CellStream& cells, const StyleList& styles);

// The summary of one cell that goes into its row and its column: value hash, relative
// formula hash, style hash and value type.
uint64_t cell_fingerprint_hash(const Cell& cell, const StyleList& styles);

// The hash of the cell's formula with every reference rewritten relative to the cell's own
// position (C[-2]R[-1], or $C0$R0 for absolute parts), and of its formula attributes: two
// cells hash alike exactly when both rewritten texts and both attributes are equal (short
// of a 64-bit collision). A formula without whole-column or whole-row ranges hashes as the
// FNV-1a of its rewritten text followed by its attributes; one with them, through the two
// parts of its RelativeText. A cell without a formula hashes to the offset basis.
uint64_t relative_formula_hash(const Cell& cell);

// The relative text of a formula: every reference rewritten relative to the formula's own
// cell, string literals, sheet names and the ends of whole-column and whole-row ranges as
// written. It is hashed in two parts: the text with each range end left out and each
// stretch between them closed by its length, and the range ends, each closed by its
// length. Together they stand for the text one to one, and moving a formula changes only
// its range ends: the cells of a shared formula group share the first part with their
// master, and each adds only its own range ends.
struct RelativeText {
  uint64_t stretches = kFnvOffsetBasis;
  uint64_t ends = kFnvOffsetBasis;
  bool has_ends = false;
};

// relative_formula_hash, with translated shared formulas answered from their masters:
// a translation that keeps the relative form (SharedFormulaMaster::keeps_relative_form)
// hashes as its master's text relative to the master's cell, made once per master, with
// its own moved range ends, made once per translation; any other as its moved text, made
// once per translation. Neither keeps a moved text.
class RelativeFormulaHasher {
 public:
  uint64_t hash(const Cell& cell) {
    const TranslatedFormula* translation = cell.translated_formula();
    if (translation == nullptr || !cell.has_formula) return relative_formula_hash(cell);
    return translated_hash(cell, *translation);
  }

 private:
  struct Remembered {
    uint64_t id = 0;  // ids start at 1
    RelativeText text;
  };
  static constexpr size_t kRemembered = 16;

  uint64_t translated_hash(const Cell& cell, const TranslatedFormula& translation);

  std::array<Remembered, kRemembered> masters_{};       // by master id
  std::array<Remembered, kRemembered> translations_{};  // by translation id
  std::string scratch_;
};

// Each 64-bit accumulator as its upper half XOR its lower half, in place order.
std::vector<uint32_t> fold_fingerprints(std::vector<uint64_t> accumulators);

}  // namespace vemora
