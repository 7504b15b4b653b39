// serve-xlsx end to end: the real binary over pipes, with its spill files in a private
// temporary directory.
#include "xlsx_session/workbook_session.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/json_reader.hpp"
#include "support/json_writer.hpp"
#include "testing/package_builder.hpp"
#include "testing/run_engine.hpp"
#include "testing/same_document.hpp"
#include "testing/session_process.hpp"

namespace vemora {
namespace {

using testing::EngineRun;
using testing::run_engine;
using testing::RunOptions;
using testing::SessionProcess;
using testing::TempDir;
using testing::WorkbookBuilder;

// Line feeds are dropped, and one at the very end does not produce an extra empty entry: "a\nb\n"
// gives two lines. Text after the last line feed counts as a line, so an unfinished reply is not
// lost from the count.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Bad JSON marks the test as failed but does not stop it; the caller goes on with a default value.
// The message is cut to 200 bytes because replies can be very long.
JsonValue parse(const std::string& line) {
  Result<JsonValue> v = parse_json(line);
  EXPECT_TRUE(v.ok()) << line.substr(0, 200);
  return v.ok() ? *v : JsonValue();
}

// The "payload" member of a reply line as written, checked to be in ascending key order.
std::string payload_of(const std::string& reply) {
  JsonValue v = parse(reply);
  // The pointer refers into v, which therefore has to stay alive until the text has been made.
  const JsonValue* payload = v.find("payload");
  if (!payload) {
    ADD_FAILURE() << "no payload: " << reply.substr(0, 300);
    return "";
  }
  std::string text = to_json_text(*payload);
  // The first text keeps the members in the order they were read, the second sorts them, so the
  // two are equal only if the reply was already in ascending order.
  EXPECT_EQ(text, to_json_text(*payload, JsonKeyOrder::kAscending)) << "keys out of order";
  return text;
}

// The extra text is a run of JSON members without braces or a leading comma. It must not be empty,
// or the request would end in a stray comma.
std::string changes_request(const std::string& id, const std::string& extra) {
  return R"({"type":"changes","id":")" + id + "\"," + extra + "}";
}

// Takes its extra members in the same form as changes_request. The sheet name is inserted
// unescaped, so it must not contain quotes or backslashes.
std::string viewport_request(const std::string& id, const std::string& sheet,
                             const std::string& extra) {
  return R"({"type":"viewport","id":")" + id + R"(","sheet":")" + sheet + "\"," + extra + "}";
}

// The tests run the engine in a temporary directory of their own and write the workbook pair they
// need first. Most hand over a complete list of requests and then match replies to requests by
// position.
class WorkbookSessionTest : public testing::WorkbookFilesTest {
 protected:
  std::vector<std::string> environment() const { return {"TMPDIR=" + spill_dir_.path()}; }

  // Runs a whole session over `lines` (each gets a line feed).
  EngineRun run(const std::vector<std::string>& lines) {
    RunOptions options;
    for (const std::string& line : lines) options.stdin_data += line + "\n";
    options.environment = environment();
    return run_engine({"serve-xlsx"}, options);
  }

