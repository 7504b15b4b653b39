/*
 * Turns the text of two small JSON documents into plain structs. A table of keys describes each
 * JSON object, and a reader function hands every value found to the member it belongs to, going
 * down from the document to its map or list and then to the strings. The functions that take text
 * fill a local result and return it only after the whole document has parsed, so a failing input
 * gives the error and no partial data. Those that take a path load the text first and then go the
 * same way.
 */
#include "three_way/input_documents.hpp"

#include "support/json_reader.hpp"
#include "support/json_value.hpp"
#include "support/text_file.hpp"

namespace vemora {
namespace {

constexpr std::string_view kResolutionsExpected = "struct MergeResolutions";
// The flag is left out here and true in the tables below: it marks a required key, so {} reads as
// an empty map of choices.
constexpr JsonField kResolutionsFields[] = {{"choices"}};
constexpr JsonStruct kResolutionsStruct{kResolutionsExpected, kResolutionsFields};

constexpr JsonField kInputFields[] = {{"changes", true}};
constexpr JsonStruct kInputStruct{"struct AnnotationInput", kInputFields};

constexpr JsonField kChangeFields[] = {{"sheet", true}, {"address", true}, {"kind", true}};
constexpr JsonStruct kChangeStruct{"struct AnnotationChange", kChangeFields};

// An object of strings; null is a wrong type, not an absent map.
Status read_choices(JsonReader& reader, std::unordered_map<std::string, std::string>& out) {
  return reader.read_map("a map", [&](std::string_view key, JsonReader& r) -> Status {
    std::string value;
    VEMORA_TRY(r.read_string(value));
    out.insert_or_assign(std::string(key), std::move(value));
    return {};
  });
}

Status read_resolutions(JsonReader& reader, MergeResolutions& out) {
  // The array form may leave "choices" out, which the generic struct reader would count
  // as too few elements.
  if (reader.peek_token() == '[') {
    VEMORA_TRY(reader.begin_array(kResolutionsExpected));
    bool first = true;
    VEMORA_TRY_ASSIGN(bool more, reader.next_element(first));
    // For [] there is no element to read and the map stays empty; [{"k": "ours"}] reads its one
    // element as the map itself.
    if (more) VEMORA_TRY(read_choices(reader, out.choices));
    return reader.end_array();
  }
  return reader.read_struct(kResolutionsStruct, [&](JsonReader& r, size_t) -> Status {
    return read_choices(r, out.choices);
  });
}

Status read_change(JsonReader& reader, AnnotationChange& out) {
  return reader.read_struct(kChangeStruct, [&](JsonReader& r, size_t field) -> Status {
    // The number is the key's position in kChangeFields, so both must keep one order. All three
    // members are strings, so a swap would compile and fill the wrong ones.
    switch (field) {
      case 0:
        return r.read_string(out.sheet);
      case 1:
        return r.read_string(out.address);
      default:
        return r.read_string(out.kind);
    }
  });
}

Status read_input(JsonReader& reader, AnnotationInput& out) {
  return reader.read_struct(kInputStruct, [&](JsonReader& r, size_t) -> Status {
    return read_list(r, out.changes, read_change);
  });
}

}  // namespace

Result<MergeResolutions> read_merge_resolutions(std::string_view text) {
  MergeResolutions out;
  VEMORA_TRY(
      read_json_document(text, [&](JsonReader& reader) { return read_resolutions(reader, out); }));
  return out;
}

Result<AnnotationInput> read_annotation_input(std::string_view text) {
  AnnotationInput out;
  VEMORA_TRY(read_json_document(text, [&](JsonReader& reader) { return read_input(reader, out); }));
  return out;
}

Result<MergeResolutions> read_merge_resolutions_file(const std::string& path) {
  VEMORA_TRY_ASSIGN(std::string text, read_text_file(path));
  return read_merge_resolutions(text);
}

Result<AnnotationInput> read_annotation_input_file(const std::string& path) {
  VEMORA_TRY_ASSIGN(std::string text, read_text_file(path));
  return read_annotation_input(text);
}

}  // namespace vemora
