/*
 * Checks when a changed sheet counts as having rows or columns moved against its base, and at
 * which position. Sheets are built mostly from short lists of numbers, one number per row or
 * column, and pass through split_sheet before they are compared. Signatures spell the content of a
 * row or column without its own position, so that a line that moved still matches. The tests pin
 * those spellings, the answer of the single check, and that BaseSheetShifts gives for two sides
 * what two single checks give.
 */
#include "three_way/structural_shift.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/assert_ok.hpp"

namespace vemora {
namespace {

// A sheet whose row i (1-based) holds content contents[i-1] in columns A and B; content 0
// leaves the row with self-closing cells only.
SheetParts rows_sheet(const std::vector<int>& contents) {
  // Column B holds seven times A's number as a shared-string index, so 4 gives 4 and 28. Equal
  // numbers in the list give rows that differ in their row number alone.
  std::string data;
  for (size_t i = 0; i < contents.size(); ++i) {
    std::string r = std::to_string(i + 1);
    int k = contents[i];
    data += "<row r=\"" + r + "\">";
    // The row still exists in the sheet, but its cells carry no value, so it has a position and no
    // signature.
    if (k == 0) {
      data += "<c r=\"A" + r + "\" s=\"1\"/><c r=\"B" + r + "\"/>";
    } else {
      data += "<c r=\"A" + r + "\"><v>" + std::to_string(k) + "</v></c><c r=\"B" + r +
              "\" t=\"s\"><v>" + std::to_string(k * 7) + "</v></c>";
    }
    data += "</row>";
  }
  Result<SheetParts> parts =
      split_sheet("<worksheet><sheetData>" + data + "</sheetData></worksheet>");
  EXPECT_OK(parts);
  return std::move(parts).value();
}

// A sheet of `rows` rows whose columns hold the given contents, column i (A is 1) holding
// contents[i-1] in every row.
SheetParts columns_sheet(const std::vector<int>& contents, int rows = 3) {
  std::string data;
  for (int row = 1; row <= rows; ++row) {
    data += "<row r=\"" + std::to_string(row) + "\">";
    for (size_t i = 0; i < contents.size(); ++i) {
      std::string ref = std::string(1, static_cast<char>('A' + i)) + std::to_string(row);
      // The row number is added so that the cells of one column differ: content 9 in row 2 is 902.
      // Equal contents still give equal columns.
      data += "<c r=\"" + ref + "\"><v>" + std::to_string(contents[i] * 100 + row) + "</v></c>";
    }
    data += "</row>";
  }
  Result<SheetParts> parts =
      split_sheet("<worksheet><sheetData>" + data + "</sheetData></worksheet>");
  EXPECT_OK(parts);
  return std::move(parts).value();
}

// Fixes the path and the side name for tests about axis and position. A failed check is recorded
// here and then returned as no shift.
std::optional<StructuralShift> shift(const SheetParts& base, const SheetParts& side) {
  Result<std::optional<StructuralShift>> found =
      detect_structural_shift("xl/worksheets/sheet1.xml", base, side, "theirs");
  EXPECT_OK(found);
  return found.ok() ? *found : std::nullopt;
}

const std::vector<int> kTen = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

TEST(StructuralShift, RowCases) {
  struct Case {
    const char* name;
    std::vector<int> side;
    std::optional<uint32_t> at;
  };
  // In the reported cases the answer is the first row whose content differs from base's: with row
  // 5 deleted, base's row 6 stands at 5. An edit alone, or rows added or dropped at the end alone,
  // are no shift, but an edit together with an appended row is reported, at the edit.
  const std::vector<Case> cases = {
      {"row inserted at 5", {1, 2, 3, 4, 99, 5, 6, 7, 8, 9, 10}, 5},
      {"row 5 deleted", {1, 2, 3, 4, 6, 7, 8, 9, 10}, 5},
      {"one cell edited", {1, 2, 3, 4, 55, 6, 7, 8, 9, 10}, std::nullopt},
      {"rows appended", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, std::nullopt},
      {"last row deleted", {1, 2, 3, 4, 5, 6, 7, 8, 9}, std::nullopt},
      {"edited and appended", {1, 2, 3, 4, 55, 6, 7, 8, 9, 10, 11}, 5},
      {"row 5 copies row 3", {1, 2, 3, 4, 3, 6, 7, 8, 9, 10}, 5},
      {"rows 3 and 8 swapped", {1, 2, 8, 4, 5, 6, 7, 3, 9, 10}, 3},
      {"row 5 emptied", {1, 2, 3, 4, 0, 6, 7, 8, 9, 10}, std::nullopt},
      {"side has no rows", {}, std::nullopt},
      {"identical", kTen, std::nullopt},
  };
  SheetParts base = rows_sheet(kTen);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<StructuralShift> found = shift(base, rows_sheet(c.side));
    if (!c.at) {
      // The message operands are evaluated only when the expectation fails, that is when found
      // holds a value to read.
      EXPECT_FALSE(found.has_value()) << found->axis << " " << found->at;
      continue;
    }
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, (StructuralShift{"xl/worksheets/sheet1.xml", "theirs", "row", *c.at}));
  }
  // A base without rows shows no shift on either axis.
  EXPECT_FALSE(shift(rows_sheet({}), rows_sheet(kTen)).has_value());
}

