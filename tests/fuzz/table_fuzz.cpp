// Fuzz target: the table session's request lines, fed one per line to a session.
//
// Every line is decoded both ways that a rows request can be read: whatever the fast
// reading takes, the general reading must read alike (same id, side and cells). Each
// decoded request is then handled, so uploads, comparisons and pages run on what the
// lines build.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "support/utf8.hpp"
#include "table_session/table_requests.hpp"
#include "table_session/table_session.hpp"

namespace {

using namespace vemora;

bool same_rows(const UploadedRows& a, const UploadedRows& b) {
  return a.bytes == b.bytes && a.cell_ends == b.cell_ends && a.row_ends == b.row_ends;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The session reads only UTF-8 lines.
  if (!is_utf8(input)) return 0;
  TableSession session;
  UploadedRows fast_rows, general_rows;
  while (!input.empty()) {
    size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);

    std::optional<RowsRequest> fast = read_rows_request_fast(line, fast_rows);
    Result<TableSessionRequest> general = read_table_session_request_general(line, general_rows);
    if (fast) {
      if (!general.ok()) __builtin_trap();
      const RowsRequest* g = std::get_if<RowsRequest>(&*general);
      if (!g || g->id != fast->id || g->side != fast->side || !same_rows(fast_rows, general_rows))
        __builtin_trap();
    }

    Result<TableSessionRequest> request = session.decode(line);
    if (request.ok() != general.ok()) __builtin_trap();
    if (!request.ok()) continue;
    if (std::holds_alternative<CloseRequest>(*request)) break;
    SessionReply reply = session.handle(std::move(*request));
    if (reply.type.empty()) __builtin_trap();
  }
  return 0;
}
