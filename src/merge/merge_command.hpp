// merge-xlsx-three-way: merges a base workbook package and two edited versions of it into
// a new package part by part, writes it beside the output path and moves it into place
// only when no conflict is left open, then prints the merge document.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "merge/worksheet_merge.hpp"
#include "support/result.hpp"

namespace vemora {

// Whether two paths are the same path component by component: repeated separators and
// "." components after the first do not matter; nothing is looked up.
bool merge_paths_equal(std::string_view a, std::string_view b);

// The merge document: "written", the three counters, the open conflict keys and the
// structural conflicts.
std::string merge_output_json(const MergeSummary& summary);

// Runs the whole merge and prints the merge document, or returns the error text.
Status run_merge_command(const std::string& base_path, const std::string& ours_path,
                         const std::string& theirs_path, const std::string& output_path,
                         const std::optional<std::string>& resolutions_path);

}  // namespace vemora
