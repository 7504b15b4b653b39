// The worksheet merge against an oracle. Generated base, ours and theirs versions of one
// sheet, with values and filled-down shared formula groups, edited the way a spreadsheet
// program edits them and saved the way it saves them (groups numbered afresh in the order of
// their masters); the merged sheet, read by the workbook reader, must give every cell the
// merge of its three readings, the open conflicts must be the rows and cells whose readings
// both sides changed differently, and the written groups must keep their rules, choices
// applied.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "merge/worksheet_merge.hpp"
#include "testing/assert_ok.hpp"
#include "testing/merge_readback.hpp"
#include "testing/package_builder.hpp"
#include "workbook/cell_reference.hpp"
#include "workbook/shared_formula.hpp"

namespace vemora {
namespace {

using testing::CellReading;

constexpr const char* kPart = "xl/worksheets/sheet1.xml";
constexpr int kColumns = 5;  // A to E; A holds each row's number

// splitmix64: the same numbers on every platform and library.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
  int between(int low, int high) { return low + below(high - low + 1); }
  bool chance(int percent) { return below(100) < percent; }

 private:
  uint64_t state_;
};

std::string letter(int column) {
  return std::string(1, static_cast<char>('A' + column));
}
std::string address(int row, int column) {
  return letter(column) + std::to_string(row);
}

// The formula a group filled down column `column` holds at its master on row `row`.
std::string formula_for(int kind, int row, int column) {
  const std::string r = std::to_string(row);
  const std::string left = letter(column - 1);
  switch (kind) {
    case 0:
      return "A" + r + "*2";
    case 1:
      return "A" + r + "+" + left + r;
    case 2:
      return "$A$1+" + left + r;
    case 3:
      return "SUM(A" + r + ":" + left + r + ")";
    default:
      return "A" + r + "*" + std::to_string(column + 1);
  }
}

// A column filled down: the master's row and formula, the rows of its range, and the rows
// of its children (cells reading the master's formula moved by their distance from it).
struct Group {
  int column = 0;
  int master = 0;
  int first = 0, last = 0;
  std::string formula;
  std::set<int> children;
};

// One version of the sheet as a spreadsheet program holds it between saves.
class Sheet {
 public:
  explicit Sheet(int salt) : salt_(salt) {}

  // A copy of the base becomes one side's version: its new values are its own.
  void start_side(int salt) {
    salt_ = salt;
    values_ = 0;
    promoted = false;
    new_groups = 0;
    plain_formulas = false;
  }

  // A value not met anywhere else in the generated versions.
  std::string fresh_value() { return std::to_string(salt_ * 100000 + ++values_); }

  int last_row() const { return cells_.empty() ? 0 : cells_.rbegin()->first.first; }
  bool empty() const { return cells_.empty(); }
  bool in_group(int row, int column) const {
    auto it = cells_.find({row, column});
    return it != cells_.end() && it->second.group >= 0;
  }
  const std::vector<std::optional<Group>>& groups() const { return groups_; }

  void set_value(int row, int column, std::string value) {
    cells_[{row, column}] = Cell{std::move(value), -1};
  }

  // Fills `column` down from `first` to `last` (cells that are in no group).
  void fill(int column, int first, int last, int kind) {
    Group g;
    g.column = column;
    g.master = g.first = first;
    g.last = last;
    g.formula = formula_for(kind, first, column);
    for (int r = first + 1; r <= last; ++r) g.children.insert(r);
    const int index = static_cast<int>(groups_.size());
    groups_.push_back(g);
    for (int r = first; r <= last; ++r) cells_[{r, column}] = Cell{fresh_value(), index};
  }

  // Types a value over a cell. Over a master, the next cell of its group becomes the
  // master, with the formula moved to it, and the range starts there.
  void type(int row, int column) {
    auto it = cells_.find({row, column});
    if (it != cells_.end() && it->second.group >= 0) {
      std::optional<Group>& g = groups_[static_cast<size_t>(it->second.group)];
      if (g->master != row) {
        g->children.erase(row);
      } else if (g->children.empty()) {
        g.reset();
      } else {
        const int next = *g->children.begin();
        g->children.erase(g->children.begin());
        g->formula = translate_shared_formula(g->formula, next - g->master, 0);
        g->master = g->first = next;
        promoted = true;
      }
    }
    set_value(row, column, fresh_value());
  }

