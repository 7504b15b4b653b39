// The workbook structure comparison: everything but cells. Per pair of sheets present in
// both workbooks the layout, the sheet protection, the comments and the hyperlinks; for
// the workbook as a whole the VBA modules and project, the defined names, the workbook
// protection, the data connections and external links, the pivot tables and caches, and
// the charts, drawings and media. Every difference becomes one change record appended
// after the cell records.
#pragma once

#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "support/zip_reader.hpp"
#include "workbook/cell.hpp"
#include "xlsx_compare/comparison_rules.hpp"
#include "xlsx_compare/comparison_types.hpp"
#include "xlsx_compare/record_texts.hpp"

namespace vemora {

// Compares the structure of two open packages over the sheet pairing (excluded pairs
// included; they and one-sided pairs are skipped here) and appends its records to
// `changes`, adding to the structure, comment and macro counters. `rules` may be nullptr.
// The first reader error ends the comparison with its text; the before side is always
// read first.
Status compare_workbook_structure(const zip::Archive& before_package,
                                  const zip::Archive& after_package,
                                  const std::vector<SheetEntry>& before_sheets,
                                  const std::vector<SheetEntry>& after_sheets,
                                  const std::vector<SheetPair>& pairs, const ComparisonRules* rules,
                                  ComparisonCounters& counters, std::vector<CellChange>& changes);

// Fingerprints the parts under `prefixes` in both packages and appends one "structure"
// record at "(워크북)" with `description` per part that differs, in part path order.
Status compare_part_maps(const zip::Archive& before_package, const zip::Archive& after_package,
                         const std::vector<std::string_view>& prefixes, std::string_view category,
                         std::string_view description, std::vector<CellChange>& changes);

}  // namespace vemora
