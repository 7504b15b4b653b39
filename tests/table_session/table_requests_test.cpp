/*
 * Checks that the two readers of a rows request line agree, and that a session at its text limit
 * refuses a rows request as a whole. The first test gives every line to both readers, each with
 * its own cell storage, and compares id, side and cells where the fast reader accepts the line.
 * The second sends lines through decode and then handle on one session, so each reply depends on
 * what the earlier requests left behind.
 */
#include "table_session/table_requests.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table_session/table_session.hpp"
#include "testing/assert_ok.hpp"

namespace vemora {
namespace {

// row_ends[r] is the index just past the last cell of row r, counted over all rows, so `cell` runs
// on from row to row and is not reset. Row ends 2, 2, 3 give rows of two, zero and one cells.
std::vector<std::vector<std::string>> cells_of(const UploadedRows& rows) {
  std::vector<std::vector<std::string>> out;
  uint64_t cell = 0;
  for (uint64_t r = 0; r < rows.row_count(); ++r) {
    out.emplace_back();
    for (; cell < rows.row_ends[r]; ++cell) out.back().emplace_back(rows.cell_text(cell));
  }
  return out;
}

TEST(RowsRequestTest, FastAndGeneralReadingsAgree) {
  // The fast reading takes only plain rows requests; what it takes, the general reading
  // reads the same way.
  struct Case {
    std::string line;
    bool fast;
  };
  const std::vector<Case> cases = {
      {R"({"type":"rows","id":"r","side":"before","rows":[["a","b\u0041"],[],["\"x\""]]})", true},
      {R"( {"rows":[[""]],"side":"after","x":[{"y":null}],"id":"","type":"rows"} )", true},
      {R"({"type":"rows","id":"r","side":{"after":null},"rows":[]})", false},
      {R"({"type":"rows","id":"r","side":"after","rows":[],"rows":[]})", false},
      {R"({"type":"rows","id":"r","side":"after","rows":[["a",1]]})", false},
      {R"({"type":"rows","id":"r","side":"after"})", false},
      {R"({"type":"rows","id":"r","side":"after","rows":[]} x)", false},
      {R"({"type":"finish","id":"r","side":"after","rows":[]})", false},
      {R"(["rows","r","after",[["a"]]])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    UploadedRows fast_rows, general_rows;
    std::optional<RowsRequest> fast = read_rows_request_fast(c.line, fast_rows);
    Result<TableSessionRequest> general = read_table_session_request_general(c.line, general_rows);
    EXPECT_EQ(fast.has_value(), c.fast);
    // A refusal by the fast reader says nothing about validity: some of these lines are
    // well-formed requests in another form, others are broken. The general result is therefore
    // checked only past this point.
    if (!fast) continue;
    ASSERT_OK(general);
    const RowsRequest* g = std::get_if<RowsRequest>(&*general);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(fast->id, g->id);
    EXPECT_EQ(fast->side, g->side);
    EXPECT_EQ(cells_of(fast_rows), cells_of(general_rows));
  }
}

TEST(TableSessionTextLimitTest, RowsPastTheTextLimitAreRefusedWhole) {
  // Ids are 32-bit: past the limit a rows request is refused with nothing of it kept,
  // and the session goes on with what it held. The limit is lowered to 4 texts here.
  TableSession session(4);
  auto send = [&](const std::string& line) {
    Result<TableSessionRequest> request = session.decode(line);
    EXPECT_OK(request);
    return session.handle(std::move(*request));
  };
  EXPECT_EQ(
      send(
          R"({"type":"begin","id":"b","beforeColumns":["k","v"],"beforeRenamedColumns":[],"afterColumns":["k","v"],"afterRenamedColumns":[],"keyColumns":["k"]})")
          .type,
      "ready");
  EXPECT_EQ(send(R"({"type":"rows","id":"1","side":"before","rows":[["a","1"],["b"]]})").type,
            "accepted");  // a, 1, b and the empty text
  // "a" and "1" already have numbers, but "c" and "2" would be the fifth and sixth texts.
  SessionReply refused =
      send(R"({"type":"rows","id":"2","side":"after","rows":[["a","1"],["c","2"]]})");
  EXPECT_EQ(refused.type, "error");
  // The message names the full 32-bit limit even though this session was lowered to 4.
  EXPECT_EQ(refused.message,
            "table upload holds more distinct cell texts than the session can number "
            "(4294967295); the rows were not stored");
  // Uses only the four texts already held, so it fits although the session is at its limit.
  EXPECT_EQ(send(R"({"type":"rows","id":"3","side":"after","rows":[["a","1"],["b",""]]})").type,
            "accepted");
  SessionReply result = send(R"({"type":"finish","id":"f"})");
  ASSERT_EQ(result.type, "result");
  // Two unchanged rows and nothing added show that the refused request left no trace, not even its
  // row ["a","1"], which would have fitted on its own.
  EXPECT_NE(
      result.payload_text->find(
          R"("summary":{"added":0,"duplicateGroups":0,"formatted":0,"modified":0,"removed":0,"unchanged":2})"),
      std::string::npos)
      << *result.payload_text;
}

}  // namespace
}  // namespace vemora
