// Shared formulas in worksheets that the three-way merge builds from rows and cells of
// different versions, end to end through the real binary: every cell of the written sheet
// reads, in the engine's reader and in another reader, the merge of its three readings; the
// written groups keep their rules; a cell that one side only spelled otherwise is no change;
// sheets and groups that the merge does not mix keep their bytes; and versions whose
// sheetData holds no rows merge like any other.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/assert_ok.hpp"
#include "testing/merge_readback.hpp"
#include "testing/package_builder.hpp"
#include "testing/public_shapes.hpp"
#include "testing/run_engine.hpp"
#include "testing/start_tags.hpp"
#include "workbook/cell_reference.hpp"

namespace vemora {
namespace {

using testing::another_reader;
using testing::CellReading;
using testing::EngineRun;
using testing::PackageBuilder;
using testing::parsed_by_another_reader;
using testing::part_of;
using testing::shared_formula_faults;
using testing::sheet_formulas;
using testing::sheet_values;
using testing::value_lines;
using testing::Values;
using testing::WorkbookBuilder;

constexpr const char* kSheet = testing::kFirstSheetPart;

std::string number(const std::string& ref, const std::string& value) {
  return "<c r=\"" + ref + "\"><v>" + value + "</v></c>";
}

// `pattern` with every "#" replaced by the row number: "A#+C#" on row 3 is "A3+C3".
std::string at_row(const std::string& pattern, int row) {
  std::string out;
  for (char c : pattern) out += c == '#' ? std::to_string(row) : std::string(1, c);
  return out;
}

// The cells of a worksheet by position, written as rows in order.
class Cells {
 public:
  Cells& set(const std::string& ref, std::string text) {
    Result<CellPosition> at = parse_cell_reference(ref);
    EXPECT_OK(at);
    if (at.ok()) cells_[at->row][at->column] = std::move(text);
    return *this;
  }
  Cells& value(const std::string& ref, const std::string& value) {
    return set(ref, number(ref, value));
  }

  // A column filled down from row `first` to row `last` the way a spreadsheet program
  // writes it: one master holding the formula (`pattern` on row `first`) and its range,
  // children naming only the index, each with its cached value.
  Cells& fill(char column, int first, int last, int si, const std::string& pattern,
              const std::function<int(int)>& value_at) {
    const std::string letter(1, column);
    const std::string index = std::to_string(si);
    for (int r = first; r <= last; ++r) {
      const std::string ref = letter + std::to_string(r);
      const std::string cached = "<v>" + std::to_string(value_at(r)) + "</v></c>";
      if (r == first) {
        set(ref, "<c r=\"" + ref + "\"><f t=\"shared\" ref=\"" + ref + ":" + letter +
                     std::to_string(last) + "\" si=\"" + index + "\">" + at_row(pattern, r) +
                     "</f>" + cached);
      } else {
        set(ref, "<c r=\"" + ref + "\"><f t=\"shared\" si=\"" + index + "\"/>" + cached);
      }
    }
    return *this;
  }

  // The cell as written; empty when there is none.
  std::string text(const std::string& ref) const {
    Result<CellPosition> at = parse_cell_reference(ref);
    if (!at.ok()) return "";
    auto row = cells_.find(at->row);
    if (row == cells_.end()) return "";
    auto cell = row->second.find(at->column);
    return cell == row->second.end() ? "" : cell->second;
  }

  std::string rows() const {
    std::string out;
    for (const auto& [row, cells] : cells_) {
      out += "<row r=\"" + std::to_string(row + 1) + "\">";
      for (const auto& [column, text] : cells) out += text;
      out += "</row>";
    }
    return out;
  }

  WorkbookBuilder book() const { return WorkbookBuilder().sheet("Sheet1", rows()); }

 private:
  std::map<uint32_t, std::map<uint32_t, std::string>> cells_;
};

// What each cell of the merged sheet must read, by address.
class Readings {
 public:
  Readings& value(const std::string& ref, const std::string& value) {
    cells_[ref] = CellReading{value, false, ""};
    return *this;
  }
  Readings& formula(const std::string& ref, const std::string& formula, int value) {
    cells_[ref] = CellReading{std::to_string(value), true, formula};
    return *this;
  }
  // The cells of a column filled down with `pattern`.
  Readings& fill(char column, int first, int last, const std::string& pattern,
                 const std::function<int(int)>& value_at) {
    for (int r = first; r <= last; ++r)
      formula(std::string(1, column) + std::to_string(r), at_row(pattern, r), value_at(r));
    return *this;
  }

