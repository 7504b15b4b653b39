// Workbook structure changes end to end: compare-xlsx on workbooks that differ in layout,
// protection, comments, hyperlinks, macros, defined names and charts, through the real
// binary.
#include <gtest/gtest.h>

#include <string>

#include "testing/compound_file_writer.hpp"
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

// Builds two workbooks that differ in one cell and in several things around the cells, and checks
// the records compare-xlsx prints for them. A single builder function makes both sides from a
// flag, so whatever does not depend on the flag or the comment text is equal by construction. The
// first test compares the whole document, including the order of the records. The second starts
// from two equal workbooks and damages one comments part, to show that such a fault ends the run
// without any document.
constexpr const char* kCommentsType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments";

// The text is pasted into the XML as it stands, so the caller must escape it: "확인 &amp; 완료" goes
// in and the record shows "확인 & 완료".
std::string comments_part(const std::string& text) {
  return R"(<comments><authors><author>Kim</author></authors><commentList>)"
         R"(<comment ref="B2" authorId="0"><text><r><t>)" +
         text + "</t></r></text></comment></commentList></comments>";
}

WorkbookBuilder workbook(bool after, const std::string& comment_text) {
  testing::VbaProjectPlan vba;
  testing::VbaModulePlan module;
  module.name = "Module1";
  // The after source has a CR LF line break, while the expected macro record shows a lone line
  // feed, so line ends are normalised before printing.
  module.source = after ? "Sub B()\r\nEnd Sub" : "Sub A()";
  vba.modules.push_back(module);
  WorkbookBuilder w;
  // The elements after the rows keep the order the worksheet schema asks for: protection, merges,
  // hyperlinks, page setup. The merge is the same on both sides, so the sheet structure record
  // comes from the page setup. The hyperlink has a location inside the workbook and therefore
  // needs no relationship.
  w.sheet("Data", R"(<row r="1"><c r="A1"><v>)" + std::string(after ? "2" : "1") + "</v></c></row>",
          std::string(after ? R"(<sheetProtection sheet="1"/>)" : "") +
              R"(<mergeCells><mergeCell ref="A1:B1"/></mergeCells>)" +
              R"(<hyperlinks><hyperlink ref="C3" location=")" + (after ? "Data!A1" : "Data!A2") +
              R"("/></hyperlinks>)" + (after ? R"(<pageSetup orientation="landscape"/>)" : ""))
      .sheet_relationships(1, std::string("<Relationship Id=\"rId1\" Type=\"") + kCommentsType +
                                  "\" Target=\"../comments1.xml\"/>")
      .part("xl/comments1.xml", comments_part(comment_text))
      .part("xl/vbaProject.bin", testing::build_vba_project(vba))
      .workbook_after_sheets(std::string(R"(<definedNames><definedName name="Rate">)") +
                             (after ? "Data!$B$2" : "Data!$B$1") + "</definedName></definedNames>");
  // The chart exists on the after side alone and no relationship to it is declared here; the first
  // test still expects a record for it.
  if (after) w.part("xl/charts/chart1.xml", R"(<chartSpace><chart/></chartSpace>)");
  return w;
}

class CompareStructureTest : public testing::WorkbookFilesTest {};

