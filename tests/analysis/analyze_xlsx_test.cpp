// analyze-xlsx end to end: the real binary on small workbooks, its document byte for byte
// or read back with the JSON reader, its error line and exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json_reader.hpp"
#include "support/json_value.hpp"
#include "testing/assert_ok.hpp"
#include "testing/package_builder.hpp"
#include "testing/run_engine.hpp"
#include "testing/same_document.hpp"
#include "workbook/cell_reference.hpp"

namespace vemora {
namespace {

using testing::EngineRun;
using testing::run_engine;
using testing::WorkbookBuilder;

// One row of cells with the given formulas, at A1, B1, C1, ...; a formula is written as
// given (XML-escaped by the caller).
std::string formula_row(uint32_t row, const std::vector<std::string>& formulas) {
  // Rows are counted from 0 here and from 1 in the file, so formula_row(9, ...) writes row 10 with
  // cells A10, B10 and on. The cells carry no cached values.
  std::string data = "<row r=\"" + std::to_string(row + 1) + "\">";
  for (size_t i = 0; i < formulas.size(); ++i) {
    data += "<c r=\"" + format_cell_address(row, static_cast<uint32_t>(i)) + "\"><f>" +
            formulas[i] + "</f></c>";
  }
  return data + "</row>";
}

// Each test builds a small workbook, and the fixture writes it to a file and runs the binary on
// it. analyze returns the text for exact comparison, and analyze_json parses the same text for
// tests that look at single values.
class AnalyzeXlsxTest : public testing::WorkbookFilesTest {
 protected:
  // Runs analyze-xlsx on `w` with the further arguments; expects success and returns the
  // document without its line feed.
  std::string analyze(const WorkbookBuilder& w, std::vector<std::string> focus = {}) {
    std::vector<std::string> args{"analyze-xlsx", write("w.xlsx", w)};
    args.insert(args.end(), focus.begin(), focus.end());
    EngineRun r = run_engine(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(r.out.empty());
    // EXPECT does not stop the test, and back() on an empty string is undefined, so an empty
    // output has to leave here.
    if (r.out.empty()) return "";
    EXPECT_EQ(r.out.back(), '\n');
    // The first line feed is also the last byte, which proves that the document is a single line.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
    return r.out.substr(0, r.out.size() - 1);
  }
  JsonValue analyze_json(const WorkbookBuilder& w, std::vector<std::string> focus = {}) {
    Result<JsonValue> value = parse_json(analyze(w, std::move(focus)));
    EXPECT_OK(value);
    return value.ok() ? std::move(value).value() : JsonValue();
  }
};

// The result of find is dereferenced unchecked, so the document must have a summary that holds
// `key`.
uint64_t summary(const JsonValue& doc, const char* key) {
  return doc.find("summary")->find(key)->as_unsigned();
}

// The risks as "{sheet}!{cell} {kind} {severity} {message}", in document order.
std::vector<std::string> risk_lines(const JsonValue& doc) {
  std::vector<std::string> out;
  for (const JsonValue& r : doc.find("risks")->as_array()) {
    out.push_back(r.find("sheet")->as_string() + "!" + r.find("cell")->as_string() + " " +
                  r.find("kind")->as_string() + " " + r.find("severity")->as_string() + " " +
                  r.find("message")->as_string());
  }
  return out;
}

// The ids stay in document order, so comparing the list tests the sorting of the nodes as well as
// their presence.
std::vector<std::string> node_ids(const JsonValue& doc) {
  std::vector<std::string> out;
  for (const JsonValue& n : doc.find("nodes")->as_array()) out.push_back(n.find("id")->as_string());
  return out;
}

// SUM(A1:A3) gives three edges and B2 in the second formula one more, hence 4. A1 and A3 are not
// in the sheet but still become nodes with a null formula, as does A2, which holds a plain value.
// The text "x\y" adds no edge and shows the JSON escaping of quotes and backslashes.
TEST_F(AnalyzeXlsxTest, WritesTheWholeDocument) {
  WorkbookBuilder w;
  w.sheet("Data",
          R"j(<row r="2"><c r="A2"><v>5</v></c><c r="B2"><f>SUM(A1:A3)</f><v>5</v></c></row>)j"
          R"j(<row r="3"><c r="C3"><f>B2*"x\y"</f></c></row>)j");
  EXPECT_SAME_DOCUMENT(analyze(w),
            R"j({"summary":{"formulaCells":2,"dependencyEdges":4,"volatileFormulas":0,)j"
            R"j("externalReferences":0,"brokenReferences":0,"circularCells":0},)j"
            R"j("nodes":[{"id":"Data!A1","sheet":"Data","cell":"A1","formula":null},)j"
            R"j({"id":"Data!A2","sheet":"Data","cell":"A2","formula":null},)j"
            R"j({"id":"Data!A3","sheet":"Data","cell":"A3","formula":null},)j"
            R"j({"id":"Data!B2","sheet":"Data","cell":"B2","formula":"SUM(A1:A3)"},)j"
            R"j({"id":"Data!C3","sheet":"Data","cell":"C3","formula":"B2*\"x\\y\""}],)j"
            R"j("edges":[{"from":"Data!B2","to":"Data!A1"},{"from":"Data!B2","to":"Data!A2"},)j"
            R"j({"from":"Data!B2","to":"Data!A3"},{"from":"Data!C3","to":"Data!B2"}],)j"
            R"j("risks":[],"truncated":false})j");
}

