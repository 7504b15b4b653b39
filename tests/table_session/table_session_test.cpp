// The table session end to end: request lines in, reply lines out, through the binary.
#include "table_session/table_session.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/run_engine.hpp"
#include "testing/same_document.hpp"

namespace vemora {
namespace {

using testing::EngineRun;
using testing::run_engine;
using testing::RunOptions;

// Text after the last line feed is kept but marked, so a reply that lacks its line end fails the
// comparison instead of passing unnoticed. Empty output gives no lines at all.
std::vector<std::string> split_lines(const std::string& out) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(out.substr(start) + "<no line feed>");
      break;
    }
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Runs one session over the request lines and returns its reply lines; the session must
// end with status 0 and nothing on standard error.
std::vector<std::string> session(const std::vector<std::string>& requests) {
  RunOptions options;
  // The whole input is prepared before the engine starts, so a test cannot react to a reply; later
  // requests are sent whatever the earlier ones returned.
  for (const std::string& r : requests) options.stdin_data += r + "\n";
  EngineRun run = run_engine({"serve-table"}, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  return split_lines(run.out);
}

// The two sides list name and amount in different orders and memo exists on the after side only,
// so a comparison by position instead of by name would give a different result.
const std::string kBegin =
    R"({"type":"begin","id":"b","beforeColumns":["id","name","amount"],"beforeRenamedColumns":[],)"
    R"("afterColumns":["id","amount","name","memo"],"afterRenamedColumns":[],"keyColumns":["id"]})";
const std::string kRowsBefore =
    R"({"type":"rows","id":"r1","side":"before","rows":[["1","Kim","1,000"],["2","Lee","5"],["3","Park","7"]]})";
const std::string kRowsAfter =
    R"({"type":"rows","id":"r2","side":"after","rows":[["1","1000","Kim","x"],["3","8","park"],["4","1","Choi"]]})";

// Key 1 differs only in how the number is written (1,000 and 1000), so it is formatted, not
// modified. The cells of key 3 follow the before header, name ahead of amount, although the after
// side has them the other way round. Row numbers start at 1, a side without the row has no row
// member, and memo shows up only among the added columns because it has no before value to
// compare.
const std::string kResult =
    R"({"id":"f","type":"result","payload":{"changeCount":4,"changes":[)"
    R"({"afterRow":1,"beforeRow":1,"cells":[{"after":"1000","before":"1,000","column":"amount","kind":"formatted"}],"key":["1"],"status":"formatted"},)"
    R"({"beforeRow":2,"cells":[],"key":["2"],"status":"removed"},)"
    R"({"afterRow":2,"beforeRow":3,"cells":[{"after":"park","before":"Park","column":"name","kind":"changed"},{"after":"8","before":"7","column":"amount","kind":"changed"}],"key":["3"],"status":"modified"},)"
    R"({"afterRow":3,"cells":[],"key":["4"],"status":"added"}],)"
    R"("columns":{"addedColumns":["memo"],"common":["id","name","amount"],"removedColumns":[],"renamedByCollision":[]},)"
    R"("duplicates":[],"notices":[],)"
    R"("summary":{"added":1,"duplicateGroups":0,"formatted":1,"modified":1,"removed":1,"unchanged":0}}})";

TEST(TableSessionTest, BeginRowsFinishPageClose) {
  std::vector<std::string> out = session({
      kBegin,
      kRowsBefore,
      kRowsAfter,
      R"({"type":"finish","id":"f"})",
      R"({"type":"page","id":"p","offset":1,"limit":2})",
      R"({"type":"close","id":"c"})",
      R"({"type":"finish","id":"not read"})",
  });
  // Seven requests give six replies, because nothing is read after close. The page skips one of
  // the four changes and returns the next two, while filteredTotal still counts all four.
  std::vector<std::string> want = {
      R"({"id":"b","type":"ready"})",
      R"({"id":"r1","type":"accepted"})",
      R"({"id":"r2","type":"accepted"})",
      kResult,
      R"({"id":"p","type":"page","payload":{"filteredTotal":4,"rows":[)"
      R"({"beforeRow":2,"cells":[],"key":["2"],"status":"removed"},)"
      R"({"afterRow":2,"beforeRow":3,"cells":[{"after":"park","before":"Park","column":"name","kind":"changed"},{"after":"8","before":"7","column":"amount","kind":"changed"}],"key":["3"],"status":"modified"}]}})",
      R"({"id":"c","type":"closed"})",
  };
  EXPECT_SAME_DOCUMENT(out, want);
}

TEST(TableSessionTest, RowsInAnyInterleavingAndCompletedToTheHeaderWidth) {
  // Short rows get empty cells, long rows lose the extra ones; with no before columns
  // every before row is stored empty.
  std::vector<std::string> out = session({
      R"({"type":"begin","id":"b","beforeColumns":["k","v"],"beforeRenamedColumns":[],"afterColumns":["k","v"],"afterRenamedColumns":[],"keyColumns":["k"]})",
      R"({"type":"rows","id":"1","side":"after","rows":[["a","x","dropped"]]})",
      R"({"type":"rows","id":"2","side":"before","rows":[["a"]]})",
      R"({"type":"rows","id":"3","side":"before","rows":[]})",
      R"({"type":"rows","id":"4","side":"after","rows":[["b",""],[]]})",
      R"({"type":"rows","id":"5","side":"before","rows":[["b"]]})",
      R"({"type":"finish","id":"f"})",
  });
  ASSERT_EQ(out.size(), 7u);
  // Row numbers run on across the requests of a side, so the empty row in request 4 is after row
  // 3, with an empty key. Before row ["a"] is filled up to a and an empty v, which differs from
  // "x". Before row ["b"] is filled up the same way and equals after row ["b",""], hence the one
  // unchanged row.
  EXPECT_EQ(
      out[6],
      R"({"id":"f","type":"result","payload":{"changeCount":2,"changes":[)"
      R"({"afterRow":1,"beforeRow":1,"cells":[{"after":"x","before":"","column":"v","kind":"changed"}],"key":["a"],"status":"modified"},)"
      R"({"afterRow":3,"cells":[],"key":[""],"status":"added"}],)"
      R"("columns":{"addedColumns":[],"common":["k","v"],"removedColumns":[],"renamedByCollision":[]},)"
      R"("duplicates":[],"notices":[],)"
      R"("summary":{"added":1,"duplicateGroups":0,"formatted":0,"modified":1,"removed":0,"unchanged":1}}})");

  std::vector<std::string> empty = session({
      R"({"type":"begin","id":"b","beforeColumns":[],"beforeRenamedColumns":[],"afterColumns":["k"],"afterRenamedColumns":[],"keyColumns":["k"]})",
      R"({"type":"rows","id":"r","side":"before","rows":[["a","b"]]})",
      R"({"type":"finish","id":"f"})",
  });
  ASSERT_EQ(empty.size(), 3u);
  // The rows request was accepted even though its side has no columns; the comparison is what
  // fails. The list of before columns in the message is empty, which leaves two spaces ahead of
  // the slash.
  EXPECT_EQ(
      empty[2],
      R"({"id":"f","type":"error","message":"두 파일에 공통된 열이 없습니다. 이전 파일:  / 새 파일: k"})");
}

TEST(TableSessionTest, HandlerErrorsAndTheStateTheyLeave) {
  // Sent three times below, always with id b, so the three ready replies look alike and are told
  // apart only by their place in the list.
  const std::string begin_ab =
      R"({"type":"begin","id":"b","beforeColumns":["k"],"beforeRenamedColumns":[],"afterColumns":["k"],"afterRenamedColumns":[],"keyColumns":["k"]})";
  // One session runs through all of these requests, so their order matters: each reply depends on
  // whether an upload or a result exists at that moment.
  std::vector<std::string> out = session({
      R"({"type":"rows","id":"1","side":"before","rows":[["x"]]})",
      R"({"type":"finish","id":"2"})",
      R"({"type":"page","id":"3","offset":0,"limit":0})",
      R"({"type":"page","id":"4","offset":0,"limit":10001})",
      R"({"type":"page","id":"5","offset":0,"limit":10000})",
      R"({"type":"begin","id":"6","beforeColumns":[],"beforeRenamedColumns":[],"afterColumns":[],"afterRenamedColumns":[],"keyColumns":[],"firstPageSize":10001})",
      R"({"type":"begin","id":"7","beforeColumns":[],"beforeRenamedColumns":[],"afterColumns":[],"afterRenamedColumns":[],"keyColumns":["k"],"firstPageSize":10001})",
      begin_ab,
      R"({"type":"rows","id":"9","side":"before","rows":[["x"]]})",
      R"({"type":"finish","id":"10"})",
      // A refused begin keeps both the result and a new upload.
      begin_ab,
      R"({"type":"begin","id":"12","beforeColumns":["q"],"beforeRenamedColumns":[],"afterColumns":["q"],"afterRenamedColumns":[],"keyColumns":[]})",
      R"({"type":"page","id":"13","offset":0,"limit":5})",
      R"({"type":"rows","id":"14","side":"after","rows":[["x"]]})",
      // A valid begin drops the result.
      begin_ab,
      R"({"type":"page","id":"16","offset":0,"limit":5})",
      // A failed comparison leaves no upload behind.
      R"({"type":"begin","id":"17","beforeColumns":["k"],"beforeRenamedColumns":[],"afterColumns":["k"],"afterRenamedColumns":[],"keyColumns":["missing"]})",
      R"({"type":"finish","id":"18"})",
      R"({"type":"rows","id":"19","side":"before","rows":[]})",
      R"({"type":"finish","id":"20"})",
  });
  // Requests 3 to 5 have no result to page through, yet 3 and 4 report the limit: the range is
  // checked first, with 10000 still allowed. Request 6 breaks two rules and reports the lack of
  // key columns ahead of the page size. Page 13 finds no result because the begin just before
  // request 12 had dropped it, while rows request 14 is accepted because that upload outlived the
  // refused begin. Begin 17 is ready despite its unknown key column, since column names are
  // resolved only at finish.
  std::vector<std::string> want = {
      R"({"id":"1","type":"error","message":"no active table upload"})",
      R"({"id":"2","type":"error","message":"no active table upload"})",
      R"({"id":"3","type":"error","message":"change page limit must be between 1 and 10000"})",
      R"({"id":"4","type":"error","message":"change page limit must be between 1 and 10000"})",
      R"({"id":"5","type":"error","message":"no active table session"})",
      R"({"id":"6","type":"error","message":"비교하려면 기준 열을 최소 한 개 골라야 합니다."})",
      R"({"id":"7","type":"error","message":"first page size must not exceed 10000"})",
      R"({"id":"b","type":"ready"})",
      R"({"id":"9","type":"accepted"})",
      R"({"id":"10","type":"result","payload":{"changeCount":1,"changes":[{"beforeRow":1,"cells":[],"key":["x"],"status":"removed"}],"columns":{"addedColumns":[],"common":["k"],"removedColumns":[],"renamedByCollision":[]},"duplicates":[],"notices":[],"summary":{"added":0,"duplicateGroups":0,"formatted":0,"modified":0,"removed":1,"unchanged":0}}})",
      R"({"id":"b","type":"ready"})",
      R"({"id":"12","type":"error","message":"비교하려면 기준 열을 최소 한 개 골라야 합니다."})",
      R"({"id":"13","type":"error","message":"no active table session"})",
      R"({"id":"14","type":"accepted"})",
      R"({"id":"b","type":"ready"})",
      R"({"id":"16","type":"error","message":"no active table session"})",
      R"({"id":"17","type":"ready"})",
      R"({"id":"18","type":"error","message":"기준 열 'missing'을(를) 파일에서 찾을 수 없습니다."})",
      R"({"id":"19","type":"error","message":"no active table upload"})",
      R"({"id":"20","type":"error","message":"no active table upload"})",
  };
  EXPECT_SAME_DOCUMENT(out, want);
}

TEST(TableSessionTest, TwoFinishesKeepTheFirstResultForPages) {
  // A successful finish uses up the upload but leaves the result, so the second finish fails and
  // the pages after it still read the first result.
  std::vector<std::string> out = session({
      kBegin,
      kRowsBefore,
      kRowsAfter,
      R"({"type":"finish","id":"f"})",
      R"({"type":"finish","id":"f2"})",
      R"({"type":"page","id":"p","offset":3,"limit":10})",
      R"({"type":"page","id":"q","offset":4,"limit":10})",
      R"({"type":"page","id":"r","offset":18446744073709551615,"limit":10000})",
  });
  ASSERT_EQ(out.size(), 8u);
  EXPECT_EQ(out[4], R"({"id":"f2","type":"error","message":"no active table upload"})");
  EXPECT_EQ(
      out[5],
      R"({"id":"p","type":"page","payload":{"filteredTotal":4,"rows":[{"afterRow":3,"cells":[],"key":["4"],"status":"added"}]}})");
  // An offset equal to the total is an empty page, not an error.
  EXPECT_EQ(out[6], R"({"id":"q","type":"page","payload":{"filteredTotal":4,"rows":[]}})");
  // The offset is the largest 64-bit value. Adding the limit of 10000 to it would wrap round to
  // 9999, so the end of the page must not be computed that way.
  EXPECT_EQ(out[7], R"({"id":"r","type":"page","payload":{"filteredTotal":4,"rows":[]}})");
}

TEST(TableSessionTest, PageFilters) {
  struct Case {
    std::string filter;
    std::string rows;  // the keys of the rows of the page, in order
    int total;
  };
  // null, an empty object, an empty status list and a query of nothing but spaces (U+3000
  // included) all leave every row in. A column filter keeps rows with a differing cell in that
  // column, which excludes added and removed rows because they have no cells; "id" therefore
  // matches nothing. A query ignores case and outer spaces and looks at keys, cell texts and
  // column names, but not at status names, so "added" finds nothing. Filters given together must
  // all hold: "1,0" matches key 1, but not once only modified rows are asked for.
  const std::vector<Case> cases = {
      {"null", "1 2 3 4", 4},
      {R"({})", "1 2 3 4", 4},
      {R"({"statuses":[]})", "1 2 3 4", 4},
      {R"({"statuses":["added","removed"]})", "2 4", 2},
      {R"({"statuses":[{"modified":null}]})", "3", 1},
      {R"({"columns":["name"]})", "3", 1},
      {R"({"columns":["amount"]})", "1 3", 2},
      {R"({"columns":["id"]})", "", 0},
      {R"({"query":"  \u3000"})", "1 2 3 4", 4},
      {R"({"query":"PARK"})", "3", 1},
      {R"({"query":" 4 "})", "4", 1},
      {R"({"query":"added"})", "", 0},
      {R"({"query":"AMOUNT"})", "1 3", 2},
      {R"({"query":"1,0","statuses":["formatted"]})", "1", 1},
      {R"({"query":"1,0","statuses":["modified"]})", "", 0},
  };
  std::vector<std::string> requests = {kBegin, kRowsBefore, kRowsAfter,
                                       R"({"type":"finish","id":"f"})"};
  // Reading a page does not change the stored result, so all filters can share one session.
  for (const Case& c : cases)
    requests.push_back(R"({"type":"page","id":"p","offset":0,"limit":100,"filter":)" + c.filter +
                       "}");
  std::vector<std::string> out = session(requests);
  ASSERT_EQ(out.size(), 4 + cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].filter);
    // The first four replies belong to begin, the two rows requests and finish.
    const std::string& line = out[4 + i];
    // The comma after the number is part of the search, so a total of 1 cannot match the start of
    // a longer number such as 10.
    EXPECT_NE(line.find("\"filteredTotal\":" + std::to_string(cases[i].total) + ","),
              std::string::npos)
        << line;
    std::string keys;
    // The searched text is 8 characters long, so at + 8 is the first character of the key, which
    // ends at the next quote. Only the first part of a key is read, which is enough with one key
    // column. A page without rows leaves `keys` empty.
    for (size_t at = line.find("\"key\":[\""); at != std::string::npos;
         at = line.find("\"key\":[\"", at + 1)) {
      if (!keys.empty()) keys += " ";
      keys += line.substr(at + 8, line.find('"', at + 8) - at - 8);
    }
    EXPECT_EQ(keys, cases[i].rows) << line;
  }
}

