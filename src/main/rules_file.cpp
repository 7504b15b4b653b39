/*
 * Loads the whole text first, then parses it; either failure is returned.
 */
#include "main/rules_file.hpp"

#include "support/text_file.hpp"

namespace vemora {

Result<ComparisonRules> read_rules_file(const std::string& path) {
  VEMORA_TRY_ASSIGN(std::string text, read_text_file(path));
  return read_comparison_rules_text(text);
}

}  // namespace vemora
