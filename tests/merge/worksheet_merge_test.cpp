// The worksheet three-way merge on worksheet texts: rows and cells picked side by side,
// content and style apart, choices, appended rows kept from both sides, the whole-part
// fallbacks, and the dimension widening.
#include "merge/worksheet_merge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "testing/assert_ok.hpp"
#include "testing/merge_readback.hpp"
#include "testing/package_builder.hpp"

namespace vemora {
namespace {

using testing::worksheet_xml;

// Part name handed to merge_worksheet and also the first half of the choice and conflict keys that
// key() builds, so the two must stay the same string.
constexpr const char* kPart = "xl/worksheets/sheet1.xml";

// A row of numeric cells: row number and "A=1" style pairs.
std::string row(int number, const std::vector<std::string>& cells, std::string attributes = "") {
  // `attributes` goes in straight after the row number with nothing between, so a caller's text
  // has to bring its own leading space, as in " ht=\"20\"".
  std::string out = "<row r=\"" + std::to_string(number) + "\"" + attributes + ">";
  for (const std::string& cell : cells) out += cell;
  return out + "</row>";
}

// A numeric cell. With an empty style the s attribute is left out altogether, which is not the
// same as s="0": num("A1", "10", "1") gives <c r="A1" s="1"><v>10</v></c>, num("B1", "2") has no s
// at all.
std::string num(const std::string& ref, const std::string& value, const std::string& style = "") {
  std::string out = "<c r=\"" + ref + "\"";
  if (!style.empty()) out += " s=\"" + style + "\"";
  return out + "><v>" + value + "</v></c>";
}

// Rows 1 to `count`, each with its own content in columns A to C.
std::string plain_rows(int count) {
  std::string out;
  for (int r = 1; r <= count; ++r) {
    std::string n = std::to_string(r);
    // The values grow by column, so a cell out of place shows up in a comparison: row 3 holds 3,
    // 30 and 300.
    out += row(r, {num("A" + n, n), num("B" + n, std::to_string(r * 10)),
                   num("C" + n, std::to_string(r * 100))});
  }
  return out;
}

// What one merge gave. `text` is empty when the sheet was not merged by rows and the part has to
// be decided as a whole; the summary then tells whether a structural shift was the reason.
struct Outcome {
  MaybeText text;
  MergeSummary summary;
};

// Runs a merge that is expected to succeed. The summary starts fresh here, so counts belong to
// this one call; tests that expect an error, or that carry one summary across several sheets, call
// merge_worksheet themselves. An error fails the test but returns an empty text, so callers check
// `text` before they dereference it.
Outcome merge(const std::string& base, const std::string& ours, const std::string& theirs,
              const MergeChoices& choices = {}) {
  Outcome o;
  Result<MaybeText> r = merge_worksheet(kPart, base, ours, theirs, choices, o.summary);
  EXPECT_OK(r);
  if (r.ok()) o.text = *r;
  return o;
}

// Key of a choice or a conflict in this part: the part name, a bar, then a cell address or "row:"
// and a number, as in "xl/worksheets/sheet1.xml|row:5".
std::string key(const std::string& suffix) {
  return std::string(kPart) + "|" + suffix;
}

// One base row of four cells is merged against many pairs of edits, and the whole merged sheet is
// compared as text, so cell order, attribute order and the self-closing form count too.
TEST(WorksheetMergeTest, CellsAndStylesOfOneRow) {
  // A1 is the one cell with a style. Edits to it can therefore change the content, the style or
  // both, and the cases tell apart how the two halves are decided.
  const std::string a1 = num("A1", "1", "1"), b1 = num("B1", "2"), c1 = num("C1", "3"),
                    d1 = num("D1", "4");
  const std::string base = row(1, {a1, b1, c1, d1});
  struct Case {
    const char* name;
    std::string ours, theirs;
    MergeChoices choices;
    std::string merged_row;
    std::vector<std::string> conflicts;
    // `cells` counts the changes taken over from theirs: when ours edits A1 and theirs edits B1 it
    // is 1, not 2. `resolved` counts the cell and row keys that were given a choice, even if the
    // cell had no conflict; a decision through the styles key leaves it at 0.
    uint64_t cells, resolved;
  };
  // An open conflict keeps ours' version and lists the key. A style conflict obeys the styles key
  // first: when that key holds "Theirs", which is not the accepted word "theirs", the cell stays
  // open even though its own key says theirs. Columns sort by position, not by letters, so AA1
  // comes after D1. A conflict on row attributes holds back the whole row: theirs' B1 of 8 is
  // dropped along with its height of 30.
  const std::vector<Case> cases = {
      {"each side its own cell",
       row(1, {num("A1", "10", "1"), b1, c1, d1}),
       row(1, {a1, num("B1", "20"), c1, d1}),
       {},
       row(1, {num("A1", "10", "1"), num("B1", "20"), c1, d1}),
       {},
       1,
       0},
      {"style conflict stays open with ours' style",
       row(1, {num("A1", "5", "2"), b1, c1, d1}),
       row(1, {num("A1", "5", "3"), b1, c1, d1}),
       {},
       row(1, {num("A1", "5", "2"), b1, c1, d1}),
       {key("A1")},
       0,
       0},
      {"style conflict decided by the styles key",
       row(1, {num("A1", "5", "2"), b1, c1, d1}),
       row(1, {num("A1", "5", "3"), b1, c1, d1}),
       {{"xl/styles.xml|*", "theirs"}},
       row(1, {num("A1", "5", "3"), b1, c1, d1}),
       {},
       0,
       0},
      {"a styles key with another word leaves the cell open",
       row(1, {num("A1", "5", "2"), b1, c1, d1}),
       row(1, {num("A1", "5", "3"), b1, c1, d1}),
       {{"xl/styles.xml|*", "Theirs"}, {key("A1"), "theirs"}},
       row(1, {num("A1", "5", "2"), b1, c1, d1}),
       {key("A1")},
       0,
       0},
      {"content and style decided by the cell's key",
       row(1, {num("A1", "7", "2"), b1, c1, d1}),
       row(1, {num("A1", "8", "3"), b1, c1, d1}),
       {{key("A1"), "base"}},
       base,
       {},
       0,
       1},
      {"content and style conflicts list the cell once",
       row(1, {num("A1", "7", "2"), b1, c1, d1}),
       row(1, {num("A1", "8", "3"), b1, c1, d1}),
       {},
       row(1, {num("A1", "7", "2"), b1, c1, d1}),
       {key("A1")},
       0,
       0},
      {"a chosen key counts even when its cell merged cleanly",
       row(1, {num("A1", "10", "1"), b1, c1, d1}),
       row(1, {a1, num("B1", "20"), c1, d1}),
       {{key("A1"), "ours"}},
       row(1, {num("A1", "10", "1"), num("B1", "20"), c1, d1}),
       {},
       1,
       1},
      {"cells one side deleted or added",
       row(1, {a1, b1, d1}),
       row(1, {a1, b1, c1, d1, num("E1", "5")}),
       {},
       row(1, {a1, b1, d1, num("E1", "5")}),
       {},
       1,
       0},
      {"a cell changed by ours and deleted by theirs",
       row(1, {num("A1", "9", "1"), b1, c1, d1}),
       row(1, {b1, c1, d1}),
       {},
       row(1, {num("A1", "9", "1"), b1, c1, d1}),
       {key("A1")},
       0,
       0},
      {"the same with the choice theirs",
       row(1, {num("A1", "9", "1"), b1, c1, d1}),
       row(1, {b1, c1, d1}),
       {{key("A1"), "theirs"}},
       row(1, {b1, c1, d1}),
       {},
       0,
       1},
      {"cells written in row and column order",
       row(1, {c1, num("AA1", "7"), a1, b1, d1}),
       row(1, {a1, b1, c1, num("D1", "40")}),
       {},
       row(1, {a1, b1, c1, num("D1", "40"), num("AA1", "7")}),
       {},
       1,
       0},
      {"a self-closing cell keeps its form",
       row(1, {"<c r=\"A1\" s=\"4\"/>", b1, c1, d1}),
       row(1, {"<c r=\"A1\" s=\"4\"/>", num("B1", "3"), c1, d1}),
       {},
       row(1, {"<c r=\"A1\" s=\"4\"/>", num("B1", "3"), c1, d1}),
       {},
       1,
       0},
      {"a merged style goes before the end of a self-closing cell",
       row(1, {"<c r=\"A1\"/>", num("B1", "5"), c1, d1}),
       row(1, {"<c r=\"A1\" s=\"4\"/>", num("B1", "6"), c1, d1}),
       {{key("A1"), "base"}, {key("B1"), "ours"}},
       row(1, {"<c r=\"A1\" s=\"1\"/>", num("B1", "5"), c1, d1}),
       {},
       0,
       2},
      {"row attributes changed on both sides",
       row(1, {num("A1", "9", "1"), b1, c1, d1}, " ht=\"20\""),
       row(1, {a1, num("B1", "8"), c1, d1}, " ht=\"30\""),
       {},
       row(1, {num("A1", "9", "1"), b1, c1, d1}, " ht=\"20\""),
       {key("row:1")},
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The three versions differ inside sheetData and nowhere else, so the outcome depends on the
    // row alone.
    Outcome o =
        merge(worksheet_xml(base), worksheet_xml(c.ours), worksheet_xml(c.theirs), c.choices);
    // Stops the test here, since the next line dereferences the text.
    ASSERT_TRUE(o.text.has_value());
    EXPECT_EQ(*o.text, worksheet_xml(c.merged_row));
    // Compared as a full list: a cell in conflict over both content and style must appear once,
    // not twice.
    EXPECT_EQ(o.summary.conflicts(), c.conflicts);
    EXPECT_EQ(o.summary.auto_merged_cells, c.cells);
    EXPECT_EQ(o.summary.resolved_conflicts, c.resolved);
    // Deleted and added cells in a row must not be taken for inserted or deleted columns.
    EXPECT_TRUE(o.summary.structural_conflicts.empty());
  }
}

// Rows 1 to 10 of `plain_rows`, with some rows replaced ("" deletes one) and others added.
std::string rows_with(const std::map<int, std::string>& replaced) {
  std::string out;
  int last = 10;
  // A key above 10 extends the sheet to that row. Rows past 10 that have no entry in the map are
  // skipped by the loop below, not filled with default content.
  for (const auto& [number, text] : replaced) last = std::max(last, number);
  for (int r = 1; r <= last; ++r) {
    auto it = replaced.find(r);
    if (it != replaced.end()) {
      // An empty replacement adds nothing, and that is how a row gets deleted; the rows after it
      // keep their numbers, so no rows shift up.
      out += it->second;
    } else if (r <= 10) {
      std::string n = std::to_string(r);
      out += row(r, {num("A" + n, n), num("B" + n, std::to_string(r * 10)),
                     num("C" + n, std::to_string(r * 100))});
    }
  }
  return out;
}

// Whole rows deleted, changed or added on either side of a ten-row base. Where a new row stands
// matters: past the base's last row both sides' rows are kept one after the other, while between
// base rows the same number means the same row.
TEST(WorksheetMergeTest, RowsDeletedChangedAndAppended) {
  const std::string row3 = row(3, {num("A3", "3"), num("B3", "33"), num("C3", "300")});
  const std::string row5 = row(5, {num("A5", "5"), num("B5", "55"), num("C5", "500")});
  const std::string ours11 = row(11, {num("A11", "11")});
  const std::string ours12 = row(12, {num("A12", "12"), num("B12", "120")});
  const std::string theirs11 = row(11, {num("B11", "-1"), num("C11", "-2")});
  // ours7 and theirs7 fill different columns and agree on spans, so they can be joined cell by
  // cell. theirs7_wide differs in spans, and that alone turns the added row into a row conflict.
  const std::string ours7 = row(7, {num("A7", "70")}, " spans=\"1:3\"");
  const std::string theirs7 = row(7, {num("B7", "71"), num("C7", "72")}, " spans=\"1:3\"");
  const std::string theirs7_wide = row(7, {num("C7", "71")}, " spans=\"1:4\"");
  const std::string full = rows_with({});
  // Used as the base, this makes row 7 an addition among existing rows, with row 10 still the last
  // one.
  const std::string without7 = rows_with({{7, ""}});
  struct Case {
    const char* name;
    std::string base, ours, theirs;
    MergeChoices choices;
    std::string merged;
    std::vector<std::string> conflicts;
    uint64_t cells, resolved;
  };
  // Theirs' deletion of row 5 counts as 3 cells, one for each of A5 to C5. Appended rows are
  // interleaved by number with ours first: ours' 11 stays, theirs' 11 becomes 12, and ours' 12
  // becomes 13 with its cell addresses and row number rewritten. An appended row that is the same
  // on both sides is written once and counts nothing.
  const std::vector<Case> cases = {
      {"ours deleted a row that theirs changed",
       full,
       rows_with({{5, ""}}),
       rows_with({{5, row5}}),
       {},
       rows_with({{5, ""}}),
       {key("row:5")},
       0,
       0},
      {"the same with the choice theirs",
       full,
       rows_with({{5, ""}}),
       rows_with({{5, row5}}),
       {{key("row:5"), "theirs"}},
       rows_with({{5, row5}}),
       {},
       0,
       1},
      {"theirs deleted a row that ours left alone",
       full,
       rows_with({{3, row3}}),
       rows_with({{5, ""}}),
       {},
       rows_with({{3, row3}, {5, ""}}),
       {},
       3,
       0},
      {"appended rows of both sides are both kept",
       full,
       rows_with({{11, ours11}, {12, ours12}}),
       rows_with({{11, theirs11}}),
       {},
       rows_with({{11, ours11},
                  {12, row(12, {num("B12", "-1"), num("C12", "-2")})},
                  {13, row(13, {num("A13", "12"), num("B13", "120")})}}),
       {},
       3,
       0},
      {"the same appended row is written once",
       full,
       rows_with({{11, ours11}}),
       rows_with({{11, ours11}}),
       {},
       rows_with({{11, ours11}}),
       {},
       0,
       0},
      {"a row both added inside the base rows is merged by cells",
       without7,
       rows_with({{7, ours7}}),
       rows_with({{7, theirs7}}),
       {},
       rows_with(
           {{7, row(7, {num("A7", "70"), num("B7", "71"), num("C7", "72")}, " spans=\"1:3\"")}}),
       {},
       2,
       0},
      {"and is a row conflict when its attributes differ",
       without7,
       rows_with({{7, ours7}}),
       rows_with({{7, theirs7_wide}}),
       {},
       rows_with({{7, ours7}}),
       {key("row:7")},
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o =
        merge(worksheet_xml(c.base), worksheet_xml(c.ours), worksheet_xml(c.theirs), c.choices);
    ASSERT_TRUE(o.text.has_value());
    EXPECT_EQ(*o.text, worksheet_xml(c.merged));
    EXPECT_EQ(o.summary.conflicts(), c.conflicts);
    EXPECT_EQ(o.summary.auto_merged_cells, c.cells);
    EXPECT_EQ(o.summary.resolved_conflicts, c.resolved);
    // Rows deleted with their numbers left as a gap, or appended at the end, must not be reported
    // as a structural shift.
    EXPECT_TRUE(o.summary.structural_conflicts.empty());
  }
}

// Both sides append a different row 11, so the merged sheet ends at row 12, a row that no version
// had. All three versions say A1:C10, so the merge itself has to raise the last row; the columns A
// to C stay as they are.
TEST(WorksheetMergeTest, KeptRowsWidenTheDimension) {
  const std::string before = R"(<dimension ref="A1:C10"/>)";
  Outcome o = merge(worksheet_xml(rows_with({}), "", before),
                    worksheet_xml(rows_with({{11, row(11, {num("A11", "1")})}}), "", before),
                    worksheet_xml(rows_with({{11, row(11, {num("A11", "2")})}}), "", before));
  ASSERT_TRUE(o.text.has_value());
  EXPECT_EQ(
      *o.text,
      worksheet_xml(rows_with({{11, row(11, {num("A11", "1")})}, {12, row(12, {num("A12", "2")})}}),
                    "", R"(<dimension ref="A1:C12"/>)"));
}

TEST(WorksheetMergeTest, RowsAreWrittenOnceAndNeverLost) {
  const std::string base = row(1, {num("A1", "1")});
  const std::string ours = base + row(2, {num("A2", "2")});
  const std::string theirs = base + row(2, {num("A2", "3")});
  const std::string kept = ours + row(3, {num("A3", "3")});
  {
    // The placeholder's control characters are no XML: a part holding them, before or
    // after its sheetData element, is refused rather than put back around the wrong copy.
    SCOPED_TRACE("the marker's bytes written in the part itself");
    // The marker as the merge defines it, taken from its constant so that the test follows any
    // change to it.
    const std::string marker(SHEET_DATA_MARKER);
    // Before the element one copy of the marker is placed, after it two. The sheet must be refused
    // in both positions, so a check that looks at just one side of sheetData fails here.
    for (bool marker_first : {false, true}) {
      auto sheet = [&](const std::string& rows) {
        const std::string data = "<sheetData>" + rows + "</sheetData>";
        return "<worksheet>" + (marker_first ? marker + data : data + marker + marker) +
               "</worksheet>";
      };
      // Called directly because the merge helper above treats an error as a test failure.
      MergeSummary summary;
      Result<MaybeText> r =
          merge_worksheet(kPart, sheet(base), sheet(ours), sheet(theirs), {}, summary);
      ASSERT_FALSE(r.ok());
      // The message is compared in full: another error, such as one about a missing sheetData,
      // would mean the sheet was refused for the wrong reason.
      EXPECT_EQ(r.error(), "worksheet holds the sheetData placeholder text");
    }
  }
  {
    // Written inside another start tag, the sheetData is no element (as the XML reader
    // reads it): the sheet is refused, never merged around a part of a tag.
    SCOPED_TRACE("a sheetData element inside the dimension's start tag");
    // The rows are the same as in the block above; only the place of the sheetData text differs. A
    // plain text search for "<sheetData>" would find it here.
    auto sheet = [&](const std::string& rows) {
      return "<worksheet><dimension <sheetData>" + rows +
             "</sheetData> ref=\"A1:A1\"/></worksheet>";
    };
    MergeSummary summary;
    Result<MaybeText> r =
        merge_worksheet(kPart, sheet(base), sheet(ours), sheet(theirs), {}, summary);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "worksheet has no sheetData element");
  }
}

TEST(WorksheetMergeTest, SharedFormulasOfRowsKeptTwice) {
  // Each side appends rows filled down with a shared formula of index 0: every kept cell
  // reads its own side's formula where it lands. The masters stay masters, theirs' under an
  // index no version uses; the cells moved away from their masters are written in full.
  const std::string base = worksheet_xml(plain_rows(2));
  // A sheet of the two base rows plus `rows` appended ones, with a shared formula down column B
  // from B3. `factor` gives the sides different numbers in column A: 3 and 4 for factor 1, 30 and
  // 40 for factor 10. Without that, rows with the same formulas could be equal and be written once
  // rather than kept twice.
  auto filled = [](int rows, const std::string& master, int factor) {
    std::string out = plain_rows(2);
    for (int r = 3; r < 3 + rows; ++r) {
      const std::string n = std::to_string(r);
      const std::string a = std::to_string(r * factor);
      // The first appended row carries the master's text and the group's range, B3:B4 for two
      // rows; the rows after it refer to the group by index alone.
      const std::string f = r == 3 ? "<f t=\"shared\" ref=\"B3:B" + std::to_string(2 + rows) +
                                         "\" si=\"0\">" + master + "</f>"
                                   : "<f t=\"shared\" si=\"0\"/>";
      out += row(r, {num("A" + n, a), "<c r=\"B" + n + "\">" + f + "<v>0</v></c>"});
    }
    return worksheet_xml(out);
  };
  // Ours' rows 3 and 4 land on 3 and 5, theirs' on 4 and 6. Theirs' master has moved to B4, still
  // inside its range B3:B4, so it can stay a master, but index 0 is taken and it gets 1.
  Outcome o = merge(base, filled(2, "A3*2", 1), filled(2, "A3&amp;\"&lt;\"", 10));
  ASSERT_TRUE(o.text.has_value());
  const std::string& text = *o.text;
  // B5 was ours' B4, which read A3*2 filled down one row, so its text is A4*2 and does not become
  // A5*2 for the row it lands on. B6 was theirs' B4 in the same way. The ampersand and the
  // less-than sign must come out escaped again.
  for (const char* expected :
       {"<c r=\"B3\"><f t=\"shared\" ref=\"B3:B4\" si=\"0\">A3*2</f>",
        "<c r=\"B4\"><f t=\"shared\" ref=\"B3:B4\" si=\"1\">A3&amp;\"&lt;\"</f>",
        "<c r=\"B5\"><f>A4*2</f>", "<c r=\"B6\"><f>A4&amp;\"&lt;\"</f>"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }

  // A master moved out of its own range is no master any more: written in full.
  Outcome moved = merge(base, filled(2, "A3*2", 1), filled(1, "A3+1", 10));
  ASSERT_TRUE(moved.text.has_value());
  EXPECT_NE(moved.text->find("<c r=\"B4\"><f>A3+1</f>"), std::string::npos) << *moved.text;

  // A master too long to write out for every cell of its group: decided as a whole.
  const std::string long_master = "SUM(" + std::string(2 << 20, '1') + ")";
  Outcome whole = merge(base, filled(40, long_master, 1), filled(2, "A3+1", 10));
  EXPECT_FALSE(whole.text.has_value());
  // Falling back to the whole part must not leave behind conflicts for single cells.
  EXPECT_TRUE(whole.summary.conflicts().empty());

  // The bound is one for the whole merge: sheets that each write out less than it are
  // merged until together they would pass it, and the rest decided whole.
  const std::string master = "SUM(" + std::string(256 << 10, '1') + ")";
  const std::string ours = filled(40, master, 1), theirs = filled(2, "A3+1", 10);
  // One summary goes into all six calls; it is the object they share, and it makes them count as
  // one merge. A fresh summary per call would let every sheet merge.
  MergeSummary summary;
  std::vector<bool> merged;
  for (int sheet = 0; sheet < 6; ++sheet) {
    Result<MaybeText> r = merge_worksheet(kPart, base, ours, theirs, {}, summary);
    ASSERT_OK(r);
    merged.push_back(r->has_value());
  }
  // Three sheets fit, and the fourth would pass the bound. The sheets are equal, so the fifth and
  // sixth do not fit either.
  EXPECT_EQ(merged, (std::vector<bool>{true, true, true, false, false, false}));
  EXPECT_TRUE(summary.conflicts().empty());
}

// Formulas the merge writes out read back, in another reader too, as they were read: a
// carriage return written as a reference stays one, a raw CR LF or a raw CR reads as a line
// feed where it came from and where it is written; and indexes the merge gives masters stay
// within the 32 bits an index may take, also when the versions' indexes stand at its top.
TEST(WorksheetMergeTest, FormulasWrittenOutReadAsTheyWereRead) {
  const std::string base = worksheet_xml(plain_rows(2));
  // Rows 3 and on, each side's, filled down in B (and C, with a second index) by masters of
  // the given texts.
  auto filled = [](int factor, const std::vector<std::pair<std::string, std::string>>& groups) {
    std::string out = plain_rows(2);
    for (int r = 3; r <= 4; ++r) {
      const std::string n = std::to_string(r);
      // The factor keeps the sides' rows different, so both are kept: ours' rows 3 and 4 land on 3
      // and 5, theirs' on 4 and 6.
      std::vector<std::string> cells = {num("A" + n, std::to_string(r * factor))};
      // Each group takes the next column, the first B and the second C, and both run over rows 3
      // and 4.
      char column = 'B';
      for (const auto& [index, master] : groups) {
        const std::string ref = std::string(1, column) + n;
        const std::string f =
            r == 3 ? "<f t=\"shared\" ref=\"" + ref + ":" + column + "4\" si=\"" + index + "\">" +
                         master + "</f>"
                   : "<f t=\"shared\" si=\"" + index + "\"/>";
        cells.push_back("<c r=\"" + ref + "\">" + f + "<v>0</v></c>");
        ++column;
      }
      out += row(r, cells);
    }
    return worksheet_xml(out);
  };
  struct Case {
    const char* name;
    // Pairs of a group index and its master's text, the text already escaped as it stands in the
    // part.
    std::vector<std::pair<std::string, std::string>> ours, theirs;
    std::vector<std::string> written;  // in the merged text
    std::map<std::string, std::string> formulas;  // as the reader reads them, by address
    testing::Values another;                      // as another reader reads them
  };
  // The largest unsigned 32-bit value and the one below it. Counting on from the highest index in
  // use would give 4294967296, which no longer fits.
  const std::string top = "4294967295", below_top = "4294967294";
  // B6 is where theirs' B4 lands, away from its master, so it shows the text as the merge writes
  // it. A carriage return has to go out as a reference, because an XML reader turns a raw one into
  // a line feed; the line feed itself can be written raw. When both sides use the last index,
  // theirs' master gets a free one from the bottom: 0, and 1 for a second group.
  const std::vector<Case> cases = {
      {"a carriage return written as a reference in a formula written in full",
       {{"0", "A3*2"}},
       {{"0", "A3&amp;\"x&#13;&#10;y\""}},
       {"<c r=\"B6\"><f>A4&amp;\"x&#13;\ny\"</f>"},
       {{"B4", "A3&\"x\r\ny\""}, {"B6", "A4&\"x\r\ny\""}},
       {{"B4", "=A3&\"x\r\ny\""}, {"B6", "=A4&\"x\r\ny\""}}},
      {"a raw CR LF in a formula written in full",
       {{"0", "A3*2"}},
       {{"0", "A3&amp;\"x\r\ny\""}},
       {"<c r=\"B6\"><f>A4&amp;\"x\ny\"</f>"},
       {{"B6", "A4&\"x\ny\""}},
       {{"B4", "=A3&\"x\ny\""}, {"B6", "=A4&\"x\ny\""}}},
      {"a raw CR in a formula written in full",
       {{"0", "A3*2"}},
       {{"0", "A3&amp;\"x\ry\""}},
       {"<c r=\"B6\"><f>A4&amp;\"x\ny\"</f>"},
       {{"B6", "A4&\"x\ny\""}},
       {{"B4", "=A3&\"x\ny\""}, {"B6", "=A4&\"x\ny\""}}},
      {"two masters of the last index",
       {{top, "A3*2"}},
       {{top, "A3+1"}},
       {"<c r=\"B3\"><f t=\"shared\" ref=\"B3:B4\" si=\"" + top + "\">A3*2</f>",
        "<c r=\"B4\"><f t=\"shared\" ref=\"B3:B4\" si=\"0\">A3+1</f>"},
       {{"B3", "A3*2"}, {"B4", "A3+1"}, {"B5", "A4*2"}, {"B6", "A4+1"}},
       {}},
      {"two clashing groups at the top of the range",
       {{below_top, "A3*2"}, {top, "A3*3"}},
       {{below_top, "A3+1"}, {top, "A3+2"}},
       {"<c r=\"B4\"><f t=\"shared\" ref=\"B3:B4\" si=\"0\">A3+1</f>",
        "<c r=\"C4\"><f t=\"shared\" ref=\"C3:C4\" si=\"1\">A3+2</f>"},
       {{"B4", "A3+1"}, {"C4", "A3+2"}, {"B6", "A4+1"}, {"C6", "A4+2"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = merge(base, filled(1, c.ours), filled(10, c.theirs));
    ASSERT_TRUE(o.text.has_value());
    for (const std::string& expected : c.written)
      EXPECT_NE(o.text->find(expected), std::string::npos) << expected << "\n" << *o.text;
    // One past the top index: it must not turn up anywhere in the text.
    EXPECT_EQ(o.text->find("4294967296"), std::string::npos) << *o.text;
    // Checks the groups of the whole sheet, where the searches above look at single cells.
    EXPECT_EQ(testing::shared_formula_faults(*o.text), std::vector<std::string>{});
    Result<std::map<std::string, testing::CellReading>> read =
        testing::read_worksheet_text(*o.text);
    ASSERT_OK(read);
    for (const auto& [ref, formula] : c.formulas) {
      SCOPED_TRACE(ref);
      // `at` below throws for a missing address, so a lost cell is reported here first.
      ASSERT_TRUE(read->contains(ref));
      EXPECT_EQ(read->at(ref).formula, formula);
    }
    // Cases with nothing listed for the other reader skip this part, and so does a machine where
    // that reader is not available.
    if (!c.another.empty() && testing::another_reader()) {
      testing::TempDir dir;
      const std::string path = dir.file("merged.xlsx");
      // The other reader takes a workbook file, so the merged sheet is packed into one first; the
      // directory object must outlive the read.
      ASSERT_TRUE(testing::WorkbookBuilder().sheet_xml("Sheet1", *o.text).write(path));
      const std::vector<std::string> lines = testing::parsed_by_another_reader(path);
      // Only the listed cells are looked for. The other lines, such as the numbers in column A,
      // are not compared.
      for (const std::string& line : testing::value_lines(c.another))
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
  }
}

// Masters whose texts differ only in how they write a row ("A03" and "A3") have one relative
// form, yet the reader reads their texts as written: theirs' change of spelling is a change.
TEST(WorksheetMergeTest, MastersOfOneFormWrittenOtherwiseReadOtherwise) {
  // A group over B3:B4 whose master alone varies, so the spelling of the reference is the one
  // difference between versions.
  auto sheet = [](const std::string& master) {
    return worksheet_xml(plain_rows(2) +
                         row(3, {num("A3", "3"), "<c r=\"B3\"><f t=\"shared\" ref=\"B3:B4\" si=\"0\">" +
                                                     master + "</f><v>6</v></c>"}) +
                         row(4, {num("A4", "4"), "<c r=\"B4\"><f t=\"shared\" si=\"0\"/><v>8</v></c>"}));
  };
  // Base and ours are equal, so theirs' text must win. A comparison of relative forms would see no
  // change at all and keep A3*2.
  Outcome o = merge(sheet("A3*2"), sheet("A3*2"), sheet("A03*2"));
  ASSERT_TRUE(o.text.has_value());
  EXPECT_NE(o.text->find(">A03*2</f>"), std::string::npos) << *o.text;
  EXPECT_TRUE(o.summary.conflicts().empty());
}

TEST(WorksheetMergeTest, WholePartFallbacks) {
  const std::string base = worksheet_xml(plain_rows(10));
  // Ours inserts a row at 5; theirs edits a cell.
  std::string inserted;
  for (int r = 1; r <= 11; ++r) {
    // Rows below 5 keep their own content and rows above 5 take that of the row before: row 6
    // holds 5, 50 and 500, which was row 5 in the base. Row 5 itself is new.
    int source = r < 5 ? r : r - 1;
    std::string n = std::to_string(r), s = std::to_string(source);
    if (r == 5)
      inserted += row(5, {num("A5", "new")});
    else
      inserted += row(r, {num("A" + n, s), num("B" + n, std::to_string(source * 10)),
                          num("C" + n, std::to_string(source * 100))});
  }
  {
    SCOPED_TRACE("a structural shift");
    // Theirs' edit in row 3 lies above the inserted row, yet the sheet is still not merged row by
    // row.
    Outcome o = merge(base, worksheet_xml(inserted),
                      worksheet_xml(rows_with({{3, row(3, {num("A3", "x")})}})));
    EXPECT_FALSE(o.text.has_value());
    // Must stop here on a wrong size, since the next line takes the first element.
    ASSERT_EQ(o.summary.structural_conflicts.size(), 1u);
    const StructuralShift& s = o.summary.structural_conflicts[0];
    EXPECT_EQ(s.part, kPart);
    EXPECT_EQ(s.side, "ours");
    EXPECT_EQ(s.axis, "row");
    // The row where the shift starts, counted from 1 as in the sheet.
    EXPECT_EQ(s.at, 5u);
    EXPECT_TRUE(o.summary.conflicts().empty());
  }
  {
    SCOPED_TRACE("the text outside the rows changed on both sides");
    // Ours adds merged cells after the rows and theirs adds column widths before them. The rows
    // are equal in all versions, but the text around them counts as one piece, and both sides
    // changed it. This is no shift, so the structural list stays empty.
    Outcome o = merge(
        base,
        worksheet_xml(plain_rows(10),
                      R"(<mergeCells count="1"><mergeCell ref="A1:B1"/></mergeCells>)"),
        worksheet_xml(plain_rows(10), "", R"(<cols><col min="1" max="1" width="20"/></cols>)"));
    EXPECT_FALSE(o.text.has_value());
    EXPECT_TRUE(o.summary.structural_conflicts.empty());
  }
  {
    SCOPED_TRACE("a side without the part");
    MergeSummary summary;
    // An absent version is passed as nullopt. That is not an error: the call succeeds and returns
    // no text.
    Result<MaybeText> r = merge_worksheet(kPart, base, std::nullopt, base, {}, summary);
    ASSERT_OK(r);
    EXPECT_FALSE(r->has_value());
  }
}

TEST(WorksheetMergeTest, Errors) {
  const std::string good = worksheet_xml(plain_rows(2));
  struct Case {
    // Only ours is broken in these cases; base and theirs are well-formed sheets.
    std::string ours;
    std::string message;
  };
  // The index in the last message is a byte offset from 0: "<worksheet>" and "<sheetData>" take 11
  // bytes each, so the bad byte stands at 22.
  const std::vector<Case> cases = {
      {"<worksheet/>", "worksheet has no sheetData element"},
      {worksheet_xml(row(1, {num("A1", "1")}) + row(1, {num("A1", "2")})),
       "duplicate worksheet row 1"},
      {std::string("<worksheet><sheetData>\xff</sheetData></worksheet>"),
       "invalid utf-8 sequence of 1 bytes from index 22"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    MergeSummary summary;
    // The added space makes theirs differ from the base, so no two of the three versions are equal
    // and no side can be taken over unread.
    Result<MaybeText> r = merge_worksheet(kPart, good, c.ours, good + " ", {}, summary);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.message);
  }
}

TEST(WorksheetMergeTest, FixDimension) {
  struct Case {
    std::string text;
    // 64 bits wide, as one case goes past 4294967296 and a 32-bit row number would wrap around.
    uint64_t last_row;
    std::string fixed;
  };
  // The last row is raised but not lowered: C20 stays with a last row of 13, while D9 becomes D10.
  // A single cell turns into a range in its own column, A1 into A1:A13, and a corner without a row
  // number, as in A1:C, gets the given row. A rewritten tag keeps ref alone, so `extra` is
  // dropped. A text without a dimension comes back unchanged.
  const std::vector<Case> cases = {
      {R"(<x><dimension ref="A1"/></x>)", 13, R"(<x><dimension ref="A1:A13"/></x>)"},
      {R"(<x><dimension ref="A1:C20"/></x>)", 13, R"(<x><dimension ref="A1:C20"/></x>)"},
      {R"(<x><dimension ref="B2:D9" extra="1"/></x>)", 10, R"(<x><dimension ref="B2:D10"/></x>)"},
      {R"(<x><dimension ref="A1:C"/></x>)", 1, R"(<x><dimension ref="A1:C1"/></x>)"},
      {R"(<x><dimension ref="A1:C4294967296"/></x>)", 4294967297ULL,
       R"(<x><dimension ref="A1:C4294967297"/></x>)"},
      {"<x/>", 13, "<x/>"},
      // The ref however it is spelled; an element with an end tag keeps an open start tag.
      {"<x><dimension ref='A1:B5'/></x>", 7, R"(<x><dimension ref="A1:B7"/></x>)"},
      {"<x><dimension\n ref = \"A1:B5\" /></x>", 7, R"(<x><dimension ref="A1:B7"/></x>)"},
      {R"(<x><dimension ref="A1:B5"></dimension></x>)", 7,
       R"(<x><dimension ref="A1:B7"></dimension></x>)"},
      // Only an attribute named ref, of an element named dimension.
      {R"(<x><dimension xref="A1:B5"/></x>)", 7, R"(<x><dimension xref="A1:B5"/></x>)"},
      {R"(<x><dimensions ref="A1:B5"/></x>)", 7, R"(<x><dimensions ref="A1:B5"/></x>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fix_dimension(c.text, c.last_row), c.fixed);
  }
  // Found by its local name, whatever its prefix; its name stays as written.
  EXPECT_EQ(fix_dimension("<x:dimension r = 'q' ref = 'A1'/><dimension ref=\"A1\"/>", 3),
            "<x:dimension ref=\"A1:A3\"/><dimension ref=\"A1\"/>");
}
}  // namespace
}  // namespace vemora
