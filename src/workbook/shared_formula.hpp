// Shared formula translation: moves every relative A1 reference of a master formula by a
// child cell's distance from the master. Also the one formula reference pattern that
// recognises A1 references (and skips quoted string literals) in formula text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace vemora {

// The formula reference pattern, compiled once per process and shared read-only:
//   "(?:[^"]|"")*"|((?:'[^']+'!)?\$?[A-Z]{1,3}\$?\d+)|'(?:[^']|'')*'
// Group 1 takes part only when a reference matched; the other alternatives are a string
// literal and a quoted sheet name that prefixes no reference ('My Q'!C:C, 'it''s'!A1),
// both kept as they stand, so that nothing inside a sheet name reads as a literal or a
// reference. Digits are ASCII 0-9.
const re2::RE2& formula_reference_pattern();

// One match of the pattern, with the text that precedes it since the previous match.
struct FormulaMatch {
  std::string_view before;  // unmatched text between the previous match and this one
  std::string_view text;    // the whole match
  // False for a quoted string literal or sheet name, and for a reference match that is
  // part of a name: one with a letter, digit, "_" or "." right before it, or one of those
  // or "(" right after it (LOG10(A1), HEX2DEC(B2)). All are kept as they stand.
  bool is_reference = false;
};

// All non-overlapping leftmost-first matches of the pattern, left to right. UTF-8 text is
// scanned by hand with the pattern's exact semantics (it is on the path of every shared
// formula cell); other text goes through the compiled pattern.
class FormulaReferenceScanner {
 public:
  explicit FormulaReferenceScanner(std::string_view formula);
  // The next match; false when there is none (rest() is then the unmatched tail).
  bool next(FormulaMatch& match);
  std::string_view rest() const { return formula_.substr(pos_); }

 private:
  std::string_view formula_;
  size_t pos_ = 0;
  bool valid_utf8_ = true;
};

// A reference match divided into its parts.
struct FormulaReference {
  std::string_view prefix;  // up to and including the last "!"; empty without one
  bool column_absolute = false;
  std::string_view letters;  // A to Z, one to three
  bool row_absolute = false;
  std::string_view digits;
  int64_t column_number = 0;  // bijective base 26: A = 1
  int64_t row_number = 0;     // 1 when the digits do not fit a signed 64-bit number
};
FormulaReference split_formula_reference(std::string_view match);

// A part of a formula that moving the formula rewrites: a cell reference (a match of the
// pattern that is a reference), or one end of a whole-column range ("F:G", "$C:D") or of
// a whole-row range ("6:7", "$1:2"). A range is one token: ends of one to three letters A
// to Z on both sides of the ":", or of digits on both sides, each with an optional "$";
// found only in the text between the pattern's matches (so never inside a string
// literal); and neither end touches a name character, "$", a quote or a bracket ("["
// or "]", as in Table1[[A]:[B]]), nor is the range followed by "(" or "!". A sheet prefix
// in front of it is kept text.
struct MovablePiece {
  enum class Kind : uint8_t {
    cell,        // letters, an optional "$" and digits
    column_end,  // letters only
    row_end,     // digits only
  };
  Kind kind = Kind::cell;
  // Where the piece starts (its column's or a row end's "$", if any), and just past its
  // letters (a column end) or its digits.
  size_t begin = 0;
  size_t end = 0;
  std::string_view letters;  // empty for a row end
  std::string_view digits;   // empty for a column end
  bool column_absolute = false;
  bool row_absolute = false;
  int64_t column_number = 0;  // bijective base 26: A = 1
  int64_t row_number = 0;     // 1 when the digits do not fit a signed 64-bit number

  bool has_column() const { return kind != Kind::row_end; }
  bool has_row() const { return kind != Kind::column_end; }
  // Where the text that the move rewrites starts: the letters, or a row end's digits. A
  // "$" before it is kept as written.
  size_t rewritten_begin(std::string_view formula) const {
    return static_cast<size_t>((has_column() ? letters.data() : digits.data()) - formula.data());
  }
  // Whether moved by nothing the piece is written as it stands: a row is rebuilt from its
  // number, so leading zeros go and a relative row below 1 becomes 1.
  bool unmoved_as_written() const;
};

// What the ends of a formula's whole-column and whole-row ranges hold, taken piece by piece:
// whether a move rewrites any of them.
struct RangeEnds {
  bool relative_column = false;  // moved by any distance in columns
  bool relative_row = false;     // moved by any distance in rows
  bool rebuilt = false;          // a row end rebuilt even when not moved (leading zeros, 0)

  // Takes note of a piece; cell references are no range ends and change nothing.
  void add(const MovablePiece& piece);
  bool rewritten_by(int64_t rows, int64_t columns) const {
    return rebuilt || (columns != 0 && relative_column) || (rows != 0 && relative_row);
  }
};

