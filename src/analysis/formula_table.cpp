/*
 * Builds one table of the formula cells in a workbook's sheets, with each cell's formula and a
 * sorted span of the ids it refers to. load_formula_graph opens the package and hands each
 * worksheet to a TableBuilder, which turns XML events into one address and formula per cell and
 * then stores it as a plain formula, a shared master or a shared child. A ReferenceCollector
 * gathers the references of one formula at a time, and its list holds only until the next formula
 * begins. Ids, texts and spans sit in arrays common to the workbook and are joined by index.
 * Passing a limit fails the whole load, and finish_table must run after the last sheet, because
 * cells stand in reading order until then.
 */
#include "analysis/formula_table.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

#include "analysis/reference_scanner.hpp"
#include "analysis/shared_references.hpp"
#include "analysis/unicode_text.hpp"
#include "support/utf8.hpp"
#include "support/xml_reader.hpp"
#include "support/zip_reader.hpp"
#include "workbook/package.hpp"
#include "workbook/shared_formula.hpp"
#include "workbook/sheet_list.hpp"
#include "workbook/xml_text.hpp"

namespace vemora {

// Whether `gap`, trimmed of Unicode white space at both ends, is exactly ":". White space
// is the Unicode White_Space property, matched here as UTF-8 bytes.
bool is_range_colon(std::string_view gap) {
  bool colon = false;
  size_t i = 0;
  // The cast matters where char is signed: without it a byte such as 0xC2 would be negative and
  // match none of the tests below.
  auto at = [&](size_t k) { return static_cast<unsigned char>(gap[k]); };
  while (i < gap.size()) {
    unsigned char b = at(i);
    if (b == ':') {
      if (colon) return false;
      colon = true;
      ++i;
    } else if (b == ' ' || (b >= 0x09 && b <= 0x0D)) {
      ++i;
    } else if (b == 0xC2 && i + 1 < gap.size() && (at(i + 1) == 0x85 || at(i + 1) == 0xA0)) {
      i += 2;  // U+0085, U+00A0
    } else if (b == 0xE1 && i + 2 < gap.size() && at(i + 1) == 0x9A && at(i + 2) == 0x80) {
      i += 3;  // U+1680
    } else if (b == 0xE2 && i + 2 < gap.size() && at(i + 1) == 0x80 &&
               ((at(i + 2) >= 0x80 && at(i + 2) <= 0x8A) || at(i + 2) == 0xA8 ||
                at(i + 2) == 0xA9 || at(i + 2) == 0xAF)) {
      i += 3;  // U+2000 to U+200A, U+2028, U+2029, U+202F
    } else if (b == 0xE2 && i + 2 < gap.size() && at(i + 1) == 0x81 && at(i + 2) == 0x9F) {
      i += 3;  // U+205F
    } else if (b == 0xE3 && i + 2 < gap.size() && at(i + 1) == 0x80 && at(i + 2) == 0x80) {
      i += 3;  // U+3000
    } else {
      // A multi-byte space that is cut off at the end of the gap also lands here, since each test
      // checks the length before it looks ahead.
      return false;
    }
  }
  // An empty or blank gap is no range, so two references separated only by spaces stay separate.
  return colon;
}

// Drops "$" and raises ASCII letters, so "$b$12" becomes "B12". `out` is a buffer the caller
// reuses. The quick path covers pure ASCII; at the first other byte the partial result is thrown
// away and canonical_address redoes the whole text.
void canonical_reference(std::string_view text, std::string& out) {
  out.clear();
  bool ascii = true;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) {
      ascii = false;
      break;
    }
    if (c == '$') continue;
    out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  if (!ascii) out = canonical_address(text);
}

// Text without a quote at both ends comes back unchanged. Otherwise the outer quotes go and each
// doubled quote becomes one, so 'It''s' gives It's.
std::string unquote_sheet(std::string_view text) {
  if (text.size() < 2 || text.front() != '\'' || text.back() != '\'') return std::string(text);
  text = text.substr(1, text.size() - 2);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] == '\'' && i + 1 < text.size() && text[i + 1] == '\'') ++i;
  }
  return out;
}

