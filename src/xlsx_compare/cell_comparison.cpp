/*
 * Decides whether two cells hold equal values, whether a position is excluded, and how a
 * difference is written as a change record. values_equal goes from the cheapest test to the
 * dearest: type class, raw text, numbers within tolerance, then folded text; ValueComparer puts a
 * small cache in front of it for long shared strings. On the record side, describe_cell_change
 * builds a record at the cell's own address, and mapped_difference_record starts from that record
 * and moves it to display coordinates. structure_change_record covers whole rows and columns,
 * which have no cell to describe.
 */
#include "xlsx_compare/cell_comparison.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "support/check.hpp"
#include "support/unicode_case.hpp"
#include "support/utf8.hpp"
#include "workbook/cell_reference.hpp"
#include "xlsx_compare/alignment_engine.hpp"

namespace vemora {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Code 0 (no "t" attribute, or one the engine does not know) and code 2 ("n") are one
// number type; code 3 ("s") and code 4 ("str", "inlineStr") one text type.
bool is_number_type(uint8_t type) {
  return type == kValueTypeOther || type == kValueTypeNumber;
}

// The second test is needed because two cells can both be numbers while their type codes differ,
// one with no type attribute and one with "n".
bool same_type_class(uint8_t a, uint8_t b) {
  return value_type_class(a) == value_type_class(b) || (is_number_type(a) && is_number_type(b));
}

// A decimal number: optional sign, digits with an optional point (at least one digit on
// either side), optional exponent. Nothing else, no spaces. The value is the nearest
// double; values that overflow to infinity are not numbers here, values that underflow
// are 0 (or the nearest subnormal).
std::optional<double> parse_finite_number(std::string_view text) {
  size_t n = text.size();
  size_t i = 0;
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  // Digits on both sides of the point share one count, so "5." and ".5" pass while "." and "+" are
  // refused.
  size_t digits = 0;
  while (i < n && is_digit(text[i])) ++i, ++digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && is_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exponent_start = i;
    while (i < n && is_digit(text[i])) ++i;
    // An exponent mark needs at least one digit after it: "1e" and "1e+" are text, not numbers.
    if (i == exponent_start) return std::nullopt;
  }
  if (i != n) return std::nullopt;

  // from_chars takes a leading minus but no plus, so the plus is skipped here. The digit check
  // above has already ruled out empty text, which makes text[0] valid.
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  const char* last = text.data() + n;
  double value = 0.0;
  auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone on overflow and underflow alike; strtod rounds
    // an underflow to 0 or a subnormal and an overflow to infinity.
    std::string copy(first, last);
    value = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc() || ptr != last) {
    return std::nullopt;
  }
  // An overflow such as "1e400" arrives here as infinity and is refused, so the caller falls back
  // to comparing texts; "1e-400" stays a number.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

bool folds_text(const ComparisonRules* rules) {
  return rules && (rules->ignore_whitespace.value_or(false) || rules->ignore_case.value_or(false));
}

// A range written for one name of a mapped sheet pair also applies when the pair is reported under
// the other name, so mappings are tried in both directions.
bool range_applies(const ExcludedRange& range, std::string_view sheet,
                   const ComparisonRules& rules) {
  if (range.sheet == sheet) return true;
  if (!rules.sheet_mappings) return false;
  for (const SheetMapping& m : *rules.sheet_mappings) {
    if (m.before == range.sheet && m.after == sheet) return true;
    if (m.after == range.sheet && m.before == sheet) return true;
  }
  return false;
}

// Bounds are inclusive, and an absent bound leaves that side open: a range with only start_row 3
// covers row 3 and everything below it, in every column.
bool inside(const ExcludedRange& range, const Cell& cell) {
  if (range.start_row && cell.row < *range.start_row) return false;
  if (range.end_row && cell.row > *range.end_row) return false;
  if (range.start_column && cell.column < *range.start_column) return false;
  if (range.end_column && cell.column > *range.end_column) return false;
  return true;
}

std::string_view cell_description(std::string_view kind) {
  if (kind == kind::kFormat) return description::kFormatChanged;
  if (kind == kind::kCalculated) return description::kCalculatedChanged;
  if (kind == kind::kFormula) return description::kFormulaChanged;
  return description::kEnteredChanged;
}

}  // namespace