TEST(StructuralShift, ColumnCases) {
  struct Case {
    const char* name;
    std::vector<int> side;
    std::optional<uint32_t> at;
  };
  // The axes do not treat a copy alike: row 5 copying row 3 is reported above, column C copying
  // column A is not. Inserting or deleting B answers 2 both times, the first column that reads
  // differently.
  const std::vector<Case> cases = {
      {"column inserted at B", {1, 9, 2, 3}, 2},
      {"column B deleted", {1, 3}, 2},
      {"column C copies column A", {1, 2, 1}, std::nullopt},
      {"columns A and C swapped", {3, 2, 1}, 1},
  };
  SheetParts base = columns_sheet({1, 2, 3});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<StructuralShift> found = shift(base, columns_sheet(c.side));
    if (!c.at) {
      EXPECT_FALSE(found.has_value()) << found->axis << " " << found->at;
      continue;
    }
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->axis, "column");
    EXPECT_EQ(found->at, *c.at);
  }
  // Rows shifted as well as columns: the row axis answers.
  std::optional<StructuralShift> both = shift(columns_sheet({1, 2, 3}, 5), [] {
    SheetParts s = columns_sheet({1, 9, 2, 3}, 5);
    // The extra column alone has the shape of the case inserted at B; taking out row 5 makes the
    // row count differ as well, four against five.
    s.rows.erase(5);
    return s;
  }());
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->axis, "row");
}

TEST(StructuralShift, SignaturesIgnoreTheirOwnPosition) {
  SheetParts sheet = rows_sheet({4, 0, 4});
  Result<AxisSignatures> rows = row_signatures(sheet);
  ASSERT_OK(rows);
  // Positions list the empty row 2 as well, while signatures skip it: three against two.
  EXPECT_EQ(rows->positions, (std::vector<uint32_t>{1, 2, 3}));
  ASSERT_EQ(rows->signatures.size(), 2u);
  // The row number is written as 1 whatever the row, so rows 1 and 3 come out equal; column
  // letters and types stay in.
  EXPECT_EQ(rows->signatures[0].second,
            "<c r=\"A1\"><v>4</v></c><c r=\"B1\" t=\"s\"><v>28</v></c>");
  EXPECT_EQ(rows->signatures[0].second, rows->signatures[1].second);

  Result<AxisSignatures> columns = column_signatures(sheet);
  ASSERT_OK(columns);
  EXPECT_EQ(columns->positions, (std::vector<uint32_t>{1, 2}));
  ASSERT_EQ(columns->signatures.size(), 2u);
  // A column's signature keeps the row numbers and drops the cell's address, leaving the space
  // before it. The literal is split after 1E because the hex escape would otherwise swallow the
  // digit 3 that follows.
  EXPECT_EQ(columns->signatures[0].second,
            "1\x1F<c ><v>4</v></c>\x1E"
            "3\x1F<c ><v>4</v></c>");
}