  // As the engine's reader gives them: address to value, and address to formula.
  std::map<std::string, std::string> values() const {
    std::map<std::string, std::string> out;
    for (const auto& [ref, cell] : cells_)
      if (!cell.value.empty()) out[ref] = cell.value;
    return out;
  }
  std::map<std::string, std::string> formulas() const {
    std::map<std::string, std::string> out;
    for (const auto& [ref, cell] : cells_)
      if (cell.has_formula) out[ref] = cell.formula;
    return out;
  }
  // As parsed_by_another_reader gives them: a formula as "=" and its text.
  std::vector<std::string> lines() const {
    Values values;
    for (const auto& [ref, cell] : cells_)
      values.push_back({ref, cell.has_formula ? "=" + cell.formula : cell.value});
    return value_lines(values);
  }

 private:
  std::map<std::string, CellReading> cells_;
};

int twice(int r) {
  return 2 * r;
}
int thrice(int r) {
  return 3 * r;
}
int plus_one(int r) {
  return r + 1;
}
int plus_hundred(int r) {
  return r + 100;
}
int same(int r) {
  return r;
}
int one(int) {
  return 1;
}

// Rows 1 to 9: a header row of numbers in A to D, then each row's number in A.
Cells base_cells() {
  Cells cells;
  cells.value("A1", "1").value("B1", "100").value("C1", "200").value("D1", "300");
  for (int r = 2; r <= 9; ++r) cells.value("A" + std::to_string(r), std::to_string(r));
  return cells;
}

Readings base_readings() {
  Readings readings;
  readings.value("A1", "1").value("B1", "100").value("C1", "200").value("D1", "300");
  for (int r = 2; r <= 9; ++r) readings.value("A" + std::to_string(r), std::to_string(r));
  return readings;
}

class MergeSharedFormulaTest : public testing::MergeRunTest {
 protected:
  // The merge `r` wrote the workbook with no conflict left open and no structural one,
  // having settled `resolved` conflicts by choices; every cell of the sheet (Sheet1, or the
  // `sheet_number`-th) reads as `expected` says in both readers, every part parses, and
  // the shared formula groups keep their rules.
  void expect_written(const EngineRun& r, const Readings& expected, int resolved = 0,
                      int sheet_number = 1) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("\"written\":true"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"resolvedConflicts\":" + std::to_string(resolved) + ","),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"conflicts\":[],\"structuralConflicts\":[]"), std::string::npos)
        << r.out;
    if (r.status != 0 || r.out.find("\"written\":true") == std::string::npos) return;
    const std::string part = WorkbookBuilder::sheet_path(sheet_number);
    const std::string sheet = part_of(out(), part).value_or("");
    EXPECT_EQ(sheet_formulas(out(), part), expected.formulas()) << sheet;
    std::map<std::string, std::string> values;
    for (const auto& [ref, value] : sheet_values(out(), part))
      if (!value.empty()) values[ref] = value;
    EXPECT_EQ(values, expected.values()) << sheet;
    EXPECT_EQ(shared_formula_faults(sheet), std::vector<std::string>{}) << sheet;
    if (another_reader()) {
      EXPECT_EQ(parsed_by_another_reader(out(), "Sheet" + std::to_string(sheet_number)),
                expected.lines())
          << sheet;
    }
  }
};

