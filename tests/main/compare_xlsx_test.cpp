// compare-xlsx end to end: the real binary on small workbooks, its document byte for
// byte, its error line and exit status.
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
using testing::PackageBuilder;
using testing::run_engine;
using testing::RunOptions;
using testing::TempDir;
using testing::WorkbookBuilder;

// Runs compare-xlsx on small workbooks and compares its document, its error line and its exit
// status exactly. The success tests cover cell records, added and deleted sheets, shared formulas
// and equal workbooks, with the elapsed time masked as S because it varies between runs. The
// failure tests expect status 1 and one line on standard error. Cells are paired by address here,
// so the cell records share the ending below, with mode "basic" and full confidence; records about
// a whole sheet carry no alignment.
constexpr const char* kBasic =
    R"("alignment":{"mode":"basic","confidence":1.0,"reason":"같은 셀 주소를 비교했습니다."}})";

// A styles part with two formats: General, and mm-dd-yy with one own attribute.
constexpr const char* kTwoFormats =
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>)"
    R"(<xf numFmtId="14" fontId="0" fillId="0" borderId="0" applyNumberFormat="1"/>)"
    R"(</cellXfs></styleSheet>)";

class CompareXlsxTest : public testing::WorkbookFilesTest {};

// Each cell of row 1 stands for one case: A1 a typed value, B1 a recalculated result, C1 a formula
// with an equal result, D1 a formula replaced by a value, E1 a format, F1 a shared string and G1 a
// removed cell. B2 and J3 are blank cells with a style, present on one side each.
TEST_F(CompareXlsxTest, CellRecordsOfEveryKindInPositionOrder) {
  WorkbookBuilder before;
  before
      .sheet("Sheet1", R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><f>A1*2</f><v>2</v></c>)"
                       R"(<c r="C1"><f>A1+1</f><v>2</v></c><c r="D1"><f>SUM(A1:A2)</f><v>3</v></c>)"
                       R"(<c r="E1" s="0"><v>10</v></c><c r="F1" t="s"><v>0</v></c>)"
                       R"(<c r="G1"><v>9</v></c></row>)"
                       R"(<row r="2"><c r="B2" s="1"/></row>)")
      .shared_strings({"줄\n바꿈\""})
      .styles(kTwoFormats);
  // F1 uses string index 0 on both sides while the tables differ, so a change shows up only if the
  // index is resolved to its text. The two texts also contain a line feed, a quote, a tab and a
  // backslash, which the document must escape.
  WorkbookBuilder after;
  after
      .sheet("Sheet1", R"(<row r="1"><c r="A1"><v>2</v></c><c r="B1"><f>A1*2</f><v>4</v></c>)"
                       R"(<c r="C1"><f>A1+2</f><v>2</v></c><c r="D1"><v>5</v></c>)"
                       R"(<c r="E1" s="1"><v>10</v></c><c r="F1" t="s"><v>0</v></c></row>)"
                       R"(<row r="2"><c r="A2" t="str"><v>new</v></c></row>)"
                       R"(<row r="3"><c r="J3" s="1"/></row>)")
      .shared_strings({"탭\t\\"})
      .styles(kTwoFormats);
  EngineRun r = run_engine({"compare-xlsx", write("b.xlsx", before), write("a.xlsx", after)});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The 6 cells are A1 to F1, the addresses present on both sides. The 6 value changes are A1, B1,
  // D1, F1, G1 and A2. E1 counts as one style change but gives two format records, and D1 gives a
  // calculated and a formula record, which brings changeCount to 10. B2 and J3 produce no record,
  // yet J3 still stretches the extent to 3 rows and 10 columns. Records go by row, then column,
  // and within a cell the value comes before the formula.
  std::string expected =
      std::string(
          R"({"seconds":S,"cells":6,"valueChanges":6,"styleChanges":1,"formulaChanges":2,)"
          R"("structureChanges":0,"commentChanges":0,"macroChanges":0,)"
          R"("sheets":[{"name":"Sheet1","beforeName":"Sheet1","afterName":"Sheet1",)"
          R"("beforeExists":true,"afterExists":true,"rowCount":3,"columnCount":10,)"
          R"("differenceCount":10}],"changeCount":10,)"
          R"("differenceSummary":{"entered":4,"calculated":2,"formula":2,"structure":0,)"
          R"("rowInserted":0,"rowDeleted":0,"columnInserted":0,"columnDeleted":0,"name":0,)"
          R"("comment":0,"hyperlink":0,"macro":0,"connection":0,"format":2,"protection":0},)"
          R"("changes":[)") +
      R"({"kind":"entered","sheet":"Sheet1","cell":"A1","before":"1","after":"2",)"
      R"("description":"입력값이 변경되었습니다.","beforeRow":0,"beforeColumn":0,"afterRow":0,)"
      R"("afterColumn":0,)" +
      kBasic +
      R"(,{"kind":"calculated","sheet":"Sheet1","cell":"B1","before":"2","after":"4",)"
      R"("description":"수식의 계산값이 변경되었습니다.","beforeRow":0,"beforeColumn":1,)"
      R"("afterRow":0,"afterColumn":1,)" +
      kBasic +
      R"(,{"kind":"formula","sheet":"Sheet1","cell":"C1","before":"=A1+1","after":"=A1+2",)"
      R"("description":"수식이 변경되었습니다.","beforeRow":0,"beforeColumn":2,"afterRow":0,)"
      R"("afterColumn":2,)" +
      kBasic +
      R"(,{"kind":"calculated","sheet":"Sheet1","cell":"D1","before":"3","after":"5",)"
      R"("description":"수식의 계산값이 변경되었습니다.","beforeRow":0,"beforeColumn":3,)"
      R"("afterRow":0,"afterColumn":3,)" +
      kBasic +
      R"~(,{"kind":"formula","sheet":"Sheet1","cell":"D1","before":"=SUM(A1:A2)","after":"5",)~"
      R"("description":"수식이 변경되었습니다.","beforeRow":0,"beforeColumn":3,"afterRow":0,)"
      R"("afterColumn":3,)" +
      kBasic +
      R"(,{"kind":"format","sheet":"Sheet1","cell":"E1 · 숫자 형식","before":"General",)"
      R"("after":"mm-dd-yy","description":"셀의 숫자 형식이 변경되었습니다.","beforeRow":0,)"
      R"("beforeColumn":4,"afterRow":0,"afterColumn":4,)" +
      kBasic +
      R"(,{"kind":"format","sheet":"Sheet1","cell":"E1 · 정렬/표시 속성","before":"",)"
      R"("after":"applyNumberFormat=1","description":"셀의 정렬/표시 속성이 변경되었습니다.",)"
      R"("beforeRow":0,"beforeColumn":4,"afterRow":0,"afterColumn":4,)" +
      kBasic +
      R"(,{"kind":"entered","sheet":"Sheet1","cell":"F1","before":"줄\n바꿈\"","after":"탭\t\\",)"
      R"("description":"입력값이 변경되었습니다.","beforeRow":0,"beforeColumn":5,"afterRow":0,)"
      R"("afterColumn":5,)" +
      kBasic +
      R"(,{"kind":"entered","sheet":"Sheet1","cell":"G1","before":"9","after":"",)"
      R"("description":"입력값이 변경되었습니다.","beforeRow":0,"beforeColumn":6,)"
      R"("afterRow":null,"afterColumn":null,)" +
      kBasic +
      R"(,{"kind":"entered","sheet":"Sheet1","cell":"A2","before":"","after":"new",)"
      R"("description":"입력값이 변경되었습니다.","beforeRow":null,"beforeColumn":null,)"
      R"("afterRow":1,"afterColumn":0,)" +
      kBasic + "]}\n";
  EXPECT_SAME_DOCUMENT(mask_seconds(r.out), expected);
}

