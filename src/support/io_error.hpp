// Display texts of input/output errors: "{description} (os error {number})" for an error
// of the operating system, and the fixed texts of short reads and invalid text streams.
#pragma once

#include <string>

namespace vemora {

inline constexpr const char* kFailedToFillWholeBuffer = "failed to fill whole buffer";
inline constexpr const char* kStreamNotUtf8 = "stream did not contain valid UTF-8";

// The display text of the operating-system error `errnum`.
std::string io_error_message(int errnum);

}  // namespace vemora