  // Fills a group one row further down, over a cell in no group, up to `last_row`.
  bool extend(size_t group, int last_row) {
    std::optional<Group>& g = groups_[group];
    if (!g || g->last >= last_row || in_group(g->last + 1, g->column)) return false;
    ++g->last;
    g->children.insert(g->last);
    cells_[{g->last, g->column}] = Cell{fresh_value(), static_cast<int>(group)};
    return true;
  }

  void clear() {
    cells_.clear();
    groups_.clear();
  }

  // The worksheet as the program saves it: rows and cells in order, groups numbered from 0
  // in the order of their masters (or, with `plain_formulas`, every cell of a group holding
  // its formula in full), no rows written as `empty_spelling`.
  std::string save(const std::string& empty_spelling) const {
    std::vector<std::pair<std::pair<int, int>, int>> masters;  // (row, column), group
    for (size_t i = 0; i < groups_.size(); ++i)
      if (groups_[i]) masters.push_back({{groups_[i]->master, groups_[i]->column}, int(i)});
    std::sort(masters.begin(), masters.end());
    std::map<int, int> index;
    for (const auto& [at, group] : masters) index[group] = static_cast<int>(index.size());

    std::string rows;
    int open_row = 0;
    for (const auto& [at, cell] : cells_) {
      const auto [row, column] = at;
      if (row != open_row) {
        if (open_row != 0) rows += "</row>";
        rows += "<row r=\"" + std::to_string(row) + "\">";
        open_row = row;
      }
      const std::string ref = address(row, column);
      rows += "<c r=\"" + ref + "\">";
      if (cell.group >= 0 && plain_formulas) {
        const Group& g = *groups_[static_cast<size_t>(cell.group)];
        rows += "<f>" + translate_shared_formula(g.formula, row - g.master, 0) + "</f>";
      } else if (cell.group >= 0) {
        const Group& g = *groups_[static_cast<size_t>(cell.group)];
        const std::string si = std::to_string(index.at(cell.group));
        if (g.master == row) {
          std::string range = ref;
          if (g.last != row) range += ":" + address(g.last, column);
          rows += "<f t=\"shared\" ref=\"" + range + "\" si=\"" + si + "\">" + g.formula + "</f>";
        } else {
          rows += "<f t=\"shared\" si=\"" + si + "\"/>";
        }
      }
      rows += "<v>" + cell.value + "</v></c>";
    }
    if (open_row != 0) rows += "</row>";
    std::string worksheet = testing::worksheet_xml(rows);
    if (rows.empty()) {
      const std::string written = "<sheetData></sheetData>";
      worksheet.replace(worksheet.find(written), written.size(), empty_spelling);
    }
    return worksheet;
  }

  bool promoted = false;        // a master was typed over
  int new_groups = 0;           // groups filled or appended since the base
  bool plain_formulas = false;  // saved without shared formulas

