// The JSON forms of comparison results: the compare-xlsx document (whole, or in pieces
// to a sink, as it is written from packed records), one change record as text (document
// elements and spill-file lines), and the alignment lists of the sheet summaries.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json_value.hpp"
#include "support/result.hpp"
#include "xlsx_compare/change_list.hpp"
#include "xlsx_compare/compare_workbooks.hpp"
#include "xlsx_compare/comparison_types.hpp"

namespace vemora {

// The compare-xlsx document of `result`, without the line feed.
std::string comparison_report_json(const ComparisonResult& result);

// Takes the pieces of a document in order; a piece lasts for its call. A failure ends
// the writing with its error.
using DocumentSink = std::function<Status(std::string_view piece)>;

// The number of bytes of the compare-xlsx document of `run` with its line feed: exact,
// or (cheaply) at least that many.
uint64_t comparison_document_size(const ComparisonRun& run);
uint64_t comparison_document_size_bound(const ComparisonRun& run);

// The number of bytes that the summary object of `sheet` takes in the document (its
// alignment lists counted from their runs, not written), and the fewest bytes that any
// change object takes: with these a document's size has a lower bound before the whole
// comparison is done.
uint64_t sheet_summary_size(const SheetSummary& sheet);
uint64_t minimal_change_size();

// The error text of a document longer than `limit` bytes: "comparison document is too
// large to write: {bytes} bytes (limit {limit})", with "at least " before the figure when
// `bytes` is a lower bound of the size rather than the size.
std::string document_too_large_text(uint64_t bytes, uint64_t limit, bool lower_bound);

// Passes the compare-xlsx document of `run` and a line feed to `sink`, in pieces of about
// a megabyte (a long text that the records share goes in a piece of its own). The run's
// sheets and change records are given up as the document is written.
Status write_comparison_document(ComparisonRun& run, const DocumentSink& sink);

// Appends the change object of `change`: no separator before it, no line end after it.
void write_cell_change_json(const CellChange& change, std::string& out);
void write_cell_change_json(const CellChangeView& change, std::string& out);

// Appends `,` when `has_members`, then `"key":` and the array of alignment-entry objects.
void write_alignment_list_field(std::string& out, bool has_members, std::string_view key,
                                const AlignmentList& entries);

// The change object of `change` as a value tree, its keys in ascending byte order.
JsonValue cell_change_to_value(const CellChange& change);

// Sets `key` of the value object `object` to the array of alignment-entry objects (keys
// in ascending byte order).
void alignment_list_to_value_field(JsonValue& object, std::string_view key,
                                   const AlignmentList& entries);

}  // namespace vemora
