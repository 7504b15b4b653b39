#include "xlsx_compare/sheet_fingerprints.hpp"

#include <string>
#include <utility>

#include "support/fnv.hpp"
#include "workbook/cell_reference.hpp"
#include "workbook/shared_formula.hpp"

namespace vemora {

namespace {

// The prime to the fourth power: four FNV-1a steps over zero bytes.
constexpr uint64_t kFnvPrimePow4 = kFnvPrime * kFnvPrime * kFnvPrime * kFnvPrime;
// The prime to the seventh power: seven steps over zero bytes.
constexpr uint64_t kFnvPrimePow7 = kFnvPrimePow4 * kFnvPrime * kFnvPrime * kFnvPrime;

inline uint64_t feed_byte(uint64_t h, uint8_t b) {
  return (h ^ b) * kFnvPrime;
}

// Eight little-endian bytes of a 32-bit index, zero-extended: the upper four are zero
// and only multiply.
inline uint64_t feed_u32(uint64_t h, uint32_t v) {
  h = feed_byte(h, static_cast<uint8_t>(v));
  h = feed_byte(h, static_cast<uint8_t>(v >> 8));
  h = feed_byte(h, static_cast<uint8_t>(v >> 16));
  h = feed_byte(h, static_cast<uint8_t>(v >> 24));
  return h * kFnvPrimePow4;
}

inline uint64_t feed_u64(uint64_t h, uint64_t v) {
  for (int i = 0; i < 8; ++i) h = feed_byte(h, static_cast<uint8_t>(v >> (8 * i)));
  return h;
}

// An 8-bit code zero-extended to eight bytes.
inline uint64_t feed_u8(uint64_t h, uint8_t v) {
  return feed_byte(h, v) * kFnvPrimePow7;
}

// FNV-1a over the bytes of a text as it is written, counting them.
class CountingFnv {
 public:
  void add(std::string_view bytes) {
    hash_.add(bytes);
    bytes_ += bytes.size();
  }
  void add_byte(uint8_t b) {
    hash_.add_byte(b);
    ++bytes_;
  }
  // Ends a stretch of text with its length: no stretches of other lengths hash alike.
  void end_stretch() {
    hash_.add_u64(bytes_);
    bytes_ = 0;
  }
  uint64_t value() const { return hash_.value(); }