// Works out what the risk rules need from the formula text alone. `scratch` receives the
// upper-case text and is passed in so that its memory serves one formula after another. The length
// is in bytes.
FormulaFacts formula_facts(std::string_view formula, std::string& scratch) {
  FormulaFacts facts;
  facts.length = formula.size();
  facts.external =
      formula.find('[') != std::string_view::npos && formula.find(']') != std::string_view::npos;
  bool ascii = true;
  scratch.clear();
  for (char c : formula) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
    scratch.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  if (!ascii) scratch = upper_text(formula);
  std::string_view upper = scratch;
  // The first entry in list order wins, not the call that comes first in the formula, and its
  // index is what is kept.
  for (size_t i = 0; i < std::size(kVolatileCalls); ++i) {
    if (upper.find(kVolatileCalls[i]) != std::string_view::npos) {
      facts.volatile_call = static_cast<int8_t>(i);
      break;
    }
  }
  facts.broken = upper.find("#REF!") != std::string_view::npos;
  return facts;
}

// Splits an address into leading letters and trailing digits and returns zero-based numbers.
// "AB12" gives row 12 - 1 = 11; for the column, A makes 1, B makes 1 * 26 + 2 = 28, and the result
// is 27. Addresses without letters, without digits, or with anything after the digits give
// nothing.
std::optional<CellPosition> cell_position(std::string_view address) {
  size_t digit = 0;
  while (digit < address.size() && !(address[digit] >= '0' && address[digit] <= '9')) ++digit;
  if (digit == address.size() || digit == 0) return std::nullopt;
  uint64_t row = 0;
  for (size_t i = digit; i < address.size(); ++i) {
    char c = address[i];
    if (c < '0' || c > '9') return std::nullopt;
    row = row * 10 + static_cast<uint64_t>(c - '0');
    // Testing after each digit keeps the 64-bit value small enough that the next multiplication by
    // ten cannot overflow, however long the digits run.
    if (row > UINT32_MAX) return std::nullopt;
  }
  // Row 0 has to be refused here, because row - 1 below would wrap round.
  if (row == 0) return std::nullopt;
  uint64_t column = 0;
  for (size_t i = 0; i < digit; ++i) {
    // Expects canonical upper-case letters: "a" would count as 33 instead of 1. Each place adds at
    // least 1, so column - 1 below cannot wrap.
    uint8_t place = static_cast<uint8_t>(static_cast<unsigned char>(address[i]) - 65);
    column = column * 26 + place + 1;
    if (column > UINT32_MAX) return std::nullopt;
  }
  return CellPosition{static_cast<uint32_t>(row - 1), static_cast<uint32_t>(column - 1)};
}

// ---------------------------------------------------------------------------------------
// Reference collection

void ReferenceCollector::sort_unique(const ReferenceIds& ids) {
  // Order keys are made once per id so that the sort compares keys without looking ids up again.
  // Sorting brings equal ids together, which is why comparing with the last one kept is enough to
  // drop repetitions.
  keys_.clear();
  for (uint32_t id : collected_) keys_.push_back(ids.order_key(id));
  std::sort(keys_.begin(), keys_.end(),
            [&](const auto& a, const auto& b) { return ids.key_less(a, b); });
  collected_.clear();
  for (const auto& key : keys_) {
    if (collected_.empty() || collected_.back() != key.id) collected_.push_back(key.id);
  }
}

// Returns true the first time a rectangle is seen in the current formula and remembers it. The
// first kListedRanges are kept in a list searched from the front, and only the later ones go into
// the set.
bool ReferenceCollector::first_expansion(const Range& range) {
  if (std::find(expanded_.begin(), expanded_.end(), range) != expanded_.end()) return false;
  if (expanded_.size() < kListedRanges) {
    expanded_.push_back(range);
    return true;
  }
  return more_expanded_.insert(range).second;
}