bool values_equal(const Cell& before, const Cell& after, const ComparisonRules* rules) {
  // This comes before the text test, so a text cell "1" and a number cell 1 differ although their
  // characters match.
  if (!same_type_class(before.value_type, after.value_type)) return false;
  // Equal texts are equal under every rule: folding maps them alike, and a number is
  // always within any tolerance of itself (also a negative one).
  if (before.value() == after.value()) return true;
  if (is_number_type(before.value_type)) {
    std::optional<double> a = parse_finite_number(before.value());
    std::optional<double> b = parse_finite_number(after.value());
    if (a && b) {
      double absolute = rules ? rules->absolute_tolerance.value_or(0.0) : 0.0;
      double relative = rules ? rules->relative_tolerance.value_or(0.0) : 0.0;
      // The looser tolerance wins. With absolute 0.01 and relative 0.001, 1000 and 1000.5 get
      // max(0.01, 1.0005), and the difference of 0.5 counts as equal.
      double tolerance = std::max(absolute, relative * std::max(std::fabs(*a), std::fabs(*b)));
      // Exact equality is tested separately so that a negative tolerance cannot split "1" and
      // "1.0". Once both texts parse, this verdict is final and text folding is not tried.
      return *a == *b || std::fabs(*a - *b) <= tolerance;
    }
  }
  // Without folding, normalising would only copy both texts and find the same difference again.
  if (!folds_text(rules)) return false;  // the raw texts differ
  return normalize_value_text(before.value(), rules) == normalize_value_text(after.value(), rules);
}

bool ValueComparer::equal(const Cell& before, const Cell& after) {
  const uint32_t b = before.shared_string();
  const uint32_t a = after.shared_string();
  // The cache needs a table entry on both sides and at least one value of 64 bytes or more; other
  // pairs are compared directly.
  if (b == kNoSharedString || a == kNoSharedString ||
      std::max(before.value().size(), after.value().size()) < kRememberedBytes) {
    return values_equal(before, after, rules_);
  }
  // Both values are table entries of the text type, so the verdict depends on the two
  // entries alone.
  const uint64_t key = (uint64_t{b} << 32 | a) * uint64_t{0x9E3779B97F4A7C15};
  // Shifting by 58 leaves 6 bits, an index from 0 to 63 that fits the 64 slots. Different pairs
  // may share a slot, so both entry numbers are checked below, and a collision costs a new
  // comparison, not a wrong verdict. An unused slot holds kNoSharedString, which cannot match
  // because such cells have returned above.
  Verdict& slot = verdicts_[key >> 58];
  if (slot.before != b || slot.after != a) {
    slot.equal = values_equal(before, after, rules_);
    slot.before = b;
    slot.after = a;
  }
  return slot.equal;
}

std::string normalize_value_text(std::string_view text, const ComparisonRules* rules) {
  if (!rules) return std::string(text);
  std::string out =
      rules->ignore_whitespace.value_or(false) ? remove_white_space(text) : std::string(text);
  if (rules->ignore_case.value_or(false)) out = lower_case(out);
  return out;
}

bool is_excluded(std::string_view sheet, const Cell* before, const Cell* after,
                 const ComparisonRules* rules) {
  if (!rules) return false;
  if (rules->excluded_sheets) {
    for (const std::string& name : *rules->excluded_sheets) {
      if (name == sheet) return true;
    }
  }
  if (rules->excluded_ranges) {
    for (const ExcludedRange& range : *rules->excluded_ranges) {
      if (!range_applies(range, sheet, *rules)) continue;
      // One side inside the range is enough, which matters for aligned cells whose before and
      // after addresses differ.
      if (before && inside(range, *before)) return true;
      if (after && inside(range, *after)) return true;
    }
  }
  return false;
}

CellChange new_cell_change(std::string_view kind, std::string sheet, std::string cell,
                           std::string before, std::string after, std::string_view description) {
  CellChange change;
  change.sheet = std::move(sheet);
  change.cell = std::move(cell);
  change.before = std::move(before);
  change.after = std::move(after);
  change.kind = kind;
  change.description = description;
  return change;
}

