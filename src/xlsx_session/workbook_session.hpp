// The workbook session behind "serve-xlsx": compares two workbooks on request, keeps the
// comparison's summary and an index of its changes while the changes themselves wait in a
// spill file, and answers pages of changes, windows of cells and close until its input
// ends.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"
#include "support/session_protocol.hpp"
#include "xlsx_compare/comparison_types.hpp"
#include "xlsx_session/change_spill.hpp"
#include "xlsx_session/workbook_session_request.hpp"

namespace vemora {

// The most changes that a "result" reply carries; the rest are read in pages.
inline constexpr size_t kResultChangeCount = 1000;
inline constexpr uint64_t kMaxChangePage = 10000;

// What the session keeps after a successful compare.
struct WorkbookSessionState {
  ComparisonResult result;  // its change list is emptied once the changes are spilled
  std::string before_path;
  std::string after_path;
  ChangeStore store;
};

// The state of a running session; its spill file goes with it.
using WorkbookSession = std::optional<WorkbookSessionState>;

// Releases the state, if any, and so removes its spill file.
void drop_session_change_store(WorkbookSession& session);

// The payload of the "result" reply for `result` (its first kResultChangeCount changes).
JsonValue comparison_result_payload(const ComparisonResult& result);

// The branches of the loop. An error result ends the session (spill file faults); a
// request that merely fails is answered with an "error" reply.
Result<SessionReply> handle_compare_request(WorkbookSession& session,
                                            const CompareRequest& request);
Result<SessionReply> handle_changes_request(const WorkbookSession& session,
                                            const ChangesRequest& request);
SessionReply handle_close_request(WorkbookSession& session, const WorkbookCloseRequest& request);

// Answers requests from `streams` until the input ends or a close is answered. Errors:
// "session request read failed: {}", a failed reply write, or a spill file fault; the
// spill file is removed on every end.
Status run_workbook_session(const SessionStreams& streams = {});

}  // namespace vemora
