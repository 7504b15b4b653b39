// The golden-document comparison: equal bytes pass, and a difference is reported by the
// record that holds it, even when strings hold brackets and commas, one side has an element
// more, or the documents are lines of a stream.
#include "testing/same_document.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vemora::testing {
namespace {

// The description is compared whole, so wording, padding and line feeds count too. A position is a
// byte offset from 0 within its line, while lines count from 1: in {"cells":6 the 6 is at byte 9,
// after one brace, seven bytes of quoted key and a colon.
TEST(SameDocument, NamesTheFirstDifferingRecord) {
  struct Case {
    const char* name;
    std::string actual;
    std::string expected;
    std::string description;
  };
  // When one side has an element more, the first difference is a comma against a closing bracket
  // just after c[0], at byte 13. The path still says c[0], but the record widens to the whole
  // member c, because no single element holds the difference. When one text is a prefix of the
  // other there is no path, and the description gives both lengths.
  const Case cases[] = {
      {"equal", R"({"a":[1,2]})", R"({"a":[1,2]})", ""},
      {"a field of an array element",
       R"({"seconds":S,"changes":[{"cell":"A1","after":"2"},{"cell":"B2","after":"3"}]})" "\n",
       R"({"seconds":S,"changes":[{"cell":"A1","after":"2"},{"cell":"B2","after":"4"}]})" "\n",
       "documents differ at changes[1].after (byte 72 of line 1); record changes[1]:\n"
       R"(  actual:   {"cell":"B2","after":"3"})" "\n"
       R"(  expected: {"cell":"B2","after":"4"})"},
      {"strings holding brackets, commas and escaped quotes",
       R"({"c":[{"t":"],{\"x"},{"t":"a"}]})", R"({"c":[{"t":"],{\"x"},{"t":"b"}]})",
       "documents differ at c[1].t (byte 27 of line 1); record c[1]:\n"
       R"(  actual:   {"t":"a"})" "\n"
       R"(  expected: {"t":"b"})"},
      {"a top-level field", R"({"cells":6,"changes":[]})", R"({"cells":7,"changes":[]})",
       "documents differ at cells (byte 9 of line 1); record cells:\n"
       R"(  actual:   "cells":6)" "\n"
       R"(  expected: "cells":7)"},
      {"an element more on one side", R"({"c":[{"a":1},{"a":2}],"n":2})",
       R"({"c":[{"a":1}],"n":2})",
       "documents differ at c[0] (byte 13 of line 1); record c:\n"
       R"(  actual:   "c":[{"a":1},{"a":2}])" "\n"
       R"(  expected: "c":[{"a":1}])"},
      {"a second line", "{\"id\":\"a\"}\n{\"id\":\"b\",\"n\":[1]}\n",
       "{\"id\":\"a\"}\n{\"id\":\"b\",\"n\":[2]}\n",
       "documents differ at n[0] (byte 15 of line 2); record n[0]:\n"
       "  actual:   1\n"
       "  expected: 2"},
      {"a missing line break", "{\"a\":1}", "{\"a\":1}\n",
       "documents differ (byte 7 of line 1); actual has 7 bytes, expected 8; record line 1 "
       "onwards:\n"
       "  actual:   {\"a\":1}\n"
       "  expected: {\"a\":1}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe_document_difference(c.actual, c.expected), c.description);
  }
}

// Calling the predicate directly gives its result as a value, so a failed comparison can be
// examined without failing this test.
TEST(SameDocument, FailsTheTestWithTheDescription) {
  ::testing::AssertionResult r = same_document("out", "want", R"({"a":1})", R"({"a":2})");
  EXPECT_FALSE(r);
  EXPECT_EQ(std::string(r.message()),
            "out and want: documents differ at a (byte 5 of line 1); record a:\n"
            "  actual:   \"a\":1\n"
            "  expected: \"a\":2");
  // Both arguments convert to string_view, so the macro picks that overload and not the one for
  // vectors.
  EXPECT_SAME_DOCUMENT(std::string(R"({"a":1})"), R"({"a":1})");
}

}  // namespace
}  // namespace vemora::testing
