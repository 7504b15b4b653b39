// The JSON forms of comparison results: the compare-xlsx document, one change record as
// text (document elements and spill-file lines), and the alignment lists of the sheet
// summaries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/block_buffer.hpp"
#include "support/json_value.hpp"
#include "support/result.hpp"
#include "xlsx_compare/change_list.hpp"
#include "xlsx_compare/compare_workbooks.hpp"
#include "xlsx_compare/comparison_types.hpp"

namespace vemora {

// Runs the comparison without rules and prints the compare-xlsx document and a line feed
// on standard output in one write. On failure nothing is printed and the comparison's
// error text (or the text of the failed write) is returned.
Status print_comparison_report(const std::string& before_path, const std::string& after_path,
                               bool smart);

// The compare-xlsx document of `result`, without the line feed.
std::string comparison_report_json(const ComparisonResult& result);

// The compare-xlsx document of `run` and a line feed, in blocks. The run's sheets and
// change records are given up as the document is written.
BlockBuffer comparison_report_document(ComparisonRun& run);

// Appends the change object of `change`: no separator before it, no line end after it.
void write_cell_change_json(const CellChange& change, std::string& out);
void write_cell_change_json(const CellChangeView& change, std::string& out);

// Appends `,` when `has_members`, then `"key":` and the array of alignment-entry objects.
void write_alignment_list_field(std::string& out, bool has_members, std::string_view key,
                                const std::vector<AlignmentEntry>& entries);

// The change object of `change` as a value tree, its keys in ascending byte order.
JsonValue cell_change_to_value(const CellChange& change);

// Sets `key` of the value object `object` to the array of alignment-entry objects (keys
// in ascending byte order).
void alignment_list_to_value_field(JsonValue& object, std::string_view key,
                                   const std::vector<AlignmentEntry>& entries);

// Writes all of `bytes` to standard output (file descriptor 1), retrying short writes.
// A failed write returns "failed to write standard output: {}" with the system's text.
Status write_standard_output(std::string_view bytes);

}  // namespace vemora
