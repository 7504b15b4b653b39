// The optional rules file of the three-way comparison commands: read whole as UTF-8 text
// and parsed as comparison rules before any workbook is opened.
#pragma once

#include <string>

#include "support/result.hpp"
#include "xlsx_compare/comparison_rules.hpp"

namespace vemora {

// Reads the rules file at `path`. A file that cannot be opened or read fails with the
// system's text ("{} (os error {})"), text that is not UTF-8 with "stream did not contain
// valid UTF-8", and a document fault with the JSON reader's message and position.
Result<ComparisonRules> read_rules_file(const std::string& path);

}  // namespace vemora
