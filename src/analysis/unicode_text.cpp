/*
 * Normalises and upper-cases UTF-8 text by way of ICU's UTF-16 strings, with a short path for pure
 * ASCII. Addresses lose their "$" first and then take the same upper-casing.
 */
#include "analysis/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "support/check.hpp"

namespace vemora {

namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string nfc_text(std::string_view text) {
  // ASCII is already in Normalization Form C, so a plain copy is the answer.
  if (is_ascii(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  VEMORA_CHECK(U_SUCCESS(status), "NFC normaliser is available");
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString normalized = nfc->normalize(source, status);
  VEMORA_CHECK(U_SUCCESS(status), "NFC normalisation of valid text succeeds");
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

std::string upper_text(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the machine's settings; under Turkish rules
  // "i" would become a dotted capital.
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string canonical_address(std::string_view text) {
  std::string without;
  without.reserve(text.size());
  // Going byte by byte cannot split a character, since no byte of a multi-byte UTF-8 sequence
  // equals "$".
  for (char c : text) {
    if (c != '$') without.push_back(c);
  }
  return upper_text(without);
}

}  // namespace vemora
