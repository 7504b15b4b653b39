#include "xlsx_compare/sheet_fingerprints.hpp"

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/check.hpp"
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

// Signed decimal without a plus sign. Most offsets are a digit or two.
template <class Out>
[[gnu::always_inline]] inline void add_decimal(Out& out, int64_t value) {
  if (value < 0) out.add_byte('-');
  uint64_t v = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  if (v < 10) {
    out.add_byte(static_cast<uint8_t>('0' + v));
    return;
  }
  char digits[20];
  size_t n = sizeof digits;
  do {
    digits[--n] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  out.add(std::string_view(digits + n, sizeof digits - n));
}

// Writes one reference (after its sheet prefix) as its relative text: "$C{column}" or
// "C[{column - own column}]", then "$R{row}" or "R[{row - own row}]", all 0-based. A row
// number that does not fit reads as 1, so as index 0.
template <class Out, class Reference>
[[gnu::always_inline]] inline void add_relative_reference(Out& out, const Reference& ref,
                                                          uint32_t own_row, uint32_t own_column) {
  const int64_t column = ref.column_number - 1;
  if (ref.column_absolute) {
    out.add_byte('$');
    out.add_byte('C');
    add_decimal(out, column);
  } else {
    out.add_byte('C');
    out.add_byte('[');
    add_decimal(out, column - static_cast<int64_t>(own_column));
    out.add_byte(']');
  }
  const int64_t row = ref.row_number - 1;
  if (ref.row_absolute) {
    out.add_byte('$');
    out.add_byte('R');
    add_decimal(out, row);
  } else {
    out.add_byte('R');
    out.add_byte('[');
    add_decimal(out, row - static_cast<int64_t>(own_row));
    out.add_byte(']');
  }
}

// Writes the text of `text` rewritten relative to its cell, piece by piece as the
// translation finds the pieces: the text between them, string literals and sheet names
// through out.add, each reference as its relative text, and each end of a whole-column
// or whole-row range, as written, through out.range_end (for the stretches of a master).
template <class Out>
void write_relative_text(Out& out, std::string_view text, uint32_t own_row, uint32_t own_column) {
  MovablePieceWalker walker(text);
  MovablePiece piece;
  size_t pos = 0;
  while (walker.next(piece)) {
    out.add(text.substr(pos, piece.begin - pos));
    pos = piece.end;
    if (piece.kind == MovablePiece::Kind::cell) {
      add_relative_reference(out, piece, own_row, own_column);
    } else {
      out.range_end(text.substr(piece.begin, piece.end - piece.begin));
    }
  }
  out.add(text.substr(pos));
}

// The rewritten text hashed as it would be written, never built. Range ends are text as
// written here, so the references alone are looked for (on the path of every formula).
uint64_t relative_text_hash(std::string_view text, uint32_t own_row, uint32_t own_column) {
  struct {
    Fnv64 hash;
    void add(std::string_view bytes) { hash.add(bytes); }
    void add_byte(uint8_t b) { hash.add_byte(b); }
  } out;
  FormulaReferenceScanner scanner(text);
  FormulaMatch match;
  while (scanner.next(match)) {
    out.add(match.before);
    if (!match.is_reference) {
      out.add(match.text);
      continue;
    }
    const FormulaReference ref = split_formula_reference(match.text);
    out.add(ref.prefix);
    add_relative_reference(out, ref, own_row, own_column);
  }
  out.add(scanner.rest());
  return out.hash.value();
}

uint64_t hash_from(uint64_t state, std::string_view bytes) {
  Fnv64 hash(state);
  hash.add(bytes);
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
  return hash_from(relative_text_hash(cell.formula(), cell.row, cell.column),
                   cell.formula_attributes());
}

// A master's text relative to its cell, cut at its range ends into stretches (the ends
// left out). A stretch of kTabled bytes or more keeps, for each low byte of the state that
// enters it, what hashing it adds to state * prime^length: made on first use.
class RelativeFormulaHasher::Stretches {
 public:
  static constexpr size_t kTabled = 64;
  static constexpr size_t kTableBytes = 256 * sizeof(uint64_t);

  explicit Stretches(const SharedFormulaMaster& master) : id_(master.id()) {
    struct Cut {
      std::string& text;
      std::vector<size_t>& cuts;
      void add(std::string_view bytes) { text.append(bytes); }
      void add_byte(uint8_t b) { text.push_back(static_cast<char>(b)); }
      void range_end(std::string_view) { cuts.push_back(text.size()); }
    };
    std::vector<size_t> cuts;
    Cut out{text_, cuts};
    write_relative_text(out, master.text(), master.row(), master.column());
    cuts.push_back(text_.size());
    stretches_.resize(cuts.size());
    size_t begin = 0;
    for (size_t k = 0; k < cuts.size(); ++k) {
      Stretch& stretch = stretches_[k];
      stretch.begin = begin;
      stretch.end = cuts[k];
      uint64_t power = 1;
      for (size_t i = begin; i < stretch.end; ++i) power *= kFnvPrime;
      stretch.power = power;
      begin = cuts[k];
    }
  }

  uint64_t id() const { return id_; }
  size_t count() const { return stretches_.size(); }
  size_t bytes() const {
    return text_.capacity() + stretches_.capacity() * sizeof(Stretch) + table_bytes_;
  }

  // The state after stretch k is hashed from `state`. A table is made while `room` (bytes
  // the caller still allows) has place for it; what it takes is subtracted.
  uint64_t hash(size_t k, uint64_t state, size_t& room) {
    Stretch& stretch = stretches_[k];
    const std::string_view bytes =
        std::string_view(text_).substr(stretch.begin, stretch.end - stretch.begin);
    if (bytes.size() < kTabled) return hash_from(state, bytes);
    if (stretch.added == nullptr) {
      if (room < kTableBytes) return hash_from(state, bytes);
      room -= kTableBytes;
      table_bytes_ += kTableBytes;
      stretch.added = std::make_unique<uint64_t[]>(256);
    }
    const auto low = static_cast<uint8_t>(state);
    uint64_t& known = stretch.known[low / 64];
    const uint64_t bit = uint64_t{1} << (low % 64);
    if ((known & bit) == 0) {
      // Any state of this low byte would do: the low byte itself.
      stretch.added[low] = hash_from(low, bytes) - uint64_t{low} * stretch.power;
      known |= bit;
    }
    return state * stretch.power + stretch.added[low];
  }

 private:
  struct Stretch {
    size_t begin = 0;
    size_t end = 0;
    uint64_t power = 1;  // the prime to the stretch's length
    std::unique_ptr<uint64_t[]> added;  // by low byte, where known says so
    std::array<uint64_t, 4> known{};
  };
  uint64_t id_;
  std::string text_;
  std::vector<Stretch> stretches_;
  size_t table_bytes_ = 0;
};

namespace {
// The most bytes the hasher holds in stretches and their tables.
constexpr size_t kStretchBytes = size_t{64} << 20;
}  // namespace

RelativeFormulaHasher::RelativeFormulaHasher() = default;
RelativeFormulaHasher::~RelativeFormulaHasher() = default;
RelativeFormulaHasher::RelativeFormulaHasher(RelativeFormulaHasher&&) noexcept = default;
RelativeFormulaHasher& RelativeFormulaHasher::operator=(RelativeFormulaHasher&&) noexcept = default;

uint64_t RelativeFormulaHasher::stretched_hash(const TranslatedFormula& translation) {
  const SharedFormulaMaster& master = translation.master();
  std::unique_ptr<Stretches>& slot = stretches_[master.id() % kRemembered];
  if (slot == nullptr || slot->id() != master.id()) {
    if (slot != nullptr) stretch_bytes_ -= slot->bytes();
    slot = std::make_unique<Stretches>(master);
    stretch_bytes_ += slot->bytes();
  }
  Stretches& stretches = *slot;
  VEMORA_CHECK(stretches.count() == master.range_end_count() + 1,
               "a master's relative text is cut at each of its range ends");
  size_t room = stretch_bytes_ < kStretchBytes ? kStretchBytes - stretch_bytes_ : 0;
  const size_t room_before = room;
  uint64_t state = kFnvOffsetBasis;
  for (size_t k = 0; k < stretches.count(); ++k) {
    if (k > 0) {
      scratch_.clear();
      master.append_moved_range_end(scratch_, k - 1, translation.rows(), translation.columns());
      state = hash_from(state, scratch_);
    }
    state = stretches.hash(k, state, room);
  }
  stretch_bytes_ += room_before - room;
  return state;
}

uint64_t RelativeFormulaHasher::translated_hash(const Cell& cell,
                                                const TranslatedFormula& translation) {
  const SharedFormulaMaster& master = translation.master();
  Remembered& moved = translations_[translation.id() % kRemembered];
  if (moved.id != translation.id()) {
    if (master.keeps_relative_form(translation.rows(), translation.columns())) {
      if (master.rewrites_range_ends(translation.rows(), translation.columns())) {
        moved.hash = stretched_hash(translation);
      } else {
        // The moved text written relative to the cell is the master's relative to the
        // master.
        Remembered& slot = masters_[master.id() % kRemembered];
        if (slot.id != master.id()) {
          slot.hash = relative_text_hash(master.text(), master.row(), master.column());
          slot.id = master.id();
        }
        moved.hash = slot.hash;
      }
    } else {
      // A reference moved off the grid's shapes: the moved text is written and hashed.
      scratch_.clear();
      translation.append_text(scratch_);
      moved.hash = relative_text_hash(scratch_, cell.row, cell.column);
      if (scratch_.capacity() > (size_t{1} << 20)) std::string().swap(scratch_);
    }
    moved.id = translation.id();
  }
  return hash_from(moved.hash, cell.formula_attributes());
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
