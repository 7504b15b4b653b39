// The compare-xlsx-smart-summary command: runs the smart comparison without rules and
// prints only its counters and elapsed seconds as one JSON document.
#pragma once

#include <string>

#include "support/result.hpp"
#include "xlsx_compare/comparison_types.hpp"

namespace vemora {

// The summary document of `result`, without the line feed.
std::string summary_output_json(const ComparisonResult& result);
std::string summary_output_json(double seconds, const ComparisonCounters& counters,
                                uint64_t change_count);

// Compares the two workbooks (smart flag on, no rules) and prints the summary document
// and a line feed on standard output in one write; nothing is printed on failure.
Status run_summary_command(const std::string& before_path, const std::string& after_path);

}  // namespace vemora