// Groups of different versions meet in one merged sheet: masters of one index from both
// sides, a child whose master the other side's cell replaced, a master that one side's save
// moved down its group, and groups that a side's save numbered otherwise. Every cell reads
// the merge of its three readings.
TEST_F(MergeSharedFormulaTest, GroupsFromDifferentVersionsInOneSheet) {
  struct Case {
    std::string name;
    Cells base, ours, theirs;
    Readings expected;
    std::optional<std::string> resolutions;
    int resolved = 0;
  };
  std::vector<Case> cases;
  const auto add = [&](std::string name, Cells base, Cells ours, Cells theirs, Readings expected,
                       std::optional<std::string> resolutions = std::nullopt, int resolved = 0) {
    cases.push_back({std::move(name), std::move(base), std::move(ours), std::move(theirs),
                     std::move(expected), std::move(resolutions), resolved});
  };
  add("ours fills B2:B5 and theirs C6:C9, both with index 0", base_cells(),
      base_cells().fill('B', 2, 5, 0, "A#*2", twice),
      base_cells().fill('C', 6, 9, 0, "A#+100", plus_hundred),
      base_readings().fill('B', 2, 5, "A#*2", twice).fill('C', 6, 9, "A#+100", plus_hundred));
  add("ours fills B2:B5 and theirs C2:C5, the rows merged cell by cell", base_cells(),
      base_cells().fill('B', 2, 5, 0, "A#*2", twice), base_cells().fill('C', 2, 5, 0, "B#+1", one),
      base_readings().fill('B', 2, 5, "A#*2", twice).fill('C', 2, 5, "B#+1", one));
  add("ours appends rows 10 and 11 with a group in C, theirs fills B2:B5", base_cells(),
      base_cells().value("A10", "10").value("A11", "11").fill('C', 10, 11, 0, "A#*3", thrice),
      base_cells().fill('B', 2, 5, 0, "A#+1", plus_one),
      base_readings()
          .value("A10", "10")
          .value("A11", "11")
          .fill('C', 10, 11, "A#*3", thrice)
          .fill('B', 2, 5, "A#+1", plus_one));
  add("ours fills B3:B5, theirs fills D2:D5 reading two columns", base_cells(),
      base_cells().fill('B', 3, 5, 0, "A#*2", twice),
      base_cells().fill('D', 2, 5, 0, "A#+C#", same),
      base_readings().fill('B', 3, 5, "A#*2", twice).fill('D', 2, 5, "A#+C#", same));
  add("ours fills B2:B5, theirs types 7 into B2, B2 resolved to theirs", base_cells(),
      base_cells().fill('B', 2, 5, 0, "A#*2", twice), base_cells().value("B2", "7"),
      base_readings().value("B2", "7").fill('B', 3, 5, "A#*2", twice),
      "{\"choices\":{\"" + std::string(kSheet) + "|B2\":\"theirs\"}}", 1);
  // Ours types 5 over the master B2, and its save makes B3 the master of B3:B5; theirs types
  // 8 into B3, which ours left reading what it read.
  add("ours types over the master, theirs over the cell its save promoted",
      base_cells().fill('B', 2, 5, 0, "A#*2", twice),
      base_cells().value("B2", "5").fill('B', 3, 5, 0, "A#*2", twice),
      base_cells().fill('B', 2, 5, 0, "A#*2", twice).value("B3", "8"),
      base_readings().value("B2", "5").value("B3", "8").fill('B', 4, 5, "A#*2", twice));
  // Ours fills B2:B5, so that its save numbers the group of C 1; theirs fills that group
  // one row further down, into C9, keeping its index 0.
  add("ours' save numbers a group otherwise, theirs extends it",
      base_cells().fill('C', 2, 8, 0, "A#+1", plus_one),
      base_cells().fill('B', 2, 5, 0, "A#*2", twice).fill('C', 2, 8, 1, "A#+1", plus_one),
      base_cells().fill('C', 2, 9, 0, "A#+1", plus_one),
      base_readings().fill('B', 2, 5, "A#*2", twice).fill('C', 2, 9, "A#+1", plus_one));
  // Both fill D2:D5 alike; ours fills B2:B5 as well, so its save numbers the D group 1.
  add("both fill one group alike under different indexes", base_cells(),
      base_cells().fill('B', 2, 5, 0, "A#*2", twice).fill('D', 2, 5, 1, "A#+C#", same),
      base_cells().fill('D', 2, 5, 0, "A#+C#", same),
      base_readings().fill('B', 2, 5, "A#*2", twice).fill('D', 2, 5, "A#+C#", same));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(out());
    EngineRun r = merge(c.base.book(), c.ours.book(), c.theirs.book(), c.resolutions);
    expect_written(r, c.expected, c.resolved);
  }
}

