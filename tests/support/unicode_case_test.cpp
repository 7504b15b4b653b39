#include "support/unicode_case.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <string>

namespace vemora {
namespace {

TEST(UnicodeCase, AgreesWithTheFullMapping) {
  // The quick path for ASCII and caseless text against the full mapping of the library.
  const std::string cases[] = {
      "",
      "ABC xyz {\"kind\":\"entered\"}",
      "urn:X/HyperLink",
      "입력값이 변경되었습니다. CELL B3 · 채우기",
      "\xE3\x80\x80\xE2\x80\xA8 \xE4\xB8\xAD",       // ideographic space, line separator, 中
      "\xC3\x84PFEL \xC3\x9F",                       // ÄPFEL ß
      "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\xA3",   // ΟΔΟΣ Σ: final sigma
      "\xC4\xB0stanbul",                             // İ becomes two code points
      "\xE1\xBA\x9E \xE2\x84\xAA \xF0\x90\x90\x80",  // ẞ, Kelvin sign, Deseret
      // Invalid UTF-8 (a cut sequence, an overlong middle dot, a lone byte) is replaced.
      "A\xEA\xB0", "A\xE0\x82\xB7", "A\x80\xC3",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    u.toLower(icu::Locale::getRoot());
    std::string expected;
    u.toUTF8String(expected);
    EXPECT_EQ(lower_case(text), expected);
    std::string reused = "stale";
    lower_case(text, reused);
    EXPECT_EQ(reused, expected);
  }
  EXPECT_EQ(lower_case("\xC4\xB0X"), "i\xCC\x87x");
}

}  // namespace
}  // namespace vemora
