// The verdict on two cells at corresponding positions, shared by the positional, streamed
// and aligned comparisons: what differs between them (value, formula, format, in that
// order), and the records and counts that the verdict makes.
#pragma once

#include <cstdint>
#include <string_view>

#include "workbook/cell.hpp"
#include "workbook/styles.hpp"
#include "xlsx_compare/cell_comparison.hpp"
#include "xlsx_compare/change_list.hpp"
#include "xlsx_compare/comparison_rules.hpp"
#include "xlsx_compare/comparison_types.hpp"
#include "xlsx_compare/format_comparison.hpp"
#include "xlsx_compare/sheet_fingerprints.hpp"

namespace vemora {

// How the formulas of two cells are compared: as written, for cells at the same address;
// or rewritten relative to their own cells, for cells that an alignment paired and that
// may stand at different addresses (then only when both cells have a formula).
enum class FormulaComparison : uint8_t { as_written, relative };

// What differs between two cells.
struct CellDifferences {
  std::string_view value_kind;  // kind::kCalculated or kind::kEntered; empty: values equal
  bool formula = false;         // one cell has a formula and the other none, or they differ
  bool format = false;          // the formats' style hashes differ

  bool any() const { return !value_kind.empty() || formula || format; }
  bool operator==(const CellDifferences&) const = default;
};

// Whether a cell holds anything that a one-sided position reports: a value or a formula.
inline bool holds_content(const Cell& cell) {
  return cell.has_value || cell.has_formula;
}

// The comparison of the cell pairs of one sheet pair, in one place for every comparison:
// the rules, how formulas are compared, both workbooks' style lists, and what is
// remembered from pair to pair (the verdicts of long shared strings and the relative
// hashes of shared translations). Belongs to one thread.
class CellComparer {
 public:
  CellComparer(const StyleList& before_styles, const StyleList& after_styles,
               const ComparisonRules* rules, FormulaComparison formulas)
      : before_styles_(before_styles),
        after_styles_(after_styles),
        values_(rules),
        formulas_(formulas) {}

  // What differs between two cells: their values as values_equal does under the rules (a
  // difference is "calculated" when either cell has a formula, else "entered"), their
  // formulas as the formula comparison says, and their formats by style hash against
  // each cell's own workbook's styles. Nothing is excluded here: the caller has checked
  // the position.
  CellDifferences compare_cells(const Cell& before, const Cell& after) {
    CellDifferences d;
    if (!values_.equal(before, after)) {
      d.value_kind = before.has_formula || after.has_formula ? kind::kCalculated : kind::kEntered;
    }
    if (before.has_formula != after.has_formula) {
      d.formula = true;
    } else if (formulas_ == FormulaComparison::as_written) {
      d.formula = !same_formula(before, after);
    } else {
      d.formula =
          before.has_formula && relative_formulas_.hash(before) != relative_formulas_.hash(after);
    }
    d.format = cell_style_hash(before_styles_, before.style) !=
               cell_style_hash(after_styles_, after.style);
    return d;
  }

  // Whether two cells' formulas are the same as written (the formula hashes agree). Two
  // translated formulas at the same distances from masters of the same text are the same
  // without either being written; any other pair is decided by the hashes.
  bool same_formula(const Cell& before, const Cell& after) {
    const TranslatedFormula* b = before.translated_formula();
    const TranslatedFormula* a = after.translated_formula();
    if (b != nullptr && a != nullptr && b->rows() == a->rows() && b->columns() == a->columns() &&
        same_master_text(b->master(), a->master())) {
      return true;
    }
    return before.formula_hash() == after.formula_hash();
  }

 private:
  // Master texts compared once per pair of masters in a row, not per pair of children.
  bool same_master_text(const SharedFormulaMaster& before, const SharedFormulaMaster& after) {
    if (&before == &after) return true;
    if (before.id() != masters_before_ || after.id() != masters_after_) {
      masters_before_ = before.id();
      masters_after_ = after.id();
      masters_same_ = before.text() == after.text();
    }
    return masters_same_;
  }

  const StyleList& before_styles_;
  const StyleList& after_styles_;
  ValueComparer values_;
  RelativeFormulaHasher relative_formulas_;
  FormulaComparison formulas_;
  uint64_t masters_before_ = 0;  // ids of the last two masters compared (ids start at 1)
  uint64_t masters_after_ = 0;
  bool masters_same_ = false;
};

// The records of a verdict with at least one difference: the value record, the formula
// record, then one format record per differing aspect of the two formats (a changed style
// hash counts one style change even when no aspect's text differs). Most pairs of a
// comparison are equal, so this stays out of the caller's loop.
template <class MakeRecord>
[[gnu::noinline]] void append_difference_records(const CellDifferences& d, const Cell& before,
                                                 const Cell& after, MakeRecord& make_record,
                                                 FormatComparer& formats, ChangeList& changes,
                                                 ComparisonCounters& counters) {
  if (!d.value_kind.empty()) {
    changes.push_back(make_record(d.value_kind));
    ++counters.value_changes;
  }
  if (d.formula) {
    changes.push_back(make_record(kind::kFormula));
    ++counters.formula_changes;
  }
  if (d.format) {
    formats.append_records(
        before, after, [&] { return make_record(kind::kFormat); }, changes);
    ++counters.style_changes;
  }
}

// Appends the records of `d` for one cell pair to `changes` and counts them (see
// append_difference_records); the pair counts one compared cell. `make_record(kind)`
// builds the pair's cell-level record of that kind.
template <class MakeRecord>
void record_cell_differences(const CellDifferences& d, const Cell& before, const Cell& after,
                             MakeRecord&& make_record, FormatComparer& formats, ChangeList& changes,
                             ComparisonCounters& counters) {
  if (d.any()) append_difference_records(d, before, after, make_record, formats, changes, counters);
  ++counters.cells;
}

}  // namespace vemora