TEST(TableSessionTest, UndecodableLines) {
  // Errors found in the members set aside are reported just after the object; syntax
  // errors where the reader stood.
  struct Case {
    std::string line;
    std::string message;
  };
  // Left without its closing brace so that each case can append a member and close the object
  // itself.
  const std::string begin_head =
      R"({"type":"begin","id":"b","beforeColumns":[],"beforeRenamedColumns":[],"afterColumns":[],"afterRenamedColumns":[],"keyColumns":["k"])";
  // The column is that of the closing brace, the last byte of the line. This holds for the cases
  // passed to `add`, which are ASCII and end with their object; the others spell out their column.
  auto at_end = [](const std::string& line) {
    return " at line 1 column " + std::to_string(line.size());
  };
  std::vector<Case> cases;
  auto add = [&](std::string line, std::string message) {
    cases.push_back({line, message + at_end(line)});
  };
  // Several fields are missing here, but only the first is named. Once id is present, the next
  // case reports beforeColumns.
  add(R"({"type":"begin"})", "missing field `id`");
  add(R"({"type":"begin","id":"x"})", "missing field `beforeColumns`");
  add(R"({"type":"begin","id":"b","beforeColumns":[],"beforeRenamedColumns":[],"afterColumns":[],"afterRenamedColumns":[]})",
      "missing field `keyColumns`");
  add(begin_head + R"(,"keyColumns":["k"]})", "duplicate field `keyColumns`");
  add(begin_head + R"(,"firstPageSize":-1})", "invalid value: integer `-1`, expected u64");
  add(begin_head + R"(,"firstPageSize":1.5})", "invalid type: floating point `1.5`, expected u64");
  // An exponent makes the number floating point even though its value is whole, so 1e3 is refused
  // and shown as 1000.0.
  add(begin_head + R"(,"firstPageSize":1e3})",
      "invalid type: floating point `1000.0`, expected u64");
  add(begin_head + R"(,"rules":"x"})", R"(invalid type: string "x", expected struct ValueRules)");
  add(begin_head + R"(,"rules":{"absoluteTolerance":"1"}})",
      R"(invalid type: string "1", expected f64)");
  add(R"({"type":"rows","id":"r","side":"Before","rows":[]})",
      "unknown variant `Before`, expected `before` or `after`");
  add(R"({"type":"rows","id":"r","side":"before","rows":[["a",1]]})",
      "invalid type: integer `1`, expected a string");
  add(R"({"type":"page","id":"p","offset":0,"limit":1,"filter":{"statuses":["changed"]}})",
      "unknown variant `changed`, expected one of `added`, `removed`, `modified`, `formatted`");
  add(R"({"type":"page","id":"p","offset":0,"limit":1,"filter":"x"})",
      R"(invalid type: string "x", expected struct ChangeFilter)");
  add(R"({"type":"finish"})", "missing field `id`");
  add(R"(  {"type":"close"})", "missing field `id`");
  // Reported where the type value ends, at column 15, and not at the end of the object: without a
  // known type the other members cannot be interpreted.
  cases.push_back({R"({"type":"Begin","id":"x"})",
                   "unknown variant `Begin`, expected one of `begin`, `rows`, `finish`, `page`, "
                   "`close` at line 1 column 15"});
  // The object is 26 bytes long, so column 27 is the first byte after it. A no-break space is not
  // JSON whitespace and counts as trailing text, just like the second object in the next case.
  cases.push_back(
      {"{\"type\":\"finish\",\"id\":\"f\"}\xC2\xA0", "trailing characters at line 1 column 27"});
  cases.push_back({R"({"type":"finish","id":"f"}{"type":"close","id":"c"})",
                   "trailing characters at line 1 column 27"});
  cases.push_back({R"({"id":"x"})", "missing field `type` at line 1 column 10"});
  std::vector<std::string> lines;
  for (const Case& c : cases) lines.push_back(c.line);
  std::vector<std::string> out = session(lines);
  // Exactly one reply per line: a line that cannot be decoded does not end the session, and a line
  // holding two objects is still one request.
  ASSERT_EQ(out.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].line);
    // The id is empty even for lines that carry one, because no request was decoded to take it
    // from.
    std::string want = R"({"id":"","type":"error","message":")";
    for (char ch : "invalid table request: " + cases[i].message) {
      // The message sits inside a JSON string, so its own quotes and backslashes have to be
      // escaped before the lines can be compared.
      if (ch == '"' || ch == '\\') want.push_back('\\');
      want.push_back(ch);
    }
    want += "\"}";
    EXPECT_EQ(out[i], want);
  }
}