// A version whose sheetData holds no rows, however it is written, merges as one holding
// rows does: a blank sheet that both sides fill in, and a sheet that one side clears while
// the other appends a row.
TEST_F(MergeSharedFormulaTest, VersionsWhoseSheetDataHoldsNoRows) {
  struct Spelling {
    std::string name;
    std::string empty;   // the row-less sheetData element as written
    std::string prefix;  // of every element of all three versions; empty: none
  };
  const Spelling spellings[] = {
      {"an empty element", "<sheetData/>", ""},
      {"an empty element with a space", "<sheetData />", ""},
      {"start and end tags", "<sheetData></sheetData>", ""},
      {"white space only", "<sheetData>\n    \t</sheetData>", ""},
      {"an empty element under a prefix bound to the namespace", "<x:sheetData/>", "x"},
  };
  const auto numbers = [](int from, int to) {
    std::string rows;
    for (int r = from; r <= to; ++r) {
      const std::string n = std::to_string(r);
      rows += "<row r=\"" + n + "\">" + number("A" + n, n) + number("B" + n, n + "0") + "</row>";
    }
    return rows;
  };
  const auto number_values = [](int from, int to) {
    Values values;
    for (int r = from; r <= to; ++r) {
      const std::string n = std::to_string(r);
      values.push_back({"A" + n, n});
      values.push_back({"B" + n, n + "0"});
    }
    return values;
  };
  struct Scenario {
    std::string name;
    std::optional<std::string> base, ours, theirs;  // rows; none: the row-less sheetData
    Values values;
  };
  const Scenario scenarios[] = {
      {"a blank sheet that both sides fill in",
       std::nullopt,
       "<row r=\"1\">" + number("A1", "1") + "</row>",
       "<row r=\"2\">" + number("B2", "2") + "</row>",
       {{"A1", "1"}, {"B2", "2"}}},
      {"ours clears the sheet, theirs appends a row", numbers(1, 3), std::nullopt, numbers(1, 4),
       number_values(4, 4)},
      {"theirs clears the sheet, ours appends a row", numbers(1, 3), numbers(1, 4), std::nullopt,
       number_values(4, 4)},
  };
  for (const Spelling& s : spellings) {
    const testing::NamespaceSpelling namespaces{s.prefix, false};
    const auto version = [&](const std::optional<std::string>& rows) {
      std::string worksheet;
      if (s.prefix.empty()) {
        worksheet = testing::worksheet_xml(rows.value_or(""));
      } else {
        worksheet = testing::prefixed_worksheet(testing::with_prefix(rows.value_or(""), s.prefix),
                                                namespaces);
      }
      if (!rows) {
        const std::string written =
            s.prefix.empty() ? "<sheetData></sheetData>"
                             : "<" + s.prefix + ":sheetData></" + s.prefix + ":sheetData>";
        worksheet.replace(worksheet.find(written), written.size(), s.empty);
      }
      return WorkbookBuilder().sheet_xml("Sheet1", worksheet);
    };
    for (const Scenario& c : scenarios) {
      SCOPED_TRACE(s.name + ": " + c.name);
      std::filesystem::remove(out());
      EngineRun r = merge(version(c.base), version(c.ours), version(c.theirs));
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(r.out.starts_with("{\"written\":true,")) << r.out;
      EXPECT_TRUE(r.out.ends_with(",\"conflicts\":[],\"structuralConflicts\":[]}\n")) << r.out;
      if (r.status != 0 || !r.out.starts_with("{\"written\":true,")) continue;
      std::map<std::string, std::string> values;
      for (const auto& [ref, value] : sheet_values(out()))
        if (!value.empty()) values[ref] = value;
      EXPECT_EQ(values, (std::map<std::string, std::string>(c.values.begin(), c.values.end())))
          << part_of(out(), kSheet).value_or("");
      if (another_reader()) {
        EXPECT_EQ(parsed_by_another_reader(out()), value_lines(c.values))
            << part_of(out(), kSheet).value_or("");
      }
    }
  }
}