TEST_F(CompareStructureTest, StructureRecordsFollowTheCellRecords) {
  EngineRun r = run_engine({"compare-xlsx", write("before.xlsx", workbook(false, "확인")),
                            write("after.xlsx", workbook(true, "확인 &amp; 완료"))});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Ends a record that belongs to no particular cell. Comment and hyperlink records do have a
  // cell, so they spell out their positions.
  const std::string no_position =
      R"("beforeRow":null,"beforeColumn":null,"afterRow":null,"afterColumn":null})";
  // The 8 changes are one cell record and seven others, in the order sheet, macro, name, chart.
  // The sheet's differenceCount stays at 1 although four more records name Data, so it must not be
  // read as their total. Raw strings that contain a parenthesis followed by a quote, as in
  // "(VBA)", need the ~ delimiter or they would end early.
  const std::string expected =
      std::string(
          R"({"seconds":S,"cells":1,"valueChanges":1,"styleChanges":0,"formulaChanges":0,)"
          R"("structureChanges":1,"commentChanges":1,"macroChanges":1,)"
          R"("sheets":[{"name":"Data","beforeName":"Data","afterName":"Data",)"
          R"("beforeExists":true,"afterExists":true,"rowCount":1,"columnCount":1,)"
          R"("differenceCount":1}],"changeCount":8,)"
          R"("differenceSummary":{"entered":1,"calculated":0,"formula":0,"structure":2,)"
          R"("rowInserted":0,"rowDeleted":0,"columnInserted":0,"columnDeleted":0,"name":1,)"
          R"("comment":1,"hyperlink":1,"macro":1,"connection":0,"format":0,"protection":1},)"
          R"("changes":[)") +
      R"({"kind":"entered","sheet":"Data","cell":"A1","before":"1","after":"2",)"
      R"("description":"입력값이 변경되었습니다.","beforeRow":0,"beforeColumn":0,"afterRow":0,)"
      R"("afterColumn":0,"alignment":{"mode":"basic","confidence":1.0,)"
      R"("reason":"같은 셀 주소를 비교했습니다."}},)" +
      R"({"kind":"structure","sheet":"Data","cell":"시트 구조","before":"설정됨",)"
      R"("after":"설정됨","description":"행·열·병합·창 고정 또는 인쇄 구조가 변경되었습니다.",)" +
      no_position + "," +
      R"({"kind":"protection","sheet":"Data","cell":"시트 보호","before":"없음",)"
      R"("after":"sheet=1","description":"시트 보호 설정이 변경되었습니다.",)" +
      no_position + "," +
      R"({"kind":"comment","sheet":"Data","cell":"B2","before":"0:확인:legacy",)"
      R"("after":"0:확인 & 완료:legacy","description":"주석 또는 메모가 변경되었습니다.",)"
      R"("beforeRow":1,"beforeColumn":1,"afterRow":1,"afterColumn":1},)" +
      R"({"kind":"hyperlink","sheet":"Data","cell":"C3","before":"#Data!A2",)"
      R"("after":"#Data!A1","description":"하이퍼링크 대상이 변경되었습니다.",)"
      R"("beforeRow":2,"beforeColumn":2,"afterRow":2,"afterColumn":2},)" +
      R"~({"kind":"macro","sheet":"(VBA)","cell":"Module1","before":"Sub A()",)~"
      R"~("after":"Sub B()\nEnd Sub","description":"VBA 모듈 소스가 변경되었습니다.",)~" +
      no_position + "," +
      R"~({"kind":"name","sheet":"(워크북)","cell":"Rate · name=Rate","before":"Data!$B$1",)~"
      R"("after":"Data!$B$2","description":"정의된 이름이 변경되었습니다.",)" +
      no_position + "," +
      R"~({"kind":"structure","sheet":"(워크북)","cell":"시각 객체 · chart1.xml",)~"
      R"("before":"없음","after":"<chartSpace > · <chart >",)"
      R"("description":"차트·도형·이미지 객체가 변경되었습니다.",)" +
      no_position + "]}\n";
  EXPECT_SAME_DOCUMENT(mask_seconds(r.out), expected);
}

TEST_F(CompareStructureTest, AStructureFaultFailsTheWholeComparison) {
  WorkbookBuilder before = workbook(false, "same");
  WorkbookBuilder after = workbook(false, "same");
  // This path was already filled by workbook(), and the test relies on the new content taking its
  // place. "Total" has column letters but no row number, so it cannot be read as a cell reference.
  after.part("xl/comments1.xml",
             R"(<comments><commentList><comment ref="Total"><t>x</t></comment></commentList>)"
             R"(</comments>)");
  EngineRun r =
      run_engine({"compare-xlsx", write("before.xlsx", before), write("after.xlsx", after)});
  EXPECT_EQ(r.status, 1);
  // The cells themselves could be compared, but no partial document may be printed once the
  // comments turn out to be unreadable.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vemora-engine: invalid cell reference\n");
}

}  // namespace
}  // namespace vemora
