// Lower-casing by the full default Unicode mapping (one character may become two, final
// sigma included), with a fast path for ASCII text.
#pragma once

#include <string>
#include <string_view>

namespace vemora {

// `text` (UTF-8) lower-cased by the full default mapping.
std::string lower_case(std::string_view text);

}  // namespace vemora