// A worksheet taken whole from one side is written with that side's bytes, its groups and
// their indexes as that side wrote them: when only that side changed it, and when a
// structural shift makes it one conflict that a choice decides.
TEST_F(MergeSharedFormulaTest, SheetsTakenWholeKeepTheirBytes) {
  const Cells base = base_cells().fill('C', 2, 9, 0, "A#+1", plus_one);
  // Theirs fills B2:B5 first in the sheet, so its save numbers the group of C 1.
  const Cells filled =
      base_cells().fill('B', 2, 5, 0, "A#*2", twice).fill('C', 2, 9, 1, "A#+1", plus_one);
  {
    SCOPED_TRACE("only theirs changed the sheet");
    PackageBuilder b = base.book().package(), o = base.book().package(),
                   t = filled.book().package();
    b.add("docProps/custom.xml", "<a/>");
    o.add("docProps/custom.xml", "<b/>");
    t.add("docProps/custom.xml", "<a/>");
    EngineRun r = merge_packages(b, o, t);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("{\"written\":true,")) << r.out;
    EXPECT_EQ(part_of(out(), kSheet), testing::worksheet_xml(filled.rows()));
  }
  {
    SCOPED_TRACE("theirs inserted a row, the sheet decided for theirs");
    // Theirs' rows 4 to 10 are base's rows 3 to 9 moved down by a row inserted at 3; the
    // group of C takes its cells with it and leaves the new row out.
    Cells shifted;
    shifted.value("A1", "1").value("B1", "100").value("C1", "200").value("D1", "300");
    shifted.value("A2", "2").value("A3", "99");
    for (int r = 4; r <= 10; ++r) shifted.value("A" + std::to_string(r), std::to_string(r - 1));
    shifted.fill('C', 2, 10, 0, "A#+1", plus_one).set("C3", "<c r=\"C3\"/>");
    Cells edited = base;
    edited.value("D5", "5");
    const std::string key = std::string(kSheet) + "|*";
    EngineRun r = merge(base.book(), edited.book(), shifted.book(),
                        "{\"choices\":{\"" + key + "\":\"theirs\"}}");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("{\"written\":true,")) << r.out;
    EXPECT_NE(r.out.find("\"side\":\"theirs\""), std::string::npos) << r.out;
    EXPECT_EQ(part_of(out(), kSheet), testing::worksheet_xml(shifted.rows()));
  }
}

// A group whose master and cells all come from one version, and whose index no other group
// of the merged sheet takes, is written as that version wrote it, cell for cell, also where
// its rows are merged cell by cell.
TEST_F(MergeSharedFormulaTest, GroupsOnlyOneVersionWroteKeepTheirBytes) {
  // Base has a group in C2:C9. Ours fills B6:B9, numbered 1 after C's master; theirs types
  // into A3 and A7, so that rows 3 and 7 are merged cell by cell.
  const Cells base = base_cells().fill('C', 2, 9, 0, "A#+1", plus_one);
  Cells ours = base;
  ours.fill('B', 6, 9, 1, "A#*2", twice);
  Cells theirs = base;
  theirs.value("A3", "33").value("A7", "77");
  EngineRun r = merge(base.book(), ours.book(), theirs.book());
  Readings expected = base_readings();
  expected.value("A3", "33").value("A7", "77");
  expected.fill('C', 2, 9, "A#+1", plus_one).fill('B', 6, 9, "A#*2", twice);
  expect_written(r, expected);

  const std::string sheet = part_of(out(), kSheet).value_or("");
  for (int r = 2; r <= 9; ++r) {
    const std::string n = std::to_string(r);
    std::vector<std::string> refs = {"C" + n};
    if (r >= 6) refs.push_back("B" + n);
    for (const std::string& ref : refs) {
      const std::string written = ours.text(ref);
      EXPECT_NE(sheet.find(written), std::string::npos) << written << "\n" << sheet;
    }
  }
}

