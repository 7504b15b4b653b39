#include "xlsx_compare/sheet_fingerprints.hpp"

#include <string>
#include <utility>

#include "support/fnv.hpp"
#include "support/utf8.hpp"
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
[[gnu::always_inline]] inline void add_decimal(Fnv64& hash, int64_t value) {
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

// Hashes one reference as its relative text: the prefix, then "$C{column}" or
// "C[{column - own column}]", then "$R{row}" or "R[{row - own row}]", all 0-based. A row
// number that does not fit reads as 1, so as index 0.
[[gnu::always_inline]] inline void add_relative_reference(Fnv64& hash, std::string_view prefix,
                                                          bool column_absolute,
                                                          int64_t column_number, bool row_absolute,
                                                          int64_t row_number, const Cell& cell) {
  hash.add(prefix);
  const int64_t column = column_number - 1;
  if (column_absolute) {
    hash.add_byte('$');
    hash.add_byte('C');
    add_decimal(hash, column);
  } else {
    hash.add_byte('C');
    hash.add_byte('[');
    add_decimal(hash, column - static_cast<int64_t>(cell.column));
    hash.add_byte(']');
  }
  const int64_t row = row_number - 1;
  if (row_absolute) {
    hash.add_byte('$');
    hash.add_byte('R');
    add_decimal(hash, row);
  } else {
    hash.add_byte('R');
    hash.add_byte('[');
    add_decimal(hash, row - static_cast<int64_t>(cell.row));
    hash.add_byte(']');
  }
}

inline bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The end of the quoted string literal that starts at `p`, or npos. A doubled quote stands
// for one; when the text ends inside the literal, it closes at the first half of its last
// doubled quote, if it has one.
size_t literal_end(std::string_view text, size_t p) {
  size_t last_pair = std::string_view::npos;
  size_t i = p + 1;
  while (i < text.size()) {
    if (text[i] != '"') {
      ++i;
    } else if (i + 1 < text.size() && text[i + 1] == '"') {
      last_pair = i;
      i += 2;
    } else {
      return i + 1;
    }
  }
  return last_pair == std::string_view::npos ? last_pair : last_pair + 1;
}

// The parts of one reference match.
struct ReferenceParts {
  std::string_view prefix;  // the quoted sheet name and "!", or empty
  bool column_absolute = false;
  bool row_absolute = false;
  int64_t column_number = 0;  // bijective base 26: A = 1
  int64_t row_number = 1;     // 1 when the digits do not fit
  size_t end = 0;             // just past the match
};

// A reference at `p`: an optional quoted sheet prefix and "!", "$"?, one to three capitals,
// "$"?, digits. False when none starts there.
bool match_reference_at(std::string_view text, size_t p, ReferenceParts& ref) {
  size_t i = p;
  if (text[i] == '\'') {
    const size_t close = text.find('\'', i + 1);
    if (close == std::string_view::npos || close == i + 1 || close + 1 >= text.size() ||
        text[close + 1] != '!') {
      return false;
    }
    i = close + 2;
  }
  ref.prefix = text.substr(p, i - p);
  ref.column_absolute = i < text.size() && text[i] == '$';
  if (ref.column_absolute) ++i;
  int64_t column_number = 0;
  size_t letters = 0;
  while (letters < 3 && i < text.size() && is_upper(text[i])) {
    column_number = column_number * 26 + (text[i] - 'A' + 1);
    ++i, ++letters;
  }
  if (letters == 0) return false;
  ref.row_absolute = i < text.size() && text[i] == '$';
  if (ref.row_absolute) ++i;
  const size_t digits_start = i;
  int64_t row_number = 0;
  bool fits = true;
  while (i < text.size() && is_digit(text[i])) {
    if (fits && (__builtin_mul_overflow(row_number, 10, &row_number) ||
                 __builtin_add_overflow(row_number, text[i] - '0', &row_number))) {
      fits = false;
    }
    ++i;
  }
  if (i == digits_start) return false;
  ref.column_number = column_number;
  ref.row_number = fits ? row_number : 1;
  ref.end = i;
  return true;
}

// The rewrite and hash in one pass over UTF-8 text, recognising exactly what the formula
// reference pattern matches: at each position a string literal first, then a reference.
// Unchanged text is hashed in runs straight from the formula.
void hash_relative_text(Fnv64& hash, std::string_view text, const Cell& cell) {
  size_t copied = 0;
  size_t p = 0;
  ReferenceParts ref;
  while (p < text.size()) {
    const char c = text[p];
    if (c == '"') {
      const size_t end = literal_end(text, p);
      p = end == std::string_view::npos ? p + 1 : end;
      continue;
    }
    size_t start = p;
    size_t next = p + 1;
    if (is_upper(c)) {
      // Within a run of capitals, a start more than three before its end reads three
      // letters and then a fourth, and fails; the last (up to) three starts all read to the
      // run's end and then the same text, so they fail or match alike, the first of them
      // being the leftmost match.
      size_t run_end = p + 1;
      while (run_end < text.size() && is_upper(text[run_end])) ++run_end;
      if (run_end - p > 3) start = run_end - 3;
      next = run_end;
    } else if (c != '\'' && c != '$') {
      ++p;
      continue;
    }
    if (match_reference_at(text, start, ref)) {
      hash.add(text.substr(copied, start - copied));
      add_relative_reference(hash, ref.prefix, ref.column_absolute, ref.column_number,
                             ref.row_absolute, ref.row_number, cell);
      p = copied = ref.end;
      continue;
    }
    p = next;
  }
  hash.add(text.substr(copied));
}

bool is_ascii(std::string_view text) {
  unsigned char high = 0;
  for (char c : text) high |= static_cast<unsigned char>(c);
  return high < 0x80;
}

// The same through the shared scanner, for text that is not UTF-8 (the cell stream never
// gives such a formula; other callers might).
void hash_relative_matches(Fnv64& hash, std::string_view text, const Cell& cell) {
  FormulaReferenceScanner scanner(text);
  FormulaMatch match;
  while (scanner.next(match)) {
    hash.add(match.before);
    if (!match.is_reference) {
      hash.add(match.text);
      continue;
    }
    const FormulaReference ref = split_formula_reference(match.text);
    add_relative_reference(hash, ref.prefix, ref.column_absolute, ref.column_number,
                           ref.row_absolute, ref.row_number, cell);
  }
  hash.add(scanner.rest());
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
  Fnv64 hash;
  if (is_ascii(cell.formula) || is_utf8(cell.formula)) {
    hash_relative_text(hash, cell.formula, cell);
  } else {
    hash_relative_matches(hash, cell.formula, cell);
  }
  hash.add(cell.formula_attributes);
  return hash.value();
}

uint64_t cell_fingerprint_hash(const Cell& cell, const StyleList& styles) {
  uint64_t h = kFnvOffsetBasis;
  h = feed_u64(h, cell.value_hash);
  h = feed_u64(h, relative_formula_hash(cell));
  h = feed_u64(h, cell_style_hash(styles, cell.style));
  return feed_u8(h, cell.value_type);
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
    const uint64_t h = cell_fingerprint_hash(cell, styles);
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