// Called when the list has grown past the point where it may hold too many distinct ids:
// removes repetitions and decides.
bool ReferenceCollector::settle(const ReferenceIds& ids, uint64_t limit) {
  sort_unique(ids);
  if (collected_.size() > limit) return false;
  // Raising the mark to at least twice the distinct count keeps sorting rare. With a limit of 1000
  // and 900 distinct ids left, the next sort waits until the list passes 1800 entries. The list
  // may therefore exceed the limit for a while, and finish gives the final verdict.
  check_at_ = std::max<size_t>(static_cast<size_t>(std::min<uint64_t>(limit, SIZE_MAX / 4)),
                               2 * collected_.size());
  return true;
}

void ReferenceCollector::begin(uint64_t limit) {
  collected_.clear();
  expanded_.clear();
  more_expanded_.clear();
  // A list no longer than the limit cannot hold too many distinct ids, so nothing needs sorting
  // before that point. The cap keeps the doubling in settle from overflowing when the limit is
  // UINT64_MAX.
  check_at_ = static_cast<size_t>(std::min<uint64_t>(limit, SIZE_MAX / 4));
}

// False means that the distinct ids already exceed the limit; the caller should then give up on
// the formula, as the list is incomplete.
bool ReferenceCollector::add_reference(uint32_t sheet, std::string_view reference,
                                       ReferenceIds& ids, uint64_t limit) {
  collected_.push_back(ids.intern_in_sheet(sheet, reference));
  return collected_.size() <= check_at_ || settle(ids, limit);
}

// Adds every cell of a small rectangle, or only its two ends when it is larger than
// kMaxExpandedRange or an end has no position. The corners may come in any order: B2 and A1 become
// the rectangle A1 to B2 and give four ids.
bool ReferenceCollector::add_range(uint32_t sheet, std::string_view first_text,
                                   std::string_view last_text, ReferenceIds& ids, uint64_t limit) {
  std::optional<CellPosition> first = cell_position(first_text);
  std::optional<CellPosition> last = cell_position(last_text);
  bool expand = false;
  if (first && last) {
    uint32_t rows = (first->row > last->row ? first->row - last->row : last->row - first->row);
    uint32_t columns = (first->column > last->column ? first->column - last->column
                                                     : last->column - first->column);
    uint32_t area;
    // Positions stop at UINT32_MAX - 1, so adding 1 to a difference cannot wrap; only the product
    // can, and an overflowing product counts as too large to expand.
    expand = !__builtin_mul_overflow(rows + 1, columns + 1, &area) && area <= kMaxExpandedRange;
  }
  if (expand) {
    Range range{
        sheet, CellPosition{std::min(first->row, last->row), std::min(first->column, last->column)},
        CellPosition{std::max(first->row, last->row), std::max(first->column, last->column)}};
    // The same rectangle written again adds nothing new.
    if (first_expansion(range)) {
      for (uint32_t row = range.first.row; row <= range.last.row; ++row) {
        for (uint32_t column = range.first.column; column <= range.last.column; ++column) {
          collected_.push_back(ids.intern_position(sheet, row, column));
        }
      }
    }
  } else {
    collected_.push_back(ids.intern_in_sheet(sheet, first_text));
    collected_.push_back(ids.intern_in_sheet(sheet, last_text));
  }
  // The size is checked once after the whole rectangle, so the list overshoots its mark by at most
  // kMaxExpandedRange entries.
  return collected_.size() <= check_at_ || settle(ids, limit);
}

bool ReferenceCollector::finish(const ReferenceIds& ids, uint64_t limit) {
  sort_unique(ids);
  return collected_.size() <= limit;
}

