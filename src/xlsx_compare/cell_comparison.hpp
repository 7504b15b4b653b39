// The shared rules of every cell comparison: equality of two cell values under the
// comparison rules (numeric tolerances, case and white-space folding), whether a position
// is left out, and the constructors of change records. Everything here is a pure function
// of its arguments.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "workbook/cell.hpp"
#include "xlsx_compare/axis_alignment.hpp"
#include "xlsx_compare/comparison_rules.hpp"
#include "xlsx_compare/comparison_types.hpp"
#include "xlsx_compare/record_texts.hpp"

namespace vemora {

// The modes of the records of a positional and of an aligned comparison.
inline constexpr std::string_view kBasicMode = "basic";
inline constexpr std::string_view kSmartMode = "smart";

// A cell of an aligned comparison with the axis-map entries of its row and its column.
// Its display position is (row.display_index, column.display_index).
struct MappedCell {
  Cell cell;
  AxisMapEntry row;
  AxisMapEntry column;
};

// Whether two cells hold equal values under `rules` (nullptr: no rules). Number cells
// (no "t" attribute or "n") are compared as numbers within the tolerances when both texts
// are finite decimal numbers; every other pair compares the normalised texts. Different
// value types are never equal.
bool values_equal(const Cell& before, const Cell& after, const ComparisonRules* rules);

// values_equal under fixed rules, with its verdicts remembered for values that are long
// shared strings: a pair of table entries is compared once however many cell pairs show
// it. One comparer serves one pair of shared-string tables (a sheet pair's).
class ValueComparer {
 public:
  explicit ValueComparer(const ComparisonRules* rules) : rules_(rules) {}
  bool equal(const Cell& before, const Cell& after);

  // Values shorter than this (both) are compared each time: a look-up would cost as much.
  static constexpr size_t kRememberedBytes = 64;

 private:
  struct Verdict {
    uint32_t before = kNoSharedString;
    uint32_t after = kNoSharedString;
    bool equal = false;
  };
  static constexpr size_t kVerdicts = 64;  // indexed by the top 6 bits of a key hash
  const ComparisonRules* rules_;
  std::array<Verdict, kVerdicts> verdicts_{};
};

// `text` with white space removed ("ignoreWhitespace") and then lower-cased with the full
// Unicode mapping ("ignoreCase"); unchanged without rules.
std::string normalize_value_text(std::string_view text, const ComparisonRules* rules);

// Whether the position is left out by the excluded sheets or an excluded range of `rules`.
// Pass the cell of each side present at the position (nullptr for an absent side).
bool is_excluded(std::string_view sheet, const Cell* before, const Cell* after,
                 const ComparisonRules* rules);

// A record from six texts (sheet-level and workbook-structure records): no alignment and
// no positions. `kind` and `description` must be fixed texts.
CellChange new_cell_change(std::string_view kind, std::string sheet, std::string cell,
                           std::string before, std::string after, std::string_view description);

// The before or after text of a cell-level record of `kind` for `cell` (nullptr: empty).
std::string change_value_text(std::string_view kind, const Cell* cell);

// A cell-level record of a positional comparison. `kind` must be one of the fixed kind
// texts; at least one cell is present. The address is that of the after cell when
// present, else of the before cell.
CellChange describe_cell_change(std::string_view sheet, std::string_view kind, const Cell* before,
                                const Cell* after);

// A cell-level record of an aligned comparison: built as describe_cell_change does, then
// addressed at the display position of the located cell, with the "smart" alignment of
// its row (the smaller of the two confidences). At least one cell is present.
CellChange mapped_difference_record(std::string_view sheet, std::string_view kind,
                                    const MappedCell* before, const MappedCell* after);

// The record of an inserted or deleted row (row_axis) or column at `display_index` of its
// alignment; `entry` lacks one of its two indexes.
CellChange structure_change_record(std::string_view sheet, bool row_axis, uint32_t display_index,
                                   const AlignmentRow& entry);

}  // namespace vemora