TEST_F(AnalyzeXlsxTest, WorkbooksWithoutFormulasAndTheFocusCell) {
  WorkbookBuilder w;
  w.sheet("Sheet1", R"(<row r="1"><c r="A1"><v>1</v></c></row>)");
  // None of the runs below meets a formula, so they share this summary and differ only in their
  // nodes.
  const std::string empty_summary =
      R"({"summary":{"formulaCells":0,"dependencyEdges":0,"volatileFormulas":0,)"
      R"("externalReferences":0,"brokenReferences":0,"circularCells":0},)";
  EXPECT_SAME_DOCUMENT(analyze(w), empty_summary + R"("nodes":[],"edges":[],"risks":[],"truncated":false})");
  // A sheet without a cell is no focus.
  EXPECT_EQ(analyze(w, {"Sheet1"}), analyze(w));
  // The focus address is normalized from $b$2 to B2, and it is listed as a node even though the
  // sheet has no such cell.
  EXPECT_SAME_DOCUMENT(analyze(w, {"Sheet1", "$b$2"}),
            empty_summary + R"("nodes":[{"id":"Sheet1!B2","sheet":"Sheet1","cell":"B2",)"
                            R"("formula":null}],"edges":[],"risks":[],"truncated":false})");
  EXPECT_SAME_DOCUMENT(analyze(w, {"", ""}), empty_summary + R"("nodes":[{"id":"!","sheet":"","cell":"",)"
                                                  R"("formula":null}],"edges":[],"risks":[],)"
                                                  R"("truncated":false})");
}

