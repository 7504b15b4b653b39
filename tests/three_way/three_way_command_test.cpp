// compare-xlsx-three-way and compare-xlsx-three-way-smart end to end: the real binary on
// small workbooks, its document, error line and exit status.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/package_builder.hpp"
#include "testing/public_shapes.hpp"
#include "testing/run_engine.hpp"
#include "testing/same_document.hpp"

namespace vemora {
namespace {

using testing::EngineRun;
using testing::mask_seconds;
using testing::run_engine;
using testing::WorkbookBuilder;

constexpr const char* kEntered = "입력값이 변경되었습니다.";

std::string cell(std::string_view ref, std::string_view value) {
  return "<c r=\"" + std::string(ref) + "\"><v>" + std::string(value) + "</v></c>";
}

// Column letters of a 0-based column.
std::string letters(int column) {
  std::string out;
  for (int n = column + 1; n > 0; n = (n - 1) / 26) {
    out.insert(out.begin(), static_cast<char>('A' + (n - 1) % 26));
  }
  return out;
}

// Rows 1..rows, base row r holding r*10+c in column c (cols of them), with `edits` applied
// by address; with `inserted_at`, a new row goes before base row inserted_at.
std::string grid(int rows, int cols,
                 const std::vector<std::pair<std::string, std::string>>& edits = {},
                 int inserted_at = 0) {
  std::string data;
  int out_row = 0;
  for (int r = 1; r <= rows; ++r) {
    if (r == inserted_at) {
      ++out_row;
      data += "<row r=\"" + std::to_string(out_row) + "\">" +
              cell("A" + std::to_string(out_row), "999") + "</row>";
    }
    ++out_row;
    data += "<row r=\"" + std::to_string(out_row) + "\">";
    for (int c = 0; c < cols; ++c) {
      std::string ref = letters(c) + std::to_string(out_row);
      std::string value = std::to_string(r * 10 + c);
      for (const auto& [at, v] : edits) {
        if (at == ref) value = v;
      }
      data += cell(ref, value);
    }
    data += "</row>";
  }
  return data;
}

// Rows 1.. of inline strings in columns A to C, row r holding the texts of content
// contents[r-1]: "{k}A", "{k}B" and "{k}C".
std::string inline_rows(const std::vector<int>& contents) {
  std::string data;
  for (size_t i = 0; i < contents.size(); ++i) {
    const std::string r = std::to_string(i + 1);
    data += "<row r=\"" + r + "\">";
    for (const char* column : {"A", "B", "C"}) {
      data += "<c r=\"" + std::string(column) + r + "\" t=\"inlineStr\"><is><t>" +
              std::to_string(contents[i]) + column + "</t></is></c>";
    }
    data += "</row>";
  }
  return data;
}

// `data` with the first `from` written `to`.
std::string replaced(std::string data, const std::string& from, const std::string& to) {
  const size_t at = data.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? data : data.replace(at, from.size(), to);
}

// `data` with `cell` added at the end of row `row`.
std::string at_end_of_row(std::string data, int row, const std::string& cell) {
  const size_t start = data.find("<row r=\"" + std::to_string(row) + "\">");
  EXPECT_NE(start, std::string::npos) << row;
  return start == std::string::npos ? data : data.insert(data.find("</row>", start), cell);
}

const std::string kNoShift = "\"structuralConflicts\":[]}\n";

class ThreeWayCommandTest : public testing::WorkbookFilesTest {
 protected:
  EngineRun run(const std::string& word, const WorkbookBuilder& base, const WorkbookBuilder& ours,
                const WorkbookBuilder& theirs, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {word, write("base.xlsx", base), write("ours.xlsx", ours),
                                     write("theirs.xlsx", theirs)};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_engine(args);
  }
};

std::string entry(std::string_view status, std::string_view description, std::string_view c,
                  std::string_view base, std::string_view ours, std::string_view theirs, int row,
                  int column) {
  return R"({"status":")" + std::string(status) +
         R"(","kind":"entered","sheet":"Sheet1","cell":")" + std::string(c) + R"(","base":")" +
         std::string(base) + R"(","ours":")" + std::string(ours) + R"(","theirs":")" +
         std::string(theirs) + R"(","description":")" + std::string(description) +
         R"(","part":"xl/worksheets/sheet1.xml","baseRow":)" + std::to_string(row) +
         R"(,"baseColumn":)" + std::to_string(column) + "}";
}

TEST_F(ThreeWayCommandTest, EveryStatusInKeyOrder) {
  WorkbookBuilder base, ours, theirs;
  base.sheet("Sheet1", grid(2, 4));
  ours.sheet("Sheet1", grid(2, 4, {{"A1", "1"}, {"B1", "2"}, {"C1", "3"}}));
  theirs.sheet("Sheet1", grid(2, 4, {{"B1", "2"}, {"C1", "4"}, {"D2", "5"}}));
  for (const char* word : {"compare-xlsx-three-way", "compare-xlsx-three-way-smart"}) {
    SCOPED_TRACE(word);
    EngineRun r = run(word, base, ours, theirs);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_SAME_DOCUMENT(
        mask_seconds(r.out),
        R"({"seconds":S,"changeCount":4,"conflicts":1,"oursOnly":1,"theirsOnly":1,)"
        R"("sameChange":1,"changes":[)" +
            entry("oursOnly", "내 버전에서만 변경되었습니다.", "A1", "10", "1", "10", 0, 0) + "," +
            entry("sameChange", "양쪽에서 동일하게 변경되었습니다.", "B1", "11", "2", "2", 0, 1) +
            "," +
            entry("conflict", "양쪽에서 서로 다르게 변경되었습니다.", "C1", "12", "3", "4", 0, 2) +
            "," +
            entry("theirsOnly", "상대 버전에서만 변경되었습니다.", "D2", "23", "23", "5", 1, 3) +
            R"(],"structuralConflicts":[]})"
            "\n");
  }
}

