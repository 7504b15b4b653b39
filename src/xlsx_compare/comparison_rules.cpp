/*
 * Turns the JSON form of comparison rules into ComparisonRules, or one of its three struct lists
 * into an optional vector. Constant tables give the keys of each object, and a reader per struct
 * switches on a key's position in its table to pick the member to fill. The readers are templates,
 * so a buffered value and streamed text go through the same code and the same tables. Control runs
 * from an entry function at the end through read_rules or read_list_json to the list helper, then
 * to the reader of one element.
 */
#include "xlsx_compare/comparison_rules.hpp"

#include "support/json_reader.hpp"
#include "support/json_value.hpp"

namespace vemora {
namespace {

// The order is a contract with the switch in read_rules: "ignoreCase" stands at index 2, so case 2
// fills ignore_case. Moving or inserting a key here means renumbering the cases there.
constexpr JsonField kRulesFields[] = {
    {"absoluteTolerance"}, {"relativeTolerance"}, {"ignoreCase"},    {"ignoreWhitespace"},
    {"excludedSheets"},    {"excludedRanges"},    {"sheetMappings"}, {"manualMappings"},
};
constexpr JsonStruct kRulesStruct{"struct ComparisonRules", kRulesFields};

// The flag is set on exactly those fields that the switch reads with a non-optional reader, here
// only "sheet"; the four bounds go through read_optional_u32. Keep the two in step.
constexpr JsonField kExcludedRangeFields[] = {
    {"sheet", true}, {"startRow"}, {"endRow"}, {"startColumn"}, {"endColumn"},
};
constexpr JsonStruct kExcludedRangeStruct{"struct ExcludedRange", kExcludedRangeFields};

constexpr JsonField kSheetMappingFields[] = {{"before", true}, {"after", true}};
constexpr JsonStruct kSheetMappingStruct{"struct SheetMapping", kSheetMappingFields};

constexpr JsonField kManualMappingFields[] = {
    {"sheet", true}, {"axis", true}, {"before", true}, {"after", true}};
constexpr JsonStruct kManualMappingStruct{"struct ManualMapping", kManualMappingFields};

// Each reader below works on the streaming reader and on buffered values alike.

template <class R>
Status read_excluded_range(R& reader, ExcludedRange& out) {
  return reader.read_struct(kExcludedRangeStruct, [&](auto& r, size_t field) -> Status {
    switch (field) {
      case 0:
        return r.read_string(out.sheet);
      case 1:
        return read_optional_u32(r, out.start_row);
      case 2:
        return read_optional_u32(r, out.end_row);
      case 3:
        return read_optional_u32(r, out.start_column);
      // The last table entry, index 4, lands in default; a field added after it would also be
      // stored in end_column until it gets its own case.
      default:
        return read_optional_u32(r, out.end_column);
    }
  });
}

template <class R>
Status read_sheet_mapping(R& reader, SheetMapping& out) {
  return reader.read_struct(kSheetMappingStruct, [&](auto& r, size_t field) -> Status {
    // Index 0 is "before" and the other index is "after", so swapping the table entries would
    // silently reverse each mapping.
    return r.read_string(field == 0 ? out.before : out.after);
  });
}

template <class R>
Status read_manual_mapping(R& reader, ManualMapping& out) {
  return reader.read_struct(kManualMappingStruct, [&](auto& r, size_t field) -> Status {
    switch (field) {
      case 0:
        return r.read_string(out.sheet);
      case 1:
        return r.read_string(out.axis);
      case 2:
        // Here before and after are unsigned 32-bit numbers, while a sheet mapping reads the same
        // keys as strings.
        return r.read_u32(out.before);
      default:
        return r.read_u32(out.after);
    }
  });
}

// An optional list of structs: null gives absent.
template <class R, class T, class F>
Status read_optional_struct_list(R& reader, std::optional<std::vector<T>>& out, F read_one) {
  return read_optional(reader, out,
                       [&](auto& r, std::vector<T>& list) { return read_list(r, list, read_one); });
}

// A function template cannot be passed as an argument by its bare name, so these objects wrap the
// element readers; their templated call operator lets the type of the reader be settled inside
// read_list.
struct ReadExcludedRange {
  template <class R>
  Status operator()(R& r, ExcludedRange& v) const {
    return read_excluded_range(r, v);
  }
};
struct ReadSheetMapping {
  template <class R>
  Status operator()(R& r, SheetMapping& v) const {
    return read_sheet_mapping(r, v);
  }
};
struct ReadManualMapping {
  template <class R>
  Status operator()(R& r, ManualMapping& v) const {
    return read_manual_mapping(r, v);
  }
};

template <class R>
Status read_rules(R& reader, ComparisonRules& out) {
  return reader.read_struct(kRulesStruct, [&](auto& r, size_t field) -> Status {
    switch (field) {
      case 0:
        return read_optional_f64(r, out.absolute_tolerance);
      case 1:
        return read_optional_f64(r, out.relative_tolerance);
      case 2:
        return read_optional_bool(r, out.ignore_case);
      case 3:
        return read_optional_bool(r, out.ignore_whitespace);
      case 4:
        return read_optional_string_list(r, out.excluded_sheets);
      case 5:
        return read_optional_struct_list(r, out.excluded_ranges, ReadExcludedRange{});
      case 6:
        return read_optional_struct_list(r, out.sheet_mappings, ReadSheetMapping{});
      default:
        return read_optional_struct_list(r, out.manual_mappings, ReadManualMapping{});
    }
  });
}

// T appears only in the return type, so callers must name it, while F is deduced from the
// argument.
template <class T, class F>
Result<std::optional<std::vector<T>>> read_list_json(JsonReader& reader, F read_one) {
  std::optional<std::vector<T>> out;
  VEMORA_TRY(read_optional_struct_list(reader, out, read_one));
  return out;
}

}  // namespace

// Uses the same table as read_rules, so the index for a known key matches its case there:
// "excludedSheets" gives 4.
size_t comparison_rules_field_from_bytes(std::string_view key) {
  return kRulesStruct.field_index(key);
}

Result<ComparisonRules> read_comparison_rules_content(const JsonValue& value) {
  ComparisonRules rules;
  JsonValueReader reader(value);
  VEMORA_TRY(read_rules(reader, rules));
  return rules;
}

Result<ComparisonRules> read_comparison_rules_text(std::string_view text) {
  ComparisonRules rules;
  // The lambda fills the local rules by reference, and they are returned only after the whole
  // document has been read successfully.
  VEMORA_TRY(read_json_document(text, [&](JsonReader& r) { return read_rules(r, rules); }));
  return rules;
}

// This and the two functions below read one list from a reader the caller already holds, with the
// same element readers as the full rules object, so both routes accept the same elements.
Result<std::optional<std::vector<SheetMapping>>> read_sheet_mapping_json(JsonReader& reader) {
  return read_list_json<SheetMapping>(reader, ReadSheetMapping{});
}

Result<std::optional<std::vector<ExcludedRange>>> read_excluded_range_json(JsonReader& reader) {
  return read_list_json<ExcludedRange>(reader, ReadExcludedRange{});
}

Result<std::optional<std::vector<ManualMapping>>> read_manual_mapping_json(JsonReader& reader) {
  return read_list_json<ManualMapping>(reader, ReadManualMapping{});
}

}  // namespace vemora
