// EXPECT_SAME_DOCUMENT and ASSERT_SAME_DOCUMENT: two JSON documents (or lines of them) are
// byte for byte the same, and when they are not the failure names the first differing
// record and prints that record from each side, instead of two whole documents.
//
//   EXPECT_SAME_DOCUMENT(mask_seconds(r.out), expected);
//
// fails with, for instance:
//
//   documents differ at changes[3].after (byte 812 of line 1); record changes[3]:
//     actual:   {"kind":"entered","sheet":"S","cell":"B2","before":"1","after":"3",...}
//     expected: {"kind":"entered","sheet":"S","cell":"B2","before":"1","after":"2",...}
//
// A record is the innermost array element holding the first difference, or, outside any
// array, the member of the top-level object holding it. The documents need not be valid
// JSON (a masked "seconds":S is fine): only strings, brackets, colons, commas and line
// breaks are looked at.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vemora::testing {

// Empty when `actual` and `expected` are the same bytes; otherwise the description above.
std::string describe_document_difference(std::string_view actual, std::string_view expected);

::testing::AssertionResult same_document(const char* actual_expression,
                                         const char* expected_expression,
                                         std::string_view actual, std::string_view expected);

// Lines of a stream of documents, compared as one text with a line break after each line.
::testing::AssertionResult same_document(const char* actual_expression,
                                         const char* expected_expression,
                                         const std::vector<std::string>& actual,
                                         const std::vector<std::string>& expected);

}  // namespace vemora::testing

#define EXPECT_SAME_DOCUMENT(actual, expected) \
  EXPECT_PRED_FORMAT2(::vemora::testing::same_document, actual, expected)
#define ASSERT_SAME_DOCUMENT(actual, expected) \
  ASSERT_PRED_FORMAT2(::vemora::testing::same_document, actual, expected)