// Walks the references from left to right, remembering the previous one so that a colon between
// two matches can join them into a range. It returns false once the distinct ids exceed `limit`;
// on success the list is sorted and free of repetitions.
bool ReferenceCollector::collect(std::string_view formula, std::string_view own_sheet_text,
                                 ReferenceIds& ids, uint64_t limit) {
  begin(limit);

  const uint32_t own_sheet = ids.intern_sheet(own_sheet_text);
  uint32_t previous_sheet = own_sheet;
  std::string previous_reference;
  bool has_previous = false;
  size_t previous_end = 0;
  // The last quoted or unquoted prefix seen and its sheet, so that a prefix repeated by
  // every reference of a formula is normalised once.
  std::string last_prefix;
  uint32_t last_prefix_sheet = own_sheet;
  bool has_prefix = false;
  std::string reference;
  bool has_last_id = false;
  uint32_t last_id = 0;
  uint32_t last_id_sheet = 0;
  std::string last_id_reference;

  ReferenceScanner scanner(formula);
  ReferenceMatch match;
  while (scanner.next(match)) {
    std::string_view text = formula.substr(match.begin, match.end - match.begin);
    bool colon = is_range_colon(formula.substr(previous_end, match.begin - previous_end));
    uint32_t sheet;
    std::string_view cell_text;
    // The last "!" is the separator, so a quoted sheet name may itself contain one.
    size_t bang = text.rfind('!');
    if (bang != std::string_view::npos) {
      std::string_view prefix = text.substr(0, bang);
      if (!has_prefix || prefix != last_prefix) {
        last_prefix.assign(prefix);
        // Sheet names are brought to NFC here just as the loader does for worksheet names, so that
        // both spellings of an accented name reach the same sheet number.
        last_prefix_sheet = ids.intern_sheet(nfc_text(unquote_sheet(prefix)));
        has_prefix = true;
      }
      sheet = last_prefix_sheet;
      cell_text = text.substr(bang + 1);
    } else {
      // The second end of a range takes the sheet of the first: in Data!A1:B2, B2 belongs to Data
      // and not to the formula's own sheet.
      sheet = colon ? previous_sheet : own_sheet;
      cell_text = text;
    }
    canonical_reference(cell_text, reference);

    // The first end has already been added as a single reference. For A1:C1 the list receives A1,
    // then A1, B1 and C1, and the sort drops the repeated A1. Ends on different sheets form no
    // range, so the second is added by itself.
    if (colon && sheet == previous_sheet) {
      if (has_previous && !add_range(sheet, previous_reference, reference, ids, limit)) {
        return false;
      }
    } else {
      // A reference written again right after itself needs no second look-up.
      if (!has_last_id || sheet != last_id_sheet || reference != last_id_reference) {
        last_id = ids.intern_in_sheet(sheet, reference);
        last_id_sheet = sheet;
        last_id_reference = reference;
        has_last_id = true;
      }
      if (collected_.empty() || collected_.back() != last_id) collected_.push_back(last_id);
      if (collected_.size() > check_at_ && !settle(ids, limit)) return false;
    }

    previous_sheet = sheet;
    // Swapping lets both strings keep their memory; the old text left in `reference` is cleared by
    // the next canonical_reference.
    previous_reference.swap(reference);
    has_previous = true;
    previous_end = match.end;
  }
  return finish(ids, limit);
}

// Stands apart from any table by using ids of its own. With the limit at UINT64_MAX collect cannot
// run out of room, so its result is not looked at.
std::vector<std::string> extract_references(std::string_view formula, std::string_view own_sheet) {
  ReferenceIds ids;
  ReferenceCollector collector;
  collector.collect(formula, own_sheet, ids, UINT64_MAX);
  std::vector<std::string> out;
  out.reserve(collector.collected().size());
  for (uint32_t id : collector.collected()) out.push_back(ids.text(id));
  return out;
}

// ---------------------------------------------------------------------------------------
// Loading

namespace {

constexpr std::string_view kShared = "shared";

// Where one stored formula lies: its index in FormulaTable::formulas and its half-open span in
// FormulaTable::references. Another cell can point at the same entry and span.
struct Translation {
  uint32_t formula;
  uint32_t references_begin;
  uint32_t references_end;
};

// What the children of one shared index need from their master. The row and column are zero-based,
// and `last` means something only while has_last is set.
struct SharedMaster {
  uint32_t text = 0;  // in FormulaTable::formulas, the master's own entry
  uint32_t row = 0;
  uint32_t column = 0;
  // A child's translated formula and its references depend only on the master and the
  // child's distance from it, so a child at the same distance as the one before shares
  // both (a cell written again, say).
  std::optional<FormulaTemplate> moves;  // made for the first child translated
  // The children's references, worked out from the master for the first child.
  std::optional<SharedReferences> references;
  bool has_last = false;
  int64_t last_row_delta = 0;
  int64_t last_column_delta = 0;
  Translation last{};
};

// Carries state of three lifetimes: the table and the two totals span the workbook, the sheet
// fields and masters_ span one worksheet, and the address and formula fields span one cell. After
// an error the table is partly filled and must be dropped.
class TableBuilder {
 public:
  FormulaTable table;

