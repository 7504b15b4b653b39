// Shared formulas in a worksheet merged row by row. A cell of a shared formula reads what
// the workbook reader gives it: the master its own text, every other cell of its group the
// master's text moved by the cell's distance from the master. The merge takes rows, and
// cells within a row, from different versions, so it must compare cells by what they read,
// not by how their formula elements are written, and must write the merged sheet with
// groups that every reader reads alike.
//
// SheetFormulas reads the shared formula cells of the three versions once, each formula's
// text as an XML reader reads it: a raw CR LF, or a raw CR, reads as one LF, and only a
// reference reads as a CR. Readings compare by that text, and it is what is written out. A
// reading is kept as its master's text (each distinct text held once) and the distance from
// it, so that readings of one master compare without writing either formula out. Readings
// of different masters compare by their masters' relative forms (each made once, on first
// need): two cells read alike when their masters' forms are equal, unless a move reaches an
// edge of the grid, where the formulas are translated.
//
// MergedFormulaGroups writes the merged sheet's shared formula cells in document order:
// a master keeps its index unless an earlier master of the merged sheet took it, when it
// gets one no version uses (a master that stands outside its own range, moved with its
// row, is written in full); a cell of a group joins the group of a master written before it
// that reads, moved to the cell, what the cell reads and whose range holds the cell; a cell
// whose own master was not written becomes the master of a group of its own, which the
// cells after it can join; any other is written with its formula in full.
//
// What all this may cost is bounded for the whole merge (FormulaBudget): past the bound on
// comparing, readings that the forms do not decide count as different (which can cost a
// needless conflict, never a wrong reading); past the bound on writing, the caller decides
// the sheet whole.
//
//   FormulaBudget budget;  // one for the whole merge
//   std::unique_ptr<SheetFormulas> formulas = SheetFormulas::read({base, ours, theirs},
//                                                                 {&bp, &op, &tp}, budget);
//   if (formulas && !formulas->same_row(MergeVersion::ours, o, MergeVersion::base, b)) ...
//   MergedFormulaGroups groups(*formulas);
//   if (!groups.append_row(MergeVersion::ours, o, 0, out)) ...   // too much written out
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
#include "workbook/shared_formula.hpp"

namespace vemora {

// The three versions of a merge.
enum class MergeVersion : uint8_t { base = 0, ours = 1, theirs = 2 };

// What one merge may spend on shared formulas over all its sheets: bytes read to make
// relative forms and bytes read and translated to compare readings, and bytes read and
// written to write formulas out. Without a bound a long master with many cells would cost
// gigabytes or minutes.
class FormulaBudget {
 public:
  static constexpr size_t kComparedBytes = size_t{64} << 20;
  static constexpr size_t kWrittenBytes = size_t{64} << 20;

  // Spends `bytes` on comparing; false, spending nothing, when that would pass the bound.
  bool spend_compared(size_t bytes) { return spend(compared_, bytes, kComparedBytes); }
  // Spends `bytes` on writing; false, spending nothing, when that would pass the bound.
  bool spend_written(size_t bytes) { return spend(written_, bytes, kWrittenBytes); }

  size_t compared() const { return compared_; }
  size_t written() const { return written_; }

 private:
  static bool spend(size_t& spent, size_t bytes, size_t bound) {
    if (bytes > bound - spent) return false;
    spent += bytes;
    return true;
  }
  size_t compared_ = 0;
  size_t written_ = 0;
};

class SheetFormulas {
 public:
  // The cells a ref names.
  struct Range {
    uint32_t first_row = 0, last_row = 0, first_column = 0, last_column = 0;
    bool holds(uint32_t row, uint32_t column) const {
      return row >= first_row && row <= last_row && column >= first_column && column <= last_column;
    }
  };

  // The shared formula cells of the three versions of a sheet: `texts` are the worksheet
  // texts and `parts` the sheets split from them (their rows borrow from the texts).
  // Nothing when no version has a shared formula: the merge then compares texts alone.
  // Comparisons and writing draw on `budget`, which must outlive the result; reading draws
  // nothing from it, so it may run beside other work.
  static std::unique_ptr<SheetFormulas> read(const std::array<std::string_view, 3>& texts,
                                             const std::array<const SheetParts*, 3>& parts,
                                             FormulaBudget& budget);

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
    std::optional<Range> range;  // its ref's cells; none for a ref that names none
    std::string_view index;      // its si as written, borrowed from the version's text
  };
  struct Version {
    const char* begin = nullptr;
    size_t size = 0;
    std::vector<Reading> cells;  // ascending by offset
    std::vector<Master> masters;
    // Every si the version writes as a plain number.
    std::vector<uint32_t> numbers;
  };
  // A master's text where it stands: the key of its relative form.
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
  static constexpr uint32_t kNoForm = UINT32_MAX;