 private:
  Fnv64 hash_;
  uint64_t bytes_ = 0;
};

// Signed decimal without a plus sign. Most offsets are a digit or two.
[[gnu::always_inline]] inline void add_decimal(CountingFnv& hash, int64_t value) {
  if (value < 0) hash.add_byte('-');
  uint64_t v = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  if (v < 10) {
    hash.add_byte(static_cast<uint8_t>('0' + v));
    return;
  }
  char digits[20];
  size_t n = sizeof digits;
  do {
    digits[--n] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  hash.add(std::string_view(digits + n, sizeof digits - n));
}

// Hashes one reference (after its sheet prefix) as its relative text: "$C{column}" or
// "C[{column - own column}]", then "$R{row}" or "R[{row - own row}]", all 0-based. A row
// number that does not fit reads as 1, so as index 0.
[[gnu::always_inline]] inline void add_relative_reference(CountingFnv& hash,
                                                          const MovablePiece& ref,
                                                          uint32_t own_row, uint32_t own_column) {
  const int64_t column = ref.column_number - 1;
  if (ref.column_absolute) {
    hash.add_byte('$');
    hash.add_byte('C');
    add_decimal(hash, column);
  } else {
    hash.add_byte('C');
    hash.add_byte('[');
    add_decimal(hash, column - static_cast<int64_t>(own_column));
    hash.add_byte(']');
  }
  const int64_t row = ref.row_number - 1;
  if (ref.row_absolute) {
    hash.add_byte('$');
    hash.add_byte('R');
    add_decimal(hash, row);
  } else {
    hash.add_byte('R');
    hash.add_byte('[');
    add_decimal(hash, row - static_cast<int64_t>(own_row));
    hash.add_byte(']');
  }
}

RelativeText hash_relative_text(std::string_view text, uint32_t own_row, uint32_t own_column) {
  CountingFnv stretches;
  Fnv64 ends;
  bool has_ends = false;
  MovablePieceWalker walker(text);
  MovablePiece piece;
  size_t pos = 0;
  while (walker.next(piece)) {
    stretches.add(text.substr(pos, piece.begin - pos));
    pos = piece.end;
    if (piece.kind == MovablePiece::Kind::cell) {
      add_relative_reference(stretches, piece, own_row, own_column);
      continue;
    }
    stretches.end_stretch();
    const std::string_view end = text.substr(piece.begin, piece.end - piece.begin);
    ends.add(end);
    ends.add_u64(end.size());
    has_ends = true;
  }
  stretches.add(text.substr(pos));
  // A text without range ends is one stretch, hashed as the text alone.
  if (has_ends) stretches.end_stretch();
  return RelativeText{stretches.value(), ends.value(), has_ends};
}

// The relative formula hash of a relative text and the formula's attributes.
uint64_t relative_hash_value(const RelativeText& text, std::string_view attributes) {
  Fnv64 hash(text.stretches);
  if (text.has_ends) hash.add_u64(text.ends);
  hash.add(attributes);
  return hash.value();
}

std::string row_beyond_grid(uint32_t row) {
  return "worksheet row is beyond the sheet grid: " + std::to_string(uint64_t{row} + 1);
}

std::string column_beyond_grid(uint32_t column) {
  return "worksheet column is beyond the sheet grid: " + column_letters(column);
}

}  // namespace

uint64_t relative_formula_hash(const Cell& cell) {
  if (!cell.has_formula) return kFnvOffsetBasis;
  // The rewritten text is hashed piece by piece as it would be written, never built.
  return relative_hash_value(hash_relative_text(cell.formula(), cell.row, cell.column),
                             cell.formula_attributes());
}

uint64_t RelativeFormulaHasher::translated_hash(const Cell& cell,
                                                const TranslatedFormula& translation) {
  const SharedFormulaMaster& master = translation.master();
  Remembered& moved = translations_[translation.id() % kRemembered];
  if (master.keeps_relative_form(translation.rows(), translation.columns())) {
    // The moved text written relative to the cell is the master's relative to the master,
    // but for its range ends.
    Remembered& slot = masters_[master.id() % kRemembered];
    if (slot.id != master.id()) {
      slot.text = hash_relative_text(master.text(), master.row(), master.column());
      slot.id = master.id();
    }
    RelativeText text = slot.text;
    if (text.has_ends) {
      // Only the range ends are written, once for every cell that shows this translation.
      if (moved.id != translation.id()) {
        Fnv64 ends;
        for (size_t k = 0; k < master.range_end_count(); ++k) {
          scratch_.clear();
          master.append_moved_range_end(scratch_, k, translation.rows(), translation.columns());
          ends.add(scratch_);
          ends.add_u64(scratch_.size());
        }
        moved.text.ends = ends.value();
        moved.id = translation.id();
      }
      text.ends = moved.text.ends;
    }
    return relative_hash_value(text, cell.formula_attributes());
  }
  // A reference moved off the grid's shapes: the moved text is written and hashed, once
  // for every cell that shows this translation.
  if (moved.id != translation.id()) {
    scratch_.clear();
    translation.append_text(scratch_);
    moved.text = hash_relative_text(scratch_, cell.row, cell.column);
    moved.id = translation.id();
    if (scratch_.capacity() > (size_t{1} << 20)) std::string().swap(scratch_);
  }
  return relative_hash_value(moved.text, cell.formula_attributes());
}

namespace {

uint64_t fingerprint_hash(const Cell& cell, const StyleList& styles, uint64_t relative_formula) {
  uint64_t h = kFnvOffsetBasis;
  h = feed_u64(h, cell.value_hash);
  h = feed_u64(h, relative_formula);
  h = feed_u64(h, cell_style_hash(styles, cell.style));
  // Text stored as a shared string or inline weighs alike.
  return feed_u8(h, value_type_class(cell.value_type));
}

}  // namespace

uint64_t cell_fingerprint_hash(const Cell& cell, const StyleList& styles) {
  return fingerprint_hash(cell, styles, relative_formula_hash(cell));
}

std::vector<uint32_t> fold_fingerprints(std::vector<uint64_t> accumulators) {
  std::vector<uint32_t> folded(accumulators.size());
  for (size_t i = 0; i < accumulators.size(); ++i) {
    const uint64_t v = accumulators[i];
    folded[i] = static_cast<uint32_t>((v >> 32) ^ (v & 0xFFFFFFFFu));
  }
  return folded;
}

Result<SheetFingerprints> sheet_fingerprints(CellStream& cells, const StyleList& styles) {
  std::vector<uint64_t> row_accumulators, column_accumulators;
  std::vector<uint8_t> row_flags, column_flags;
  Cell cell;  // reused: its buffers stop growing after the first few cells
  RelativeFormulaHasher relative_formulas;
  while (true) {
    VEMORA_TRY_ASSIGN(bool have, cells.next(cell));
    if (!have) break;
    const uint32_t r = cell.row;
    const uint32_t c = cell.column;
    if (r >= kSheetGridRows) return error(row_beyond_grid(r));
    if (c >= kSheetGridColumns) return error(column_beyond_grid(c));
    if (r >= row_accumulators.size()) {
      row_accumulators.resize(size_t{r} + 1, kFnvOffsetBasis);
      row_flags.resize(size_t{r} + 1, 0);
    }
    if (c >= column_accumulators.size()) {
      column_accumulators.resize(size_t{c} + 1, kFnvOffsetBasis);
      column_flags.resize(size_t{c} + 1, 0);
    }
    const uint64_t h = fingerprint_hash(cell, styles, relative_formulas.hash(cell));
    row_accumulators[r] = feed_u64(feed_u32(row_accumulators[r], c), h);
    column_accumulators[c] = feed_u64(feed_u32(column_accumulators[c], r), h);
    row_flags[r] = 1;
    column_flags[c] = 1;
  }
  SheetFingerprints out;
  out.rows.fingerprints = fold_fingerprints(std::move(row_accumulators));
  out.rows.occupied = std::move(row_flags);
  out.columns.fingerprints = fold_fingerprints(std::move(column_accumulators));
  out.columns.occupied = std::move(column_flags);
  return out;
}

}  // namespace vemora
