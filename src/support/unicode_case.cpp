#include "support/unicode_case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace vemora {

namespace {

// Code points without a lower-case mapping that play no part in the context of one:
// the middle dot, Hangul, general and CJK punctuation, CJK ideographs.
bool is_caseless(char32_t c) {
  return c == 0xB7 || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2000 && c <= 0x206F) ||
         (c >= 0x3000 && c <= 0x303F) || (c >= 0x3130 && c <= 0x318F) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7A3);
}

// Whether lower-casing `text` changes only its ASCII letters: every other character is
// caseless. Such text holds no sigma, so no letter's mapping depends on its context.
bool only_ascii_letters_change(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t length = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : 0;
    if (length == 0 || i + length > n) return false;
    char32_t c = length == 2 ? b & 0x1Fu : b & 0x0Fu;
    for (size_t k = 1; k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      c = (c << 6) | (p[i + k] & 0x3Fu);
    }
    // An overlong form is invalid: the full mapping replaces it.
    if ((length == 3 && c < 0x800) || !is_caseless(c)) return false;
    i += length;
  }
  return true;
}

}  // namespace

void lower_case(std::string_view text, std::string& out) {
  out.clear();
  if (only_ascii_letters_change(text)) {
    out.assign(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
}

std::string lower_case(std::string_view text) {
  std::string out;
  lower_case(text, out);
  return out;
}

}  // namespace vemora
