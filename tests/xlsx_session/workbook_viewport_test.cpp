// Viewports: the reply size counted before a reply is built is the size of the line then
// written, and a reply past the limit is refused with its size while the session goes on.
#include "xlsx_session/workbook_viewport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/assert_ok.hpp"
#include "testing/package_builder.hpp"
#include "testing/run_engine.hpp"
#include "xlsx_compare/compare_workbooks.hpp"
#include "xlsx_session/change_spill.hpp"

namespace vemora {
namespace {

using testing::WorkbookBuilder;

// A 500 x 200 grid whose every cell shows shared string 0.
std::string grid_of_one_shared_string() {
  // Two hundred columns run from A to GR, the same width as the windows that ask for 200 columns,
  // so a whole window holds no empty cell.
  std::string rows;
  for (int r = 1; r <= 500; ++r) {
    rows += "<row r=\"" + std::to_string(r) + "\">";
    for (int c = 0; c < 200; ++c) {
      std::string column;
      // Column letters have no zero digit, hence the k - 1 in both places. For c = 199, k = 200
      // gives 'R' (199 % 26 = 17), then k = 7 gives 'G' and k = 0 ends the loop: "GR".
      for (int k = c + 1; k > 0; k = (k - 1) / 26)
        column.insert(column.begin(), 'A' + (k - 1) % 26);
      rows += "<c r=\"" + column + std::to_string(r) + "\" t=\"s\"><v>0</v></c>";
    }
    rows += "</row>";
  }
  return rows;
}

class WorkbookViewportTest : public testing::WorkbookFilesTest {
 protected:
  // Compares the two workbooks as a compare request does and keeps the session state.
  void compare(const std::string& before, const std::string& after, bool smart) {
    // A failed assertion here returns from this helper only, not from the test that called it, so
    // callers check session_ before they dereference it.
    Result<ComparisonResult> result = compare_workbooks(before, after, smart, nullptr);
    ASSERT_OK(result);
    Result<ChangeStore> store =
        spill_changes(result->changes, spill_dir_.path(), system_clock_nanoseconds);
    ASSERT_OK(store);
    // The changes must be spilled before this line; from here on the session has them only through
    // the store.
    result->changes.clear();
    session_.emplace(WorkbookSessionState{std::move(*result), before, after, std::move(*store)});
  }

  static ViewportRequest window(std::string id, std::string sheet, uint64_t row_offset,
                                uint64_t row_limit, uint32_t column_offset, uint32_t column_limit) {
    ViewportRequest r;
    r.id = std::move(id);
    r.sheet = std::move(sheet);
    r.row_offset = row_offset;
    r.row_limit = row_limit;
    r.column_offset = column_offset;
    r.column_limit = column_limit;
    return r;
  }

