// Viewports of the workbook session: a window of display rows and columns of one compared
// sheet, with the before and after cells read from the two workbooks, the source rows and
// columns behind each display position, and the changes inside the window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json_writer.hpp"
#include "support/result.hpp"
#include "support/session_protocol.hpp"
#include "workbook/sheet_window.hpp"
#include "xlsx_session/workbook_session.hpp"

namespace vemora {

inline constexpr uint64_t kMaxViewportRows = 500;
inline constexpr uint32_t kMaxViewportColumns = 200;

// Checks the limits and the state, then answers with the viewport or an "error" reply.
SessionReply handle_viewport_request(const WorkbookSession& session,
                                     const ViewportRequest& request);

// The payload of the "viewport" reply as compact JSON (keys in ascending order), or the
// error text of the sheet look-up or of reading either workbook.
Result<std::string> build_viewport(const WorkbookSessionState& state,
                                   const ViewportRequest& request);

// A grid as an array of rows of cell objects ("formula" and "rawValue" only when not
// empty, "value" always).
void rows_to_json(JsonWriter& out, const CellViewGrid& grid);

// Indices as an array of integers, null for an absent one.
void optional_indices_to_json(JsonWriter& out, const std::vector<std::optional<uint32_t>>& indices);

}  // namespace vemora
