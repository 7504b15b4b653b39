// The references, lengths and risk facts of shared formula children worked out from their
// masters, checked against the children's translated texts scanned in full.
#include "analysis/shared_references.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "analysis/formula_table.hpp"
#include "testing/assert_ok.hpp"
#include "testing/package_builder.hpp"
#include "workbook/shared_formula.hpp"

namespace vemora {
namespace {

using Ids = std::vector<std::string>;

// Masters of every kind of reference the two patterns read differently: sheet prefixes
// quoted and unquoted (which moving can change), ranges within and across sheets, names
// and string literals, digits and marks that are no ASCII, rows that do not fit, and the
// texts the risk rules look for.
const std::vector<std::string> kMasters = {
    "A1+B2*C3",
    "$A$1+$B2+C$3+SUM($D$4:E5)",
    "SUM(A1:B10)+'My Sheet'!C4+'x''y'!$D5+Sheet2!E6",
    "IF(A1=\"B2\",\"C3\"\"D4\",E5)&\"F6",
    "LOG10(A1)+HEX2DEC(B2)+A1B2+R1C1+_A1+.B2+a1+b2:c3",
    "A0+B1",
    "A00012+$B$0007+C$00+$D01",
    "XFD1+ZZZ2+ZZ3+A1",
    "A1048576+XFD1048576+B99999999999999+C99999999999999999999+D9223372036854775807",
    "SUM(1,2)+TRUE",
    "\xE1\x84\x80!A1*1.1+'\xED\x91\x9C 1'!B2",
    // Moved references inside sheet names, quoted and not.
    "Q1!A1+A1!B2+Q1!A1:Q1!B3+'A1'!C3+'a''B2'!D4+x\xCC\x81"
    "A1!B2",
    // Digits past the moved ones, and marks that join a moved reference to a name.
    "A1\xD9\xA3+B2\xD9\xA3\xD9\xA4:C3+A1\xC2\xB2!B2+A1\xCC\x81",
    // Ranges: chained, across sheets, too large, with ends that clamp or do not parse.
    "A1:A2:A3+S2!B1:B2+C1+A1:S2!B2+S2!A1:S2!B2:C3+A1:CV100+A1:CW100+A0:B2+B3:A1",
    ":A1+A1 : B2+A1\xE3\x80\x80:\xE3\x80\x80"
    "B3+A1-B2",
    "$A1:$A3+A$1:C$1+A1:$B$2+XFD1048575:XFD1048576",
    "NOW()+INDIRECT(A1)+OFFSET(B2,1,1)+#REF!+[1]S!A1+T1[x]+SNOW(C3)",
    "rand()+cell(\"x\",A1)+A1#REF!B2+#REF!A1",
    "A1+A1+A1+A1+A1+B2+A1+A11",
};

// Masters with whole-column and whole-row ranges, whose ends the translation moves in text
// that the pattern reads as it stands: they change a child's length only, unless an end
// stands inside a match (a digit that is no ASCII after a column end makes a reference of
// it), when the children whose move rewrites an end are left to the translation.
const std::vector<std::string> kRangeMasters = {
    "SUM(F:G)+SUM(6:7)+A1+'My Sheet'!1:2+Sheet2!C:C+Z:ZZZ+A:B\xD9\xA3",
    "SUM(F:G)+SUM(6:7)+A1+'My Sheet'!1:2+Sheet2!C:C+Z:ZZZ+'a\"b'!C:C&\"x\"",
    "SUM($C:$C)+SUM($1:$1)+B2",
    "SUM(01:2)+C3+SUM(9:99)+SUM(ZZX:ZZZ)+x\xCC\x81"
    "1:2\xCC\x81!A1",
    "B\xD9\xA3"
    "1:2+A1:B2+C:D",
};

std::vector<std::string> all_masters() {
  std::vector<std::string> all = kMasters;
  all.insert(all.end(), kRangeMasters.begin(), kRangeMasters.end());
  return all;
}

// Distances, also ones that raise rows and columns to 1, take columns to ZZZ and past it,
// and rows past every limit.
// clang-format off
const std::vector<std::pair<int64_t, int64_t>> kDistances = {
    {0, 0}, {1, 0}, {0, 1}, {5, 7}, {-4, 0}, {0, -4}, {-3, -3}, {-10, 2}, {200, 0}, {9, 99},
    {1048000, 10}, {0, 16000}, {0, 18277}, {0, 18278}, {30, 18260}, {-999999, -9},
    {4294967295, 0}, {0, 4294967295}, {-4294967295, -4294967295}, {INT64_MAX / 2, 3}};
// clang-format on

struct Child {
  Ids references;
  uint64_t length;
  FormulaFacts facts;
};

Child translated_child(const std::string& master, int64_t rows, int64_t columns,
                       ReferenceIds& ids) {
  const std::string text = translate_shared_formula(master, rows, columns);
  ReferenceCollector collector;
  EXPECT_TRUE(collector.collect(text, "Own", ids, UINT64_MAX));
  Child child;
  for (uint32_t id : collector.collected()) child.references.push_back(ids.text(id));
  std::string scratch;
  child.facts = formula_facts(text, scratch);
  child.length = text.size();
  return child;
}

TEST(SharedReferences, ChildrenAsTheirTranslatedTextsGiveThem) {
  size_t covered = 0;
  size_t cases = 0;
  const std::vector<std::string> masters = all_masters();
  for (size_t m = 0; m < masters.size(); ++m) {
    const std::string& master = masters[m];
    const bool counted = m < kMasters.size();  // the ranges' children are counted apart
    ReferenceIds ids;
    SharedReferences shared(master, ids.intern_sheet("Own"), ids);
    ReferenceCollector collector;
    std::string scratch;
    const FormulaFacts master_facts = formula_facts(master, scratch);
    for (const auto& [rows, columns] : kDistances) {
      SCOPED_TRACE(master + " moved " + std::to_string(rows) + "," + std::to_string(columns));
      cases += counted;
      if (!shared.covers(rows, columns)) continue;
      covered += counted;
      const Child expected = translated_child(master, rows, columns, ids);
      ASSERT_TRUE(shared.collect(collector, ids, rows, columns, UINT64_MAX));
      Ids references;
      for (uint32_t id : collector.collected()) references.push_back(ids.text(id));
      EXPECT_EQ(references, expected.references);
      EXPECT_EQ(shared.moved_length(rows, columns), expected.length);
      // The risk rules read the same texts in the child as in the master.
      EXPECT_EQ(expected.facts.volatile_call, master_facts.volatile_call);
      EXPECT_EQ(expected.facts.external, master_facts.external);
      EXPECT_EQ(expected.facts.broken, master_facts.broken);
    }
  }
  // Without ranges, only columns moved past three letters are left to the translation.
  EXPECT_GT(covered, cases * 3 / 4);
}

// A child whose move rewrites a range end is answered from the master, unless an end
// stands inside a match of the pattern: then only the moves that leave every end as
// written are.
TEST(SharedReferences, RangeEndsMoveInChildrenUnlessAMatchReadsThem) {
  struct Case {
    std::string master;
    int64_t rows;
    int64_t columns;
    bool covered;
  };
  const Case cases[] = {
      {"SUM(F:G)+A1", 3, 0, true},
      {"SUM(F:G)+A1", 0, 1, true},
      {"SUM(6:7)+A1", 1, 0, true},
      {"SUM($1:1)+A1*2+A1*2", 89999, 0, true},
      {"SUM(ZZY:ZZZ)+A1", 0, 5, true},
      // Rebuilt without moving: written with a leading zero, or 0.
      {"SUM($01:$2)", 0, 0, true},
      {"SUM(0:1)", 0, 0, true},
      // A digit that is no ASCII after a column end, or between letters and a row end,
      // makes a reference the move changes.
      {"SUM(A:B\xD9\xA3)+A1", 0, 1, false},
      {"SUM(A:B\xD9\xA3)+A1", 1, 0, true},
      {"B\xD9\xA3"
       "1:2+A1",
       1, 0, false},
      {"B\xD9\xA3"
       "1:2+A1",
       0, 1, true},
      {"B\xD9\xA3"
       "01:2",
       0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.master + " moved " + std::to_string(c.rows) + "," + std::to_string(c.columns));
    ReferenceIds ids;
    SharedReferences shared(c.master, ids.intern_sheet("Own"), ids);
    EXPECT_EQ(shared.covers(c.rows, c.columns), c.covered);
    if (!shared.covers(c.rows, c.columns)) continue;
    ReferenceCollector collector;
    const Child expected = translated_child(c.master, c.rows, c.columns, ids);
    ASSERT_TRUE(shared.collect(collector, ids, c.rows, c.columns, UINT64_MAX));
    Ids references;
    for (uint32_t id : collector.collected()) references.push_back(ids.text(id));
    EXPECT_EQ(references, expected.references);
    EXPECT_EQ(shared.moved_length(c.rows, c.columns), expected.length);
  }
}

TEST(SharedReferences, ColumnsMovedPastThreeLettersAreLeftToTheTranslation) {
  ReferenceIds ids;
  const uint32_t own = ids.intern_sheet("Own");
  SharedReferences shared("$ZZZ1+ZZA1", own, ids);
  EXPECT_TRUE(shared.covers(1000000, 25));
  EXPECT_TRUE(shared.covers(0, -18000));
  EXPECT_FALSE(shared.covers(0, 26));
  // Absolute columns stay; a master without relative columns goes anywhere.
  EXPECT_TRUE(SharedReferences("$ZZZ1+A$1", own, ids).covers(0, 18277));
  EXPECT_FALSE(SharedReferences("$ZZZ1+A$1", own, ids).covers(0, 18278));
  EXPECT_TRUE(SharedReferences("$ZZZ1+\"A1\"", own, ids).covers(5, 4294967295));
  // Text that is not UTF-8 is always translated.
  EXPECT_FALSE(SharedReferences("A1+\xFF", own, ids).covers(0, 0));
}

// The limit of distinct references holds as in a full scan.
TEST(SharedReferences, StopsAtTheLimitOfDistinctIds) {
  ReferenceIds ids;
  const uint32_t own = ids.intern_sheet("Own");
  SharedReferences shared("A1:CV100+A1:CV100+B1:CW100+A1", own, ids);
  ReferenceCollector collector;
  EXPECT_TRUE(shared.collect(collector, ids, 3, 1, 10100));
  EXPECT_EQ(collector.collected().size(), 10100u);
  EXPECT_FALSE(shared.collect(collector, ids, 3, 1, 10099));
}

class SharedChildrenTest : public testing::WorkbookFilesTest {};

// Loaded from a worksheet, every child's printed formula, references and risk facts are
// those of its translated text, with long masters and children on every side of them.
TEST_F(SharedChildrenTest, TableHoldsWhatTheTranslatedTextsGive) {
  std::string rows;
  uint32_t row = 1;
  std::vector<std::string> masters = all_masters();
  std::string long_master;
  for (int i = 0; i < 300; ++i) long_master += "A1+'S 1'!B" + std::to_string(i) + "+";
  masters.push_back(long_master + "NOW()");
  for (size_t si = 0; si < masters.size(); ++si) {
    const std::string index = std::to_string(si);
    // The master in column XX, children around it: left, right, above (later in the part),
    // far to the right, past where its columns keep three letters, and on the master itself.
    const uint32_t master_row = row + 3;
    rows += "<row r=\"" + std::to_string(master_row) + "\"><c r=\"XX" + std::to_string(master_row) +
            "\"><f t=\"shared\" si=\"" + index + "\">" + testing::xml_escape(masters[si]) +
            "</f></c>";
    for (const char* column : {"A", "XW", "XX", "XY", "ZZ", "ZZZ", "XFD"}) {
      rows += std::string("<c r=\"") + column + std::to_string(master_row) +
              "\"><f t=\"shared\" si=\"" + index + "\"/></c>";
    }
    rows += "</row>";
    for (uint32_t r : {row, row + 1, row + 5, row + 900}) {
      rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"B" + std::to_string(r) +
              "\"><f t=\"shared\" si=\"" + index + "\"/></c><c r=\"XX" + std::to_string(r) +
              "\"><f t=\"shared\" si=\"" + index + "\"/></c></row>";
    }
    row += 1000;
  }
  testing::WorkbookBuilder w;
  w.sheet("S", rows);
  Result<FormulaTable> loaded = load_formula_graph(write("w.xlsx", w));
  ASSERT_OK(loaded);
  const FormulaTable& table = *loaded;
  ASSERT_EQ(table.cells.size(), masters.size() * 15);
  std::string scratch;
  for (const FormulaCell& cell : table.cells) {
    const FormulaSource& source = table.formulas[cell.formula];
    const std::string formula = table.formula_of(cell);
    SCOPED_TRACE(table.ids.text(cell.id) + " = " + formula);
    if (source.translated) {
      EXPECT_EQ(formula, translate_shared_formula(table.text_of(source), source.row_delta,
                                                  source.column_delta));
    }
    Ids references;
    for (uint32_t id : table.references_of(cell)) references.push_back(table.ids.text(id));
    EXPECT_EQ(references, extract_references(formula, "S"));
    const FormulaFacts facts = formula_facts(formula, scratch);
    EXPECT_EQ(source.facts.length, facts.length);
    EXPECT_EQ(source.facts.volatile_call, facts.volatile_call);
    EXPECT_EQ(source.facts.external, facts.external);
    EXPECT_EQ(source.facts.broken, facts.broken);
  }
}

}  // namespace
}  // namespace vemora