  // Meant for after the engine has exited, when the result must be empty.
  std::vector<std::string> spill_files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(spill_dir_.path()))
      names.push_back(e.path().filename().string());
    return names;
  }

  // Unlike the other request builders, this one expects the extra text to begin with its own
  // comma, which is why it may be left empty.
  std::string compare_request(const std::string& id, const std::string& before,
                              const std::string& after, const std::string& extra = "") {
    return R"({"type":"compare","id":")" + id + R"(","beforePath":")" + before +
           R"(","afterPath":")" + after + "\"" + extra + "}";
  }

  // Sheet "S": 1500 numbers that all change. Sheet "T": ten texts of which five change
  // into upper-case German words.
  void write_long_pair() {
    // The pair yields 1505 changes: 1500 on "S", where each number n becomes n + 1, and five on
    // "T". "S" is added first, and the paging test relies on its changes coming before those of
    // "T".
    std::string before_rows, after_rows, before_t, after_t;
    for (int r = 1; r <= 1500; ++r) {
      std::string n = std::to_string(r);
      before_rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c></row>";
      after_rows +=
          "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + std::to_string(r + 1) + "</v></c></row>";
    }
    for (int r = 1; r <= 10; ++r) {
      std::string n = std::to_string(r);
      before_t += "<row r=\"" + n + "\"><c r=\"B" + n + "\" t=\"str\"><v>w" + n + "</v></c></row>";
      // Odd rows change and even rows keep their text: row 7 goes from "w7" to "ÄPFEL 7", while
      // row 8 stays "w8". The capital umlaut is there to test case folding outside ASCII.
      std::string text = r % 2 ? "\xC3\x84PFEL " + n : "w" + n;  // "ÄPFEL n"
      after_t += "<row r=\"" + n + "\"><c r=\"B" + n + "\" t=\"str\"><v>" + text + "</v></c></row>";
    }
    WorkbookBuilder before, after;
    before.sheet("S", before_rows).sheet("T", before_t);
    after.sheet("S", after_rows).sheet("T", after_t);
    long_before_ = write("long-before.xlsx", before);
    long_after_ = write("long-after.xlsx", after);
  }

  // A small pair: sheet "S" of three rows and three columns with two changed cells and a
  // formula, and a sheet "New" only in the after workbook.
  void write_small_pair() {
    // Three cells of "S" end up different. B1 and A2 are edited; C2 keeps its formula A2*2, and
    // its stored result moves from 4 to 6, so it counts as calculated and not as entered.
    WorkbookBuilder before, after;
    before.sheet("S", R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1" t="str"><v>b</v></c></row>)"
                      R"(<row r="2"><c r="A2"><v>2</v></c><c r="C2"><f>A2*2</f><v>4</v></c></row>)"
                      R"(<row r="3"><c r="B3" t="str"><v>z</v></c></row>)");
    after
        .sheet("S", R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1" t="str"><v>B!</v></c></row>)"
                    R"(<row r="2"><c r="A2"><v>3</v></c><c r="C2"><f>A2*2</f><v>6</v></c></row>)"
                    R"(<row r="3"><c r="B3" t="str"><v>z</v></c></row>)")
        .sheet("New", R"(<row r="2"><c r="B2" t="str"><v>n</v></c></row>)");
    small_before_ = write("small-before.xlsx", before);
    small_after_ = write("small-after.xlsx", after);
  }

  TempDir spill_dir_;
  // The paths stay empty until the matching write function has run, so a test has to call it
  // before building a compare request.
  std::string long_before_, long_after_, small_before_, small_after_;
};

