// The table session: two tables pushed row by row, compared by key columns on finish,
// and the stored result read back in filtered pages. The session state and its request
// handlers are here; run_table_session serves them over the standard streams.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"
#include "support/session_protocol.hpp"
#include "table_session/table_compare.hpp"
#include "table_session/table_requests.hpp"
#include "table_session/table_upload.hpp"

namespace vemora {

inline constexpr uint64_t kMaxFirstPageSize = 10000;
inline constexpr uint64_t kMaxPageLimit = 10000;

class TableSession {
 public:
  // `max_texts` bounds the distinct cell texts of one upload (tests lower it).
  explicit TableSession(uint64_t max_texts = TextTable::kMaxTexts) : max_texts_(max_texts) {}

  // Decodes one request line; the cells of a rows request stay in the session's buffer.
  Result<TableSessionRequest> decode(std::string_view line) {
    return read_table_session_request(line, uploaded_);
  }
  // Handles one decoded request and gives its reply.
  SessionReply handle(TableSessionRequest request);

  bool has_upload() const { return upload_.has_value(); }
  bool has_comparison() const { return comparison_.has_value(); }

 private:
  SessionReply handle_begin(BeginRequest& request);
  SessionReply handle_rows(RowsRequest& request);
  SessionReply handle_finish(FinishRequest& request);
  SessionReply handle_page(PageRequest& request);
  SessionReply handle_close(CloseRequest& request);

  uint64_t max_texts_;
  std::optional<TableUpload> upload_;
  std::optional<TableComparison> comparison_;
  UploadedRows uploaded_;
};

// The payload of a finish reply.
std::string table_result_payload(const TableComparison& comparison);

// Whether a row change passes a filter whose query is already trimmed and lower-cased.
bool row_passes_filter(const TableComparison& comparison, const TableRowChange& row,
                       const ChangeFilter& filter, std::string_view lowered_query);

// Serves the table session on standard input and output until the input ends or a
// close request has been answered.
Status run_table_session();

}  // namespace vemora