TEST_F(ThreeWayCommandTest, NoChangeAtAll) {
  WorkbookBuilder book;
  book.sheet("Sheet1", grid(2, 2));
  EngineRun r = run("compare-xlsx-three-way", book, book, book);
  EXPECT_EQ(r.status, 0);
  EXPECT_SAME_DOCUMENT(mask_seconds(r.out),
                       R"({"seconds":S,"changeCount":0,"conflicts":0,"oursOnly":0,"theirsOnly":0,)"
                       R"("sameChange":0,"changes":[],"structuralConflicts":[]})"
                       "\n");
}

TEST_F(ThreeWayCommandTest, InsertedRowIsAStructuralConflict) {
  WorkbookBuilder base, ours, theirs;
  base.sheet("Sheet1", grid(10, 2));
  ours.sheet("Sheet1", grid(10, 2, {}, 5));
  theirs.sheet("Sheet1", grid(10, 2, {{"B9", "x"}}));
  EngineRun r = run("compare-xlsx-three-way", base, ours, theirs);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.status, 0);
  const std::string structural =
      R"({"status":"conflict","kind":"structure","sheet":"Sheet1","cell":"5행","base":"",)"
      R"("ours":"","theirs":"","description":"내 버전에서 행을 추가·삭제·이동해 5행부터 셀 )"
      R"(주소가 어긋났습니다. 이 시트는 셀 단위로 병합할 수 없으니 시트 전체를 한쪽으로 )"
      R"(선택하세요.","part":"xl/worksheets/sheet1.xml","structural":true}],)"
      R"("structuralConflicts":[{"part":"xl/worksheets/sheet1.xml","sheet":"Sheet1",)"
      R"("side":"ours","axis":"row","at":5}]})"
      "\n";
  ASSERT_GE(r.out.size(), structural.size());
  EXPECT_EQ(r.out.substr(r.out.size() - structural.size()), structural);
}

TEST_F(ThreeWayCommandTest, StructuralConflictsOfDeletedAndMovedRowsAndColumns) {
  struct Case {
    const char* name;
    std::string ours;
    std::string theirs;
    std::string conflict;
  };
  // Base: 10 rows of 30 columns (A to AD).
  std::string shifted_columns;  // a column inserted at AB in every row
  for (int r = 1; r <= 10; ++r) {
    shifted_columns += "<row r=\"" + std::to_string(r) + "\">";
    for (int c = 0, out = 0; c < 30; ++c, ++out) {
      auto ref = [&](int col) { return letters(col) + std::to_string(r); };
      if (c == 27) shifted_columns += cell(ref(out++), "777");
      shifted_columns += cell(ref(out), std::to_string(r * 10 + c));
    }
    shifted_columns += "</row>";
  }
  std::string deleted_row;  // base row 4 removed, later rows moved up
  {
    std::string all;
    for (int r = 1, out = 1; r <= 10; ++r) {
      if (r == 4) continue;
      all += "<row r=\"" + std::to_string(out) + "\">";
      for (int c = 0; c < 30; ++c) {
        all += cell(letters(c) + std::to_string(out), std::to_string(r * 10 + c));
      }
      all += "</row>";
      ++out;
    }
    deleted_row = all;
  }
  const std::vector<Case> cases = {
      {"column inserted in theirs", grid(10, 30, {{"A1", "x"}}), shifted_columns,
       R"({"part":"xl/worksheets/sheet1.xml","sheet":"Sheet1","side":"theirs","axis":"column","at":28})"},
      {"row deleted in theirs", grid(10, 30, {{"A1", "x"}}), deleted_row,
       R"({"part":"xl/worksheets/sheet1.xml","sheet":"Sheet1","side":"theirs","axis":"row","at":4})"},
      // Both sides shifted: ours is reported.
      {"both sides", deleted_row, grid(10, 30, {}, 2),
       R"({"part":"xl/worksheets/sheet1.xml","sheet":"Sheet1","side":"ours","axis":"row","at":4})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkbookBuilder base, ours, theirs;
    base.sheet("Sheet1", grid(10, 30));
    ours.sheet("Sheet1", c.ours);
    theirs.sheet("Sheet1", c.theirs);
    EngineRun r = run("compare-xlsx-three-way", base, ours, theirs);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(R"("structuralConflicts":[)" + c.conflict + "]}"), std::string::npos)
        << r.out.substr(r.out.size() > 400 ? r.out.size() - 400 : 0);
  }
  // The column case's change entry names the column by its letters.
  WorkbookBuilder base, ours, theirs;
  base.sheet("Sheet1", grid(10, 30));
  ours.sheet("Sheet1", grid(10, 30, {{"A1", "x"}}));
  theirs.sheet("Sheet1", shifted_columns);
  EngineRun r = run("compare-xlsx-three-way", base, ours, theirs);
  EXPECT_NE(r.out.find(R"("cell":"AB열","base":"","ours":"","theirs":"","description":"상대 )"
                       R"(버전에서 열을 추가·삭제·이동해 AB열부터)"),
            std::string::npos);
}