TEST_F(WorkbookSessionTest, CompareReplyAgreesWithTheCompareDocument) {
  write_small_pair();
  // An empty mode stands for leaving the member out, which is compared with the plain one-shot
  // command; "smart" is compared with the smart one.
  for (const std::string mode : {"", "smart"}) {
    SCOPED_TRACE(mode);
    EngineRun r = run({compare_request("c1", small_before_, small_after_,
                                       mode.empty() ? "" : R"(,"alignmentMode":"smart")")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(R"({"id":"c1","type":"result","payload":{"cells":)", 0), 0u);
    JsonValue payload = parse(payload_of(lines[0]));

    EngineRun one_shot = run_engine(
        {mode.empty() ? "compare-xlsx" : "compare-xlsx-smart", small_before_, small_after_});
    ASSERT_EQ(one_shot.status, 0);
    JsonValue document = parse(one_shot.out);
    // Each of these members must be equal in the session's reply and in the document of the
    // one-shot command, so the two ways of comparing cannot drift apart unnoticed.
    for (const char* key : {"cells", "changeCount", "valueChanges", "styleChanges",
                            "formulaChanges", "structureChanges", "commentChanges", "macroChanges",
                            "differenceSummary", "sheets", "changes"}) {
      SCOPED_TRACE(key);
      ASSERT_NE(payload.find(key), nullptr);
      ASSERT_NE(document.find(key), nullptr);
      EXPECT_EQ(*payload.find(key), *document.find(key));
    }
    // The running time differs from run to run, so just its type is checked. With the 11 members
    // above it makes the 12 counted below; a new member in the payload fails this count until it
    // is added here.
    EXPECT_TRUE(payload.find("seconds")->is_number());
    EXPECT_EQ(payload.as_object().size(), 12u);
  }
  EXPECT_TRUE(spill_files().empty());
}

TEST_F(WorkbookSessionTest, PagesOfChanges) {
  write_long_pair();
  std::string all_pages = R"("offset":0,"limit":10000)";
  // Replies come in the order of the requests, so lines[i] below answers entry i of this list. The
  // two entries before the compare run without a comparison, and the rest share the one made by
  // "c".
  EngineRun r = run({
      changes_request("early", R"("offset":0,"limit":0)"),
      changes_request("none", R"("offset":0,"limit":1)"),
      compare_request("c", long_before_, long_after_),
      changes_request("first", R"("offset":0,"limit":1000)"),
      changes_request("rest", R"("offset":1000,"limit":1000,"sheet":"S")"),
      changes_request("deep", R"("offset":1490,"limit":3,"kinds":["entered"],"sheet":"S")"),
      changes_request("no kinds", R"("offset":0,"limit":5,"kinds":[])"),
      changes_request("blank query", R"("offset":1504,"limit":5,"query":" \t\u00a0")"),
      changes_request("key name", R"("offset":0,"limit":1,"query":"KIND","sheet":"T")"),
      changes_request("folded", R"("offset":3,"limit":10,"query":"äpfel")"),
      changes_request("past the end", R"("offset":5000,"limit":10)"),
      changes_request("unknown sheet", R"("offset":0,"limit":10,"sheet":"s")"),
      changes_request("too many", R"("offset":0,"limit":10001)"),
      changes_request("all", all_pages),
  });
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = split_lines(r.out);
  ASSERT_EQ(lines.size(), 14u);
  // No comparison exists yet, but the complaint is about the limit: the limit is checked before
  // the session is.
  EXPECT_EQ(
      lines[0],
      R"({"id":"early","type":"error","message":"change page limit must be between 1 and 10000"})");
  EXPECT_EQ(lines[1], R"({"id":"none","type":"error","message":"no active workbook session"})");

  JsonValue result = parse(payload_of(lines[2]));
  EXPECT_EQ(result.find("changeCount")->as_unsigned(), 1505u);
  const JsonValue::Array& shown = result.find("changes")->as_array();
  // The compare reply carries just the first 1000 changes although it counts 1505; the others can
  // be reached only through pages.
  ASSERT_EQ(shown.size(), 1000u);

  // The first page holds the same changes as the compare reply, byte for byte.
  JsonValue first = parse(payload_of(lines[3]));
  EXPECT_EQ(first.find("filteredTotal")->as_unsigned(), 1505u);
  EXPECT_SAME_DOCUMENT(to_json_text(*first.find("rows")), to_json_text(*result.find("changes")));

  // The offset counts within the filtered list. Of the 1500 changes on "S", skipping 1000 leaves
  // 500, from A1001 to A1500, and the filtered total stays 1500.
  JsonValue rest = parse(payload_of(lines[4]));
  EXPECT_EQ(rest.find("filteredTotal")->as_unsigned(), 1500u);
  const JsonValue::Array& rest_rows = rest.find("rows")->as_array();
  ASSERT_EQ(rest_rows.size(), 500u);
  EXPECT_EQ(rest_rows.front().find("cell")->as_string(), "A1001");
  EXPECT_EQ(rest_rows.back().find("cell")->as_string(), "A1500");

  // Row n is at position n - 1 of the filtered list, so offset 1490 starts at A1491.
  JsonValue deep = parse(payload_of(lines[5]));
  EXPECT_EQ(deep.find("filteredTotal")->as_unsigned(), 1500u);
  std::string cells;
  for (const JsonValue& row : deep.find("rows")->as_array())
    cells += row.find("cell")->as_string() + " ";
  EXPECT_EQ(cells, "A1491 A1492 A1493 ");

  // An empty list of kinds lets nothing through, whereas leaving the member out means no filter.
  EXPECT_EQ(payload_of(lines[6]), R"({"filteredTotal":0,"rows":[]})");
  // A query made of whitespace, the no-break space included, does not filter. All 1505 changes
  // remain, and offset 1504 leaves exactly the last one.
  JsonValue blank = parse(payload_of(lines[7]));
  EXPECT_EQ(blank.find("filteredTotal")->as_unsigned(), 1505u);
  EXPECT_EQ(blank.find("rows")->as_array().size(), 1u);
  // The query is searched in the record's JSON text, member names included, and without regard to
  // case. "KIND" therefore finds the member name "kind" in each of the five records of "T".
  EXPECT_EQ(parse(payload_of(lines[8])).find("filteredTotal")->as_unsigned(), 5u);

  // The lower-case query finds the upper-case words, so folding covers letters beyond ASCII. The
  // matches are rows 1, 3, 5, 7 and 9, and offset 3 leaves the last two.
  JsonValue folded = parse(payload_of(lines[9]));
  EXPECT_EQ(folded.find("filteredTotal")->as_unsigned(), 5u);
  std::string afters;
  for (const JsonValue& row : folded.find("rows")->as_array())
    afters += row.find("after")->as_string() + ";";
  EXPECT_EQ(afters, "\xC3\x84PFEL 7;\xC3\x84PFEL 9;");

  // Paging past the end is no error, and the total still tells the client how many changes there
  // are.
  EXPECT_EQ(payload_of(lines[10]), R"({"filteredTotal":1505,"rows":[]})");
  // Sheet names match by exact case. A page for an unknown sheet is simply empty, while a viewport
  // for one is an error.
  EXPECT_EQ(payload_of(lines[11]), R"({"filteredTotal":0,"rows":[]})");
  EXPECT_EQ(
      lines[12],
      R"({"id":"too many","type":"error","message":"change page limit must be between 1 and 10000"})");
  // 10000 is the largest limit accepted and 10001 the first one refused. A page may thus be longer
  // than the list in the compare reply.
  EXPECT_EQ(parse(payload_of(lines[13])).find("rows")->as_array().size(), 1505u);
  EXPECT_TRUE(spill_files().empty());
}

TEST_F(WorkbookSessionTest, ViewportsOfAPositionalComparison) {
  write_small_pair();
  // Rows 1 and 2, columns B and C. The edited cell A2 lies just outside, which shows that the
  // differences are cut to the window too.
  const std::string window = R"("rowOffset":0,"rowLimit":2,"columnOffset":1,"columnLimit":2)";
  EngineRun r = run({
      viewport_request("limits first", "S",
                       R"("rowOffset":0,"rowLimit":0,"columnOffset":0,"columnLimit":1)"),
      viewport_request("no session", "S", window),
      compare_request("c", small_before_, small_after_),
      viewport_request("top", "S", window),
      viewport_request(
          "only differences", "S",
          R"("rowOffset":0,"rowLimit":500,"columnOffset":0,"columnLimit":200,"onlyDifferences":true,"kinds":["entered"])"),
      viewport_request(
          "no kinds", "S",
          R"("rowOffset":0,"rowLimit":5,"columnOffset":0,"columnLimit":5,"onlyDifferences":true,"kinds":[])"),
      viewport_request("past the rows", "S",
                       R"("rowOffset":3,"rowLimit":5,"columnOffset":0,"columnLimit":1)"),
      viewport_request("past the columns", "S",
                       R"("rowOffset":1,"rowLimit":1,"columnOffset":4294967290,"columnLimit":10)"),
      viewport_request("added sheet", "New",
                       R"("rowOffset":1,"rowLimit":1,"columnOffset":1,"columnLimit":2)"),
      viewport_request("unknown sheet", "s", window),
  });
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = split_lines(r.out);
  ASSERT_EQ(lines.size(), 10u);
  // As with pages, the limits are checked before the session: a row limit of 0 is reported
  // although no comparison has been made.
  EXPECT_EQ(
      lines[0],
      R"({"id":"limits first","type":"error","message":"viewport is outside the bounded limits"})");
  EXPECT_EQ(lines[1],
            R"({"id":"no session","type":"error","message":"no active workbook session"})");
  // A2 changed as well, but column 0 is not in the window, so two differences remain. Empty cells
  // still take their place as an empty value, which keeps every row as wide as the window.
  EXPECT_EQ(payload_of(lines[3]),
            R"({"after":[[{"rawValue":"B!","value":"B!"},{"value":""}],)"
            R"([{"value":""},{"formula":"=A2*2","rawValue":"6","value":"6"}]],)"
            R"("afterSourceColumns":[1,2],"afterSourceRows":[0,1],)"
            R"("before":[[{"rawValue":"b","value":"b"},{"value":""}],)"
            R"([{"value":""},{"formula":"=A2*2","rawValue":"4","value":"4"}]],)"
            R"("beforeSourceColumns":[1,2],"beforeSourceRows":[0,1],"columnCount":3,)"
            R"("columnOffset":1,"differences":[{"column":1,"kinds":["entered"],"row":0},)"
            R"({"column":2,"kinds":["calculated"],"row":1}],"rowCount":3,"rowOffset":0,)"
            R"("sheet":"S","sourceRows":[0,1]})");
  // Filtering leaves rows 0 and 1, and rowCount becomes the number of rows that pass, 2 instead of
  // 3. C2 lies in the window but is missing from the differences, because its kind, calculated,
  // was not asked for.
  JsonValue only = parse(payload_of(lines[4]));
  EXPECT_EQ(to_json_text(*only.find("sourceRows")), "[0,1]");
  EXPECT_EQ(only.find("rowCount")->as_unsigned(), 2u);
  EXPECT_EQ(
      to_json_text(*only.find("differences")),
      R"([{"column":1,"kinds":["entered"],"row":0},{"column":0,"kinds":["entered"],"row":1}])");
  // With no kinds chosen no row passes, so rowCount is 0. The source columns still run from 0 to 4
  // although the sheet has three columns: the column list follows the window, not the width of the
  // sheet.
  EXPECT_EQ(
      payload_of(lines[5]),
      R"({"after":[],"afterSourceColumns":[0,1,2,3,4],"afterSourceRows":[],"before":[],)"
      R"("beforeSourceColumns":[0,1,2,3,4],"beforeSourceRows":[],"columnCount":3,)"
      R"("columnOffset":0,"differences":[],"rowCount":0,"rowOffset":0,"sheet":"S","sourceRows":[]})");
  // Offset 3 is the first one past the three rows. The row lists are empty, and rowCount keeps the
  // full 3, unlike in the filtered case above.
  EXPECT_EQ(payload_of(lines[6]),
            R"({"after":[],"afterSourceColumns":[0],"afterSourceRows":[],"before":[],)"
            R"("beforeSourceColumns":[0],"beforeSourceRows":[],"columnCount":3,"columnOffset":0,)"
            R"("differences":[],"rowCount":3,"rowOffset":3,"sheet":"S","sourceRows":[]})");
  // 4294967290 plus 10 goes beyond 32 bits and must not wrap round to the first columns. The row
  // is still returned, with no cells in it.
  EXPECT_EQ(payload_of(lines[7]),
            R"({"after":[[]],"afterSourceColumns":[],"afterSourceRows":[1],"before":[[]],)"
            R"("beforeSourceColumns":[],"beforeSourceRows":[1],"columnCount":3,)"
            R"("columnOffset":4294967290,"differences":[],"rowCount":3,"rowOffset":1,"sheet":"S",)"
            R"("sourceRows":[1]})");
  // The sheet is missing from the before workbook, and that side is filled with empty values
  // instead of giving an error. Its source row is still 1, since rows are paired by position here.
  std::string added = payload_of(lines[8]);
  EXPECT_NE(added.find(R"("after":[[{"rawValue":"n","value":"n"},{"value":""}]])"),
            std::string::npos)
      << added;
  EXPECT_NE(
      added.find(
          R"("before":[[{"value":""},{"value":""}]],"beforeSourceColumns":[1,2],"beforeSourceRows":[1])"),
      std::string::npos)
      << added;
  // A sheet found in neither workbook is an error, and "s" is not "S".
  EXPECT_EQ(lines[9],
            R"({"id":"unknown sheet","type":"error","message":"worksheet not found: s"})");
}

TEST_F(WorkbookSessionTest, ViewportsAcrossInsertedRows) {
  // A row is inserted above the pear row in the after workbook, and the plum row changes.
  WorkbookBuilder before, after;
  before.sheet(
      "S", R"(<row r="1"><c r="A1" t="str"><v>id</v></c><c r="B1" t="str"><v>name</v></c></row>)"
           R"(<row r="2"><c r="A2"><v>1</v></c><c r="B2" t="str"><v>apple</v></c></row>)"
           R"(<row r="3"><c r="A3"><v>2</v></c><c r="B3" t="str"><v>pear</v></c></row>)"
           R"(<row r="4"><c r="A4"><v>3</v></c><c r="B4" t="str"><v>plum</v></c></row>)");
  // Kiwi takes row 3 and pushes pear and plum down by one. Paired by position, those rows would
  // all differ; aligned, they leave one inserted row and one changed cell.
  after.sheet("S",
              R"(<row r="1"><c r="A1" t="str"><v>id</v></c><c r="B1" t="str"><v>name</v></c></row>)"
              R"(<row r="2"><c r="A2"><v>1</v></c><c r="B2" t="str"><v>apple</v></c></row>)"
              R"(<row r="3"><c r="A3"><v>9</v></c><c r="B3" t="str"><v>kiwi</v></c></row>)"
              R"(<row r="4"><c r="A4"><v>2</v></c><c r="B4" t="str"><v>pear</v></c></row>)"
              R"(<row r="5"><c r="A5"><v>3</v></c><c r="B5" t="str"><v>plums</v></c></row>)");
  std::string b = write("aligned-before.xlsx", before);
  std::string a = write("aligned-after.xlsx", after);
  EngineRun r = run({
      compare_request("c", b, a, R"(,"alignmentMode":"smart")"),
      viewport_request("all", "S",
                       R"("rowOffset":1,"rowLimit":500,"columnOffset":1,"columnLimit":1)"),
      viewport_request(
          "inserted", "S",
          R"("rowOffset":0,"rowLimit":5,"columnOffset":0,"columnLimit":2,"onlyDifferences":true,"kinds":["rowInserted"])"),
      // Past the end of the alignment, display rows stand for themselves.
      viewport_request("beyond", "S",
                       R"("rowOffset":4,"rowLimit":3,"columnOffset":1,"columnLimit":1)"),
  });
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = split_lines(r.out);
  ASSERT_EQ(lines.size(), 4u);
  // The comparison has five display rows: header, apple, kiwi, pear and plum. Viewport offsets and
  // the rows of differences count in these, and the source rows lead back to each workbook.
  JsonValue result = parse(payload_of(lines[0]));
  const JsonValue& sheet = result.find("sheets")->as_array().at(0);
  ASSERT_NE(sheet.find("rowAlignment"), nullptr);
  EXPECT_EQ(sheet.find("rowCount")->as_unsigned(), 5u);

  // Display row 2 has no counterpart before the change, so its source row is null and its cells
  // are empty. From there on the two sides are one apart: display row 4 is row 3 before and row 4
  // after. The one cell difference, plum to plums, is given by its display row.
  EXPECT_EQ(
      payload_of(lines[1]),
      R"({"after":[[{"rawValue":"apple","value":"apple"}],[{"rawValue":"kiwi","value":"kiwi"}],)"
      R"([{"rawValue":"pear","value":"pear"}],[{"rawValue":"plums","value":"plums"}]],)"
      R"("afterSourceColumns":[1],"afterSourceRows":[1,2,3,4],)"
      R"("before":[[{"rawValue":"apple","value":"apple"}],[{"value":""}],)"
      R"([{"rawValue":"pear","value":"pear"}],[{"rawValue":"plum","value":"plum"}]],)"
      R"("beforeSourceColumns":[1],"beforeSourceRows":[1,null,2,3],"columnCount":2,)"
      R"("columnOffset":1,"differences":[{"column":1,"kinds":["entered"],"row":4}],)"
      R"("rowCount":5,"rowOffset":1,"sheet":"S","sourceRows":[1,2,3,4]})");
  // Choosing the kind rowInserted leaves display row 2 alone, so a record without a column still
  // makes its row pass the filter.
  JsonValue inserted = parse(payload_of(lines[2]));
  EXPECT_EQ(to_json_text(*inserted.find("sourceRows")), "[2]");
  EXPECT_EQ(to_json_text(*inserted.find("beforeSourceRows")), "[null]");
  EXPECT_EQ(to_json_text(*inserted.find("before")), R"([[{"value":""},{"value":""}]])");
  EXPECT_EQ(to_json_text(*inserted.find("after")),
            R"([[{"rawValue":"9","value":"9"},{"rawValue":"kiwi","value":"kiwi"}]])");
  // The inserted row's record has no column, so it is no difference of a cell.
  EXPECT_EQ(to_json_text(*inserted.find("differences")), "[]");
  // The window covers display rows 4 to 6, but the list ends at 4, so one row comes back.
  JsonValue beyond = parse(payload_of(lines[3]));
  EXPECT_EQ(to_json_text(*beyond.find("sourceRows")), "[4]");
  EXPECT_EQ(to_json_text(*beyond.find("afterSourceRows")), "[4]");
}

TEST_F(WorkbookSessionTest, ViewportReadsTheWorkbooksAsTheyAreNow) {
  write_small_pair();
  const std::string window = R"("rowOffset":0,"rowLimit":1,"columnOffset":0,"columnLimit":1)";
  // The session has to stay open while the test replaces the after workbook on disk between
  // requests.
  SessionProcess engine({"serve-xlsx"}, environment());
  engine.request(compare_request("c", small_before_, small_after_));
  // The comparison is already made, yet the next viewport fails: cells are read from the file at
  // the time of the request, not kept from the compare. The session survives the error and answers
  // the requests that follow.
  std::filesystem::remove(small_after_);
  EXPECT_EQ(engine.request(viewport_request("gone", "S", window)),
            R"j({"id":"gone","type":"error","message":"No such file or directory (os error 2)"})j");
  // The file is back, but without the sheet "S". This is an error even though the before workbook
  // still has the sheet, while a sheet that was added in the comparison is shown with an empty
  // side.
  WorkbookBuilder renamed;
  renamed.sheet("Other", R"(<row r="1"><c r="A1"><v>1</v></c></row>)");
  ASSERT_TRUE(renamed.write(small_after_));
  EXPECT_EQ(engine.request(viewport_request("renamed", "S", window)),
            R"({"id":"renamed","type":"error","message":"worksheet not found: S"})");
  // No new compare is sent. The value 77, which the comparison never saw, must appear in the
  // viewport.
  WorkbookBuilder changed;
  changed.sheet("S", R"(<row r="1"><c r="A1"><v>77</v></c></row>)");
  ASSERT_TRUE(changed.write(small_after_));
  std::string now = engine.request(viewport_request("now", "S", window));
  EXPECT_NE(now.find(R"("after":[[{"rawValue":"77","value":"77"}]])"), std::string::npos) << now;
  SessionProcess::Ending end = engine.finish();
  EXPECT_EQ(end.status, 0);
  // The errors in between must not keep the spill file from being removed at the end of input.
  EXPECT_TRUE(spill_files().empty());
}

}  // namespace
}  // namespace vemora
