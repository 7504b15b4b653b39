/*
 * Checks the comparison of two worksheets through row and column alignments, from sheet data
 * written as text to the list of change records. grid() writes row XML, a Book wraps it in a
 * workbook, and the comparison appends CellChange entries that finish() renders as short strings.
 * aligned() hands compare_aligned_sheet alignments written by hand, so its tests do not depend on
 * how lines are matched; smart() runs compare_aligned_pair, which works out the alignments itself.
 * Addresses in the records are places in the alignment, which can differ from the row or column in
 * either sheet.
 */
#include "xlsx_compare/aligned_comparison.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/zip_reader.hpp"
#include "testing/one_sheet_workbook.hpp"
#include "testing/package_builder.hpp"
#include "workbook/cell_reference.hpp"
#include "workbook/shared_strings.hpp"
#include "workbook/styles.hpp"
#include "xlsx_compare/alignment_engine.hpp"

namespace vemora {
namespace {

using testing::WorkbookBuilder;

// One workbook side held in memory: its package, shared strings and styles.
struct Book : testing::OneSheetWorkbook {
  using OneSheetWorkbook::OneSheetWorkbook;
  std::unique_ptr<CellStream> stream() const { return sheet().cells().value(); }
};

// Rows of text cells: one string per row, cells separated by ",", an empty cell left out.
// A cell written "=F" holds the formula F and no value; "~" is a cell with only a format.
std::string grid(const std::vector<std::string>& rows) {
  // The place in the list gives the row number and the place between commas the column, so "p,,~"
  // writes A1 and C1 and leaves out B1. An empty string still writes an empty row element. Text
  // goes into the XML unescaped, so it must not contain markup characters such as < or &.
  std::string xml;
  for (size_t r = 0; r < rows.size(); ++r) {
    const std::string number = std::to_string(r + 1);
    xml += "<row r=\"" + number + "\">";
    std::stringstream cells(rows[r]);
    std::string text;
    // The column advances for an empty field too, so the cells after a gap keep their own letters.
    for (uint32_t c = 0; std::getline(cells, text, ','); ++c) {
      const std::string ref = column_letters(c) + number;
      if (text.empty()) continue;
      if (text == "~") {
        // Style 1 has a bold font where style 0 has a plain one, as the format test below shows.
        xml += "<c r=\"" + ref + "\" s=\"1\"/>";
      } else if (text[0] == '=') {
        xml += "<c r=\"" + ref + "\"><f>" + text.substr(1) + "</f></c>";
      } else {
        xml += "<c r=\"" + ref + "\" t=\"str\"><v>" + text + "</v></c>";
      }
    }
    xml += "</row>";
  }
  return xml;
}

std::string describe(const CellChange& c) {
  return std::string(c.kind) + " " + c.cell + " [" + c.before + "] [" + c.after + "]";
}

// What one comparison hands to its test: the raw changes, the same changes as strings, and either
// counts or an error text. An empty error stands for success, so tests check it before they look
// at the counts.
struct Outcome {
  std::vector<std::string> records;
  ChangeList changes;
  SheetCounts counts;
  SheetSummary summary;
  std::string error;
};

void finish(Outcome& out, const Result<SheetCounts>& r) {
  // The changes are rendered for a failed comparison too, which lets a test show that a failure
  // left no records behind.
  for (const CellChange& c : out.changes) out.records.push_back(describe(c));
  if (r.ok()) {
    out.counts = *r;
  } else {
    out.error = r.error();
  }
}

// The whole smart comparison of one pair: fingerprints, alignments, aligned cells.
Outcome smart(const std::string& before_data, const std::string& after_data,
              const ComparisonRules* rules = nullptr) {
  Book before(before_data), after(after_data);
  Outcome out;
  Result<SheetCounts> r =
      compare_aligned_pair(before.sheet(), after.sheet(), "S", rules, out.summary, out.changes);
  finish(out, r);
  return out;
}

// An alignment written as "b/a" pairs, "-" for an absent side: a pair is a unique anchor
// (reason 1), an after index alone a gap insertion (2), a before index alone a deletion (3).
Alignment alignment(const std::string& text) {
  Alignment rows;
  std::stringstream pairs(text);
  std::string pair;
  // Each word must contain a slash. For example "1/-" gives before index 1, no after index and
  // kGapDeleted, while "-/1" gives after index 1 and kGapInserted.
  while (pairs >> pair) {
    const size_t slash = pair.find('/');
    AlignmentRow row;
    if (pair[0] != '-') row.before = static_cast<uint32_t>(std::stoul(pair.substr(0, slash)));
    if (pair[slash + 1] != '-')
      row.after = static_cast<uint32_t>(std::stoul(pair.substr(slash + 1)));
    row.confidence = 100;
    row.reason = !row.before  ? reason::kGapInserted
                 : !row.after ? reason::kGapDeleted
                              : reason::kUniqueAnchor;
    rows.push_back(row);
  }
  return rows;
}

// The aligned comparison alone, through given alignments.
Outcome aligned(const std::string& before_data, const std::string& after_data,
                const Alignment& rows, const Alignment& columns,
                const ComparisonRules* rules = nullptr) {
  Book before(before_data), after(after_data);
  // The streams are declared after the books they were opened from, so they are destroyed first.
  auto b = before.stream();
  auto a = after.stream();
  Outcome out;
  Result<SheetCounts> r = compare_aligned_sheet(*b, *a, before.styles, after.styles, "S", rows,
                                                columns, rules, out.changes);
  finish(out, r);
  return out;
}

TEST(AlignedComparisonTest, ComparesThroughGivenAlignments) {
  ComparisonRules exclude_row_2;
  ExcludedRange second_row;
  second_row.sheet = "S";
  // Both bounds are index 1, counted from 0, so the range is the sheet's second row alone.
  second_row.start_row = 1;
  second_row.end_row = 1;
  exclude_row_2.excluded_ranges = std::vector<ExcludedRange>{second_row};

  struct Case {
    const char* name;
    std::string before, after;
    // Texts for alignment(). The number of pairs in each is also the row or column count the case
    // expects.
    std::string rows, columns;
    const ComparisonRules* rules;
    std::vector<std::string> records;
    // cells, value changes, style changes, formula changes, rows, columns
    std::array<uint64_t, 6> counts;
  };
  // The cell count rises where a matched row and column hold a cell on both sides. In the first
  // case p, q, r, s, t and u are paired, giving 6, and the inserted x and y add nothing. A
  // one-sided value adds a value change but no cell, hence 1 and 2 in the case with B1 and D1.
  // Formulas compare by position relative to their cell: =A1+1 in B1 and =A2+1 in B2 both point
  // one column left, while =A1+1 in B2 points a row higher and differs.
  const std::vector<Case> cases = {
      {"an inserted row is one record holding its cells' values",
       grid({"p,q,r", "s,t,u"}),
       grid({"p,q,r", "x,,y", "s,t,u"}),
       "0/0 -/1 1/2",
       "0/0 1/1 2/2",
       nullptr,
       {"rowInserted 2행 [] [x | y]"},
       {6, 0, 0, 0, 3, 3}},
      {"a deleted row gives its record the before texts",
       grid({"p", "x,y", "q"}),
       grid({"p", "q"}),
       "0/0 1/- 2/1",
       "0/0 1/1",
       nullptr,
       {"rowDeleted 2행 [x | y] []"},
       {2, 0, 0, 0, 3, 2}},
      {"a deleted row of format-only cells keeps empty texts",
       grid({"p", "~,~"}),
       grid({"p"}),
       "0/0 1/-",
       "0/0 1/1",
       nullptr,
       {"rowDeleted 2행 [] []"},
       {1, 0, 0, 0, 2, 2}},
      {"a formula without a value adds an empty text",
       grid({"p"}),
       grid({"p", "x,=A1,y"}),
       "0/0 -/1",
       "0/0 1/1 2/2",
       nullptr,
       {"rowInserted 2행 [] [x |  | y]"},
       {1, 0, 0, 0, 2, 3}},
      {"row records, then column records, then cells; a crossing cell goes to both lines",
       grid({"p,q", "r,s"}),
       grid({"p,n1,q", "x,z,y", "r,n3,S"}),
       "0/0 -/1 1/2",
       "0/0 -/1 1/2",
       nullptr,
       {"rowInserted 2행 [] [x | z | y]", "columnInserted B [] [n1 | z | n3]",
        "entered C3 [s] [S]"},
       {4, 1, 0, 0, 3, 3}},
      {"a cell of an inserted row in an excluded range still gives its text",
       grid({"p"}),
       grid({"p", "x"}),
       "0/0 -/1",
       "0/0",
       &exclude_row_2,
       {"rowInserted 2행 [] [x]"},
       {1, 0, 0, 0, 2, 1}},
      {"one-sided cells: a value or formula is entered, a format alone is nothing",
       grid({"p,,~"}),
       grid({"p,v,,=A1"}),
       "0/0",
       "0/0 1/1 2/2 3/3",
       nullptr,
       {"entered B1 [] [v]", "entered D1 [] []"},
       {1, 2, 0, 0, 1, 4}},
      {"a formula moved with its row hashes alike",
       grid({"1,=A1+1"}),
       grid({"new", "1,=A2+1"}),
       "-/0 0/1",
       "0/0 1/1",
       nullptr,
       {"rowInserted 1행 [] [new]"},
       {2, 0, 0, 0, 2, 2}},
      {"a formula that keeps its reference while its row moves differs",
       grid({"1,=A1+1"}),
       grid({"new", "1,=A1+1"}),
       "-/0 0/1",
       "0/0 1/1",
       nullptr,
       {"rowInserted 1행 [] [new]", "formula B2 [=A1+1] [=A1+1]"},
       {2, 0, 0, 1, 2, 2}},
      {"a formula added to an equal value is a formula record only",
       grid({"3"}),
       R"(<row r="1"><c r="A1" t="str"><f>"3"</f><v>3</v></c></row>)",
       "0/0",
       "0/0",
       nullptr,
       {"formula A1 [3] [=\"3\"]"},
       {1, 0, 0, 1, 1, 1}},
      {"a changed value beside a formula is calculated",
       R"(<row r="1"><c r="A1"><f>B9</f><v>3</v></c></row>)",
       R"(<row r="1"><c r="A1"><f>B9</f><v>4</v></c></row>)",
       "0/0",
       "0/0",
       nullptr,
       {"calculated A1 [3] [4]"},
       {1, 1, 0, 0, 1, 1}},
      {"cells the maps leave out are skipped",
       grid({"p,q"}),
       grid({"p,r"}),
       "0/0",
       "0/0",
       nullptr,
       {},
       {1, 0, 0, 0, 1, 1}},
      {"the counts are the alignments' lengths",
       "",
       "",
       "0/0 1/1 2/2 3/3 4/4 5/5 6/6 7/7 8/8 9/9",
       "0/0 1/1 2/2 3/3",
       nullptr,
       {},
       {0, 0, 0, 0, 10, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out = aligned(c.before, c.after, alignment(c.rows), alignment(c.columns), c.rules);
    ASSERT_EQ(out.error, "");
    // The order of the records is part of the check: row records, column records, then cells.
    EXPECT_EQ(out.records, c.records);
    const ComparisonCounters& k = out.counts.counters;
    // One array comparison shows all six numbers at once when a case fails.
    EXPECT_EQ((std::array<uint64_t, 6>{k.cells, k.value_changes, k.style_changes, k.formula_changes,
                                       out.counts.row_count, out.counts.column_count}),
              c.counts);
    // Inserted and deleted lines leave the structure counter at 0 here, even in the cases that
    // expect records for them.
    EXPECT_EQ(k.structure_changes + k.comment_changes + k.macro_changes, 0u);
  }
}

TEST(AlignedComparisonTest, CellRecordsCarrySourceAndDisplayPositions) {
  // The after sheet has a row above and a column left of the before cell B2.
  Alignment rows = alignment("-/0 0/1 1/2");
  Alignment columns = alignment("-/0 0/1 1/2");
  // The column entry is made weaker than the row entry, which keeps confidence 100 and the anchor
  // reason. This shows how a cell record joins its two lines.
  columns[2].confidence = 80;
  columns[2].fallback = 1;
  columns[2].reason = reason::kPositional;
  Outcome out = aligned(grid({"", ",7"}), grid({"", "", ",,8"}), rows, columns);
  ASSERT_EQ(out.error, "");
  ASSERT_EQ(out.records.size(), 3u);
  // The inserted row and column hold no cells, so their records have empty texts but still appear.
  EXPECT_EQ(out.records[0], "rowInserted 1행 [] []");
  EXPECT_EQ(out.records[1], "columnInserted A [] []");
  const CellChange& c = out.changes[2];
  EXPECT_EQ(describe(c), "entered C3 [7] [8]");
  // Source positions count from 0 in their own sheet: B2 is row 1, column 1, and C3 is row 2,
  // column 2.
  EXPECT_EQ(c.before_row, 1u);
  EXPECT_EQ(c.before_column, 1u);
  EXPECT_EQ(c.after_row, 2u);
  EXPECT_EQ(c.after_column, 2u);
  EXPECT_EQ(c.row, 2u);
  EXPECT_EQ(c.column, 2u);
  ASSERT_TRUE(c.alignment.has_value());
  EXPECT_EQ(c.alignment->mode, "smart");
  // The lower confidence of the two lines is used, 80 rather than 100, and the column's fallback
  // flag marks the whole cell. The reason, however, is still the row's.
  EXPECT_EQ(c.alignment->confidence, 0.8);
  EXPECT_TRUE(c.alignment->fallback);
  EXPECT_EQ(c.alignment->reason, alignment_reason_text(reason::kUniqueAnchor, true));

  const CellChange& row = out.changes[0];
  // An inserted line has no before position, and its display position is its place in the
  // alignment.
  EXPECT_FALSE(row.before_row.has_value());
  EXPECT_EQ(row.after_row, 0u);
  EXPECT_EQ(row.row, 0u);
  EXPECT_EQ(row.alignment->reason, alignment_reason_text(reason::kGapInserted, true));
  const CellChange& column = out.changes[1];
  EXPECT_EQ(column.after_column, 0u);
  EXPECT_EQ(column.alignment->reason, alignment_reason_text(reason::kGapInserted, false));
}

TEST(AlignedComparisonTest, FormatChangesAreRecordedAtTheDisplayAddress) {
  // The values are equal and the styles are not, so the cell gives a format record alone. Before
  // row 0 stands at place 1 of the alignment, which is why the record says A2 while before_row
  // stays 0.
  Outcome out = aligned(R"(<row r="1"><c r="A1" s="0"><v>1</v></c></row>)",
                        R"(<row r="2"><c r="A2" s="1"><v>1</v></c></row>)", alignment("-/0 0/1"),
                        alignment("0/0"));
  ASSERT_EQ(out.error, "");
  ASSERT_EQ(out.records.size(), 2u);
  EXPECT_EQ(out.records[1],
            "format A2 · 글꼴 [<font ><sz val=11/></font>] [<font ><b /><sz val=11/></font>]");
  EXPECT_EQ(out.changes[1].before_row, 0u);
  EXPECT_EQ(out.counts.counters.style_changes, 1u);
}

TEST(AlignedComparisonTest, AStreamErrorEndsTheComparison) {
  // The after sheet fails at its last cell: the sheet's records, which are appended
  // once its cells are done, never reach the list.
  Outcome out =
      aligned(grid({"p"}), grid({"x", "p"}) + R"(<row r="3"><c r="A3" t="s"><v>7</v></c></row>)",
              alignment("-/0 0/1 -/2"), alignment("0/0"));
  EXPECT_EQ(out.error, "shared string index is out of bounds");
  EXPECT_EQ(out.records, std::vector<std::string>{});
}

TEST(SmartSheetComparisonTest, InsertedDeletedAndMovedLines) {
  // All five rows differ from one another, and so do the three columns, so an unedited line can be
  // recognised by its contents alone.
  const std::string base = grid({"id,name,qty", "1,apple,3", "2,pear,5", "3,plum,7", "4,fig,9"});
  struct Case {
    const char* name;
    std::string before, after;
    std::vector<std::string> records;
  };
  // Record addresses count places in the alignment. In the moved-row case the places are 0/0, 1/1,
  // 2/-, 3/2, 4/3 and -/4: the pear row is deleted at the third and inserted at the sixth,
  // although it is row 5 of the after sheet. The moved column reaches D in the same way, in sheets
  // of three columns.
  const std::vector<Case> cases = {
      {"inserted row",
       base,
       grid({"id,name,qty", "1,apple,3", "9,kiwi,1", "2,pear,5", "3,plum,7", "4,fig,9"}),
       {"rowInserted 3행 [] [9 | kiwi | 1]"}},
      {"deleted row",
       base,
       grid({"id,name,qty", "1,apple,3", "3,plum,7", "4,fig,9"}),
       {"rowDeleted 3행 [2 | pear | 5] []"}},
      {"inserted row and a changed cell below it",
       base,
       grid({"id,name,qty", "9,kiwi,1", "1,apple,3", "2,pear,5", "3,plum,8", "4,fig,9"}),
       {"rowInserted 2행 [] [9 | kiwi | 1]", "entered C5 [7] [8]"}},
      {"moved row: deleted at its old place, inserted at its new one",
       base,
       grid({"id,name,qty", "1,apple,3", "3,plum,7", "4,fig,9", "2,pear,5"}),
       {"rowDeleted 3행 [2 | pear | 5] []", "rowInserted 6행 [] [2 | pear | 5]"}},
      {"inserted column",
       base,
       grid({"id,note,name,qty", "1,a,apple,3", "2,,pear,5", "3,c,plum,7", "4,d,fig,9"}),
       {"columnInserted B [] [note | a | c | d]"}},
      {"deleted column",
       base,
       grid({"id,qty", "1,3", "2,5", "3,7", "4,9"}),
       {"columnDeleted B [name | apple | pear | plum | fig] []"}},
      {"moved column",
       base,
       grid({"id,qty,name", "1,3,apple", "2,5,pear", "3,7,plum", "4,9,fig"}),
       {"columnDeleted B [name | apple | pear | plum | fig] []",
        "columnInserted D [] [name | apple | pear | plum | fig]"}},
      {"equal sheets", base, base, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out = smart(c.before, c.after);
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(out.records, c.records);
    ASSERT_TRUE(out.summary.row_alignment.has_value());
    ASSERT_TRUE(out.summary.column_alignment.has_value());
    // The reported alignments and the counts must describe the same lines, with inserted and
    // deleted ones included on both sides of the comparison.
    EXPECT_EQ(out.summary.row_alignment->size(), out.counts.row_count);
    EXPECT_EQ(out.summary.column_alignment->size(), out.counts.column_count);
  }
}

TEST(SmartSheetComparisonTest, AlignmentsAreReportedPerAxis) {
  // Rows a,b and c,d occur once in each sheet and become anchors, which leaves x,y alone in the
  // gap between them.
  Outcome out = smart(grid({"a,b", "c,d"}), grid({"a,b", "x,y", "c,d"}));
  ASSERT_EQ(out.error, "");
  const AlignmentList& rows = *out.summary.row_alignment;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].reason, "고유 anchor 사이에 새 행이 삽입되었습니다.");
  EXPECT_FALSE(rows[1].before.has_value());
  EXPECT_EQ(rows[1].after, 1u);
  // Confidence is reported as a fraction: 1.0 for an anchored gap, and 0.65 for a changed line
  // further down.
  EXPECT_EQ(rows[1].confidence, 1.0);
  // Every column gained a cell in the middle, so none keeps its fingerprint: the columns
  // pair by edit distance as changed.
  const AlignmentList& columns = *out.summary.column_alignment;
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0].reason, "anchor 사이의 같은 상대 위치에서 열 내용이 수정되었습니다.");
  EXPECT_EQ(columns[0].confidence, 0.65);
}

TEST(SmartSheetComparisonTest, ManualAnchorsReplaceTheAutomaticOnes) {
  // The automatic alignment pairs the equal rows; an anchor pairs before row 1 with after
  // row 0 instead, so row 0 is deleted, row 2 of the after sheet inserted.
  ComparisonRules rules;
  // The fields are sheet, axis, before index and after index. The second mapping names another
  // sheet and the third spells the axis "Row", so both are ignored. Either would point at after
  // row 2, which a sheet of two rows does not have, and would end in the bounds error of the next
  // test.
  rules.manual_mappings =
      std::vector<ManualMapping>{{"S", "row", 1, 0}, {"Other", "row", 0, 2}, {"S", "Row", 0, 2}};
  Outcome out = smart(grid({"a", "b"}), grid({"a", "b"}), &rules);
  ASSERT_EQ(out.error, "");
  // The anchor 1/0 leaves before row 0 above it and after row 1 below it, so the alignment is 0/-,
  // 1/0, -/1. The matched pair is the second place, hence A2.
  EXPECT_EQ(out.records,
            (std::vector<std::string>{"rowDeleted 1행 [a] []", "rowInserted 3행 [] [b]",
                                      "entered A2 [b] [a]"}));
  EXPECT_EQ((*out.summary.row_alignment)[1].reason,
            "사용자가 이 위치의 대응 관계를 직접 지정했습니다.");

  ComparisonRules columns;
  // The same on the other axis, in the opposite direction: 0/1 gives the places -/0, 0/1 and 1/-,
  // shown as columns A, B and C.
  columns.manual_mappings = std::vector<ManualMapping>{{"S", "column", 0, 1}};
  out = smart(grid({"a,b"}), grid({"a,b"}), &columns);
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(out.records,
            (std::vector<std::string>{"columnInserted A [] [a]", "columnDeleted C [b] []",
                                      "entered B1 [a] [b]"}));
}

TEST(SmartSheetComparisonTest, BadManualAnchorsFailTheComparison) {
  struct Case {
    std::vector<ManualMapping> mappings;
    std::string error;
  };
  // The sheets below have three rows and two columns, so row 3 and column 2 are the first indexes
  // outside. The last two cases use valid indexes: one maps before row 1 twice, the other lets the
  // pairs 0/2 and 1/1 cross.
  const std::vector<Case> cases = {
      {{{"S", "row", 3, 0}}, "manual alignment is outside the worksheet bounds"},
      {{{"S", "column", 0, 2}}, "manual alignment is outside the worksheet bounds"},
      {{{"S", "row", 1, 1}, {"S", "row", 1, 2}},
       "manual alignment anchors must be unique and keep row or column order"},
      {{{"S", "row", 0, 2}, {"S", "row", 1, 1}},
       "manual alignment anchors must be unique and keep row or column order"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ComparisonRules rules;
    rules.manual_mappings = c.mappings;
    Outcome out = smart(grid({"a,b", "c,d", "e,f"}), grid({"a,b", "c,d", "e,f"}), &rules);
    EXPECT_EQ(out.error, c.error);
    // A rejected anchor stops the comparison before a record is added.
    EXPECT_TRUE(out.records.empty());
  }
}

TEST(SmartSheetComparisonTest, AGapBeyondTheEditDistanceBoundPairsByPosition) {
  // 501 equal rows against 502: no row is unique, and 501 x 502 pairs exceed the edit
  // distance bound, so the rows pair by position and the last after row is inserted.
  std::vector<std::string> before(501, "v"), after(502, "v");
  // Index 9 is row 10, so this one changed cell should appear as A10. The w occurs on one side
  // alone and cannot serve as an anchor either.
  after[9] = "w";
  Outcome out = smart(grid(before), grid(after));
  ASSERT_EQ(out.error, "");
  ASSERT_EQ(out.records,
            (std::vector<std::string>{"rowInserted 502행 [] [v]", "entered A10 [v] [w]"}));
  for (const CellChange& c : out.changes) {
    SCOPED_TRACE(c.cell);
    // The row record has the row's own 25 percent. The cell record lies in a column that was
    // matched with more confidence, and the lower value of the row wins.
    EXPECT_EQ(c.alignment->confidence, 0.25);
    EXPECT_TRUE(c.alignment->fallback);
  }
  EXPECT_EQ(out.changes[0].alignment->reason, "모호한 대형 구간의 남은 새 행입니다.");
  EXPECT_EQ(out.changes[1].alignment->reason, "모호한 대형 구간을 같은 상대 위치로 비교했습니다.");
}

TEST(SmartSheetComparisonTest, CellsBeyondTheSheetGridAreRefused) {
  struct Case {
    std::string before, after;
    std::string error;
  };
  // The last column of the xlsx grid is XFD, so XFE is the first one beyond it. The rows are
  // written as XML because grid() could reach such addresses only through thousands of fields or
  // rows.
  const std::vector<Case> cases = {
      {R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="4000000000"><c r="A4000000000"><v>2</v></c></row>)",
       grid({"1"}), "worksheet row is beyond the sheet grid: 4000000000"},
      {grid({"1"}), R"(<row r="1"><c r="XFE1"><v>1</v></c></row>)",
       "worksheet column is beyond the sheet grid: XFE"},
      // Both sides are fingerprinted at once; the before side's failure comes first.
      {R"(<row r="1"><c r="XFF1"><v>1</v></c></row>)",
       R"(<row r="1"><c r="XFE1"><v>1</v></c></row>)",
       "worksheet column is beyond the sheet grid: XFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Outcome out = smart(c.before, c.after);
    EXPECT_EQ(out.error, c.error);
    EXPECT_TRUE(out.records.empty());
    // The failure comes while the sheets are being fingerprinted, so there is no alignment to
    // report yet.
    EXPECT_FALSE(out.summary.row_alignment.has_value());
  }
}

}  // namespace
}  // namespace vemora