// Rows inserted, deleted, edited, appended and copied, and cells without content, which
// stand in a row's content as one spelling: theirs edits B2 throughout.
TEST_F(ThreeWayCommandTest, RowShiftsOfOursAgainstTenRows) {
  auto range = [](int first, int last) {
    std::vector<int> out;
    for (int k = first; k <= last; ++k) out.push_back(k);
    return out;
  };
  const std::string ten = inline_rows(range(1, 10));
  const std::string blank_d5 = "<c r=\"D5\" s=\"1\"/>";
  const std::string row_5_edited = "<t>x</t>";
  struct Case {
    std::string name;
    std::string base;
    std::string ours;
    std::optional<int> at;  // the row of ours' shift
  };
  const Case cases[] = {
      {"a row inserted at 5", ten, inline_rows({1, 2, 3, 4, 99, 5, 6, 7, 8, 9, 10}), 5},
      {"row 5 deleted", ten, inline_rows({1, 2, 3, 4, 6, 7, 8, 9, 10}), 5},
      {"one cell of row 5 edited", ten, replaced(ten, "<t>5B</t>", row_5_edited), std::nullopt},
      {"rows appended", ten, inline_rows(range(1, 12)), std::nullopt},
      {"row 10 deleted", ten, inline_rows(range(1, 9)), std::nullopt},
      {"row 5 edited and a row appended", ten,
       replaced(inline_rows(range(1, 11)), "<t>5B</t>", row_5_edited), 5},
      {"row 5 given base row 3's content", ten, inline_rows({1, 2, 3, 4, 3, 6, 7, 8, 9, 10}), 5},
      // A cell without content is part of its row's content: no column moved.
      {"a styled blank added to row 5 and a row appended", ten,
       at_end_of_row(inline_rows(range(1, 11)), 5, blank_d5), 5},
      // Ours' row 5 holds a blank that base row 3 does not: nothing moved.
      {"row 5 given base row 3's texts beside its blank", at_end_of_row(ten, 5, blank_d5),
       at_end_of_row(inline_rows({1, 2, 3, 4, 3, 6, 7, 8, 9, 10}), 5, blank_d5), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkbookBuilder base, ours, theirs;
    base.sheet("Sheet1", c.base);
    ours.sheet("Sheet1", c.ours);
    theirs.sheet("Sheet1", replaced(c.base, "<t>2B</t>", "<t>theirs</t>"));
    EngineRun r = run("compare-xlsx-three-way", base, ours, theirs);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.status, 0);
    const std::string tail =
        c.at ? R"("structuralConflicts":[{"part":"xl/worksheets/sheet1.xml","sheet":"Sheet1",)"
               R"("side":"ours","axis":"row","at":)" +
                   std::to_string(*c.at) + "}]}\n"
             : kNoShift;
    EXPECT_TRUE(r.out.ends_with(tail)) << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
    // The sides' cell changes never meet.
    if (!c.at) {
      EXPECT_NE(r.out.find(R"("conflicts":0,)"), std::string::npos) << r.out;
    }
  }
}

TEST_F(ThreeWayCommandTest, SmartComparisonMatchesOneBaseCellUnderTwoAddresses) {
  // Ours inserts a row above and changes base A3 (now A4); theirs makes the same change in
  // place. The aligned comparison names the cell A4 in ours and A3 in theirs.
  WorkbookBuilder base, ours, theirs;
  base.sheet("Sheet1", grid(6, 3));
  ours.sheet("Sheet1", grid(6, 3, {{"A4", "x"}}, 1));
  theirs.sheet("Sheet1", grid(6, 3, {{"A3", "x"}}));
  EngineRun r = run("compare-xlsx-three-way-smart", base, ours, theirs);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(R"({"status":"sameChange","kind":"entered","sheet":"Sheet1","cell":"A4",)"
                       R"("base":"30","ours":"x","theirs":"x",)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(R"({"status":"oursOnly","kind":"rowInserted")"), std::string::npos);
  EXPECT_NE(r.out.find(R"("side":"ours","axis":"row","at":1})"), std::string::npos);
  // Without alignment the two comparisons report different cells.
  EngineRun plain = run("compare-xlsx-three-way", base, ours, theirs);
  EXPECT_EQ(plain.out.find(R"("status":"sameChange")"), std::string::npos);
}

TEST_F(ThreeWayCommandTest, AddedAndRemovedSheets) {
  WorkbookBuilder base, ours, theirs;
  base.sheet("Sheet1", grid(1, 1)).sheet("Old", grid(1, 1));
  ours.sheet("Sheet1", grid(1, 1));
  theirs.sheet("Sheet1", grid(1, 1)).sheet("Old", grid(1, 1)).sheet("새 시트", grid(1, 1));
  EngineRun r = run("compare-xlsx-three-way", base, ours, theirs);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.status, 0);
  // The deleted sheet is only ours' change and has no part in ours; the added sheet only
  // theirs'.
  EXPECT_NE(r.out.find(R"({"status":"oursOnly","kind":"structure","sheet":"Old","cell":"시트",)"
                       R"("base":"있음","ours":"없음","theirs":"있음","description":")"
                       R"(내 버전에서만 변경되었습니다."})"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(R"({"status":"theirsOnly","kind":"structure","sheet":"새 시트",)"
                       R"("cell":"시트","base":"없음","ours":"없음","theirs":"있음",)"),
            std::string::npos)
      << r.out;
}