TEST(TableSessionTest, RejectedRowsStoreNothingAndForeignFormsDecode) {
  // A rows request that fails to decode stores none of its rows; requests with keys in
  // any order, extra keys, blank lines and CR LF line ends read as usual.
  std::vector<std::string> out = session({
      R"({"type":"begin","id":"b","beforeColumns":["k"],"beforeRenamedColumns":[],"afterColumns":["k"],"afterRenamedColumns":[],"keyColumns":["A"],"rules":null,"fuzzyKeys":null,"allowLowOverlap":null,"firstPageSize":null,"ignoredColumns":null})",
      R"({"type":"rows","id":"r1","side":"before","rows":[["a"],["b",null]]})",
      "",
      " \t",
      "\xC2\xA0",
      "{\"rows\":[[\"a\"]],\"extra\":{\"deep\":[1,2]},\"side\":{\"before\":null},\"id\":\"r2\","
      "\"type\":\"rows\"}\r",
      R"(["rows","r3","after",[["a"],["c"]]])",
      R"({"type":"finish","id":"f","more":1})",
  });
  // Eight lines give five replies. The empty line, the one of a space and a tab and the one of a
  // lone no-break space are skipped without an answer.
  ASSERT_EQ(out.size(), 5u);
  // Column 67 is the closing brace of the line, not the null itself, which ends at column 64.
  EXPECT_EQ(out[1],
            R"({"id":"","type":"error","message":"invalid table request: invalid type: null, )"
            R"(expected a string at line 1 column 67"})");
  EXPECT_EQ(out[2], R"({"id":"r2","type":"accepted"})");
  EXPECT_EQ(out[3], R"({"id":"r3","type":"accepted"})");
  // One unchanged and one added row mean that the before side holds a single "a", the one from r2.
  // Had the valid first row of r1 been kept, "a" would occur twice there and form a duplicate
  // group. The key column "A" is a column letter here and stands for the first column, k.
  EXPECT_NE(
      out[4].find(
          R"("summary":{"added":1,"duplicateGroups":0,"formatted":0,"modified":0,"removed":0,"unchanged":1})"),
      std::string::npos)
      << out[4];
}