// The last column of three letters (ZZZ): a column moved past it is written with four
// letters, which no longer read as a reference or a range end.
inline constexpr int64_t kLastThreeLetterColumn = 18278;

// The movable pieces of a formula, left to right. Cell references are the reference
// matches of FormulaReferenceScanner, unchanged; ranges are found between its matches.
class MovablePieceWalker {
 public:
  explicit MovablePieceWalker(std::string_view formula);
  // The next piece; false when there is none.
  bool next(MovablePiece& piece);

 private:
  bool next_range_end(MovablePiece& piece);

  std::string_view formula_;
  FormulaReferenceScanner scanner_;
  size_t search_ = 0;  // where the search for ranges goes on
  // The scanner's next match, which ends the stretch searched for ranges.
  bool match_loaded_ = false;
  bool has_match_ = false;
  FormulaMatch match_;
  size_t match_begin_ = 0;
  // The second end of the range whose first end was given last.
  bool has_second_end_ = false;
  MovablePiece second_end_;
};

// `formula` with every relative reference and every relative end of a whole-column or
// whole-row range moved by the differences; a result below 1 becomes 1 and the
// arithmetic saturates. Absolute parts, string literals and the text between pieces are
// kept; rebuilt rows lose their leading zeros.
std::string translate_shared_formula(std::string_view formula, int64_t row_difference,
                                     int64_t column_difference);
// As above, appending to `out`.
void append_translated_formula(std::string& out, std::string_view formula, int64_t row_difference,
                               int64_t column_difference);
// Appends one piece of `formula` as the translation writes it, moved by the differences:
// from the piece's begin (its "$", if any) to its end.
void append_moved_piece(std::string& out, std::string_view formula, const MovablePiece& piece,
                        int64_t row_difference, int64_t column_difference);

// A formula written relative to the cell it stands in: its text with every piece that the
// translation moves (references and range ends) kept as numbers, the relative parts as
// offsets from that cell and the absolute ones as they stand. Moving a formula moves its
// pieces and its cell alike, so a master and every cell of its group share one form: two
// formulas of equal forms, each moved to one cell, give one text there, unless a move
// reaches an edge (moves_intact). Comparing forms costs nothing per cell, where comparing
// texts costs a translation of each.
class RelativeForm {
 public:
  RelativeForm() = default;
  RelativeForm(std::string_view formula, int64_t row, int64_t column);

  // Equal for formulas that read alike wherever both are moved intact; bytes, not text.
  const std::string& key() const { return key_; }
  // Whether the formula is written as the translation writes it: moved by nothing, it is
  // given back unchanged (no row written with leading zeros, none below 1 when relative).
  bool canonical() const { return canonical_; }
  // Whether the formula, moved so that it stands in (row, column), has every relative part
  // (of a reference or a range end) rebuilt at or past row and column 1, no column past ZZZ
  // and no row saturated: then the moved text depends on the key and the cell alone, and
  // reads as a form equal to this one.
  bool moves_intact(int64_t row, int64_t column) const;

 private:
  std::string key_;
  bool canonical_ = true;
  int64_t row_ = 0;
  int64_t column_ = 0;
  // The smallest and largest numbers of the relative parts as written.
  int64_t min_column_ = INT64_MAX, max_column_ = INT64_MIN;
  int64_t min_row_ = INT64_MAX, max_row_ = INT64_MIN;
};

// A master formula with its references located once, so that the formula of each child
// cell is rebuilt without scanning the master again. It keeps offsets, not the text:
// callers pass the same formula it was made from.
class FormulaTemplate {
 public:
  FormulaTemplate() = default;
  explicit FormulaTemplate(std::string_view formula);

  // The same as append_translated_formula(out, formula, row_difference,
  // column_difference) for the formula this template was made from.
  void append_translated(std::string& out, std::string_view formula, int64_t row_difference,
                         int64_t column_difference) const;

  // Bytes held, for callers that bound the memory of many templates.
  size_t memory_bytes() const { return pieces_.capacity() * sizeof(Piece); }
  // The most memory_bytes() can be for a formula of `formula_bytes` bytes (each reference
  // takes at least two bytes; a range takes three for its two ends, and a fourth unless it
  // closes the formula).
  static size_t max_memory_bytes(size_t formula_bytes) {
    return (formula_bytes / 2 + 1) * sizeof(Piece);
  }

  // Longest formula a template can be made from (offsets are 32-bit).
  static constexpr size_t kMaxFormulaBytes = 0xFFFFFFFFu;

 private:
  struct Piece {
    uint32_t letters_begin;  // text before it is kept (a sheet prefix and "$" included)
    uint32_t letters_end;    // equal to letters_begin for a row end
    uint32_t end;            // just past the row digits, or the letters of a column end
    MovablePiece::Kind kind;
    bool column_absolute;
    bool row_absolute;
    int64_t column_number;
    int64_t row_number;
  };
  std::vector<Piece> pieces_;
};

}  // namespace vemora
