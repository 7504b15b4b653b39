/*
 * Holds the streamed sheet comparison to the results of the positional one, which serves as the
 * reference. Workbooks are written to a temporary directory and opened again for each run, and
 * every record field is rendered to text so that the two outcomes can be compared exactly.
 * Generated pairs give volume, while hand-written sheets fix expected results that do not depend
 * on the reference. The last tests drive a cell producer thread directly and check its message
 * protocol: batches of cells, one end message, and an error if the sender goes away without one.
 */
#include "xlsx_compare/streamed_comparison.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/zip_reader.hpp"
#include "testing/assert_ok.hpp"
#include "testing/package_builder.hpp"
#include "workbook/cell_stream.hpp"
#include "workbook/opened_workbook.hpp"
#include "workbook/shared_strings.hpp"
#include "workbook/styles.hpp"
#include "xlsx_compare/compare_workbooks.hpp"
#include "xlsx_compare/positional_comparison.hpp"

namespace vemora {
namespace {

using testing::TempDir;
using testing::WorkbookBuilder;

// Formats 0 and 1 are the same format written twice; format 2 has bold text and a fill.
constexpr const char* kStyles =
    R"(<styleSheet><fonts><font><sz val="11"/></font><font><b/><sz val="11"/></font></fonts>)"
    R"(<fills><fill><patternFill patternType="none"/></fill>)"
    R"(<fill><patternFill patternType="solid"/></fill></fills>)"
    R"(<cellXfs><xf numFmtId="0" fontId="0"/><xf numFmtId="0" fontId="0"/>)"
    R"(<xf numFmtId="0" fontId="1" fillId="1"/></cellXfs></styleSheet>)";

// Entries 0, 2 and 3 differ only in case or in a leading space, which gives the folding rules
// something to fold. Generated cells draw their index modulo the size of this list, so adding an
// entry changes the generated sheets.
const std::vector<std::string> kStrings = {"s0", "s1", "S0", " s0"};

// A workbook written to a file.
struct Book {
  Book(const TempDir& dir, const std::string& name, const std::string& worksheet) {
    WorkbookBuilder w;
    w.sheet_xml("S", worksheet).shared_strings(kStrings).styles(kStyles);
    path = dir.file(name);
    EXPECT_TRUE(w.write(path));
  }
  // Read at opening time, so a test can point it at another file after construction.
  std::string path;
};

// Both workbooks opened as a comparison opens them.
Result<std::vector<OpenedWorkbook>> open_pair(const Book& before, const Book& after) {
  // The before side is element 0 and the after side element 1 of the result, and callers index it
  // that way.
  const std::string paths[] = {before.path, after.path};
  return open_workbooks(paths);
}

// The part of the single sheet that each Book writes.
std::string sheet_part() {
  return WorkbookBuilder::sheet_path(1);
}

// Every field of a record.
std::string render(const CellChange& c) {
  // An absent position prints as "-", which keeps it distinct from index 0.
  auto position = [](const std::optional<uint32_t>& p) {
    return p ? std::to_string(*p) : std::string("-");
  };
  std::string out = std::string(c.kind) + "|" + c.sheet + "|" + c.cell + "|" + c.before + "|" +
                    c.after + "|" + std::string(c.description) + "|" + position(c.before_row) +
                    "," + position(c.before_column) + "," + position(c.after_row) + "," +
                    position(c.after_column) + "," + position(c.row) + "," + position(c.column);
  // Appended only when present, so a record that gains or loses its alignment renders differently
  // even if all else is equal.
  if (c.alignment) {
    out += "|" + std::string(c.alignment->reason) + "|" + std::string(c.alignment->mode) + "|" +
           std::to_string(c.alignment->confidence) + "|" + (c.alignment->fallback ? "1" : "0");
  }
  return out;
}

// The counts start at zero and stay so on failure, when only the error and the records listed so
// far say anything.
struct Outcome {
  std::vector<std::string> records;
  std::array<uint64_t, 6> counts{};  // cells, values, styles, formulas, rows, columns
  std::string error;
};

Outcome outcome_of(const Result<SheetCounts>& r, const ChangeList& changes) {
  Outcome out;
  for (const CellChange& c : changes) out.records.push_back(render(c));
  if (r.ok()) {
    const ComparisonCounters& k = r->counters;
    out.counts = {k.cells,           k.value_changes, k.style_changes,
                  k.formula_changes, r->row_count,    r->column_count};
    // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(k.structure_changes + k.comment_changes + k.macro_changes, 0u);
  } else {
    out.error = r.error();
  }
  return out;
}

// The streamed comparison of the parts of two workbooks, or the error of opening them.
Result<SheetCounts> stream_pair(const Book& before, const Book& after, const ComparisonRules* rules,
                                const std::string& before_part, const std::string& after_part,
                                ChangeList& changes) {
  VEMORA_TRY_ASSIGN(std::vector<OpenedWorkbook> books, open_pair(before, after));
  // Both entries keep the sheet name and differ only in the part path, which lets the error test
  // send one side to a part that does not exist.
  const SheetEntry before_sheet{"S", before_part};
  const SheetEntry after_sheet{"S", after_part};
  return diff_sheet_streams({books[0], before_sheet}, {books[1], after_sheet}, "S", rules, changes);
}

// The defaults name the sheet each Book writes, and only the error test passes other parts.
Outcome streamed(const Book& before, const Book& after, const ComparisonRules* rules,
                 const std::string& before_part = sheet_part(),
                 const std::string& after_part = sheet_part()) {
  ChangeList changes;
  Result<SheetCounts> r = stream_pair(before, after, rules, before_part, after_part, changes);
  return outcome_of(r, changes);
}

// The reference result for the same two files. Opening the workbooks and streams goes straight to
// value(), so this suits only inputs that open; an error met while reading cells still comes back
// in the outcome.
Outcome positional(const Book& before, const Book& after, const ComparisonRules* rules) {
  std::vector<OpenedWorkbook> books = open_pair(before, after).value();
  const SheetEntry sheet{"S", sheet_part()};
  auto b = OpenedSheet{books[0], sheet}.cells().value();
  auto a = OpenedSheet{books[1], sheet}.cells().value();
  ChangeList changes;
  Result<SheetCounts> r =
      compare_positional_sheet(*b, *a, books[0].styles, books[1].styles, "S", rules, changes);
  return outcome_of(r, changes);
}

// ---------------------------------------------------------------------------------------
// Generated sheet pairs: random cells of every kind on each side, with the after side a
// mutation of the before side, cells present on one side only, and styled empty cells.

std::string cell_xml(std::mt19937& rng, uint32_t row, uint32_t column) {
  // Letters for a zero-based column. Column 27 gives 27 % 26 = 1, "B", preceded by 27 / 26 - 1 =
  // 0, "A", hence "AB". Two letters reach up to column 701, "ZZ"; the widest generated sheet has
  // 60 columns.
  std::string ref = std::string(1, static_cast<char>('A' + column % 26));
  if (column >= 26) ref = std::string(1, static_cast<char>('A' + column / 26 - 1)) + ref;
  ref += std::to_string(row + 1);
  std::string style;
  // Half of the draws add no style attribute; the others split evenly between formats 1, 2 and an
  // index outside the list.
  switch (rng() % 6) {
    case 0:
      style = R"( s="1")";
      break;
    case 1:
      style = R"( s="2")";
      break;
    case 2:
      style = R"( s="9")";  // past the style list
      break;
    default:
      break;
  }
  std::string open = "<c r=\"" + ref + "\"" + style;
  // Values come from only three numbers, so two independent draws for one position often agree in
  // text while differing in type, style or formula. Plain numbers take three of the eight draws.
  switch (rng() % 8) {
    case 0:
      return open + "/>";  // format only
    case 1:
      // The modulo keeps the index inside the string table, so a generated sheet does not fail on
      // it.
      return open + R"( t="s"><v>)" + std::to_string(rng() % kStrings.size()) + "</v></c>";
    case 2:
      return open + R"( t="str"><v>)" + std::to_string(rng() % 3) + "</v></c>";
    case 3:
      return open + "><f>A" + std::to_string(row + 1) + "+" + std::to_string(rng() % 3) +
             "</f><v>" + std::to_string(rng() % 3) + "</v></c>";
    case 4:
      // The same number as the plain form but spelled differently, for example 1.0 against 1.
      return open + R"( t="n"><v>)" + std::to_string(rng() % 3) + ".0</v></c>";
    default:
      return open + "><v>" + std::to_string(rng() % 3) + "</v></c>";
  }
}

struct GeneratedPair {
  std::string before;
  std::string after;
};

// The sheets depend on the seed and the size alone, so a failing case can be run again with the
// same data. Cells are produced by row and then by column, the order in which the merge expects
// them.
GeneratedPair generate_pair(uint32_t seed, uint32_t rows, uint32_t columns) {
  std::mt19937 rng(seed);
  std::string before_rows, after_rows;
  for (uint32_t r = 0; r < rows; ++r) {
    std::string b, a;
    for (uint32_t c = 0; c < columns; ++c) {
      // Out of 20 draws, one puts a cell on the before side only, one on the after side only, two
      // leave a gap and sixteen fill both sides. Each side therefore holds about 85 percent of the
      // positions.
      uint32_t pick = rng() % 20;
      if (pick == 0) {
        b += cell_xml(rng, r, c);  // before only
      } else if (pick == 1) {
        a += cell_xml(rng, r, c);  // after only
      } else if (pick < 4) {
        continue;  // neither
      } else {
        std::string cell = cell_xml(rng, r, c);
        b += cell;
        // One shared cell in four is drawn again for the after side. The new draw may happen to
        // equal the old one, so this is an upper bound on the changed cells.
        a += rng() % 4 == 0 ? cell_xml(rng, r, c) : cell;
      }
    }
    std::string number = std::to_string(r + 1);
    // A row without cells is left out altogether, so the row numbers of a side can have gaps.
    if (!b.empty()) before_rows += "<row r=\"" + number + "\">" + b + "</row>";
    if (!a.empty()) after_rows += "<row r=\"" + number + "\">" + a + "</row>";
  }
  return {testing::worksheet_xml(before_rows), testing::worksheet_xml(after_rows)};
}

TEST(StreamedComparisonTest, GeneratedPairsGiveThePositionalRecordsAndCounts) {
  // The test does not say what these rules should yield, only that both comparisons apply them
  // alike.
  ComparisonRules folding;
  folding.ignore_case = true;
  folding.ignore_whitespace = true;
  folding.relative_tolerance = 0.6;

  ComparisonRules ranges;
  ExcludedRange block;
  block.sheet = "S";
  // Zero-based and inclusive: sheet rows 3 to 41 in columns B and C.
  block.start_row = 2;
  block.end_row = 40;
  block.start_column = 1;
  block.end_column = 2;
  ExcludedRange other_sheet;
  // With no bounds this range would cover a whole sheet. If its name were ignored, all of S would
  // be excluded and the check for non-empty expected records would fail.
  other_sheet.sheet = "T";
  ExcludedRange tail;
  tail.sheet = "S";
  // Open at the end, from sheet row 2001 on. It matches nothing in the 300-row pair and takes
  // effect in the 4000-row one.
  tail.start_row = 2000;
  ranges.excluded_ranges = std::vector<ExcludedRange>{block, other_sheet, tail};

  struct Case {
    const char* name;
    uint32_t seed;
    uint32_t rows;
    uint32_t columns;
    const ComparisonRules* rules;
  };
  // The large pairs hold far more cells than both channels together, so the producers
  // block on full channels many times.
  const Case cases[] = {
      {"small", 1, 6, 4, nullptr},
      {"medium with folding rules", 2, 300, 7, &folding},
      {"medium with excluded ranges", 3, 300, 7, &ranges},
      {"large", 4, 4000, 10, nullptr},
      {"large with excluded ranges", 5, 4000, 10, &ranges},
      {"wide", 6, 40, 60, nullptr},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GeneratedPair pair = generate_pair(c.seed, c.rows, c.columns);
    // The names repeat, so each case replaces the files of the one before.
    Book before(dir, "before.xlsx", pair.before);
    Book after(dir, "after.xlsx", pair.after);
    Outcome expected = positional(before, after, c.rules);
    ASSERT_EQ(expected.error, "");
    // Two empty lists would also be equal, so this makes sure that the pair really exercises the
    // comparison.
    ASSERT_FALSE(expected.records.empty());
    Outcome got = streamed(before, after, c.rules);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.counts, expected.counts);
    ASSERT_EQ(got.records.size(), expected.records.size());
    for (size_t i = 0; i < got.records.size(); ++i) {
      // Fatal, so one early mismatch does not report every later record as well.
      ASSERT_EQ(got.records[i], expected.records[i]) << "record " << i;
    }
  }
}

// Expected results are spelled out here, so a mistake that both comparisons share would still
// show.
TEST(StreamedComparisonTest, HandWrittenSheets) {
  auto row = [](const std::string& cells, int number) {
    return "<row r=\"" + std::to_string(number) + "\">" + cells + "</row>";
  };
  struct Case {
    const char* name;
    std::string before;
    std::string after;
    std::vector<std::string> records;  // kind and cell of each record
    std::array<uint64_t, 6> counts;
  };
  // In the last case one position gives four records. Losing the formula yields a value and a
  // formula record, and going from format 1 to format 2 changes both font and fill, which makes
  // two format records but a single style change.
  const Case cases[] = {
      {"two empty sheets", "", "", {}, {0, 0, 0, 0, 0, 0}},
      {"one-sided cells in (row, column) order",
       row(R"(<c r="B2"><v>5</v></c>)", 2),
       row(R"(<c r="A3"><v>6</v></c>)", 3),
       {"entered B2", "entered A3"},
       {0, 2, 0, 0, 3, 2}},
      {"a styled empty cell on one side only raises the extents",
       "",
       row(R"(<c r="D5" s="2"/>)", 5),
       {},
       {0, 0, 0, 0, 5, 4}},
      {"value, formula and format records of one position in that order",
       row(R"(<c r="A1" s="1"><f>B1*2</f><v>4</v></c>)", 1),
       row(R"(<c r="A1" s="2"><v>5</v></c>)", 1),
       {"calculated A1", "formula A1", "format A1 · 글꼴", "format A1 · 채우기"},
       {1, 1, 1, 1, 1, 1}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Book before(dir, "before.xlsx", testing::worksheet_xml(c.before));
    Book after(dir, "after.xlsx", testing::worksheet_xml(c.after));
    ChangeList changes;
    // Called directly instead of through streamed(), because the short form below needs the raw
    // records.
    Result<SheetCounts> r =
        stream_pair(before, after, nullptr, sheet_part(), sheet_part(), changes);
    Outcome out = outcome_of(r, changes);
    EXPECT_EQ(out.error, "");
    std::vector<std::string> records;
    for (const CellChange& change : changes)
      records.push_back(std::string(change.kind) + " " + change.cell);
    EXPECT_EQ(records, c.records);
    EXPECT_EQ(out.counts, c.counts);
  }
}

TEST(StreamedComparisonTest, WholeComparisonOnTwoThreadsEqualsThePositionalOne) {
  TempDir dir;
  GeneratedPair first = generate_pair(7, 500, 6);
  GeneratedPair renamed = generate_pair(8, 200, 4);
  GeneratedPair only = generate_pair(9, 30, 3);
  WorkbookBuilder before, after;
  // The after workbook lists its sheets in another order, so pairs have to be found by name or
  // mapping and not by index. Gone and Added exist on one side each, which brings one-sided sheets
  // into the comparison.
  before.sheet_xml("A", first.before)
      .sheet_xml("Old", renamed.before)
      .sheet_xml("Gone", only.before);
  after.sheet_xml("New", renamed.after).sheet_xml("A", first.after).sheet_xml("Added", only.after);
  // The generated cells refer to these strings and formats by index, so both workbooks need the
  // full tables.
  for (WorkbookBuilder* w : {&before, &after}) w->shared_strings(kStrings).styles(kStyles);
  const std::string before_path = dir.file("before.xlsx");
  const std::string after_path = dir.file("after.xlsx");
  ASSERT_TRUE(before.write(before_path));
  ASSERT_TRUE(after.write(after_path));

  ComparisonRules rules;
  rules.sheet_mappings = std::vector<SheetMapping>{{"Old", "New"}};
  ExcludedRange range;
  range.sheet = "Old";  // applies to the pair's sheet "New" through the mapping
  // Zero-based, so sheet rows 11 to 61, well inside the 200 generated rows.
  range.start_row = 10;
  range.end_row = 60;
  rules.excluded_ranges = std::vector<ExcludedRange>{range};

  const ComparisonRules* const rule_sets[] = {nullptr, &rules};
  for (const ComparisonRules* r : rule_sets) {
    SCOPED_TRACE(r ? "with rules" : "without rules");
    // This result and the next one hide the helper functions of the same names within the loop.
    Result<ComparisonResult> positional =
        compare_workbooks(before_path, after_path, false, r, PairStrategy::kPositional);
    Result<ComparisonResult> streamed =
        compare_workbooks(before_path, after_path, false, r, PairStrategy::kStreamed);
    ASSERT_OK(positional);
    ASSERT_OK(streamed);
    // Sizes are checked fatally before the loop indexes both lists.
    ASSERT_EQ(streamed->changes.size(), positional->changes.size());
    for (size_t i = 0; i < streamed->changes.size(); ++i) {
      ASSERT_EQ(render(streamed->changes[i]), render(positional->changes[i])) << "record " << i;
    }
    const ComparisonCounters& s = streamed->counters;
    const ComparisonCounters& p = positional->counters;
    // The extra parentheses are required: the preprocessor would otherwise split the macro
    // arguments at the commas of the array type and its braces.
    EXPECT_EQ((std::array<uint64_t, 7>{s.cells, s.value_changes, s.style_changes, s.formula_changes,
                                       s.structure_changes, s.comment_changes, s.macro_changes}),
              (std::array<uint64_t, 7>{p.cells, p.value_changes, p.style_changes, p.formula_changes,
                                       p.structure_changes, p.comment_changes, p.macro_changes}));
    ASSERT_EQ(streamed->sheets.size(), positional->sheets.size());
    for (size_t i = 0; i < streamed->sheets.size(); ++i) {
      const SheetSummary& x = streamed->sheets[i];
      const SheetSummary& y = positional->sheets[i];
      EXPECT_EQ(x.name, y.name);
      EXPECT_EQ(x.difference_count, y.difference_count);
      EXPECT_EQ(x.row_count, y.row_count);
      EXPECT_EQ(x.column_count, y.column_count);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Errors.

std::string long_sheet(uint32_t rows) {
  // Two cells in each row, the row number in A and shared string 1 in B, so 20000 rows make 40000
  // cells.
  std::string data;
  for (uint32_t r = 1; r <= rows; ++r) {
    std::string n = std::to_string(r);
    data += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n +
            "\" t=\"s\"><v>1</v></c></row>";
  }
  return testing::worksheet_xml(data);
}

TEST(StreamedComparisonTest, ErrorsOfEitherSide) {
  TempDir dir;
  const std::string good = long_sheet(3);
  const std::string long_good = long_sheet(20000);  // far more cells than a channel holds
  // Three good cells, then markup that breaks at the very end of the part.
  std::string broken_at_end = long_sheet(2);
  // Neither the new cell nor its row is closed, so the parser meets the closing sheetData tag
  // while both are still open. The cells before it are well formed and can be delivered first.
  broken_at_end.insert(broken_at_end.rfind("</sheetData>"), "<row r=\"3\"><c r=\"A3\"><v>1</v>");
  // Index 99 is past the four shared strings, so this side fails on its very first cell.
  const std::string bad_first_cell =
      testing::worksheet_xml(R"(<row r="1"><c r="A1" t="s"><v>99</v></c></row>)");
  const std::string not_a_zip = dir.write_file("not_a_zip.xlsx", "plain text, not a package");
  const std::string missing_file = dir.file("missing.xlsx");
  // The expected text is taken from the archive reader itself, so rewording that message does not
  // break this test.
  const std::string not_a_zip_error = zip::Archive::open_file(not_a_zip).error();
  // An empty expectation would let the case pass on a comparison that reports no error.
  ASSERT_NE(not_a_zip_error, "");

  Book broken(dir, "broken.xlsx", broken_at_end);
  Book long_side(dir, "long.xlsx", long_good);
  // The long sheet on the other side keeps the merge going past the last good cell of the broken
  // one, and the positional error becomes the expected text.
  Outcome positional_broken = positional(long_side, broken, nullptr);
  ASSERT_NE(positional_broken.error, "");

  struct Case {
    const char* name;
    std::string before;  // worksheet of the before side
    std::string after;
    std::string before_path;  // replaces the written before file when not empty
    std::string after_path;
    std::string before_part;
    std::string after_part;
    std::string expected;
  };
  const std::string part = sheet_part();
  const std::string absent_part = "xl/worksheets/sheet9.xml";
  // The cases fix which error wins as well as that one is reported. With a bad string before and
  // an absent part after, the string error is returned, since the before side is asked first.
  // Where the other side is long, its producer still has cells left when the comparison fails, so
  // the call must also end with that producer unfinished.
  const Case cases[] = {
      {"before part missing, after fine", good, good, "", "", absent_part, part,
       "specified file not found in archive"},
      {"after part missing", long_good, good, "", "", part, absent_part,
       "specified file not found in archive"},
      {"part names are exact", good, good, "", "", "XL/worksheets/sheet1.xml", part,
       "specified file not found in archive"},
      {"before file missing", good, good, missing_file, "", part, part,
       "No such file or directory (os error 2)"},
      {"after file is not a zip archive", good, good, "", not_a_zip, part, part, not_a_zip_error},
      {"malformed markup after the last after cell, long before sheet", long_good, broken_at_end,
       "", "", part, part, positional_broken.error},
      {"first before cell fails while the long after side fills its channel", bad_first_cell,
       long_good, "", "", part, part, "shared string index is out of bounds"},
      {"both sides fail: the before side is asked first", bad_first_cell, good, "", "", part,
       absent_part, "shared string index is out of bounds"},
      {"after side fails first in merge order", long_good, bad_first_cell, "", "", part, part,
       "shared string index is out of bounds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Book before(dir, "before.xlsx", c.before);
    Book after(dir, "after.xlsx", c.after);
    // Replaced after the Book has written its own file, so only the side under test opens
    // something else.
    if (!c.before_path.empty()) before.path = c.before_path;
    if (!c.after_path.empty()) after.path = c.after_path;
    Outcome out = streamed(before, after, nullptr, c.before_part, c.after_part);
    EXPECT_EQ(out.error, c.expected);
  }
}

// ---------------------------------------------------------------------------------------
// The producer and the receiving end.

TEST(StreamedComparisonTest, ProducerSendsBatchesThenOneEndMessage) {
  // Rows of one cell whose value is its row number, `width` characters wide.
  auto sheet = [](uint32_t rows, size_t width) {
    // The width has to be at least the digit count of the last row, since the unsigned subtraction
    // below would wrap otherwise. Widths 8 and 5000 leave room for "1000" and "300". For row 12
    // and width 8 the value is "00000012".
    std::string data;
    for (uint32_t r = 1; r <= rows; ++r) {
      std::string n = std::to_string(r);
      data += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"str\"><v>" +
              std::string(width - n.size(), '0') + n + "</v></c></row>";
    }
    return testing::worksheet_xml(data);
  };
  struct Case {
    const char* name;
    uint32_t rows;
    size_t width;
    size_t full_message;  // cells of every message but the last
  };
  // Long cells close a message with the one that takes its text over the limit. If the limit were
  // 12000 bytes, the integer division would give 2 and the expected count 3, the third cell
  // reaching 15000.
  const Case cases[] = {
      {"short cells fill whole messages", 1000, 8, kCellsPerMessage},
      {"long cells end messages by their size", 300, 5000, kMessageTextBytes / 5000 + 1},
  };
  TempDir dir;
  const std::string part = sheet_part();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Book side(dir, "side.xlsx", sheet(c.rows, c.width));
    // The producer receives a pointer to this workbook, so it has to stay alive until the thread
    // is joined.
    const OpenedWorkbook book = open_workbook(side.path).value();
    auto [sender, receiver] = make_bounded_channel<CellMessage>(4);
    // The sender is moved into the producer and none stays on this side. A second live sender
    // would keep the channel open, and the receive after the end message would wait instead of
    // reporting a closed channel.
    std::thread producer(run_cell_producer_thread, CellProducer{&book, part, std::move(sender)});
    CellMessage message;
    uint32_t cells = 0;
    std::vector<size_t> counts;
    while (true) {
      // The same message object is handed to every receive, and its count says how many cells to
      // read.
      receive_cell_message(receiver, message);
      if (message.kind != CellMessage::Kind::kCells) break;
      counts.push_back(message.count);
      for (size_t i = 0; i < message.count; ++i, ++cells) {
        const Cell& cell = message.cells[i];
        // The counter runs on across messages, so a cell lost, repeated or reordered at a batch
        // border shows up here. It equals the zero-based row, while the text holds the 1-based
        // number.
        EXPECT_EQ(cell.row, cells);
        std::string n = std::to_string(cells + 1);
        ASSERT_EQ(cell.value(), std::string(c.width - n.size(), '0') + n);
      }
    }
    EXPECT_EQ(message.kind, CellMessage::Kind::kEnd);
    EXPECT_EQ(cells, c.rows);
    // Guards the calls to back() below, which need at least one batch.
    ASSERT_FALSE(counts.empty());
    // The last batch is skipped, as it holds whatever remains.
    for (size_t i = 0; i + 1 < counts.size(); ++i) EXPECT_EQ(counts[i], c.full_message);
    // A producer must not send an empty batch, not even when the cells divide evenly into full
    // messages.
    EXPECT_GE(counts.back(), 1u);
    EXPECT_LE(counts.back(), c.full_message);
    // Nothing follows the end: the producer has dropped its sender.
    receive_cell_message(receiver, message);
    EXPECT_EQ(message.kind, CellMessage::Kind::kError);
    EXPECT_EQ(message.error, "worksheet parser stopped before completing");
    producer.join();
  }
}

TEST(StreamedComparisonTest, ProducerStopsOnceTheReceiverIsGone) {
  TempDir dir;
  Book side(dir, "side.xlsx", long_sheet(20000));
  const OpenedWorkbook book = open_workbook(side.path).value();
  const std::string part = sheet_part();
  // Two messages of room against 40000 cells, so the producer cannot finish unless someone keeps
  // receiving.
  auto [sender, receiver] = make_bounded_channel<CellMessage>(2);
  std::thread producer(run_cell_producer_thread, CellProducer{&book, part, std::move(sender)});
  CellMessage message;
  // Taking one batch first shows that the producer is running and sending before the receiver goes
  // away.
  receive_cell_message(receiver, message);
  EXPECT_EQ(message.kind, CellMessage::Kind::kCells);
  receiver.reset();  // the producer is blocked on the full channel or about to be
  // Returns only if dropping the receiver makes the producer give up. One that kept waiting for
  // room would hang the test here.
  producer.join();
}

TEST(StreamedComparisonTest, ProducerGoneWithoutFinalMessage) {
  // No thread takes part: this test plays the producer itself, and its single message has to fit
  // in the channel without blocking.
  auto [sender, receiver] = make_bounded_channel<CellMessage>();
  CellMessage cells;
  cells.kind = CellMessage::Kind::kCells;
  cells.cells.resize(1);
  cells.cells[0].set_value("1");
  // Set by hand to match the one cell, because the receiving side goes by the count.
  cells.count = 1;
  ASSERT_TRUE(sender.send(std::move(cells)));
  // Closes the channel with neither an end nor an error message, as a producer that died midway
  // would.
  sender.reset();

  CellMessage message;
  receive_cell_message(receiver, message);  // messages sent before the drop still arrive
  ASSERT_EQ(message.kind, CellMessage::Kind::kCells);
  EXPECT_EQ(message.cells[0].value(), "1");
  // The closed channel turns into an error, so a sheet cut short is not mistaken for one that was
  // read to its end.
  receive_cell_message(receiver, message);
  EXPECT_EQ(message.kind, CellMessage::Kind::kError);
  EXPECT_EQ(message.error, "worksheet parser stopped before completing");
}

}  // namespace
}  // namespace vemora
