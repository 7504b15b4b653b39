/*
 * Runs tables of cell texts through the normalizing, number reading and comparing functions.
 * normalize_value gives a canonical text, parse_number turns plain numbers into doubles, and
 * compare_values judges a pair as equal, formatted or changed under a set of ValueRules. The last
 * test checks case and whitespace folding by itself. Rows share no state, so their order is free.
 */
#include "table_session/table_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace vemora {
namespace {

TEST(NormalizeValueTest, NumbersDatesAndOtherTexts) {
  struct Case {
    std::string text;
    std::string normal;
  };
  // 1,23 and 1234,567 keep their commas because the digit groups do not fit thousands. Added
  // padding shows that a text was read as a date, so 0000-2-29 becoming 0000-02-29 means year 0
  // counts as a leap year. The ideographic space is a separate literal because its hex escape
  // would otherwise swallow the digit 1.
  const std::vector<Case> cases = {
      {"+007", "7"},
      {"-00012.300", "-12.3"},
      {"-0.000", "0"},
      {"-0", "0"},
      {"0.50", "0.5"},
      {"12,345,678", "12345678"},
      {"  1,234.50 ", "1234.5"},
      {"1,23", "1,23"},
      {"1234,567", "1234,567"},
      {".5", ".5"},
      {"5.", "5."},
      {"1e3", "1e3"},
      {"", ""},
      {" \t\xC2\xA0", ""},
      {" x", "x"},
      {"2024-1-5", "2024-01-05"},
      {"2024/01/05", "2024-01-05"},
      {"2024년 1월 5일", "2024-01-05"},
      {"2024년1월5일", "2024-01-05"},
      {"2024년 1월 5", "2024-01-05"},
      {"2024-1/5", "2024-01-05"},
      {"2024년\xE3\x80\x80"
       "1월 5일",
       "2024-01-05"},
      {"2024-02-29", "2024-02-29"},
      {"2000-02-29", "2000-02-29"},
      {"1900-02-29", "1900-02-29"},
      {"2023-02-29", "2023-02-29"},
      {"2024-13-01", "2024-13-01"},
      {"2024-00-10", "2024-00-10"},
      {"2024-04-31", "2024-04-31"},
      {"0099-1-1", "0099-01-01"},
      {"0000-2-29", "0000-02-29"},
      {"2024 년 1월 5일", "2024 년 1월 5일"},
      {"2024-01-05일", "2024-01-05"},
      // Arabic-Indic digits match the patterns but are not read as a date; a grouped
      // number keeps them.
      {"\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA4-1-5", "\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA4-1-5"},
      {"\xD9\xA0\xD9\xA1", "\xD9\xA0\xD9\xA1"},
      {"+-1", "+-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(normalize_value(c.text), c.normal);
  }
}

TEST(ParseNumberTest, ReadsCanonicalPlainNumbers) {
  struct Case {
    std::string text;
    std::optional<double> value;
  };
  // strtod would accept 1e3, .5 and 5., but here they must give no value.
  const std::vector<Case> cases = {
      {"1,234.50", 1234.5},
      {"+1234.5", 1234.5},
      {" 1234.500 ", 1234.5},
      {"-0.000", 0.0},
      {"2024-01-05", std::nullopt},
      {"1e3", std::nullopt},
      {".5", std::nullopt},
      {"5.", std::nullopt},
      {"", std::nullopt},
      {"\xD9\xA1", std::nullopt},
      {"0.1", 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The comparison is exact, yet 0.0 == -0.0 holds, so the -0.000 row does not check the sign.
    EXPECT_EQ(parse_number(c.text), c.value);
  }
  // Past the double range the conversion gives an infinity, not a failure.
  std::optional<double> huge = parse_number("1" + std::string(400, '0'));
  // Ends the test on an empty optional, which the next line must not dereference.
  ASSERT_TRUE(huge.has_value());
  EXPECT_TRUE(std::isinf(*huge));
}

TEST(CompareValuesTest, Table) {
  auto rules = [](std::optional<double> abs, std::optional<double> rel, bool ic = false,
                  bool iw = false) {
    ValueRules r;
    r.absolute_tolerance = abs;
    r.relative_tolerance = rel;
    r.ignore_case = ic;
    r.ignore_whitespace = iw;
    return r;
  };
  const ValueRules none;
  const ValueRules abs05 = rules(0.5, std::nullopt);
  const ValueRules abs01 = rules(0.1, std::nullopt);
  const ValueRules rel001 = rules(std::nullopt, 0.01);
  const ValueRules negative_abs = rules(-5.0, 0.01);
  // Zero tolerances act like none: 100 against 100.0 stays formatted, although a difference of 0
  // would pass a bound of 0.
  const ValueRules zero = rules(0.0, 0.0);
  const ValueRules ws = rules(std::nullopt, std::nullopt, false, true);
  const ValueRules cs = rules(std::nullopt, std::nullopt, true, false);
  const ValueRules both = rules(std::nullopt, std::nullopt, true, true);
  struct Case {
    std::string before;
    std::string after;
    // Points at one of the rule sets above, which must outlive the table.
    const ValueRules* rules;
    ValueVerdict verdict;
  };
  using V = ValueVerdict;
  const std::string inf = "1" + std::string(400, '0');
  // 1.1 minus 1.0 is slightly above 0.1 in doubles, hence changed. Under rel001, 100 and 102
  // differ by 2, more than even 0.01 * 102 = 1.02. Infinity minus infinity is NaN, which passes no
  // bound.
  const std::vector<Case> cases = {
      {"abc", "abc", &none, V::equal},
      {"1,000", "1000", &none, V::formatted},
      {"1,000", "1000", &abs05, V::equal},
      {"1.1", "1.0", &abs01, V::changed},
      {"100", "101", &rel001, V::equal},
      {"100", "102", &rel001, V::changed},
      {"100", "101", &negative_abs, V::equal},
      {"100", "100.0", &zero, V::formatted},
      {" x", "x", &none, V::formatted},
      {"a b", "ab", &none, V::changed},
      {"a b", "ab", &ws, V::equal},
      {"a\xE3\x80\x80"
       "b",
       "ab", &ws, V::equal},
      {"ABC", "abc", &none, V::changed},
      {"ABC", "abc", &cs, V::equal},
      {"\xC3\x84"
       "B",
       "\xC3\xA4"
       "b",
       &cs, V::equal},
      {"A B", "ab", &both, V::equal},
      {"A B", "ab", &cs, V::changed},
      {"2024-01-05", "2024년 1월 5일", &none, V::formatted},
      {"", " ", &none, V::formatted},
      {"x", "y", &both, V::changed},
      // Tolerances apply to numbers only; the written form still decides the rest.
      {"1,000", "abc", &abs05, V::changed},
      // Infinite readings: equal only when the relative bound is infinite too.
      {inf, inf + "0", &abs05, V::changed},
      {inf, "5", &rel001, V::equal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before + " | " + c.after);
    EXPECT_EQ(compare_values(c.before, c.after, *c.rules), c.verdict);
  }
}

TEST(NormalizeForCompareTest, FoldsAsTheFlagsSay) {
  EXPECT_EQ(normalize_for_compare(" A\tB\xC2\xA0", false, false), " A\tB\xC2\xA0");
  // The last flag drops whitespace anywhere in the text, the no-break space included; the flag
  // before it folds case.
  EXPECT_EQ(normalize_for_compare(" A\tB\xC2\xA0", false, true), "AB");
  EXPECT_EQ(normalize_for_compare(" A\tB", true, true), "ab");
  // Full mappings: I with a dot above becomes two code points; a final sigma stays final.
  EXPECT_EQ(normalize_for_compare("\xC4\xB0", true, false), "i\xCC\x87");
  EXPECT_EQ(normalize_for_compare("\xCE\x9F\xCE\xA3", true, false), "\xCE\xBF\xCF\x82");
}

}  // namespace
}  // namespace vemora
