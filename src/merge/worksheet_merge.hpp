// The three-way merge of one worksheet part as text: structural shifts refuse the merge,
// everything outside the rows is merged as one text, rows by number, and within a row the
// cells by reference with content and style index apart. Conflicts the user already
// decided are settled by the choices; any other keeps ours' text and is listed in the
// summary. Also the whole-part fallback for every other part in conflict.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "merge/shared_formula_readings.hpp"
#include "support/result.hpp"
#include "three_way/structural_shift.hpp"

namespace vemora {

// Conflict key to resolution text; only "ours", "theirs" and "base" act.
using MergeChoices = std::unordered_map<std::string, std::string>;

// The key that decides every style-index conflict of a cell, and the styles part itself.
inline constexpr std::string_view kStylesPartKey = "xl/styles.xml|*";

// What a whole merge counts and leaves open.
class MergeSummary {
 public:
  // Open conflict keys, in the order met.
  const std::vector<std::string>& conflicts() const { return conflicts_; }
  std::vector<StructuralShift> structural_conflicts;
  uint64_t auto_merged_parts = 0;
  uint64_t auto_merged_cells = 0;
  uint64_t resolved_conflicts = 0;
  bool written = false;
  // What the merge's sheets may still spend on shared formulas, all sheets together.
  FormulaBudget formula_budget;

  void add_conflict(std::string key);
  void add_conflict_once(const std::string& key) {
    if (!has_conflict(key)) add_conflict(key);
  }
  bool has_conflict(const std::string& key) const { return listed_.contains(key); }

  // What the summary holds at one moment, to take back what was added since.
  struct Mark {
    size_t conflicts = 0;
    size_t structural_conflicts = 0;
    uint64_t auto_merged_cells = 0;
    uint64_t resolved_conflicts = 0;
  };
  Mark mark() const;
  void roll_back(const Mark& mark);

 private:
  std::vector<std::string> conflicts_;
  std::unordered_set<std::string> listed_;
};

// Part, row or cell of one version, borrowed; absent when that version has none.
using TextRef = std::optional<std::string_view>;
// A merged part or row; absent when it is left out.
using MaybeText = std::optional<std::string>;

// The three-way pick: ours when ours equals theirs, theirs when ours equals base, ours when
// theirs equals base (an absent value equals only another absent value); nothing for a
// conflict or when the pick is absent.
TextRef merge_text_3way(TextRef base, TextRef ours, TextRef theirs);

// The version that the choice under `key` names ("ours", "theirs" or "base"), counted as
// a resolved conflict; without a usable choice the key is listed and ours is returned.
TextRef resolve_conflict(const std::string& key, TextRef base, TextRef ours, TextRef theirs,
                         const MergeChoices& choices, MergeSummary& summary);

// resolve_conflict under the part's whole-part key "{part}|*".
TextRef resolve_part_conflict(std::string_view part, TextRef base, TextRef ours, TextRef theirs,
                              const MergeChoices& choices, MergeSummary& summary);

// The number of cell references whose text differs between two rows (a cell missing from
// one row counts); an absent row has no cells.
Result<uint64_t> count_changed_cells(TextRef first, TextRef second);

// The worksheet text with its dimension's last row widened to `last_row` when it reads
// less; unchanged without a dimension element. The element keeps its name as written.
std::string fix_dimension(std::string_view worksheet, uint64_t last_row);

// One row merged: the row text, nothing when the merged row is left out, or an error.
Result<MaybeText> merge_row(std::string_view part, uint32_t row, TextRef base, TextRef ours,
                            TextRef theirs, const MergeChoices& choices, MergeSummary& summary);

// A worksheet merged: the merged text, or nothing when the worksheet must be decided as a
// whole part (a version is absent, the versions spell the names of their rows' elements
// with different prefixes, a side shifted rows or columns, the text outside the rows
// conflicts, or a choice settles the whole-part key), or an error.
Result<MaybeText> merge_worksheet(std::string_view part, TextRef base, TextRef ours, TextRef theirs,
                                  const MergeChoices& choices, MergeSummary& summary);

}  // namespace vemora
