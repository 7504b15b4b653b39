// compare-xlsx-smart end to end: the real binary on small workbooks, its document byte for
// byte with the row and column alignments, a hostile cell reference, and a generated pair
// with inserted rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/package_builder.hpp"
#include "testing/run_engine.hpp"
#include "testing/same_document.hpp"

namespace vemora {
namespace {

using testing::EngineRun;
using testing::mask_seconds;
using testing::run_engine;
using testing::TempDir;
using testing::WorkbookBuilder;

// Runs compare-xlsx-smart on workbooks assembled in code and written to files, then checks the
// exit status, the error text and the output. Each test builds a before and an after workbook and
// passes their paths in that order. The small pair is checked as one whole document, which ties
// alignments, totals and change records together. The generated pair yields far more output, so
// that test searches for fragments and takes the number of matches of a fragment as the number of
// records.
size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class CompareSmartTest : public testing::WorkbookFilesTest {};

TEST_F(CompareSmartTest, AnInsertedRowAndAChangedCellThroughTheAlignments) {
  WorkbookBuilder before;
  before.sheet(
      "Sheet1",
      R"(<row r="1"><c r="A1" t="str"><v>id</v></c><c r="B1" t="str"><v>name</v></c></row>)"
      R"(<row r="2"><c r="A2"><v>1</v></c><c r="B2" t="str"><v>apple</v></c></row>)"
      R"(<row r="3"><c r="A3"><v>2</v></c><c r="B3" t="str"><v>pear</v></c>)"
      R"(<c r="C3"><f>A3*2</f><v>4</v></c></row>)"
      R"(<row r="4"><c r="A4"><v>3</v></c><c r="B4" t="str"><v>plum</v></c></row>)");
  // A row is inserted above the pear row, whose formula moves along with it, and the plum
  // row's name changes.
  WorkbookBuilder after;
  // The pear formula goes from A3*2 to A4*2 purely because its row moved down, and the expected
  // formulaChanges is 0, so a reference that shifts with its row must not count as an edit. The
  // plum row differs in B alone, which is what produces the single value change.
  after.sheet("Sheet1",
              R"(<row r="1"><c r="A1" t="str"><v>id</v></c><c r="B1" t="str"><v>name</v></c></row>)"
              R"(<row r="2"><c r="A2"><v>1</v></c><c r="B2" t="str"><v>apple</v></c></row>)"
              R"(<row r="3"><c r="A3"><v>9</v></c><c r="B3" t="str"><v>kiwi</v></c></row>)"
              R"(<row r="4"><c r="A4"><v>2</v></c><c r="B4" t="str"><v>pear</v></c>)"
              R"(<c r="C4"><f>A4*2</f><v>4</v></c></row>)"
              R"(<row r="5"><c r="A5"><v>3</v></c><c r="B5" t="str"><v>plums</v></c></row>)");
  EngineRun r = run_engine({"compare-xlsx-smart", write("b.xlsx", before), write("a.xlsx", after)});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");

  // These fragments start after the "after" index of an alignment entry and include its closing
  // brace. The row fragment is used twice, in rowAlignment and again inside the B5 change record,
  // so both places must give the same confidence and reason.
  const std::string anchor =
      R"("confidence":1.0,"reason":"양쪽에서 유일한 행 내용이 일치합니다."})";
  const std::string changed_row =
      R"("confidence":0.65,"reason":"anchor 사이의 같은 상대 위치에서 행 내용이 수정되었습니다."})";
  const std::string changed_column =
      R"("confidence":0.65,"reason":"anchor 사이의 같은 상대 위치에서 열 내용이 수정되었습니다."})";
  // The 9 cells are those of the four matched rows, 2 + 2 + 3 + 2; the two kiwi cells have no
  // partner and are left out. The inserted row adds to changeCount but not to valueChanges. Row
  // and column indexes count from 0 while the cell labels count from 1, so the new row is afterRow
  // 2 and also "3행".
  const std::string expected =
      R"({"seconds":S,"cells":9,"valueChanges":1,"styleChanges":0,"formulaChanges":0,)"
      R"("structureChanges":0,"commentChanges":0,"macroChanges":0,)"
      R"("sheets":[{"name":"Sheet1","beforeName":"Sheet1","afterName":"Sheet1",)"
      R"("beforeExists":true,"afterExists":true,"rowCount":5,"columnCount":3,)"
      R"("differenceCount":2,"rowAlignment":[)"
      R"({"before":0,"after":0,)" +
      anchor + R"(,{"before":1,"after":1,)" + anchor +
      R"(,{"before":null,"after":2,"confidence":1.0,)"
      R"("reason":"고유 anchor 사이에 새 행이 삽입되었습니다."})"
      R"(,{"before":2,"after":3,)" +
      anchor + R"(,{"before":3,"after":4,)" + changed_row +
      R"(],"columnAlignment":[{"before":0,"after":0,)" + changed_column +
      R"(,{"before":1,"after":1,)" + changed_column + R"(,{"before":2,"after":2,)" +
      changed_column +
      R"(]}],)"
      R"("changeCount":2,"differenceSummary":{"entered":1,"calculated":0,"formula":0,)"
      R"("structure":0,"rowInserted":1,"rowDeleted":0,"columnInserted":0,"columnDeleted":0,)"
      R"("name":0,"comment":0,"hyperlink":0,"macro":0,"connection":0,"format":0,)"
      R"("protection":0},"changes":[)"
      R"({"kind":"rowInserted","sheet":"Sheet1","cell":"3행","before":"","after":"9 | kiwi",)"
      R"("description":"행이 삽입되었습니다.","beforeRow":null,"beforeColumn":null,)"
      R"("afterRow":2,"afterColumn":null,"alignment":{"mode":"smart","confidence":1.0,)"
      R"("reason":"고유 anchor 사이에 새 행이 삽입되었습니다."}},)"
      R"({"kind":"entered","sheet":"Sheet1","cell":"B5","before":"plum","after":"plums",)"
      R"("description":"입력값이 변경되었습니다.","beforeRow":3,"beforeColumn":1,)"
      R"("afterRow":4,"afterColumn":1,"alignment":{"mode":"smart",)" +
      changed_row + "}]}\n";
  EXPECT_SAME_DOCUMENT(mask_seconds(r.out), expected);
}

TEST_F(CompareSmartTest, ACellFarBeyondTheSheetGridIsRefused) {
  WorkbookBuilder before;
  // Row 4000000000 is far past the 1048576 rows of an xlsx sheet, yet still fits an unsigned
  // 32-bit integer, so number parsing alone need not reject it.
  before.sheet("S", R"(<row r="1"><c r="A1"><v>1</v></c></row>)"
                    R"(<row r="4000000000"><c r="A4000000000"><v>1</v></c></row>)");
  WorkbookBuilder after;
  after.sheet("S", R"(<row r="1"><c r="A1"><v>1</v></c></row>)");
  EngineRun r = run_engine({"compare-xlsx-smart", write("b.xlsx", before), write("a.xlsx", after)});
  // A crash would also give an empty document, so the test first demands an ordinary exit and then
  // the exact message.
  EXPECT_FALSE(r.signaled);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vemora-engine: worksheet row is beyond the sheet grid: 4000000000\n");
}

// Rows of three distinct cells; the after sheet holds the same rows with `inserted` new
// rows spread through them.
std::string generated_rows(int rows, int inserted, int every) {
  std::string xml;
  int out = 0;
  int added = 0;
  for (int r = 0; r < rows; ++r) {
    // With every = 97 and inserted = 30 the new rows come before r = 97, 194, up to 2910, so all
    // 30 fit within 3000 rows. When inserted is 0 the first condition stops the test before the
    // modulo is reached.
    if (added < inserted && r > 0 && r % every == 0) {
      // Both kinds of row draw on the same counter, so row numbers stay consecutive and later
      // source rows are pushed down.
      const std::string n = std::to_string(++out);
      xml += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"str\"><v>new " + std::to_string(added) +
             "</v></c><c r=\"C" + n + "\"><v>0</v></c></row>";
      ++added;
    }
    const std::string n = std::to_string(++out);
    // Column A holds r, which makes each source row distinct even though the names in B repeat
    // after 17 rows. The formula points at its own row, so its text changes whenever the row is
    // shifted.
    xml += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + std::to_string(r) + "</v></c><c r=\"B" +
           n + "\" t=\"str\"><v>item " + std::to_string(r % 17) + "</v></c><c r=\"C" + n +
           "\"><f>A" + n + "*2</f><v>" + std::to_string(2 * r) + "</v></c></row>";
  }
  return xml;
}

TEST_F(CompareSmartTest, GeneratedRowsInsertedThroughoutAreReportedExactly) {
  WorkbookBuilder before;
  before.sheet("Data", generated_rows(3000, 0, 1));
  WorkbookBuilder after;
  after.sheet("Data", generated_rows(3000, 30, 97));
  EngineRun r = run_engine({"compare-xlsx-smart", write("b.xlsx", before), write("a.xlsx", after)});
  ASSERT_EQ(r.status, 0) << r.err;
  // The total number of records equals the number of rowInserted records, which rules out a change
  // of another kind.
  EXPECT_EQ(count(r.out, R"("kind":)"), 30u);
  EXPECT_EQ(count(r.out, R"("kind":"rowInserted")"), 30u);
  EXPECT_NE(r.out.find(R"("changeCount":30,)"), std::string::npos);
  // 9000 is 3000 source rows times 3 cells; the shifted formulas must add nothing to
  // formulaChanges.
  EXPECT_NE(r.out.find(R"("cells":9000,"valueChanges":0,"styleChanges":0,"formulaChanges":0,)"),
            std::string::npos);
  EXPECT_NE(r.out.find(R"("rowCount":3030,"columnCount":3,)"), std::string::npos);
  // The first inserted row stands before source row 97, so at display row 98.
  EXPECT_NE(r.out.find(R"("cell":"98행","before":"","after":"new 0 | 0",)"), std::string::npos);
}

}  // namespace
}  // namespace vemora
