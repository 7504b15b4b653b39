// Inputs that are not regular files: a FIFO named as any input of any command, or as a
// workbook of a session request, ends with one error naming the path instead of waiting
// for a writer that never comes; a device is refused the same way, and a directory keeps
// the text it always had.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testing/office_encryptor.hpp"
#include "testing/package_builder.hpp"
#include "testing/run_engine.hpp"
#include "testing/session_process.hpp"

namespace vemora {
namespace {

using testing::EngineRun;
using testing::run_engine;
using testing::RunOptions;
using testing::SessionProcess;
using testing::TempDir;
using testing::WorkbookBuilder;

class NonRegularInputsTest : public testing::WorkbookFilesTest {
 protected:
  void SetUp() override {
    WorkbookBuilder w;
    w.sheet("S", R"(<row r="1"><c r="A1"><v>1</v></c></row>)").styles("<styleSheet/>");
    book_ = write("book.xlsx", w);
    fifo_ = dir_.file("fifo");
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
  }

  std::string book_;
  std::string fifo_;
};

TEST_F(NonRegularInputsTest, EveryCommandInput) {
  const std::string b = book_;
  const std::string f = fifo_;
  const std::string out = dir_.file("out.xlsx");
  const std::string changes = dir_.write_file("changes.json", R"({"changes":[]})");
  const std::string json = dir_.write_file("empty.json", "{}");
  const std::string not_regular = "vemora-engine: not a regular file: ";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"compare-xlsx", f, b}, not_regular + f},
      {{"compare-xlsx", b, f}, not_regular + f},
      {{"compare-xlsx-smart", f, b}, not_regular + f},
      {{"compare-xlsx-smart-summary", b, f}, not_regular + f},
      {{"analyze-xlsx", f}, not_regular + f},
      {{"annotate-xlsx", f, out, changes}, not_regular + f},
      {{"annotate-xlsx", b, out, f}, not_regular + f},
      {{"decrypt-office", f, out}, not_regular + f},
      {{"merge-xlsx-three-way", f, b, b, out}, not_regular + f},
      {{"merge-xlsx-three-way", b, f, b, out}, not_regular + f},
      {{"merge-xlsx-three-way", b, b, f, out}, not_regular + f},
      {{"merge-xlsx-three-way", b, b, b, out, f}, not_regular + f},
      {{"compare-xlsx-three-way", f, b, b}, not_regular + f},
      {{"compare-xlsx-three-way", b, b, f}, not_regular + f},
      {{"compare-xlsx-three-way", b, b, b, f}, not_regular + f},
      {{"compare-xlsx-three-way-smart", b, f, b, json}, not_regular + f},
      // A device is refused too; a directory keeps the texts it had.
      {{"compare-xlsx-three-way", b, b, b, "/dev/null"}, not_regular + "/dev/null"},
      {{"compare-xlsx", dir_.path(), b}, "vemora-engine: Is a directory (os error 21)"},
      {{"merge-xlsx-three-way", b, b, b, out, dir_.path()},
       "vemora-engine: Is a directory (os error 21)"},
      {{"decrypt-office", dir_.path(), out}, "vemora-engine: IO Error"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    RunOptions options;
    options.stdin_data = "pw";
    options.timeout_seconds = 20;
    EngineRun r = run_engine(c.args, options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err + "\n");
  }
  EXPECT_FALSE(testing::path_exists(out));
}

TEST_F(NonRegularInputsTest, SessionRequests) {
  TempDir spill_dir;
  SessionProcess engine({"serve-xlsx"}, {"TMPDIR=" + spill_dir.path()});
  auto compare = [](const std::string& id, const std::string& before, const std::string& after) {
    return R"({"type":"compare","id":")" + id + R"(","beforePath":")" + before +
           R"(","afterPath":")" + after + "\"}";
  };
  const std::string refused = "not a regular file: " + fifo_;
  EXPECT_EQ(engine.request(compare("1", fifo_, book_)),
            R"({"id":"1","type":"error","message":")" + refused + "\"}");
  EXPECT_EQ(engine.request(compare("2", book_, fifo_)),
            R"({"id":"2","type":"error","message":")" + refused + "\"}");

  // A viewport reads the workbooks again: one that became a FIFO since the compare.
  std::string after = dir_.file("after.xlsx");
  ASSERT_EQ(::link(book_.c_str(), after.c_str()), 0);
  std::string result = engine.request(compare("3", book_, after));
  EXPECT_EQ(result.rfind(R"({"id":"3","type":"result",)", 0), 0u) << result;
  ASSERT_EQ(std::rename(fifo_.c_str(), after.c_str()), 0);
  EXPECT_EQ(engine.request(R"({"type":"viewport","id":"4","sheet":"S","rowOffset":0,)"
                           R"("rowLimit":1,"columnOffset":0,"columnLimit":1})"),
            R"({"id":"4","type":"error","message":"not a regular file: )" + after + "\"}");

  SessionProcess::Ending end = engine.finish();
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.err, "");
}

}  // namespace
}  // namespace vemora