TEST_F(CompareXlsxTest, AddedAndDeletedSheetsTakeTheirPlaceInTheAfterOrder) {
  WorkbookBuilder before;
  // Sheet B has a blank styled cell at C4, which gives no record of its own but sets B's extent to
  // 4 rows and 3 columns.
  before.sheet("A", R"(<row r="1"><c r="A1"><v>1</v></c></row>)")
      .sheet("B", R"(<row r="1"><c r="A1"><f>1+2</f><v>3</v></c></row>)"
                  R"(<row r="4"><c r="C4" s="0"/></row>)")
      .sheet("C", "");
  WorkbookBuilder after;
  after.sheet("A", R"(<row r="1"><c r="A1"><v>1</v></c></row>)")
      .sheet("C", "")
      .sheet("D", R"(<row r="2"><c r="B2"><v>7</v></c></row>)");
  EngineRun r = run_engine({"compare-xlsx", write("b.xlsx", before), write("a.xlsx", after)});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The after order is A, C, D, and the deleted B is expected between C and D. Only A1 of sheet A
  // exists on both sides, hence 1 cell. The sheets B and D each have 2 differences, one for the
  // sheet and one for its cell. B's cell held 1+2, but on a deleted sheet it is reported as an
  // entered value going from 3 to empty, with no formula record.
  std::string expected =
      std::string(
          R"({"seconds":S,"cells":1,"valueChanges":2,"styleChanges":0,"formulaChanges":0,)"
          R"("structureChanges":2,"commentChanges":0,"macroChanges":0,"sheets":[)"
          R"({"name":"A","beforeName":"A","afterName":"A","beforeExists":true,)"
          R"("afterExists":true,"rowCount":1,"columnCount":1,"differenceCount":0},)"
          R"({"name":"C","beforeName":"C","afterName":"C","beforeExists":true,)"
          R"("afterExists":true,"rowCount":0,"columnCount":0,"differenceCount":0},)"
          R"({"name":"B","beforeName":"B","afterName":null,"beforeExists":true,)"
          R"("afterExists":false,"rowCount":4,"columnCount":3,"differenceCount":2},)"
          R"({"name":"D","beforeName":null,"afterName":"D","beforeExists":false,)"
          R"("afterExists":true,"rowCount":2,"columnCount":2,"differenceCount":2}],)"
          R"("changeCount":4,"differenceSummary":{"entered":2,"calculated":0,"formula":0,)"
          R"("structure":2,"rowInserted":0,"rowDeleted":0,"columnInserted":0,)"
          R"("columnDeleted":0,"name":0,"comment":0,"hyperlink":0,"macro":0,"connection":0,)"
          R"("format":0,"protection":0},"changes":[)") +
      R"({"kind":"structure","sheet":"B","cell":"시트","before":"있음","after":"없음",)"
      R"("description":"시트가 삭제되었습니다.","beforeRow":null,"beforeColumn":null,)"
      R"("afterRow":null,"afterColumn":null},)"
      R"({"kind":"entered","sheet":"B","cell":"A1","before":"3","after":"",)"
      R"("description":"입력값이 변경되었습니다.","beforeRow":0,"beforeColumn":0,)"
      R"("afterRow":null,"afterColumn":null,)" +
      kBasic +
      R"(,{"kind":"structure","sheet":"D","cell":"시트","before":"없음","after":"있음",)"
      R"("description":"시트가 추가되었습니다.","beforeRow":null,"beforeColumn":null,)"
      R"("afterRow":null,"afterColumn":null},)"
      R"({"kind":"entered","sheet":"D","cell":"B2","before":"","after":"7",)"
      R"("description":"입력값이 변경되었습니다.","beforeRow":null,"beforeColumn":null,)"
      R"("afterRow":1,"afterColumn":1,)" +
      kBasic + "]}\n";
  EXPECT_SAME_DOCUMENT(mask_seconds(r.out), expected);
}

