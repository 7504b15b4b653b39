#include "workbook/shared_formula.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <limits>
#include <random>

#include "testing/formula_names.hpp"

namespace vemora {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// A formula, a move, and the text the move gives; checked through the translation and
// through a template of the formula.
struct TranslationCase {
  std::string formula;
  int64_t rows;
  int64_t columns;
  std::string expected;
};

template <size_t N>
void expect_translations(const TranslationCase (&cases)[N]) {
  for (const TranslationCase& c : cases) {
    SCOPED_TRACE(c.formula);
    EXPECT_EQ(translate_shared_formula(c.formula, c.rows, c.columns), c.expected);
    std::string from_template = "kept:";
    FormulaTemplate(c.formula).append_translated(from_template, c.formula, c.rows, c.columns);
    EXPECT_EQ(from_template, "kept:" + c.expected);
  }
}

TEST(SharedFormula, TranslatesReferences) {
  const TranslationCase cases[] = {
      {"A1*2", 2, 0, "A3*2"},
      {"$A$1+A$1+$A1+A1", 1, 2, "$A$1+C$1+$A2+C2"},
      // Each end of a range is clamped to 1 on its own.
      {"SUM(A1:B2)", -5, 0, "SUM(A1:B1)"},
      {"SUM(A1:B2)", 0, -3, "SUM(A1:A2)"},
      {"'Data 1'!B$5", 0, 1, "'Data 1'!C$5"},
      {"'a!b'!A1", 1, 0, "'a!b'!A2"},
      // References inside string literals stay; doubled quotes stay inside the literal.
      {"IF(C1=\"B2\",1,0)", 1, 0, "IF(C2=\"B2\",1,0)"},
      {"\"x\"\"A1\"\"\"&A1", 1, 0, "\"x\"\"A1\"\"\"&A2"},
      // A match next to a name character, or followed by "(", is part of a name and
      // stays: function names, longer names, numbers written with an exponent.
      {"LOG10(A1)", 1, 0, "LOG10(A2)"},
      {"HEX2DEC(B2)", 1, 0, "HEX2DEC(B3)"},
      {"ATAN2(A1,B1)+DAYS360(A1,B1)", 1, 1, "ATAN2(B2,C2)+DAYS360(B2,C2)"},
      {"_xlfn.A1+x_A1+1E3+A1B", 1, 0, "_xlfn.A1+x_A1+1E3+A1B"},
      {"\xEA\xB0\x80"
       "A1+A1\xEA\xB0\x80+A1 (B1)",
       1, 0,
       "\xEA\xB0\x80"
       "A1+A1\xEA\xB0\x80+A2 (B2)"},
      {"ABCD1", 0, 1, "ABCD1"},  // leftmost-first: BCD1 matches, after a letter
      // Unquoted sheet names: a lower-case name is never matched, a name like a
      // reference still is.
      {"Sheet1!A1", 1, 0, "Sheet1!A2"},
      {"Q1!A1", 1, 0, "Q2!A2"},
      {"a1+B1", 1, 0, "a1+B2"},
      {"XFD1", 0, 1, "XFE1"},
      {"ZZZ1", 0, 1, "AAAA1"},
      {"A01", 0, 0, "A1"},
      {"", 3, 3, ""},
      {"PI()*2", 3, 3, "PI()*2"},
      // An unterminated literal is not a literal: the reference after it still moves.
      {"\"A1", 1, 0, "\"A2"},
      {"\"\xED\x95\x9C A1\"&B1", 1, 0, "\"\xED\x95\x9C A1\"&B2"},
      // Arithmetic saturates at the edges of 64 bits.
      {"A1", kMax, kMax, "CRPXNLSKVLJFHG9223372036854775807"},
      {"A9223372036854775807", kMax, 0, "A9223372036854775807"},
      {"A5", kMin, kMin, "A1"},
      // Digits beyond 64 bits count as row 1.
      {"A99999999999999999999", 1, 0, "A2"},
  };
  expect_translations(cases);
}

// Whole-column and whole-row ranges move like their ends; only a range standing as one
// token outside string literals, names, numbers and structured references counts.
TEST(SharedFormula, TranslatesWholeColumnAndRowRanges) {
  const TranslationCase cases[] = {
      {"SUM(F:G)", 0, 1, "SUM(G:H)"},
      {"SUM(6:7)", 1, 0, "SUM(7:8)"},
      {"SUM($C:D)", 0, 2, "SUM($C:F)"},
      {"SUM($C:$C)+SUM($1:$1)", 7, 9, "SUM($C:$C)+SUM($1:$1)"},
      {"SUM(Sheet2!C:C)", 3, 2, "SUM(Sheet2!E:E)"},
      {"SUM('My Sheet'!1:2)", 1, 0, "SUM('My Sheet'!2:3)"},
      // A quoted sheet name is one piece wherever it stands: no literal starts at a double
      // quote inside it, and nothing inside it moves.
      {"SUM('a\"b'!C:C)&\"x\"", 0, 1, "SUM('a\"b'!D:D)&\"x\""},
      {"'a\"b'!C:C&\"A1\"&B1", 1, 1, "'a\"b'!D:D&\"A1\"&C2"},
      {"'Q1 data'!C:C+'it''s A1'!B2+'x''y'!1:1", 1, 1, "'Q1 data'!D:D+'it''s A1'!C3+'x''y'!2:2"},
      // Unclosed, it falls back to its last doubled quote, or is no piece at all.
      {"'a''b A1", 1, 0, "'a''b A2"},
      {"'A1", 1, 0, "'A2"},
      {"CELL(\"width\",B:B )", 0, 1, "CELL(\"width\",C:C )"},
      {"\"C:C\"&A1", 0, 1, "\"C:C\"&B1"},
      {"INDEX(1:1,2)", 2, 0, "INDEX(3:3,2)"},
      // Column ranges keep their rows and row ranges their columns.
      {"SUM(F:G)+SUM(6:7)", 2, 3, "SUM(I:J)+SUM(8:9)"},
      {"SUM(1:$2)+SUM(A:$B)", 1, 1, "SUM(2:$2)+SUM(B:$B)"},
      // Clamped at column A and row 1, each end on its own; no upper limit.
      {"SUM(B:D)+SUM(2:4)", -2, -2, "SUM(A:B)+SUM(1:2)"},
      {"SUM(ZZY:ZZZ)", 0, 2, "SUM(AAAA:AAAB)"},
      {"SUM(1:9223372036854775807)", kMax, 0, "SUM(9223372036854775807:9223372036854775807)"},
      // Rows are rebuilt from their numbers, as in references.
      {"SUM(01:$02)+SUM(0:1)", 0, 0, "SUM(1:$2)+SUM(1:1)"},
      // A sheet prefix stays as written, a 3-D one too; ranges next to references.
      {"Q1!A:A+'My Q'!1:1", 1, 1, "R2!B:B+'My Q'!2:2"},
      {"Sheet1:Sheet3!A:B", 0, 1, "Sheet1:Sheet3!B:C"},
      {"A1:2:3+A:B:C", 1, 1, "B2:3:4+B:C:C"},
      {"-1:2*(C:D)", 1, 1, "-2:3*(D:E)"},
      // Not ranges: lower case, letters with digits, four letters, a name, a number, a
      // function name or sheet name after it, structured references, spaces inside.
      {"SUM(a:b)+SUM(A:b)+SUM(A:1)+SUM(1:A)", 1, 1, "SUM(a:b)+SUM(A:b)+SUM(A:1)+SUM(1:A)"},
      {"ABCD:E+E:ABCD+x_A:B+A:B_x+.A:B", 1, 1, "ABCD:E+E:ABCD+x_A:B+A:B_x+.A:B"},
      {"1.5:2+1:2.5+1E3:4+X1:2", 1, 1, "1.5:2+1:2.5+1E3:4+Y2:2"},
      {"A:B(1)+A:B!C1", 1, 1, "A:B(1)+A:B!D2"},
      {"Table1[[A]:[B]]+Table1[A:B]+T[1:2]", 1, 1, "Table1[[A]:[B]]+Table1[A:B]+T[1:2]"},
      {"SUM(A :B)+$$A:B+A:B$", 1, 1, "SUM(A :B)+$$A:B+A:B$"},
      {"\xEA\xB0\x80"
       "A:B+A:B\xEA\xB0\x80+1:2",
       1, 1,
       "\xEA\xB0\x80"
       "A:B+A:B\xEA\xB0\x80+2:3"},
      // Text that is not UTF-8 moves its ranges the same way.
      {"\xFF+A:B+\"1:2\"", 1, 1, "\xFF+B:C+\"1:2\""},
  };
  expect_translations(cases);
}

TEST(SharedFormula, ScannerReportsEveryMatch) {
  FormulaReferenceScanner scanner("SUM('S 1'!$A$1,\"B2\")+C3");
  FormulaMatch match;
  std::vector<std::tuple<std::string, std::string, bool>> seen;
  while (scanner.next(match)) {
    seen.emplace_back(std::string(match.before), std::string(match.text), match.is_reference);
  }
  using Row = std::tuple<std::string, std::string, bool>;
  EXPECT_EQ(seen, (std::vector<Row>{Row{"SUM(", "'S 1'!$A$1", true}, Row{",", "\"B2\"", false},
                                    Row{")+", "C3", true}}));
  EXPECT_EQ(scanner.rest(), "");
}

// The matches as the compiled pattern itself finds them, as "before|match|kind" lines.
std::string pattern_matches(std::string_view text) {
  const re2::RE2& re = formula_reference_pattern();
  std::string out;
  size_t pos = 0;
  re2::StringPiece groups[2];
  while (pos < text.size() && re.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(),
                                       re2::RE2::UNANCHORED, groups, 2)) {
    size_t start = static_cast<size_t>(groups[0].data() - text.data());
    out.append(text.substr(pos, start - pos)).append("|");
    const bool reference =
        groups[1].data() != nullptr && !part_of_name(text, start, start + groups[0].size());
    out.append(groups[0].data(), groups[0].size()).append(reference ? "|R\n" : "|L\n");
    pos = start + groups[0].size();
  }
  return out + "rest:" + std::string(text.substr(pos));
}

