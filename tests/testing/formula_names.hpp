// A second statement, as regular expressions, of when a match of the formula reference
// pattern is part of a name rather than a reference: a letter, digit, "_" or "." right
// before it, or one of those or "(" right after it. The differential tests of the
// formula scanner hold it against the scanner's own plain reading.
#pragma once

#include <re2/re2.h>

#include <string_view>

namespace vemora {

inline bool part_of_name(std::string_view text, size_t start, size_t end) {
  static const re2::RE2 before(R"((?:\pL|[0-9_.])$)");
  static const re2::RE2 after(R"(^(?:\pL|[0-9_.(]))");
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), start), before) ||
         re2::RE2::PartialMatch(re2::StringPiece(text.data() + end, text.size() - end), after);
}

}  // namespace vemora