  // Declared before session_ and so destroyed after it: the store inside the session goes while
  // its directory object still exists.
  testing::TempDir spill_dir_;
  WorkbookSession session_;
};

TEST_F(WorkbookViewportTest, CountedSizeIsTheWrittenSize) {
  // Texts that JSON escapes, long ones (counted once per text) among them, shared and
  // inline, formulas, an inserted row (null source rows) and a sheet on one side only.
  const std::string long_text = std::string(300, 'q') + "\"\\\n\x01" + std::string(300, 'r');
  std::string before_rows, after_rows;
  for (int r = 1; r <= 6; ++r) {
    std::string n = std::to_string(r);
    // Each row has a number, a shared string picked by r % 3 and a formula with its cached value,
    // so the six rows use each shared string twice.
    std::string cells = "<c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n + "\" t=\"s\"><v>" +
                        std::to_string(r % 3) + "</v></c><c r=\"C" + n + "\"><f>A" + n +
                        "*2</f><v>" + std::to_string(2 * r) + "</v></c>";
    before_rows += "<row r=\"" + n + "\">" + cells + "</row>";
    if (r == 3)
      after_rows += "<row r=\"3\"><c r=\"A3\" t=\"str\"><v>tab\there \xED\x95\x9C</v></c></row>";
    // Rows from 3 on move down by one to make room for the inserted row: old row 3 becomes row 4,
    // and the after sheet has rows 1 to 7. Column A keeps its old number, while column B takes the
    // next shared string and so differs in every moved pair.
    std::string m = std::to_string(r < 3 ? r : r + 1);
    std::string moved = "<c r=\"A" + m + "\"><v>" + n + "</v></c><c r=\"B" + m + "\" t=\"s\"><v>" +
                        std::to_string((r + 1) % 3) + "</v></c><c r=\"C" + m + "\"><f>A" + m +
                        "*2</f><v>" + std::to_string(2 * r) + "</v></c>";
    after_rows += "<row r=\"" + m + "\">" + moved + "</row>";
  }
  WorkbookBuilder before, after;
  before.sheet("S", before_rows).shared_strings({long_text, "\"quoted\"", ""});
  after.sheet("S", after_rows).sheet("New", R"(<row r="1"><c r="A1"><v>1</v></c></row>)");
  after.shared_strings({long_text, "\"quoted\"", "ctrl\x1f"});
  const std::string b = write("before.xlsx", before);
  const std::string a = write("after.xlsx", after);

  for (bool smart : {false, true}) {
    SCOPED_TRACE(smart ? "aligned" : "positional");
    compare(b, a, smart);
    ASSERT_TRUE(session_);
    ViewportRequest only = window("only", "S", 0, 500, 0, 200);
    only.only_differences = true;
    ViewportRequest kinds = window("kinds", "S", 1, 3, 1, 2);
    kinds.kinds = std::vector<std::string>{"entered"};
    // The windows cover the edges of the count: one far larger than the data, an id that needs
    // escaping and has a multi-byte character, filtered differences, rows beyond the last, and a
    // sheet that only the after file has. In "no columns", offset plus limit is 4294967300, which
    // would wrap to 4 in 32 bits.
    const ViewportRequest requests[] = {
        window("all", "S", 0, 500, 0, 200),
        window("id \"\\\n\xED\x95\x9C", "S", 2, 2, 1, 1),
        only,
        kinds,
        window("past the rows", "S", 100, 5, 0, 3),
        window("no columns", "S", 0, 2, 4294967290u, 10),
        window("one side", "New", 0, 3, 0, 2),
    };
    for (const ViewportRequest& request : requests) {
      SCOPED_TRACE(request.id);
      Result<Viewport> viewport = read_viewport(*session_, request);
      ASSERT_OK(viewport);
      SessionReply reply = handle_viewport_request(session_, request);
      ASSERT_EQ(reply.type, "viewport") << reply.message.value_or("");
      // Both sides are bytes, not characters, and include the newline that ends the line.
      EXPECT_EQ(viewport_reply_size(*viewport, request), session_reply_line(reply).size());
    }
  }
}

TEST_F(WorkbookViewportTest, ReplyPastTheLimitIsRefusedWithItsSize) {
  // Every cell of a 500 x 200 grid shows one shared string of 700 letters: the whole
  // window would make a reply of about 280 MB; a window of one row fits.
  const size_t length = 700;
  const std::string text(length, 'w');
  WorkbookBuilder w;
  w.sheet("S", grid_of_one_shared_string()).shared_strings({text});
  const std::string path = write("long.xlsx", w);
  // The same file on both sides gives an empty differences list and two grids of equal size, which
  // the expected size below relies on.
  compare(path, path, false);
  ASSERT_TRUE(session_);

  // The expected size, put together here: the reply around the two grids, and the grids
  // of {"rawValue":"…","value":"…"} cells.
  const uint64_t cell = 2 * length + 26;
  // Brackets and commas around 500 rows, each with its own brackets and commas around 200 cells. A
  // cell is 1426 bytes, so a row is 285401 and a grid 142701001.
  const uint64_t grid = 2 + 499 + 500 * (2 + 199 + 200 * cell);
  std::string indices_200, indices_500;
  for (int i = 0; i < 200; ++i) indices_200 += (i ? "," : "") + std::to_string(i);
  for (int i = 0; i < 500; ++i) indices_500 += (i ? "," : "") + std::to_string(i);
  // Nothing follows "after": and "before": because only the length of this text is used; the grids
  // are added as numbers.
  const std::string frame =
      R"({"id":"whole","type":"viewport","payload":{"after":,"afterSourceColumns":[)" +
      indices_200 + R"(],"afterSourceRows":[)" + indices_500 +
      R"(],"before":,"beforeSourceColumns":[)" + indices_200 + R"(],"beforeSourceRows":[)" +
      indices_500 +
      R"(],"columnCount":200,"columnOffset":0,"differences":[],"rowCount":500,"rowOffset":0,)"
      R"("sheet":"S","sourceRows":[)" +
      indices_500 + "]}}\n";
  const uint64_t expected = frame.size() + 2 * grid;
  // One grid alone would stay under the limit; the two together, over 285 million bytes, pass it.
  // Without this check a smaller fixture would make the refusal below meaningless.
  ASSERT_GT(expected, kMaxViewportReplyBytes);

  const ViewportRequest whole = window("whole", "S", 0, 500, 0, 200);
  Result<Viewport> viewport = read_viewport(*session_, whole);
  ASSERT_OK(viewport);
  EXPECT_EQ(viewport_reply_size(*viewport, whole), expected);
  SessionReply refused = handle_viewport_request(session_, whole);
  EXPECT_EQ(session_reply_line(refused),
            R"({"id":"whole","type":"error","message":"viewport reply is too large: )" +
                std::to_string(expected) + R"x( bytes (limit 268435456)"})x" + "\n");

