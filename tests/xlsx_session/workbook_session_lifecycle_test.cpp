// serve-xlsx end to end: the line protocol as the binary speaks it, the life of the spill
// file from compare to every end of the session, and requests that announce more than a
// sheet holds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/json_reader.hpp"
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

// Each test gets its own spill directory, handed to the engine as TMPDIR, so whatever appears
// there was put there by the session under test. The two workbooks differ in A1 alone, which keeps
// the spill file to a single record.
class WorkbookSessionLifecycleTest : public testing::WorkbookFilesTest {
 protected:
  void SetUp() override {
    WorkbookBuilder before, after;
    before.sheet("S", R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>2</v></c></row>)");
    after.sheet("S", R"(<row r="1"><c r="A1"><v>5</v></c><c r="B1"><v>2</v></c></row>)");
    before_ = write("before.xlsx", before);
    after_ = write("after.xlsx", after);
  }

  std::vector<std::string> environment() const { return {"TMPDIR=" + spill_dir_.path()}; }

  // The names come back in directory order. That is enough here because the tests expect no more
  // than one file at a time.
  std::vector<std::string> spill_files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(spill_dir_.path()))
      names.push_back(e.path().filename().string());
    return names;
  }

  // The paths go into the JSON text unescaped, so they must not contain quotes or backslashes. No
  // line feed is added; the caller ends the line.
  std::string compare(const std::string& id, const std::string& before,
                      const std::string& after) const {
    return R"({"type":"compare","id":")" + id + R"(","beforePath":")" + before +
           R"(","afterPath":")" + after + "\"}";
  }

  // Feeds the whole input at once and waits for the engine to exit, so it suits tests that need
  // not look at the spill directory between two requests.
  EngineRun run(const std::string& input) {
    RunOptions options;
    options.stdin_data = input;
    options.environment = environment();
    return run_engine({"serve-xlsx"}, options);
  }

  TempDir spill_dir_;
  std::string before_, after_;
};