// Cells of shared formula groups over whole columns and whole rows read their master's
// ranges moved with them: against the same formulas written out, a cell that reads alike
// is no change, and a changed one shows its moved formula.
TEST_F(CompareXlsxTest, SharedFormulaCellsMoveWholeColumnAndRowRanges) {
  // Group 0 runs across columns and group 1 down rows. The first cell of each group holds the
  // formula, and the others carry just the group index, so their text has to be derived from their
  // distance to that first cell.
  WorkbookBuilder shared;
  shared.sheet(
      "S",
      R"(<row r="1"><c r="B1"><f t="shared" ref="B1:D1" si="0">SUM(F:G)</f><v>0</v></c>)"
      R"(<c r="C1"><f t="shared" si="0"/><v>0</v></c>)"
      R"(<c r="D1"><f t="shared" si="0"/><v>0</v></c></row>)"
      R"(<row r="2"><c r="A2"><f t="shared" ref="A2:A3" si="1">SUM(6:7)</f><v>0</v></c></row>)"
      R"(<row r="3"><c r="A3"><f t="shared" si="1"/><v>0</v></c></row>)");
  WorkbookBuilder written_out;
  written_out.sheet(
      "S",
      R"(<row r="1"><c r="B1"><f>SUM(F:G)</f><v>0</v></c><c r="C1"><f>SUM(G:I)</f><v>0</v></c>)"
      R"(<c r="D1"><f>SUM(H:I)</f><v>0</v></c></row>)"
      R"(<row r="2"><c r="A2"><f>SUM(6:7)</f><v>0</v></c></row>)"
      R"(<row r="3"><c r="A3"><f>SUM(7:9)</f><v>0</v></c></row>)");
  EngineRun r = run_engine({"compare-xlsx", write("b.xlsx", shared), write("a.xlsx", written_out)});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The before side of each record shows the derived formula, =SUM(G:H) and =SUM(7:8), so a wrong
  // shift would be visible in the text as well as in the count of 2.
  std::string expected =
      std::string(
          R"({"seconds":S,"cells":5,"valueChanges":0,"styleChanges":0,"formulaChanges":2,)"
          R"("structureChanges":0,"commentChanges":0,"macroChanges":0,)"
          R"("sheets":[{"name":"S","beforeName":"S","afterName":"S","beforeExists":true,)"
          R"("afterExists":true,"rowCount":3,"columnCount":4,"differenceCount":2}],)"
          R"("changeCount":2,"differenceSummary":{"entered":0,"calculated":0,"formula":2,)"
          R"("structure":0,"rowInserted":0,"rowDeleted":0,"columnInserted":0,)"
          R"("columnDeleted":0,"name":0,"comment":0,"hyperlink":0,"macro":0,"connection":0,)"
          R"("format":0,"protection":0},"changes":[)") +
      R"~({"kind":"formula","sheet":"S","cell":"C1","before":"=SUM(G:H)","after":"=SUM(G:I)",)~"
      R"("description":"수식이 변경되었습니다.","beforeRow":0,"beforeColumn":2,"afterRow":0,)"
      R"("afterColumn":2,)" +
      kBasic +
      R"~(,{"kind":"formula","sheet":"S","cell":"A3","before":"=SUM(7:8)","after":"=SUM(7:9)",)~"
      R"("description":"수식이 변경되었습니다.","beforeRow":2,"beforeColumn":0,"afterRow":2,)"
      R"("afterColumn":0,)" +
      kBasic + "]}\n";
  EXPECT_SAME_DOCUMENT(mask_seconds(r.out), expected);
}

