// Lower-casing by the full default Unicode mapping (one character may become two, final
// sigma included), with a fast path for text in which only ASCII letters change: ASCII and
// caseless scripts such as Hangul and CJK ideographs.
#pragma once

#include <string>
#include <string_view>

namespace vemora {

// `text` (UTF-8) lower-cased by the full default mapping; invalid UTF-8 becomes U+FFFD.
std::string lower_case(std::string_view text);

// As above, into `out` (its content replaced), so that a loop over many texts reuses one
// buffer.
void lower_case(std::string_view text, std::string& out);

}  // namespace vemora
