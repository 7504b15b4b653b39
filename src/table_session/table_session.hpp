// The table session: two tables pushed row by row, compared by key columns on finish,
// and the stored result read back in filtered pages. The session state and its request
// handlers are here; run_table_session serves them over the standard streams.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"
#include "table_session/table_compare.hpp"
#include "table_session/table_requests.hpp"
#include "table_session/table_upload.hpp"

namespace vemora {

inline constexpr uint64_t kMaxFirstPageSize = 10000;
inline constexpr uint64_t kMaxPageLimit = 10000;

// One reply of the table session: its type and, for an error, the message; the payload
// is compact JSON text when present.
struct TableReply {
  std::string id;
  std::string_view type;
  std::optional<std::string> payload;
  std::optional<std::string> message;
};

class TableSession {
 public:
  // `max_texts` bounds the distinct cell texts of one upload (tests lower it).
  explicit TableSession(uint64_t max_texts = TextTable::kMaxTexts) : max_texts_(max_texts) {}

  // Decodes one request line; the cells of a rows request stay in the session's buffer.
  Result<TableSessionRequest> decode(std::string_view line) {
    return read_table_session_request(line, uploaded_);
  }
  // Handles one decoded request and gives its reply.
  TableReply handle(TableSessionRequest request);

  bool has_upload() const { return upload_.has_value(); }
  bool has_comparison() const { return comparison_.has_value(); }

 private:
  TableReply handle_begin(BeginRequest& request);
  TableReply handle_rows(RowsRequest& request);
  TableReply handle_finish(FinishRequest& request);
  TableReply handle_page(PageRequest& request);
  TableReply handle_close(CloseRequest& request);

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