std::string scanner_matches(std::string_view text) {
  FormulaReferenceScanner scanner(text);
  FormulaMatch match;
  std::string out;
  while (scanner.next(match)) {
    out.append(match.before)
        .append("|")
        .append(match.text)
        .append(match.is_reference ? "|R\n" : "|L\n");
  }
  return out + "rest:" + std::string(scanner.rest());
}

TEST(SharedFormula, ScannerAgreesWithThePattern) {
  // Random texts over the characters that matter to the pattern; invalid UTF-8 takes the
  // pattern's own path and must agree too.
  // clang-format off
  const std::vector<std::string> pieces = {
      "\"", "\"\"", "'", "!", "$", "A", "Z", "B", "Q", "a", "0", "9", "1", " ", "(", ":", "\n",
      "\xED\x95\x9C", "'S 1'!", "AB", "XFD", "\xFF",
      // Pieces of whole-column and whole-row ranges and of what they must not touch.
      "[", "]", "_", ".", "F:G", "6:7", "$C:D", "1:$2", "ZZZ", "Table1[[A]:[B]]",
      // Quoted sheet names with doubled quotes and double quotes inside.
      "''", "'a\"b'!"};
  // clang-format on
  std::mt19937 rng(12345);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    int length = static_cast<int>(rng() % 12);
    for (int i = 0; i < length; ++i) text += pieces[rng() % pieces.size()];
    SCOPED_TRACE(text);
    ASSERT_EQ(scanner_matches(text), pattern_matches(text));
    // A template made once translates as the scan does, for any move, within the memory
    // it promises.
    FormulaTemplate shape(text);
    ASSERT_LE(shape.memory_bytes(), FormulaTemplate::max_memory_bytes(text.size()));
    for (auto [rows, columns] : {std::pair<int64_t, int64_t>{0, 0}, {3, 0}, {-2, 1}, {0, -30}}) {
      std::string expected = translate_shared_formula(text, rows, columns);
      std::string translated;
      shape.append_translated(translated, text, rows, columns);
      ASSERT_EQ(translated, expected);
    }
  }
}

