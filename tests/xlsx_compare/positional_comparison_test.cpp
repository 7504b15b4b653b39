/*
 * Feeds small worksheets built in memory to the positional sheet comparison and checks the change
 * records, counters and extents it returns. Each side is a Book, whose archive and string table
 * back the cell stream read by the comparison and whose style list is passed beside it. The
 * results are flattened to text and plain numbers, so a table row can state a whole expected
 * outcome. The last test covers a sheet present on one side only, which has its own entry point.
 */
#include "xlsx_compare/positional_comparison.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/zip_reader.hpp"
#include "testing/assert_ok.hpp"
#include "testing/package_builder.hpp"
#include "workbook/shared_strings.hpp"
#include "workbook/styles.hpp"

namespace vemora {
namespace {

using testing::WorkbookBuilder;

// Formats 0 and 1 are the same format written twice; format 2 has bold text.
constexpr const char* kStyles =
    R"(<styleSheet><fonts><font><sz val="11"/></font><font><b/><sz val="11"/></font></fonts>)"
    R"(<cellXfs><xf numFmtId="0" fontId="0"/><xf numFmtId="0" fontId="0"/>)"
    R"(<xf numFmtId="0" fontId="1"/></cellXfs></styleSheet>)";

// One workbook side held in memory: its package, shared strings and styles.
struct Book {
  // Both sides get the same two shared strings and three formats, so a difference between two
  // books comes from the sheet data alone. Shared string indexes 0 and 1 are valid, and a test
  // that needs a failing read uses a higher one. The check is EXPECT because a fatal gtest
  // assertion cannot return from a constructor.
  explicit Book(const std::string& sheet_data) {
    WorkbookBuilder w;
    w.sheet("S", sheet_data).shared_strings({"s0", "s1"}).styles(kStyles);
    Result<zip::Archive> opened = zip::Archive::open_memory(w.build());
    EXPECT_OK(opened);
    archive = std::make_unique<zip::Archive>(std::move(opened).value());
    strings = read_shared_strings(*archive).value();
    styles = read_styles(*archive).value();
  }
  // Each call opens a new stream from the first cell, so one Book can be read several times. The
  // Book has to outlive the stream.
  std::unique_ptr<CellStream> stream() const {
    return CellStream::open(*archive, WorkbookBuilder::sheet_path(1), strings).value();
  }
  std::unique_ptr<zip::Archive> archive;
  SharedStringTable strings;
  StyleList styles;
};

// A missing side shows as empty brackets, as in "entered B2 [5] []". Sheet name and row and column
// fields are left out, so a test that cares about them must check them itself.
std::string describe(const CellChange& c) {
  return std::string(c.kind) + " " + c.cell + " [" + c.before + "] [" + c.after + "]";
}

// An empty error means success. The counts are filled only then, while the records hold whatever
// was listed, even before a failure.
struct Outcome {
  std::vector<std::string> records;
  SheetCounts counts;
  std::string error;
};

Outcome compare(const std::string& before_data, const std::string& after_data,
                const ComparisonRules* rules = nullptr) {
  // Declared ahead of the streams so that the books are destroyed after them.
  Book before(before_data), after(after_data);
  auto b = before.stream();
  auto a = after.stream();
  ChangeList changes;
  Result<SheetCounts> r =
      compare_positional_sheet(*b, *a, before.styles, after.styles, "S", rules, changes);
  Outcome out;
  for (const CellChange& c : changes) out.records.push_back(describe(c));
  if (r.ok()) {
    out.counts = *r;
  } else {
    out.error = r.error();
  }
  return out;
}

// The number is the 1-based row attribute. Cells carry their own references, so the caller has to
// keep the two in agreement.
std::string row(const std::string& cells, int number = 1) {
  return "<row r=\"" + std::to_string(number) + "\">" + cells + "</row>";
}

TEST(PositionalComparisonTest, Table) {
  ComparisonRules exclude_b;
  ExcludedRange column_b;
  column_b.sheet = "S";
  // Indexes count from 0, so 1 to 1 is column B. The row bounds stay unset and the range covers
  // the whole column, which is why both B1 and B7 drop out in the exclusion case.
  column_b.start_column = 1;
  column_b.end_column = 1;
  exclude_b.excluded_ranges = std::vector<ExcludedRange>{column_b};

  struct Case {
    const char* name;
    std::string before;
    std::string after;
    const ComparisonRules* rules;
    std::vector<std::string> records;
    // cells, value changes, style changes, formula changes, rows, columns
    std::array<uint64_t, 6> counts;
  };
  // Three rows of three cells. Compared with itself it gives 9 cells, no changes and an extent of
  // 3 by 3.
  std::string nine =
      row(R"(<c r="A1"><v>1</v></c><c r="B1"><v>2</v></c><c r="C1"><v>3</v></c>)") +
      row(R"(<c r="A2"><v>1</v></c><c r="B2"><v>2</v></c><c r="C2"><v>3</v></c>)", 2) +
      row(R"(<c r="A3"><v>1</v></c><c r="B3"><v>2</v></c><c r="C3"><v>3</v></c>)", 3);
  // The cells counter takes positions filled on both sides, and a one-sided cell counts as a value
  // change instead: B2 against A3 gives 0 cells and 2 value changes. Extents span both sides and
  // include excluded and format-only cells, so an excluded B7 still makes 7 rows. In the last case
  // the merge compares only the current cell of each side: A1 of the after side precedes A2, then
  // A2 and the late A1 both come out as before-only, although A1 exists on both sides.
  const std::vector<Case> cases = {
      {"two empty sheets", "", "", nullptr, {}, {0, 0, 0, 0, 0, 0}},
      {"equal cells", nine, nine, nullptr, {}, {9, 0, 0, 0, 3, 3}},
      {"one-sided cells in position order",
       row(R"(<c r="B2"><v>5</v></c>)", 2),
       row(R"(<c r="A3"><v>6</v></c>)", 3),
       nullptr,
       {"entered B2 [5] []", "entered A3 [] [6]"},
       {0, 2, 0, 0, 3, 2}},
      {"a format-only cell on one side raises the extents only",
       "",
       row(R"(<c r="D5" s="2"/>)", 5),
       nullptr,
       {},
       {0, 0, 0, 0, 5, 4}},
      {"value and formula changes in that order",
       row(R"(<c r="A1"><f>B1*2</f><v>4</v></c><c r="B1" t="s"><v>0</v></c>)"),
       row(R"(<c r="A1"><v>5</v></c><c r="B1" t="s"><v>1</v></c>)"),
       nullptr,
       {"calculated A1 [4] [5]", "formula A1 [=B1*2] [5]", "entered B1 [s0] [s1]"},
       {2, 2, 0, 1, 1, 2}},
      {"an excluded position is neither recorded nor counted",
       row(R"(<c r="A1"><v>1</v></c><c r="B1"><v>1</v></c>)"),
       row(R"(<c r="A1"><v>1</v></c><c r="B1"><v>2</v></c>)") + row(R"(<c r="B7"><v>3</v></c>)", 7),
       &exclude_b,
       {},
       {1, 0, 0, 0, 7, 2}},
      {"duplicate formats have equal hashes",
       row(R"(<c r="A1" s="0"><v>1</v></c>)"),
       row(R"(<c r="A1" s="1"><v>1</v></c>)"),
       nullptr,
       {},
       {1, 0, 0, 0, 1, 1}},
      {"a changed font is one format record and one style change",
       row(R"(<c r="A1" s="1"><v>1</v></c>)"),
       row(R"(<c r="A1" s="2"><v>1</v></c>)"),
       nullptr,
       {"format A1 · 글꼴 [<font ><sz val=11/></font>] [<font ><b /><sz val=11/></font>]"},
       {1, 0, 1, 0, 1, 1}},
      {"equal style indexes past both lists",
       row(R"(<c r="A1" s="9"><v>1</v></c>)"),
       row(R"(<c r="A1" s="9"><v>1</v></c>)"),
       nullptr,
       {},
       {1, 0, 0, 0, 1, 1}},
      {"cells out of order are not rejected",
       row(R"(<c r="A2"><v>1</v></c>)", 2) + row(R"(<c r="A1"><v>2</v></c>)"),
       row(R"(<c r="A1"><v>2</v></c>)"),
       nullptr,
       {"entered A1 [] [2]", "entered A2 [1] []", "entered A1 [2] []"},
       {0, 3, 0, 0, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out = compare(c.before, c.after, c.rules);
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.records, c.records);
    const ComparisonCounters& k = out.counts.counters;
    // Same order as Case::counts, so one comparison covers all six numbers.
    std::array<uint64_t, 6> counts = {
        k.cells,           k.value_changes,      k.style_changes,
        k.formula_changes, out.counts.row_count, out.counts.column_count};
    EXPECT_EQ(counts, c.counts);
    // The counters are unsigned, so a zero sum shows that this comparison touched none of the
    // three.
    EXPECT_EQ(k.structure_changes + k.comment_changes + k.macro_changes, 0u);
  }
}

// Index 7 lies past the two shared strings, and the failing cell comes after a good one, so the
// error arises in the middle of the merge. Both argument orders are tried because each stream is
// read separately.
TEST(PositionalComparisonTest, ErrorOfEitherStreamEndsTheComparison) {
  std::string good = row(R"(<c r="A1"><v>1</v></c><c r="B1"><v>1</v></c>)");
  std::string bad = row(R"(<c r="A1"><v>1</v></c><c r="B1" t="s"><v>7</v></c>)");
  EXPECT_EQ(compare(bad, good).error, "shared string index is out of bounds");
  EXPECT_EQ(compare(good, bad).error, "shared string index is out of bounds");
}

TEST(PositionalComparisonTest, OneSidedSheetListsCellsWithContent) {
  ComparisonRules rules;
  ExcludedRange first_row;
  first_row.sheet = "S";
  // Row indexes also start at 0, so this excludes the first row only and A1 must not be listed.
  first_row.end_row = 0;
  rules.excluded_ranges = std::vector<ExcludedRange>{first_row};
  // A2 and C2 remain as the two value changes. B2 and E9 have only a format and give no record,
  // yet E9 sets the extent to 9 rows and 5 columns.
  Book side(
      row(R"(<c r="A1"><v>1</v></c>)") +
      row(R"(<c r="A2"><f>1+2</f><v>3</v></c><c r="B2" s="2"/><c r="C2" t="s"><v>1</v></c>)", 2) +
      row(R"(<c r="E9" s="1"/>)", 9));
  for (Side only : {Side::before, Side::after}) {
    const bool before_side = only == Side::before;
    SCOPED_TRACE(before_side ? "deleted sheet" : "added sheet");
    auto stream = side.stream();
    ChangeList changes;
    Result<SheetCounts> r = record_one_sided_sheet(*stream, "S", only, &rules, changes);
    ASSERT_OK(r);
    // Nothing is paired on a one-sided sheet, so no position counts as compared.
    EXPECT_EQ(r->counters.cells, 0u);
    EXPECT_EQ(r->counters.value_changes, 2u);
    EXPECT_EQ(r->row_count, 9u);
    EXPECT_EQ(r->column_count, 5u);
    // Fatal, because the lines below index both records.
    ASSERT_EQ(changes.size(), 2u);
    // The cached value, not the formula.
    EXPECT_EQ(describe(changes[0]), before_side ? "entered A2 [3] []" : "entered A2 [] [3]");
    EXPECT_EQ(describe(changes[1]), before_side ? "entered C2 [s1] []" : "entered C2 [] [s1]");
    // A record carries the position of the side that has the cell and leaves the other side's
    // unset.
    EXPECT_EQ(changes[0].before_row.has_value(), before_side);
    EXPECT_EQ(changes[0].after_row.has_value(), !before_side);
  }
}

}  // namespace
}  // namespace vemora