  // The arrays that grow with every cell are reserved up to the limits: only the pages
  // written are ever backed by memory, and no array is copied as it grows.
  TableBuilder() {
    table.cells.reserve(kMaxFormulaCells);
    table.formulas.reserve(kMaxFormulaCells);
    table.references.reserve(kMaxFormulaReferences);
    table.ids.reserve(kMaxFormulaCells + kMaxFormulaReferences);
  }

  // Reads one worksheet part as sheet `sheet_name` (NFC).
  Status scan_worksheet(ByteStream& part, std::string sheet_name);
  // Puts the cells in ascending byte order of their ids.
  void finish_table();

 private:
  Status finish_cell();
  void begin_worksheet(std::string sheet_name);
  Status store(std::string cell, uint32_t formula, uint32_t begin, uint32_t end);
  // Collects the references of `formula` and stores the cell; the new formula entry and
  // reference span go to `made`.
  Status store_collected(std::string cell, std::string_view formula, FormulaSource source,
                         Translation& made);
  // Stores the cell with the references collected last and `source` (its facts set).
  Status store_found(std::string cell, const FormulaSource& source, Translation& made);
  // A shared formula child `row_delta`, `column_delta` away from `master`.
  Status store_child(std::string cell, SharedMaster& master, int64_t row_delta,
                     int64_t column_delta, Translation& made);
  void start_formula(const xml::Event& event);

  // The worksheet being read.
  uint32_t sheet_ = 0;  // in table.sheet_names
  std::string sheet_name_;
  uint32_t sheet_number_ = 0;  // in table.ids
  std::unordered_map<std::string, SharedMaster> masters_;

  // The cell being read.
  std::optional<std::string> address_;
  std::optional<std::string> formula_type_;
  std::optional<std::string> shared_index_;
  std::string formula_;
  // Text of the formula not yet converted: a run of text may arrive in several pieces,
  // split anywhere (inside a character too), and is converted as a whole.
  std::string raw_text_;
  // Stays set after the formula element closes and is what marks the cell as one to store, whereas
  // in_formula_ is set only while text belongs to the formula.
  bool has_formula_ = false;
  bool in_formula_ = false;

