/*
 * Compares whole workbooks and checks how sheets are paired, what the rules change and how results
 * and errors are ordered. Pairing, sheet exclusion and the counting of kinds are called directly
 * on small lists, without files. The remaining tests write two workbooks into a temporary
 * directory first, most of them through a fixture helper that also runs the comparison with the
 * smart mode off. The last test runs the comparison under several document size limits and checks
 * whether it finishes or stops with a true lower bound.
 */
#include "xlsx_compare/compare_workbooks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/assert_ok.hpp"
#include "testing/package_builder.hpp"
#include "xlsx_compare/comparison_report.hpp"

namespace vemora {
namespace {

using testing::TempDir;
using testing::WorkbookBuilder;

std::vector<SheetEntry> sheets(const std::vector<std::string>& names) {
  std::vector<SheetEntry> out;
  for (const auto& n : names) out.push_back({n, "xl/worksheets/" + n + ".xml"});
  return out;
}

// "b-a" with the indexes of the pair; "-" for a missing side.
std::string pair_text(const SheetPair& p) {
  // A missing side leaves its place empty: "1-" is sheet 1 without a partner after, "-2" is sheet
  // 2 without a partner before.
  return (p.before ? std::to_string(*p.before) : "") + "-" +
         (p.after ? std::to_string(*p.after) : "");
}

TEST(PairSheetsTest, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> before;
    std::vector<std::string> after;
    std::vector<SheetMapping> mappings;
    std::vector<std::string> pairs;
  };
  // In the expected lists the pairs come first, ordered by their after sheet, then the deleted
  // sheets, then the added ones. With two sheets named Data on each side, the second finds the
  // first already used and stays alone. In the case with four mappings, only A to B takes effect:
  // B is then used, and Z exists on neither side, so C is left to pair by its own name.
  const std::vector<Case> cases = {
      {"deleted sheet at its old place",
       {"A", "B", "C"},
       {"A", "C", "D"},
       {},
       {"0-0", "2-1", "1-", "-2"}},
      {"never looks past the first sheet of a name",
       {"Data", "Data"},
       {"Data", "Data"},
       {},
       {"0-0", "1-", "-1"}},
      {"mapping pairs renamed sheets",
       {"Old", "X"},
       {"X", "New"},
       {{"Old", "New"}},
       {"1-0", "0-1"}},
      {"mappings to used or missing sheets are skipped",
       {"A", "C"},
       {"B", "C"},
       {{"A", "B"}, {"C", "B"}, {"Z", "C"}, {"A", "Z"}},
       {"0-0", "1-1"}},
      {"a mapping with no after sheets", {"A"}, {}, {{"A", "A"}}, {"0-"}},
      {"an equal name already taken by a mapping", {"A", "B"}, {"A"}, {{"B", "A"}}, {"1-0", "0-"}},
      {"names are exact bytes", {"a"}, {"A"}, {}, {"0-", "-0"}},
      {"no sheets", {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComparisonRules rules;
    rules.sheet_mappings = c.mappings;
    std::vector<std::string> got;
    for (const SheetPair& p : pair_sheets(sheets(c.before), sheets(c.after), &rules)) {
      got.push_back(pair_text(p));
    }
    EXPECT_EQ(got, c.pairs);
  }
  // Without rules only equal names pair up, so A and B give two entries with one side each.
  EXPECT_EQ(pair_sheets(sheets({"A"}), sheets({"B"}), nullptr).size(), 2u);
}

TEST(CompareWorkbooksTest, SheetExclusionAndKindCounts) {
  ComparisonRules rules;
  rules.excluded_sheets = std::vector<std::string>{"T"};
  SheetEntry s{"S", "p"}, t{"T", "p"};
  // One side with an excluded name is enough, whichever side it is. A null entry stands for a
  // missing side and does not prevent the exclusion.
  EXPECT_TRUE(is_sheet_excluded(&t, &s, &rules));
  EXPECT_TRUE(is_sheet_excluded(&s, &t, &rules));
  EXPECT_TRUE(is_sheet_excluded(nullptr, &t, &rules));
  EXPECT_FALSE(is_sheet_excluded(&s, &s, &rules));
  EXPECT_FALSE(is_sheet_excluded(&t, &t, nullptr));
  // A list that is present but empty excludes nothing, just as no rules at all do.
  rules.excluded_sheets->clear();
  EXPECT_FALSE(is_sheet_excluded(&t, &t, &rules));

  std::vector<CellChange> changes(3);
  changes[0].kind = kind::kFormat;
  changes[1].kind = kind::kFormat;
  // A kind that matches none of the known names must not end up in the counts looked at below.
  changes[2].kind = "unknown";
  DifferenceSummary summary = summarize_changes(changes);
  EXPECT_EQ(summary[ChangeKind::kFormat], 2u);
  EXPECT_EQ(summary[ChangeKind::kEntered] + summary[ChangeKind::kStructure] +
                summary[ChangeKind::kProtection],
            0u);
}

class CompareWorkbooksFilesTest : public ::testing::Test {
 protected:
  // The file names are fixed, so a second call within a test replaces the files of the first. The
  // writes are checked with EXPECT because a GoogleTest ASSERT cannot be used in a function that
  // returns a value.
  Result<ComparisonResult> compare(const WorkbookBuilder& before, const WorkbookBuilder& after,
                                   const ComparisonRules* rules) {
    std::string b = dir_.file("before.xlsx"), a = dir_.file("after.xlsx");
    EXPECT_TRUE(before.write(b));
    EXPECT_TRUE(after.write(a));
    return compare_workbooks(b, a, false, rules);
  }
  TempDir dir_;
};

std::vector<std::string> records(const ComparisonResult& r) {
  std::vector<std::string> out;
  for (const CellChange& c : r.changes) {
    // The brackets make an empty before or after text visible in the expected strings.
    out.push_back(c.sheet + " " + std::string(c.kind) + " " + c.cell + " [" + c.before + "] [" +
                  c.after + "]");
  }
  return out;
}

TEST_F(CompareWorkbooksFilesTest, SheetMappingRenamesAndCarriesExcludedRanges) {
  WorkbookBuilder before, after;
  before.sheet("Old", R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>1</v></c></row>)");
  after.sheet("New", R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>2</v></c></row>)");
  ComparisonRules rules;
  rules.sheet_mappings = std::vector<SheetMapping>{{"Old", "New"}};
  Result<ComparisonResult> r = compare(before, after, &rules);
  ASSERT_OK(r);
  // Records of a renamed pair go under the after name. The rename itself is a structure record and
  // comes ahead of the pair's cells.
  EXPECT_EQ(records(*r), (std::vector<std::string>{
                             "New structure 시트 이름 [Old] [New]",
                             "New entered B1 [1] [2]",
                         }));
  EXPECT_EQ(r->changes[0].description, "시트 이름이 변경되었습니다.");
  // The rename concerns the sheet and not a matched pair of cells, so there is no alignment to
  // explain.
  EXPECT_FALSE(r->changes[0].alignment.has_value());
  ASSERT_EQ(r->sheets.size(), 1u);
  const SheetSummary& s = r->sheets[0];
  EXPECT_EQ(s.name, "New");
  EXPECT_EQ(s.before_name, "Old");
  EXPECT_EQ(s.after_name, "New");
  EXPECT_EQ(s.difference_count, 2u);
  EXPECT_EQ(r->counters.structure_changes, 1u);
  EXPECT_EQ(r->counters.cells, 2u);
  EXPECT_EQ(r->difference_summary[ChangeKind::kStructure], 1u);
  EXPECT_EQ(r->change_count, 2u);

  // A range given under the before name covers the pair's cells too.
  ExcludedRange b1;
  b1.sheet = "Old";
  // Columns count from zero, so 1 is column B, and no other bound is set. B1 is left out while A1
  // is still compared, which lowers the cell count from 2 to 1.
  b1.start_column = 1;
  rules.excluded_ranges = std::vector<ExcludedRange>{b1};
  r = compare(before, after, &rules);
  ASSERT_OK(r);
  EXPECT_EQ(records(*r), (std::vector<std::string>{"New structure 시트 이름 [Old] [New]"}));
  EXPECT_EQ(r->counters.cells, 1u);
}

TEST_F(CompareWorkbooksFilesTest, ToleranceAndFoldingRules) {
  WorkbookBuilder before, after;
  before.sheet("S", R"(<row r="1"><c r="A1"><v>100</v></c><c r="B1" t="str"><v>A B</v></c>)"
                    R"(<c r="C1"><v>1</v></c></row>)");
  after.sheet("S", R"(<row r="1"><c r="A1"><v>101</v></c><c r="B1" t="str"><v>ab</v></c>)"
                   R"(<c r="C1"><v>2</v></c></row>)");
  ComparisonRules rules;
  // 100 and 101 are 1 apart, one hundredth of 100, and so count as equal. 1 and 2 are much too far
  // apart for that and remain the only record. The text pair needs both folding rules: "A B" and
  // "ab" differ in case and in a space.
  rules.relative_tolerance = 0.01;
  rules.ignore_case = true;
  rules.ignore_whitespace = true;
  Result<ComparisonResult> r = compare(before, after, &rules);
  ASSERT_OK(r);
  EXPECT_EQ(records(*r), (std::vector<std::string>{"S entered C1 [1] [2]"}));
  EXPECT_EQ(r->counters.value_changes, 1u);

  Result<ComparisonResult> plain = compare(before, after, nullptr);
  ASSERT_OK(plain);
  // The same files without rules: all three pairs differ.
  EXPECT_EQ(plain->counters.value_changes, 3u);
}

TEST_F(CompareWorkbooksFilesTest, ExcludedSheetHasNoSummaryNorRecords) {
  WorkbookBuilder before, after;
  before.sheet("S", R"(<row r="1"><c r="A1"><v>1</v></c></row>)")
      .sheet("T", R"(<row r="1"><c r="A1"><v>1</v></c></row>)");
  after.sheet("S", R"(<row r="1"><c r="A1"><v>1</v></c></row>)")
      .sheet("T", R"(<row r="1"><c r="A1"><v>2</v></c></row>)")
      .sheet("U", R"(<row r="1"><c r="A1"><v>2</v></c></row>)");
  ComparisonRules rules;
  // T has a changed value and U exists only after. Neither the change nor the added sheet may
  // leave a record, a summary or a structure count.
  rules.excluded_sheets = std::vector<std::string>{"T", "U"};
  Result<ComparisonResult> r = compare(before, after, &rules);
  ASSERT_OK(r);
  ASSERT_EQ(r->sheets.size(), 1u);
  EXPECT_EQ(r->sheets[0].name, "S");
  EXPECT_TRUE(r->changes.empty());
  EXPECT_EQ(r->counters.structure_changes, 0u);
  EXPECT_GE(r->seconds, 0.0);
}

TEST_F(CompareWorkbooksFilesTest, WorkbooksWithoutSheets) {
  WorkbookBuilder empty;
  // Two workbooks without sheets are a valid input with an empty result, not an error.
  Result<ComparisonResult> r = compare(empty, empty, nullptr);
  ASSERT_OK(r);
  EXPECT_TRUE(r->sheets.empty());
  EXPECT_TRUE(r->changes.empty());
  EXPECT_EQ(r->change_count, 0u);
}

// The structure comparison runs beside the cells': its records still follow the cells',
// and a failure of the cells still comes before one of the structure.
TEST_F(CompareWorkbooksFilesTest, StructureFollowsTheCellsInRecordsAndErrors) {
  const std::string cells = R"(<row r="1"><c r="A1"><v>1</v></c></row>)";
  const std::string changed = R"(<row r="1"><c r="A1"><v>2</v></c></row>)";
  // The cell asks for shared string 99 in a workbook that was given no shared strings, so reading
  // the cells fails.
  const std::string broken = R"(<row r="1"><c r="A1" t="s"><v>99</v></c></row>)";
  WorkbookBuilder before, after;
  before.sheet("S", cells);
  // Only this side sets a column width, which gives one structure change next to the changed
  // value.
  after.sheet_xml("S", R"(<worksheet><cols><col min="1" max="1" width="9"/></cols><sheetData>)" +
                           changed + "</sheetData></worksheet>");
  Result<ComparisonResult> r = compare(before, after, nullptr);
  ASSERT_OK(r);
  ASSERT_EQ(r->changes.size(), 2u);
  EXPECT_EQ(r->changes[0].kind, kind::kEntered);
  EXPECT_EQ(r->changes[1].kind, kind::kStructure);
  EXPECT_EQ(r->counters.structure_changes, 1u);

  WorkbookBuilder bad_structure, bad_both;
  // An attribute repeated within one element is not well-formed XML, so the chart part cannot be
  // read while the sheet's cells can.
  bad_structure.sheet("S", cells).part("xl/charts/chart1.xml", "<c a='1' a='2'/>");
  bad_both.sheet("S", broken).part("xl/charts/chart1.xml", "<c a='1' a='2'/>");
  Result<ComparisonResult> structure_only = compare(before, bad_structure, nullptr);
  ASSERT_FALSE(structure_only.ok());
  EXPECT_EQ(structure_only.error(), "attribute `a` is repeated");
  // Both steps fail here, and the error of the cells is the one returned.
  Result<ComparisonResult> both = compare(before, bad_both, nullptr);
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error(), "shared string index is out of bounds");
}

// A run with a document limit stops once the summaries and records held already take more
// than the limit, naming a lower bound of the document's size that is true; a document
// that may still fit is compared whole.
TEST_F(CompareWorkbooksFilesTest, ADocumentLimitStopsTheRunOnceItCannotFit) {
  // Each sheet's row alignment is 3000 entries long: some 300 KB of document a sheet.
  const std::string before_cells = R"(<row r="1"><c r="A1"><v>1</v></c></row>)"
                                   R"(<row r="3000"><c r="A3000"><v>2</v></c></row>)";
  // Only A1 differs from the before sheet. The rows between 1 and 3000 are not in the file, yet
  // they take up entries in the alignment.
  const std::string after_cells = R"(<row r="1"><c r="A1"><v>3</v></c></row>)"
                                  R"(<row r="3000"><c r="A3000"><v>2</v></c></row>)";
  WorkbookBuilder before, after;
  before.sheet("S", before_cells).sheet("T", before_cells).sheet("U", before_cells);
  after.sheet("S", after_cells).sheet("T", after_cells).sheet("U", after_cells);
  const std::string b = dir_.file("before.xlsx"), a = dir_.file("after.xlsx");
  ASSERT_TRUE(before.write(b));
  ASSERT_TRUE(after.write(a));

  // A run without a limit supplies the true sizes from which the limits below are derived.
  Result<ComparisonRun> whole = run_comparison(b, a, true, nullptr, ChangeStorage::compact);
  ASSERT_TRUE(whole.ok()) << whole.error();
  ASSERT_EQ(whole->sheets.size(), 3u);
  const uint64_t size = comparison_document_size(*whole);
  const uint64_t sheet = sheet_summary_size(whole->sheets[0]);
  // Makes sure that the row alignment really dominates a summary, at more than 90 bytes an entry.
  // With small summaries the limits below would lose their meaning.
  ASSERT_GT(sheet, 3000u * 90);

  // The flag tells whether the run has to finish under the limit. A limit of size - 1 is too small
  // for the document and the run still finishes, because it stops on a lower bound and not on the
  // exact size.
  struct Case {
    uint64_t limit;
    bool compared;
  };
  // Past three summaries but below their records: the records count too.
  for (const Case& c : {Case{size, true}, Case{size - 1, true}, Case{3 * sheet + 2, false},
                        Case{2 * sheet, false}, Case{sheet - 1, false}, Case{0, false}}) {
    SCOPED_TRACE(c.limit);
    Result<ComparisonRun> run =
        run_comparison(b, a, true, nullptr, ChangeStorage::compact, PairStrategy::kBySize, c.limit);
    if (c.compared) {
      ASSERT_TRUE(run.ok()) << run.error();
      EXPECT_EQ(run->sheets.size(), 3u);
      EXPECT_EQ(run->change_count, whole->change_count);
      run->seconds = whole->seconds;  // the one member that differs from run to run
      EXPECT_EQ(comparison_document_size(*run), size);
      continue;
    }
    ASSERT_FALSE(run.ok());
    const std::string prefix = "comparison document is too large to write: at least ";
    ASSERT_TRUE(run.error().starts_with(prefix)) << run.error();
    // The number stands right behind the prefix, and stoull stops at the first character that is
    // not a digit, so the rest of the message does not disturb it.
    const uint64_t floor = std::stoull(run.error().substr(prefix.size()));
    // Building the message again from the number and the limit checks its remaining wording as
    // well.
    EXPECT_EQ(run.error(), document_too_large_text(floor, c.limit, true));
    // The bound must exceed the limit, or there was no ground to stop, and it must not exceed the
    // real size, or the message would be untrue.
    EXPECT_GT(floor, c.limit);
    EXPECT_LE(floor, size);
  }
}

}  // namespace
}  // namespace vemora