 private:
  struct Cell {
    std::string value;
    int group = -1;  // index into groups_, or none
  };
  int salt_;
  int values_ = 0;
  std::map<std::pair<int, int>, Cell> cells_;  // by (row, column)
  std::vector<std::optional<Group>> groups_;
};

const char* const kEmptySpellings[] = {"<sheetData/>", "<sheetData />", "<sheetData></sheetData>",
                                       "<sheetData>\n  </sheetData>"};

std::string empty_spelling(Random& random) {
  return kEmptySpellings[random.below(4)];
}

// A base of rows 1 to 4..9: a header row with every column, each row's number in A, values
// here and there, and up to two groups; now and then no rows at all.
Sheet generate_base(Random& random) {
  Sheet sheet(1);
  if (random.chance(5)) return sheet;
  const int last = random.between(4, 9);
  for (int c = 0; c < kColumns; ++c) sheet.set_value(1, c, sheet.fresh_value());
  for (int r = 2; r <= last; ++r) {
    sheet.set_value(r, 0, std::to_string(r));
    for (int c = 1; c < kColumns; ++c)
      if (random.chance(40)) sheet.set_value(r, c, sheet.fresh_value());
  }
  const int groups = random.below(3);
  for (int i = 0; i < groups; ++i) {
    const int column = random.between(1, kColumns - 1);
    bool taken = false;
    for (int r = 2; r <= last; ++r) taken = taken || sheet.in_group(r, column);
    if (taken) continue;
    const int first = random.between(2, last - 1);
    sheet.fill(column, first, random.between(first + 1, last), random.below(5));
  }
  return sheet;
}

// Rows appended after the last, each with its number in A, a value here and there, and a
// group filled down one column when there are two or more.
void append_rows(Sheet& sheet, Random& random) {
  const int from = sheet.last_row() + 1;
  const int to = from + random.between(0, 2);
  for (int r = from; r <= to; ++r) {
    sheet.set_value(r, 0, std::to_string(r));
    for (int c = 1; c < kColumns; ++c)
      if (random.chance(30)) sheet.set_value(r, c, sheet.fresh_value());
  }
  if (to > from) {
    sheet.fill(random.between(1, kColumns - 1), from, to, random.below(5));
    ++sheet.new_groups;
  }
}

// One side's edits of the base: groups filled down or one row further, values typed over
// cells, masters included; or rows appended; or the sheet cleared. A side that appends rows
// changes nothing else, and one that clears the sheet does only that: together with other
// edits, either is a structural shift.
Sheet edit(const Sheet& base, int salt, Random& random) {
  Sheet sheet = base;
  sheet.start_side(salt);
  // Now and then a program that writes every formula in full saves the side.
  sheet.plain_formulas = random.chance(8);
  const int last = base.last_row();
  if (base.empty()) {
    if (random.chance(75)) append_rows(sheet, random);
    return sheet;
  }
  const int roll = random.below(100);
  if (roll < 8) {
    sheet.clear();
    return sheet;
  }
  if (roll < 22) {
    append_rows(sheet, random);
    return sheet;
  }
  const int edits = random.between(1, 3);
  for (int i = 0; i < edits; ++i) {
    const int kind = random.below(100);
    if (kind < 15 && !sheet.groups().empty()) {
      sheet.extend(static_cast<size_t>(random.below(static_cast<int>(sheet.groups().size()))),
                   last);
      continue;
    }
    if (kind < 45) {
      // Fill a column down over cells that are in no group.
      for (int attempt = 0; attempt < 4; ++attempt) {
        const int column = random.between(1, kColumns - 1);
        const int first = random.between(2, std::max(2, last - 1));
        const int end = std::min(last, first + random.between(1, 3));
        if (end <= first) continue;
        bool taken = false;
        for (int r = first; r <= end; ++r) taken = taken || sheet.in_group(r, column);
        if (taken) continue;
        sheet.fill(column, first, end, random.below(5));
        ++sheet.new_groups;
        break;
      }
      continue;
    }
    // Type over a cell: most often one of a group, its master half the time.
    std::vector<const Group*> groups;
    for (const std::optional<Group>& g : sheet.groups())
      if (g) groups.push_back(&*g);
    if (!groups.empty() && random.chance(60)) {
      const Group& g = *groups[static_cast<size_t>(random.below(int(groups.size())))];
      int row = g.master;
      if (!g.children.empty() && random.chance(50)) {
        auto it = g.children.begin();
        std::advance(it, random.below(int(g.children.size())));
        row = *it;
      }
      const int column = g.column;
      sheet.type(row, column);
    } else {
      sheet.type(random.between(2, last), random.between(1, kColumns - 1));
    }
  }
  return sheet;
}

using Readings = std::map<std::string, CellReading>;
// A sheet's readings by row, then by column.
using ReadingRows = std::map<uint32_t, std::map<uint32_t, CellReading>>;

ReadingRows by_row(const Readings& readings) {
  ReadingRows rows;
  for (const auto& [ref, reading] : readings) {
    Result<CellPosition> at = parse_cell_reference(ref);
    EXPECT_OK(at);
    if (at.ok()) rows[at->row + 1][at->column] = reading;
  }
  return rows;
}

using Row = std::optional<std::map<uint32_t, CellReading>>;
using Reading = std::optional<CellReading>;

Row row_of(const ReadingRows& rows, uint32_t number) {
  auto it = rows.find(number);
  if (it == rows.end()) return std::nullopt;
  return it->second;
}

Reading cell_of(const Row& row, uint32_t column) {
  if (!row) return std::nullopt;
  auto it = row->find(column);
  if (it == row->end()) return std::nullopt;
  return it->second;
}

// The three-way pick over readings; nothing for a conflict.
template <class T>
std::optional<T> pick(const T& base, const T& ours, const T& theirs) {
  if (ours == theirs) return ours;
  if (ours == base) return theirs;
  if (theirs == base) return ours;
  return std::nullopt;
}

// What the merge must give: the merged readings by address, and the conflicts it must
// leave open without choices.
struct Expected {
  Readings cells;
  std::vector<std::string> conflicts;
};

// The row-by-row, cell-by-cell merge of three readings. Rows that both sides appended past
// the base's last row, differently, are both kept, theirs after ours, and every later row
// moves down; moved cells keep their readings. A row one side deleted and the other changed
// is a row conflict; two different changes of one cell are a cell conflict. A conflict takes
// the side its choice names, ours without one.
Expected expected_merge(const Readings& base, const Readings& ours, const Readings& theirs,
                        const MergeChoices& choices) {
  const ReadingRows b = by_row(base), o = by_row(ours), t = by_row(theirs);
  std::set<uint32_t> numbers;
  for (const ReadingRows* rows : {&b, &o, &t})
    for (const auto& [number, cells] : *rows) numbers.insert(number);
  const uint32_t last_base = b.empty() ? 0 : b.rbegin()->first;
  Expected out;
  auto chosen = [&](const std::string& key, const auto& vb, const auto& vo, const auto& vt) {
    out.conflicts.push_back(key);
    auto it = choices.find(key);
    if (it != choices.end() && it->second == "theirs") return vt;
    if (it != choices.end() && it->second == "base") return vb;
    return vo;
  };
  auto put = [&](const Row& row, uint32_t number) {
    if (!row) return;
    for (const auto& [column, reading] : *row)
      out.cells[address(static_cast<int>(number), static_cast<int>(column))] = reading;
  };
  uint32_t offset = 0;
  for (uint32_t r : numbers) {
    const Row rb = row_of(b, r), ro = row_of(o, r), rt = row_of(t, r);
    if (!rb && ro && rt && ro != rt && r > last_base) {
      put(ro, r + offset);
      put(rt, r + offset + 1);
      ++offset;
      continue;
    }
    if (std::optional<Row> row = pick(rb, ro, rt)) {
      put(*row, r + offset);
      continue;
    }
    if (!ro || !rt) {
      put(chosen(std::string(kPart) + "|row:" + std::to_string(r), rb, ro, rt), r + offset);
      continue;
    }
    std::set<uint32_t> columns;
    for (const Row* row : {&rb, &ro, &rt})
      if (*row)
        for (const auto& [column, reading] : **row) columns.insert(column);
    Row merged = std::map<uint32_t, CellReading>{};
    for (uint32_t c : columns) {
      const Reading cb = cell_of(rb, c), co = cell_of(ro, c), ct = cell_of(rt, c);
      std::optional<Reading> cell = pick(cb, co, ct);
      if (!cell) {
        cell = chosen(std::string(kPart) + "|" + address(static_cast<int>(r), static_cast<int>(c)),
                      cb, co, ct);
      }
      if (*cell) (*merged)[c] = **cell;
    }
    put(merged, r + offset);
  }
  std::sort(out.conflicts.begin(), out.conflicts.end());
  return out;
}

std::string describe(const Readings& readings) {
  std::string out;
  for (const auto& [ref, reading] : readings) out += " " + ref + ":" + testing::describe(reading);
  return out;
}

// Where two sets of readings differ, one address a line.
std::string differences(const Readings& expected, const Readings& actual) {
  std::set<std::string> refs;
  for (const Readings* r : {&expected, &actual})
    for (const auto& [ref, reading] : *r) refs.insert(ref);
  std::string out;
  for (const std::string& ref : refs) {
    auto e = expected.find(ref);
    auto a = actual.find(ref);
    const std::string want = e == expected.end() ? "(none)" : testing::describe(e->second);
    const std::string got = a == actual.end() ? "(none)" : testing::describe(a->second);
    if (want != got) out += "  " + ref + ": expected " + want + ", merged " + got + "\n";
  }
  return out;
}

std::string sorted_keys(std::vector<std::string> keys) {
  std::sort(keys.begin(), keys.end());
  std::string out;
  for (const std::string& key : keys) out += " " + key;
  return out;
}

TEST(MergeOracleTest, MergedSheetsReadAsTheMergeOfTheirReadings) {
  constexpr uint64_t kCases = 400;
  int declined = 0, resolved = 0, promoted = 0, groups_on_both = 0;
  int failures = 0;
  std::string first_failures;
  for (uint64_t seed = 1; seed <= kCases; ++seed) {
    Random random(seed);
    const Sheet base_sheet = generate_base(random);
    Sheet ours_sheet = edit(base_sheet, 2, random);
    Sheet theirs_sheet = edit(base_sheet, 3, random);
    const std::string base = base_sheet.save(empty_spelling(random));
    const std::string ours = ours_sheet.save(empty_spelling(random));
    const std::string theirs = theirs_sheet.save(empty_spelling(random));
    promoted += ours_sheet.promoted || theirs_sheet.promoted;
    groups_on_both += ours_sheet.new_groups > 0 && theirs_sheet.new_groups > 0;

    std::string report = "seed " + std::to_string(seed) + "\nbase:   " + base +
                         "\nours:   " + ours + "\ntheirs: " + theirs + "\n";
    auto fail = [&](const std::string& why) {
      if (++failures <= 3) first_failures += report + why + "\n\n";
    };

    Result<Readings> base_readings = testing::read_worksheet_text(base);
    Result<Readings> ours_readings = testing::read_worksheet_text(ours);
    Result<Readings> theirs_readings = testing::read_worksheet_text(theirs);
    ASSERT_OK(base_readings) << report;
    ASSERT_OK(ours_readings) << report;
    ASSERT_OK(theirs_readings) << report;

    MergeSummary summary;
    Result<MaybeText> merged = merge_worksheet(kPart, base, ours, theirs, {}, summary);
    if (!merged.ok()) {
      fail("the merge fails: " + merged.error());
      continue;
    }
    if (!*merged) {
      if (!summary.structural_conflicts.empty()) {
        ++declined;
      } else {
        fail("the merge declines the sheet without a structural shift");
      }
      continue;
    }
    const Expected open = expected_merge(*base_readings, *ours_readings, *theirs_readings, {});
    if (sorted_keys(summary.conflicts()) != sorted_keys(open.conflicts)) {
      fail("open conflicts:" + sorted_keys(summary.conflicts()) +
           "\nexpected:" + sorted_keys(open.conflicts));
      continue;
    }

    MergeChoices choices;
    for (const std::string& key : summary.conflicts())
      choices[key] = random.chance(10) ? "base" : random.chance(50) ? "ours" : "theirs";
    if (!choices.empty()) {
      ++resolved;
      std::string listed;
      for (const auto& [key, choice] : choices) listed += " " + key + "=" + choice;
      report += "choices:" + listed + "\n";
      MergeSummary settled;
      merged = merge_worksheet(kPart, base, ours, theirs, choices, settled);
      if (!merged.ok() || !*merged) {
        fail("the merge with choices fails or declines the sheet");
        continue;
      }
      if (!settled.conflicts().empty()) {
        fail("conflicts left open after choices:" + sorted_keys(settled.conflicts()));
        continue;
      }
    }
    report += "merged: " + **merged + "\n";

    Result<Readings> merged_readings = testing::read_worksheet_text(**merged);
    if (!merged_readings.ok()) {
      fail("the workbook reader refuses the merged sheet: " + merged_readings.error());
      continue;
    }
    const Expected expected =
        expected_merge(*base_readings, *ours_readings, *theirs_readings, choices);
    if (*merged_readings != expected.cells) {
      fail("readings differ:\n" + differences(expected.cells, *merged_readings) + "base readings:" +
           describe(*base_readings) + "\nours readings:" + describe(*ours_readings) +
           "\ntheirs readings:" + describe(*theirs_readings));
      continue;
    }
    const std::vector<std::string> faults = testing::shared_formula_faults(**merged);
    if (!faults.empty()) {
      std::string listed;
      for (const std::string& fault : faults) listed += "  " + fault + "\n";
      fail("shared formula groups broken:\n" + listed);
    }
  }
  EXPECT_EQ(failures, 0) << failures << " of " << kCases << " cases fail; the first:\n\n"
                         << first_failures;
  // The generator makes the cases it is meant to: most merge, many meet groups that both
  // sides filled, masters typed over, and conflicts settled by choices.
  const std::string counts =
      "declined " + std::to_string(declined) + ", new groups on both sides " +
      std::to_string(groups_on_both) + ", masters typed over " + std::to_string(promoted) +
      ", settled by choices " + std::to_string(resolved) + " of " + std::to_string(kCases);
  EXPECT_LE(declined, static_cast<int>(kCases / 10)) << counts;
  EXPECT_GE(groups_on_both, static_cast<int>(kCases / 10)) << counts;
  EXPECT_GE(promoted, static_cast<int>(kCases / 10)) << counts;
  EXPECT_GE(resolved, static_cast<int>(kCases / 10)) << counts;
}

}  // namespace
}  // namespace vemora
