// Comparison of two table cell texts under the value rules of a table comparison: the
// verdict (equal, same value in another written form, changed), the canonical written
// form of numbers and dates, the number reader built on it, and case and white-space
// folding. Every function here is pure and never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vemora {

// The value options of a table comparison, each given or not given.
struct ValueRules {
  std::optional<double> absolute_tolerance;
  std::optional<double> relative_tolerance;
  std::optional<bool> ignore_case;
  std::optional<bool> ignore_whitespace;
};

enum class ValueVerdict : uint8_t { equal = 0, formatted = 1, changed = 2 };

// The verdict on a before and an after cell text: byte equality, then the numeric
// tolerances (only when one of them is above 0), then folding (only when a flag is set),
// then the written forms.
ValueVerdict compare_values(std::string_view before, std::string_view after,
                            const ValueRules& rules);

// The canonical form of a cell text: trimmed of White_Space; grouped or signed decimal
// numbers without grouping, sign "+", leading and trailing zeros; valid dates written
// "yyyy/m/d", "yyyy-m-d" or with the Korean year, month and day markers as "YYYY-MM-DD".
std::string normalize_value(std::string_view text);

// The number a cell text holds (its canonical form is a plain decimal number), or none.
std::optional<double> parse_number(std::string_view text);

// The text with every White_Space character removed (ignore_whitespace), then lower-cased
// with the full Unicode mapping (ignore_case).
std::string normalize_for_compare(std::string_view text, bool ignore_case, bool ignore_whitespace);

// The text without leading and trailing White_Space characters (a view into `text`).
std::string_view trim_white_space(std::string_view text);

}  // namespace vemora