  std::string upper_scratch_;
  std::string translated_;
  size_t stored_cells_ = 0;
  // Sums the spans of all stored cells, counting a shared span again for each cell that uses it.
  // It is therefore never less than the size of table.references.
  uint64_t total_references_ = 0;
  ReferenceCollector collector_;
};

// Enters a cell whose formula entry and span already exist, and keeps both limits. An address
// containing "!" is kept in odd_cells and found by index; other cells carry kAddressOfId.
Status TableBuilder::store(std::string cell, uint32_t formula, uint32_t begin, uint32_t end) {
  if (stored_cells_ > kMaxFormulaCells - 1) return error(kGraphLimitText);
  total_references_ += end - begin;
  if (total_references_ > kMaxFormulaReferences) return error(kGraphLimitText);
  uint32_t id;
  uint32_t odd = FormulaCell::kAddressOfId;
  if (cell.find('!') == std::string::npos) {
    id = table.ids.intern_in_sheet(sheet_number_, cell);
  } else {
    id = table.ids.intern(sheet_name_, cell);
    odd = static_cast<uint32_t>(table.odd_cells.size());
    table.odd_cells.push_back(std::move(cell));
  }
  // Ids are also given to cells that are only referred to, so this array trails behind the ids and
  // is filled up with kNoCell when a cell needs its slot.
  if (table.cell_of_id.size() <= id) table.cell_of_id.resize(id + 1, FormulaTable::kNoCell);
  FormulaCell entry{id, sheet_, odd, formula, begin, end};
  uint32_t slot = table.cell_of_id[id];
  if (slot == FormulaTable::kNoCell) {
    table.cell_of_id[id] = static_cast<uint32_t>(table.cells.size());
    table.cells.push_back(entry);
    ++stored_cells_;
  } else {
    // A cell written twice keeps its place and takes the later formula. The earlier references
    // stay in the table and in the total.
    table.cells[slot] = entry;
  }
  return {};
}

Status TableBuilder::store_collected(std::string cell, std::string_view formula,
                                     FormulaSource source, Translation& made) {
  // The references are counted while they are collected, so that one formula is never
  // expanded far beyond the limit.
  uint64_t room = kMaxFormulaReferences - total_references_;
  // The subtraction above cannot wrap, because store fails the load as soon as the total passes
  // the limit.
  if (!collector_.collect(formula, sheet_name_, table.ids, room)) return error(kGraphLimitText);
  source.facts = formula_facts(formula, upper_scratch_);
  return store_found(std::move(cell), source, made);
}

Status TableBuilder::store_found(std::string cell, const FormulaSource& source, Translation& made) {
  const std::vector<uint32_t>& found = collector_.collected();
  VEMORA_CHECK(table.references.size() + found.size() <= UINT32_MAX,
               "references of the table below 2^32");
  // The span runs from the size before the insertion to the size after it, so a formula without
  // references gets an empty span.
  made.references_begin = static_cast<uint32_t>(table.references.size());
  table.references.insert(table.references.end(), found.begin(), found.end());
  made.references_end = static_cast<uint32_t>(table.references.size());
  made.formula = static_cast<uint32_t>(table.formulas.size());
  table.formulas.push_back(source);
  return store(std::move(cell), made.formula, made.references_begin, made.references_end);
}

// Chooses among three cases. A formula not marked shared is stored as it stands; a shared one with
// text becomes the master of its index; a shared one without text is a child of the master seen
// earlier in the same sheet. With a master in C2, a child in C5 is 3 rows and 0 columns away.
Status TableBuilder::finish_cell() {
  std::string cell = canonical_address(*address_);
  Translation made{};
  if (formula_type_ && *formula_type_ == kShared) {
    if (!shared_index_) return error("shared formula is missing its index");
    std::optional<CellPosition> position = cell_position(cell);
    if (!position) return error("shared formula has an invalid cell address");
    if (!formula_.empty()) {
      FormulaSource source = table.add_text(formula_);
      SharedMaster& master = masters_[*shared_index_];
      // An index may be defined again, and what was prepared for the former master, including its
      // last translation, would not fit the new text.
      master = SharedMaster{};
      // This is the index the master's entry will get, since store_found is the next to append to
      // the formulas. It has to be read before that call.
      master.text = static_cast<uint32_t>(table.formulas.size());
      master.row = position->row;
      master.column = position->column;
      return store_collected(std::move(cell), formula_, source, made);
    }
    auto found = masters_.find(*shared_index_);
    if (found == masters_.end()) return error("shared formula master was not found");
    SharedMaster& master = found->second;
    // Widened and signed before subtracting, because a child may lie above or to the left: a child
    // in row 4 of a master in row 10 gives -6, where unsigned numbers would wrap.
    int64_t row_delta = static_cast<int64_t>(position->row) - static_cast<int64_t>(master.row);
    int64_t column_delta =
        static_cast<int64_t>(position->column) - static_cast<int64_t>(master.column);
    if (master.has_last && master.last_row_delta == row_delta &&
        master.last_column_delta == column_delta) {
      const Translation& t = master.last;
      return store(std::move(cell), t.formula, t.references_begin, t.references_end);
    }
    VEMORA_TRY(store_child(std::move(cell), master, row_delta, column_delta, made));
    master.has_last = true;
    master.last_row_delta = row_delta;
    master.last_column_delta = column_delta;
    master.last = made;
    return {};
  }
  return store_collected(std::move(cell), formula_, table.add_text(formula_), made);
}

// Takes the short way when the move is covered, shifting the master's references without building
// any text, and otherwise translates the text and scans it like a plain formula. Either way the
// entry holds the master's text position and the distance, not a text of its own.
Status TableBuilder::store_child(std::string cell, SharedMaster& master, int64_t row_delta,
                                 int64_t column_delta, Translation& made) {
  // A copy, not a reference: it is changed for the child, and the master's entry must stay as it
  // is while a new one is appended.
  FormulaSource source = table.formulas[master.text];
  // This view points into the table's text, so no text may be added while it is in use.
  std::string_view master_text = table.text_of(source);
  source.translated = true;
  // The offset and length still mark the master's text, which formula_of translates by this
  // distance; only facts.length becomes the child's.
  source.row_delta = row_delta;
  source.column_delta = column_delta;
  if (!master.references) master.references.emplace(master_text, sheet_number_, table.ids);
  if (master.references->covers(row_delta, column_delta)) {
    // Moving changes no text that the risk rules look for (a moved reference is never
    // followed by "(" and holds no "#", "!", "[" or "]"): only the length.
    source.facts.length = master.references->moved_length(row_delta, column_delta);
    uint64_t room = kMaxFormulaReferences - total_references_;
    if (!master.references->collect(collector_, table.ids, row_delta, column_delta, room)) {
      return error(kGraphLimitText);
    }
    return store_found(std::move(cell), source, made);
  }
  if (!master.moves) master.moves.emplace(master_text);
  translated_.clear();
  master.moves->append_translated(translated_, master_text, row_delta, column_delta);
  return store_collected(std::move(cell), translated_, source, made);
}

void TableBuilder::start_formula(const xml::Event& event) {
  formula_.clear();
  raw_text_.clear();
  xml::AttributeIterator attributes = event.attributes();
  while (true) {
    Result<std::optional<xml::Attribute>> attribute = attributes.next();
    if (!attribute.ok()) continue;  // a malformed attribute is skipped
    if (!*attribute) break;
    std::string_view local = xml::local_name((*attribute)->key);
    if (local == "t") {
      formula_type_ = utf8_lossy((*attribute)->value);
    } else if (local == "si") {
      shared_index_ = utf8_lossy((*attribute)->value);
    }
  }
  // Set for an element without text too, so a shared child that holds nothing but its index is not
  // lost.
  has_formula_ = true;
}

void TableBuilder::begin_worksheet(std::string sheet_name) {
  sheet_ = static_cast<uint32_t>(table.sheet_names.size());
  table.sheet_names.push_back(sheet_name);
  sheet_name_ = std::move(sheet_name);
  sheet_number_ = table.ids.intern_sheet(sheet_name_);
  // Shared indexes belong to one worksheet; the same number in the next sheet means a different
  // master.
  masters_.clear();
  address_.reset();
  formula_type_.reset();
  shared_index_.reset();
  formula_.clear();
  raw_text_.clear();
  has_formula_ = false;
  in_formula_ = false;
}

Status TableBuilder::scan_worksheet(ByteStream& part, std::string sheet_name) {
  begin_worksheet(std::move(sheet_name));
  xml::ReaderOptions options;
  options.buffer_bytes = 256 * 1024;
  xml::Reader reader(part, options);
  xml::Event event;
  while (true) {
    if (!reader.next(event)) return error(reader.error_text());
    // Pending text must be converted before the event is handled, or the pieces would change
    // places: A1&amp;B1 arrives as text, a reference and text, and A1 has to be in the formula
    // before the "&" is appended.
    if (event.kind != xml::EventKind::Text && !raw_text_.empty()) {
      append_utf8_lossy(formula_, raw_text_);
      raw_text_.clear();
    }
    switch (event.kind) {
      case xml::EventKind::Start: {
        std::string_view local = event.local();
        if (local == "c") {
          address_.reset();
          xml::AttributeIterator attributes = event.attributes();
          while (true) {
            Result<std::optional<xml::Attribute>> attribute = attributes.next();
            if (!attribute.ok()) continue;
            if (!*attribute) break;
            if (xml::local_name((*attribute)->key) == "r") {
              address_ = utf8_lossy((*attribute)->value);
              break;
            }
          }
          formula_type_.reset();
          shared_index_.reset();
          formula_.clear();
          has_formula_ = false;
        } else if (local == "f") {
          start_formula(event);
          in_formula_ = true;
        }
        break;
      }
      case xml::EventKind::Empty:
        // An empty element has no end event to clear in_formula_, so the flag is left alone;
        // setting it would draw the cell's value text into the formula.
        if (event.local() == "f") start_formula(event);
        break;
      case xml::EventKind::Text:
        if (in_formula_) raw_text_.append(event.text);
        break;
      case xml::EventKind::GeneralRef:
        if (in_formula_) VEMORA_TRY(append_general_ref(formula_, event.text));
        break;
      case xml::EventKind::End: {
        std::string_view local = event.local();
        if (local == "f") {
          in_formula_ = false;
        } else if (local == "c") {
          // A cell without an address or without a formula element is passed over. An ordinary
          // formula element without text is still stored, as an empty formula.
          if (address_ && has_formula_) {
            VEMORA_TRY(finish_cell());
          }
          address_.reset();
        }
        break;
      }
      case xml::EventKind::Eof:
        return {};
      default:
        break;
    }
  }
}

void TableBuilder::finish_table() {
  const ReferenceIds& ids = table.ids;
  std::vector<ReferenceIds::OrderKey> keys;
  keys.reserve(table.cells.size());
  for (const FormulaCell& cell : table.cells) keys.push_back(ids.order_key(cell.id));
  std::sort(keys.begin(), keys.end(),
            [&](const auto& a, const auto& b) { return ids.key_less(a, b); });
  std::vector<FormulaCell> sorted;
  sorted.reserve(table.cells.size());
  // Looks up the old places, so the sorted copy must be complete before cell_of_id is filled again
  // below.
  for (const auto& key : keys) sorted.push_back(table.cells[table.cell_of_id[key.id]]);
  table.cells = std::move(sorted);
  // Now covers every id, so any id can be used as an index, and one that is only referred to gives
  // kNoCell.
  table.cell_of_id.assign(ids.size(), FormulaTable::kNoCell);
  for (size_t i = 0; i < table.cells.size(); ++i) {
    table.cell_of_id[table.cells[i].id] = static_cast<uint32_t>(i);
  }
}

}  // namespace

