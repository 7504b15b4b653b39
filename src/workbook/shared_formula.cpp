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
// group), then a reference with an optional quoted sheet prefix (group 1), then a quoted
// sheet name that prefixes no reference (no group), so that no literal or reference is
// found inside a sheet name.
constexpr const char* kFormulaReferencePattern =
    R"re("(?:[^"]|"")*"|((?:'[^']+'!)?\$?[A-Z]{1,3}\$?\d+)|'(?:[^']|'')*')re";

int64_t saturating_add(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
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

// The end of a quoted string literal or sheet name that starts at `p` (its quote, a double
// or a single one), or npos. Inside, a doubled quote stands for one; at the end of the text
// it falls back to the last doubled quote, whose first half then closes it.
size_t match_quoted(std::string_view text, size_t p) {
  const char quote = text[p];
  size_t i = p + 1;
  size_t last_pair = std::string_view::npos;
  while (i < text.size()) {
    if (text[i] != quote) {
      ++i;
    } else if (i + 1 < text.size() && text[i + 1] == quote) {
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

// The character that ends just before `at` (above 0), or the one that starts at `at`
// (below the size); U+FFFD for bytes that are not UTF-8.
UChar32 character_before(std::string_view text, size_t at) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  if (at > static_cast<size_t>(INT32_MAX)) return static_cast<unsigned char>(text[at - 1]);
  auto i = static_cast<int32_t>(at);
  UChar32 c;
  U8_PREV_OR_FFFD(s, 0, i, c);
  return c;
}
UChar32 character_at(std::string_view text, size_t at) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  if (text.size() > static_cast<size_t>(INT32_MAX)) return static_cast<unsigned char>(text[at]);
  auto i = static_cast<int32_t>(at);
  UChar32 c;
  U8_NEXT_OR_FFFD(s, i, static_cast<int32_t>(text.size()), c);
  return c;
}

// Whether the match [start, end) of the reference alternative is part of a longer name:
// a name character stands right before it, or a name character or "(" right after it
// (LOG10(, HEX2DEC(, _xlfn.A1, 1E3). Such a match is copied as it stands.
bool is_part_of_name(std::string_view text, size_t start, size_t end) {
  if (start > 0 && is_name_character(character_before(text, start))) return true;
  if (end < text.size()) {
    const UChar32 c = character_at(text, end);
    if (c == '(' || is_name_character(c)) return true;
  }
  return false;
}

// Column letters (A to Z) read as bijective base 26: A = 1, AA = 27.
int64_t letters_number(std::string_view letters) {
  int64_t number = 0;
  for (char c : letters) number = number * 26 + (c - 'A' + 1);
  return number;
}

// Row digits read as a decimal number; 1 when they do not fit a signed 64-bit number.
int64_t digits_number(std::string_view digits) {
  int64_t row = 0;
  if (digits.empty()) return 1;
  for (char c : digits) {
    if (c < '0' || c > '9' || __builtin_mul_overflow(row, 10, &row) ||
        __builtin_add_overflow(row, c - '0', &row)) {
      return 1;
    }
  }
  return row;
}

// Whether a range end may stand next to `c`: not a name character, "$", a quote or a
// bracket (the ends of Table1[[A]:[B]] touch brackets).
bool touches_range(UChar32 c) {
  return is_name_character(c) || c == '$' || c == '\'' || c == '[' || c == ']';
}

// One end of a range, [begin, end) with its "$".
MovablePiece range_end(std::string_view text, MovablePiece::Kind kind, size_t begin, size_t end) {
  MovablePiece piece;
  piece.kind = kind;
  piece.begin = begin;
  piece.end = end;
  const bool absolute = text[begin] == '$';
  const std::string_view body = text.substr(begin + absolute, end - begin - absolute);
  if (kind == MovablePiece::Kind::column_end) {
    piece.column_absolute = absolute;
    piece.letters = body;
    piece.column_number = letters_number(body);
  } else {
    piece.row_absolute = absolute;
    piece.digits = body;
    piece.row_number = digits_number(body);
  }
  return piece;
}

// The range around the colon at `colon`, lying within [from, to): its ends, or false. The
// first end is read backwards from the colon; a run of digits before a colon is read for
// that colon only, and forwards at most once more, so a walk over the text stays linear.
bool range_at(std::string_view text, size_t from, size_t to, size_t colon, MovablePiece& first,
              MovablePiece& second) {
  size_t start = colon;
  bool columns;
  if (start > from && is_upper(text[start - 1])) {
    columns = true;
    while (start > from && is_upper(text[start - 1])) {
      --start;
      if (colon - start > 3) return false;
    }
  } else if (start > from && is_digit(text[start - 1])) {
    columns = false;
    while (start > from && is_digit(text[start - 1])) --start;
  } else {
    return false;
  }
  if (start > from && text[start - 1] == '$') --start;
  if (start > 0 && touches_range(character_before(text, start))) return false;

  const size_t second_begin = colon + 1;
  size_t i = second_begin;
  if (i < to && text[i] == '$') ++i;
  const size_t body = i;
  if (columns) {
    while (i < to && i - body < 3 && is_upper(text[i])) ++i;
  } else {
    while (i < to && is_digit(text[i])) ++i;
  }
  if (i == body) return false;
  if (i < text.size()) {
    const UChar32 c = character_at(text, i);
    // Followed by "(" it would name a function, by "!" a sheet.
    if (touches_range(c) || c == '(' || c == '!') return false;
  }
  const auto kind = columns ? MovablePiece::Kind::column_end : MovablePiece::Kind::row_end;
  first = range_end(text, kind, start, colon);
  second = range_end(text, kind, second_begin, i);
  return true;
}

// The first range that lies within [from, to), or false.
bool find_range(std::string_view text, size_t from, size_t to, MovablePiece& first,
                MovablePiece& second) {
  for (size_t p = from; p < to; ++p) {
    const void* hit = std::memchr(text.data() + p, ':', to - p);
    if (hit == nullptr) return false;
    p = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    if (range_at(text, from, to, p, first, second)) return true;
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
        end = match_quoted(formula_, p);
      } else if (c == '\'' || c == '$' || is_upper(c)) {
        end = match_reference(formula_, p);
        is_reference = true;
        if (end == std::string_view::npos && c == '\'') {
          end = match_quoted(formula_, p);
          is_reference = false;
        }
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
  ref.column_number = letters_number(ref.letters);
  ref.row_number = digits_number(ref.digits);
  return ref;
}

MovablePieceWalker::MovablePieceWalker(std::string_view formula)
    : formula_(formula), scanner_(formula) {}

bool MovablePieceWalker::next(MovablePiece& piece) {
  if (has_second_end_) {
    has_second_end_ = false;
    piece = second_end_;
    search_ = piece.end;
    return true;
  }
  while (true) {
    if (!match_loaded_) {
      has_match_ = scanner_.next(match_);
      match_begin_ =
          has_match_ ? static_cast<size_t>(match_.text.data() - formula_.data()) : formula_.size();
      match_loaded_ = true;
    }
    // Ranges lie between the matches, so none is inside a string literal.
    if (find_range(formula_, search_, match_begin_, piece, second_end_)) {
      has_second_end_ = true;
      return true;
    }
    if (!has_match_) {
      search_ = formula_.size();
      return false;
    }
    match_loaded_ = false;
    search_ = match_begin_ + match_.text.size();
    if (match_.is_reference) {
      const FormulaReference ref = split_formula_reference(match_.text);
      piece.kind = MovablePiece::Kind::cell;
      piece.begin = match_begin_ + ref.prefix.size();
      piece.end = search_;
      piece.letters = ref.letters;
      piece.digits = ref.digits;
      piece.column_absolute = ref.column_absolute;
      piece.row_absolute = ref.row_absolute;
      piece.column_number = ref.column_number;
      piece.row_number = ref.row_number;
      return true;
    }
  }
}

FormulaTemplate::FormulaTemplate(std::string_view formula) {
  VEMORA_CHECK(formula.size() <= kMaxFormulaBytes, "formula template over 4 GiB");
  MovablePieceWalker walker(formula);
  MovablePiece piece;
  while (walker.next(piece)) {
    const auto begin = static_cast<uint32_t>(piece.rewritten_begin(formula));
    pieces_.push_back(Piece{begin, begin + static_cast<uint32_t>(piece.letters.size()),
                            static_cast<uint32_t>(piece.end), piece.kind, piece.column_absolute,
                            piece.row_absolute, piece.column_number, piece.row_number});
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

// The most bytes one rebuilt piece adds to the formula: up to 14 letters, a '$' and 20
// characters of row.
constexpr size_t kPieceGrowth = 35;

// Writes at `w` the text of a piece that the move rewrites (from its letters, or a row
// end's digits), moved by the differences; the end. `letters` are the piece's own.
char* write_moved(char* w, MovablePiece::Kind kind, bool column_absolute, bool row_absolute,
                  int64_t column_number, int64_t row_number, std::string_view letters,
                  int64_t row_difference, int64_t column_difference) {
  if (kind != MovablePiece::Kind::row_end) {
    if (column_absolute || column_difference == 0) {
      // Letters A to Z of bijective base 26 give back the same letters.
      std::memcpy(w, letters.data(), letters.size());
      w += letters.size();
    } else {
      int64_t column = std::max<int64_t>(1, saturating_add(column_number, column_difference));
      w = write_column_number_letters(w, static_cast<uint64_t>(column));
    }
  }
  if (kind != MovablePiece::Kind::column_end) {
    if (kind == MovablePiece::Kind::cell && row_absolute) *w++ = '$';
    int64_t row = row_number;
    if (!row_absolute) row = std::max<int64_t>(1, saturating_add(row, row_difference));
    w = write_i64(w, row);
  }
  return w;
}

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
    w = write_moved(w, piece.kind, piece.column_absolute, piece.row_absolute, piece.column_number,
                    piece.row_number,
                    formula.substr(piece.letters_begin, piece.letters_end - piece.letters_begin),
                    row_difference, column_difference);
    pos = piece.end;
  }
  std::memcpy(w, text + pos, formula.size() - pos);
  w += formula.size() - pos;
  VEMORA_CHECK(static_cast<size_t>(w - buffer) <= bound, "translated formula beyond its bound");
  out.append(buffer, static_cast<size_t>(w - buffer));
}

void append_moved_piece(std::string& out, std::string_view formula, const MovablePiece& piece,
                        int64_t row_difference, int64_t column_difference) {
  const size_t begin = piece.rewritten_begin(formula);
  out.append(formula.substr(piece.begin, begin - piece.begin));
  char moved[kPieceGrowth];
  const char* end =
      write_moved(moved, piece.kind, piece.column_absolute, piece.row_absolute, piece.column_number,
                  piece.row_number, piece.letters, row_difference, column_difference);
  out.append(moved, static_cast<size_t>(end - moved));
}

void append_translated_formula(std::string& out, std::string_view formula, int64_t row_difference,
                               int64_t column_difference) {
  MovablePieceWalker walker(formula);
  MovablePiece piece;
  size_t pos = 0;
  while (walker.next(piece)) {
    out.append(formula.substr(pos, piece.begin - pos));
    append_moved_piece(out, formula, piece, row_difference, column_difference);
    pos = piece.end;
  }
  out.append(formula.substr(pos));
}

namespace {

// Appends `value` in seven-bit groups, low first, each but the last with its top bit set:
// no encoding is the start of another, and small numbers take one byte.
void append_u64(std::string& out, uint64_t value) {
  char bytes[10];
  size_t n = 0;
  while (value >= 0x80) {
    bytes[n++] = static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  bytes[n++] = static_cast<char>(value);
  out.append(bytes, n);
}

// An offset, kept modulo 2^64, as a number whose small values stand for small offsets of
// either sign (one-to-one on 64 bits).
uint64_t zigzag(uint64_t offset) {
  return (offset << 1) ^ (0 - (offset >> 63));
}

// Whether the decimal digits are the ones write_i64 writes for `number`.
bool written_as(std::string_view digits, int64_t number) {
  char buffer[24];
  char* end = write_i64(buffer, number);
  return digits == std::string_view(buffer, static_cast<size_t>(end - buffer));
}

}  // namespace

bool MovablePiece::unmoved_as_written() const {
  return !has_row() || (written_as(digits, row_number) && (row_absolute || row_number >= 1));
}

void RangeEnds::add(const MovablePiece& piece) {
  if (piece.kind == MovablePiece::Kind::cell) return;
  relative_column |= piece.has_column() && !piece.column_absolute;
  relative_row |= piece.has_row() && !piece.row_absolute;
  rebuilt |= !piece.unmoved_as_written();
}

RelativeForm::RelativeForm(std::string_view formula, int64_t row, int64_t column)
    : row_(row), column_(column) {
  key_.reserve(formula.size() * 2 + 16);
  // Each stretch of kept text goes in with its length first, so that no text can pass for
  // a reference.
  const char* kept = formula.data();
  auto keep_up_to = [&](const char* end) {
    append_u64(key_, static_cast<uint64_t>(end - kept));
    key_.append(kept, static_cast<size_t>(end - kept));
  };
  // A reference goes in as its column and its row, each tagged "$" (absolute, the number)
  // or "~" (relative, the offset); a column end of a range tagged "C" or "c", a row end
  // "R" or "r", so that no end passes for a part of a reference.
  auto add_column = [&](const MovablePiece& piece, char absolute, char relative) {
    if (piece.column_absolute) {
      key_.push_back(absolute);
      append_u64(key_, static_cast<uint64_t>(piece.column_number));
    } else {
      key_.push_back(relative);
      append_u64(key_, zigzag(static_cast<uint64_t>(piece.column_number) - static_cast<uint64_t>(column)));
      min_column_ = std::min(min_column_, piece.column_number);
      max_column_ = std::max(max_column_, piece.column_number);
    }
  };
  auto add_row = [&](const MovablePiece& piece, char absolute, char relative) {
    if (piece.row_absolute) {
      key_.push_back(absolute);
      append_u64(key_, static_cast<uint64_t>(piece.row_number));
    } else {
      // Rows run to the 64-bit limit: the difference is kept modulo 2^64, which is
      // one-to-one all the same.
      key_.push_back(relative);
      append_u64(key_, zigzag(static_cast<uint64_t>(piece.row_number) - static_cast<uint64_t>(row)));
      min_row_ = std::min(min_row_, piece.row_number);
      max_row_ = std::max(max_row_, piece.row_number);
    }
  };
  MovablePieceWalker walker(formula);
  MovablePiece piece;
  while (walker.next(piece)) {
    keep_up_to(formula.data() + piece.begin);
    kept = formula.data() + piece.end;
    switch (piece.kind) {
      case MovablePiece::Kind::cell:
        add_column(piece, '$', '~');
        add_row(piece, '$', '~');
        break;
      case MovablePiece::Kind::column_end:
        add_column(piece, 'C', 'c');
        break;
      case MovablePiece::Kind::row_end:
        add_row(piece, 'R', 'r');
        break;
    }
    if (!piece.unmoved_as_written()) canonical_ = false;
  }
  keep_up_to(formula.data() + formula.size());
}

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
