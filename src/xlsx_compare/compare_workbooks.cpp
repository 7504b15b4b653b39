/*
 * Compares two workbooks: it opens both, pairs their sheets, and goes through the pairs in order,
 * adding cell differences, counts and a summary for each. The structure comparison runs in the
 * background meanwhile, and its records are added after the last pair. Pairs are settled before
 * either comparison begins, since both read them. A sheet found on one side only is recorded as
 * added or deleted along with its cells, and an excluded pair is passed over. With a document
 * limit, the run stops as soon as what it has gathered can no longer fit.
 */
#include "xlsx_compare/compare_workbooks.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "support/background_task.hpp"
#include "support/check.hpp"
#include "support/zip_reader.hpp"
#include "workbook/cell_stream.hpp"
#include "workbook/opened_workbook.hpp"
#include "xlsx_compare/aligned_comparison.hpp"
#include "xlsx_compare/cell_comparison.hpp"
#include "xlsx_compare/comparison_report.hpp"
#include "xlsx_compare/positional_comparison.hpp"
#include "xlsx_compare/streamed_comparison.hpp"
#include "xlsx_compare/structure_comparison.hpp"

namespace vemora {

namespace {

// Stops at the greatest value instead of wrapping. The test subtracts, so it can't overflow
// itself: with a = UINT64_MAX - 1 and b = 5, b exceeds the 1 that is left. A wrapped sum would
// make two huge files look small when the strategy is chosen by size.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

// How every per-pair comparison of one call compares, read-only.
struct PairOptions {
  // Both workbooks' sizes together, the same for every pair: the choice by size depends on the
  // files, not on the sheets being compared. `rules` may be null and is only borrowed.
  uint64_t combined_size;
  bool smart;
  const ComparisonRules* rules;
  PairStrategy strategy;
};

// Compares a pair present in both workbooks. This is the one place where the strategy is
// chosen: the aligned comparison in smart mode, the streamed comparison on two threads for
// large files, and the positional comparison on the calling thread otherwise.
Result<SheetCounts> compare_both_sides(const OpenedSheet& before, const OpenedSheet& after,
                                       const PairOptions& o, const std::string& name,
                                       SheetSummary& summary, ChangeList& changes) {
  // Smart mode comes first, so the requested strategy has no effect in it.
  if (o.smart) {
    // Fills the summary's row and column alignments.
    return compare_aligned_pair(before, after, name, o.rules, summary, changes);
  }
  // Only kBySize looks at the size, and a total exactly at the limit is still compared by
  // position. Any other strategy is followed whatever the size.
  bool streamed = o.strategy == PairStrategy::kBySize ? o.combined_size > kPositionalSizeLimit
                                                      : o.strategy == PairStrategy::kStreamed;
  if (streamed) return diff_sheet_streams(before, after, name, o.rules, changes);
  VEMORA_TRY_ASSIGN(auto before_stream, before.cells());
  VEMORA_TRY_ASSIGN(auto after_stream, after.cells());
  return compare_positional_sheet(*before_stream, *after_stream, before.workbook.styles,
                                  after.workbook.styles, name, o.rules, changes);
}

}  // namespace

namespace {

// What the structure comparison gives: its records and counts, kept apart from the
// cells' until the cells are done, so that they follow the cells' records.
struct StructureOutcome {
  Status status;
  ComparisonCounters counters;
  std::vector<CellChange> changes;
};

// Adds the structure comparison's counts and records, or gives its failure.
Status add_structure(StructureOutcome outcome, ComparisonCounters& counters, ChangeList& changes) {
  // A failed outcome returns here, before its counts or records reach the run's totals.
  VEMORA_TRY(std::move(outcome.status));
  counters += outcome.counters;
  for (CellChange& change : outcome.changes) changes.push_back(std::move(change));
  return {};
}

}  // namespace

// Runs the comparison with records storage and hands the parts over as a ComparisonResult; a
// failure of the run is passed on unchanged.
Result<ComparisonResult> compare_workbooks(const std::string& before_path,
                                           const std::string& after_path, bool smart,
                                           const ComparisonRules* rules, PairStrategy strategy) {
  VEMORA_TRY_ASSIGN(ComparisonRun run, run_comparison(before_path, after_path, smart, rules,
                                                      ChangeStorage::records, strategy));
  ComparisonResult result;
  result.sheets = std::move(run.sheets);
  // Taking the records empties the list and resets its own totals, so the count and the summary
  // below come from the run's fields, which were filled before.
  result.changes = run.changes.take_records();
  result.seconds = run.seconds;
  result.counters = run.counters;
  result.change_count = run.change_count;
  result.difference_summary = run.difference_summary;
  return result;
}

// Records come out in a fixed order: pair by pair, with a sheet's rename or presence record ahead
// of its cells, then those of the structure comparison. The first failure met ends the run without
// a result.
Result<ComparisonRun> run_comparison(const std::string& before_path, const std::string& after_path,
                                     bool smart, const ComparisonRules* rules,
                                     ChangeStorage storage, PairStrategy strategy,
                                     uint64_t document_limit) {
  // A steady clock never goes back, so the measured time can't be negative even if the system time
  // is set during the run.
  auto start = std::chrono::steady_clock::now();

  const std::string paths[] = {before_path, after_path};
  VEMORA_TRY_ASSIGN(std::vector<OpenedWorkbook> books, open_workbooks(paths));
  const OpenedWorkbook& before_book = books[0];
  const OpenedWorkbook& after_book = books[1];
  const std::vector<SheetEntry>& before_sheets = before_book.sheets;
  const std::vector<SheetEntry>& after_sheets = after_book.sheets;
  std::vector<SheetPair> pairs = pair_sheets(before_sheets, after_sheets, rules);
  const PairOptions options{saturating_add(before_book.size, after_book.size), smart, rules,
                            strategy};

  // The structure comparison reads only the packages (whose reads are independent of one
  // another) and the sheet lists, so it runs beside the cell comparison. Its outcome is
  // taken after the cells', whose failure comes first.
  BackgroundTask<StructureOutcome> structure([&] {
    // Works on an outcome of its own, so it shares no counters or change list with the loop below.
    // The books, sheet lists and pairs it refers to must stay unchanged while it runs; they are
    // declared before the task, so an early return destroys them after it.
    StructureOutcome outcome;
    outcome.status =
        compare_workbook_structure(before_book.archive, after_book.archive, before_sheets,
                                   after_sheets, pairs, rules, outcome.counters, outcome.changes);
    return outcome;
  });

  ComparisonRun result{{}, ChangeList(storage), 0.0, {}, 0, {}};
  ComparisonCounters& counters = result.counters;
  ChangeList& changes = result.changes;
  // The bytes that the summaries compared so far take in the document, with their commas.
  uint64_t summary_bytes = 0;

  for (const SheetPair& pair : pairs) {
    // These checks come before the indexes are used. The name taken below also depends on the
    // first one: without an after sheet, it reads the before sheet.
    VEMORA_CHECK(pair.before || pair.after, "worksheet pair has at least one side");
    VEMORA_CHECK(!pair.before || *pair.before < before_sheets.size(),
                 "worksheet pair index lies inside the before sheet list");
    VEMORA_CHECK(!pair.after || *pair.after < after_sheets.size(),
                 "worksheet pair index lies inside the after sheet list");
    const SheetEntry* before = pair.before ? &before_sheets[*pair.before] : nullptr;
    const SheetEntry* after = pair.after ? &after_sheets[*pair.after] : nullptr;
    // The after name labels the pair when there is one, so a sheet mapped from "Old" to "New" has
    // its records and summary under "New".
    const std::string& name = after ? after->name : before->name;
    // An excluded pair gets no summary, and the loop adds no records or counts for it.
    if (is_sheet_excluded(before, after, rules)) continue;

    // Marks where this sheet's records begin, before the rename or presence record, so that record
    // is included in the sheet's difference count. From 40, one rename and three cell records give
    // 44 - 40 = 4.
    size_t first_change = changes.size();
    SheetSummary summary;
    summary.name = name;
    SheetCounts counts;
    if (before && after) {
      // Names are compared exactly. They can differ only in a pair made by a sheet mapping, since
      // pair_sheets otherwise joins equal names.
      if (before->name != after->name) {
        ++counters.structure_changes;
        changes.push_back(new_cell_change(kind::kStructure, name,
                                          std::string(sheet_text::kNameCell), before->name,
                                          after->name, sheet_text::kNameChanged));
      }
      VEMORA_TRY_ASSIGN(counts, compare_both_sides({before_book, *before}, {after_book, *after},
                                                   options, name, summary, changes));
    } else {
      // The sheet itself counts as one structure change, recorded ahead of its cells. A sheet only
      // in the before workbook goes from present to absent, one only in the after workbook the
      // other way.
      ++counters.structure_changes;
      const Side side = before ? Side::before : Side::after;
      const bool deleted = side == Side::before;
      changes.push_back(
          new_cell_change(kind::kStructure, name, std::string(sheet_text::kSheetCell),
                          std::string(deleted ? sheet_text::kPresent : sheet_text::kAbsent),
                          std::string(deleted ? sheet_text::kAbsent : sheet_text::kPresent),
                          deleted ? sheet_text::kDeleted : sheet_text::kAdded));
      const OpenedSheet only =
          deleted ? OpenedSheet{before_book, *before} : OpenedSheet{after_book, *after};
      VEMORA_TRY_ASSIGN(auto stream, only.cells());
      VEMORA_TRY_ASSIGN(counts, record_one_sided_sheet(*stream, name, side, rules, changes));
    }
    counters += counts.counters;

    if (before) summary.before_name = before->name;
    if (after) summary.after_name = after->name;
    summary.difference_count = changes.size() - first_change;
    summary.row_count = counts.row_count;
    summary.column_count = counts.column_count;
    summary.before_exists = before != nullptr;
    summary.after_exists = after != nullptr;
    result.sheets.push_back(std::move(summary));

    if (document_limit != kNoDocumentLimit) {
      // The summaries and the records held so far are all in the document, whatever the
      // later sheets add.
      summary_bytes += sheet_summary_size(result.sheets.back()) + (result.sheets.size() > 1);
      // A lower bound of the document's size, each record taken at its smallest. If the smallest
      // were 100 bytes, summaries of 300 and 200 bytes (501 with the comma) and 1000 records would
      // give 100501. Passing the limit already proves the document too large, so the remaining
      // sheets needn't be compared; reaching it exactly doesn't stop the run.
      const uint64_t floor = summary_bytes + changes.size() * minimal_change_size();
      if (floor > document_limit)
        return error(document_too_large_text(floor, document_limit, true));
    }
  }

  // Waits until the loop is done, so a failure in the cells is reported ahead of one in the
  // structure.
  VEMORA_TRY(add_structure(structure.take(), counters, changes));

  // Read only now, so that the totals include the structure records just added.
  result.difference_summary = changes.kinds();
  result.change_count = changes.size();
  auto elapsed = std::chrono::steady_clock::now() - start;
  // Whole seconds and the remainder are converted apart and then added: 2.5 seconds become 2 and
  // 500000000 / 1e9.
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  result.seconds = static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
  return result;
}

// Puts each sheet in exactly one pair: mappings first, then equal names, then what is left on
// either side. With before A, B, C, after B, X, D and a mapping of A to X, the pairs are A-X, B-B,
// C alone and D alone; sorting gives B-B, A-X, C, D.
std::vector<SheetPair> pair_sheets(const std::vector<SheetEntry>& before,
                                   const std::vector<SheetEntry>& after,
                                   const ComparisonRules* rules) {
  std::vector<SheetPair> pairs;
  pairs.reserve(before.size() + after.size());
  std::vector<bool> before_used(before.size(), false);
  std::vector<bool> after_used(after.size(), false);
  // The first sheet of each name; a sheet list may be long, so no name is searched for
  // by scanning the list.
  auto first_by_name = [](const std::vector<SheetEntry>& sheets) {
    std::unordered_map<std::string_view, size_t> first;
    first.reserve(sheets.size());
    // try_emplace keeps the index already there, so a repeated name stands for its first sheet.
    // The keys are views of the sheets' names, so the lists must outlive the maps.
    for (size_t i = 0; i < sheets.size(); ++i) first.try_emplace(sheets[i].name, i);
    return first;
  };
  const auto before_names = first_by_name(before);
  const auto after_names = first_by_name(after);
  auto find = [](const std::unordered_map<std::string_view, size_t>& names,
                 std::string_view name) -> std::optional<size_t> {
    auto it = names.find(name);
    if (it == names.end()) return std::nullopt;
    return it->second;
  };

  if (rules && rules->sheet_mappings) {
    for (const SheetMapping& mapping : *rules->sheet_mappings) {
      std::optional<size_t> b = find(before_names, mapping.before);
      if (!b || after.empty()) continue;
      std::optional<size_t> a = find(after_names, mapping.after);
      if (!a) continue;
      // Earlier mappings win: one that names a sheet already paired is skipped, as is one whose
      // sheet isn't found. The other sheet of a skipped mapping can still be paired by name below.
      if (before_used[*b] || after_used[*a]) continue;
      before_used[*b] = after_used[*a] = true;
      pairs.push_back({*b, *a});
    }
  }
  for (size_t b = 0; b < before.size(); ++b) {
    if (before_used[b]) continue;
    std::optional<size_t> a = find(after_names, before[b].name);
    // The lookup gives only the first sheet of a name. If a mapping or an earlier sheet has taken
    // it, this one stays unpaired and is listed below as one-sided.
    if (!a || after_used[*a]) continue;
    before_used[b] = after_used[*a] = true;
    pairs.push_back({b, *a});
  }
  for (size_t b = 0; b < before.size(); ++b) {
    if (!before_used[b]) pairs.push_back({b, std::nullopt});
  }
  for (size_t a = 0; a < after.size(); ++a) {
    if (!after_used[a]) pairs.push_back({std::nullopt, a});
  }
  // Orders pairs by their place in the after workbook, using the before place for a deleted sheet.
  // The two can be equal, as for C and D above, both at 2; the stable sort then keeps the deleted
  // sheet ahead of the added one, as they were pushed.
  std::stable_sort(pairs.begin(), pairs.end(), [](const SheetPair& x, const SheetPair& y) {
    size_t kx = x.after ? *x.after : *x.before;
    size_t ky = y.after ? *y.after : *y.before;
    return kx < ky;
  });
  return pairs;
}

// One listed name is enough to exclude a pair, whichever side bears it, so a renamed sheet can be
// excluded by its old or its new name. Names must match exactly, and either sheet may be null.
bool is_sheet_excluded(const SheetEntry* before, const SheetEntry* after,
                       const ComparisonRules* rules) {
  if (!rules || !rules->excluded_sheets) return false;
  for (const std::string& name : *rules->excluded_sheets) {
    if (before && before->name == name) return true;
  }
  for (const std::string& name : *rules->excluded_sheets) {
    if (after && after->name == name) return true;
  }
  return false;
}

// Counts with the same function as ChangeList, so it gives what kinds() would for the same
// records; a record of unknown kind adds to no count.
DifferenceSummary summarize_changes(const std::vector<CellChange>& changes) {
  DifferenceSummary s;
  for (const CellChange& c : changes) count_change_kind(s, c.kind);
  return s;
}

}  // namespace vemora