FormulaSource FormulaTable::add_text(std::string_view text) {
  FormulaSource source;
  // An offset stays right when text_bytes moves as it grows, which a pointer would not.
  source.offset = text_bytes.size();
  source.length = text.size();
  text_bytes.append(text);
  return source;
}

// The text of a shared child is translated anew on each call, as the table keeps only the master's
// text and the distance.
std::string FormulaTable::formula_of(const FormulaCell& cell) const {
  const FormulaSource& source = formulas[cell.formula];
  if (!source.translated) return std::string(text_of(source));
  return translate_shared_formula(text_of(source), source.row_delta, source.column_delta);
}

Result<FormulaTable> load_formula_graph(const std::string& path) {
  // One opening serves the guards, the sheet list and the worksheets, so that every part
  // read comes from the package that passed the guards.
  VEMORA_TRY_ASSIGN(zip::Archive package, zip::Archive::open_file(path));
  // Comes before the sheet list and every worksheet, so that nothing is unpacked from a package
  // beyond the limits.
  VEMORA_TRY(validate_archive_limits(package));
  VEMORA_TRY_ASSIGN(std::vector<SheetEntry> sheets, read_sheet_list(package));
  SheetPathMap sheet_paths;  // a later sheet of the same name wins; visited by name bytes
  for (SheetEntry& sheet : sheets) {
    sheet_paths.insert_or_assign(std::move(sheet.name), std::move(sheet.path));
  }

  // The sheet list refuses two sheets that name one part, so each part is read once.
  auto builder = std::make_unique<TableBuilder>();
  for (const auto& [name, part_path] : sheet_paths) {
    VEMORA_TRY_ASSIGN(zip::EntryReader entry, package.open(std::string_view(part_path)));
    VEMORA_TRY(builder->scan_worksheet(entry, nfc_text(name)));
  }
  builder->finish_table();
  // The explicit move is needed because a member reached through a pointer is not moved by itself,
  // and the table would be copied.
  return std::move(builder->table);
}

}  // namespace vemora