TEST(TableSessionTest, LowOverlapAndFirstPageSize) {
  std::string begin =
      R"({"type":"begin","id":"b","beforeColumns":["k"],"beforeRenamedColumns":["k"],"afterColumns":["k"],"afterRenamedColumns":[],"keyColumns":["k"],"firstPageSize":0})";
  std::string before = R"({"type":"rows","id":"r","side":"before","rows":[)";
  std::string after = R"({"type":"rows","id":"r","side":"after","rows":[)";
  // Twenty distinct keys on each side with only b0 in common, so the overlap is 1 of 20, the 5% of
  // the notice.
  for (int i = 0; i < 20; ++i) {
    before += std::string(i ? "," : "") + "[\"b" + std::to_string(i) + "\"]";
    after += std::string(i ? "," : "") + "[\"" + (i == 0 ? "b0" : "a" + std::to_string(i)) + "\"]";
  }
  before += "]}";
  after += "]}";
  std::vector<std::string> out = session({begin, before, after, R"({"type":"finish","id":"f"})",
                                          R"({"type":"page","id":"p","offset":0,"limit":10})"});
  ASSERT_EQ(out.size(), 5u);
  // The summary and changeCount still report the 19 removed and 19 added rows, but the rows
  // themselves are dropped. That is why the notice about a shortened first page does not appear,
  // although firstPageSize is 0.
  EXPECT_EQ(
      out[3],
      R"({"id":"f","type":"result","payload":{"changeCount":38,"changes":[],)"
      R"("columns":{"addedColumns":[],"common":["k"],"removedColumns":[],"renamedByCollision":["k"]},)"
      R"("duplicates":[],"lowOverlap":{"afterKeys":20,"beforeKeys":20,"sharedKeys":1},)"
      R"("notices":["헤더에 같은 이름의 열이 있어 두 번째부터 번호를 붙였습니다.",)"
      R"("두 파일에 겹치는 항목이 거의 없습니다(공통 5%). 기준 열을 잘못 고르셨거나 서로 다른 자료일 수 있습니다."],)"
      R"("summary":{"added":19,"duplicateGroups":0,"formatted":0,"modified":0,"removed":19,"unchanged":1}}})");
  // The page request succeeds, because a result exists, but there are no rows to filter: its total
  // is 0 and not 38.
  EXPECT_EQ(out[4], R"({"id":"p","type":"page","payload":{"filteredTotal":0,"rows":[]}})");
  // Allowed anyway: the rows are kept, the first page is empty and the notice says why.
  begin.insert(begin.size() - 1, R"(,"allowLowOverlap":true)");
  // Offset 37 is the last of the 38 changes. Removed rows come ahead of rows with new after keys,
  // so this is the final added one, a19 in after row 20.
  out = session({begin, before, after, R"({"type":"finish","id":"f"})",
                 R"({"type":"page","id":"p","offset":37,"limit":10})"});
  ASSERT_EQ(out.size(), 5u);
  EXPECT_NE(out[3].find(R"("changes":[],)"), std::string::npos);
  EXPECT_NE(out[3].find("변경 38개 중 처음 0개를 담았습니다. 나머지는 페이지 요청으로 읽습니다."),
            std::string::npos);
  EXPECT_EQ(
      out[4],
      R"({"id":"p","type":"page","payload":{"filteredTotal":38,"rows":[{"afterRow":20,"cells":[],"key":["a19"],"status":"added"}]}})");
}

