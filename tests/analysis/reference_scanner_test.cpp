#include "analysis/reference_scanner.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vemora {
namespace {

std::vector<std::string> scan(std::string_view text) {
  std::vector<std::string> found;
  ReferenceScanner scanner(text);
  ReferenceMatch m;
  while (scanner.next(m)) found.emplace_back(text.substr(m.begin, m.end - m.begin));
  return found;
}

std::vector<std::string> scan_by_pattern(std::string_view text) {
  std::vector<std::string> found;
  ReferenceMatch m;
  size_t from = 0;
  while (next_reference_match_by_pattern(text, from, m)) {
    found.emplace_back(text.substr(m.begin, m.end - m.begin));
    from = m.end;
  }
  return found;
}

TEST(ReferenceScanner, FindsThePatternsMatches) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"SUM(A1:A3)", {"A1", "A3"}},
      {"$a$1+b2", {"$a$1", "b2"}},
      {"Sheet2!A1:Sheet3!B2", {"Sheet2!A1", "Sheet3!B2"}},
      {"'My ''Q1'' data'!C3", {"'My ''Q1'' data'!C3"}},
      {"'a!b'!A1", {"'a!b'!A1"}},
      // No word boundary: the leftmost place where a match starts wins.
      {"LOG10(A1)", {"LOG10", "A1"}},
      {"ABCD1", {"BCD1"}},
      {"IF(C1=\"B2\",1,0)", {"C1", "B2"}},
      // A name that is not followed by "!" leaves the cell alone; a failed quoted name
      // leaves what follows its quote.
      {"Sales_2024.Q1!B7", {"Sales_2024.Q1!B7"}},
      {"x.y A1", {"A1"}},
      {"'''!A1", {"A1"}},
      {"'a'''!A1", {"'a'''!A1"}},
      {"''!A1", {"A1"}},
      {"'a'b'!A1", {"'b'!A1"}},
      {"'x'!$A$", {}},
      {"A$1 $A1 A$$1", {"A$1", "$A1"}},
      // Letters of either case, and the two letters that fold to S and K.
      {"\u017F1+\u212A2", {"\u017F1", "\u212A2"}},
      // Unicode names and digits.
      {"\xEB\xA7\xA4\xEC\xB6\x9C!B3", {"\xEB\xA7\xA4\xEC\xB6\x9C!B3"}},
      {"A\xD9\xA1\xD9\xA2", {"A\xD9\xA1\xD9\xA2"}},
      {"", {}},
      {"1+2", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(scan(c.text), c.expected);
    EXPECT_EQ(scan_by_pattern(c.text), c.expected);
  }
}

// The hand scanner against the pattern on random text built from the characters that
// decide matches: quotes, "!", "$", letters of several kinds, digits of two scripts,
// marks, dots, underscores, colons and blanks.
TEST(ReferenceScanner, AgreesWithThePatternOnRandomText) {
  // clang-format off
  const std::vector<std::string> pieces = {
      "A", "b", "Z", "x", "AB", "1", "0", "9", "12", "'", "''", "!", "$", ":", "_", ".", " ",
      "\"", "(", ",", "\xC5\xBF", "\xE2\x84\xAA", "\xCD\x85", "\xCC\x81", "\xEA\xB0\x80",
      "\xD9\xA1", "\xC3\xA9", "\xE2\x85\xA0", "\n", "Sheet", "SUM(", "'a b'!",
  };
  // clang-format on
  std::mt19937 rng(20240611);
  for (int round = 0; round < 40000; ++round) {
    std::string text;
    size_t length = rng() % 24;
    for (size_t i = 0; i < length; ++i) text += pieces[rng() % pieces.size()];
    ASSERT_EQ(scan(text), scan_by_pattern(text)) << text;
  }
}

TEST(ReferenceScanner, TextThatIsNotUtf8GoesThroughThePattern) {
  std::string text =
      "A1+\xFF"
      "B2";
  EXPECT_EQ(scan(text), scan_by_pattern(text));
  EXPECT_EQ(scan(text), (std::vector<std::string>{"A1", "B2"}));
}

// Long runs that a search per match would read again for every match inside them.
TEST(ReferenceScanner, LongRunsAreScannedOnce) {
  std::string names;
  for (int i = 0; i < 100000; ++i) names += "A1";
  EXPECT_EQ(scan(names).size(), 100000u);

  std::string quotes(200001, '\'');
  quotes += "!A1";
  // (Compared as a whole, so that a failure does not print the text.)
  EXPECT_TRUE(scan(quotes) == scan_by_pattern(quotes));
  EXPECT_EQ(scan(quotes).size(), 1u);

  std::string pairs;
  for (int i = 0; i < 50000; ++i) pairs += "'a''";
  EXPECT_TRUE(scan(pairs).empty());
  pairs += "'!B2";
  EXPECT_TRUE(scan(pairs) == scan_by_pattern(pairs));
}

}  // namespace
}  // namespace vemora
