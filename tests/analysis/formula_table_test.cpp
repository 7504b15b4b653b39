#include "analysis/formula_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/assert_ok.hpp"
#include "testing/package_builder.hpp"

namespace vemora {
namespace {

using testing::WorkbookBuilder;
using Ids = std::vector<std::string>;

TEST(ExtractReferences, QualifiesExpandsAndSortsReferences) {
  struct Case {
    std::string formula;
    Ids expected;
  };
  const Case cases[] = {
      {"SUM(A1:A3)", {"Data!A1", "Data!A2", "Data!A3"}},
      {"Sheet2!A1:B2", {"Sheet2!A1", "Sheet2!A2", "Sheet2!B1", "Sheet2!B2"}},
      {"Sheet2!A1:Sheet3!B2", {"Sheet2!A1", "Sheet3!B2"}},
      {"'My ''Q1'' data'!C3", {"My 'Q1' data!C3"}},
      {"$A$1+a1+A1", {"Data!A1"}},
      {"sheet1!A1", {"sheet1!A1"}},
      {"LOG10(A1)&\"B2\"", {"Data!A1", "Data!B2", "Data!LOG10"}},
      // The first end is kept as written; the expansion is canonical.
      {"A01:A02", {"Data!A01", "Data!A1", "Data!A2"}},
      {":A1", {}},
      // Blanks around the colon still make a range; anything else does not.
      {"A1 :\u3000A2", {"Data!A1", "Data!A2"}},
      {"A1\u00A0\u2003:\u205FA3", {"Data!A1", "Data!A2", "Data!A3"}},
      {"A1\u200B:A3", {"Data!A1", "Data!A3"}},  // a zero-width space is no white space
      {"A1 - A3", {"Data!A1", "Data!A3"}},
      {"B3:A1", {"Data!A1", "Data!A2", "Data!A3", "Data!B1", "Data!B2", "Data!B3"}},
      // A range end on its own sheet: the previous sheet carries over.
      {"Sheet2!B1:B2+C1", {"Data!C1", "Sheet2!B1", "Sheet2!B2"}},
      // Ranges that are too large, or whose ends have no position, keep their two ends.
      {"A1:A10001", {"Data!A1", "Data!A10001"}},
      {"A0:A2", {"Data!A0", "Data!A2"}},
      {"A1:XFD1048576", {"Data!A1", "Data!XFD1048576"}},
      // Chained ranges close on the previous end.
      {"A1:A2:A3", {"Data!A1", "Data!A2", "Data!A3"}},
      // Letters that fold to S, and sheet names normalised to NFC.
      {"\u017F1", {"Data!S1"}},
      {"'Cafe\xCC\x81'!A1", {"Caf\xC3\xA9!A1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula);
    EXPECT_EQ(extract_references(c.formula, "Data"), c.expected);
  }
}

TEST(ExtractReferences, ExpandsRangesUpToTheLimit) {
  Ids full = extract_references("A1:CV100", "S");
  ASSERT_EQ(full.size(), 10000u);
  EXPECT_EQ(full.front(), "S!A1");
  EXPECT_EQ(full.back(), "S!Z99");  // byte order: Z after CV
  EXPECT_EQ(extract_references("A1:CW100", "S"), (Ids{"S!A1", "S!CW100"}));
}

TEST(ExtractReferences, CollectionStopsAtTheLimitOfDistinctIds) {
  ReferenceIds ids;
  ReferenceCollector collector;
  // Repetitions do not count; distinct ids do, as soon as the limit is certain.
  std::string repeated;
  for (int i = 0; i < 5000; ++i) repeated += "A1:CV100+";
  EXPECT_TRUE(collector.collect(repeated + "B1", "S", ids, 10000));
  EXPECT_EQ(collector.collected().size(), 10000u);
  EXPECT_FALSE(collector.collect(repeated + "CW1", "S", ids, 10000));
  EXPECT_TRUE(collector.collect("A1:CV100", "S", ids, 10000));

  // Past the first 64 rectangles, repeated ones are still recognised, and the limit still
  // counts distinct ids only: 70 ranges of 3 x 2 cells, 140 rows apart, then repetitions.
  std::string many;
  for (int i = 0; i < 70; ++i) {
    many += "A" + std::to_string(1 + 2 * i) + ":C" + std::to_string(2 + 2 * i) + "+";
  }
  for (int i = 0; i < 3000; ++i) many += "A139:C140+A1:C2+";
  EXPECT_TRUE(collector.collect(many + "C1", "S", ids, 420));
  EXPECT_EQ(collector.collected().size(), 420u);
  EXPECT_FALSE(collector.collect(many + "D1", "S", ids, 420));
  EXPECT_EQ(extract_references(many + "A1:C140", "S").size(), 420u);
}

TEST(CellPosition, ReadsUpperCaseAddresses) {
  struct Case {
    std::string address;
    std::optional<CellPosition> expected;
  };
  const Case cases[] = {
      {"A1", CellPosition{0, 0}},
      {"AB12", CellPosition{11, 27}},
      {"A01", CellPosition{0, 0}},
      {"XFD1048576", CellPosition{1048575, 16383}},
      {"A4294967295", CellPosition{4294967294u, 0}},
      {"A4294967296", std::nullopt},
      {"A0", std::nullopt},
      {"A", std::nullopt},
      {"1", std::nullopt},
      {"A1B", std::nullopt},
      {"", std::nullopt},
      {"ZZZZZZZ1", std::nullopt},  // the column leaves 32 bits
      // Lower-case letters are not refused; they give other columns.
      {"a1", CellPosition{0, 32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(cell_position(c.address), c.expected);
  }
}

// The formula table as texts: id, formula and references of each cell, in table order.
struct CellText {
  std::string id;
  std::string formula;
  Ids references;
  friend bool operator==(const CellText&, const CellText&) = default;
};
void PrintTo(const CellText& c, std::ostream* os) {
  *os << c.id << " = " << c.formula << " -> " << ::testing::PrintToString(c.references);
}

std::vector<CellText> table_text(const FormulaTable& table) {
  std::vector<CellText> out;
  for (const FormulaCell& cell : table.cells) {
    CellText t{table.ids.text(cell.id), table.formula_of(cell), {}};
    for (uint32_t id : table.references_of(cell)) t.references.push_back(table.ids.text(id));
    out.push_back(std::move(t));
  }
  return out;
}

class LoadFormulaGraphTest : public testing::WorkbookFilesTest {
 protected:
  Result<FormulaTable> load(const WorkbookBuilder& w) {
    return load_formula_graph(write("w.xlsx", w));
  }
};

TEST_F(LoadFormulaGraphTest, ReadsFormulaCellsOfEverySheet) {
  WorkbookBuilder w;
  w.sheet("Data",
          R"(<row r="1"><c r="A1"><v>1</v></c><c r="$b$2"><f>SUM(A1:A3)</f><v>1</v></c>)"
          R"(<c r="C1"><f>&amp;&#65;1</f></c><c r="D1"><f/></c><c r="E1" t="str"><f t="array">)"
          R"(</f></c><c r="F1"/><c><f>A1</f></c><x:c xmlns:x="urn:x" r="G1"><x:f>A1</x:f></x:c>)"
          R"(</row>)")
      .sheet("Caf\xC3\xA9", R"(<row r="1"><c r="a1"><f>Data!B2</f></c></row>)");
  Result<FormulaTable> table = load(w);
  ASSERT_OK(table);
  EXPECT_EQ(table_text(*table), (std::vector<CellText>{
                                    {"Caf\xC3\xA9!A1", "Data!B2", {"Data!B2"}},
                                    {"Data!B2", "SUM(A1:A3)", {"Data!A1", "Data!A2", "Data!A3"}},
                                    {"Data!C1", "&A1", {"Data!A1"}},
                                    {"Data!D1", "", {}},
                                    {"Data!E1", "", {}},
                                    {"Data!G1", "A1", {"Data!A1"}},
                                }));
}

TEST_F(LoadFormulaGraphTest, ExpandsSharedFormulasFromTheirMasters) {
  WorkbookBuilder w;
  w.sheet(
      "S",
      R"(<row r="1"><c r="B1"><f t="shared" si="0" ref="B1:B3">A1*2</f></c></row>)"
      R"(<row r="2"><c r="B2"><f t="shared" si="0"/></c><c r="C2"><f t="shared" si="0"/></c></row>)"
      R"(<row r="3"><c r="B3"><f t="shared" si="0"></f></c></row>)"
      // A later master with the same index replaces the earlier one.
      R"(<row r="4"><c r="A4"><f t="shared" si="0">$A$1+Z9</f></c><c r="B4"><f t="shared" si="0"/></c></row>)");
  Result<FormulaTable> table = load(w);
  ASSERT_OK(table);
  EXPECT_EQ(table_text(*table), (std::vector<CellText>{
                                    {"S!A4", "$A$1+Z9", {"S!A1", "S!Z9"}},
                                    {"S!B1", "A1*2", {"S!A1"}},
                                    {"S!B2", "A2*2", {"S!A2"}},
                                    {"S!B3", "A3*2", {"S!A3"}},
                                    {"S!B4", "$A$1+AA9", {"S!A1", "S!AA9"}},
                                    {"S!C2", "B2*2", {"S!B2"}},
                                }));
}

// A long formula reaches the reader in several pieces, split wherever its buffer ends,
// also inside a character; the text is the same as written.
TEST_F(LoadFormulaGraphTest, LongFormulaTextKeepsItsCharacters) {
  std::string text = "\"";
  for (int i = 0; i < 200000; ++i) text += "\xED\x95\x9C";
  text += "\"&amp;B1";
  WorkbookBuilder w;
  w.sheet("S", "<row r=\"1\"><c r=\"A1\"><f>" + text + "</f></c></row>");
  Result<FormulaTable> table = load(w);
  ASSERT_OK(table);
  ASSERT_EQ(table->cells.size(), 1u);
  std::string formula = table->formula_of(table->cells[0]);
  EXPECT_EQ(formula.size(), 600000u + 5u);
  EXPECT_TRUE(formula == text.substr(0, text.size() - 7) + "&B1");
}

// Sheets that name one part each get its cells; the part is read once for all of them.
TEST_F(LoadFormulaGraphTest, SheetsNamingOnePartAreRefused) {
  WorkbookBuilder w;
  w.sheet("A", R"(<row r="1"><c r="B1"><f>A1</f></c></row>)")
      .sheet("B", "")
      .part(
          "xl/_rels/workbook.xml.rels",
          R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
          R"(<Relationship Id="rId1" Type="x" Target="worksheets/sheet1.xml"/>)"
          R"(<Relationship Id="rId2" Type="x" Target="worksheets/sheet1.xml"/>)"
          R"(</Relationships>)");
  Result<FormulaTable> table = load(w);
  ASSERT_FALSE(table.ok());
  EXPECT_EQ(table.error(), "worksheet part is named by more than one sheet: xl/worksheets/sheet1.xml");
}

TEST_F(LoadFormulaGraphTest, ReportsTheFirstFault) {
  struct Case {
    std::string name;
    std::string sheet_data;
    std::string expected;
  };
  const Case cases[] = {
      {"child before its master",
       R"(<row r="1"><c r="B2"><f t="shared" si="0"/></c><c r="B1"><f t="shared" si="0">A1</f></c></row>)",
       "shared formula master was not found"},
      {"unknown index",
       R"(<row r="1"><c r="B1"><f t="shared" si="0">A1</f></c><c r="B2"><f t="shared" si="1"/></c></row>)",
       "shared formula master was not found"},
      {"no index", R"(<row r="1"><c r="B1"><f t="shared">A1</f></c></row>)",
       "shared formula is missing its index"},
      {"no position", R"(<row r="1"><c r="A0"><f t="shared" si="0">A1</f></c></row>)",
       "shared formula has an invalid cell address"},
      {"bad character reference", R"(<row r="1"><c r="A1"><f>&#0;</f></c></row>)",
       "invalid character reference: 0x0 character is not permitted in XML"},
      {"mismatched end tag", R"(<row r="1"><c r="A1"><f>A1</g></c></row>)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkbookBuilder w;
    w.sheet("S", c.sheet_data);
    Result<FormulaTable> table = load(w);
    ASSERT_FALSE(table.ok());
    if (!c.expected.empty()) {
      EXPECT_EQ(table.error(), c.expected);
    }
  }
}

TEST_F(LoadFormulaGraphTest, MissingWorksheetPartAndBadPackages) {
  WorkbookBuilder w;
  w.sheet("S", "");
  testing::PackageBuilder p = w.package();
  p.remove(WorkbookBuilder::sheet_path(1));
  std::string path = dir_.file("missing.xlsx");
  ASSERT_TRUE(p.write(path));
  Result<FormulaTable> table = load_formula_graph(path);
  ASSERT_FALSE(table.ok());
  EXPECT_EQ(table.error(), "specified file not found in archive");

  std::string not_zip = dir_.write_file("plain.xlsx", "not a zip");
  EXPECT_EQ(load_formula_graph(not_zip).error().rfind("invalid Zip archive", 0), 0u);
  testing::PackageBuilder unsafe = w.package();
  unsafe.add("../evil.xml", "x");
  std::string unsafe_path = dir_.file("unsafe.xlsx");
  ASSERT_TRUE(unsafe.write(unsafe_path));
  EXPECT_EQ(load_formula_graph(unsafe_path).error(), "archive contains an unsafe entry path");
}

std::string formula_cells(size_t count, const std::string& formula) {
  std::string data = "<row r=\"1\">";
  for (size_t i = 0; i < count; ++i) {
    data += "<c r=\"" +
            format_cell_address(static_cast<uint32_t>(i / 1000), static_cast<uint32_t>(i % 1000)) +
            "\"><f>" + formula + "</f></c>";
  }
  return data + "</row>";
}

TEST_F(LoadFormulaGraphTest, LimitsTheNumberOfCellsAndReferences) {
  {
    WorkbookBuilder w;
    w.sheet("S", formula_cells(kMaxFormulaCells, "1"));
    Result<FormulaTable> table = load(w);
    ASSERT_OK(table);
    EXPECT_EQ(table->cells.size(), kMaxFormulaCells);
  }
  {
    // The next cell fails even when it would only replace a stored one.
    WorkbookBuilder w;
    w.sheet("S",
            formula_cells(kMaxFormulaCells, "1") + R"(<row r="2"><c r="A1"><f>2</f></c></row>)");
    Result<FormulaTable> table = load(w);
    ASSERT_FALSE(table.ok());
    EXPECT_EQ(table.error(), kGraphLimitText);
  }
  {
    // 100 cells of 10000 references each reach the total exactly; one more reference
    // passes it, also when it is repeated in a cell that replaces an earlier one.
    WorkbookBuilder w;
    w.sheet("S", formula_cells(100, "A1:CV100"));
    ASSERT_OK(load(w));
    w.sheet("T", R"(<row r="1"><c r="A1"><f>B1</f></c></row>)");
    Result<FormulaTable> table = load(w);
    ASSERT_FALSE(table.ok());
    EXPECT_EQ(table.error(), kGraphLimitText);
  }
}

}  // namespace
}  // namespace vemora
