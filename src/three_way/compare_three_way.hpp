// The three-way comparison: base against ours and base against theirs, each change keyed
// so that the same change matches across the two comparisons and classified as made only
// in ours, only in theirs, the same on both sides, or a conflict; then a pass over the
// worksheet parts that reports each sheet in which one side inserted, deleted or moved rows
// or columns as a structural conflict.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/result.hpp"
#include "three_way/structural_shift.hpp"
#include "xlsx_compare/comparison_rules.hpp"
#include "xlsx_compare/comparison_types.hpp"
#include "xlsx_compare/record_texts.hpp"

namespace vemora {

// The identity of a change across the two comparisons. The cell is kept only for a change
// without a before row or of kind "format", so that value changes of one base cell match
// even when the two comparisons name it by different addresses. Views into the changes.
struct ChangeKey {
  std::string_view kind;
  std::string_view sheet;
  std::string_view cell;
  std::string_view description;
  std::optional<uint32_t> before_row;
  std::optional<uint32_t> before_column;

  static ChangeKey of(const CellChange& change);
  // Field by field; text as bytes, an absent position before any present one.
  friend auto operator<=>(const ChangeKey&, const ChangeKey&) = default;
  friend bool operator==(const ChangeKey&, const ChangeKey&) = default;
};

struct ChangeKeyHash {
  size_t operator()(const ChangeKey& key) const;
};

using ChangeIndex = std::unordered_map<ChangeKey, const CellChange*, ChangeKeyHash>;

// One classified change.
struct ThreeWayChange {
  std::string_view status;
  std::string_view kind;  // the change's kind, or "structure" for a structural conflict
  std::string sheet;
  std::string cell;
  std::string base;
  std::string ours;
  std::string theirs;
  std::string description;
  std::optional<std::string> part;  // the worksheet part path in ours
  std::optional<uint32_t> base_row;
  std::optional<uint32_t> base_column;
  bool structural = false;
};

// A structural shift with the name of its sheet in ours (or the part path).
struct StructuralConflict {
  std::string part;
  std::string sheet;
  std::string side;
  std::string axis;
  uint32_t at = 0;
};

struct ThreeWayReport {
  std::vector<ThreeWayChange> changes;
  std::vector<StructuralConflict> structural_conflicts;  // ascending by part path
  double seconds = 0.0;
  uint64_t change_count = 0;
  uint64_t conflicts = 0;
  uint64_t ours_only = 0;
  uint64_t theirs_only = 0;
  uint64_t same_change = 0;
};

// The two comparisons run on two threads while the three files together are at most
// this many bytes, else one after the other.
inline constexpr uint64_t kThreeWayThreadLimit = 268435456;  // 256 MiB

// How the two comparisons run: by the files' size (what the commands use), or always one
// way (for tests).
enum class ThreeWayRun : uint8_t { kBySize, kThreads, kSequential };

// Compares base with ours and base with theirs (`rules` may be nullptr) and classifies
// the changes. Errors: those of the comparisons and the structural pass, and
// "ours comparison worker panicked" / "theirs comparison worker panicked" when a
// comparison thread fails in any other way than with an error text.
Result<ThreeWayReport> compare_three_way(const std::string& base_path, const std::string& ours_path,
                                         const std::string& theirs_path, bool smart,
                                         const ComparisonRules* rules,
                                         ThreeWayRun run = ThreeWayRun::kBySize);

// Each change of the list by its key; of two changes with one key the later wins.
ChangeIndex index_changes_by_key(const std::vector<CellChange>& changes);

// The entries of one key (two when both sides inserted a row or column differently).
void classify_three_way_change(const ChangeKey& key, const ChangeIndex& ours,
                               const ChangeIndex& theirs, std::vector<ThreeWayChange>& out);

// A change of one side: that side carries `value`, the other the base value.
ThreeWayChange make_one_sided_change(std::string_view status, const CellChange& change,
                                     std::string_view value);

// The names of the worksheets and macro sheets (is_sheet_part), without repeats,
// ascending.
std::vector<std::string> worksheet_part_names(const std::vector<std::string>& base,
                                              const std::vector<std::string>& ours,
                                              const std::vector<std::string>& theirs);

// The three versions of a worksheet, each checked as UTF-8 and split, base first.
struct ThreeSheets {
  SheetParts base;
  SheetParts ours;
  SheetParts theirs;
};
Result<ThreeSheets> split_three_sheets(std::string_view base, std::string_view ours,
                                       std::string_view theirs);
// The same over texts held in order base, ours, theirs; each is handed over to its parts.
Result<ThreeSheets> split_three_sheets(std::optional<std::string> (&texts)[3]);

// The change entry of a structural conflict: cell "{at}행" or "{letters}열" and the
// Korean advice to take the whole sheet from one side.
ThreeWayChange structural_change(const StructuralConflict& conflict);

}  // namespace vemora