TEST(TableSessionTest, CompositeKeysValueRulesAndFuzzyKeys) {
  // Two key columns at different positions on each side, value rules from the begin
  // request, an ignored column, and a key that only fuzzy pairing matches.
  std::vector<std::string> out = session({
      R"({"type":"begin","id":"b","beforeColumns":["region","code","amount","note","memo","when"],)"
      R"("beforeRenamedColumns":[],"afterColumns":["code","region","when","amount","note","memo"],)"
      R"("afterRenamedColumns":[],"keyColumns":["region","code"],"ignoredColumns":["memo"],)"
      R"("rules":{"absoluteTolerance":0.5,"ignoreCase":true,"ignoreWhitespace":true},"fuzzyKeys":true})",
      R"({"type":"rows","id":"r","side":"before","rows":[)"
      R"(["north","A1","10","Hello World","x","2024-1-5"],)"
      R"(["north","A2","10","a","x","d"],)"
      R"(["south","A1","10","a","x","d"],)"
      R"(["east","ABCDEFGH","1","a","x","d"]]})",
      R"({"type":"rows","id":"r","side":"after","rows":[)"
      R"([" A1 ","north","2024/01/05","10.4","helloworld","changed"],)"
      R"(["A2","north","d","11","a","x"],)"
      R"(["A1","south ","d","10","b","x"],)"
      R"(["ABCDEFGX","east","d","1","a","x"]]})",
      R"({"type":"finish","id":"f"})",
  });
  // The adjacent string pieces above join into one line each, so there are four requests: begin,
  // rows for each side and finish.
  ASSERT_EQ(out.size(), 4u);
  // In the first row 10 and 10.4 are within the tolerance of 0.5, "Hello World" equals
  // "helloworld" once case and spaces are ignored, and memo is left out, so only the date written
  // in another form remains. In the second row 10 and 11 are too far apart. Code A1 appears under
  // two regions and stays two keys, matched after trimming " A1 " and "south ". The fuzzy pair has
  // equal cells and counts as unchanged, so the notice is the only sign of it. memo is still
  // listed as a common column.
  EXPECT_EQ(
      out[3],
      R"({"id":"f","type":"result","payload":{"changeCount":3,"changes":[)"
      R"({"afterRow":1,"beforeRow":1,"cells":[{"after":"2024/01/05","before":"2024-1-5","column":"when","kind":"formatted"}],"key":["north","A1"],"status":"formatted"},)"
      R"({"afterRow":2,"beforeRow":2,"cells":[{"after":"11","before":"10","column":"amount","kind":"changed"}],"key":["north","A2"],"status":"modified"},)"
      R"({"afterRow":3,"beforeRow":3,"cells":[{"after":"b","before":"a","column":"note","kind":"changed"}],"key":["south","A1"],"status":"modified"}],)"
      R"("columns":{"addedColumns":[],"common":["region","code","amount","note","memo","when"],"removedColumns":[],"renamedByCollision":[]},)"
      R"("duplicates":[],"notices":["키 'east / ABCDEFGH'와 'east / ABCDEFGX'를 같은 행으로 짝지었습니다. 값이 완전히 같지는 않습니다."],)"
      R"("summary":{"added":0,"duplicateGroups":0,"formatted":1,"modified":2,"removed":0,"unchanged":1}}})");
}

