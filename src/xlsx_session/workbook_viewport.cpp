/*
 * Answers a viewport request by choosing the display rows and columns, mapping them to source
 * positions in each workbook, loading both sides and collecting the indexed changes that fall
 * inside. handle_viewport_request checks limits and session, build_viewport measures the reply
 * before writing it, and read_viewport does the look-ups and loading. The session state is read
 * and not changed.
 */
#include "xlsx_session/workbook_viewport.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "support/background_task.hpp"
#include "support/check.hpp"

namespace vemora {
namespace {

constexpr const char* kOutsideLimits = "viewport is outside the bounded limits";
constexpr const char* kNoSession = "no active workbook session";

using OptionalIndices = std::vector<std::optional<uint32_t>>;

// Which index entries count: the requested sheet, and the kinds when they are given.
struct EntryFilter {
  std::optional<uint32_t> sheet;  // absent: no change is on the sheet
  std::vector<bool> kind_ok;      // empty: every kind
  // kind_ok is indexed without a bounds check, so an entry's kind must be a position in the
  // store's kind_names.
  bool matches(const ChangeIndexEntry& e) const {
    return sheet && e.sheet == *sheet && (kind_ok.empty() || kind_ok[e.kind]);
  }
};

EntryFilter make_filter(const ChangeStore& store, const ViewportRequest& request) {
  EntryFilter f;
  // Index entries hold a sheet as its position in sheet_names. A sheet not listed there is no
  // error: its cells are still shown, with no differences.
  auto it = std::find(store.sheet_names.begin(), store.sheet_names.end(), request.sheet);
  if (it != store.sheet_names.end())
    f.sheet = static_cast<uint32_t>(it - store.sheet_names.begin());
  if (request.kinds) {
    // The extra slot stays false and keeps the vector non-empty even when the store has no kinds,
    // because an empty vector means every kind. An empty list in the request therefore matches
    // nothing.
    f.kind_ok.assign(store.kind_names.size() + 1, false);
    for (size_t k = 0; k < store.kind_names.size(); ++k) {
      f.kind_ok[k] = std::find(request.kinds->begin(), request.kinds->end(), store.kind_names[k]) !=
                     request.kinds->end();
    }
  }
  return f;
}

// The source index behind each display index: entry d of the alignment when there is one,
// else d itself on both sides.
void source_indices(const std::optional<AlignmentList>& alignment,
                    const std::vector<uint32_t>& display, OptionalIndices& before,
                    OptionalIndices& after) {
  before.clear();
  after.clear();
  for (uint32_t d : display) {
    // With three alignment entries, display index 1 takes whatever entry 1 holds, possibly absent
    // on one side, while display index 5 lies past the end and gives 5 on both sides.
    if (alignment && d < alignment->size()) {
      const AlignmentEntry entry = (*alignment)[d];
      before.push_back(entry.before);
      after.push_back(entry.after);
    } else {
      before.push_back(d);
      after.push_back(d);
    }
  }
}

// A side without a sheet name gets an empty grid made for the same row and column counts, and its
// workbook is not opened here.
Result<SheetWindow> load_side(const std::string& path, const std::optional<std::string>& name,
                              const OptionalIndices& rows, const OptionalIndices& columns) {
  if (!name) {
    SheetWindow empty;
    empty.cells = empty_view_grid(rows.size(), columns.size());
    return empty;
  }
  return load_sheet_window(path, *name, rows, columns);
}

// The writers below serve both the JsonWriter that writes a reply and the JsonSizeCounter
// that counts it beforehand, so that the count is the size written.

template <class Out>
void write_uint_list(Out& out, const std::vector<uint32_t>& values) {
  out.begin_array();
  for (uint32_t v : values) out.uint(v);
  out.end_array();
}

template <class Out>
void write_rows(Out& out, const CellViewGrid& grid) {
  out.begin_array();
  for (const std::vector<CellView>& row : grid) {
    out.begin_array();
    for (const CellView& cell : row) {
      out.begin_object();
      if (!cell.formula.empty()) out.string_field("formula", cell.formula);
      if (!cell.raw_value.empty()) out.string_field("rawValue", cell.raw_value);
      out.string_field("value", cell.value);
      out.end_object();
    }
    out.end_array();
  }
  out.end_array();
}

template <class Out>
void write_optional_indices(Out& out, const OptionalIndices& indices) {
  out.begin_array();
  for (const std::optional<uint32_t>& i : indices) {
    if (i) {
      out.uint(*i);
    } else {
      out.null();
    }
  }
  out.end_array();
}

// Nothing sorts the keys: their order is the order of these calls, so a new key must be inserted
// at its alphabetical place.
template <class Out>
void write_payload(Out& out, const Viewport& v, const ViewportRequest& request) {
  out.begin_object();
  out.key("after");
  write_rows(out, v.after.cells);
  out.key("afterSourceColumns");
  write_optional_indices(out, v.after_columns);
  out.key("afterSourceRows");
  write_optional_indices(out, v.after_rows);
  out.key("before");
  write_rows(out, v.before.cells);
  out.key("beforeSourceColumns");
  write_optional_indices(out, v.before_columns);
  out.key("beforeSourceRows");
  write_optional_indices(out, v.before_rows);
  out.uint_field("columnCount", v.column_count);
  out.uint_field("columnOffset", request.column_offset);
  out.key("differences");
  out.begin_array();
  // The map is ordered by row and then column, so a change at (2, 9) is written before one at (3,
  // 0).
  for (const auto& [cell, kinds] : v.differences) {
    out.begin_object();
    out.uint_field("column", cell.second);
    out.key("kinds");
    out.begin_array();
    for (uint16_t k : kinds) out.string(v.kind_names[k]);
    out.end_array();
    out.uint_field("row", cell.first);
    out.end_object();
  }
  out.end_array();
  out.uint_field("rowCount", v.candidate_count);
  out.uint_field("rowOffset", request.row_offset);
  out.string_field("sheet", request.sheet);
  out.key("sourceRows");
  write_uint_list(out, v.window_rows);
  out.end_object();
}

uint64_t payload_size(const Viewport& viewport, const ViewportRequest& request) {
  JsonSizeCounter counter;
  write_payload(counter, viewport, request);
  return counter.size();
}

// The bytes of the reply line around its payload.
uint64_t reply_frame_size(const ViewportRequest& request) {
  // An engaged but empty payload leaves just the frame in the line, so its length covers the id as
  // written, the reply type and the line end.
  SessionReply frame(request.id, "viewport");
  frame.payload_text.emplace();
  return session_reply_line(frame).size();
}

}  // namespace

void rows_to_json(JsonWriter& out, const CellViewGrid& grid) {
  write_rows(out, grid);
}

void optional_indices_to_json(JsonWriter& out, const OptionalIndices& indices) {
  write_optional_indices(out, indices);
}

Result<Viewport> read_viewport(const WorkbookSessionState& state, const ViewportRequest& request) {
  const std::vector<SheetSummary>& sheets = state.result.sheets;
  auto summary_it = std::find_if(sheets.begin(), sheets.end(),
                                 [&](const SheetSummary& s) { return s.name == request.sheet; });
  if (summary_it == sheets.end()) return error("worksheet not found: " + request.sheet);
  const SheetSummary& summary = *summary_it;
  const ChangeStore& store = state.store;
  const EntryFilter filter = make_filter(store, request);
  Viewport v;
  v.column_count = summary.column_count;
  // A view of the store's names, not a copy, so the Viewport must not outlive the session state.
  v.kind_names = store.kind_names;

  // The window's display rows, ascending. Without onlyDifferences the candidates are all
  // rows of the sheet, counted but never listed.
  std::vector<uint32_t>& window_rows = v.window_rows;
  if (request.only_differences.value_or(false)) {
    std::vector<uint32_t> candidates;
    for (const ChangeIndexEntry& e : store.index) {
      if (e.has_row && filter.matches(e)) candidates.push_back(e.row);
    }
    // Several changes in one row must count once: rows 7, 3, 7 become 3, 7 and a count of 2.
    // std::unique drops only neighbouring duplicates, hence the sort, and the binary search
    // further down needs ascending rows as well.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    v.candidate_count = candidates.size();
    // An offset at or past the end gives an empty window, and the test keeps the unsigned
    // subtraction from wrapping. With 10 candidates, offset 8 and limit 5, n is min(5, 2) = 2.
    if (request.row_offset < v.candidate_count) {
      uint64_t n = std::min(request.row_limit, v.candidate_count - request.row_offset);
      auto first = candidates.begin() + static_cast<ptrdiff_t>(request.row_offset);
      window_rows.assign(first, first + static_cast<ptrdiff_t>(n));
    }
  } else {
    v.candidate_count = summary.row_count;
    if (request.row_offset < v.candidate_count) {
      uint64_t n = std::min(request.row_limit, v.candidate_count - request.row_offset);
      for (uint64_t i = 0; i < n; ++i)
        window_rows.push_back(static_cast<uint32_t>(request.row_offset + i));
    }
  }

  // The window's display columns; a window that would reach past the last column index
  // has none.
  std::vector<uint32_t> window_columns;
  // The sum is taken in 64 bits because it could wrap in 32: offset 4294967290 with limit 10 gives
  // 4294967300, above the maximum of 4294967295, so the window has no columns.
  const uint64_t column_end = uint64_t{request.column_offset} + request.column_limit;
  const bool columns_fit = column_end <= std::numeric_limits<uint32_t>::max();
  if (columns_fit) {
    for (uint64_t c = request.column_offset; c < column_end; ++c)
      window_columns.push_back(static_cast<uint32_t>(c));
  }

  // All four index lists must be complete before the task starts, since its thread reads the after
  // lists by reference.
  source_indices(summary.row_alignment, window_rows, v.before_rows, v.after_rows);
  source_indices(summary.column_alignment, window_columns, v.before_columns, v.after_columns);

  // The two workbooks are read at the same time, the after side on a thread of its own,
  // so that a window costs one pass over the sheet rather than two. A fault of the before
  // side is reported first, as when the sides are read one after the other.
  BackgroundTask<Result<SheetWindow>> after_side([&] {
    return load_side(state.after_path, summary.after_name, v.after_rows, v.after_columns);
  });
  VEMORA_TRY_ASSIGN(
      v.before, load_side(state.before_path, summary.before_name, v.before_rows, v.before_columns));
  VEMORA_TRY_ASSIGN(v.after, after_side.take());

  // The changes inside the window, grouped by cell, each kind once in order of first
  // appearance.
  if (!window_rows.empty() && columns_fit) {
    for (const ChangeIndexEntry& e : store.index) {
      // A change that lacks a row or a column has no cell to be shown at.
      if (!e.has_row || !e.has_column || !filter.matches(e)) continue;
      if (e.column < request.column_offset || e.column >= column_end) continue;
      // With onlyDifferences the rows can have gaps, so comparing with the first and last row
      // would not be enough.
      if (!std::binary_search(window_rows.begin(), window_rows.end(), e.row)) continue;
      std::vector<uint16_t>& kinds = v.differences[{e.row, e.column}];
      // The linear search preserves first appearance: kinds 2, 0, 2 are kept as 2, 0.
      if (std::find(kinds.begin(), kinds.end(), e.kind) == kinds.end()) kinds.push_back(e.kind);
    }
  }
  return v;
}

uint64_t viewport_reply_size(const Viewport& viewport, const ViewportRequest& request) {
  return reply_frame_size(request) + payload_size(viewport, request);
}

Result<std::string> build_viewport(const WorkbookSessionState& state,
                                   const ViewportRequest& request) {
  VEMORA_TRY_ASSIGN(Viewport viewport, read_viewport(state, request));
  // The payload is counted apart from the frame because its size alone is what the string below
  // reserves and is checked against.
  const uint64_t size = payload_size(viewport, request);
  const uint64_t reply_size = reply_frame_size(request) + size;
  // A line of exactly the limit still passes.
  if (reply_size > kMaxViewportReplyBytes) {
    return error("viewport reply is too large: " + std::to_string(reply_size) + " bytes (limit " +
                 std::to_string(kMaxViewportReplyBytes) + ")");
  }
  std::string payload;
  payload.reserve(static_cast<size_t>(size));
  JsonWriter out(payload);
  write_payload(out, viewport, request);
  // Holds the counter and the writer to the same length; if they drifted apart, the limit above
  // would have been tested against a wrong size.
  VEMORA_CHECK(payload.size() == size, "a viewport payload is as long as counted");
  return payload;
}

SessionReply handle_viewport_request(const WorkbookSession& session,
                                     const ViewportRequest& request) {
  // The limits come first, so a bad window is reported as such even when no session is active.
  // Zero is refused, while 500 rows and 200 columns are still accepted. The row offset is not
  // checked, as one past the end just gives no rows.
  if (request.row_limit < 1 || request.row_limit > kMaxViewportRows || request.column_limit < 1 ||
      request.column_limit > kMaxViewportColumns)
    return session_error_reply(request.id, kOutsideLimits);
  if (!session) return session_error_reply(request.id, kNoSession);
  Result<std::string> payload = build_viewport(*session, request);
  if (!payload.ok()) return session_error_reply(request.id, payload.error());
  SessionReply reply(request.id, "viewport");
  reply.payload_text = std::move(*payload);
  return reply;
}

}  // namespace vemora