// The text depends on the kind, not just on the cell: a format record shows the style number, and
// a formula record shows the formula with "=" in front, so A1+1 becomes =A1+1. A formula record
// for a cell with no formula text shows its value instead.
std::string change_value_text(std::string_view kind, const Cell* cell) {
  if (!cell) return {};
  if (kind == kind::kFormat) return "styleId=" + std::to_string(cell->style);
  if (kind == kind::kFormula && !cell->formula().empty()) {
    std::string text;
    text.reserve(cell->formula().size() + 1);
    text.push_back('=');
    text.append(cell->formula());
    return text;
  }
  return std::string(cell->value());
}

CellChange describe_cell_change(std::string_view sheet, std::string_view kind, const Cell* before,
                                const Cell* after) {
  VEMORA_CHECK(before || after, "a cell difference has a location");
  const Cell& located = after ? *after : *before;
  CellChange change;
  change.sheet = std::string(sheet);
  change.cell = format_cell_address(located.row, located.column);
  change.before = change_value_text(kind, before);
  change.after = change_value_text(kind, after);
  change.kind = kind;
  change.description = cell_description(kind);
  // Each side's own position is filled in only when that cell exists, so a one-sided record leaves
  // the other side's row and column unset.
  if (before) {
    change.before_row = before->row;
    change.before_column = before->column;
  }
  if (after) {
    change.after_row = after->row;
    change.after_column = after->column;
  }
  change.row = located.row;
  change.column = located.column;
  change.alignment = ChangeAlignment{kSameAddressReason, kBasicMode, 1.0, false};
  return change;
}

CellChange mapped_difference_record(std::string_view sheet, std::string_view kind,
                                    const MappedCell* before, const MappedCell* after) {
  VEMORA_CHECK(before || after, "mapped difference has a location");
  CellChange change = describe_cell_change(sheet, kind, before ? &before->cell : nullptr,
                                           after ? &after->cell : nullptr);
  const MappedCell& located = after ? *after : *before;
  uint32_t display_row = located.row.display_index;
  uint32_t display_column = located.column.display_index;
  // Only the address, row and column move to the display position; the before and after positions
  // set by describe_cell_change still point into the source sheets.
  change.cell = format_cell_address(display_row, display_column);
  change.row = display_row;
  change.column = display_column;
  // The pairing is as sure as its weaker axis: a row at 90 and a column at 70 give 70, reported as
  // 0.7.
  uint8_t confidence = std::min(located.row.confidence, located.column.confidence);
  // Compared with 1 rather than tested for nonzero, because 2 marks an unmapped index and is no
  // fallback.
  bool fallback = located.row.fallback == 1 ? true : located.column.fallback == 1;
  change.alignment = ChangeAlignment{alignment_reason_text(located.row.reason, true), kSmartMode,
                                     static_cast<double>(confidence) / 100.0, fallback};
  return change;
}

CellChange structure_change_record(std::string_view sheet, bool row_axis, uint32_t display_index,
                                   const AlignmentRow& entry) {
  // Since the entry has one index only, a before index means the row or column is gone from the
  // after side.
  bool deleted = entry.before.has_value();
  CellChange change;
  change.sheet = std::string(sheet);
  if (row_axis) {
    change.kind = deleted ? kind::kRowDeleted : kind::kRowInserted;
    change.description = deleted ? description::kRowDeleted : description::kRowInserted;
    // Display indexes count from 0 and the shown number from 1, so index 4 reads 5. Widening first
    // keeps the largest 32-bit index from wrapping to 0.
    change.cell = std::to_string(static_cast<uint64_t>(display_index) + 1).append(kRowCellSuffix);
    change.before_row = entry.before;
    change.after_row = entry.after;
    change.row = display_index;
  } else {
    change.kind = deleted ? kind::kColumnDeleted : kind::kColumnInserted;
    change.description = deleted ? description::kColumnDeleted : description::kColumnInserted;
    change.cell = column_letters(display_index);
    change.before_column = entry.before;
    change.after_column = entry.after;
    // Only the column is set here, as only the row is in the other branch: the change spans the
    // whole line, so the other coordinate has no meaning.
    change.column = display_index;
  }
  change.alignment =
      ChangeAlignment{alignment_reason_text(entry.reason, row_axis), kSmartMode,
                      static_cast<double>(entry.confidence) / 100.0, entry.fallback == 1};
  return change;
}

}  // namespace vemora