TEST_F(AnalyzeXlsxTest, MarksCellsOnCycles) {
  struct Case {
    std::string name;
    std::string sheet_data;
    uint64_t circular;
  };
  std::vector<std::string> ring;
  // Cell A1 refers to A2, A2 to A3 and so on. The remainder closes the ring: i = 299 gives A300,
  // and i = 300 gives 300 % 300 + 1 = 1, so A300 refers back to A1.
  for (uint32_t i = 1; i <= 300; ++i) ring.push_back("A" + std::to_string(i % 300 + 1) + "+1");
  std::string long_ring;
  for (uint32_t i = 0; i < 300; ++i) long_ring += formula_row(i, {ring[i]});
  // Only cells on a ring count. In the first case B1 refers to A1 but nothing leads back to it, so
  // the count is 1. In the last, A1, B1 and C1 form one ring and B1 and D1 another, which makes 4
  // cells, while E1 merely refers to A1.
  const Case cases[] = {
      {"self reference", formula_row(0, {"A1+1", "A1"}), 1},
      {"two cells", formula_row(0, {"B1+1", "A1*2"}), 2},
      {"long ring", long_ring, 300},
      // Two rings through B1 and a cell that only leads into them.
      {"rings sharing a cell", formula_row(0, {"B1", "C1+D1", "A1", "B1", "A1"}), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkbookBuilder w;
    w.sheet("S", c.sheet_data);
    JsonValue doc = analyze_json(w);
    EXPECT_EQ(summary(doc, "circularCells"), c.circular);
    // Every risk must be a circular one, so the final comparison also shows that these formulas
    // raise no other kind. The longest ring has 300 cells and stays below the 500 risks a document
    // lists.
    size_t risks = 0;
    for (const JsonValue& r : doc.find("risks")->as_array()) {
      EXPECT_EQ(r.find("kind")->as_string(), "circularReference");
      EXPECT_EQ(r.find("severity")->as_string(), "high");
      EXPECT_EQ(r.find("message")->as_string(), "순환 참조 고리에 포함됩니다.");
      ++risks;
    }
    EXPECT_EQ(risks, c.circular);
  }
}

TEST_F(AnalyzeXlsxTest, AppliesEachRiskRule) {
  // The two sides of the fan-out threshold: H1 with 100 direct references is not reported, and I1
  // with 101 is.
  std::string range_100 = "SUM(A1:A100)";
  std::string range_101 = "SUM(A1:A101)";
  // 1024 and 1025 bytes, the longer one partly of three-byte characters.
  std::string exact(1024, '1');
  // Two quotes, 1020 letters and one character of three bytes make 1025 bytes but only 1023
  // characters, so the length in the expected message shows that bytes are counted.
  std::string longer = "\"" + std::string(1020, 'x') + "\xED\x95\x9C\"";
  WorkbookBuilder w;
  // The formulas fill A1 to L1. A1 and B1 each call two volatile functions but give one risk
  // naming one of them, and C1 must be named RANDBETWEEN, not RAND. D1 expects a match inside a
  // longer name, E1 and F1 expect brackets in either order to count as external, and G1 and L1
  // expect letter case to be ignored.
  w.sheet("R", formula_row(0, {"RANDBETWEEN(1,6)+NOW()", "RAND()+INDIRECT(A1)", "RANDBETWEEN(1,2)",
                               "snow()", "Table1[Amount]", "]x[", "#ref!+1", range_100, range_101,
                               exact, longer, "cell(\"row\")"}));
  JsonValue doc = analyze_json(w);
  // The five are A1, B1, C1, D1 and L1; a formula counts once however many volatile functions it
  // calls.
  EXPECT_EQ(summary(doc, "volatileFormulas"), 5u);
  EXPECT_EQ(summary(doc, "externalReferences"), 2u);
  EXPECT_EQ(summary(doc, "brokenReferences"), 1u);
  // Severity outranks the address: K1 comes after L1 because its risk is low and that of L1 is
  // medium.
  EXPECT_EQ(risk_lines(doc),
            (std::vector<std::string>{
                "R!E1 externalReference high 외부 워크북을 참조합니다.",
                "R!F1 externalReference high 외부 워크북을 참조합니다.",
                "R!G1 brokenReference high 깨진 #REF! 참조가 있습니다.",
                "R!A1 volatileFormula medium 휘발성 함수 NOW을(를) 사용합니다.",
                "R!B1 volatileFormula medium 휘발성 함수 INDIRECT을(를) 사용합니다.",
                "R!C1 volatileFormula medium 휘발성 함수 RANDBETWEEN을(를) 사용합니다.",
                "R!D1 volatileFormula medium 휘발성 함수 NOW을(를) 사용합니다.",
                "R!I1 highFanOut medium 직접 참조가 101개입니다.",
                "R!L1 volatileFormula medium 휘발성 함수 CELL을(를) 사용합니다.",
                "R!K1 longFormula low 수식 길이가 1025자입니다.",
            }));
}

TEST_F(AnalyzeXlsxTest, OrdersRisksAndCutsThemAt500) {
  WorkbookBuilder w;
  w.sheet("Sheet1", formula_row(0, {"", "#REF!"}) + formula_row(1, {"#REF!"}) +
                        formula_row(9, {"#REF!", "NOW()"}))
      .sheet("A", R"(<row r="1"><c r="1A"><f>NOW()</f></c><c r="ZZ"><f>NOW()</f></c></row>)");
  // Within one severity the sheet name decides, so A precedes Sheet1 although it was added second.
  // Then comes the column and after it the row as a number: A2, A10, B1.
  EXPECT_EQ(risk_lines(analyze_json(w)),
            (std::vector<std::string>{
                "Sheet1!A2 brokenReference high 깨진 #REF! 참조가 있습니다.",
                "Sheet1!A10 brokenReference high 깨진 #REF! 참조가 있습니다.",
                "Sheet1!B1 brokenReference high 깨진 #REF! 참조가 있습니다.",
                // Cells whose address does not parse come after those that do, by text.
                "A!1A volatileFormula medium 휘발성 함수 NOW을(를) 사용합니다.",
                "A!ZZ volatileFormula medium 휘발성 함수 NOW을(를) 사용합니다.",
                "Sheet1!B10 volatileFormula medium 휘발성 함수 NOW을(를) 사용합니다.",
            }));

  std::string many;
  // Two rows of 200 and one of 101 make 501 broken references, one more than the list can hold.
  for (uint32_t row = 0; row < 3; ++row) {
    many += formula_row(row, std::vector<std::string>(row < 2 ? 200 : 101, "#REF!"));
  }
  WorkbookBuilder w501;
  w501.sheet("S", many);
  JsonValue doc = analyze_json(w501);
  // The cut applies to the lists alone; the summary still counts all 501.
  EXPECT_EQ(doc.find("risks")->as_array().size(), 500u);
  EXPECT_EQ(summary(doc, "brokenReferences"), 501u);
  EXPECT_EQ(doc.find("nodes")->as_array().size(), 501u - 1);  // 500 nodes at most
  EXPECT_TRUE(doc.find("truncated")->as_bool());
}

TEST_F(AnalyzeXlsxTest, RangesExpandUpToTheLimit) {
  WorkbookBuilder w;
  // Columns A to CV are 100 and rows 2 to 101 are 100, so the first range expands to 10000 edges.
  // CW adds a column, which makes 10100 cells, and that range is expected to add only 2 edges.
  // Both ranges start in row 2 so that the formulas in row 1 do not refer to themselves.
  w.sheet("S", formula_row(0, {"SUM(A2:CV101)", "SUM(A2:CW101)"}));
  JsonValue doc = analyze_json(w);
  EXPECT_EQ(summary(doc, "dependencyEdges"), 10000u + 2u);
  EXPECT_TRUE(doc.find("truncated")->as_bool());
}

TEST_F(AnalyzeXlsxTest, CrossSheetReferencesWithQuotedAndUnicodeNames) {
  WorkbookBuilder w;
  // The second sheet's name is decomposed in the workbook and composed in the formula.
  w.sheet("Sheet1", formula_row(0, {"'매출 자료'!B3+'Cafe\xCC\x81'!A1+sheet2!A1"}))
      .sheet("매출 자료", R"(<row r="3"><c r="B3"><f>Sheet1!A1*2</f></c></row>)")
      .sheet("Caf\xC3\xA9", formula_row(0, {"1"}));
  JsonValue doc = analyze_json(w);
  // The sheet name has its last letter as one code point (C3 A9), while the formula spells it as a
  // plain e followed by a combining accent (CC 81); both must end up as a single node. No sheet is
  // called sheet2, yet its cell is listed under the name used in the formula. The order is by
  // bytes: capital C, capital S, small s, then Hangul.
  EXPECT_EQ(node_ids(doc),
            (std::vector<std::string>{"Café!A1", "Sheet1!A1", "sheet2!A1", "매출 자료!B3"}));
  // Sheet1!A1 and the B3 cell it names refer to each other; the other two nodes lead nowhere.
  EXPECT_EQ(summary(doc, "circularCells"), 2u);
  std::vector<std::string> edges;
  for (const JsonValue& e : doc.find("edges")->as_array()) {
    edges.push_back(e.find("from")->as_string() + " -> " + e.find("to")->as_string());
  }
  // Edges are ordered by their source and then by their target, in the same order as the nodes.
  EXPECT_EQ(edges,
            (std::vector<std::string>{"Sheet1!A1 -> Café!A1", "Sheet1!A1 -> sheet2!A1",
                                      "Sheet1!A1 -> 매출 자료!B3", "매출 자료!B3 -> Sheet1!A1"}));
}

TEST_F(AnalyzeXlsxTest, FocusKeepsCellsWithinThreeSteps) {
  // A chain: A1 <- A2 <- ... <- A8 (each refers to the one above), and B1 refers to A1,
  // whose formula is empty.
  std::string chain;
  // formula_row counts from 0, so the number put after "A" names the row above: row = 1 writes A2
  // with the formula A1.
  for (uint32_t row = 1; row < 8; ++row) {
    chain += formula_row(row, {"A" + std::to_string(row)});
  }
  WorkbookBuilder w;
  w.sheet("S", formula_row(0, {"", "A1"}) + chain);
  JsonValue doc = analyze_json(w, {"S", "a3"});
  // Selected: A3, then A2 and A4, then A1 and A5, then B1 and A6; A7 is four steps away.
  EXPECT_EQ(node_ids(doc),
            (std::vector<std::string>{"S!A1", "S!A2", "S!A3", "S!A4", "S!A5", "S!A6", "S!B1"}));
  // Steps are taken along references in both directions. The six edges are A2 to A1, A3 to A2, A4
  // to A3, A5 to A4, A6 to A5 and B1 to A1; the one from A7 to A6 is dropped because A7 is not
  // selected.
  EXPECT_EQ(doc.find("edges")->as_array().size(), 6u);
  EXPECT_TRUE(doc.find("truncated")->as_bool());

  // A cell referred to by 600 cells keeps 500 of them.
  WorkbookBuilder wide;
  std::string rows;
  // Six rows of 100 cells, starting in row 2 so that A1 itself stays free of a formula.
  for (uint32_t row = 1; row <= 6; ++row) {
    rows += formula_row(row, std::vector<std::string>(100, "$A$1"));
  }
  wide.sheet("S", rows);
  JsonValue wide_doc = analyze_json(wide, {"S", "A1"});
  // The focus cell takes one of the 500 places, which leaves 499 referring cells with one edge
  // each.
  EXPECT_EQ(node_ids(wide_doc).size(), 500u);
  EXPECT_EQ(wide_doc.find("edges")->as_array().size(), 499u);
  EXPECT_TRUE(wide_doc.find("truncated")->as_bool());
}

TEST_F(AnalyzeXlsxTest, WithoutFocusShowsTheFirst500CellsByBytes) {
  std::string rows;
  for (uint32_t row = 0; row < 600; ++row) rows += formula_row(row, {"1"});
  WorkbookBuilder w;
  w.sheet("Sheet1", rows);
  JsonValue doc = analyze_json(w);
  std::vector<std::string> ids = node_ids(doc);
  ASSERT_EQ(ids.size(), 500u);
  // Ids are compared as text, not as addresses, so A10 and A100 come before A2.
  EXPECT_EQ(ids[0], "Sheet1!A1");
  EXPECT_EQ(ids[1], "Sheet1!A10");
  EXPECT_EQ(ids[2], "Sheet1!A100");
  EXPECT_TRUE(doc.find("truncated")->as_bool());
}

TEST_F(AnalyzeXlsxTest, FailuresAreOneErrorLine) {
  std::string too_many;
  // 199 rows of 1000 formulas and a last one of 1001 make 200001, one more than 200000.
  for (uint32_t row = 0; row < 200; ++row) {
    too_many += formula_row(row, std::vector<std::string>(row == 199 ? 1001 : 1000, "1"));
  }
  std::string too_wide;
  // Each formula refers to 100 x 100 = 10000 cells, the most that the range test above sees
  // expanded. 101 of them give 1010000 references from only 101 formulas, so this case fails on
  // references and not on formula cells.
  for (uint32_t row = 0; row < 101; ++row) too_wide += formula_row(row, {"A1:CV100"});
  WorkbookBuilder bad_xml;
  bad_xml.sheet("S", R"(<row r="1"><c r="A1"><f>A1</c></row>)");
  WorkbookBuilder cells;
  cells.sheet("S", too_many);
  WorkbookBuilder references;
  references.sheet("S", too_wide);
  WorkbookBuilder orphan;
  // The cell points to shared formula 3, but no cell in the sheet defines it.
  orphan.sheet("S", R"(<row r="1"><c r="A1"><f t="shared" si="3"/></c></row>)");
  // Starts from the package with too many formulas, so the expected message also shows that the
  // absent workbook part is reported before any formulas are counted.
  testing::PackageBuilder no_workbook = cells.package();
  no_workbook.remove("xl/workbook.xml");

  struct Case {
    std::string name;
    std::string path;
    std::string message;  // empty: only its form is checked
  };
  // The files are written while this array is being built, so all of them are in place before the
  // first run.
  const Case cases[] = {
      {"missing file", dir_.file("missing.xlsx"), "No such file or directory (os error 2)"},
      {"not a zip", dir_.write_file("plain.xlsx", "plain text"), ""},
      {"no workbook part", dir_.write_file("nowb.xlsx", no_workbook.build()),
       "specified file not found in archive"},
      {"malformed worksheet", write("bad.xlsx", bad_xml), ""},
      {"too many formula cells", write("cells.xlsx", cells),
       "formula dependency graph exceeds the safe analysis limit"},
      {"too many references", write("refs.xlsx", references),
       "formula dependency graph exceeds the safe analysis limit"},
      {"shared formula without master", write("orphan.xlsx", orphan),
       "shared formula master was not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineRun r = run_engine({"analyze-xlsx", c.path, "S", "A1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // rfind from position 0 tests for a prefix. ASSERT leaves the test when it fails, so an empty
    // error text does not reach the next line, where size() - 1 would wrap around.
    ASSERT_EQ(r.err.rfind("vemora-engine: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    if (!c.message.empty()) {
      EXPECT_EQ(r.err, "vemora-engine: " + c.message + "\n");
    }
  }
}

}  // namespace
}  // namespace vemora
