// Viewports of the workbook session: a window of display rows and columns of one compared
// sheet, with the before and after cells read from the two workbooks, the source rows and
// columns behind each display position, and the changes inside the window.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "support/json_writer.hpp"
#include "support/result.hpp"
#include "support/session_protocol.hpp"
#include "workbook/sheet_window.hpp"
#include "xlsx_session/workbook_session.hpp"

namespace vemora {

inline constexpr uint64_t kMaxViewportRows = 500;
inline constexpr uint32_t kMaxViewportColumns = 200;
// The longest "viewport" reply line, line feed included: a window within the limits above
// may still show long texts in every cell, and a longer reply is refused before it is built.
inline constexpr uint64_t kMaxViewportReplyBytes = uint64_t{256} << 20;

// Checks the limits and the state, then answers with the viewport or an "error" reply.
SessionReply handle_viewport_request(const WorkbookSession& session,
                                     const ViewportRequest& request);

// What a viewport shows, read from the two workbooks and the change index but not yet
// written; the grids' texts are views of the two windows it holds.
struct Viewport {
  std::vector<uint32_t> window_rows;  // display rows
  uint64_t candidate_count = 0;       // "rowCount"
  uint64_t column_count = 0;          // the sheet summary's
  std::vector<std::optional<uint32_t>> before_rows, after_rows, before_columns, after_columns;
  SheetWindow before;
  SheetWindow after;
  // The changes inside the window by (display row, display column): kinds in order of
  // first appearance, as indices into kind_names.
  std::map<std::pair<uint32_t, uint32_t>, std::vector<uint16_t>> differences;
  std::span<const std::string> kind_names;
};

// The window of `request` as build_viewport reads it, not yet written, or the error text
// of the sheet look-up or of reading either workbook.
Result<Viewport> read_viewport(const WorkbookSessionState& state, const ViewportRequest& request);

// The exact size in bytes of the "viewport" reply line, line feed included, that answers
// `request` with `viewport`, counted without building it.
uint64_t viewport_reply_size(const Viewport& viewport, const ViewportRequest& request);

// The payload of the "viewport" reply as compact JSON (keys in ascending order), or the
// error text of the sheet look-up or of reading either workbook, or "viewport reply is too
// large: {n} bytes (limit {kMaxViewportReplyBytes})" when the reply line would be longer
// than the limit.
Result<std::string> build_viewport(const WorkbookSessionState& state,
                                   const ViewportRequest& request);

// A grid as an array of rows of cell objects ("formula" and "rawValue" only when not
// empty, "value" always).
void rows_to_json(JsonWriter& out, const CellViewGrid& grid);

// Indices as an array of integers, null for an absent one.
void optional_indices_to_json(JsonWriter& out, const std::vector<std::optional<uint32_t>>& indices);

}  // namespace vemora