TEST_F(WorkbookSessionLifecycleTest, OneSpillFileWhileAComparisonLives) {
  // The process is kept open and driven one request at a time, because the spill file can be
  // observed only while the session is alive.
  SessionProcess engine({"serve-xlsx"}, environment());
  EXPECT_TRUE(spill_files().empty());

  std::string first = engine.request(compare("1", before_, after_));
  EXPECT_EQ(first.rfind(R"({"id":"1","type":"result",)", 0), 0u) << first;
  std::vector<std::string> files = spill_files();
  ASSERT_EQ(files.size(), 1u);
  // The name carries the engine's own process number, which keeps sessions that share a temporary
  // directory apart.
  const std::string prefix = "vemora-changes-" + std::to_string(engine.pid()) + "-";
  EXPECT_EQ(files[0].rfind(prefix, 0), 0u) << files[0];
  EXPECT_EQ(files[0].substr(files[0].size() - 7), ".ndjson");
  struct stat st {};
  ASSERT_EQ(::stat((spill_dir_.path() + "/" + files[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // One changed cell gives one record and its line feed. Rows and columns in the record count from
  // 0, so A1 is row 0, column 0.
  EXPECT_EQ(testing::read_file(spill_dir_.path() + "/" + files[0]),
            R"({"kind":"entered","sheet":"S","cell":"A1","before":"1","after":"5",)"
            R"("description":"입력값이 변경되었습니다.","beforeRow":0,"beforeColumn":0,)"
            R"("afterRow":0,"afterColumn":0,"alignment":{"mode":"basic","confidence":1.0,)"
            R"("reason":"같은 셀 주소를 비교했습니다."}})"
            "\n");

  // A second compare replaces the first: the old file is gone, the new one is there.
  engine.request(compare("2", after_, before_));
  std::vector<std::string> second = spill_files();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0], files[0]);

  // A failed compare keeps the comparison before it, pages and viewports included.
  EXPECT_EQ(engine.request(compare("3", dir_.file("missing.xlsx"), after_)),
            R"j({"id":"3","type":"error","message":"No such file or directory (os error 2)"})j");
  EXPECT_EQ(spill_files(), second);
  // Request 2 swapped the workbooks, so its after value for A1 is 1 where the first comparison had
  // 5. Finding 1 here shows that the page comes from comparison 2, the last one that succeeded.
  std::string page = engine.request(R"({"type":"changes","id":"4","offset":0,"limit":1})");
  EXPECT_NE(page.find(R"("after":"1")"), std::string::npos) << page;
  std::string viewport = engine.request(
      R"({"type":"viewport","id":"5","sheet":"S","rowOffset":0,"rowLimit":1,"columnOffset":0,"columnLimit":1})");
  EXPECT_NE(viewport.find(R"("before":[[{"rawValue":"5","value":"5"}]])"), std::string::npos)
      << viewport;

  // Close answers, removes the file, and ends the session before the next line.
  EXPECT_EQ(engine.request(R"({"type":"close","id":"6","extra":1})"),
            R"({"id":"6","type":"closed"})");
  // Sent without waiting for a reply, because none is due: the empty output checked below shows
  // that nothing was answered after the first close.
  engine.send(R"({"type":"close","id":"7"})"
              "\n");
  SessionProcess::Ending end = engine.finish();
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.out, "");
  EXPECT_EQ(end.err, "");
  EXPECT_TRUE(spill_files().empty());
}

TEST_F(WorkbookSessionLifecycleTest, EveryEndRemovesTheSpillFile) {
  const std::string compare_line = compare("c", before_, after_) + "\n";
  struct Case {
    std::string name;
    std::string input;
    bool close_stdout;
    int status;
    std::string err;
  };
  // Reaching the end of the input is a normal end with status 0, with or without a last line feed.
  // The byte C3 opens a two-byte UTF-8 sequence that 28 cannot continue, so reading fails with
  // status 1. A closed output must surface as a write error with a message, not as a silent death
  // by SIGPIPE.
  const Case cases[] = {
      {"end of input", compare_line, false, 0, ""},
      {"end of input without a final line feed",
       compare_line + R"({"type":"changes","id":"p","offset":0,"limit":1})", false, 0, ""},
      {"input that is not UTF-8", compare_line + "\xC3\x28\n", false, 1,
       "vemora-engine: session request read failed: stream did not contain valid UTF-8\n"},
      {"reply that cannot be written", compare_line, true, 1,
       "vemora-engine: Broken pipe (os error 32)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.stdin_data = c.input;
    options.environment = environment();
    options.close_stdout = c.close_stdout;
    EngineRun r = run_engine({"serve-xlsx"}, options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    // The directory is shared by the cases, so it has to be empty again before the next one
    // starts. A leftover would make the later cases fail too; the trace name of the first failure
    // points to the cause.
    EXPECT_TRUE(spill_files().empty());
  }
}

TEST_F(WorkbookSessionLifecycleTest, SpillFileThatCannotBeCreatedEndsTheSession) {
  RunOptions options;
  options.stdin_data = compare("c", before_, after_) + "\n" + R"({"type":"close","id":"x"})" + "\n";
  // Both workbooks are readable, and the only obstacle is the missing temporary directory. Unlike
  // a missing workbook, which gets an error reply and leaves the session running, this ends the
  // session: the output stays empty, and the close request on the next line is not answered
  // either.
  options.environment = {"TMPDIR=" + dir_.file("no-such-directory")};
  EngineRun r = run_engine({"serve-xlsx"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vemora-engine: No such file or directory (os error 2)\n");
}

TEST_F(WorkbookSessionLifecycleTest, LinesThatAreNotRequests) {
  const std::string close = R"({"type":"close","id":"end"})";
  // The first three lines are blank, the third through the Unicode spaces U+00A0 and U+3000, and
  // get no reply; the other seven get one each. Leading spaces count towards the column: two of
  // them plus the 16 characters of the object put the missing field at column 18. A no-break space
  // after the object is not JSON whitespace, so it is reported as trailing characters at column
  // 26, just like a second object.
  EngineRun r =
      run("\n \t \n\xC2\xA0\xE3\x80\x80\r\n"
          "  {\"type\":\"close\"}\n"
          "{\"type\":\"close\",\"id\":\"a\"}\xC2\xA0\n"
          "{\"type\":\"close\",\"id\":\"a\"}{\"type\":\"close\",\"id\":\"b\"}\n"
          "{\"type\":\"Compare\",\"id\":\"a\"}\n"
          "\"close\"\n"
          "{\"type\":\"changes\",\"id\":\"p\",\"offset\":0,\"limit\":1}\r\n" +
          close + "\r\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // A line that fails to decode is answered with an empty id. The page request does decode, so its
  // error carries its own id. The lines that hold a valid close followed by something else are
  // rejected whole and do not end the session.
  EXPECT_EQ(r.out,
            "{\"id\":\"\",\"type\":\"error\",\"message\":\"invalid session request: missing field "
            "`id` at line 1 column 18\"}\n"
            "{\"id\":\"\",\"type\":\"error\",\"message\":\"invalid session request: trailing "
            "characters at line 1 column 26\"}\n"
            "{\"id\":\"\",\"type\":\"error\",\"message\":\"invalid session request: trailing "
            "characters at line 1 column 26\"}\n"
            "{\"id\":\"\",\"type\":\"error\",\"message\":\"invalid session request: unknown "
            "variant `Compare`, expected one of `compare`, `changes`, `viewport`, `close` at line "
            "1 column 17\"}\n"
            "{\"id\":\"\",\"type\":\"error\",\"message\":\"invalid session request: invalid type: "
            "string \\\"close\\\", expected internally tagged enum Request at line 1 column 7\"}\n"
            "{\"id\":\"p\",\"type\":\"error\",\"message\":\"no active workbook session\"}\n"
            "{\"id\":\"end\",\"type\":\"closed\"}\n");
}

TEST_F(WorkbookSessionLifecycleTest, OverlongLineIsAnsweredAndTheSessionGoesOn) {
  // One byte over 256 MiB, inside a string so that only its length is wrong.
  std::string input = R"({"type":"close","id":")";
  // The limit is 268435456 bytes. The opening text takes 22 bytes and the closing quote and brace
  // take 2, so 268435433 fillers bring the line to 268435457. The line feed is not part of that
  // length.
  input.append((size_t{256} << 20) + 1 - input.size() - 2, 'x');
  input += "\"}\n";
  input += R"({"type":"close","id":"after"})"
           "\n";
  RunOptions options;
  options.stdin_data = std::move(input);
  options.environment = environment();
  EngineRun r = run_engine({"serve-xlsx"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  // The second reply shows that the rest of the long line was skipped up to its line feed and not
  // taken for a further request.
  EXPECT_EQ(r.out,
            "{\"id\":\"\",\"type\":\"error\",\"message\":\"invalid session request: request line "
            "is longer than 268435456 bytes\"}\n"
            "{\"id\":\"after\",\"type\":\"closed\"}\n");
}

TEST_F(WorkbookSessionLifecycleTest, FarRowsCostWhatTheSheetHolds) {
  // One cell on the sheet's last rows: the sheet has four billion rows, nearly all empty.
  WorkbookBuilder before, after;
  before.sheet("S", R"(<row r="4000000000"><c r="B4000000000"><v>1</v></c></row>)");
  after.sheet("S", R"(<row r="4000000000"><c r="B4000000000"><v>2</v></c></row>)");
  std::string b = write("far-before.xlsx", before);
  std::string a = write("far-after.xlsx", after);
  auto started = std::chrono::steady_clock::now();
  // The windows sit at the edges of the number ranges. In v1 two rows are left before the end of
  // the sheet, v2 starts at the largest 64-bit value, where offset plus limit would wrap, and v3
  // does the same with 32-bit columns. v4 asks for more than a viewport may hold, and the last
  // request pages far past the single change.
  EngineRun r = run(
      compare("c", b, a) + "\n" +
      R"({"type":"viewport","id":"v1","sheet":"S","rowOffset":3999999998,"rowLimit":500,"columnOffset":1,"columnLimit":1})"
      "\n"
      R"({"type":"viewport","id":"v2","sheet":"S","rowOffset":18446744073709551615,"rowLimit":500,"columnOffset":0,"columnLimit":200})"
      "\n"
      R"({"type":"viewport","id":"v3","sheet":"S","rowOffset":0,"rowLimit":500,"columnOffset":4294967295,"columnLimit":200,"onlyDifferences":true})"
      "\n"
      R"({"type":"viewport","id":"v4","sheet":"S","rowOffset":0,"rowLimit":4294967295,"columnOffset":0,"columnLimit":4294967295})"
      "\n"
      R"({"type":"changes","id":"p","offset":18446744073709551615,"limit":10000})"
      "\n");
  // A generous bound, meant to catch work that grows with the four billion row numbers instead of
  // with the one stored cell.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  // Collects the text before each line feed; an unfinished last line would be left out and show up
  // in the count below.
  for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(r.out.substr(at, end - at));
  ASSERT_EQ(lines.size(), 6u);
  // Row 4000000000 is index 3999999999, so of the 500 rows asked for from 3999999998 two remain:
  // an empty one and the one that changed.
  EXPECT_SAME_DOCUMENT(
      lines[1],
      R"({"id":"v1","type":"viewport","payload":{"after":[[{"value":""}],[{"rawValue":"2","value":"2"}]],)"
      R"("afterSourceColumns":[1],"afterSourceRows":[3999999998,3999999999],)"
      R"("before":[[{"value":""}],[{"rawValue":"1","value":"1"}]],"beforeSourceColumns":[1],)"
      R"("beforeSourceRows":[3999999998,3999999999],"columnCount":2,"columnOffset":1,)"
      R"("differences":[{"column":1,"kinds":["entered"],"row":3999999999}],)"
      R"("rowCount":4000000000,"rowOffset":3999999998,"sheet":"S",)"
      R"("sourceRows":[3999999998,3999999999]}})");
  // An offset past the end is no error: the row list is empty, and the reply repeats the offset as
  // it was asked for.
  EXPECT_NE(lines[2].find(R"("after":[],)"), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find(R"("rowCount":4000000000,"rowOffset":18446744073709551615,)"),
            std::string::npos);
  // Filtering to differences leaves the one changed row. It is still listed, but as an empty
  // array, since no cell falls into the column window.
  EXPECT_NE(lines[3].find(R"("after":[[]],)"), std::string::npos) << lines[3];
  EXPECT_NE(lines[3].find(R"("rowCount":1,)"), std::string::npos) << lines[3];
  EXPECT_EQ(lines[4],
            R"({"id":"v4","type":"error","message":"viewport is outside the bounded limits"})");
  EXPECT_EQ(lines[5], R"({"id":"p","type":"changes","payload":{"filteredTotal":1,"rows":[]}})");
}

}  // namespace
}  // namespace vemora
