/*
 * Checks load_sheet_window, which takes a file path, a sheet name and lists of row and column
 * indices and returns a grid of cell views with the sheet's extents. The loading tests write small
 * workbooks to disk and load them by path. One flattens the grid to text to compare a whole window
 * at once, and another compares data pointers to tell shared text from copies.
 */
#include "workbook/sheet_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/assert_ok.hpp"
#include "testing/package_builder.hpp"

namespace vemora {
namespace {

using testing::WorkbookBuilder;
using Indices = std::vector<std::optional<uint32_t>>;

// A grid as text: rows separated by " / ", cells by "|", each "raw,value,formula" or "."
// for an empty cell.
std::string show(const CellViewGrid& grid) {
  std::string out;
  for (size_t r = 0; r < grid.size(); ++r) {
    if (r) out += " / ";
    for (size_t c = 0; c < grid[r].size(); ++c) {
      if (c) out += "|";
      const CellView& v = grid[r][c];
      // A cell prints as "." only when all three texts are empty, so C1 with its empty formula
      // still shows as "7,7,".
      if (v.raw_value.empty() && v.value.empty() && v.formula.empty()) {
        out += ".";
      } else {
        out += std::string(v.raw_value) + "," + std::string(v.value) + "," + std::string(v.formula);
      }
    }
  }
  return out;
}

class SheetWindowTest : public testing::WorkbookFilesTest {
 protected:
  std::string workbook() {
    WorkbookBuilder w;
    // Row 2 is left out and E4 is the furthest cell, giving extents of 4 rows and 5 columns. B4
    // holds only the index of the formula shared from B3, so its own text must be derived. The
    // second sheet repeats the name, so taking the last match would show other cells.
    w.sheet(
         "Data",
         R"(<row r="1"><c r="A1"><f>SUM(A1:A2)</f><v>3</v></c><c r="B1" t="s"><v>1</v></c>)"
         R"(<c r="C1"><f></f><v>7</v></c></row>)"
         R"(<row r="3"><c r="B3"><f t="shared" ref="B3:B4" si="0">A3+1</f><v>2</v></c></row>)"
         R"(<row r="4"><c r="B4"><f t="shared" si="0"/><v>5</v></c><c r="E4"><v>9</v></c></row>)")
        .sheet("Data", R"(<row r="1"><c r="A1"><v>second sheet of the name</v></c></row>)")
        .shared_strings({"zero", "one"});
    return write("w.xlsx", w);
  }
};

TEST_F(SheetWindowTest, FillsOnlyTheRequestedPositions) {
  const std::string path = workbook();
  struct Case {
    std::string name;
    Indices rows;
    Indices columns;
    std::string expected;
  };
  // Indices are zero-based and the grid keeps the order asked for: rows {3, 2} with column {1}
  // mean B4, then B3. B4 lies one row below B3, so A3+1 becomes A4+1.
  const Case cases[] = {
      {"first cell, shared string, empty formula", {0}, {0, 1, 2}, "3,3,=SUM(A1:A2)|one,one,|7,7,"},
      {"shared formula child translated", {3, 2}, {1}, "5,5,=A4+1 / 2,2,=A3+1"},
      {"absent index and a row without cells",
       {std::nullopt, 1},
       {0, std::nullopt},
       ". | . / . | ."},
      {"repeated index fills its last position", {0, 0}, {1}, ". / one,one,"},
      {"columns out of order", {3}, {4, 1}, "9,9,|5,5,=A4+1"},
      {"empty lists", {}, {}, ""},
      {"rows without columns", {0, 1}, {}, " / "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<SheetWindow> window = load_sheet_window(path, "Data", c.rows, c.columns);
    ASSERT_OK(window);
    std::string shown = show(window->cells);
    // show() writes "." for empty cells; spaces make the expectations easier to read.
    std::string expected = c.expected;
    expected.erase(std::remove(expected.begin(), expected.end(), ' '), expected.end());
    shown.erase(std::remove(shown.begin(), shown.end(), ' '), shown.end());
    EXPECT_EQ(shown, expected);
    // The extents describe the whole sheet, so they are the same in every case, even with empty
    // lists.
    EXPECT_EQ(window->row_extent, 4u);
    EXPECT_EQ(window->column_extent, 5u);
  }
}

TEST_F(SheetWindowTest, Failures) {
  const std::string path = workbook();
  WorkbookBuilder missing_part;
  missing_part.sheet("Data", "");
  // The workbook still lists the sheet while its part is gone, so the name is found and the
  // failure comes from reading the archive.
  testing::PackageBuilder package = missing_part.package();
  package.remove("xl/worksheets/sheet1.xml");
  const std::string missing_part_path = dir_.file("missing-part.xlsx");
  ASSERT_TRUE(package.write(missing_part_path));
  WorkbookBuilder bad_cell;
  // No shared strings are given, so index 5 lies past the table.
  bad_cell.sheet("Data", R"(<row r="1"><c r="A1" t="s"><v>5</v></c></row>)");
  const std::string bad_cell_path = write("bad-cell.xlsx", bad_cell);

  // Each case is a path and a sheet name, then the exact error. "data" fails against a sheet named
  // "Data", so names match by case.
  const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
      {{path, "data"}, "worksheet not found: data"},
      {{path, ""}, "worksheet not found: "},
      {{missing_part_path, "Data"}, "specified file not found in archive"},
      // The whole sheet is read even for an empty window, so its faults are reported.
      {{bad_cell_path, "Data"}, "shared string index is out of bounds"},
      {{dir_.file("absent.xlsx"), "Data"}, "No such file or directory (os error 2)"},
      {{dir_.write_file("not-zip.xlsx", "plain text"), "Data"},
       "invalid Zip archive: could not find the end of the central directory"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input.first + " " + input.second);
    Result<SheetWindow> window = load_sheet_window(input.first, input.second, {}, {});
    ASSERT_FALSE(window.ok());
    EXPECT_EQ(window.error(), expected);
  }
}

TEST_F(SheetWindowTest, CellsShowSharedStringsWithoutCopies) {
  // Every cell shows the one long shared string: each position refers to the table's
  // text, while inline texts and formulas are held by the window; all of them stay valid
  // when the window moves.
  const std::string text(100000, 'x');
  std::string rows;
  for (int r = 1; r <= 50; ++r) {
    std::string n = std::to_string(r);
    rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"s\"><v>0</v></c><c r=\"B" + n +
            "\" t=\"s\"><v>0</v></c><c r=\"C" + n + "\" t=\"str\"><f>A" + n + "</f><v>t" + n +
            "</v></c></row>";
  }
  WorkbookBuilder w;
  w.sheet("S", rows).shared_strings({text});
  const std::string path = write("shared.xlsx", w);
  Indices all_rows, all_columns = {0, 1, 2};
  for (uint32_t r = 0; r < 50; ++r) all_rows.push_back(r);
  Result<SheetWindow> loaded = load_sheet_window(path, "S", all_rows, all_columns);
  ASSERT_OK(loaded);
  // The move comes before any view is read, so the checks below go through views whose window has
  // already changed place.
  SheetWindow window = std::move(*loaded);
  const char* first = window.cells[0][0].value.data();
  for (uint32_t r = 0; r < 50; ++r) {
    SCOPED_TRACE(r);
    for (size_t c = 0; c < 2; ++c) {
      const CellView& v = window.cells[r][c];
      // Equal addresses, not just equal text, show that no cell has its own copy.
      EXPECT_EQ(v.raw_value.data(), first);
      EXPECT_EQ(v.value.data(), first);
      EXPECT_EQ(v.value, text);
    }
    const CellView& own = window.cells[r][2];
    // Sheet rows count from 1 and the grid from 0, so grid row 0 holds "t1" and "=A1".
    EXPECT_EQ(own.value, "t" + std::to_string(r + 1));
    EXPECT_EQ(own.raw_value, own.value);
    EXPECT_EQ(own.formula, "=A" + std::to_string(r + 1));
  }
}

TEST(SheetWindow, EmptyGridHasTheAskedSize) {
  CellViewGrid grid = empty_view_grid(2, 3);
  // Stops on a wrong row count, because grid[1] below would be out of range.
  ASSERT_EQ(grid.size(), 2u);
  EXPECT_EQ(grid[1].size(), 3u);
  EXPECT_EQ(grid[1][2].formula, "");
}

}  // namespace
}  // namespace vemora
