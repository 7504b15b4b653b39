/*
 * Checks UTF-8 validation and replacement against fixed texts, and a hash helper against known
 * values. The first test pins the messages of utf8_error; the second takes utf8_error as its
 * reference for Utf8Checker, so a mistake shared by both would have to be caught by the first.
 * Pieces go in through feed in order, and finish gives the verdict on the whole input.
 */
#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include "support/fnv.hpp"

namespace vemora {
namespace {

TEST(Utf8, ErrorTexts) {
  struct Case {
    std::string input;
    std::string expected;  // empty: valid
  };
  // Input that stops inside a sequence is called incomplete; a wrong byte is called invalid, and
  // the count covers the good prefix before it. E2 82 followed by x therefore gives 2 bytes, and
  // C0 gives 1.
  const Case cases[] = {
      {"plain ascii", ""},
      {"\xED\x95\x9C\xEA\xB8\x80", ""},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"a\xC3", "incomplete utf-8 byte sequence from index 1"},
      {"\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xF0\x9F\x98x", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"0123456789\xE2\x82", "incomplete utf-8 byte sequence from index 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto err = utf8_error(c.input);
    EXPECT_EQ(err.value_or(""), c.expected);
  }
}

TEST(Utf8, CheckerInPiecesFindsTheSameFault) {
  // Faults and sequences placed so that every cut into three pieces (empty ones included)
  // splits some sequence in every possible place.
  const std::string inputs[] = {
      "a\xED\x95\x9C\xEA\xB8\x80z",
      "a\xF0\x9F\x98\x80\xF0\x9F\x98x",
      "ab\xE2\x82x",
      "\xE2\x82\xAC\xE2\x82",
      "x\xC3",
      "\xC3\xA9\xFF",
      "\xED\xA0\x80",
      "\xF4\x90\x80\x80",
      "\xC0\x80",
      "0123456789abcdef\xF0\x9F\x98\x80\xC3\x28",
      "",
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    const std::string expected = utf8_error(input).value_or("");
    for (size_t i = 0; i <= input.size(); ++i) {
      for (size_t j = i; j <= input.size(); ++j) {
        Utf8Checker checker;
        checker.feed(std::string_view(input).substr(0, i));
        checker.feed(std::string_view(input).substr(i, j - i));
        checker.feed(std::string_view(input).substr(j));
        EXPECT_EQ(checker.finish().value_or(""), expected) << "cut at " << i << ", " << j;
      }
    }
    // One byte at a time.
    Utf8Checker checker;
    // The view points at the loop variable, which changes with each byte, so the checker has to
    // carry a split sequence in its own state.
    for (char c : input) checker.feed(std::string_view(&c, 1));
    EXPECT_EQ(checker.finish().value_or(""), expected);
  }
}

TEST(Utf8, LossyReplacesMaximalSubparts) {
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_lossy("\xF0\x9F\x98x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(utf8_lossy("ab\xE2\x82"), "ab\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xC0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Fnv, KnownValues) {
  EXPECT_EQ(fnv1a(""), kFnvOffsetBasis);
  EXPECT_EQ(fnv1a("a"), 0xaf63dc4c8601ec8cULL);
  Fnv64 h;
  h.add_u64(1);
  Fnv64 g;
  // The explicit length keeps the seven zero bytes. The hashes match because add_u64 mixes its
  // value in as eight bytes, lowest first.
  g.add(std::string_view("\x01\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(h.value(), g.value());
}

}  // namespace
}  // namespace vemora