// Ours typed over the master of B2:B<last>, and its save made B3 the master of the rest;
// theirs recalculated every cell of the group. B2 is settled ours, so that no version's
// master of the cells theirs gives is written: theirs' B3 starts a group of its own, and the
// cells after it join it. No cell is written with its formula in full, which with a long
// master would cost a whole sheet's worth of formulas, or decline the sheet.
TEST_F(MergeSharedFormulaTest, ACellWhoseMasterWasNotWrittenStartsAGroup) {
  struct Case {
    const char* name;
    int last;
    std::string pattern;
  };
  std::string long_pattern = "A#*2";
  while (long_pattern.size() < 12000) long_pattern += "+A#";
  const Case cases[] = {{"200 rows", 200, "A#*2"}, {"4000 rows of a 12 KB formula", 4000, long_pattern}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cells base = base_cells();
    for (int r = 10; r <= c.last; ++r) base.value("A" + std::to_string(r), std::to_string(r));
    Cells ours = base, theirs = base;
    base.fill('B', 2, c.last, 0, c.pattern, twice);
    ours.value("B2", "5").fill('B', 3, c.last, 0, c.pattern, twice);
    theirs.fill('B', 2, c.last, 0, c.pattern, [](int r) { return 2 * r + 1000; });
    std::filesystem::remove(out());
    EngineRun r = merge(base.book(), ours.book(), theirs.book(),
                        "{\"choices\":{\"" + std::string(kSheet) + "|B2\":\"ours\"}}");
    const std::string sheet = part_of(out(), kSheet).value_or("");
    const std::string last = std::to_string(c.last);
    const std::string master = "<c r=\"B3\"><f t=\"shared\" ref=\"B3:B" + last + "\" si=\"0\">" +
                               at_row(c.pattern, 3) + "</f><v>1006</v></c>";
    EXPECT_NE(sheet.find(master), std::string::npos) << sheet.substr(0, 2000);
    // One master written out, every other cell of B a child.
    const std::string_view child = "<f t=\"shared\" si=\"0\"/>";
    size_t masters = 0, children = 0, in_full = 0;
    for (size_t at = sheet.find("<f"); at != std::string::npos; at = sheet.find("<f", at + 1)) {
      if (sheet.compare(at, 5, "<f>") == 0 || sheet.compare(at, 3, "<f ") != 0) {
        ++in_full;
      } else if (sheet.compare(at, child.size(), child) == 0) {
        ++children;
      } else {
        ++masters;
      }
    }
    EXPECT_EQ(in_full, 0u);
    EXPECT_EQ(masters, 1u);
    EXPECT_EQ(children, static_cast<size_t>(c.last - 3));

    if (c.last > 200) {
      EXPECT_NE(r.out.find("\"written\":true"), std::string::npos) << r.out;
      EXPECT_EQ(shared_formula_faults(sheet), std::vector<std::string>{});
      continue;
    }
    Readings expected = base_readings();
    for (int row = 10; row <= c.last; ++row)
      expected.value("A" + std::to_string(row), std::to_string(row));
    expected.value("B2", "5").fill('B', 3, c.last, c.pattern, [](int row) { return 2 * row + 1000; });
    expect_written(r, expected, 1);
  }
}

// A master whose text holds a line end written raw reads, in an XML reader, a line feed
// there; one written "&#13;" reads a carriage return. Base fills B1:B3, ours changes the
// master's text, theirs types 5 into B3, and B3 is settled to the base: B3 is written with
// its formula in full, and reads in another reader as it reads in the base.
TEST_F(MergeSharedFormulaTest, AFormulaWrittenInFullReadsItsLineEndsAsTheBaseDoes) {
  struct Case {
    const char* name;
    std::string written;  // the line end in the master's text, as written
    std::string read;     // as an XML reader reads it
  };
  const Case cases[] = {{"a raw CR LF", "\r\n", "\n"},
                        {"a raw CR", "\r", "\n"},
                        {"a CR LF written as references", "&#13;&#10;", "\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written by hand: a reference holds a "#", which fill() takes for the row.
    Cells base = base_cells();
    base.set("B1", "<c r=\"B1\"><f t=\"shared\" ref=\"B1:B3\" si=\"0\">A1&amp;\"x" + c.written +
                       "y\"</f><v>1</v></c>");
    for (const char* ref : {"B2", "B3"})
      base.set(ref, "<c r=\"" + std::string(ref) + "\"><f t=\"shared\" si=\"0\"/><v>1</v></c>");
    Cells ours = base_cells(), theirs = base;
    ours.fill('B', 1, 3, 0, "A#&amp;\"z\"", one);
    theirs.value("B3", "5");
    std::filesystem::remove(out());
    EngineRun r = merge(base.book(), ours.book(), theirs.book(),
                        "{\"choices\":{\"" + std::string(kSheet) + "|B3\":\"base\"}}");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("{\"written\":true,")) << r.out;
    const std::string sheet = part_of(out(), kSheet).value_or("");
    EXPECT_EQ(shared_formula_faults(sheet), std::vector<std::string>{}) << sheet;
    if (!another_reader()) continue;
    Values expected = {{"A1", "1"}, {"C1", "200"}, {"D1", "300"}};
    for (int row = 2; row <= 9; ++row)
      expected.push_back({"A" + std::to_string(row), std::to_string(row)});
    expected.push_back({"B1", "=A1&\"z\""});
    expected.push_back({"B2", "=A2&\"z\""});
    expected.push_back({"B3", "=A3&\"x" + c.read + "y\""});
    EXPECT_EQ(parsed_by_another_reader(out()), value_lines(expected)) << sheet;
  }
}

