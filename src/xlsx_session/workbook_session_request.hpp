// The requests of the workbook session, one per input line: compare two workbooks, read
// a page of the changes, read a window of cells of one compared sheet, close.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/result.hpp"
#include "xlsx_compare/comparison_rules.hpp"

namespace vemora {

struct CompareRequest {
  std::string id;
  std::string before_path;
  std::string after_path;
  std::optional<std::string> alignment_mode;  // "smart" asks for the aligned comparison
  std::optional<ComparisonRules> rules;
};

struct ChangesRequest {
  std::string id;
  uint64_t offset = 0;
  uint64_t limit = 0;
  std::optional<std::vector<std::string>> kinds;
  std::optional<std::string> query;
  std::optional<std::string> sheet;
};

struct ViewportRequest {
  std::string id;
  std::string sheet;
  uint64_t row_offset = 0;
  uint64_t row_limit = 0;
  uint32_t column_offset = 0;
  uint32_t column_limit = 0;
  std::optional<bool> only_differences;
  std::optional<std::vector<std::string>> kinds;
};

struct WorkbookCloseRequest {
  std::string id;
};

using WorkbookSessionRequest =
    std::variant<CompareRequest, ChangesRequest, ViewportRequest, WorkbookCloseRequest>;

// Decodes one request line (without its line end). Errors are the JSON reader's texts,
// ending in " at line 1 column {}".
Result<WorkbookSessionRequest> read_xlsx_session_request(std::string_view line);

// The request's "id".
const std::string& request_id(const WorkbookSessionRequest& request);

}  // namespace vemora
