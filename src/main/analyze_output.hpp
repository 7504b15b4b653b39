// The analyze-xlsx command: analyses a workbook's formulas and prints the analysis as one
// JSON document.
#pragma once

#include <optional>
#include <string>

#include "analysis/formula_analysis.hpp"
#include "support/result.hpp"

namespace vemora {

// The analysis document of `report`, without the line feed.
std::string analyze_output_json(const AnalysisReport& report);

// Analyses the workbook (with the focus when both sheet and cell are given) and prints the
// document and a line feed on standard output in one write; nothing is printed on failure.
Status run_analyze_command(const std::string& path, const std::optional<std::string>& sheet,
                           const std::optional<std::string>& cell);

}  // namespace vemora
