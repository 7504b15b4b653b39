// Fuzz target: the JSON reader with the comparison rules, read both ways: straight from
// the text, and from the buffered value tree (as a session request carries them); and the
// same text as a resolutions file and as a changes file.
//
// Input: the rules (resolutions, changes) text. Over a text that parses as a value tree, both readers must accept
// the same documents and read the same rules. (The direct reader only checks the form of
// a skipped member's escapes, so it may accept a text whose tree does not parse.)
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "support/json_reader.hpp"
#include "support/json_value.hpp"
#include "three_way/input_documents.hpp"
#include "xlsx_compare/comparison_rules.hpp"

namespace {

using namespace vemora;

bool same_double(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || std::memcmp(&*a, &*b, sizeof(double)) == 0;
}

bool same_rules(const ComparisonRules& a, const ComparisonRules& b) {
  if (!same_double(a.absolute_tolerance, b.absolute_tolerance) ||
      !same_double(a.relative_tolerance, b.relative_tolerance) || a.ignore_case != b.ignore_case ||
      a.ignore_whitespace != b.ignore_whitespace || a.excluded_sheets != b.excluded_sheets)
    return false;
  if (a.excluded_ranges.has_value() != b.excluded_ranges.has_value() ||
      a.sheet_mappings.has_value() != b.sheet_mappings.has_value() ||
      a.manual_mappings.has_value() != b.manual_mappings.has_value())
    return false;
  if (a.excluded_ranges) {
    if (a.excluded_ranges->size() != b.excluded_ranges->size()) return false;
    for (size_t i = 0; i < a.excluded_ranges->size(); ++i) {
      const ExcludedRange& x = (*a.excluded_ranges)[i];
      const ExcludedRange& y = (*b.excluded_ranges)[i];
      if (x.sheet != y.sheet || x.start_row != y.start_row || x.end_row != y.end_row ||
          x.start_column != y.start_column || x.end_column != y.end_column)
        return false;
    }
  }
  if (a.sheet_mappings) {
    if (a.sheet_mappings->size() != b.sheet_mappings->size()) return false;
    for (size_t i = 0; i < a.sheet_mappings->size(); ++i) {
      const SheetMapping& x = (*a.sheet_mappings)[i];
      const SheetMapping& y = (*b.sheet_mappings)[i];
      if (x.before != y.before || x.after != y.after) return false;
    }
  }
  if (a.manual_mappings) {
    if (a.manual_mappings->size() != b.manual_mappings->size()) return false;
    for (size_t i = 0; i < a.manual_mappings->size(); ++i) {
      const ManualMapping& x = (*a.manual_mappings)[i];
      const ManualMapping& y = (*b.manual_mappings)[i];
      if (x.sheet != y.sheet || x.axis != y.axis || x.before != y.before || x.after != y.after)
        return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)read_merge_resolutions(text);
  (void)read_annotation_input(text);
  Result<ComparisonRules> direct = read_comparison_rules_text(text);
  Result<JsonValue> tree = parse_json(text);
  if (!tree.ok()) return 0;
  Result<ComparisonRules> buffered = read_comparison_rules_content(*tree);
  if (direct.ok() != buffered.ok()) __builtin_trap();
  if (direct.ok() && !same_rules(*direct, *buffered)) __builtin_trap();
  return 0;
}