TEST(StructuralShift, RowSignaturesSpellCellsWithoutContentOneWay) {
  // Rows 2 to 5 hold A = 1 and a styled D without content, written four ways; row 6 has no
  // D; row 7 has no cell with content.
  Result<SheetParts> sheet = split_sheet(
      "<w><sheetData>"
      "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"D2\" s=\"1\"/></row>"
      "<row r=\"3\"><c r=\"A3\"><v>1</v></c><c r=\"D3\" s=\"1\"></c></row>"
      "<row r=\"4\"><c r=\"A4\"><v>1</v></c><c r=\"D4\" s=\"1\">\n  </c ></row>"
      "<row r=\"5\"><c r=\"A5\"><v>1</v></c><c r=\"D5\" s=\"1\"><v/></c></row>"
      "<row r=\"6\"><c r=\"A6\"><v>1</v></c></row>"
      "<row r=\"7\"><c r=\"A7\" s=\"1\"></c><c r=\"B7\"/></row>"
      "</sheetData></w>");
  ASSERT_OK(sheet);
  Result<AxisSignatures> rows = row_signatures(*sheet);
  ASSERT_OK(rows);
  EXPECT_EQ(rows->positions, (std::vector<uint32_t>{2, 3, 4, 5, 6, 7}));
  // The styled D stays part of the signature, in its empty-element form, so a row that has it
  // differs from row 6, which does not.
  const std::string with_d = "<c r=\"A1\"><v>1</v></c><c r=\"D1\" s=\"1\"/>";
  EXPECT_EQ(
      rows->signatures,
      (std::vector<std::pair<uint32_t, std::string>>{
          {2, with_d}, {3, with_d}, {4, with_d}, {5, with_d}, {6, "<c r=\"A1\"><v>1</v></c>"}}));

  // The check reads them alike: base row 3 holds D as an empty element; a side writing it
  // with an end tag changes nothing, a side leaving it out holds at 3 base row 2's content.
  Result<SheetParts> base = split_sheet(
      "<w><sheetData>"
      "<row r=\"1\"><c r=\"A1\"><v>0</v></c></row>"
      "<row r=\"2\"><c r=\"A2\"><v>1</v></c></row>"
      "<row r=\"3\"><c r=\"A3\"><v>1</v></c><c r=\"D3\" s=\"1\"/></row>"
      "</sheetData></w>");
  ASSERT_OK(base);
  struct Case {
    const char* name;
    const char* row3;
    std::optional<uint32_t> at;
  };
  const std::vector<Case> cases = {
      {"D written with an end tag", "<c r=\"A3\"><v>1</v></c><c r=\"D3\" s=\"1\"></c>",
       std::nullopt},
      {"D holding white space", "<c r=\"A3\"><v>1</v></c><c r=\"D3\" s=\"1\"> </c>", std::nullopt},
      // Without D, row 3 holds base row 2's content.
      {"D left out", "<c r=\"A3\"><v>1</v></c>", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<SheetParts> side = split_sheet(std::string("<w><sheetData>"
                                                      "<row r=\"1\"><c r=\"A1\"><v>0</v></c></row>"
                                                      "<row r=\"2\"><c r=\"A2\"><v>1</v></c></row>"
                                                      "<row r=\"3\">") +
                                          c.row3 + "</row></sheetData></w>");
    ASSERT_OK(side);
    std::optional<StructuralShift> found = shift(*base, *side);
    EXPECT_EQ(found ? std::optional<uint32_t>(found->at) : std::nullopt, c.at);
  }
}

TEST(StructuralShift, ColumnPiecesAreInByteOrder) {
  // Row 10 sorts before row 9, and two cells of one row in one column by their text.
  Result<SheetParts> sheet = split_sheet(
      "<w><sheetData><row r=\"9\"><c r=\"A9\"><v>9</v></c></row>"
      "<row r=\"10\"><c r=\"a10\"><v>b</v></c><c r=\"A10\"><v>a</v></c></row>"
      "</sheetData></w>");
  ASSERT_OK(sheet);
  Result<AxisSignatures> columns = column_signatures(*sheet);
  ASSERT_OK(columns);
  // Column letters are read in either case: a10 and A10 fall into one column with the same row
  // number, so their text decides, and a goes before b although b is written first.
  ASSERT_EQ(columns->signatures.size(), 1u);
  EXPECT_EQ(columns->signatures[0].second,
            "10\x1F<c ><v>a</v></c>\x1E"
            "10\x1F<c ><v>b</v></c>\x1E"
            "9\x1F<c ><v>9</v></c>");
}

TEST(StructuralShift, BothSidesAnswerAsTwoSeparateChecks) {
  const SheetParts base = rows_sheet(kTen);
  struct Case {
    const char* name;
    std::vector<int> ours;
    std::vector<int> theirs;
  };
  // In the last case ours' ten equal rows match base row 4 alone, and theirs starts with an empty
  // row that moves the ten contents down by one.
  const std::vector<Case> cases = {
      {"neither", {1, 2, 3, 4, 5, 6, 7, 8, 9, 11}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"theirs inserted", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1, 2, 99, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"both", {2, 3, 4, 5, 6, 7, 8, 9, 10}, {1, 2, 99, 3, 4, 5, 6, 7, 8, 9, 10}},
      // Rows with equal content (and equal hashes) in several places.
      {"repeats", {4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SheetParts ours = rows_sheet(c.ours);
    const SheetParts theirs = rows_sheet(c.theirs);
    BaseSheetShifts together(base);
    Result<std::pair<std::optional<StructuralShift>, std::optional<StructuralShift>>> both =
        together.detect_both("p", ours, theirs);
    ASSERT_OK(both);
    Result<std::optional<StructuralShift>> ours_alone =
        detect_structural_shift("p", base, ours, "ours");
    Result<std::optional<StructuralShift>> theirs_alone =
        detect_structural_shift("p", base, theirs, "theirs");
    ASSERT_OK(ours_alone);
    ASSERT_OK(theirs_alone);
    // detect_both is given no side names, so where there is a shift, equality also requires it to
    // label the answers ours and theirs itself.
    EXPECT_EQ(both->first, *ours_alone);
    EXPECT_EQ(both->second, *theirs_alone);
  }
  // The first fault in the order ours, then theirs.
  Result<SheetParts> broken =
      split_sheet("<w><sheetData><row r=\"1\"><c><v>1</v></c></row></sheetData></w>");
  // Splitting accepts a cell without an address; the fault shows only when a shift is looked for.
  ASSERT_OK(broken);
  Result<SheetParts> fine =
      split_sheet("<w><sheetData><row r=\"1\"><c r=\"A1\"><v>2</v></c></row></sheetData></w>");
  ASSERT_OK(fine);
  Result<SheetParts> plain =
      split_sheet("<w><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData></w>");
  ASSERT_OK(plain);
  BaseSheetShifts against(*plain);
  // Ours has no fault of its own, yet the one in theirs fails the pair: no half result comes back.
  auto failed = against.detect_both("p", *fine, *broken);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "worksheet cell has no address");
}

TEST(StructuralShift, CellWithoutAddressFailsTheColumnAxis) {
  Result<SheetParts> base =
      split_sheet("<w><sheetData><row r=\"1\"><c><v>1</v></c></row></sheetData></w>");
  ASSERT_OK(base);
  // The same sheet is passed as base and side: even without a difference the missing address is an
  // error, not an answer of no shift.
  Result<std::optional<StructuralShift>> found = detect_structural_shift("p", *base, *base, "ours");
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error(), "worksheet cell has no address");
}

}  // namespace
}  // namespace vemora