  explicit SheetFormulas(FormulaBudget& budget) : budget_(budget) {}
  void read_version(Version& version, const SheetParts& parts);
  uint32_t intern(std::string&& text);
  const Version& version(MergeVersion v) const { return versions_[static_cast<size_t>(v)]; }
  // The reading of the cell that begins where `cell` does, if it is a shared formula cell.
  const Reading* find(MergeVersion v, std::string_view cell) const;
  // The readings of the cells that begin within `text`: [first, last).
  std::pair<const Reading*, const Reading*> within(MergeVersion v, std::string_view text) const;
  // Whether byte `at` of `row`, a row of version `v` whose shared formula cells' readings
  // are [first, last), lies within one of those cells.
  bool within_shared_cell(MergeVersion v, std::string_view row, const Reading* first,
                          const Reading* last, size_t at) const;
  // Whether two readings give one formula text.
  bool same_reading(MergeVersion x, const Reading& a, MergeVersion y, const Reading& b) const;
  // Appends the formula a readable reading gives.
  void append_formula(MergeVersion v, const Reading& reading, std::string& out) const;
  size_t master_text_size(MergeVersion v, const Reading& reading) const;
  // The relative form of a master where it stands, made on first need; kNoForm past the
  // budget.
  struct MasterForm {
    uint32_t id = kNoForm;   // kNoForm past the budget
    bool canonical = false;  // the master's text is written as the translation writes it
  };
  MasterForm master_form(MergeVersion v, uint32_t master) const;
  // The form a readable reading reads as, when the form decides what it reads: a master
  // written as the translation writes it, or a cell moved intact from its master.
  uint32_t reading_form(MergeVersion v, const Reading& reading) const;
  const RelativeForm& form(uint32_t id) const { return forms_[id]; }
  // Translates two readings to compare them, within the budget.
  bool same_translation(MergeVersion x, const Reading& a, MergeVersion y, const Reading& b) const;

  FormulaBudget& budget_;
  std::array<Version, 3> versions_;
  std::deque<std::string> texts_;
  std::unordered_map<std::string_view, uint32_t> text_ids_;
  // The largest si written as a plain number in any version, plus one: where fresh ones start.
  uint64_t first_fresh_index_ = 0;
  // Relative forms, each distinct one held once, by the place of the masters they came from.
  mutable std::deque<RelativeForm> forms_;
  mutable std::unordered_map<std::string_view, uint32_t> form_ids_;
  mutable std::unordered_map<Place, MasterForm, PlaceHash> place_forms_;
};

class MergedFormulaGroups {
 public:
  explicit MergedFormulaGroups(const SheetFormulas& formulas);

  // Appends the row of `version` as it is to be written, its cells moved to row `moved_to`
  // by the caller afterwards (0: they stay at their addresses). False when the formulas
  // written out would pass the budget; the caller then decides the sheet whole.
  bool append_row(MergeVersion version, std::string_view row, uint32_t moved_to, std::string& out);
  // Appends `written`, the cell `source` of `version` as the merge writes it (its style
  // perhaps another version's), likewise.
  bool append_cell(MergeVersion version, std::string_view source, std::string_view written,
                   uint32_t moved_to, std::string& out);

 private:
  using Place = SheetFormulas::Place;
  using Range = SheetFormulas::Range;
  struct WrittenMaster {
    std::string index;  // its si as written in the merged sheet
    std::optional<Range> range;
  };
  // A written master's relative form and how far its row moved from where its version
  // had it: a cell reads what the master reads for it when both are equal.
  struct FormPlace {
    uint32_t form = 0;
    int64_t shift = 0;
    friend bool operator==(const FormPlace&, const FormPlace&) = default;
  };
  struct FormPlaceHash {
    size_t operator()(const FormPlace& p) const {
      uint64_t h = (uint64_t{p.form} * 0x9E3779B97F4A7C15ULL) ^ static_cast<uint64_t>(p.shift);
      h ^= h >> 31;
      return static_cast<size_t>(h * 0xbf58476d1ce4e5b9ULL);
    }
  };

  // What becomes of a shared formula cell where the merged sheet writes it.
  enum class Fate : uint8_t {
    as_written,  // its bytes as they are
    with_index,  // in a group, under another index
    promoted,    // the master of a group of its own, over `range`
    in_full,     // with its formula in full, in no group
  };
  struct Decision {
    Fate fate = Fate::as_written;
    std::string index;
    Range range;
  };
  // Decides a cell's fate in document order, the cell moved to row `moved_to` (0: not
  // moved), and takes note of the masters it writes.
  Decision decide(MergeVersion version, const SheetFormulas::Reading& reading, uint32_t moved_to);
  // Appends `written`, the cell of `reading` as the merge writes it, as decided. False past
  // the budget.
  bool apply(MergeVersion version, const SheetFormulas::Reading& reading,
             const Decision& decision, std::string_view written, std::string& out);
  // Appends `written` with its formula in full, or, with `range`, as the master of a new
  // group over it with index `index`. False past the budget.
  bool append_formula_text(MergeVersion version, const SheetFormulas::Reading& reading,
                           std::string_view written, const Element& f, const Range* range,
                           std::string_view index, std::string& out);
  // The index a master written now takes: `own` unless a master written before took it.
  std::string take_index(std::string_view own);
  // Puts the masters written since the last call into form_masters_, in the order written.
  void add_forms();
  std::string fresh_index();
  bool index_used(std::string_view index) const;

  const SheetFormulas& formulas_;
  // Every si a master of the merged sheet was written with so far, and those of them that
  // are plain numbers.
  std::unordered_set<std::string> used_indexes_;
  std::unordered_set<uint32_t> used_numbers_;
  // Every si any version writes as a plain number.
  std::unordered_set<uint32_t> version_numbers_;
  // The masters written so far by their text and place, and by their form. Forms are made
  // only once a cell finds no master by place: most sheets never need them.
  std::unordered_map<Place, WrittenMaster, SheetFormulas::PlaceHash> masters_;
  std::unordered_map<FormPlace, WrittenMaster, FormPlaceHash> form_masters_;
  struct UnformedMaster {
    MergeVersion version;
    uint32_t master;
    int64_t shift;
    WrittenMaster written;
  };
  std::vector<UnformedMaster> unformed_;  // written, in order, not yet in form_masters_
  // Per version, whether each of its masters was written as a master.
  std::array<std::vector<bool>, 3> written_;
  uint64_t next_fresh_index_ = 0;
  std::string scratch_;
  std::vector<Decision> decisions_;  // of the row being written
};

}  // namespace vemora
