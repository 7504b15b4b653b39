// The formula table of a workbook: every formula cell of every worksheet, keyed by its
// reference id ("{sheet}!{address}"), with the ids its formula refers to. Worksheets are
// streamed event by event, shared formulas expanded from their masters, references found
// with the reference pattern, qualified with sheet names and small ranges expanded cell by
// cell. Two limits guard the whole table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "analysis/reference_ids.hpp"
#include "support/result.hpp"
#include "workbook/cell_reference.hpp"

namespace vemora {

inline constexpr size_t kMaxFormulaCells = 200000;
inline constexpr uint64_t kMaxFormulaReferences = 1000000;
inline constexpr uint64_t kMaxExpandedRange = 10000;
inline constexpr const char* kGraphLimitText =
    "formula dependency graph exceeds the safe analysis limit";

struct FormulaCell {
  static constexpr uint32_t kAddressOfId = UINT32_MAX;

  uint32_t id = 0;     // in FormulaTable::ids
  uint32_t sheet = 0;  // in FormulaTable::sheet_names
  // The r attribute without "$", upper-cased: the address of the id, unless it holds a
  // "!" (the id is then split elsewhere) and is kept in FormulaTable::odd_cells.
  uint32_t cell = kAddressOfId;
  uint32_t formula = 0;  // in FormulaTable::formulas
  // The ids the formula refers to, unique and in ascending byte order of their texts:
  // FormulaTable::references[references_begin, references_end).
  uint32_t references_begin = 0;
  uint32_t references_end = 0;
  uint32_t reference_count() const { return references_end - references_begin; }
};

// The calls that make a formula volatile, in the order in which they are looked for.
inline constexpr std::string_view kVolatileCalls[] = {
    "INDIRECT(", "OFFSET(", "NOW(", "TODAY(", "RAND(", "RANDBETWEEN(", "CELL(", "INFO("};

// What the risk rules read from a formula's text, taken once per formula.
struct FormulaFacts {
  int8_t volatile_call = -1;  // the first of kVolatileCalls in the upper-cased text
  bool external = false;      // the text holds a "[" and a "]"
  bool broken = false;        // the upper-cased text holds "#REF!"
  uint64_t length = 0;        // in bytes
};
// `scratch` is a buffer for the upper-cased text, kept between calls.
FormulaFacts formula_facts(std::string_view formula, std::string& scratch);

// Where a cell's formula text comes from: a text as written, or a shared formula
// master's text moved by the child's distance from the master. Children keep only this,
// so a long master with many children is held once.
struct FormulaSource {
  uint64_t offset = 0;  // of the text in FormulaTable::text_bytes
  uint64_t length = 0;
  bool translated = false;
  int64_t row_delta = 0;
  int64_t column_delta = 0;
  FormulaFacts facts;
};

struct FormulaTable {
  static constexpr uint32_t kNoCell = UINT32_MAX;

  ReferenceIds ids;
  std::vector<std::string> sheet_names;  // NFC names of the worksheets read
  std::string text_bytes;                // formulas as written, back to back
  std::vector<FormulaSource> formulas;   // shared by children at the same distance
  std::vector<uint32_t> references;
  std::vector<std::string> odd_cells;  // cell texts that hold a "!"
  // The formula cells in ascending byte order of their ids.
  std::vector<FormulaCell> cells;
  // For each id, its index in `cells`, or kNoCell for a cell that is only referred to.
  std::vector<uint32_t> cell_of_id;