TEST_F(CompareXlsxTest, IdenticalWorkbooksAndTheSummaryCommand) {
  WorkbookBuilder w;
  w.sheet("S", R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1" t="s"><v>0</v></c></row>)")
      .shared_strings({"x"});
  // One builder is written to two files, so the engine opens two separate but equal workbooks.
  std::string b = write("b.xlsx", w);
  std::string a = write("a.xlsx", w);

  EngineRun r = run_engine({"compare-xlsx", b, a});
  EXPECT_EQ(r.status, 0);
  EXPECT_SAME_DOCUMENT(
      mask_seconds(r.out),
      R"({"seconds":S,"cells":2,"valueChanges":0,"styleChanges":0,"formulaChanges":0,)"
      R"("structureChanges":0,"commentChanges":0,"macroChanges":0,"sheets":[)"
      R"({"name":"S","beforeName":"S","afterName":"S","beforeExists":true,)"
      R"("afterExists":true,"rowCount":1,"columnCount":2,"differenceCount":0}],)"
      R"("changeCount":0,"differenceSummary":{"entered":0,"calculated":0,"formula":0,)"
      R"("structure":0,"rowInserted":0,"rowDeleted":0,"columnInserted":0,)"
      R"("columnDeleted":0,"name":0,"comment":0,"hyperlink":0,"macro":0,"connection":0,)"
      R"("format":0,"protection":0},"changes":[]})"
      "\n");

  // The summary command takes the same two paths but prints just the totals and changeCount,
  // without sheets, differenceSummary or changes.
  EngineRun summary = run_engine({"compare-xlsx-smart-summary", b, a});
  EXPECT_EQ(summary.status, 0);
  EXPECT_EQ(summary.err, "");
  EXPECT_SAME_DOCUMENT(
      mask_seconds(summary.out),
      R"({"seconds":S,"cells":2,"valueChanges":0,"styleChanges":0,"formulaChanges":0,)"
      R"("structureChanges":0,"commentChanges":0,"macroChanges":0,"changeCount":0})"
      "\n");
}

