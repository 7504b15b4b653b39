// Row and column fingerprints of one worksheet: one 32-bit number per row and per column
// that stands for its content, so that the smart comparison can align inserted and
// deleted rows and columns before it compares cells. Also the relative formula hash, under
// which a formula copied along with its row or column hashes the same at its new place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
// position (C[-2]R[-1], or $C0$R0 for absolute parts), followed by its formula
// attributes. A cell without a formula hashes to the offset basis.
uint64_t relative_formula_hash(const Cell& cell);

// relative_formula_hash, with translated shared formulas answered from their masters:
// a translation that keeps the relative form (SharedFormulaMaster::keeps_relative_form)
// hashes as its master's text relative to the master's cell, made once per master, with
// its moved range ends put in; any other as its moved text. Each translation's hash is
// made once, and neither keeps a moved text.
//
// A child whose move rewrites range ends is hashed from its master's relative text cut at
// the range ends into stretches, the moved ends written between them. FNV-1a's low byte
// runs on its own (a step's low byte depends only on the low byte before it and the byte
// fed), so hashing a stretch of n bytes from a state h gives h * prime^n plus a number
// that depends only on h's low byte: with those numbers kept per long stretch, a child
// costs what differs in it, not the length of its master.
class RelativeFormulaHasher {
 public:
  RelativeFormulaHasher();
  ~RelativeFormulaHasher();
  RelativeFormulaHasher(RelativeFormulaHasher&&) noexcept;
  RelativeFormulaHasher& operator=(RelativeFormulaHasher&&) noexcept;

  uint64_t hash(const Cell& cell) {
    const TranslatedFormula* translation = cell.translated_formula();
    if (translation == nullptr || !cell.has_formula) return relative_formula_hash(cell);
    return translated_hash(cell, *translation);
  }

 private:
  struct Remembered {
    uint64_t id = 0;  // ids start at 1
    uint64_t hash = 0;
  };
  class Stretches;  // a master's relative text cut at its range ends
  static constexpr size_t kRemembered = 16;

  uint64_t translated_hash(const Cell& cell, const TranslatedFormula& translation);
  // The relative text's hash of a child whose moved range ends are not its master's.
  uint64_t stretched_hash(const TranslatedFormula& translation);

  std::array<Remembered, kRemembered> masters_{};       // by master id
  std::array<Remembered, kRemembered> translations_{};  // by translation id
  std::array<std::unique_ptr<Stretches>, kRemembered> stretches_;  // by master id
  size_t stretch_bytes_ = 0;  // held by stretches_, bounded
  std::string scratch_;
};

// Each 64-bit accumulator as its upper half XOR its lower half, in place order.
std::vector<uint32_t> fold_fingerprints(std::vector<uint64_t> accumulators);

}  // namespace vemora