TEST_F(ThreeWayCommandTest, EmptySheetsAndEmptySharedStringItems) {
  // An empty sheetData element and an empty si item are ordinary content: base and theirs
  // share a table whose first item is empty, and a cell refers to the item after it.
  const std::string strings =
      R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="2" )"
      R"(uniqueCount="2"><si/><si><t>가</t></si></sst>)";
  std::string empty_sheet = testing::worksheet_xml("");
  empty_sheet.replace(empty_sheet.find("<sheetData></sheetData>"), 23, "<sheetData/>");
  WorkbookBuilder base, ours, theirs;
  base.sheet_xml("Sheet1", empty_sheet)
      .sheet("Sheet2", R"(<row r="1"><c r="A1" t="s"><v>1</v></c></row>)")
      .shared_strings_xml(strings);
  ours.sheet("Sheet1", grid(1, 1))
      .sheet("Sheet2", R"(<row r="1"><c r="A1" t="s"><v>1</v></c></row>)")
      .shared_strings_xml(strings);
  theirs.sheet("Sheet1", grid(2, 1))
      .sheet("Sheet2", R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)")
      .shared_strings_xml(strings);
  EngineRun r = run("compare-xlsx-three-way", base, ours, theirs);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(R"("sheet":"Sheet2","cell":"A1","base":"가","ours":"가","theirs":"",)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(R"("structuralConflicts":[]})"), std::string::npos);
}

TEST_F(ThreeWayCommandTest, SharedStringIndexPastTheTableFailsEvenOnAnUnchangedSheet) {
  // The sheet is left out of the comparisons by the rules, and is the same in base and
  // ours; the structural pass still renumbers its shared strings.
  const std::string rules = dir_.write_file("rules.json", R"({"excludedSheets":["Sheet2"]})");
  WorkbookBuilder base, theirs;
  base.sheet("Sheet1", grid(1, 1))
      .sheet("Sheet2", R"(<row r="1"><c r="A1"><v>1</v></c></row>)")
      .shared_strings({"a"});
  theirs.sheet("Sheet1", grid(1, 1, {{"A1", "5"}}))
      .sheet("Sheet2", R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1" t="s"><v>7</v></c></row>)")
      .shared_strings({"a"});
  WorkbookBuilder ours = base;
  EngineRun r = run("compare-xlsx-three-way", base, ours, theirs, {rules});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vemora-engine: shared-string cell index 7 is outside the table\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(ThreeWayCommandTest, RulesFile) {
  WorkbookBuilder base, ours, theirs;
  base.sheet("Sheet1", grid(1, 2)).sheet("Skip", grid(1, 1));
  ours.sheet("Sheet1", grid(1, 2, {{"A1", "10.0000001"}})).sheet("Skip", grid(1, 1, {{"A1", "1"}}));
  theirs.sheet("Sheet1", grid(1, 2)).sheet("Skip", grid(1, 1));
  const std::string rules = dir_.write_file(
      "rules.json", R"( {"excludedSheets":["Skip"],"absoluteTolerance":0.001,"other":[1]} )");
  for (const char* word : {"compare-xlsx-three-way", "compare-xlsx-three-way-smart"}) {
    SCOPED_TRACE(word);
    EngineRun with = run(word, base, ours, theirs, {rules});
    EXPECT_EQ(with.err, "");
    EXPECT_SAME_DOCUMENT(
        mask_seconds(with.out),
        R"({"seconds":S,"changeCount":0,"conflicts":0,"oursOnly":0,"theirsOnly":0,)"
        R"("sameChange":0,"changes":[],"structuralConflicts":[]})"
        "\n");
    EngineRun without = run(word, base, ours, theirs, {dir_.write_file("empty.json", "{}")});
    EXPECT_NE(without.out.find(R"("changeCount":2,)"), std::string::npos) << without.out;
  }
}

TEST_F(ThreeWayCommandTest, RulesFileErrors) {
  struct Case {
    std::string content;  // nullopt-like: "<missing>" names no file
    std::string message;
  };
  const std::vector<Case> cases = {
      {"<missing>", "No such file or directory (os error 2)"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xFF{}", "stream did not contain valid UTF-8"},
      {"{\"ignoreCase\":1}", "invalid type: integer `1`, expected a boolean at line 1 column 15"},
      {"{\"ignoreCase\":true,\"ignoreCase\":false}",
       "duplicate field `ignoreCase` at line 1 column 31"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{\"excludedRanges\":[{}]}", "missing field `sheet` at line 1 column 21"},
      {"[", "EOF while parsing a list at line 1 column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    std::string path = c.content == "<missing>" ? dir_.file("absent.json")
                                                : dir_.write_file("rules.json", c.content);
    for (const char* word : {"compare-xlsx-three-way", "compare-xlsx-three-way-smart"}) {
      // No workbook is read before the rules: the workbook paths need not exist.
      EngineRun r = run_engine(
          {word, dir_.file("none1.xlsx"), dir_.file("none2.xlsx"), dir_.file("none3.xlsx"), path});
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "vemora-engine: " + c.message + "\n");
      EXPECT_EQ(r.status, 1);
    }
  }
}

TEST_F(ThreeWayCommandTest, WorkbookErrorsAndUsage) {
  WorkbookBuilder book;
  book.sheet("Sheet1", grid(1, 1));
  std::string good = write("good.xlsx", book);
  std::string broken = dir_.write_file("broken.xlsx", "not a zip");
  struct Case {
    std::vector<std::string> args;
    std::string err;
    int status;
  };
  const std::vector<Case> cases = {
      {{"compare-xlsx-three-way", good, dir_.file("absent.xlsx"), good},
       "vemora-engine: No such file or directory (os error 2)\n",
       1},
      {{"compare-xlsx-three-way-smart", good, good, broken},
       "vemora-engine: invalid Zip archive: could not find the end of the central directory\n",
       1},
      {{"compare-xlsx-three-way-smart", good, good},
       "usage: vemora-engine compare-xlsx-three-way <base.xlsx> <ours.xlsx> <theirs.xlsx> "
       "[rules.json]\n",
       2},
      {{"compare-xlsx-three-way", good, good, good, "r.json", "x"},
       "usage: vemora-engine compare-xlsx-three-way <base.xlsx> <ours.xlsx> <theirs.xlsx> "
       "[rules.json]\n",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    EngineRun r = run_engine(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

}  // namespace
}  // namespace vemora

namespace vemora {
namespace {

// Every element of sheet data written with `prefix` ("x" unless told; none when empty).
std::string prefixed(std::string_view data, const std::string& prefix = "x") {
  return testing::with_prefix(data, prefix);
}

// Every r attribute written in apostrophes.
std::string in_apostrophes(std::string data) {
  for (size_t at = data.find("r=\""); at != std::string::npos; at = data.find("r=\"", at)) {
    size_t end = data.find('"', at + 3);
    data[at + 2] = '\'';
    data[end] = '\'';
  }
  return data;
}

// Shapes of public workbooks that the three-way comparison reads like any other, the
// structural pass included.
TEST_F(ThreeWayCommandTest, PublicWorkbookShapes) {
  const std::string ns(testing::kSpreadsheetNs);
  const std::string empty_table = "<sst xmlns=\"" + ns + "\" count=\"0\" uniqueCount=\"0\"/>";
  const std::string macro_part = "xl/macrosheets/sheet1.xml";
  auto with_macro = [&](std::string data) {
    return WorkbookBuilder()
        .sheet("Sheet1", grid(2, 2))
        .shared_strings({"a"})
        .part(macro_part,
              "<xm:macrosheet xmlns=\"" + ns +
                  "\" xmlns:xm=\"http://schemas.microsoft.com/office/excel/2006/main\">"
                  "<sheetData>" +
                  data + "</sheetData></xm:macrosheet>",
              "application/vnd.ms-excel.macrosheet+xml");
  };
  auto shift_at_5 = [](const std::string& part, const std::string& sheet) {
    return R"("structuralConflicts":[{"part":")" + part + R"(","sheet":")" + sheet +
           R"(","side":"ours","axis":"row","at":5}]})"
           "\n";
  };
  const std::string none = "\"structuralConflicts\":[]}\n";
  const std::string valueless =
      "<row r=\"1\"><c r=\"A1\" t=\"s\"/><c r=\"B1\" t=\"s\"><v>0</v></c></row>";
  struct Case {
    std::string name;
    WorkbookBuilder base, ours, theirs;
    std::string tail;
  } cases[] = {
      {"an empty table as one element in every version",
       WorkbookBuilder().sheet("Sheet1", grid(2, 2)).shared_strings_xml(empty_table),
       WorkbookBuilder().sheet("Sheet1", grid(2, 2)).shared_strings_xml(empty_table),
       WorkbookBuilder().sheet("Sheet1", grid(2, 2)).shared_strings_xml(empty_table), none},
      {"an empty table in base only",
       WorkbookBuilder().sheet("Sheet1", grid(10, 2)).shared_strings_xml(empty_table),
       WorkbookBuilder()
           .sheet("Sheet1",
                  grid(10, 2, {}, 5) + "<row r=\"12\"><c r=\"A12\" t=\"s\"><v>0</v></c></row>")
           .shared_strings({"ours"}),
       WorkbookBuilder().sheet("Sheet1", grid(10, 2, {{"B9", "x"}})).shared_strings({"theirs"}),
       shift_at_5("xl/worksheets/sheet1.xml", "Sheet1")},
      {"every part prefixed", testing::prefixed_workbook(prefixed(grid(10, 2)), {"a"}),
       testing::prefixed_workbook(prefixed(grid(10, 2, {}, 5)), {"a"}),
       testing::prefixed_workbook(prefixed(grid(10, 2, {{"B9", "x"}})), {"b", "a"}),
       shift_at_5("xl/worksheets/sheet1.xml", "Sheet1")},
      {"shared-string cells without a value",
       WorkbookBuilder().sheet("Sheet1", valueless).shared_strings({"a"}),
       WorkbookBuilder().sheet("Sheet1", valueless).shared_strings({"a", "b"}),
       WorkbookBuilder().sheet("Sheet1", valueless).shared_strings({"c", "a"}), none},
      {"attributes in apostrophes", WorkbookBuilder().sheet("Sheet1", in_apostrophes(grid(10, 2))),
       WorkbookBuilder().sheet("Sheet1", in_apostrophes(grid(10, 2, {}, 5))),
       WorkbookBuilder().sheet("Sheet1", in_apostrophes(grid(10, 2, {{"B9", "x"}}))),
       shift_at_5("xl/worksheets/sheet1.xml", "Sheet1")},
      {"a macro sheet", with_macro(grid(10, 2)), with_macro(grid(10, 2, {}, 5)),
       with_macro(grid(10, 2, {{"B9", "x"}})), shift_at_5(macro_part, macro_part)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineRun r = run("compare-xlsx-three-way", c.base, c.ours, c.theirs);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.status, 0);
    ASSERT_GE(r.out.size(), c.tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail) << r.out;
  }
}

}  // namespace
}  // namespace vemora

