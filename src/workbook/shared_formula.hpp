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
//   "(?:[^"]|"")*"|((?:'[^']+'!)?\$?[A-Z]{1,3}\$?\d+)
// Group 1 takes part only when a reference (not a string literal) matched. Digits are
// ASCII 0-9.
const re2::RE2& formula_reference_pattern();

// One match of the pattern, with the text that precedes it since the previous match.
struct FormulaMatch {
  std::string_view before;  // unmatched text between the previous match and this one
  std::string_view text;    // the whole match
  // False for a quoted string literal, and for a reference match that is part of a name:
  // one with a letter, digit, "_" or "." right before it, or one of those or "(" right
  // after it (LOG10(A1), HEX2DEC(B2)). Both are kept as they stand.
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

// `formula` with every relative reference moved by the differences; a result below 1
// becomes 1 and the arithmetic saturates. Absolute parts, string literals and the text
// between references are kept; rebuilt references lose leading zeros of the row.
std::string translate_shared_formula(std::string_view formula, int64_t row_difference,
                                     int64_t column_difference);
// As above, appending to `out`.
void append_translated_formula(std::string& out, std::string_view formula, int64_t row_difference,
                               int64_t column_difference);

// A formula written relative to the cell it stands in: its text with every reference that
// the translation moves kept as numbers, the relative parts as offsets from that cell and
// the absolute ones as they stand. Moving a formula moves its references and its cell
// alike, so a master and every cell of its group share one form: two formulas of equal
// forms, each moved to one cell, give one text there, unless a move reaches an edge
// (moves_intact). Comparing forms costs nothing per cell, where comparing texts costs a
// translation of each.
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
  // rebuilt at or past row and column 1, no column past ZZZ and no row saturated: then the
  // moved text depends on the key and the cell alone, and reads as a form equal to this one.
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
  // takes at least two bytes).
  static size_t max_memory_bytes(size_t formula_bytes) {
    return (formula_bytes / 2 + 1) * sizeof(Piece);
  }

  // Longest formula a template can be made from (offsets are 32-bit).
  static constexpr size_t kMaxFormulaBytes = 0xFFFFFFFFu;

 private:
  struct Piece {
    uint32_t letters_begin;  // text before it is kept (a sheet prefix and "$" included)
    uint32_t letters_end;
    uint32_t end;  // just past the row digits
    bool column_absolute;
    bool row_absolute;
    int64_t column_number;
    int64_t row_number;
  };
  std::vector<Piece> pieces_;
};

}  // namespace vemora
