// The one entry into the workbook comparison: opens and checks both packages, reads their
// sheet lists, shared strings and styles once, pairs the sheets, records sheet-level
// changes, compares every pair and the workbook structure, and counts the changes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "workbook/cell.hpp"
#include "xlsx_compare/change_list.hpp"
#include "xlsx_compare/comparison_rules.hpp"
#include "xlsx_compare/comparison_types.hpp"
#include "xlsx_compare/record_texts.hpp"

namespace vemora {

// A sheet pair with both sheets and no smart flag is compared on the calling thread when
// the two workbook files together are at most this many bytes, else on two threads.
inline constexpr uint64_t kPositionalSizeLimit = 0x1FFFFF;

// How a sheet pair present in both workbooks is compared when the smart flag is off: by
// the combined size of the two files (what every command uses), or always positionally or
// always on two threads (for measurements and tests; the records are the same).
enum class PairStrategy : uint8_t { kBySize, kPositional, kStreamed };

// Compares the before workbook with the after workbook. `rules` may be nullptr. The first
// failure ends the comparison with its error text; nothing is kept after the call.
Result<ComparisonResult> compare_workbooks(const std::string& before_path,
                                           const std::string& after_path, bool smart,
                                           const ComparisonRules* rules,
                                           PairStrategy strategy = PairStrategy::kBySize);

// A comparison result whose change records are kept as the run asked: packed for a
// document written from them, or only counted. Otherwise as ComparisonResult.
struct ComparisonRun {
  std::vector<SheetSummary> sheets;
  ChangeList changes;
  double seconds = 0.0;
  ComparisonCounters counters;
  uint64_t change_count = 0;
  DifferenceSummary difference_summary;
};

// No limit on the size of the document of a run.
inline constexpr uint64_t kNoDocumentLimit = UINT64_MAX;

// compare_workbooks with the change records kept in `storage`: memory grows with the
// records' own size (compact), or not with the number of records at all (counts). When
// the compare-xlsx document of the run is known to be longer than `document_limit` bytes
// already from the sheets compared so far, the run stops there with the error of
// document_too_large_text (comparison_report.hpp), its figure a lower bound.
Result<ComparisonRun> run_comparison(const std::string& before_path, const std::string& after_path,
                                     bool smart, const ComparisonRules* rules,
                                     ChangeStorage storage,
                                     PairStrategy strategy = PairStrategy::kBySize,
                                     uint64_t document_limit = kNoDocumentLimit);

// Which before sheet is compared with which after sheet: sheet mappings, then equal
// names, then the remaining before sheets, then the remaining after sheets, ordered by
// the after sheet's position (the before sheet's for a deleted sheet), stably.
std::vector<SheetPair> pair_sheets(const std::vector<SheetEntry>& before,
                                   const std::vector<SheetEntry>& after,
                                   const ComparisonRules* rules);

// Whether either sheet's name is one of the rules' excluded sheets.
bool is_sheet_excluded(const SheetEntry* before, const SheetEntry* after,
                       const ComparisonRules* rules);

// The number of records of each change kind.
DifferenceSummary summarize_changes(const std::vector<CellChange>& changes);

}  // namespace vemora