namespace vemora {
namespace {

// A shared-string table of plain items whose root writes its counts as `count_equals`
// joins them ("=" or " = ").
std::string string_table(const std::vector<std::string>& items,
                         const std::string& count_equals = "=") {
  const std::string n = std::to_string(items.size());
  std::string out = "<sst xmlns=\"" + std::string(testing::kSpreadsheetNs) + "\" count" +
                    count_equals + "\"" + n + "\" uniqueCount" + count_equals + "\"" + n + "\">";
  for (const std::string& item : items) out += "<si><t>" + item + "</t></si>";
  return out + "</sst>";
}

// `cells` put at the end of the first row of the sheet data.
std::string in_row_1(std::string data, const std::string& cells) {
  data.insert(data.find("</row>"), cells);
  return data;
}

// Sheets written in other valid spellings are compared as their plainly written twins
// are: the whole document, the structural pass included, is the twin's.
TEST_F(ThreeWayCommandTest, OtherSpellingsReadLikeTheirPlainTwins) {
  struct Versions {
    WorkbookBuilder base, ours, theirs;
  };
  struct Case {
    std::string name;
    Versions plain;
    Versions spelled;
    std::string tail;  // how the plain twin's document ends
  };
  auto shift_at_5 = [](const char* side) {
    return std::string(R"("structuralConflicts":[{"part":"xl/worksheets/sheet1.xml",)") +
           R"("sheet":"Sheet1","side":")" + side + R"(","axis":"row","at":5}]})" + "\n";
  };
  auto book = [](const std::string& data, const std::string& table) {
    return WorkbookBuilder().sheet("Sheet1", data).shared_strings_xml(table);
  };

  // Base rows 1..10 with a row 11 of shared-string cells that have no value; ours inserts
  // a row at 5, theirs edits B9 and numbers its table otherwise.
  auto valueless = [](int row, const std::string& b, const std::string& c, int index) {
    const std::string n = std::to_string(row);
    return "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>1</v></c><c r=\"B" + n + "\" t=\"s\"" + b +
           "<c r=\"C" + n + "\" t=\"s\"" + c + "<c r=\"D" + n + "\" t=\"s\"><v>" +
           std::to_string(index) + "</v></c></row>";
  };
  auto without_values = [&](const char* b, const char* c) {
    return Versions{
        book(grid(10, 2) + valueless(11, b, c, 0), string_table({"a"})),
        book(grid(10, 2, {}, 5) + valueless(12, b, c, 0), string_table({"a"})),
        book(grid(10, 2, {{"B9", "x"}}) + valueless(11, b, c, 1), string_table({"b", "a"}))};
  };

  // Base rows 1..10 with a shared string in C1; ours inserts a row at 5 and numbers its
  // table otherwise, theirs edits B9.
  auto with_c1 = [](std::string data, int index) {
    return in_row_1(std::move(data),
                    "<c r=\"C1\" t=\"s\"><v>" + std::to_string(index) + "</v></c>");
  };
  auto plain_or_spaced = [&](bool space) {
    auto sheet = [&](const std::string& data) {
      return space ? testing::with_spaced_equals(data) : data;
    };
    const std::string equals = space ? " = " : "=";
    return Versions{
        book(sheet(with_c1(grid(10, 2), 0)), string_table({"a"}, equals)),
        book(sheet(with_c1(grid(10, 2, {}, 5), 1)), string_table({"o", "a"}, equals)),
        book(sheet(with_c1(grid(10, 2, {{"B9", "x"}}), 0)), string_table({"a"}, equals))};
  };

  // Every part with a prefix; ours inserts a row at 5, theirs edits B9 and numbers its
  // table otherwise.
  auto bound = [](bool also_default) {
    const testing::NamespaceSpelling x{"x", also_default};
    return Versions{
        testing::prefixed_workbook(prefixed(grid(10, 2)), {"a"}, x),
        testing::prefixed_workbook(prefixed(grid(10, 2, {}, 5)), {"a"}, x),
        testing::prefixed_workbook(prefixed(grid(10, 2, {{"B9", "x"}})), {"b", "a"}, x)};
  };

  // Theirs inserts a row at 5 (base rows 5..10 are its rows 6..11), ours edits B2; C1
  // holds a shared string, which theirs numbers otherwise. Each version's prefix as given.
  auto shifted_by_theirs = [&](const std::string& base, const std::string& ours,
                               const std::string& theirs) {
    auto version = [](const std::string& data, const std::vector<std::string>& strings,
                      const std::string& prefix) {
      return testing::prefixed_workbook(prefixed(data, prefix), strings, {prefix, false});
    };
    return Versions{version(with_c1(grid(10, 2), 0), {"a"}, base),
                    version(with_c1(grid(10, 2, {{"B2", "x"}}), 0), {"a"}, ours),
                    version(with_c1(grid(10, 2, {}, 5), 1), {"b", "a"}, theirs)};
  };

  const std::vector<Case> cases = {
      {"shared-string cells whose value is the empty element", without_values("/>", "/>"),
       without_values("><v/></c>", "/>"), shift_at_5("ours")},
      {"white space around the equals signs", plain_or_spaced(false), plain_or_spaced(true),
       shift_at_5("ours")},
      {"a root binding the namespace both as the default and to the prefix", bound(false),
       bound(true), shift_at_5("ours")},
      {"base, ours and theirs with the prefixes a, b and none", shifted_by_theirs("x", "x", "x"),
       shifted_by_theirs("a", "b", ""), shift_at_5("theirs")},
      {"base, ours and theirs with the prefixes a, x and none", shifted_by_theirs("x", "x", "x"),
       shifted_by_theirs("a", "x", ""), shift_at_5("theirs")},
      {"base and ours with no prefix, theirs with x", shifted_by_theirs("x", "x", "x"),
       shifted_by_theirs("", "", "x"), shift_at_5("theirs")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineRun plain = run("compare-xlsx-three-way", c.plain.base, c.plain.ours, c.plain.theirs);
    EXPECT_EQ(plain.err, "");
    ASSERT_EQ(plain.status, 0);
    ASSERT_GE(plain.out.size(), c.tail.size());
    EXPECT_EQ(plain.out.substr(plain.out.size() - c.tail.size()), c.tail) << plain.out;

    EngineRun spelled =
        run("compare-xlsx-three-way", c.spelled.base, c.spelled.ours, c.spelled.theirs);
    EXPECT_EQ(spelled.err, "");
    EXPECT_EQ(spelled.status, 0);
    if (spelled.status != 0) continue;
    EXPECT_TRUE(spelled.out.ends_with(c.tail))
        << spelled.out.substr(spelled.out.size() > 300 ? spelled.out.size() - 300 : 0);
    EXPECT_SAME_DOCUMENT(mask_seconds(spelled.out), mask_seconds(plain.out));
  }

  // A value element that holds nothing is no index to the text model, but the comparisons
  // read cells as compare-xlsx does, and it refuses such a cell: both end with its line.
  Versions held_nothing = without_values("/>", "><v></v></c>");
  EngineRun three_way = run("compare-xlsx-three-way", held_nothing.base, held_nothing.ours,
                            held_nothing.theirs);
  EngineRun two_way =
      run_engine({"compare-xlsx", write("base.xlsx", held_nothing.base),
                  write("ours.xlsx", held_nothing.ours)});
  EXPECT_EQ(two_way.status, 1);
  EXPECT_EQ(two_way.err, "vemora-engine: cannot parse integer from empty string\n");
  EXPECT_EQ(three_way.status, two_way.status);
  EXPECT_EQ(three_way.err, two_way.err);
}

}  // namespace
}  // namespace vemora

namespace vemora {
namespace {

struct ThreeVersions {
  WorkbookBuilder base, ours, theirs;
};

// The worksheet part that testing::worksheet_xml writes around `sheet_data`, with
// `declarations` (each with its leading space) added to the root's start tag.
std::string worksheet_declaring(std::string_view sheet_data, std::string_view declarations) {
  std::string xml = testing::worksheet_xml(sheet_data);
  xml.insert(xml.find("<worksheet") + std::strlen("<worksheet"), declarations);
  return xml;
}

// `text` with its start and end tags `<from>` and `</from>` written `<to>` and `</to>`.
std::string renamed(std::string text, const std::string& from, const std::string& to) {
  for (const std::string& lead : {std::string("<"), std::string("</")}) {
    const std::string tag = lead + from + ">";
    for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at)) {
      text.replace(at, tag.size(), lead + to + ">");
      at += lead.size() + to.size() + 1;
    }
  }
  return text;
}

// The rows of sheet data written with the prefix x, their cells without it.
std::string rows_prefixed(std::string data) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"<row ", "<x:row "},
                                 std::pair<std::string, std::string>{"</row>", "</x:row>"}}) {
    for (size_t at = data.find(from); at != std::string::npos; at = data.find(from, at + to.size()))
      data.replace(at, from.size(), to);
  }
  return data;
}

