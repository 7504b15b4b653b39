// Unicode forms of the texts that name cells in the formula analysis: sheet names in NFC,
// addresses and formulas in full upper case (the locale-independent mapping, so that "ß"
// becomes "SS"). ASCII text is returned without a round trip through the Unicode library.
#pragma once

#include <string>
#include <string_view>

namespace vemora {

// `text` in Normalization Form C. Invalid UTF-8 is replaced by U+FFFD first.
std::string nfc_text(std::string_view text);

// `text` with the full default upper-case mapping. Invalid UTF-8 is replaced by U+FFFD.
std::string upper_text(std::string_view text);

// `text` without any "$", upper-cased: the canonical form of a cell address.
std::string canonical_address(std::string_view text);

}  // namespace vemora
