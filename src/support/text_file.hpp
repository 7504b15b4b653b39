// Reading a whole input file (rules, resolutions, changes) as UTF-8 text.
#pragma once

#include <string>

#include "support/result.hpp"

namespace vemora {

// The whole file at `path`. A file that cannot be opened or read fails with the system's
// text ("{} (os error {})"), bytes that are not UTF-8 with "stream did not contain valid
// UTF-8".
Result<std::string> read_text_file(const std::string& path);

}  // namespace vemora
