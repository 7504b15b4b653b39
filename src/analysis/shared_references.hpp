// The references of a shared formula's children, worked out from one scan of the master.
// Moving a master to a child rewrites the letters and digits of its relative references
// and the ends of its whole-column and whole-row ranges; the reference pattern of the
// analysis finds the same matches in the moved text, each holding the same moved
// references at the same places, as long as no column is moved past three letters and no
// range end stands inside a match (the pattern finds no range: an end only changes the
// child's length). A child's references are then the master's matches with their moved
// parts put in, taken once per distinct match (and once per distinct pair of range ends),
// so a long master costs its children in proportion to what differs in it, not to its
// length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/formula_table.hpp"
#include "analysis/reference_ids.hpp"
#include "workbook/shared_formula.hpp"

namespace vemora {

class SharedReferences {
 public:
  // `master` is the master's text on sheet `own_sheet` (a sheet number of `ids`); the text
  // is read here only, never kept.
  SharedReferences(std::string_view master, uint32_t own_sheet, ReferenceIds& ids);

  // Whether the child `rows`, `columns` away from the master is answered here; otherwise
  // its text must be translated and scanned.
  bool covers(int64_t rows, int64_t columns) const;
  // The byte length of the child's translated text. Requires covers().
  uint64_t moved_length(int64_t rows, int64_t columns) const;
  // Collects the child's references into `collector`, as collector.collect() would from
  // the child's translated text. Requires covers().
  bool collect(ReferenceCollector& collector, ReferenceIds& ids, int64_t rows, int64_t columns,
               uint64_t limit);

 private:
  // A relative reference as the translation moves it: the bytes from its letters to the
  // end of its row digits (a "$" before the letters stays where it is).
  struct Moved {
    uint32_t begin = 0;
    uint32_t end = 0;
    bool column_absolute = false;
    bool row_absolute = false;
    int64_t column = 0;  // 1-based
    int64_t row = 0;     // as the translation reads it
    // A reference, or an end of a whole-column or whole-row range (then begin is where
    // its letters or digits start, and only its column or its row counts).
    MovablePiece::Kind kind = MovablePiece::Kind::cell;
  };
  // A sheet prefix of a match (its text before the last "!"), with the moved references
  // inside it.
  struct Prefix {
    size_t offset = 0;  // of the text in prefix_bytes_
    size_t length = 0;
    uint32_t master_begin = 0;  // where the text starts in the master
    uint32_t moved_begin = 0;   // in moved_
    uint32_t moved_end = 0;
    uint32_t sheet = 0;  // the sheet number when nothing inside moves
  };
  // The cell part of a match: a fixed canonical text, or a moved reference with the digits
  // that follow it in the match.
  struct Cell {
    static constexpr uint32_t kFixed = UINT32_MAX;
    uint32_t moved = kFixed;
    std::string text;  // the canonical text when fixed, else the digits after it
  };
  // One distinct match, with the match before it where the colon between them makes a
  // range. Sheet sources: 0 the own sheet, k the prefix k - 1.
  struct Step {
    uint32_t sheet = 0;
    uint32_t cell = 0;
    bool colon = false;
    bool has_previous = false;
    uint32_t previous_sheet = 0;
    uint32_t previous_cell = 0;
    friend bool operator==(const Step&, const Step&) = default;
    friend auto operator<=>(const Step&, const Step&) = default;
  };
  // Moved references alike in all that decides their moved length, and how many there are.
  struct LengthGroup {
    Moved moved;
    uint64_t count = 0;
  };

  bool build(std::string_view master, ReferenceIds& ids);
  void append_moved(std::string& out, const Moved& moved, int64_t rows, int64_t columns) const;
  uint32_t sheet_of(uint32_t source, ReferenceIds& ids, int64_t rows, int64_t columns);
  std::string_view cell_of(uint32_t source, int64_t rows, int64_t columns);

  bool usable_ = false;
  uint32_t own_sheet_ = 0;
  uint64_t length_ = 0;
  int64_t last_relative_column_ = 0;  // the largest relative column, 0 without one
  // What the ends of whole-column and whole-row ranges hold, and whether one stands inside
  // a match of the pattern: then a child whose move rewrites one is left to the
  // translation.
  RangeEnds range_ends_;
  bool range_ends_read_ = false;
  std::vector<Moved> moved_;
  std::vector<LengthGroup> length_groups_;
  std::vector<Prefix> prefixes_;
  std::string prefix_bytes_;  // the texts of the prefixes, back to back
  std::vector<Cell> cells_;
  std::vector<Step> steps_;

  // What one child gives, worked out on first use by a step: a source's value is current
  // when its stamp equals child_.
  uint64_t child_ = 0;
  std::vector<uint64_t> sheet_stamps_;
  std::vector<uint32_t> sheet_values_;
  std::vector<uint64_t> cell_stamps_;
  std::vector<std::string> cell_values_;
  std::string scratch_;
};

}  // namespace vemora
