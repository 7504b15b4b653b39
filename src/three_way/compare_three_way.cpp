/*
 * Compares two edited workbooks with their common base and merges both change lists into one
 * report. compare_three_way indexes each side's changes by ChangeKey, then classifies the sorted
 * union of the keys as changed on one side, changed alike on both, or in conflict. A separate
 * pass, find_structural_shifts, reads the worksheet parts and adds a conflict for each row or
 * column shift it reports. That pass opens the files itself, so it can run beside the comparisons.
 * The totals are counted last, over both kinds of entry.
 */
#include "three_way/compare_three_way.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>

#include "support/background_task.hpp"
#include "support/check.hpp"
#include "support/utf8.hpp"
#include "support/zip_reader.hpp"
#include "three_way/shared_string_merge.hpp"
#include "workbook/cell_reference.hpp"
#include "workbook/package.hpp"
#include "workbook/sheet_list.hpp"
#include "xlsx_compare/compare_workbooks.hpp"

namespace vemora {

namespace {

using namespace three_way_status;

constexpr std::string_view kFormatKind = kind::kFormat;
constexpr std::string_view kStructureKind = kind::kStructure;

// A status other than the first three gets the conflict text.
std::string_view status_text(std::string_view status) {
  if (status == kOursOnly) return kOursOnlyText;
  if (status == kTheirsOnly) return kTheirsOnlyText;
  if (status == kSameChange) return kSameChangeText;
  return kConflictText;
}

// The size of a file as the file system reports it, following links; 0 when unknown.
uint64_t file_size_or_zero(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || st.st_size < 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

// The outcome of one comparison thread: its result, or nothing when it failed in a way
// other than an error text.
using Outcome = std::optional<Result<ComparisonResult>>;

// Catching here lets the second task be taken even when the first one threw.
Outcome take_outcome(BackgroundTask<Result<ComparisonResult>>& task) {
  try {
    return task.take();
  } catch (...) {
    return std::nullopt;
  }
}

struct Comparisons {
  Result<ComparisonResult> ours;
  Result<ComparisonResult> theirs;
};

// Whether the two comparisons run on threads of their own.
bool on_threads(const std::string& base, const std::string& ours, const std::string& theirs,
                ThreeWayRun run) {
  // An explicit choice wins over the sizes. Otherwise threads are used only while the three files
  // together stay within the limit; a file of unknown size adds nothing to the total.
  if (run != ThreeWayRun::kBySize) return run == ThreeWayRun::kThreads;
  uint64_t total = 0;
  for (const std::string* path : {&base, &ours, &theirs}) total += file_size_or_zero(*path);
  return total <= kThreeWayThreadLimit;
}

Result<Comparisons> run_comparisons(const std::string& base, const std::string& ours,
                                    const std::string& theirs, bool smart,
                                    const ComparisonRules* rules, bool threads) {
  if (!threads) {
    // Both comparisons run even if the first fails; the caller decides which error to return.
    Result<ComparisonResult> ours_result = compare_workbooks(base, ours, smart, rules);
    Result<ComparisonResult> theirs_result = compare_workbooks(base, theirs, smart, rules);
    return Comparisons{std::move(ours_result), std::move(theirs_result)};
  }
  // Each worker turns a broken invariant into an exception, so that any failure of it
  // reaches take(); both are joined before either outcome is looked at.
  auto worker = [&](const std::string& after) {
    // The paths are held by reference, and `after` refers to the caller's string, not to a copy
    // inside `worker`. They must outlive both tasks, which are taken inside the block below.
    return [&base, &after, smart, rules]() {
      ThrowingChecks checks;
      return compare_workbooks(base, after, smart, rules);
    };
  };
  Outcome ours_outcome;
  Outcome theirs_outcome;
  {
    BackgroundTask<Result<ComparisonResult>> ours_task(worker(ours));
    BackgroundTask<Result<ComparisonResult>> theirs_task(worker(theirs));
    ours_outcome = take_outcome(ours_task);
    theirs_outcome = take_outcome(theirs_task);
  }
  // Ours is looked at first, so when both workers fail the error names ours.
  if (!ours_outcome) return error("ours comparison worker panicked");
  if (!theirs_outcome) return error("theirs comparison worker panicked");
  return Comparisons{std::move(*ours_outcome), std::move(*theirs_outcome)};
}

// The classified entry of a key whose change exists on one or both sides.
ThreeWayChange classified(std::string_view status, const CellChange* k, const CellChange* l) {
  const CellChange& m = k != nullptr ? *k : *l;
  ThreeWayChange change;
  change.status = status;
  change.kind = m.kind;
  change.sheet = m.sheet;
  change.cell = m.cell;
  change.base = m.before;
  change.ours = k != nullptr ? k->after : m.before;
  change.theirs = l != nullptr ? l->after : m.before;
  change.description = status_text(status);
  change.base_row = m.before_row;
  change.base_column = m.before_column;
  return change;
}

struct ArchiveSet {
  zip::Archive base;
  zip::Archive ours;
  zip::Archive theirs;
};

// All three archives are opened before any limit is checked, so a file that cannot be opened is
// reported ahead of one that breaks a limit.
Result<ArchiveSet> open_three(const std::string& base, const std::string& ours,
                              const std::string& theirs) {
  VEMORA_TRY_ASSIGN(zip::Archive base_archive, zip::Archive::open_file(base));
  VEMORA_TRY_ASSIGN(zip::Archive ours_archive, zip::Archive::open_file(ours));
  VEMORA_TRY_ASSIGN(zip::Archive theirs_archive, zip::Archive::open_file(theirs));
  VEMORA_TRY(check_package_limits(base_archive));
  VEMORA_TRY(check_package_limits(ours_archive));
  VEMORA_TRY(check_package_limits(theirs_archive));
  return ArchiveSet{std::move(base_archive), std::move(ours_archive), std::move(theirs_archive)};
}

// One version of a worksheet part: read, its shared-string indices moved, and split when it
// is well formed.
struct LoadedSheet {
  Status read;
  Status remap;
  bool present = false;
  std::optional<SheetParts> parts;
};

// Keeps read and remap errors in the result instead of returning them, so that the caller can
// raise them in a fixed order even when the versions load at the same time. A missing part is no
// error; it only leaves `present` false.
LoadedSheet load_sheet(const zip::Archive& package, const std::string& part,
                       const std::vector<uint64_t>* map) {
  LoadedSheet out;
  Result<std::optional<std::string>> read = read_package_part(package, part);
  if (!read.ok()) {
    out.read = std::move(read).take_error();
    return out;
  }
  if (!*read) return out;
  out.present = true;
  std::string text = std::move(**read);
  // Each xlsx package numbers its shared strings on its own, so raw indices of two versions cannot
  // be compared. `map` is null when there is no merged table, and the indices then stay as they
  // are.
  if (map != nullptr) {
    Result<bool> remapped = remap_shared_string_cells_in_place(text, *map);
    if (!remapped.ok()) {
      out.remap = std::move(remapped).take_error();
      return out;
    }
  }
  // A version that cannot be split leaves the part out whatever the others hold.
  if (utf8_error(text)) return out;
  // The text moves into the parts, and later steps read it from there.
  Result<SheetParts> parts = split_sheet(std::move(text));
  // A failed split is not reported; `parts` stays empty and the structural pass skips this
  // worksheet.
  if (parts.ok()) out.parts = std::move(parts).value();
  return out;
}

// The structural pass: each worksheet part that all three versions hold and that differs
// pairwise, checked for a shift on ours and then on theirs. With `threads`, ours and
// theirs are read beside base.
Result<std::vector<StructuralShift>> find_structural_shifts(const std::string& base_path,
                                                            const std::string& ours_path,
                                                            const std::string& theirs_path,
                                                            bool threads) {
  VEMORA_TRY_ASSIGN(ArchiveSet archives, open_three(base_path, ours_path, theirs_path));
  VEMORA_TRY_ASSIGN(std::optional<SharedStringMerge> strings,
                    merge_shared_strings(archives.base, archives.ours, archives.theirs));
  // Takes the names of all three packages, so a part that only one version holds is still read and
  // can still report an error before it is skipped.
  std::vector<std::string> parts =
      worksheet_part_names(package_file_names(archives.base), package_file_names(archives.ours),
                           package_file_names(archives.theirs));

  std::vector<StructuralShift> shifts;
  for (const std::string& part : parts) {
    const zip::Archive* packages[3] = {&archives.base, &archives.ours, &archives.theirs};
    const std::vector<uint64_t>* maps[3] = {nullptr, nullptr, nullptr};
    if (strings) {
      maps[0] = &strings->base_map;
      maps[1] = &strings->ours_map;
      maps[2] = &strings->theirs_map;
    }
    auto load = [&](int side) { return load_sheet(*packages[side], part, maps[side]); };
    LoadedSheet sheets[3];
    if (threads) {
      // The two tasks use `load` and its captures by reference, so both are taken before this
      // round of the loop ends. Base loads on the current thread meanwhile.
      BackgroundTask<LoadedSheet> ours_task([&] { return load(1); });
      BackgroundTask<LoadedSheet> theirs_task([&] { return load(2); });
      sheets[0] = load(0);
      sheets[1] = ours_task.take();
      sheets[2] = theirs_task.take();
    } else {
      for (int side = 0; side < 3; ++side) sheets[side] = load(side);
    }
    // The faults are met in the order of a pass that reads all three and then moves the
    // indices of all three.
    for (LoadedSheet& sheet : sheets) VEMORA_TRY(std::move(sheet.read));
    for (LoadedSheet& sheet : sheets) VEMORA_TRY(std::move(sheet.remap));
    // Comes after the error checks, so a read failure in one version is not hidden by the part
    // being absent from another.
    if (!sheets[0].present || !sheets[1].present || !sheets[2].present) continue;
    if (!sheets[0].parts || !sheets[1].parts || !sheets[2].parts) continue;
    const std::string& base_text = *sheets[0].parts->text;
    const std::string& ours_text = *sheets[1].parts->text;
    const std::string& theirs_text = *sheets[2].parts->text;
    // A part changed on one side only, or alike on both, has no second edit for a shift to clash
    // with. The texts are compared after the index move, so a difference in string numbering alone
    // need not count.
    if (ours_text == theirs_text || ours_text == base_text || theirs_text == base_text) continue;

    // Versions that spell their elements' names with different prefixes compare by their
    // rows' content: every row is read with its elements named by their local names.
    if (!spelled_alike(*sheets[0].parts, *sheets[1].parts, *sheets[2].parts)) {
      // All three are rewritten, not just the one that differs, so that they are compared in the
      // same form.
      for (LoadedSheet& sheet : sheets) sheet.parts = rows_by_local_name(*sheet.parts);
    }
    // Built once per part and used for both sides.
    BaseSheetShifts against_base(*sheets[0].parts);
    VEMORA_TRY_ASSIGN(auto found,
                      against_base.detect_both(part, *sheets[1].parts, *sheets[2].parts));
    auto& [ours_shift, theirs_shift] = found;
    // At most one shift is recorded for a part; when both sides have one, only ours is kept.
    if (ours_shift) {
      shifts.push_back(std::move(*ours_shift));
    } else if (theirs_shift) {
      shifts.push_back(std::move(*theirs_shift));
    }
  }
  return shifts;
}

// Whole seconds and the remaining nanoseconds are converted apart: 2.25 s becomes 2 + 250000000 /
// 1e9. The steady clock is not affected by changes to the system time.
double seconds_since(std::chrono::steady_clock::time_point start) {
  auto elapsed = std::chrono::steady_clock::now() - start;
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

}  // namespace

ChangeKey ChangeKey::of(const CellChange& change) {
  ChangeKey key;
  key.kind = change.kind;
  key.sheet = change.sheet;
  // A known base position stands in for the cell text, so two sides that give different cell texts
  // for one base position still meet under one key. Format changes, and changes without a base
  // row, keep the cell text.
  if (!change.before_row || change.kind == kFormatKind) key.cell = change.cell;
  key.description = change.description;
  key.before_row = change.before_row;
  key.before_column = change.before_column;
  return key;
}

size_t ChangeKeyHash::operator()(const ChangeKey& key) const {
  std::hash<std::string_view> text;
  size_t h = text(key.kind);
  // The result depends on the order of the calls, so the same text in `sheet` and in `cell` gives
  // different hashes.
  auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(text(key.sheet));
  mix(text(key.cell));
  mix(text(key.description));
  // Adding 1 keeps row 0 apart from an absent row, which mixes in 0.
  mix(key.before_row ? size_t{*key.before_row} + 1 : 0);
  mix(key.before_column ? size_t{*key.before_column} + 1 : 0);
  return h;
}

// The index points into `changes`, which must outlive it and must not be resized meanwhile. When
// two changes share a key, the later one replaces the earlier.
ChangeIndex index_changes_by_key(const std::vector<CellChange>& changes) {
  ChangeIndex index;
  index.reserve(changes.size());
  for (const CellChange& change : changes) index[ChangeKey::of(change)] = &change;
  return index;
}

// Puts `value` on the side that `status` names and the base value on the other. A status other
// than kOursOnly is taken as theirs, so callers pass only the two one-sided ones.
ThreeWayChange make_one_sided_change(std::string_view status, const CellChange& change,
                                     std::string_view value) {
  ThreeWayChange out;
  out.status = status;
  out.kind = change.kind;
  out.sheet = change.sheet;
  out.cell = change.cell;
  out.base = change.before;
  if (status == kOursOnly) {
    out.ours = value;
    out.theirs = change.before;
  } else {
    out.ours = change.before;
    out.theirs = value;
  }
  out.description = status_text(status);
  out.base_row = change.before_row;
  out.base_column = change.before_column;
  return out;
}

// Appends one entry for the key, or two when both sides insert different content at the same
// place. At least one index must hold the key.
void classify_three_way_change(const ChangeKey& key, const ChangeIndex& ours,
                               const ChangeIndex& theirs, std::vector<ThreeWayChange>& out) {
  auto k_it = ours.find(key);
  auto l_it = theirs.find(key);
  const CellChange* k = k_it != ours.end() ? k_it->second : nullptr;
  const CellChange* l = l_it != theirs.end() ? l_it->second : nullptr;
  VEMORA_CHECK(k != nullptr || l != nullptr, "key came from one side");
  if (k != nullptr && l != nullptr) {
    // Different rows inserted at one place do not replace each other, so they are reported as two
    // one-sided changes and not as a conflict. If ours inserts "A" and theirs "B", both entries
    // appear; if both insert "A", the result is a single same change.
    if ((k->kind == kind::kRowInserted || k->kind == kind::kColumnInserted) &&
        k->after != l->after) {
      out.push_back(make_one_sided_change(kOursOnly, *k, k->after));
      out.push_back(make_one_sided_change(kTheirsOnly, *l, l->after));
      return;
    }
    // Equal results on both sides count as the same change even though each side made it
    // separately; a different result is a conflict.
    out.push_back(classified(k->after == l->after ? kSameChange : kConflict, k, l));
  } else {
    out.push_back(classified(k != nullptr ? kOursOnly : kTheirsOnly, k, l));
  }
}

std::vector<std::string> worksheet_part_names(const std::vector<std::string>& base,
                                              const std::vector<std::string>& ours,
                                              const std::vector<std::string>& theirs) {
  std::vector<std::string> names;
  for (const std::vector<std::string>* list : {&base, &ours, &theirs}) {
    for (const std::string& name : *list) {
      std::string_view n = name;
      if (is_sheet_part(n)) names.push_back(name);
    }
  }
  // std::unique removes only neighbouring duplicates, so the names are sorted first. This order is
  // also the order in which structural conflicts reach the report.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

Result<ThreeSheets> split_three_sheets(std::string_view base, std::string_view ours,
                                       std::string_view theirs) {
  // split_sheet takes over the text it is given, so the views are copied into strings first.
  std::optional<std::string> texts[3] = {std::string(base), std::string(ours), std::string(theirs)};
  return split_three_sheets(texts);
}

// Consumes the texts, which must all be set on entry. Each is checked as UTF-8 before any is
// split, so bad encoding in theirs is reported ahead of a split error in base.
Result<ThreeSheets> split_three_sheets(std::optional<std::string> (&texts)[3]) {
  for (const std::optional<std::string>& text : texts) {
    VEMORA_CHECK(text.has_value(), "three sheet texts to split");
    if (std::optional<std::string> fault = utf8_error(*text)) return error(*fault);
  }
  SheetParts parts[3];
  for (int side = 0; side < 3; ++side) {
    VEMORA_TRY_ASSIGN(parts[side], split_sheet(std::move(*texts[side])));
    // Drops the moved-from string, so a consumed side reads as absent.
    texts[side].reset();
  }
  return ThreeSheets{std::move(parts[0]), std::move(parts[1]), std::move(parts[2])};
}

// Builds a report entry for a whole shift, so the base, ours and theirs values are left unset. An
// axis other than "row" is treated as columns, and a side other than "ours" as theirs.
ThreeWayChange structural_change(const StructuralConflict& conflict) {
  ThreeWayChange change;
  change.status = kConflict;
  change.kind = kStructureKind;
  change.sheet = conflict.sheet;
  const bool row = conflict.axis == "row";
  if (row) {
    change.cell = std::to_string(conflict.at);
    change.cell += kShiftRows;
  } else {
    append_column_number_letters(change.cell, conflict.at);
    change.cell += kShiftColumns;
  }
  change.description = conflict.side == "ours" ? kOursVersion : kTheirsVersion;
  change.description += kShiftFrom;
  change.description += row ? kShiftRows : kShiftColumns;
  change.description += kShiftMoved;
  change.description += change.cell;
  change.description += kShiftAdvice;
  change.part = conflict.part;
  change.structural = true;
  return change;
}

Result<ThreeWayReport> compare_three_way(const std::string& base_path, const std::string& ours_path,
                                         const std::string& theirs_path, bool smart,
                                         const ComparisonRules* rules, ThreeWayRun run) {
  const auto start = std::chrono::steady_clock::now();
  const bool threads = on_threads(base_path, ours_path, theirs_path, run);
  // The structural pass opens the files on its own and shares nothing with the
  // comparisons: with threads it runs beside them, and its outcome is looked at only
  // where it would have been reached after them.
  using Shifts = Result<std::vector<StructuralShift>>;
  std::optional<BackgroundTask<Shifts>> structural;
  if (threads) {
    // The task holds the path parameters by reference, so it must finish before this function
    // returns.
    structural.emplace(
        [&] { return find_structural_shifts(base_path, ours_path, theirs_path, true); });
  }

  ThreeWayReport report;
  SheetPathMap sheet_paths;
  {
    VEMORA_TRY_ASSIGN(Comparisons comparisons,
                      run_comparisons(base_path, ours_path, theirs_path, smart, rules, threads));
    // Loaded before either comparison's error is looked at, so a failure here is the one returned.
    // The paths come from ours alone.
    VEMORA_TRY_ASSIGN(sheet_paths, load_sheet_paths(ours_path));
    if (!comparisons.ours.ok()) return std::move(comparisons.ours).take_error();
    if (!comparisons.theirs.ok()) return std::move(comparisons.theirs).take_error();
    ChangeIndex ours = index_changes_by_key(comparisons.ours->changes);
    ChangeIndex theirs = index_changes_by_key(comparisons.theirs->changes);
    std::vector<ChangeKey> keys;
    keys.reserve(ours.size() + theirs.size());
    for (const auto& [key, change] : ours) keys.push_back(key);
    for (const auto& [key, change] : theirs) keys.push_back(key);
    // Hash map order is unspecified, so sorting gives the report a repeatable order. It also
    // brings a key found on both sides together for std::unique: 3 keys of ours and 2 of theirs
    // with one in common leave 4.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    // A starting size only, since a clash of insertions adds two entries for one key.
    report.changes.reserve(keys.size());
    for (const ChangeKey& key : keys) classify_three_way_change(key, ours, theirs, report.changes);
  }

  for (ThreeWayChange& change : report.changes) {
    auto it = sheet_paths.find(change.sheet);
    // A sheet that ours does not list keeps its part unset.
    if (it != sheet_paths.end()) change.part = it->second;
  }

  VEMORA_TRY_ASSIGN(std::vector<StructuralShift> shifts,
                    structural ? structural->take()
                               : find_structural_shifts(base_path, ours_path, theirs_path, false));
  // Holds views into sheet_paths, which must stay unchanged while this map is in use.
  std::map<std::string_view, std::string_view> sheet_of_part;
  // emplace keeps the first name when two sheets share a path.
  for (const auto& [name, path] : sheet_paths) sheet_of_part.emplace(path, name);
  for (StructuralShift& shift : shifts) {
    auto it = sheet_of_part.find(shift.part);
    StructuralConflict conflict;
    // Falls back to the part name when ours has no sheet for it. The name is copied here because
    // the next line moves it away.
    conflict.sheet = it != sheet_of_part.end() ? std::string(it->second) : shift.part;
    conflict.part = std::move(shift.part);
    conflict.side = std::move(shift.side);
    conflict.axis = std::move(shift.axis);
    conflict.at = shift.at;
    // The entry is built before the conflict is moved into the report on the next line.
    report.changes.push_back(structural_change(conflict));
    report.structural_conflicts.push_back(std::move(conflict));
  }

  // Runs after the shifts are appended, so structural conflicts are counted in `conflicts` too.
  // Entries carry one of these four statuses, so the four counts add up to change_count.
  for (const ThreeWayChange& change : report.changes) {
    if (change.status == kConflict) ++report.conflicts;
    if (change.status == kOursOnly) ++report.ours_only;
    if (change.status == kTheirsOnly) ++report.theirs_only;
    if (change.status == kSameChange) ++report.same_change;
  }
  report.change_count = report.changes.size();
  report.seconds = seconds_since(start);
  return report;
}

}  // namespace vemora
