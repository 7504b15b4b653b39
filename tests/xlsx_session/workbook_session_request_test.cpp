/*
 * Checks how one line of JSON becomes a session request, or an error text with its position. A
 * helper flattens either outcome into a short string, so each case is a pair of input line and
 * expected text. One table covers the accepted forms, including optional, null and unknown
 * members; the other fixes the wording and the column of each error.
 */
#include "xlsx_session/workbook_session_request.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vemora {
namespace {

// The decoded request as a short text, or the error.
std::string decode(std::string_view line) {
  Result<WorkbookSessionRequest> r = read_xlsx_session_request(line);
  if (!r.ok()) return r.error();
  // Writes an absent optional as "-". A list always gets brackets, so an empty list, "[]", stays
  // distinct from one that was not given.
  auto opt = [](const auto& v) {
    if (!v) return std::string("-");
    // The branches must be chosen at compile time, because the code for a bool or a string would
    // not compile for a list and the other way round.
    if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, bool>)
      return std::string(*v ? "true" : "false");
    else if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, std::string>)
      return *v;
    else {
      std::string s = "[";
      for (const std::string& k : *v) s += k + ";";
      return s + "]";
    }
  };
  return std::visit(
      [&](const auto& q) -> std::string {
        using T = std::decay_t<decltype(q)>;
        if constexpr (std::is_same_v<T, CompareRequest>) {
          // For the rules just their presence is shown, so a change in how a single rule decodes
          // would not be noticed here.
          return "compare " + q.id + " " + q.before_path + " " + q.after_path + " " +
                 opt(q.alignment_mode) + " rules:" + (q.rules ? "yes" : "no");
        } else if constexpr (std::is_same_v<T, ChangesRequest>) {
          return "changes " + q.id + " " + std::to_string(q.offset) + " " +
                 std::to_string(q.limit) + " " + opt(q.kinds) + " " + opt(q.query) + " " +
                 opt(q.sheet);
        } else if constexpr (std::is_same_v<T, ViewportRequest>) {
          return "viewport " + q.id + " " + q.sheet + " " + std::to_string(q.row_offset) + " " +
                 std::to_string(q.row_limit) + " " + std::to_string(q.column_offset) + " " +
                 std::to_string(q.column_limit) + " " + opt(q.only_differences) + " " +
                 opt(q.kinds);
        } else {
          return "close " + q.id;
        }
      },
      *r);
}

TEST(WorkbookSessionRequestTest, DecodesEachVariant) {
  // Null counts as absent for optional members, and unknown members are skipped. Row offsets may
  // exceed 32 bits, as 4294967296 does, while 4294967295 is the largest column offset. Range
  // limits are no concern of the decoder: a limit of 0 and the mode "Smart" pass through as
  // written. The last case gives the request as an array, with the type first and the fields after
  // it.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"type":"compare","id":"1","beforePath":"a.xlsx","afterPath":"b.xlsx"})",
       "compare 1 a.xlsx b.xlsx - rules:no"},
      {R"({"rules":null,"alignmentMode":"Smart","afterPath":"b","beforePath":"a","id":"1","type":"compare"})",
       "compare 1 a b Smart rules:no"},
      {R"({"type":"compare","id":"1","beforePath":"a","afterPath":"b","alignmentMode":null,"rules":{"ignoreCase":true,"other":[1]}})",
       "compare 1 a b - rules:yes"},
      {R"({"type":"changes","id":"c","offset":18446744073709551615,"limit":0})",
       "changes c 18446744073709551615 0 - - -"},
      {R"({"type":"changes","id":"c","offset":0,"limit":5,"kinds":[],"query":null,"sheet":"S","beforePath":"x"})",
       "changes c 0 5 [] - S"},
      {R"({"type":"viewport","id":"v","sheet":"S","rowOffset":4294967296,"rowLimit":1,"columnOffset":4294967295,"columnLimit":0,"onlyDifferences":null,"kinds":["entered","format"]})",
       "viewport v S 4294967296 1 4294967295 0 - [entered;format;]"},
      {R"({"type":"close","id":"z","extra":{"deep":[[[]]]}})", "close z"},
      {R"(["close","z"])", "close z"},
  };
  for (const auto& [line, expected] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(decode(line), expected);
  }
}

TEST(WorkbookSessionRequestTest, DecodingErrorsAndTheirPositions) {
  // Columns count from 1. A fault in a field is reported at the object's closing brace, not at the
  // value: in {"type":"close","id":1} the 1 is character 22, but the error names 23. An unknown
  // type is reported where its text ends, at 17 for "Compare". Trailing text is reported at its
  // first character that is not whitespace, so a second object after a 25-character one and a
  // space gives 27.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"type":"Compare","id":"1"})",
       "unknown variant `Compare`, expected one of `compare`, `changes`, `viewport`, `close` at "
       "line 1 column 17"},
      {"null", "invalid type: null, expected internally tagged enum Request at line 1 column 4"},
      {R"({"type":"close"})", "missing field `id` at line 1 column 16"},
      {R"({"type":"close","id":1})",
       "invalid type: integer `1`, expected a string at line 1 column 23"},
      {R"({"type":"compare","id":"1","beforePath":"a"})",
       "missing field `afterPath` at line 1 column 44"},
      {R"({"type":"viewport","id":"v","sheet":"S","rowOffset":0,"rowLimit":1,"columnOffset":4294967296,"columnLimit":1})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 109"},
      {R"({"type":"changes","id":"c","offset":-1,"limit":1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 49"},
      {R"({"type":"changes","id":"c","offset":1.5,"limit":1})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 50"},
      {R"({"type":"changes","id":"c","offset":0,"limit":1,"kinds":["entered",2]})",
       "invalid type: integer `2`, expected a string at line 1 column 70"},
      {R"({"type":"changes","id":"c","offset":0,"limit":1,"limit":2})",
       "duplicate field `limit` at line 1 column 58"},
      {R"({"type":"viewport","id":"v","sheet":"S","rowOffset":0,"rowLimit":1,"columnOffset":0,"columnLimit":1,"onlyDifferences":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 124"},
      // Rules are read from the set-aside value: their faults sit after the closing brace.
      {R"({"type":"compare","id":"1","beforePath":"a","afterPath":"b","rules":{"ignoreCase":1}})",
       "invalid type: integer `1`, expected a boolean at line 1 column 85"},
      {R"({"type":"compare","id":"1","beforePath":"a","afterPath":"b","rules":[]}  )",
       "invalid length 0, expected struct ComparisonRules with 8 elements at line 1 column 71"},
      {R"({"type":"close","id":"1"} {"type":"close","id":"2"})",
       "trailing characters at line 1 column 27"},
  };
  for (const auto& [line, expected] : cases) {
    // The input line is the trace text, since the cases have no names of their own.
    SCOPED_TRACE(line);
    EXPECT_EQ(decode(line), expected);
  }
}

}  // namespace
}  // namespace vemora
