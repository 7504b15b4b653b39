// The compare-xlsx command and its smart form: runs the comparison without rules, keeping
// the change records packed, and prints the document on standard output as it is written
// from them, after making sure that it can be written whole.
#pragma once

#include <cstdint>
#include <string>

#include "support/result.hpp"
#include "xlsx_compare/compare_workbooks.hpp"
#include "xlsx_compare/comparison_report.hpp"

namespace vemora {

// The largest document the command prints (2 GiB).
inline constexpr uint64_t kMaxComparisonDocumentBytes = uint64_t{1} << 31;

// Compares the two workbooks and prints the compare-xlsx document and a line feed. A
// failed comparison, or a document past the limit, prints nothing.
Status run_compare_command(const std::string& before_path, const std::string& after_path,
                           bool smart);

// Passes the document of `run` to `out` unless it would be longer than `max_bytes`, in
// which case nothing is passed and "comparison document is too large to write: {n} bytes
// (limit {max_bytes})" is returned.
Status print_comparison_document(ComparisonRun& run, uint64_t max_bytes, const DocumentSink& out);

}  // namespace vemora
