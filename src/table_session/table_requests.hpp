// The requests of the table session and their decoding from one request line: begin
// (settings and headers), rows (cells of either table), finish, page (with its filter)
// and close. Rows requests, which carry nearly all the data, are read straight into a
// flat buffer; a line that this fast reading does not take is read the general way,
// which also gives every error its exact text and position.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/result.hpp"
#include "table_session/table_compare.hpp"
#include "table_session/table_upload.hpp"

namespace vemora {

struct BeginRequest {
  std::string id;
  std::vector<std::string> before_columns;
  std::vector<std::string> before_renamed_columns;
  std::vector<std::string> after_columns;
  std::vector<std::string> after_renamed_columns;
  std::vector<std::string> key_columns;
  std::optional<std::vector<std::string>> ignored_columns;
  std::optional<ValueRules> rules;
  std::optional<bool> allow_low_overlap;
  std::optional<bool> fuzzy_keys;
  std::optional<uint64_t> first_page_size;
};

// The rows themselves are left in the UploadedRows buffer handed to the reader.
struct RowsRequest {
  std::string id;
  Side side = Side::before;
};

struct FinishRequest {
  std::string id;
};

struct ChangeFilter {
  std::optional<std::vector<RowStatus>> statuses;
  std::optional<std::string> query;
  std::optional<std::vector<std::string>> columns;
};

struct PageRequest {
  std::string id;
  uint64_t offset = 0;
  uint64_t limit = 0;
  std::optional<ChangeFilter> filter;
};

struct CloseRequest {
  std::string id;
};

using TableSessionRequest =
    std::variant<BeginRequest, RowsRequest, FinishRequest, PageRequest, CloseRequest>;

// Decodes one request line (without its line end). The cells of a rows request are put
// in `rows`, which is cleared first. Errors are the JSON reader's texts with the position.
Result<TableSessionRequest> read_table_session_request(std::string_view line, UploadedRows& rows);

// The two ways of reading a rows request, exposed for the tests: the fast one gives
// nothing for a line it does not take (which the general one then reads).
std::optional<RowsRequest> read_rows_request_fast(std::string_view line, UploadedRows& rows);
Result<TableSessionRequest> read_table_session_request_general(std::string_view line,
                                                               UploadedRows& rows);

}  // namespace vemora