class ThreeWaySpellingTest : public ThreeWayCommandTest {
 protected:
  // Versions spelled otherwise are compared as their plainly written twins are by both
  // three-way comparisons: the whole document is the twin's, which ends with `tail`.
  void expect_like_twin(const ThreeVersions& plain, const ThreeVersions& spelled,
                        const std::string& tail) {
    for (const char* word : {"compare-xlsx-three-way", "compare-xlsx-three-way-smart"}) {
      SCOPED_TRACE(word);
      EngineRun twin = run(word, plain.base, plain.ours, plain.theirs);
      EXPECT_EQ(twin.err, "");
      ASSERT_EQ(twin.status, 0);
      EXPECT_TRUE(twin.out.ends_with(tail)) << twin.out;
      EngineRun r = run(word, spelled.base, spelled.ours, spelled.theirs);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
      if (r.status != 0) continue;
      EXPECT_TRUE(r.out.ends_with(tail))
          << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
      EXPECT_SAME_DOCUMENT(mask_seconds(r.out), mask_seconds(twin.out));
    }
  }
};

// Elements are found by their local name whatever prefix they are written with, as the
// workbook reader finds them, so that the structural pass sees the rows, cells and strings
// the comparisons see.
TEST_F(ThreeWaySpellingTest, ElementsAreFoundByTheirLocalNameWhateverThePrefix) {
  const std::string ns(testing::kSpreadsheetNs);
  using Book =
      std::function<WorkbookBuilder(const std::string& data, const std::vector<std::string>&)>;
  // Base rows 1 to 10 with a shared string in C1; ours inserts a row at 5, theirs edits B9
  // and numbers its table otherwise.
  auto versions = [](const Book& book) {
    auto c1 = [](int index) {
      return "<c r=\"C1\" t=\"s\"><v>" + std::to_string(index) + "</v></c>";
    };
    return ThreeVersions{book(in_row_1(grid(10, 2), c1(0)), {"a"}),
                         book(in_row_1(grid(10, 2, {}, 5), c1(0)), {"a"}),
                         book(in_row_1(grid(10, 2, {{"B9", "x"}}), c1(1)), {"b", "a"})};
  };
  const Book plain = [](const std::string& data, const std::vector<std::string>& strings) {
    return WorkbookBuilder().sheet("Sheet1", data).shared_strings(strings);
  };
  struct Case {
    std::string name;
    Book spelled;
  };
  const Case cases[] = {
      {"cells without the prefix in the prefixed rows of a root binding the namespace twice",
       [](const std::string& data, const std::vector<std::string>& strings) {
         return WorkbookBuilder()
             .sheet_xml("Sheet1", testing::prefixed_worksheet(rows_prefixed(data), {"x", true}))
             .shared_strings(strings);
       }},
      {"an unprefixed root whose sheetData element has the prefix",
       [ns](const std::string& data, const std::vector<std::string>& strings) {
         return WorkbookBuilder()
             .sheet_xml("Sheet1", renamed(worksheet_declaring(data, " xmlns:x=\"" + ns + "\""),
                                          "sheetData", "x:sheetData"))
             .shared_strings(strings);
       }},
      {"a prefixed root whose sheetData element has none",
       [](const std::string& data, const std::vector<std::string>& strings) {
         return WorkbookBuilder()
             .sheet_xml("Sheet1", renamed(testing::prefixed_worksheet(data, {"x", true}),
                                          "x:sheetData", "sheetData"))
             .shared_strings(strings);
       }},
      {"a table root binding the namespace twice, its items written both ways",
       [ns](const std::string& data, const std::vector<std::string>& strings) {
         const std::string n = std::to_string(strings.size());
         std::string table = "<x:sst xmlns=\"" + ns + "\" xmlns:x=\"" + ns + "\" count=\"" + n +
                             "\" uniqueCount=\"" + n + "\">";
         for (size_t i = 0; i < strings.size(); ++i) {
           const std::string p = i % 2 ? "x:" : "";
           table += "<" + p + "si><" + p + "t>" + strings[i] + "</" + p + "t></" + p + "si>";
         }
         return WorkbookBuilder().sheet("Sheet1", data).shared_strings_xml(table + "</x:sst>");
       }},
  };
  const std::string shift =
      R"("structuralConflicts":[{"part":"xl/worksheets/sheet1.xml","sheet":"Sheet1",)"
      R"("side":"ours","axis":"row","at":5}]})"
      "\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_like_twin(versions(plain), versions(c.spelled), shift);
  }
}