  // The same session answers after the refusal. Two grids of one row each come to about 571 kB.
  SessionReply fits = handle_viewport_request(session_, window("row", "S", 7, 1, 0, 200));
  ASSERT_EQ(fits.type, "viewport") << fits.message.value_or("");
  EXPECT_NE(fits.payload_text->find(R"([[{"rawValue":")" + text + R"(","value":")" + text),
            std::string::npos);
}

TEST_F(WorkbookViewportTest, SessionGoesOnAfterAReplyPastTheLimit) {
  WorkbookBuilder w;
  w.sheet("S", grid_of_one_shared_string()).shared_strings({std::string(2000, 'z')});
  const std::string path = write("long.xlsx", w);
  testing::RunOptions options;
  options.environment = {"TMPDIR=" + spill_dir_.path()};
  // One request per line. The path is pasted into the JSON as it is, so it must hold no quote or
  // backslash.
  options.stdin_data =
      R"({"type":"compare","id":"c","beforePath":")" + path + R"(","afterPath":")" + path +
      "\"}\n"
      R"({"type":"viewport","id":"v","sheet":"S","rowOffset":0,"rowLimit":500,"columnOffset":0,"columnLimit":200})"
      "\n"
      R"({"type":"viewport","id":"w","sheet":"S","rowOffset":0,"rowLimit":1,"columnOffset":0,"columnLimit":1})"
      "\n"
      R"({"type":"changes","id":"p","offset":0,"limit":1})"
      "\n";
  testing::EngineRun r = testing::run_engine({"serve-xlsx"}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines;
  // Each reply must end in a newline; a cut-off last line fails here instead of being counted.
  for (size_t at = 0; at < r.out.size();) {
    size_t end = r.out.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(r.out.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 4u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(lines[0].rfind(R"({"id":"c","type":"result")", 0), 0u);
  EXPECT_EQ(
      lines[1].rfind(R"({"id":"v","type":"error","message":"viewport reply is too large: )", 0), 0u)
      << lines[1];
  EXPECT_NE(lines[1].find(R"x( bytes (limit 268435456)"})x"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(R"("before":[[{"rawValue":")" + std::string(2000, 'z')),
            std::string::npos);
  // Identical files have no changes, so the whole line is known; it shows that the change store
  // still answers after the refused viewport.
  EXPECT_EQ(lines[3], R"({"id":"p","type":"changes","payload":{"filteredTotal":0,"rows":[]}})");
}

}  // namespace
}  // namespace vemora
