// Fuzz target: the three-way merge of one worksheet part, on any three texts.
//
// Input: the base, ours and theirs texts, in that order, parted by a 0x00 byte each (no XML
// text holds one; any later 0x00 belongs to theirs). A text that never names sheetData is
// taken as the rows of a sheet and wrapped in a worksheet, so that most mutations land in
// rows and cells. Inputs past 64 KiB are passed over.
//
// The sheet is merged twice: without choices, then with "theirs" chosen for every conflict
// the first merge listed. Checks beyond "no crash", "no leak" and "no slow merge", on each
// merged text when the workbook reader's cell stream reads all three versions without a
// fault and each holds all its cells in the rows of its sheetData (cells around the
// sheetData are carried over as text, unread):
// - the cell stream reads the merged text without a fault too;
// - its shared formula groups keep their rules, the cells taken in document order: every
//   master (a shared formula element with text) stands inside its own range, no two
//   masters take one index; every child (a shared
//   formula element without text) names the index of a master written before it, and lies
//   inside that master's range;
// - every formula the merged sheet reads at an address is one that a version reads at that
//   address (left out when rows kept from both sides moved the rows after them), line ends
//   unified: the merge writes a formula's text as an XML reader reads it, where a raw CR LF
//   or CR is one LF, and the cell stream keeps raw ones;
// - the merge with every conflict chosen lists none.
//
// Mutations: most of them keep the three texts apart and related: one text mutated alone,
// one text made a mutated copy of another, or a row or cell of one text put in place of
// one of another; the rest mutate the raw bytes (the parting bytes included).
//
// Once per process the merge also runs over large sheets of shared formulas that both sides
// changed, so that a merge that is not linear in its sheets shows as a time-out.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "merge/worksheet_merge.hpp"
#include "structured_mutator.hpp"
#include "support/byte_stream.hpp"
#include "support/fnv.hpp"
#include "support/xml_reader.hpp"
#include "three_way/worksheet_xml.hpp"
#include "three_way/xml_scan.hpp"
#include "workbook/cell.hpp"
#include "workbook/cell_stream.hpp"
#include "workbook/xml_text.hpp"