  std::span<const uint32_t> references_of(const FormulaCell& cell) const {
    return std::span<const uint32_t>(references.data() + cell.references_begin,
                                     cell.reference_count());
  }
  // Appends a formula as written; its source.
  FormulaSource add_text(std::string_view text);
  std::string_view text_of(const FormulaSource& source) const {
    return std::string_view(text_bytes).substr(source.offset, source.length);
  }
  // The formula of `cell` (translated again for a shared formula child).
  std::string formula_of(const FormulaCell& cell) const;
  const std::string& sheet_of(const FormulaCell& cell) const { return sheet_names[cell.sheet]; }
  std::string cell_of(const FormulaCell& cell) const {
    return cell.cell == FormulaCell::kAddressOfId ? ids.address(cell.id) : odd_cells[cell.cell];
  }
  uint32_t cell_index(uint32_t id) const {
    return id < cell_of_id.size() ? cell_of_id[id] : kNoCell;
  }
};

// Reads every formula cell of the workbook at `path`. Errors: the texts of the package
// guards and the sheet list, of the archive and XML readers, of entity references inside
// formulas, "shared formula is missing its index", "shared formula has an invalid cell
// address", "shared formula master was not found" and kGraphLimitText.
Result<FormulaTable> load_formula_graph(const std::string& path);

// A 0-based position of an upper-case address without "$": the letters before the first
// ASCII digit (bijective base 26 over the bytes minus 'A', so other bytes give odd columns
// rather than none) and a decimal row of 1 or more after it. None when a part is missing,
// the row is not all digits, or a number leaves 32 bits.
std::optional<CellPosition> cell_position(std::string_view address);

// Collects the reference ids of one formula: matches of the reference pattern left to
// right, a sheet prefix unquoted and NFC-normalised, addresses without "$" upper-cased,
// "first:last" ranges of at most kMaxExpandedRange cells expanded and larger ones kept as
// their two ends.
class ReferenceCollector {
 public:
  // Collects the ids of `formula` written on sheet `own_sheet`, interning them in `ids`;
  // afterwards ids() holds them unique and in ascending byte order. False (with ids()
  // unspecified) as soon as more than `limit` distinct ids are certain.
  bool collect(std::string_view formula, std::string_view own_sheet, ReferenceIds& ids,
               uint64_t limit);
  const std::vector<uint32_t>& collected() const { return collected_; }

  // The same steps for callers that find the references themselves: begin a formula, add
  // its references and ranges in any order, finish. Each step is false, as collect() is,
  // as soon as more than `limit` distinct ids are certain.
  void begin(uint64_t limit);
  // `reference` (canonical, without "!") on `sheet` (a sheet number of `ids`).
  bool add_reference(uint32_t sheet, std::string_view reference, ReferenceIds& ids, uint64_t limit);
  // The range "first:last" on `sheet`: every cell of a small rectangle, else the two ends.
  bool add_range(uint32_t sheet, std::string_view first, std::string_view last, ReferenceIds& ids,
                 uint64_t limit);
  bool finish(const ReferenceIds& ids, uint64_t limit);

 private:
  struct Range {
    uint32_t sheet;
    CellPosition first;
    CellPosition last;
    friend bool operator==(const Range&, const Range&) = default;
  };
  struct RangeHash {
    size_t operator()(const Range& r) const {
      uint64_t a = (uint64_t{r.first.row} << 32) | r.first.column;
      uint64_t b = (uint64_t{r.last.row} << 32) | r.last.column;
      return std::hash<uint64_t>()(a * 0x9E3779B97F4A7C15u ^ b * 0xC2B2AE3D27D4EB4Fu ^ r.sheet);
    }
  };
  // Whether `range` is met for the first time in this formula (and remembers it).
  bool first_expansion(const Range& range);
  bool settle(const ReferenceIds& ids, uint64_t limit);
  void sort_unique(const ReferenceIds& ids);

  std::vector<uint32_t> collected_;
  std::vector<ReferenceIds::OrderKey> keys_;
  size_t check_at_ = 0;
  // The ranges of this formula already expanded: the first few in a list, searched in
  // place, the rest (formulas naming many ranges) in a set.
  static constexpr size_t kListedRanges = 64;
  std::vector<Range> expanded_;
  std::unordered_set<Range, RangeHash> more_expanded_;
};

// Whether the text between two matches, trimmed of Unicode white space, is exactly ":".
bool is_range_colon(std::string_view gap);
// The cell part of a match without "$", upper-cased, into `out`.
void canonical_reference(std::string_view text, std::string& out);
// A quoted sheet prefix without its quotes and with doubled quotes halved; any other text
// as it stands.
std::string unquote_sheet(std::string_view text);

// The reference ids of `formula` on sheet `own_sheet` as texts, unique and in ascending
// byte order.
std::vector<std::string> extract_references(std::string_view formula, std::string_view own_sheet);

}  // namespace vemora