// A sheet whose whole-sheet key is settled is taken whole from the chosen side without any
// formula work, so that it spends nothing of the one formula budget of the merge. Sheet1 is
// heavy: both sides append rows holding a group of a long formula, so that keeping both
// writes more formulas out than the budget allows. Sheet2 alone merges at once, yet needs a
// formula written: ours typed over its master B1, and its save made B2 the master of the
// rest; theirs changed the numbers in A. Without choices both sheets are decided whole;
// with Sheet1's key and B1 settled, Sheet2 is merged cell by cell.
TEST_F(MergeSharedFormulaTest, ASettledSheetSpendsNothingOfTheFormulaBudget) {
  const int appended = 60000;
  std::string heavy = "A#*2";
  while (heavy.size() < 300) heavy += "+A#";
  Cells sheet1_base = base_cells();
  Cells sheet1_ours = sheet1_base, sheet1_theirs = sheet1_base;
  sheet1_ours.fill('B', 10, 9 + appended, 0, heavy, twice);
  sheet1_theirs.fill('B', 10, 9 + appended, 0, heavy + "+1", plus_one);

  std::string long_pattern = "A#*2";
  while (long_pattern.size() < 1000) long_pattern += "+A#";
  Cells sheet2_base = base_cells().fill('B', 1, 9, 0, long_pattern, twice);
  Cells sheet2_ours = base_cells().value("B1", "7").fill('B', 2, 9, 0, long_pattern, twice);
  Cells sheet2_theirs = base_cells();
  for (int row = 1; row <= 9; ++row)
    sheet2_theirs.value("A" + std::to_string(row), std::to_string(10 * row));
  sheet2_theirs.fill('B', 1, 9, 0, long_pattern, thrice);

  auto book = [](const Cells& sheet1, const Cells& sheet2) {
    return WorkbookBuilder().sheet("Sheet1", sheet1.rows()).sheet("Sheet2", sheet2.rows());
  };
  const std::string sheet1 = WorkbookBuilder::sheet_path(1);
  const std::string sheet2 = WorkbookBuilder::sheet_path(2);
  {
    SCOPED_TRACE("no choices");
    EngineRun r = merge(book(sheet1_base, sheet2_base), book(sheet1_ours, sheet2_ours),
                        book(sheet1_theirs, sheet2_theirs));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\"written\":false,\"autoMergedParts\":0,\"autoMergedCells\":0,"
              "\"resolvedConflicts\":0,\"conflicts\":[\"" +
                  sheet1 + "|*\",\"" + sheet2 + "|*\"],\"structuralConflicts\":[]}\n");
  }
  {
    SCOPED_TRACE("Sheet1 and Sheet2's B1 settled to ours");
    EngineRun r =
        merge(book(sheet1_base, sheet2_base), book(sheet1_ours, sheet2_ours),
              book(sheet1_theirs, sheet2_theirs),
              "{\"choices\":{\"" + sheet1 + "|*\":\"ours\",\"" + sheet2 + "|B1\":\"ours\"}}");
    Readings expected;
    expected.value("B1", "7").value("C1", "200").value("D1", "300");
    for (int row = 1; row <= 9; ++row)
      expected.value("A" + std::to_string(row), std::to_string(10 * row));
    expected.fill('B', 2, 9, long_pattern, thrice);
    expect_written(r, expected, 2, 2);
    // Not compared with EXPECT_EQ, which would print the whole sheet.
    EXPECT_TRUE(part_of(out(), sheet1) == testing::worksheet_xml(sheet1_ours.rows()))
        << "Sheet1 is not ours' worksheet as written";
  }
}
}  // namespace
}  // namespace vemora
