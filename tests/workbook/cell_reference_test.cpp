/*
 * Checks the conversions between A1-style text and zero-based row and column numbers, in both
 * directions, and the strict 32-bit number parsing for plain fields. Each test walks a table of
 * inputs and expected results, with the input as trace text so that a failure names its case.
 * Error texts are compared in full, so rewording a parser message breaks these tests.
 */
#include "workbook/cell_reference.hpp"

#include <gtest/gtest.h>

#include "testing/assert_ok.hpp"

namespace vemora {
namespace {

TEST(CellReference, ParsesReferences) {
  struct Case {
    std::string text;
    uint32_t row;
    uint32_t column;
  };
  // Columns count in base 26 without a zero digit, then drop by one: "AA" is 1*26 + 1 = 27, so
  // column 26. The row may carry a plus sign, and its largest text, 4294967295, is stored as
  // 4294967294.
  const Case cases[] = {
      {"A1", 0, 0},
      {"a1", 0, 0},
      {"B2", 1, 1},
      {"XFD1048576", 1048575, 16383},
      {"A+5", 4, 0},
      {"AA10", 9, 26},
      {"A4294967295", 4294967294u, 0},
      // Six letters still fit 32 bits; there is no limit at XFD.
      {"ZZZZZZ1", 0, 321272405},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_cell_reference(c.text);
    ASSERT_OK(parsed);
    EXPECT_EQ(parsed->row, c.row);
    EXPECT_EQ(parsed->column, c.column);
  }
}

TEST(CellReference, RejectsBadReferences) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // The message depends on how far parsing gets. Without leading letters or a row part, or with
  // row 0, which has no zero-based form, the whole reference is invalid. Once letters are followed
  // by something, the number parser's own message comes through, and its UTF-8 index counts from
  // the row part: the bad byte in "A\xFF" is at index 0.
  const Case cases[] = {
      {"", "invalid cell reference"},
      {"A", "invalid cell reference"},
      {"A0", "invalid cell reference"},
      {"$A$1", "invalid cell reference"},
      {"1A", "invalid cell reference"},
      {"ZZZZZZZ1", "cell column overflow"},
      {"A-1", "invalid digit found in string"},
      {"A1 ", "invalid digit found in string"},
      {"A+", "invalid digit found in string"},
      {"A4294967296", "number too large to fit in target type"},
      {"A\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_cell_reference(c.text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), c.expected);
  }
}

TEST(CellReference, ParsesU32Fields) {
  struct Case {
    std::string text;
    std::string expected;  // the number, or the error text
  };
  const Case cases[] = {
      {"0", "0"},
      {"+7", "7"},
      {"007", "7"},
      {"4294967295", "4294967295"},
      {"", "cannot parse integer from empty string"},
      {"+", "invalid digit found in string"},
      {"-1", "invalid digit found in string"},
      {" 1", "invalid digit found in string"},
      {"++1", "invalid digit found in string"},
      {"4294967296", "number too large to fit in target type"},
      // Overflow is found before a later bad digit.
      {"99999999999x", "number too large to fit in target type"},
      {"1\xC3", "incomplete utf-8 byte sequence from index 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_u32_field(c.text);
    // A parsed number is turned back into text, so one comparison covers both outcomes and "007"
    // must come out as "7".
    EXPECT_EQ(parsed.ok() ? std::to_string(*parsed) : parsed.error(), c.expected);
  }
}

TEST(CellReference, FormatsColumnsAndAddresses) {
  // The pairs sit where the letter count grows: 26 one-letter and 676 two-letter names put "ZZ" at
  // 701 and "AAA" at 702. The largest column has the one-based number 4294967296, which no longer
  // fits 32 bits.
  const std::pair<uint32_t, const char*> columns[] = {
      {0, "A"},    {25, "Z"},    {26, "AA"},     {27, "AB"},
      {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"}, {4294967295u, "MWLQKWV"},
  };
  for (const auto& [column, letters] : columns) {
    SCOPED_TRACE(column);
    EXPECT_EQ(column_letters(column), letters);
  }
  EXPECT_EQ(format_cell_address(0, 0), "A1");
  EXPECT_EQ(format_cell_address(4, 2), "C5");
  // The printed row is one more than the stored one, so the addition must not wrap to 0 at the
  // 32-bit maximum.
  EXPECT_EQ(format_cell_address(4294967295u, 0), "A4294967296");
  // Round trip through the parser.
  auto parsed = parse_cell_reference(format_cell_address(1048575, 16383));
  ASSERT_OK(parsed);
  EXPECT_EQ(*parsed, (CellPosition{1048575, 16383}));
}

}  // namespace
}  // namespace vemora