namespace {

using namespace vemora;

constexpr std::string_view kPart = "xl/worksheets/sheet1.xml";
constexpr size_t kMaxInput = 64 * 1024;

// Aborts with the line and the condition that failed.
#define require(condition)                                                         \
  do {                                                                             \
    if (!(condition)) {                                                            \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #condition); \
      std::abort();                                                                \
    }                                                                              \
  } while (false)

// A cell's position as one key: row above, column below, both 0-based.
uint64_t position_key(uint32_t row, uint32_t column) {
  return (uint64_t{row} << 32) | column;
}

// The formulas a sheet reads, by position: the hashes of their texts.
using FormulaReadings = std::unordered_map<uint64_t, std::vector<uint64_t>>;

// Whether the cell stream reads the whole text without a fault; with `formulas`, the
// formulas it reads are added to them.
bool reads_cleanly(std::string_view text, FormulaReadings* formulas) {
  MemoryStream bytes(text);
  xml::Reader reader(bytes, worksheet_reader_options());
  CellReader state;
  const SharedStringTable strings;
  Cell cell;
  for (;;) {
    Result<bool> more = next_cell(reader, state, strings, cell);
    if (!more.ok()) return false;
    if (!*more) return true;
    if (formulas && cell.has_formula) {
      std::vector<uint64_t>& at = (*formulas)[position_key(cell.row, cell.column)];
      const std::string_view formula = cell.formula();
      const uint64_t hash = formula.find('\r') == std::string_view::npos
                                ? fnv1a(formula)
                                : fnv1a(unify_line_ends(std::string(formula)));
      bool known = false;
      for (uint64_t h : at) known = known || h == hash;
      if (!known) at.push_back(hash);
    }
  }
}

// The cells a shared formula's ref names, both ends 1-based; nothing for a ref that names
// none.
struct Range {
  CellRefPosition first, last;
  bool holds(CellRefPosition at) const {
    return at.row >= first.row && at.row <= last.row && at.column >= first.column &&
           at.column <= last.column;
  }
};

std::optional<Range> range_of(std::string_view ref) {
  const size_t colon = ref.find(':');
  CellRefPosition first = parse_cell_ref(ref.substr(0, colon));
  CellRefPosition last =
      colon == std::string_view::npos ? first : parse_cell_ref(ref.substr(colon + 1));
  if (first.row == 0 || first.column == 0 || last.row == 0 || last.column == 0) {
    return std::nullopt;
  }
  if (first.row > last.row) std::swap(first.row, last.row);
  if (first.column > last.column) std::swap(first.column, last.column);
  return Range{first, last};
}

// The shared formula groups of a merged sheet the cell stream reads without a fault, its
// cells walked in document order: one master per index, inside its own range, and every child after a master of
// its index whose range holds it.
void check_groups(std::string_view sheet) {
  // The range of each master met so far (none when its ref names no cells), by index.
  std::unordered_map<std::string, std::optional<Range>> masters;
  std::string text;
  ElementScan cells(sheet, "c");
  for (std::optional<Element> cell = cells.element(0); cell; cell = cells.element(cell->end)) {
    const std::string_view c = cell->text(sheet);
    std::optional<Element> f = ElementScan(c, "f").element(0);
    if (!f) continue;
    const std::string_view tag = f->open_tag(c);
    std::optional<TagAttribute> type = find_attribute(tag, "t");
    if (!type || type->value != "shared") continue;
    std::optional<TagAttribute> index = find_attribute(tag, "si");
    require(index.has_value());
    text.clear();
    require(append_text_content(text, f->body(c)).ok());
    Result<std::string_view> address = cell_address(c);
    require(address.ok());
    const CellRefPosition at = parse_cell_ref(*address);
    if (!text.empty()) {
      std::optional<Range> range;
      if (std::optional<TagAttribute> ref = find_attribute(tag, "ref")) {
        range = range_of(ref->value);
      }
      // A master stands inside its own range, and no two masters take one index.
      require(range.has_value() && range->holds(at));
      require(masters.emplace(std::string(index->value), range).second);
      continue;
    }
    // A child comes after its master, inside the master's range.
    auto master = masters.find(std::string(index->value));
    require(master != masters.end());
    require(master->second.has_value() && master->second->holds(at));
  }
}

// The three texts of one input.
struct Versions {
  std::array<std::string, 3> texts;
};

// The input's three pieces as written: parted at its first two 0x00 bytes; nothing without
// them.
std::optional<std::array<std::string_view, 3>> input_pieces(std::string_view input) {
  const size_t first = input.find('\0');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = input.find('\0', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  return std::array<std::string_view, 3>{input.substr(0, first),
                                         input.substr(first + 1, second - first - 1),
                                         input.substr(second + 1)};
}

// The three texts of the input, a piece that never names sheetData taken as the rows of a
// sheet; nothing without the parting bytes.
std::optional<Versions> split_input(std::string_view input) {
  std::optional<std::array<std::string_view, 3>> pieces = input_pieces(input);
  if (!pieces) return std::nullopt;
  Versions out;
  for (size_t k = 0; k < 3; ++k) {
    const std::string_view piece = (*pieces)[k];
    if (piece.find("sheetData") == std::string_view::npos) {
      out.texts[k]
          .append("<worksheet><sheetData>")
          .append(piece)
          .append("</sheetData></worksheet>");
    } else {
      out.texts[k].assign(piece);
    }
  }
  return out;
}

// The elements of `local` in `text`, as offsets.
std::vector<std::pair<size_t, size_t>> elements_of(std::string_view text, std::string_view local) {
  std::vector<std::pair<size_t, size_t>> out;
  ElementScan scan(text, local);
  for (std::optional<Element> e = scan.element(0); e; e = scan.element(e->end)) {
    out.emplace_back(e->begin, e->end);
  }
  return out;
}

// One structured mutation of an input of three pieces (see the header); 0 when the input
// has no parting bytes or the mutation finds nothing to do.
size_t mutate_pieces(uint8_t* data, size_t size, size_t max_size, std::minstd_rand& rng) {
  std::optional<std::array<std::string_view, 3>> parted =
      input_pieces(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parted) return 0;
  std::array<std::string, 3> pieces;
  for (size_t k = 0; k < 3; ++k) pieces[k].assign((*parted)[k]);

  const size_t to = rng() % 3;
  const size_t from = (to + 1 + rng() % 2) % 3;
  switch (rng() % 4) {
    case 0:  // a mutated copy of another piece
      pieces[to] = pieces[from];
      fuzzing::mutate_bytes(pieces[to]);
      break;
    case 1: {  // a row or a cell of another piece in place of one of this piece
      const std::string_view local = rng() % 2 == 0 ? "row" : "c";
      const auto sources = elements_of(pieces[from], local);
      const auto targets = elements_of(pieces[to], local);
      if (sources.empty() || targets.empty()) return 0;
      const auto [source_begin, source_end] = sources[rng() % sources.size()];
      const auto [target_begin, target_end] = targets[rng() % targets.size()];
      pieces[to].replace(target_begin, target_end - target_begin,
                         pieces[from].substr(source_begin, source_end - source_begin));
      break;
    }
    default:  // one piece mutated alone
      fuzzing::mutate_bytes(pieces[to]);
      break;
  }
  // A mutation that wrote a parting byte into a piece parts the input anew.
  std::string rebuilt = pieces[0];
  rebuilt.append(1, '\0').append(pieces[1]).append(1, '\0').append(pieces[2]);
  return fuzzing::replace_input(data, max_size, rebuilt);
}

// The number of distinct row numbers across the versions, when each splits and holds
// every cell in a row of its sheetData, each cell start tag starting a whole cell: the
// merge reads and writes cells in rows, each from its start tag to its end tag, and
// carries the text around the sheetData and around its cells as it is. The cell stream
// starts a cell at every cell start tag, so a cell written inside another, or one whose end
// tag never comes, reads otherwise; no program writes either.
std::optional<size_t> row_numbers(const Versions& versions) {
  std::unordered_set<uint32_t> numbers;
  for (const std::string& text : versions.texts) {
    Result<SheetParts> parts = split_sheet(std::string_view(text));
    if (!parts.ok()) return std::nullopt;
    if (TagWalk(parts->template_text).find("c", false)) return std::nullopt;
    for (const auto& [number, row] : parts->rows) {
      numbers.insert(number);
      size_t start_tags = 0, cells = 0;
      TagWalk tags(row);
      while (tags.find("c", false)) ++start_tags;
      ElementScan scan(row, "c");
      for (std::optional<Element> cell = scan.element(0); cell; cell = scan.element(cell->end)) ++cells;
      if (start_tags != cells) return std::nullopt;
    }
  }
  return numbers.size();
}

// The checks on one merged text, all three versions read cleanly: `formulas` are what they
// read, `rows` their distinct row numbers.
void check_merged(std::string_view merged, const FormulaReadings& formulas, size_t rows) {
  FormulaReadings read;
  require(reads_cleanly(merged, &read));
  check_groups(merged);

  // Rows kept from both sides move every row after them: their cells read other addresses.
  Result<SheetParts> parts = split_sheet(merged);
  if (!parts.ok() || parts->rows.size() > rows) return;
  for (const auto& [position, hashes] : read) {
    auto found = formulas.find(position);
    require(found != formulas.end());
    for (uint64_t hash : hashes) {
      bool known = false;
      for (uint64_t h : found->second) known = known || h == hash;
      require(known);
    }
  }
}

// Merges the three texts twice, as the header says, and checks what comes back.
void merge_and_check(const Versions& versions) {
  const std::array<std::string_view, 3> t = {versions.texts[0], versions.texts[1],
                                             versions.texts[2]};
  MergeSummary summary;
  Result<MaybeText> merged = merge_worksheet(kPart, t[0], t[1], t[2], {}, summary);

  MergeChoices choices;
  for (const std::string& key : summary.conflicts()) choices[key] = "theirs";
  MergeSummary settled;
  Result<MaybeText> chosen = merge_worksheet(kPart, t[0], t[1], t[2], choices, settled);

  const bool first_text = merged.ok() && merged->has_value();
  const bool chosen_text = chosen.ok() && chosen->has_value();
  if (first_text && chosen_text) require(settled.conflicts().empty());
  if (!first_text && !chosen_text) return;

  const std::optional<size_t> rows = row_numbers(versions);
  if (!rows) return;
  FormulaReadings formulas;
  for (std::string_view text : t) {
    if (!reads_cleanly(text, &formulas)) return;
  }
  if (first_text) check_merged(**merged, formulas, *rows);
  if (chosen_text) check_merged(**chosen, formulas, *rows);
}

// --- Large sheets --------------------------------------------------------------------------

// Rows 1..count: column A a number, column B a group of shared formulas of index 0 whose
// master stands on row `master` (and, when `every` is not 0, every `every` rows a master of
// another text and the same index, which the rows after it read), column C a value
// written `c`.
std::string large_sheet(uint32_t count, uint32_t master, std::string_view formula, uint32_t every,
                        std::string_view c) {
  std::string out = "<worksheet><sheetData>";
  for (uint32_t r = 1; r <= count; ++r) {
    const std::string n = std::to_string(r);
    out.append("<row r=\"").append(n).append("\"><c r=\"A").append(n).append("\"><v>");
    out.append(n).append("</v></c><c r=\"B").append(n).append("\">");
    if (every != 0 && r % every == 0) {
      out.append("<f t=\"shared\" ref=\"B").append(n).append(":B").append(std::to_string(count));
      out.append("\" si=\"0\">A").append(n).append("*5</f>");
    } else if (r == master) {
      out.append("<f t=\"shared\" ref=\"B").append(n).append(":B").append(std::to_string(count));
      out.append("\" si=\"0\">").append(formula).append("</f>");
    } else if (r > master) {
      out.append("<f t=\"shared\" si=\"0\"/>");
    } else {
      out.append("<f>A").append(n).append("</f>");
    }
    out.append("</c><c r=\"C").append(n).append("\"><v>").append(c).append("</v></c></row>");
  }
  out.append("</sheetData></worksheet>");
  return out;
}

// One row of `count` cells: a master of `formula` in A1 whose range is the row, the
// others its children, each with the cached value `value`.
std::string wide_sheet(uint32_t count, std::string_view formula, std::string_view value) {
  std::string out = "<worksheet><sheetData><row r=\"1\">";
  for (uint32_t k = 1; k <= count; ++k) {
    std::string ref;
    for (uint32_t n = k; n > 0; n = (n - 1) / 26) ref.insert(ref.begin(), char('A' + (n - 1) % 26));
    ref.append("1");
    out.append("<c r=\"").append(ref).append("\">");
    if (k == 1) {
      out.append("<f t=\"shared\" ref=\"A1:XFD1\" si=\"0\">").append(formula).append("</f>");
    } else {
      out.append("<f t=\"shared\" si=\"0\"/>");
    }
    out.append("<v>").append(value).append("</v></c>");
  }
  out.append("</row></sheetData></worksheet>");
  return out;
}

// Merges of large sheets whose groups both sides changed: every row merged cell by cell,
// children of masters that moved or changed written in full, masters of one index met
// many times, and one long row merged cell by cell. A merge that looked back over the
// rows or cells written before would take longer than the fuzzer's time-out (these take
// a few seconds in the fuzzer's build, a fraction of one in a plain build).
void merge_large_sheets() {
  constexpr uint32_t kRows = 600;
  const std::string base = large_sheet(kRows, 1, "A1*2", 0, "1");
  const std::string changed_values = large_sheet(kRows, 1, "A1*2", 0, "2");
  const std::string changed_master = large_sheet(kRows, 1, "A1*3+LONG_NAME_FOR_A_FORMULA", 0, "1");
  const std::string moved_master = large_sheet(kRows, 2, "A2*2", 0, "1");
  const std::string many_masters = large_sheet(kRows, 1, "A1*2", 3, "1");
  constexpr uint32_t kCells = 3000;
  const std::string wide_base = wide_sheet(kCells, "A2*2", "1");
  const std::string wide_master = wide_sheet(kCells, "A2*3", "1");
  const std::string wide_values = wide_sheet(kCells, "A2*2", "2");
  const std::array<std::array<const std::string*, 3>, 5> cases = {{
      {&base, &changed_master, &changed_values},
      {&base, &changed_values, &moved_master},
      {&base, &many_masters, &changed_values},
      {&moved_master, &many_masters, &changed_master},
      {&wide_base, &wide_master, &wide_values},
  }};
  for (const auto& [b, o, t] : cases) {
    Versions versions;
    versions.texts = {*b, *o, *t};
    merge_and_check(versions);
  }
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
  return vemora::fuzzing::mutate_container(data, size, max_size, seed, 8, mutate_pieces);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool merged = (merge_large_sheets(), true);
  (void)merged;
  if (size > kMaxInput) return 0;
  std::optional<Versions> versions =
      split_input(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!versions) return 0;
  merge_and_check(*versions);
  return 0;
}
