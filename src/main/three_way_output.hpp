// The compare-xlsx-three-way and compare-xlsx-three-way-smart commands: the three-way
// comparison, printed as one JSON document of counters, classified changes and
// structural conflicts.
#pragma once

#include <string>

#include "support/result.hpp"
#include "three_way/compare_three_way.hpp"
#include "xlsx_compare/comparison_rules.hpp"

namespace vemora {

// The document of `report`, without the line feed.
std::string three_way_output_json(const ThreeWayReport& report);

// Compares the three workbooks (`rules` may be nullptr) and prints the document and a
// line feed on standard output in one write; nothing is printed on failure.
Status run_three_way_command(const std::string& base_path, const std::string& ours_path,
                             const std::string& theirs_path, bool smart,
                             const ComparisonRules* rules);

}  // namespace vemora