TEST_F(CompareXlsxTest, FailuresPrintOneErrorLineAndNothingOnStandardOutput) {
  WorkbookBuilder good;
  good.sheet("S", R"(<row r="1"><c r="A1"><v>1</v></c></row>)");
  std::string ok = write("ok.xlsx", good);
  std::string missing = dir_.file("missing.xlsx");
  std::string text = dir_.write_file("text.xlsx", "hello");

  // Removes the part of the first sheet from the package while the rest of the workbook stays as
  // built, so the archive opens normally and the fault appears when the sheet is looked up.
  PackageBuilder no_part = good.package();
  no_part.remove(WorkbookBuilder::sheet_path(1));
  std::string part_missing = dir_.file("nopart.xlsx");
  // If this write failed, the case below would meet a file that does not exist and report a
  // different error, so the test stops here.
  ASSERT_TRUE(no_part.write(part_missing));

  WorkbookBuilder bad_index;
  // The cell asks for shared string 5 although this workbook is given no strings, so the fault
  // lies in the cell data and not in the package.
  bad_index.sheet("S", R"(<row r="1"><c r="A1" t="s"><v>5</v></c></row>)");
  std::string bad_string = write("badstring.xlsx", bad_index);

  // A relationship id holding a line feed, a tab and another control character.
  WorkbookBuilder bad_id;
  // Supplying xl/workbook.xml replaces the generated one, and its relationship id matches no
  // relationship. The hex escape \x01 ends before "id" because i is not a hex digit; a letter from
  // a to f there would be taken into the escape.
  bad_id.sheet("S", "").part(
      "xl/workbook.xml",
      "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
      "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"bad\n\t\x01id\"/></sheets></workbook>");
  std::string control = write("control.xlsx", bad_id);

  struct Case {
    const char* name;
    std::string before;
    std::string after;
    std::string err;
  };
  // The faulty file stands on the before side in some cases and on the after side in others, with
  // a good workbook opposite it. The last message is a raw string, so its backslashes are literal:
  // control characters must be printed as escapes, which keeps the error on one line.
  const std::vector<Case> cases = {
      {"missing before", missing, ok, "No such file or directory (os error 2)"},
      {"missing after", ok, missing, "No such file or directory (os error 2)"},
      {"not a zip", text, ok,
       "invalid Zip archive: could not find the end of the central directory"},
      {"sheet part missing", ok, part_missing, "specified file not found in archive"},
      {"cell stream fault", bad_string, ok, "shared string index is out of bounds"},
      {"control characters escaped", control, ok,
       R"(worksheet relationship not found: bad\n\t\u0001id)"},
  };
  for (const Case& c : cases) {
    // The cases share the same assertions, so the name is what tells a reader which of them
    // failed.
    SCOPED_TRACE(c.name);
    EngineRun r = run_engine({"compare-xlsx", c.before, c.after});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The table leaves out the program prefix and the final line feed; they are added here, and
    // the exact comparison also rules out a second line.
    EXPECT_EQ(r.err, "vemora-engine: " + c.err + "\n");
  }
}

TEST_F(CompareXlsxTest, ClosedOutputPipeIsAnErrorNotASignal) {
  WorkbookBuilder w;
  w.sheet("S", R"(<row r="1"><c r="A1"><v>1</v></c></row>)");
  std::string path = write("w.xlsx", w);
  RunOptions options;
  // Without a reader, writing to the pipe raises SIGPIPE, whose default action kills the process.
  // The engine has to survive that and see the failed write as an error.
  options.close_stdout = true;
  EngineRun r = run_engine({"compare-xlsx", path, path}, options);
  // Checked apart from the status, so that death by a signal is not confused with an ordinary exit
  // with status 1.
  EXPECT_FALSE(r.signaled);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vemora-engine: failed to write standard output: Broken pipe (os error 32)\n");
}

}  // namespace
}  // namespace vemora
