/*
 * Finds the differences between two workbook packages that lie outside the cell values and appends
 * a record for each to one shared list. The sheet pairs come first, then the VBA project, defined
 * names, workbook protection and finally groups of parts compared by fingerprint, and this order
 * is the order of the records. Keyed data goes through one sorted walk over both sides, which
 * hands over a null pointer for a missing side. Counters are raised for layout, comment and macro
 * differences only. The first read or parse error ends the work, and records appended before it
 * stay in the list.
 */
#include "xlsx_compare/structure_comparison.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "support/check.hpp"
#include "workbook/cell_reference.hpp"
#include "workbook/comments.hpp"
#include "workbook/defined_names.hpp"
#include "workbook/part_fingerprints.hpp"
#include "workbook/protections.hpp"
#include "workbook/sheet_layout.hpp"
#include "workbook/vba_modules.hpp"
#include "xlsx_compare/cell_comparison.hpp"
#include "xlsx_compare/compare_workbooks.hpp"

namespace vemora {

namespace {

using namespace structure_text;

// Connections usually sit in a single part, xl/connections.xml, so the first prefix ends without a
// slash, unlike the two folder prefixes beside it.
const std::vector<std::string_view> kConnectionPrefixes = {"xl/connections", "xl/externalLinks/",
                                                           "xl/queryTables/"};
const std::vector<std::string_view> kPivotPrefixes = {"xl/pivotTables/", "xl/pivotCache/"};
const std::vector<std::string_view> kVisualPrefixes = {"xl/charts/", "xl/drawings/", "xl/media/"};

// Visits the union of the keys of two maps in ascending byte order with the value of
// each side (nullptr where the side lacks the key).
template <class Map, class Visit>
Status for_each_key(const Map& before, const Map& after, Visit&& visit) {
  // Both maps must iterate in ascending key order, since each step compares only the two front
  // keys. With before {A, C} and after {B, C} the visits are A with a null after, B with a null
  // before, then C with both values.
  auto b = before.begin();
  auto a = after.begin();
  while (b != before.end() || a != after.end()) {
    // The end tests come before the key comparisons so that an iterator at its end is never
    // dereferenced. Once one map is used up, the rest of the other is visited as one-sided keys.
    if (a == after.end() || (b != before.end() && b->first < a->first)) {
      // An error from the visitor leaves the walk at once, so later keys are not visited.
      VEMORA_TRY(visit(b->first, &b->second, nullptr));
      ++b;
    } else if (b == before.end() || a->first < b->first) {
      VEMORA_TRY(visit(a->first, nullptr, &a->second));
      ++a;
    } else {
      // Neither key is smaller, so they are equal, and both iterators must advance or the key
      // would be visited again as one-sided.
      VEMORA_TRY(visit(b->first, &b->second, &a->second));
      ++b;
      ++a;
    }
  }
  return {};
}

// A missing side and an empty text give the same result here, so callers that compare through it
// treat them as equal.
std::string text_or_empty(const std::string* value) {
  return value ? *value : std::string();
}

// Unlike text_or_empty, this gives an absent value a visible marker, because the protection
// comparisons tell an absent value from an empty one.
std::string text_or_none(const std::optional<std::string>& value) {
  return value ? *value : std::string(kNone);
}

// A record located at a cell of the sheet: the parsed reference on each side that has the
// key, and as the display position.
CellChange located_record(std::string_view change_kind, const std::string& sheet,
                          const std::string& key, const std::string* before,
                          const std::string* after, std::string_view description, CellPosition at) {
  CellChange change = new_cell_change(change_kind, sheet, key, text_or_empty(before),
                                      text_or_empty(after), description);
  // A side without the key keeps the row and column that new_cell_change gave it, so an added
  // comment gets a position on the after side and none from here on the before side.
  if (before) {
    change.before_row = at.row;
    change.before_column = at.column;
  }
  if (after) {
    change.after_row = at.row;
    change.after_column = at.column;
  }
  // The display position is set whichever side has the key, so a removed item can still be
  // located.
  change.row = at.row;
  change.column = at.column;
  return change;
}

// The keyed comparison of comments and hyperlinks: one located record per key whose texts
// differ (an absent text is empty). A hyperlink key may be a range, located at its first
// cell.
Status compare_text_maps(const std::map<std::string, std::string>& before,
                         const std::map<std::string, std::string>& after,
                         std::string_view change_kind, const std::string& sheet,
                         std::string_view description, uint64_t* counter,
                         std::vector<CellChange>& changes) {
  // With before {A1: "x"} and after {A1: "y", B2: ""} this gives one record, for A1. B2 is new,
  // but its empty text equals the empty text that stands for an absent one.
  return for_each_key(
      before, after,
      [&](const std::string& key, const std::string* b, const std::string* a) -> Status {
        std::string_view before_text = b ? std::string_view(*b) : "";
        std::string_view after_text = a ? std::string_view(*a) : "";
        if (before_text == after_text) return {};
        // The counter may be null: hyperlinks are compared without one.
        if (counter) ++*counter;
        std::string_view reference = key;
        if (change_kind == kind::kHyperlink) {
          // The key "B2:C5" is cut to "B2". Without a colon, find returns npos and substr keeps
          // the whole key. The record itself still carries the full range as its cell text.
          reference = reference.substr(0, reference.find(':'));
        }
        // The reference is parsed only for a key that makes a record. One that does not parse ends
        // the whole comparison with its error.
        VEMORA_TRY_ASSIGN(CellPosition at, parse_cell_reference(reference));
        changes.push_back(located_record(change_kind, sheet, key, b, a, description, at));
        return {};
      });
}

// Appends the records of one sheet in a fixed order: layout, protection, comments, hyperlinks. An
// error part way leaves the records already appended in place.
Status compare_sheet_pair(const zip::Archive& before_package, const zip::Archive& after_package,
                          const SheetEntry& before, const SheetEntry& after,
                          ComparisonCounters& counters, std::vector<CellChange>& changes) {
  // Records carry the after side's name, so a sheet renamed between the two workbooks is reported
  // under its new name.
  const std::string& sheet = after.name;

  // One pass over each worksheet part gives its layout and its protection. The errors
  // come in the order of separate readers: both layouts, then both protections.
  VEMORA_TRY_ASSIGN(SheetStructure before_structure,
                    read_sheet_layout_and_protection(before_package, before.path));
  VEMORA_TRY_ASSIGN(SheetStructure after_structure,
                    read_sheet_layout_and_protection(after_package, after.path));
  // These references stay usable after the protections are moved out below, since only that member
  // is moved from. The hyperlinks are resolved from the layouts at the end.
  const SheetLayout& before_layout = before_structure.layout;
  const SheetLayout& after_layout = after_structure.layout;
  // The record says only whether each side has layout items, not which ones differ. Two different
  // non-empty layouts therefore read as kSet on both sides.
  if (before_layout.items != after_layout.items) {
    ++counters.structure_changes;
    changes.push_back(new_cell_change(kind::kStructure, sheet, std::string(kLayoutCell),
                                      std::string(before_layout.items.empty() ? kNone : kSet),
                                      std::string(after_layout.items.empty() ? kNone : kSet),
                                      kLayoutChanged));
  }

  // The protection is a result of its own inside the structure, so a failure to read it surfaces
  // here and not when the layout is taken.
  VEMORA_TRY_ASSIGN(std::optional<std::string> before_protection,
                    std::move(before_structure.protection));
  VEMORA_TRY_ASSIGN(std::optional<std::string> after_protection,
                    std::move(after_structure.protection));
  // Compared as optionals, so a protection that is absent differs from one whose text is empty.
  if (before_protection != after_protection) {
    changes.push_back(new_cell_change(kind::kProtection, sheet, std::string(kSheetProtectionCell),
                                      text_or_none(before_protection),
                                      text_or_none(after_protection), kSheetProtectionChanged));
  }

  VEMORA_TRY_ASSIGN(CommentMap before_comments, read_sheet_comments(before_package, before.path));
  VEMORA_TRY_ASSIGN(CommentMap after_comments, read_sheet_comments(after_package, after.path));
  VEMORA_TRY(compare_text_maps(before_comments, after_comments, kind::kComment, sheet,
                               kCommentChanged, &counters.comment_changes, changes));

  VEMORA_TRY_ASSIGN(HyperlinkMap before_links, resolve_sheet_hyperlinks(before_package, before.path,
                                                                        before_layout.hyperlinks));
  VEMORA_TRY_ASSIGN(HyperlinkMap after_links,
                    resolve_sheet_hyperlinks(after_package, after.path, after_layout.hyperlinks));
  return compare_text_maps(before_links, after_links, kind::kHyperlink, sheet, kHyperlinkChanged,
                           nullptr, changes);
}

// The module list of a side: empty without a project, nothing when the project's modules
// cannot be read (the project's bytes then decide).
std::optional<std::vector<VbaModule>> module_list(std::optional<std::string> project) {
  // An empty list and nullopt must stay apart: the empty list lets the other side's modules be
  // reported one by one as added or removed, while nullopt turns the module comparison off.
  if (!project) return std::vector<VbaModule>();
  auto modules = read_vba_modules(std::move(*project));
  if (!modules.ok()) return std::nullopt;
  return std::move(modules).value();
}

// The source of the first module named `name` in a list sorted by name (equal names in
// project order), or nothing.
const std::string* first_source(const std::vector<VbaModule>& modules, const std::string& name) {
  // The binary search relies on the list being sorted by name. In a list named A, B, B a search
  // for B stops at the first B. The returned pointer refers into the list and is valid only while
  // the list is unchanged.
  auto it = std::lower_bound(modules.begin(), modules.end(), name,
                             [](const VbaModule& m, const std::string& n) { return m.name < n; });
  if (it == modules.end() || it->name != name) return nullptr;
  return &it->source;
}

// Reports the project at the finest level available: one record per module whose source differs,
// or a single record for the whole project when no module record could be made.
Status compare_vba(const zip::Archive& before_package, const zip::Archive& after_package,
                   ComparisonCounters& counters, std::vector<CellChange>& changes) {
  VEMORA_TRY_ASSIGN(std::optional<std::string> before_project, read_vba_project(before_package));
  VEMORA_TRY_ASSIGN(std::optional<std::string> after_project, read_vba_project(after_package));
  // The project bytes are compared here and then handed to the module reader, so that a
  // large project is not held twice.
  // Equal bytes decode to equal modules: nothing to report, and nothing to decode.
  if (before_project == after_project) return {};
  // Presence is noted while the projects are still here, because the project record at the end
  // needs it after their bytes have been handed on.
  const bool before_present = before_project.has_value();
  const bool after_present = after_project.has_value();
  std::optional<std::vector<VbaModule>> before_modules = module_list(std::move(before_project));
  std::optional<std::vector<VbaModule>> after_modules = module_list(std::move(after_project));

  bool module_record = false;
  if (before_modules && after_modules) {
    // Both lists are sorted by name: walk their union of names once, in byte order.
    std::vector<const std::string*> names;
    // The list holds pointers to names inside the two module lists, so no name is copied and
    // neither list may change during the walk.
    names.reserve(before_modules->size() + after_modules->size());
    for (const VbaModule& module : *before_modules) names.push_back(&module.name);
    for (const VbaModule& module : *after_modules) names.push_back(&module.name);
    // Names {A, C} and {A, B} are appended as A, C, A, B, and the merge of the two sorted halves
    // gives A, A, B, C.
    std::inplace_merge(names.begin(),
                       names.begin() + static_cast<ptrdiff_t>(before_modules->size()), names.end(),
                       [](const std::string* a, const std::string* b) { return *a < *b; });
    // Drops a name found on both sides, and also one repeated within a side, so each name is
    // compared once.
    names.erase(std::unique(names.begin(), names.end(),
                            [](const std::string* a, const std::string* b) { return *a == *b; }),
                names.end());
    for (const std::string* name_ptr : names) {
      const std::string& name = *name_ptr;
      const std::string* before = first_source(*before_modules, name);
      const std::string* after = first_source(*after_modules, name);
      std::string_view before_text = before ? std::string_view(*before) : "";
      std::string_view after_text = after ? std::string_view(*after) : "";
      // A module that is absent on one side and empty on the other makes no record here. If
      // nothing else differs, the project record below covers it.
      if (before_text == after_text) continue;
      ++counters.macro_changes;
      module_record = true;
      changes.push_back(new_cell_change(kind::kMacro, std::string(kVbaSheet), name,
                                        std::string(before_text), std::string(after_text),
                                        kModuleChanged));
    }
  }
  if (module_record) return {};
  // Reached when the project bytes differ but no module record was made: a side's modules could
  // not be read, or the compared sources are all equal. If both sides have a project, the record
  // reads kPresent on each.
  ++counters.macro_changes;
  changes.push_back(new_cell_change(kind::kMacro, std::string(kVbaSheet), std::string(kProjectCell),
                                    std::string(before_present ? kPresent : kNone),
                                    std::string(after_present ? kPresent : kNone),
                                    kProjectChanged));
  return {};
}

// One record per part whose fingerprint differs, of `kind` with `description`.
Status compare_fingerprints(const zip::Archive& before_package, const zip::Archive& after_package,
                            const std::vector<std::string_view>& prefixes,
                            std::string_view category, std::string_view change_kind,
                            std::string_view description, std::vector<CellChange>& changes) {
  // Titles and hashes decide sameness; only a part that makes a record is read again for
  // its summary, so that a large part the same on both sides is never held.
  VEMORA_TRY_ASSIGN(PartFingerprintMap before,
                    read_part_hashes(before_package, prefixes, category));
  VEMORA_TRY_ASSIGN(PartFingerprintMap after, read_part_hashes(after_package, prefixes, category));
  return for_each_key(
      before, after,
      [&](const std::string& path, const PartFingerprint* b, const PartFingerprint* a) -> Status {
        // Both the title and the hash must match, so a part with the same content but a new title
        // is still reported. A part on one side only makes a record whatever its content.
        if (b && a && b->hash == a->hash && b->title == a->title) return {};
        std::string before_summary(kNone);
        std::string after_summary(kNone);
        if (b) {
          VEMORA_TRY_ASSIGN(PartFingerprint full,
                            read_part_fingerprint(before_package, path, category));
          before_summary = std::move(full.summary);
        }
        if (a) {
          VEMORA_TRY_ASSIGN(PartFingerprint full,
                            read_part_fingerprint(after_package, path, category));
          after_summary = std::move(full.summary);
        }
        // The walk passes at least one side, so b is not null when a is. The after title wins when
        // both exist, and the record is keyed by title, not by part path.
        const std::string& title = a ? a->title : b->title;
        changes.push_back(new_cell_change(change_kind, std::string(kWorkbookSheet), title,
                                          std::move(before_summary), std::move(after_summary),
                                          description));
        return {};
      });
}

}  // namespace

// Gives the records the structure kind. It takes no counters, so ComparisonCounters is left as it
// was.
Status compare_part_maps(const zip::Archive& before_package, const zip::Archive& after_package,
                         const std::vector<std::string_view>& prefixes, std::string_view category,
                         std::string_view description, std::vector<CellChange>& changes) {
  return compare_fingerprints(before_package, after_package, prefixes, category, kind::kStructure,
                              description, changes);
}

Status compare_workbook_structure(const zip::Archive& before_package,
                                  const zip::Archive& after_package,
                                  const std::vector<SheetEntry>& before_sheets,
                                  const std::vector<SheetEntry>& after_sheets,
                                  const std::vector<SheetPair>& pairs, const ComparisonRules* rules,
                                  ComparisonCounters& counters, std::vector<CellChange>& changes) {
  for (const SheetPair& pair : pairs) {
    // A sheet present on one side only has nothing to be compared with, so it yields no records
    // here.
    if (!pair.before || !pair.after) continue;
    VEMORA_CHECK(*pair.before < before_sheets.size(),
                 "worksheet pair index lies inside the before sheet list");
    VEMORA_CHECK(*pair.after < after_sheets.size(),
                 "worksheet pair index lies inside the after sheet list");
    const SheetEntry& before = before_sheets[*pair.before];
    const SheetEntry& after = after_sheets[*pair.after];
    // An excluded pair is skipped before any of its parts are read, so an unreadable part of such
    // a sheet cannot fail the comparison in this loop.
    if (is_sheet_excluded(&before, &after, rules)) continue;
    VEMORA_TRY(compare_sheet_pair(before_package, after_package, before, after, counters, changes));
  }

  VEMORA_TRY(compare_vba(before_package, after_package, counters, changes));

  VEMORA_TRY_ASSIGN(DefinedNameMap before_names, read_defined_names(before_package));
  VEMORA_TRY_ASSIGN(DefinedNameMap after_names, read_defined_names(after_package));
  VEMORA_TRY(for_each_key(
      before_names, after_names,
      [&](const std::string& key, const std::string* b, const std::string* a) -> Status {
        // A name that is absent on one side and empty on the other counts as unchanged.
        if (text_or_empty(b) == text_or_empty(a)) return {};
        changes.push_back(new_cell_change(kind::kName, std::string(kWorkbookSheet), key,
                                          text_or_empty(b), text_or_empty(a), kNameChanged));
        return {};
      }));

  VEMORA_TRY_ASSIGN(std::optional<std::string> before_protection,
                    read_workbook_protection(before_package));
  VEMORA_TRY_ASSIGN(std::optional<std::string> after_protection,
                    read_workbook_protection(after_package));
  if (before_protection != after_protection) {
    changes.push_back(new_cell_change(kind::kProtection, std::string(kWorkbookSheet),
                                      std::string(kWorkbookProtectionCell),
                                      text_or_none(before_protection),
                                      text_or_none(after_protection), kWorkbookProtectionChanged));
  }

  // Connections have a change kind of their own, so they bypass compare_part_maps, which would
  // label them as structure.
  VEMORA_TRY(compare_fingerprints(before_package, after_package, kConnectionPrefixes,
                                  kConnectionCategory, kind::kConnection, kConnectionChanged,
                                  changes));
  VEMORA_TRY(compare_part_maps(before_package, after_package, kPivotPrefixes, kPivotCategory,
                               kPivotChanged, changes));
  return compare_part_maps(before_package, after_package, kVisualPrefixes, kVisualCategory,
                           kVisualChanged, changes);
}

}  // namespace vemora
