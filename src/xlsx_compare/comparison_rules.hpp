// The user's options for one comparison: numeric tolerances, case and white-space
// folding, sheets and cell ranges left out, explicit sheet pairs and manual alignment
// anchors, and their JSON form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace vemora {

// A rectangle of cells left out of the comparison (0-based, inclusive; absent = open).
struct ExcludedRange {
  std::string sheet;
  std::optional<uint32_t> start_row;
  std::optional<uint32_t> end_row;
  std::optional<uint32_t> start_column;
  std::optional<uint32_t> end_column;
};

// An explicit pairing of a before sheet with an after sheet.
struct SheetMapping {
  std::string before;
  std::string after;
};

// One manual alignment anchor.
struct ManualMapping {
  std::string sheet;
  std::string axis;  // "row" or "column"; any text is accepted
  uint32_t before = 0;
  uint32_t after = 0;
};

struct ComparisonRules {
  std::optional<double> absolute_tolerance;
  std::optional<double> relative_tolerance;
  std::optional<bool> ignore_case;
  std::optional<bool> ignore_whitespace;
  std::optional<std::vector<std::string>> excluded_sheets;
  std::optional<std::vector<ExcludedRange>> excluded_ranges;
  std::optional<std::vector<SheetMapping>> sheet_mappings;
  std::optional<std::vector<ManualMapping>> manual_mappings;
};

class JsonReader;
class JsonValue;

// The member position of a `ComparisonRules` key, compared byte for byte: 0 to 7 in
// declared order, 8 for a key the rules do not declare (skipped with its value).
size_t comparison_rules_field_from_bytes(std::string_view key);

// Reads rules from a buffered value, the "rules" member of a session request. Messages
// are the JSON reader's own, without a position.
Result<ComparisonRules> read_comparison_rules_content(const JsonValue& value);

// Reads the whole text of a rules file: one `ComparisonRules` value with only white
// space around it. Messages end in " at line {} column {}".
Result<ComparisonRules> read_comparison_rules_text(std::string_view text);

// The values of "sheetMappings", "excludedRanges" and "manualMappings", read from a
// reader standing before the member value: absent for null, else the list.
Result<std::optional<std::vector<SheetMapping>>> read_sheet_mapping_json(JsonReader& reader);
Result<std::optional<std::vector<ExcludedRange>>> read_excluded_range_json(JsonReader& reader);
Result<std::optional<std::vector<ManualMapping>>> read_manual_mapping_json(JsonReader& reader);

}  // namespace vemora
