/*
 * Checks which records, counters and errors a structural comparison of two workbooks yields for
 * sheet layout, protection, comments, hyperlinks, VBA, defined names and package parts such as
 * charts. Each test describes two workbooks with WorkbookBuilder; compare() builds them in memory,
 * reads and pairs their sheets, runs the comparison and returns an Outcome. line() flattens a
 * record into one string, so a list of expected strings fixes order, texts and positions together.
 */
#include "xlsx_compare/structure_comparison.hpp"

#include <gtest/gtest.h>

#include "testing/assert_ok.hpp"
#include "testing/compound_file_writer.hpp"
#include "testing/package_builder.hpp"
#include "workbook/sheet_list.hpp"
#include "xlsx_compare/compare_workbooks.hpp"

namespace vemora {
namespace {

using testing::WorkbookBuilder;

// In a package, a sheet points to its comments part by a relationship of this type; the hyperlink
// type below does the same for the target behind a hyperlink's r:id.
constexpr const char* kCommentsType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments";
constexpr const char* kHyperlinkType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";

// A record as one line: kind|sheet|cell|before|after|description, then the positions
// that are set as " br= bc= ar= ac= r= c=".
std::string line(const CellChange& c) {
  std::string text = std::string(c.kind) + "|" + c.sheet + "|" + c.cell + "|" + c.before + "|" +
                     c.after + "|" + std::string(c.description);
  // An unset position adds nothing, which keeps it distinct from 0: a changed comment at A10 gives
  // "br=9 bc=0", while an added comment has no br or bc at all.
  auto position = [&](const char* name, const std::optional<uint32_t>& value) {
    if (value) text += std::string(" ") + name + "=" + std::to_string(*value);
  };
  position("br", c.before_row);
  position("bc", c.before_column);
  position("ar", c.after_row);
  position("ac", c.after_column);
  position("r", c.row);
  position("c", c.column);
  // Placed here so that each record any test converts is also required to carry no alignment.
  EXPECT_FALSE(c.alignment.has_value());
  return text;
}

// What one comparison left behind: records in the order they were appended, and an error that
// stays empty when the status was ok.
struct Outcome {
  std::vector<std::string> records;
  ComparisonCounters counters;
  std::string error;
};

// Each step feeds the next: archives, sheet lists, pairs, then the comparison. A null rules
// pointer goes unchanged to both the pairing and the comparison.
Outcome compare(const WorkbookBuilder& before, const WorkbookBuilder& after,
                const ComparisonRules* rules = nullptr) {
  Outcome outcome;
  auto before_package = zip::Archive::open_memory(before.build());
  auto after_package = zip::Archive::open_memory(after.build());
  EXPECT_OK(before_package);
  EXPECT_OK(after_package);
  auto before_sheets = read_sheet_list(*before_package);
  auto after_sheets = read_sheet_list(*after_package);
  EXPECT_OK(before_sheets);
  EXPECT_OK(after_sheets);
  std::vector<SheetPair> pairs = pair_sheets(*before_sheets, *after_sheets, rules);
  std::vector<CellChange> changes;
  Status status =
      compare_workbook_structure(*before_package, *after_package, *before_sheets, *after_sheets,
                                 pairs, rules, outcome.counters, changes);
  if (!status.ok()) outcome.error = status.error();
  // Runs whatever the status was, so records appended before a failure stay visible beside the
  // error.
  for (const CellChange& change : changes) outcome.records.push_back(line(change));
  return outcome;
}

// The list has a single author, which the authorId 0 in comment() refers to. Arguments are pasted
// in unescaped here, in comment() and in relationship(), so they must already be valid XML.
std::string comments_part(const std::string& comments) {
  return "<comments><authors><author>Kim</author></authors><commentList>" + comments +
         "</commentList></comments>";
}

std::string comment(const std::string& ref, const std::string& text) {
  return "<comment ref=\"" + ref + "\" authorId=\"0\"><text><t>" + text + "</t></text></comment>";
}

// An internal target is resolved against the part that owns the relationship, so
// "../comments1.xml" from a sheet leads to xl/comments1.xml. Pass external for a target outside
// the package, such as a web address.
std::string relationship(const std::string& id, const std::string& type, const std::string& target,
                         bool external = false) {
  return "<Relationship Id=\"" + id + "\" Type=\"" + type + "\" Target=\"" + target + "\"" +
         (external ? " TargetMode=\"External\"" : "") + "/>";
}

testing::VbaModulePlan module_plan(const std::string& name, const std::string& source) {
  testing::VbaModulePlan module;
  module.name = name;
  module.source = source;
  return module;
}

std::string vba_project(const std::vector<std::pair<std::string, std::string>>& modules) {
  testing::VbaProjectPlan plan;
  for (const auto& [name, source] : modules) plan.modules.push_back(module_plan(name, source));
  return testing::build_vba_project(plan);
}

// A workbook with one record of every row of the record table against `rich(false)`.
WorkbookBuilder rich(bool changed) {
  // Entries that stay equal sit next to the changed ones: the comment at A10, Module2, the name
  // Rate and the image must yield no record.
  WorkbookBuilder w;
  // Protection moves in opposite directions on the two sheets: Sheet1 gains it and Sheet2 loses
  // it, so both a missing before side and a missing after side are covered.
  w.sheet("Sheet1", R"(<row r="1"><c r="A1"><v>1</v></c></row>)",
          std::string(changed ? R"(<sheetProtection sheet="1" objects="1"/>)" : "") +
              R"(<mergeCells><mergeCell ref="A1:B1"/>)" +
              (changed ? R"(<mergeCell ref="C1:D1"/>)" : "") +
              R"(</mergeCells><hyperlinks><hyperlink ref="B2:C3" r:id="rId2"/></hyperlinks>)")
      .sheet_relationships(
          1, relationship("rId1", kCommentsType, "../comments1.xml") +
                 relationship("rId2", kHyperlinkType,
                              changed ? "https://new.example/" : "https://old.example/", true))
      .part("xl/comments1.xml",
            comments_part(comment("B2", changed ? "after" : "before") + comment("A10", "kept") +
                          (changed ? comment("C3", "new") : "")))
      .sheet("Sheet2", "", changed ? "" : R"(<sheetProtection sheet="1"/>)")
      .part("xl/vbaProject.bin",
            vba_project({{"Module1", changed ? "Sub A()\r\nEnd Sub" : "Sub A()\nEnd Sub\n"},
                         {"Module2", "' same"}}))
      .workbook_before_sheets(changed ? R"(<workbookProtection lockStructure="1"/>)" : "")
      .workbook_after_sheets(
          std::string("<definedNames>") +
          R"(<definedName name="Rate" localSheetId="0">Sheet1!$B$2</definedName>)" +
          (changed ? R"(<definedName name="Total">Sheet1!$A$9</definedName>)"
                   : R"(<definedName name="Total">Sheet1!$A$1</definedName>)") +
          "</definedNames>")
      .part("xl/pivotCache/pivotCacheDefinition1.xml",
            std::string(R"(<pivotCacheDefinition refreshDate="1" recordCount=")") +
                (changed ? "2" : "1") + R"("/>)");
  // One part exists only before and another only after, so the workbook-level records include a
  // removal (the external link) and an addition (the chart).
  if (!changed) {
    w.part("xl/externalLinks/externalLink1.xml", R"(<externalLink><externalBook/></externalLink>)");
  } else {
    w.part("xl/charts/chart2.xml", R"(<chartSpace><chart name="Chart 2"/></chartSpace>)");
  }
  w.part("xl/media/image1.png", "same pixels");
  return w;
}

TEST(StructureComparison, EveryRecordInProductionOrder) {
  // Two equal builds must give nothing; that ties the records below to what the changed flag
  // switches.
  Outcome same = compare(rich(false), rich(false));
  EXPECT_EQ(same.error, "");
  EXPECT_TRUE(same.records.empty());

  Outcome o = compare(rich(false), rich(true));
  EXPECT_EQ(o.error, "");
  // Order matters: Sheet1, Sheet2, VBA, names, workbook protection, connections, pivot parts,
  // visual objects. Module1 is built with "\n" before and "\r\n" after, yet both texts show "\n",
  // so the difference that remains is the missing final line break. The pivot text shows
  // recordCount going from 1 to 2 and leaves out refreshDate.
  const std::vector<std::string> expected = {
      "structure|Sheet1|시트 구조|설정됨|설정됨|행·열·병합·창 고정 또는 인쇄 구조가 "
      "변경되었습니다.",
      "protection|Sheet1|시트 보호|없음|objects=1;sheet=1|시트 보호 설정이 변경되었습니다.",
      "comment|Sheet1|B2|0:before:legacy|0:after:legacy|주석 또는 메모가 변경되었습니다. br=1 "
      "bc=1 ar=1 ac=1 r=1 c=1",
      "comment|Sheet1|C3||0:new:legacy|주석 또는 메모가 변경되었습니다. ar=2 ac=2 r=2 c=2",
      "hyperlink|Sheet1|B2:C3|https://old.example/|https://new.example/|하이퍼링크 대상이 "
      "변경되었습니다. br=1 bc=1 ar=1 ac=1 r=1 c=1",
      "protection|Sheet2|시트 보호|sheet=1|없음|시트 보호 설정이 변경되었습니다.",
      "macro|(VBA)|Module1|Sub A()\nEnd Sub\n|Sub A()\nEnd Sub|VBA 모듈 소스가 변경되었습니다.",
      "name|(워크북)|Total · name=Total|Sheet1!$A$1|Sheet1!$A$9|정의된 이름이 변경되었습니다.",
      "protection|(워크북)|워크북 보호|없음|lockStructure=1|워크북 보호 설정이 변경되었습니다.",
      "connection|(워크북)|데이터 연결 · externalLink1.xml|<externalLink > · <externalBook >|"
      "없음|데이터 연결 또는 외부 참조가 변경되었습니다.",
      "structure|(워크북)|피벗 테이블 · pivotCacheDefinition1.xml|<pivotCacheDefinition "
      "recordCount=1>|<pivotCacheDefinition recordCount=2>|피벗 테이블 또는 캐시 구성이 "
      "변경되었습니다.",
      "structure|(워크북)|시각 객체 · Chart 2|없음|<chartSpace > · <chart name=Chart 2>|"
      "차트·도형·이미지 객체가 변경되었습니다.",
  };
  EXPECT_EQ(o.records, expected);
  // Three records have the kind "structure", but only the sheet layout record is counted; the
  // pivot and chart records leave this at 1.
  EXPECT_EQ(o.counters.structure_changes, 1u);
  EXPECT_EQ(o.counters.comment_changes, 2u);
  EXPECT_EQ(o.counters.macro_changes, 1u);
  // Structural differences must leave the cell comparison's counters alone.
  EXPECT_EQ(o.counters.cells + o.counters.value_changes + o.counters.style_changes +
                o.counters.formula_changes,
            0u);
}

// A layout record says whether each side has layout settings, not which ones: one merge against
// two reads "설정됨|설정됨", and losing the only merge reads "설정됨|없음". The last two cases show that
// neither the order of merges nor the order of attributes counts as a change.
TEST(StructureComparison, LayoutRecordTexts) {
  struct Case {
    std::string before;  // the worksheet's XML after sheetData
    std::string after;
    std::string record;  // "" for none
  };
  const std::string merge = R"(<mergeCells><mergeCell ref="A1:B1"/></mergeCells>)";
  const std::string two_merges =
      R"(<mergeCells><mergeCell ref="A1:B1"/><mergeCell ref="C1:D1"/></mergeCells>)";
  const Case cases[] = {
      {merge, two_merges, "설정됨|설정됨"},
      {merge, "", "설정됨|없음"},
      {"", merge, "없음|설정됨"},
      {two_merges, R"(<mergeCells><mergeCell ref="C1:D1"/><mergeCell ref="A1:B1"/></mergeCells>)",
       ""},
      {R"(<pageMargins left="1" right="2"/>)", R"(<pageMargins right="2" left="1"/>)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before + " / " + c.after);
    WorkbookBuilder before, after;
    before.sheet("S", "", c.before);
    after.sheet("S", "", c.after);
    Outcome o = compare(before, after);
    EXPECT_EQ(o.error, "");
    if (c.record.empty()) {
      EXPECT_TRUE(o.records.empty());
      EXPECT_EQ(o.counters.structure_changes, 0u);
    } else {
      // Must be an ASSERT, since the next line reads records[0], which does not exist in an empty
      // vector.
      ASSERT_EQ(o.records.size(), 1u);
      EXPECT_EQ(o.records[0], "structure|S|시트 구조|" + c.record +
                                  "|행·열·병합·창 고정 또는 인쇄 구조가 변경되었습니다.");
      EXPECT_EQ(o.counters.structure_changes, 1u);
    }
  }
}

TEST(StructureComparison, OnlyPairedIncludedSheetsAreCompared) {
  const std::string protect = R"(<sheetProtection sheet="1"/>)";
  WorkbookBuilder before, after;
  before.sheet("Data", "", protect).sheet("Gone", "").sheet("Skip", "").sheet("Old", "");
  after.sheet("Values", "")
      .sheet("Skip", "", protect)
      .sheet("New", "", protect)
      .sheet("Added", "", protect);
  ComparisonRules rules;
  // Data and Values are compared although their names differ, and the record carries the after
  // name, Values.
  rules.sheet_mappings = std::vector<SheetMapping>{{"Data", "Values"}, {"Old", "New"}};
  // Skip differs in protection but is excluded on both sides. New is only the after name of the
  // pair Old and New, and excluding it is enough to drop the pair. Gone and Added have no partner,
  // so Added's protection is not reported either.
  rules.excluded_sheets = std::vector<std::string>{"Skip", "New"};
  Outcome o = compare(before, after, &rules);
  EXPECT_EQ(o.error, "");
  const std::vector<std::string> expected = {
      "protection|Values|시트 보호|sheet=1|없음|시트 보호 설정이 변경되었습니다.",
  };
  EXPECT_EQ(o.records, expected);
}

TEST(StructureComparison, CommentsAndHyperlinksAreLocated) {
  // The comments relationship is added here, so targets holds just the hyperlink relationships,
  // whose ids must match the r:id values in links.
  auto workbook = [](const std::string& comments, const std::string& links,
                     const std::string& targets) {
    WorkbookBuilder w;
    w.sheet("S", "", "<hyperlinks>" + links + "</hyperlinks>")
        .sheet_relationships(1, relationship("c", kCommentsType, "../comments1.xml") + targets)
        .part("xl/comments1.xml", comments_part(comments));
    return w;
  };
  Outcome o = compare(
      workbook(
          comment("B2", "x") + comment("A10", "x") + comment("D4", "gone") + comment("E5", "same"),
          R"(<hyperlink ref="A1" location="Sheet2!A1"/><hyperlink ref="C7:D8" r:id="h"/>)",
          relationship("h", kHyperlinkType, "a.pdf")),
      workbook(comment("B2", "y") + comment("A10", "y") + comment("E5", "same"),
               R"(<hyperlink ref="A1" location="Sheet3!A1"/><hyperlink ref="C7:D8" r:id="h"/>)"
               R"(<hyperlink ref="Z1" r:id="nothing"/>)",
               relationship("h", kHyperlinkType, "a.pdf")));
  EXPECT_EQ(o.error, "");
  // B2 stands before A10 in the comments part, but A10 is reported first. Positions are 0-based,
  // so A10 is row 9, column 0. The removed D4 has no ar or ac, and its r and c take the before
  // position. A link's location is shown with a leading "#". The unchanged E5 and C7:D8 give
  // nothing, nor does Z1, whose r:id matches no relationship.
  const std::vector<std::string> expected = {
      "comment|S|A10|0:x:legacy|0:y:legacy|주석 또는 메모가 변경되었습니다. br=9 bc=0 ar=9 "
      "ac=0 r=9 c=0",
      "comment|S|B2|0:x:legacy|0:y:legacy|주석 또는 메모가 변경되었습니다. br=1 bc=1 ar=1 ac=1 "
      "r=1 c=1",
      "comment|S|D4|0:gone:legacy||주석 또는 메모가 변경되었습니다. br=3 bc=3 r=3 c=3",
      "hyperlink|S|A1|#Sheet2!A1|#Sheet3!A1|하이퍼링크 대상이 변경되었습니다. br=0 bc=0 ar=0 "
      "ac=0 r=0 c=0",
  };
  EXPECT_EQ(o.records, expected);
  EXPECT_EQ(o.counters.comment_changes, 3u);
}

// Differences are reported per module where possible. One record for the whole project stands in
// when a side cannot be read, or when the modules agree but the bytes do not.
TEST(StructureComparison, VbaModulesThenProject) {
  const std::string two = vba_project({{"Module1", "Sub A()\r\nEnd Sub"}, {"Sheet1", "' s"}});
  const std::string same_sources = [] {
    // The same sources with another code page: other bytes, equal modules.
    testing::VbaProjectPlan plan;
    plan.code_page = 949;
    // The line break also differs from the "\r\n" in two, and the "bytes only" case expects no
    // Module1 record for it.
    plan.modules.push_back(module_plan("Module1", "Sub A()\nEnd Sub"));
    plan.modules.push_back(module_plan("Sheet1", "' s"));
    return testing::build_vba_project(plan);
  }();
  const std::string unreadable = "not a compound file";
  struct Case {
    const char* name;
    // An empty optional means the workbook has no VBA part, unlike the unreadable text, which is a
    // part that cannot be parsed.
    std::optional<std::string> before;
    std::optional<std::string> after;
    std::vector<std::string> records;
  };
  const std::string module_changed = "|VBA 모듈 소스가 변경되었습니다.";
  const std::string project_changed = "|VBA 프로젝트가 변경되었습니다.";
  const Case cases[] = {
      {"added",
       std::nullopt,
       two,
       {"macro|(VBA)|Module1||Sub A()\nEnd Sub" + module_changed,
        "macro|(VBA)|Sheet1||' s" + module_changed}},
      {"removed, unreadable before",
       unreadable,
       std::nullopt,
       {"macro|(VBA)|VBA 프로젝트|있음|없음" + project_changed}},
      {"bytes only", two, same_sources, {"macro|(VBA)|VBA 프로젝트|있음|있음" + project_changed}},
      {"unreadable after",
       two,
       unreadable,
       {"macro|(VBA)|VBA 프로젝트|있음|있음" + project_changed}},
      {"unreadable both, same bytes", unreadable, unreadable, {}},
      {"same", two, two, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkbookBuilder before, after;
    before.sheet("S", "");
    after.sheet("S", "");
    if (c.before) before.part("xl/vbaProject.bin", *c.before);
    // The part name differs in case from the before side on purpose. The "same" case expects no
    // records, so the part must be found whatever its case.
    if (c.after) after.part("xl/VBAProject.bin", *c.after);
    Outcome o = compare(before, after);
    // An unreadable project is not an error: the comparison still ends with an ok status.
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.records, c.records);
    // Project records count as macro changes just as module records do.
    EXPECT_EQ(o.counters.macro_changes, c.records.size());
  }
}

// A name is matched by its attributes, not by its name alone. Adding hidden="1" to Rate therefore
// gives one added and one removed entry, even though both refer to S!$B$2.
TEST(StructureComparison, DefinedNameAttributesChangeTheKey) {
  WorkbookBuilder before, after;
  before.sheet("S", "").workbook_after_sheets(
      R"(<definedNames><definedName name="Rate" localSheetId="0">S!$B$2</definedName>)"
      R"(<definedName name="Blank">x</definedName></definedNames>)");
  after.sheet("S", "").workbook_after_sheets(
      R"(<definedNames><definedName name="Rate" localSheetId="0" hidden="1">S!$B$2)"
      R"(</definedName><definedName name="Blank"></definedName></definedNames>)");
  Outcome o = compare(before, after);
  // Attributes in the key are sorted, so hidden comes before name although the XML has it last,
  // and the records follow the same order. Blank keeps its key and only loses its text, so it
  // gives one record with an empty after side.
  const std::vector<std::string> expected = {
      "name|(워크북)|Blank · name=Blank|x||정의된 이름이 변경되었습니다.",
      "name|(워크북)|Rate · hidden=1;localSheetId=0;name=Rate||S!$B$2|정의된 이름이 "
      "변경되었습니다.",
      "name|(워크북)|Rate · localSheetId=0;name=Rate|S!$B$2||정의된 이름이 변경되었습니다.",
  };
  EXPECT_EQ(o.records, expected);
}

// Each case breaks one reader and expects its message unaltered; where both sides are broken, the
// message shows which was read first.
TEST(StructureComparison, ReaderErrorsEndTheComparison) {
  struct Case {
    const char* name;
    WorkbookBuilder before;
    WorkbookBuilder after;
    std::string expected;
  };
  auto with_comment = [](const std::string& ref) {
    WorkbookBuilder w;
    w.sheet("S", "")
        .sheet_relationships(1, relationship("c", kCommentsType, "../comments1.xml"))
        .part("xl/comments1.xml", comments_part(comment(ref, "x")));
    return w;
  };
  // Takes the whole worksheet XML, so the markup can be malformed from the root element on.
  auto bad_sheet = [](const std::string& xml) {
    WorkbookBuilder w;
    w.sheet_xml("S", xml);
    return w;
  };
  WorkbookBuilder plain;
  plain.sheet("S", "");
  WorkbookBuilder bad_chart;
  bad_chart.sheet("S", "").part("xl/charts/chart1.xml", "<c a='1' a='2'/>");
  // In the second case position 11 is the 0-based offset just past "<worksheet>", which is 11
  // characters long. The layout and protection cases share the same before sheet: its faulty
  // sheetProtection goes unreported while layouts are read, and surfaces once the after side is
  // sound.
  Case cases[] = {
      {"comment key", plain, with_comment("Total"), "invalid cell reference"},
      {"before side first", bad_sheet("<worksheet></sheetData>"),
       bad_sheet("<worksheet><row r='1' r='2'/></worksheet>"),
       "mismatched end tag: expected `</worksheet>`, found `</sheetData>` at position 11"},
      {"after side", plain, bad_sheet("<worksheet><row r='1' r='2'/></worksheet>"),
       "attribute `r` is repeated"},
      // Both layouts are read before either protection.
      {"layouts first", bad_sheet("<worksheet><sheetProtection a a/></worksheet>"),
       bad_sheet("<worksheet><col x x/></worksheet>"), "attribute `x` has no value"},
      {"protection", bad_sheet("<worksheet><sheetProtection a a/></worksheet>"), plain,
       "attribute `a` has no value"},
      {"chart", plain, bad_chart, "attribute `a` is repeated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compare(c.before, c.after).error, c.expected);
  }
}

}  // namespace
}  // namespace vemora