TEST(TableSessionTest, StreamFailures) {
  RunOptions options;
  // The byte FF never occurs in valid UTF-8. Unlike a line that is merely not a valid request,
  // this ends the process with status 1 and a message on standard error, without any reply.
  options.stdin_data = "{\"type\":\"close\",\"id\":\"\xFF\"}\n";
  EngineRun bad = run_engine({"serve-table"}, options);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err,
            "vemora-engine: table request read failed: stream did not contain valid UTF-8\n");
  options.stdin_data = kBegin;  // no line feed at the end: still a request
  // The request itself is valid, so the failure comes from writing its reply to the closed output.
  options.close_stdout = true;
  EngineRun closed = run_engine({"serve-table"}, options);
  EXPECT_EQ(closed.status, 1);
  // rfind with position 0 tests for a prefix. Only the program name is pinned, and the rest of the
  // message is left open.
  EXPECT_EQ(closed.err.rfind("vemora-engine: ", 0), 0u);
  // Starts again from the defaults; otherwise the earlier input and the closed output would carry
  // over into the next run.
  options = RunOptions{};
  // The extra argument has no effect, and input without any line is a normal end, with status 0
  // and no output.
  EngineRun empty = run_engine({"serve-table", "ignored"}, options);
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");
}

}  // namespace
}  // namespace vemora
