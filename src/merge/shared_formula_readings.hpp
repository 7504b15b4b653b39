// Shared formulas in a worksheet merged row by row. A cell of a shared formula reads what
// the workbook reader gives it: the master its own text, every other cell of its group the
// master's text moved by the cell's distance from the master. The merge takes rows, and
// cells within a row, from different versions, so it must compare cells by what they read,
// not by how their formula elements are written, and must write the merged sheet with
// groups that every reader reads alike.
//
// SheetFormulas reads the shared formula cells of the three versions once. A reading is
// kept as its master's text (each distinct text held once) and the distance from it, so
// that two readings compare without writing either formula out; only readings of different
// masters are translated to be compared.
//
// MergedFormulaGroups writes the merged sheet's shared formula cells in document order:
// a master keeps its index unless an earlier master of the merged sheet took it, when it
// gets one no version uses (a master that stands outside its own range, moved with its
// row, is written in full); a cell of a group keeps its group when a master of the same
// text stands at the same distance before it and its range holds the cell, and is written
// with its formula in full otherwise.
//
//   std::unique_ptr<SheetFormulas> formulas = SheetFormulas::read({base, ours, theirs},
//                                                                 {&bp, &op, &tp});
//   if (formulas && !formulas->same_row(MergeVersion::ours, o, MergeVersion::base, b)) ...
//   MergedFormulaGroups groups(*formulas);
//   if (!groups.append_row(MergeVersion::ours, o, 0, out)) ...   // too much in full
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "three_way/worksheet_xml.hpp"

namespace vemora {

// The three versions of a merge.
enum class MergeVersion : uint8_t { base = 0, ours = 1, theirs = 2 };

class SheetFormulas {
 public:
  // The shared formula cells of the three versions of a sheet: `texts` are the worksheet
  // texts and `parts` the sheets split from them (their rows borrow from the texts).
  // Nothing when no version has a shared formula: the merge then compares texts alone.
  static std::unique_ptr<SheetFormulas> read(const std::array<std::string_view, 3>& texts,
                                             const std::array<const SheetParts*, 3>& parts);

  // Whether two cells read alike: written the same but for how their formula elements
  // spell a shared formula, with the same formula as the reader reads it. The cells `a` and
  // `b` are borrowed from their versions' texts; what is compared is `a_text` and `b_text`,
  // the cells themselves or their content without the style attribute.
  bool same_cell(MergeVersion x, std::string_view a, std::string_view a_text, MergeVersion y,
                 std::string_view b, std::string_view b_text) const;
  // Whether two rows read alike: their text outside the cells the same, and cell by cell
  // alike as same_cell reads them.
  bool same_row(MergeVersion x, std::string_view a, MergeVersion y, std::string_view b) const;
  // Whether the row holds a shared formula cell.
  bool has_shared(MergeVersion version, std::string_view row) const;

 private:
  friend class MergedFormulaGroups;
  static constexpr uint32_t kNoMaster = UINT32_MAX;

  // One shared formula cell of a version.
  struct Reading {
    size_t offset = 0;  // where the cell begins in its version's text
    uint32_t row = 0;   // its address, 1-based
    uint32_t column = 0;
    uint32_t master = kNoMaster;  // the master it reads (itself for a master); none: unreadable
    bool is_master = false;
  };
  struct Master {
    uint32_t text = 0;  // in texts_
    uint32_t row = 0;
    uint32_t column = 0;
  };
  struct Version {
    const char* begin = nullptr;
    size_t size = 0;
    std::vector<Reading> cells;  // ascending by offset
    std::vector<Master> masters;
  };

  void read_version(Version& version, const SheetParts& parts);
  uint32_t intern(std::string&& text);
  const Version& version(MergeVersion v) const { return versions_[static_cast<size_t>(v)]; }
  // The reading of the cell that begins where `cell` does, if it is a shared formula cell.
  const Reading* find(MergeVersion v, std::string_view cell) const;
  // The readings of the cells that begin within `text`: [first, last).
  std::pair<const Reading*, const Reading*> within(MergeVersion v, std::string_view text) const;
  // Whether two readings give one formula text.
  bool same_reading(MergeVersion x, const Reading& a, MergeVersion y, const Reading& b) const;
  // Appends the formula a readable reading gives.
  void append_formula(MergeVersion v, const Reading& reading, std::string& out) const;
  size_t master_text_size(MergeVersion v, const Reading& reading) const;

  std::array<Version, 3> versions_;
  std::deque<std::string> texts_;
  std::unordered_map<std::string_view, uint32_t> text_ids_;
  // The largest si written as a plain number in any version, plus one: where fresh ones start.
  uint64_t first_fresh_index_ = 0;
  // Bytes translated to compare readings of different masters; past a bound such readings
  // count as different (which can cost a needless conflict, never a wrong reading).
  mutable size_t compared_bytes_ = 0;
};

class MergedFormulaGroups {
 public:
  explicit MergedFormulaGroups(const SheetFormulas& formulas) : formulas_(formulas) {
    next_fresh_index_ = formulas.first_fresh_index_;
  }

  // Appends the row of `version` as it is to be written, its cells moved to row `moved_to`
  // by the caller afterwards (0: they stay at their addresses). False when the formulas
  // written in full would pass their bound; the caller then decides the sheet whole.
  bool append_row(MergeVersion version, std::string_view row, uint32_t moved_to, std::string& out);
  // Appends `written`, the cell `source` of `version` as the merge writes it (its style
  // perhaps another version's), likewise.
  bool append_cell(MergeVersion version, std::string_view source, std::string_view written,
                   uint32_t moved_to, std::string& out);

 private:
  struct Place {
    uint32_t text = 0;
    uint32_t row = 0;
    uint32_t column = 0;
    friend bool operator==(const Place&, const Place&) = default;
  };
  struct PlaceHash {
    size_t operator()(const Place& p) const {
      uint64_t h = (uint64_t{p.text} * 0x9E3779B97F4A7C15ULL) ^ (uint64_t{p.row} << 20) ^ p.column;
      h ^= h >> 31;
      return static_cast<size_t>(h * 0xbf58476d1ce4e5b9ULL);
    }
  };
  struct Range {
    uint32_t first_row = 0, last_row = 0, first_column = 0, last_column = 0;
    bool holds(uint32_t row, uint32_t column) const {
      return row >= first_row && row <= last_row && column >= first_column && column <= last_column;
    }
  };
  struct WrittenMaster {
    std::string index;  // its si as written in the merged sheet
    std::optional<Range> range;
  };

  bool append_reading(MergeVersion version, const SheetFormulas::Reading& reading,
                      std::string_view written, uint32_t moved_to, std::string& out);
  // Appends `written` with its formula in full. False past the bound.
  bool append_in_full(MergeVersion version, const SheetFormulas::Reading& reading,
                      std::string_view written, const Element& f, std::string& out);
  std::string fresh_index();
  // A ref's cells; nothing for a ref that names none.
  static std::optional<Range> range_of(std::string_view ref);

  const SheetFormulas& formulas_;
  // Every si a master of the merged sheet was written with so far.
  std::unordered_set<std::string> used_indexes_;
  // The masters written so far by their text and place.
  std::unordered_map<Place, WrittenMaster, PlaceHash> masters_;
  uint64_t next_fresh_index_ = 0;
  size_t full_bytes_ = 0;
  std::string scratch_;
};

}  // namespace vemora