// A shared-string index written with a character reference, as character data, or beside
// a comment or a processing instruction, and a cell whose type follows an attribute value
// holding ">", read as their plain twins: theirs' table numbered otherwise moves no row.
TEST_F(ThreeWaySpellingTest, SharedStringCellsInOtherSpellingsReadLikeTheirPlainTwins) {
  // B1 holding the given index of its version's table.
  using B1 = std::function<std::string(int index)>;
  // Base rows 1 to 6 with A = 10r and B1 "b"; ours makes A1 11; theirs numbers its table
  // [z, a, b] and appends row 7.
  auto versions = [](const B1& b1) {
    auto book = [](const std::string& data, const std::vector<std::string>& strings) {
      return WorkbookBuilder()
          .sheet_xml("Sheet1", worksheet_declaring(data, " xmlns:y=\"urn:y\""))
          .shared_strings(strings);
    };
    return ThreeVersions{book(in_row_1(grid(6, 1), b1(1)), {"a", "b"}),
                         book(in_row_1(grid(6, 1, {{"A1", "11"}}), b1(1)), {"a", "b"}),
                         book(in_row_1(grid(7, 1), b1(2)), {"z", "a", "b"})};
  };
  auto with_value = [](std::function<std::string(const std::string&)> spell) -> B1 {
    return [spell](int index) {
      return "<c r=\"B1\" t=\"s\"><v>" + spell(std::to_string(index)) + "</v></c>";
    };
  };
  struct Case {
    std::string name;
    B1 spelled;
  };
  const Case cases[] = {
      {"a character reference",
       with_value([](const std::string& n) { return "&#" + std::to_string(n[0]) + ";"; })},
      {"character data", with_value([](const std::string& n) { return "<![CDATA[" + n + "]]>"; })},
      {"a comment after the index",
       with_value([](const std::string& n) { return n + "<!-- c -->"; })},
      {"a processing instruction after the index",
       with_value([](const std::string& n) { return n + "<?pi?>"; })},
      {"the type after an attribute value holding >",
       [](int index) {
         return "<c r=\"B1\" y:n=\"a>b\" t=\"s\"><v>" + std::to_string(index) + "</v></c>";
       }},
  };
  const ThreeVersions plain = versions(with_value([](const std::string& n) { return n; }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_like_twin(plain, versions(c.spelled), kNoShift);
  }
}

// A cell without a value, a formula or an inline string has no content however it is
// written: theirs writing B3 with an end tag, where base and ours write the empty element,
// moves no row.
TEST_F(ThreeWaySpellingTest, EmptyCellsWrittenWithAnEndTagShiftNothing) {
  // Base rows 1 to 6 of three columns with B3 as given; ours makes A1 1; theirs writes B3
  // as given and appends row 7 (or not).
  auto versions = [](const std::string& base_b3, const std::string& theirs_b3, bool append) {
    auto with_b3 = [](std::string data, const std::string& b3) {
      const std::string plain = cell("B3", "31");
      return data.replace(data.find(plain), plain.size(), b3);
    };
    return ThreeVersions{
        WorkbookBuilder().sheet("Sheet1", with_b3(grid(6, 3), base_b3)),
        WorkbookBuilder().sheet("Sheet1", with_b3(grid(6, 3, {{"A1", "1"}}), base_b3)),
        WorkbookBuilder().sheet("Sheet1", with_b3(grid(append ? 7 : 6, 3), theirs_b3))};
  };
  const std::string blank = "<c r=\"B3\" s=\"1\"/>";
  const std::string valued = "<c r=\"B3\" s=\"1\"><v>7</v></c>";
  struct Case {
    std::string name;
    ThreeVersions plain, spelled;
  };
  const Case cases[] = {
      {"a blank written with an end tag, theirs appending a row", versions(blank, blank, true),
       versions(blank, "<c r=\"B3\" s=\"1\"></c>", true)},
      {"a blank holding white space, theirs appending a row", versions(blank, blank, true),
       versions(blank, "<c r=\"B3\" s=\"1\">\n  </c>", true)},
      {"a value emptied into a blank written with an end tag", versions(valued, blank, false),
       versions(valued, "<c r=\"B3\" s=\"1\"></c>", false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_like_twin(c.plain, c.spelled, kNoShift);
  }
}

}  // namespace
}  // namespace vemora
