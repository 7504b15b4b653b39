// The two JSON input documents of the package-writing commands: the merge's conflict
// resolutions and the annotation's list of changed cells. Both are read from the whole
// text of their file, with the JSON reader's own messages and positions.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/result.hpp"

namespace vemora {

// The resolutions file: conflict key ("{part}|{address}", "{part}|row:{n}", "{part}|*")
// to resolution text. Only "ours", "theirs" and "base" resolve anything; other texts are
// kept as written and leave their conflict open.
struct MergeResolutions {
  std::unordered_map<std::string, std::string> choices;
};

// One cell to highlight, as the application names it.
struct AnnotationChange {
  std::string sheet;
  std::string address;
  std::string kind;
};

// The changes file: the cells to highlight, in file order.
struct AnnotationInput {
  std::vector<AnnotationChange> changes;
};

// {"choices": {key: resolution, ...}}; "choices" may be left out. Also the array forms
// [] and [choices]. A key written twice keeps its later value.
Result<MergeResolutions> read_merge_resolutions(std::string_view text);

// {"changes": [{"sheet", "address", "kind"}, ...]}; every key is required. Also the
// array forms [changes] and [sheet, address, kind].
Result<AnnotationInput> read_annotation_input(std::string_view text);

// The file at `path` read whole as UTF-8 text, then parsed as above. A file that cannot
// be read gives the system's text, bytes that are not UTF-8 "stream did not contain
// valid UTF-8".
Result<MergeResolutions> read_merge_resolutions_file(const std::string& path);
Result<AnnotationInput> read_annotation_input_file(const std::string& path);

}  // namespace vemora
