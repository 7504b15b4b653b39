#include "workbook/shared_formula.hpp"

#include <re2/re2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>

#include "support/check.hpp"
#include "support/utf8.hpp"
#include "workbook/cell_reference.hpp"

namespace vemora {

namespace {

// The alternatives are tried in order at each position: a quoted string literal (no
// group), then a reference with an optional quoted sheet prefix (group 1).
constexpr const char* kFormulaReferencePattern =
    R"re("(?:[^"]|"")*"|((?:'[^']+'!)?\$?[A-Z]{1,3}\$?\d+))re";

int64_t saturating_add(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

void append_i64(std::string& out, int64_t value) {
  char digits[24];
  size_t n = sizeof digits;
  uint64_t v = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[--n] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  if (value < 0) digits[--n] = '-';
  out.append(digits + n, sizeof digits - n);
}

}  // namespace

const re2::RE2& formula_reference_pattern() {
  static const re2::RE2* const pattern = [] {
    // Quiet: the engine writes nothing on standard error but its one error line.
    re2::RE2::Options options;
    options.set_log_errors(false);
    auto* re = new re2::RE2(kFormulaReferencePattern, options);
    VEMORA_CHECK(re->ok(), "formula reference regex is valid");
    return re;
  }();
  return *pattern;
}

namespace {

inline bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The end of a quoted string literal that starts at `p` (a double quote), or npos. Inside,
// a doubled quote stands for one; at the end of the text the literal falls back to the
// last doubled quote, whose first half then closes it.
size_t match_literal(std::string_view text, size_t p) {
  size_t i = p + 1;
  size_t last_pair = std::string_view::npos;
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

// The end of "$?[A-Z]{1,3}$?[0-9]+" at `p`, or npos.
size_t match_cell(std::string_view text, size_t p) {
  size_t i = p;
  if (i < text.size() && text[i] == '$') ++i;
  size_t letters = 0;
  while (letters < 3 && i < text.size() && is_upper(text[i])) ++i, ++letters;
  if (letters == 0) return std::string_view::npos;
  if (i < text.size() && text[i] == '$') ++i;
  size_t digits_start = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  return i > digits_start ? i : std::string_view::npos;
}

// The end of a reference (with an optional quoted sheet prefix) at `p`, or npos.
size_t match_reference(std::string_view text, size_t p) {
  if (text[p] == '\'') {
    size_t close = text.find('\'', p + 1);
    if (close == std::string_view::npos || close == p + 1 || close + 1 >= text.size() ||
        text[close + 1] != '!') {
      return std::string_view::npos;
    }
    return match_cell(text, close + 2);
  }
  return match_cell(text, p);
}

// A character that names are made of: an ASCII letter or digit, "_", "." or a letter
// outside ASCII.
bool is_name_character(UChar32 c) {
  if (c < 0x80) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.';
  }
  return u_isalpha(c) != 0;
}

// Whether the match [start, end) of the reference alternative is part of a longer name:
// a name character stands right before it, or a name character or "(" right after it
// (LOG10(, HEX2DEC(, _xlfn.A1, 1E3). Such a match is copied as it stands.
bool is_part_of_name(std::string_view text, size_t start, size_t end) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  if (start > 0 && start <= static_cast<size_t>(length)) {
    auto i = static_cast<int32_t>(start);
    UChar32 c;
    U8_PREV_OR_FFFD(s, 0, i, c);
    if (is_name_character(c)) return true;
  }
  if (end < static_cast<size_t>(length)) {
    auto i = static_cast<int32_t>(end);
    UChar32 c;
    U8_NEXT_OR_FFFD(s, i, length, c);
    if (c == '(' || is_name_character(c)) return true;
  }
  return false;
}

}  // namespace

FormulaReferenceScanner::FormulaReferenceScanner(std::string_view formula)
    : formula_(formula), valid_utf8_(is_utf8(formula)) {}

bool FormulaReferenceScanner::next(FormulaMatch& match) {
  if (pos_ >= formula_.size()) return false;
  size_t start = std::string_view::npos;
  size_t end = std::string_view::npos;
  bool is_reference = false;
  if (!valid_utf8_) {
    // The plain scan below agrees with the pattern on UTF-8 text; anything else goes
    // through the pattern itself.
    const re2::RE2& re = formula_reference_pattern();
    re2::StringPiece groups[2];
    re2::StringPiece text(formula_.data(), formula_.size());
    if (!re.Match(text, pos_, formula_.size(), re2::RE2::UNANCHORED, groups, 2)) return false;
    start = static_cast<size_t>(groups[0].data() - formula_.data());
    end = start + groups[0].size();
    is_reference = groups[1].data() != nullptr;
  } else {
    for (size_t p = pos_; p < formula_.size(); ++p) {
      char c = formula_[p];
      if (c == '"') {
        end = match_literal(formula_, p);
      } else if (c == '\'' || c == '$' || is_upper(c)) {
        end = match_reference(formula_, p);
        is_reference = true;
      } else {
        continue;
      }
      if (end != std::string_view::npos) {
        start = p;
        break;
      }
      is_reference = false;
    }
    if (start == std::string_view::npos) return false;
  }
  VEMORA_CHECK(end > start, "formula reference pattern never matches the empty text");
  match.before = formula_.substr(pos_, start - pos_);
  match.text = formula_.substr(start, end - start);
  match.is_reference = is_reference && !is_part_of_name(formula_, start, end);
  pos_ = end;
  return true;
}

FormulaReference split_formula_reference(std::string_view match) {
  FormulaReference ref;
  // Only a quoted sheet name brings a "!" into a reference match.
  size_t bang = !match.empty() && match[0] == '\'' ? match.rfind('!') : std::string_view::npos;
  size_t i = 0;
  if (bang != std::string_view::npos) {
    ref.prefix = match.substr(0, bang + 1);
    i = bang + 1;
  }
  if (i < match.size() && match[i] == '$') {
    ref.column_absolute = true;
    ++i;
  }
  size_t letters_start = i;
  while (i < match.size() && match[i] >= 'A' && match[i] <= 'Z') ++i;
  ref.letters = match.substr(letters_start, i - letters_start);
  if (i < match.size() && match[i] == '$') {
    ref.row_absolute = true;
    ++i;
  }
  ref.digits = match.substr(i);
  for (char c : ref.letters) ref.column_number = ref.column_number * 26 + (c - 'A' + 1);
  int64_t row = 0;
  bool fits = !ref.digits.empty();
  for (char c : ref.digits) {
    if (c < '0' || c > '9' || __builtin_mul_overflow(row, 10, &row) ||
        __builtin_add_overflow(row, c - '0', &row)) {
      fits = false;
      break;
    }
  }
  ref.row_number = fits ? row : 1;
  return ref;
}

FormulaTemplate::FormulaTemplate(std::string_view formula) {
  VEMORA_CHECK(formula.size() <= kMaxFormulaBytes, "formula template over 4 GiB");
  FormulaReferenceScanner scanner(formula);
  FormulaMatch match;
  while (scanner.next(match)) {
    if (!match.is_reference) continue;
    FormulaReference ref = split_formula_reference(match.text);
    auto offset = [&](std::string_view part) {
      return static_cast<uint32_t>(part.data() - formula.data());
    };
    pieces_.push_back(
        Piece{offset(ref.letters), offset(ref.letters) + static_cast<uint32_t>(ref.letters.size()),
              offset(match.text) + static_cast<uint32_t>(match.text.size()), ref.column_absolute,
              ref.row_absolute, ref.column_number, ref.row_number});
  }
  pieces_.shrink_to_fit();
}

namespace {

// "00" to "99", for writing two digits at a time.
constexpr auto kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[static_cast<size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    pairs[static_cast<size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Writes the decimal digits of `value` (with a '-' when negative) at `w`; the end.
char* write_i64(char* w, int64_t value) {
  char digits[24];
  size_t n = sizeof digits;
  uint64_t v = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  while (v >= 100) {
    size_t pair = static_cast<size_t>(v % 100) * 2;
    v /= 100;
    digits[--n] = kDigitPairs[pair + 1];
    digits[--n] = kDigitPairs[pair];
  }
  if (v >= 10) {
    digits[--n] = kDigitPairs[static_cast<size_t>(v) * 2 + 1];
    digits[--n] = kDigitPairs[static_cast<size_t>(v) * 2];
  } else {
    digits[--n] = static_cast<char>('0' + v);
  }
  if (value < 0) digits[--n] = '-';
  std::memcpy(w, digits + n, sizeof digits - n);
  return w + (sizeof digits - n);
}

// The most bytes one rebuilt reference adds to the formula: up to 14 letters, a '$' and
// 20 characters of row.
constexpr size_t kPieceGrowth = 35;

}  // namespace

void FormulaTemplate::append_translated(std::string& out, std::string_view formula,
                                        int64_t row_difference, int64_t column_difference) const {
  // The formula is written into a buffer of its greatest length and appended once.
  const size_t bound = formula.size() + pieces_.size() * kPieceGrowth;
  char local[512];
  std::unique_ptr<char[]> large;
  char* buffer = local;
  if (bound > sizeof local) {
    large = std::make_unique<char[]>(bound);
    buffer = large.get();
  }
  char* w = buffer;
  const char* text = formula.data();
  size_t pos = 0;
  for (const Piece& piece : pieces_) {
    std::memcpy(w, text + pos, piece.letters_begin - pos);
    w += piece.letters_begin - pos;
    if (piece.column_absolute || column_difference == 0) {
      // Letters A to Z of bijective base 26 give back the same letters.
      size_t letters = piece.letters_end - piece.letters_begin;
      std::memcpy(w, text + piece.letters_begin, letters);
      w += letters;
    } else {
      int64_t column = std::max<int64_t>(1, saturating_add(piece.column_number, column_difference));
      w = write_column_number_letters(w, static_cast<uint64_t>(column));
    }
    if (piece.row_absolute) *w++ = '$';
    int64_t row = piece.row_number;
    if (!piece.row_absolute) row = std::max<int64_t>(1, saturating_add(row, row_difference));
    w = write_i64(w, row);
    pos = piece.end;
  }
  std::memcpy(w, text + pos, formula.size() - pos);
  w += formula.size() - pos;
  VEMORA_CHECK(static_cast<size_t>(w - buffer) <= bound, "translated formula beyond its bound");
  out.append(buffer, static_cast<size_t>(w - buffer));
}

void append_translated_formula(std::string& out, std::string_view formula, int64_t row_difference,
                               int64_t column_difference) {
  FormulaReferenceScanner scanner(formula);
  FormulaMatch match;
  while (scanner.next(match)) {
    out.append(match.before);
    if (!match.is_reference) {
      out.append(match.text);
      continue;
    }
    FormulaReference ref = split_formula_reference(match.text);
    int64_t column = ref.column_number;
    if (!ref.column_absolute)
      column = std::max<int64_t>(1, saturating_add(column, column_difference));
    int64_t row = ref.row_number;
    if (!ref.row_absolute) row = std::max<int64_t>(1, saturating_add(row, row_difference));
    out.append(ref.prefix);
    if (ref.column_absolute) out.push_back('$');
    append_column_number_letters(out, static_cast<uint64_t>(column));
    if (ref.row_absolute) out.push_back('$');
    append_i64(out, row);
  }
  out.append(scanner.rest());
}

namespace {

void append_u64(std::string& out, uint64_t value) {
  char bytes[8];
  for (char& b : bytes) {
    b = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
  out.append(bytes, sizeof bytes);
}

// Whether the decimal digits are the ones append_i64 writes for `number`.
bool written_as(std::string_view digits, int64_t number) {
  char buffer[24];
  char* end = write_i64(buffer, number);
  return digits == std::string_view(buffer, static_cast<size_t>(end - buffer));
}

}  // namespace

RelativeForm::RelativeForm(std::string_view formula, int64_t row, int64_t column)
    : row_(row), column_(column) {
  key_.reserve(formula.size() + 16);
  // Each stretch of kept text goes in with its length first, so that no text can pass for
  // a reference.
  const char* kept = formula.data();
  auto keep_up_to = [&](const char* end) {
    append_u64(key_, static_cast<uint64_t>(end - kept));
    key_.append(kept, static_cast<size_t>(end - kept));
  };
  FormulaReferenceScanner scanner(formula);
  FormulaMatch match;
  while (scanner.next(match)) {
    if (!match.is_reference) continue;
    const FormulaReference ref = split_formula_reference(match.text);
    keep_up_to(match.text.data() + ref.prefix.size());
    kept = match.text.data() + match.text.size();
    if (ref.column_absolute) {
      key_.push_back('$');
      append_u64(key_, static_cast<uint64_t>(ref.column_number));
    } else {
      key_.push_back('~');
      append_u64(key_, static_cast<uint64_t>(ref.column_number) - static_cast<uint64_t>(column));
      min_column_ = std::min(min_column_, ref.column_number);
      max_column_ = std::max(max_column_, ref.column_number);
    }
    if (ref.row_absolute) {
      key_.push_back('$');
      append_u64(key_, static_cast<uint64_t>(ref.row_number));
    } else {
      // Rows run to the 64-bit limit: the difference is kept modulo 2^64, which is
      // one-to-one all the same.
      key_.push_back('~');
      append_u64(key_, static_cast<uint64_t>(ref.row_number) - static_cast<uint64_t>(row));
      min_row_ = std::min(min_row_, ref.row_number);
      max_row_ = std::max(max_row_, ref.row_number);
    }
    if (!written_as(ref.digits, ref.row_number) || (!ref.row_absolute && ref.row_number < 1)) {
      canonical_ = false;
    }
  }
  keep_up_to(formula.data() + formula.size());
}

constexpr int64_t kLastThreeLetterColumn = 18278;  // ZZZ

bool RelativeForm::moves_intact(int64_t row, int64_t column) const {
  const int64_t rows = row - row_;
  const int64_t columns = column - column_;
  if (min_column_ <= max_column_) {
    int64_t low, high;
    // A column past ZZZ is written with four letters, which no longer read as a reference.
    if (__builtin_add_overflow(min_column_, columns, &low) || low < 1 ||
        __builtin_add_overflow(max_column_, columns, &high) || high > kLastThreeLetterColumn) {
      return false;
    }
  }
  if (min_row_ <= max_row_) {
    int64_t low, high;
    if (__builtin_add_overflow(min_row_, rows, &low) || low < 1 ||
        __builtin_add_overflow(max_row_, rows, &high)) {
      return false;
    }
  }
  return true;
}

std::string translate_shared_formula(std::string_view formula, int64_t row_difference,
                                     int64_t column_difference) {
  std::string out;
  out.reserve(formula.size() + 8);
  append_translated_formula(out, formula, row_difference, column_difference);
  return out;
}

}  // namespace vemora
