#include "xlsx_compare/compare_workbooks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "support/background_task.hpp"
#include "support/check.hpp"
#include "support/io_error.hpp"
#include "support/zip_reader.hpp"
#include "workbook/cell_stream.hpp"
#include "workbook/package.hpp"
#include "workbook/shared_strings.hpp"
#include "workbook/sheet_list.hpp"
#include "workbook/styles.hpp"
#include "xlsx_compare/aligned_comparison.hpp"
#include "xlsx_compare/cell_comparison.hpp"
#include "xlsx_compare/positional_comparison.hpp"
#include "xlsx_compare/streamed_comparison.hpp"
#include "xlsx_compare/structure_comparison.hpp"

namespace vemora {

namespace {

// A file held open read-only for the whole comparison.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OpenFile& operator=(OpenFile&&) = delete;
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

Result<OpenFile> open_read_only(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error(io_error_message(errno));
  return OpenFile(fd);
}

Result<uint64_t> file_size(const OpenFile& file) {
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return error(io_error_message(errno));
  return static_cast<uint64_t>(st.st_size);
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

// What every per-pair comparison of one call shares, read-only.
struct Workbooks {
  const std::string& before_path;
  const std::string& after_path;
  const zip::Archive& before_package;
  const zip::Archive& after_package;
  const SharedStringTable& before_strings;
  const SharedStringTable& after_strings;
  const StyleList& before_styles;
  const StyleList& after_styles;
  uint64_t combined_size;
  bool smart;
  const ComparisonRules* rules;
  PairStrategy strategy;
};

Result<std::unique_ptr<CellStream>> open_sheet(const zip::Archive& package, const SheetEntry& sheet,
                                               const SharedStringTable& strings) {
  return CellStream::open(package, sheet.path, strings);
}

// Compares a pair present in both workbooks. This is the one place where the strategy is
// chosen: the aligned comparison in smart mode, the streamed comparison on two threads for
// large files, and the positional comparison on the calling thread otherwise.
Result<SheetCounts> compare_both_sides(const Workbooks& w, const SheetEntry& before,
                                       const SheetEntry& after, const std::string& name,
                                       SheetSummary& summary, ChangeList& changes) {
  if (w.smart) {
    // Fills the summary's row and column alignments.
    return compare_aligned_pair({w.before_package, before, w.before_strings, w.before_styles},
                                {w.after_package, after, w.after_strings, w.after_styles}, name,
                                w.rules, summary, changes);
  }
  bool streamed = w.strategy == PairStrategy::kBySize ? w.combined_size > kPositionalSizeLimit
                                                      : w.strategy == PairStrategy::kStreamed;
  if (streamed) {
    return diff_sheet_streams(w.before_path, w.after_path, before.path, after.path,
                              w.before_strings, w.after_strings, w.before_styles, w.after_styles,
                              name, w.rules, changes);
  }
  VEMORA_TRY_ASSIGN(auto before_stream, open_sheet(w.before_package, before, w.before_strings));
  VEMORA_TRY_ASSIGN(auto after_stream, open_sheet(w.after_package, after, w.after_strings));
  return compare_positional_sheet(*before_stream, *after_stream, w.before_styles, w.after_styles,
                                  name, w.rules, changes);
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
  VEMORA_TRY(std::move(outcome.status));
  counters.cells += outcome.counters.cells;
  counters.value_changes += outcome.counters.value_changes;
  counters.style_changes += outcome.counters.style_changes;
  counters.formula_changes += outcome.counters.formula_changes;
  counters.structure_changes += outcome.counters.structure_changes;
  counters.comment_changes += outcome.counters.comment_changes;
  counters.macro_changes += outcome.counters.macro_changes;
  for (CellChange& change : outcome.changes) changes.push_back(std::move(change));
  return {};
}

}  // namespace

Result<ComparisonResult> compare_workbooks(const std::string& before_path,
                                           const std::string& after_path, bool smart,
                                           const ComparisonRules* rules, PairStrategy strategy) {
  VEMORA_TRY_ASSIGN(ComparisonRun run, run_comparison(before_path, after_path, smart, rules,
                                                      ChangeStorage::records, strategy));
  ComparisonResult result;
  result.sheets = std::move(run.sheets);
  result.changes = run.changes.take_records();
  result.seconds = run.seconds;
  result.counters = run.counters;
  result.change_count = run.change_count;
  result.difference_summary = run.difference_summary;
  return result;
}

Result<ComparisonRun> run_comparison(const std::string& before_path, const std::string& after_path,
                                     bool smart, const ComparisonRules* rules,
                                     ChangeStorage storage, PairStrategy strategy) {
  auto start = std::chrono::steady_clock::now();

  VEMORA_TRY_ASSIGN(OpenFile before_file, open_read_only(before_path));
  VEMORA_TRY_ASSIGN(OpenFile after_file, open_read_only(after_path));
  VEMORA_TRY_ASSIGN(uint64_t before_size, file_size(before_file));
  VEMORA_TRY_ASSIGN(uint64_t after_size, file_size(after_file));
  uint64_t combined_size = saturating_add(before_size, after_size);

  VEMORA_TRY_ASSIGN(zip::Archive before_package, zip::Archive::open_file(before_path));
  VEMORA_TRY_ASSIGN(zip::Archive after_package, zip::Archive::open_file(after_path));
  VEMORA_TRY(validate_archive_limits(before_package));
  VEMORA_TRY(validate_archive_limits(after_package));

  VEMORA_TRY_ASSIGN(std::vector<SheetEntry> before_sheets, read_sheet_list(before_package));
  VEMORA_TRY_ASSIGN(std::vector<SheetEntry> after_sheets, read_sheet_list(after_package));
  std::vector<SheetPair> pairs = pair_sheets(before_sheets, after_sheets, rules);

  // The two tables are read side by side (a table can hold tens of millions of entries);
  // a fault of the first workbook's is still the one reported.
  BackgroundTask<Result<SharedStringTable>> after_strings_task(
      [&] { return read_shared_strings(after_package); });
  VEMORA_TRY_ASSIGN(SharedStringTable before_strings, read_shared_strings(before_package));
  VEMORA_TRY_ASSIGN(SharedStringTable after_strings, after_strings_task.take());
  VEMORA_TRY_ASSIGN(StyleList before_styles, read_styles(before_package));
  VEMORA_TRY_ASSIGN(StyleList after_styles, read_styles(after_package));

  const Workbooks w{before_path,    after_path,    before_package, after_package,
                    before_strings, after_strings, before_styles,  after_styles,
                    combined_size,  smart,         rules,          strategy};

  // The structure comparison reads only the packages (whose reads are independent of one
  // another) and the sheet lists, so it runs beside the cell comparison. Its outcome is
  // taken after the cells', whose failure comes first.
  BackgroundTask<StructureOutcome> structure([&] {
    StructureOutcome outcome;
    outcome.status =
        compare_workbook_structure(before_package, after_package, before_sheets, after_sheets,
                                   pairs, rules, outcome.counters, outcome.changes);
    return outcome;
  });

  ComparisonRun result{{}, ChangeList(storage), 0.0, {}, 0, {}};
  ComparisonCounters& counters = result.counters;
  ChangeList& changes = result.changes;

  for (const SheetPair& pair : pairs) {
    VEMORA_CHECK(pair.before || pair.after, "worksheet pair has at least one side");
    VEMORA_CHECK(!pair.before || *pair.before < before_sheets.size(),
                 "worksheet pair index lies inside the before sheet list");
    VEMORA_CHECK(!pair.after || *pair.after < after_sheets.size(),
                 "worksheet pair index lies inside the after sheet list");
    const SheetEntry* before = pair.before ? &before_sheets[*pair.before] : nullptr;
    const SheetEntry* after = pair.after ? &after_sheets[*pair.after] : nullptr;
    const std::string& name = after ? after->name : before->name;
    if (is_sheet_excluded(before, after, rules)) continue;

    size_t first_change = changes.size();
    SheetSummary summary;
    summary.name = name;
    SheetCounts counts;
    if (before && after) {
      if (before->name != after->name) {
        ++counters.structure_changes;
        changes.push_back(new_cell_change(kind::kStructure, name,
                                          std::string(sheet_text::kNameCell), before->name,
                                          after->name, sheet_text::kNameChanged));
      }
      VEMORA_TRY_ASSIGN(counts, compare_both_sides(w, *before, *after, name, summary, changes));
    } else {
      ++counters.structure_changes;
      bool deleted = before != nullptr;
      changes.push_back(
          new_cell_change(kind::kStructure, name, std::string(sheet_text::kSheetCell),
                          std::string(deleted ? sheet_text::kPresent : sheet_text::kAbsent),
                          std::string(deleted ? sheet_text::kAbsent : sheet_text::kPresent),
                          deleted ? sheet_text::kDeleted : sheet_text::kAdded));
      const zip::Archive& package = deleted ? before_package : after_package;
      const SharedStringTable& strings = deleted ? before_strings : after_strings;
      VEMORA_TRY_ASSIGN(auto stream, open_sheet(package, deleted ? *before : *after, strings));
      VEMORA_TRY_ASSIGN(counts, record_one_sided_sheet(*stream, name, deleted, rules, changes));
    }
    counters.cells += counts.counters.cells;
    counters.value_changes += counts.counters.value_changes;
    counters.style_changes += counts.counters.style_changes;
    counters.formula_changes += counts.counters.formula_changes;

    if (before) summary.before_name = before->name;
    if (after) summary.after_name = after->name;
    summary.difference_count = changes.size() - first_change;
    summary.row_count = counts.row_count;
    summary.column_count = counts.column_count;
    summary.before_exists = before != nullptr;
    summary.after_exists = after != nullptr;
    result.sheets.push_back(std::move(summary));
  }

  VEMORA_TRY(add_structure(structure.take(), counters, changes));

  result.difference_summary = changes.kinds();
  result.change_count = changes.size();
  auto elapsed = std::chrono::steady_clock::now() - start;
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  result.seconds = static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
  return result;
}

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
      if (before_used[*b] || after_used[*a]) continue;
      before_used[*b] = after_used[*a] = true;
      pairs.push_back({*b, *a});
    }
  }
  for (size_t b = 0; b < before.size(); ++b) {
    if (before_used[b]) continue;
    std::optional<size_t> a = find(after_names, before[b].name);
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
  std::stable_sort(pairs.begin(), pairs.end(), [](const SheetPair& x, const SheetPair& y) {
    size_t kx = x.after ? *x.after : *x.before;
    size_t ky = y.after ? *y.after : *y.before;
    return kx < ky;
  });
  return pairs;
}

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

DifferenceSummary summarize_changes(const std::vector<CellChange>& changes) {
  DifferenceSummary s;
  for (const CellChange& c : changes) count_change_kind(s, c.kind);
  return s;
}

}  // namespace vemora