// Relative forms stand for translations: a master and any move of it share a form where
// the move is intact, and two formulas of one form, each moved intact to one cell, give one
// text there. Checked on random formulas (near edges, absolute parts, leading zeros, names
// and literals) against the translation itself.
TEST(SharedFormula, RelativeFormsAgreeWithTranslations) {
  // clang-format off
  const std::vector<std::string> pieces = {
      "A1", "B2", "$C$3", "D$04", "$E5", "A0", "ZZZ9", "+", "SUM(", ")", ":", "\"B2\"",
      "'S 1'!", "Q1!", "LOG10(", "x_A1", "1E3", "A99999999999999999999",
      // Whole-column and whole-row ranges, and texts that only look like them.
      "F:G", "$C:D", "6:7", "'My Sheet'!1:2", "Sheet2!C:C", "Table1[[A]:[B]]", "\"C:C\"",
      "ZZX:ZZZ", "0:$02", "$1:4"};
  // clang-format on
  std::mt19937 rng(2026);
  auto position = [&] { return std::pair<int64_t, int64_t>(1 + rng() % 6, 1 + rng() % 6); };
  int intact_pairs = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int length = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < length; ++i) text += pieces[rng() % pieces.size()];
    const auto [row, column] = position();
    SCOPED_TRACE(text);
    const RelativeForm form(text, row, column);
    ASSERT_EQ(form.canonical(), translate_shared_formula(text, 0, 0) == text);

    // A cell of its group, and a master promoted from it.
    const auto [to_row, to_column] = position();
    const std::string moved = translate_shared_formula(text, to_row - row, to_column - column);
    const RelativeForm moved_form(moved, to_row, to_column);
    if (form.moves_intact(to_row, to_column)) {
      ASSERT_EQ(moved_form.key(), form.key());
      ASSERT_TRUE(moved_form.canonical());
    }

    // Equal forms give equal texts wherever both move intact.
    const auto [cell_row, cell_column] = position();
    if (moved_form.key() == form.key() && form.moves_intact(cell_row, cell_column) &&
        moved_form.moves_intact(cell_row, cell_column)) {
      ++intact_pairs;
      ASSERT_EQ(translate_shared_formula(text, cell_row - row, cell_column - column),
                translate_shared_formula(moved, cell_row - to_row, cell_column - to_column));
    }
    // And another formula's form is another key unless the texts agree.
    std::string other = text + pieces[rng() % pieces.size()];
    const RelativeForm other_form(other, row, column);
    if (other_form.key() == form.key()) {
      ASSERT_EQ(translate_shared_formula(other, 1, 1), translate_shared_formula(text, 1, 1));
    }
  }
  EXPECT_GT(intact_pairs, 1000);
}

TEST(SharedFormula, SplitsReferences) {
  FormulaReference ref = split_formula_reference("'Data 1'!$AB12");
  EXPECT_EQ(ref.prefix, "'Data 1'!");
  EXPECT_TRUE(ref.column_absolute);
  EXPECT_EQ(ref.letters, "AB");
  EXPECT_FALSE(ref.row_absolute);
  EXPECT_EQ(ref.digits, "12");
  EXPECT_EQ(ref.column_number, 28);
  EXPECT_EQ(ref.row_number, 12);
}

}  // namespace
}  // namespace vemora
