// ASSERT_OK and EXPECT_OK: a result holds a value, and when it holds an error instead the
// failure prints the error text it carries (not just "r.ok() is false").
//
//   Result<Workbook> book = open_workbook(path);
//   ASSERT_OK(book);                 // fails with: book holds the error "..."
//   EXPECT_OK(writer.finish());
//
// Works for any result with ok() and error() (Result<T>, Status).
#pragma once

#include <gtest/gtest.h>

namespace vemora::testing {

template <class R>
::testing::AssertionResult holds_value(const char* expression, const R& result) {
  if (result.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << expression << " holds the error \"" << result.error()
                                       << "\"";
}

}  // namespace vemora::testing

#define ASSERT_OK(result) ASSERT_PRED_FORMAT1(::vemora::testing::holds_value, result)
#define EXPECT_OK(result) EXPECT_PRED_FORMAT1(::vemora::testing::holds_value, result)
