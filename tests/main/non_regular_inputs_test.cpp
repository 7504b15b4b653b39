// Inputs that are not regular files: a FIFO or a socket named as any input of any command,
// or as a workbook of a session request, ends with one error naming the path, instead of
// waiting for a writer that never comes or showing the failed open's text; a device is
// refused the same way, and a directory keeps the text it always had.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>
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

// Leaves a UNIX-domain socket at `path`; it stays there once its descriptor is closed.
void bind_socket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path) << path;
  path.copy(address.sun_path, path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::close(fd);
  ASSERT_EQ(bound, 0) << path;
}

class NonRegularInputsTest : public testing::WorkbookFilesTest {
 protected:
  void SetUp() override {
    WorkbookBuilder w;
    w.sheet("S", R"(<row r="1"><c r="A1"><v>1</v></c></row>)").styles("<styleSheet/>");
    book_ = write("book.xlsx", w);
    fifo_ = dir_.file("fifo");
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    socket_ = dir_.file("socket");
    ASSERT_NO_FATAL_FAILURE(bind_socket(socket_));
  }

  // The inputs each case is run with: opening the FIFO would wait for a writer, opening
  // the socket fails.
  std::vector<std::string> non_regular() const { return {fifo_, socket_}; }

  std::string book_;
  std::string fifo_;
  std::string socket_;
};

TEST_F(NonRegularInputsTest, EveryCommandInput) {
  const std::string b = book_;
  const std::string out = dir_.file("out.xlsx");
  const std::string changes = dir_.write_file("changes.json", R"({"changes":[]})");
  const std::string json = dir_.write_file("empty.json", "{}");
  const std::string not_regular = "vemora-engine: not a regular file: ";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  std::vector<Case> cases = {
      // A device is refused too; a directory and a missing file keep the texts they had.
      {{"compare-xlsx-three-way", b, b, b, "/dev/null"}, not_regular + "/dev/null"},
      {{"compare-xlsx", dir_.path(), b}, "vemora-engine: Is a directory (os error 21)"},
      {{"merge-xlsx-three-way", b, b, b, out, dir_.path()},
       "vemora-engine: Is a directory (os error 21)"},
      {{"compare-xlsx", dir_.file("missing.xlsx"), b},
       "vemora-engine: No such file or directory (os error 2)"},
      {{"decrypt-office", dir_.path(), out}, "vemora-engine: IO Error"},
      {{"decrypt-office", dir_.file("missing.xlsx"), out}, "vemora-engine: IO Error"},
  };
  for (const std::string& f : non_regular()) {
    const Case refused[] = {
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
    };
    cases.insert(cases.end(), std::begin(refused), std::end(refused));
  }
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
  auto viewport = [](const std::string& id) {
    return R"({"type":"viewport","id":")" + id +
           R"(","sheet":"S","rowOffset":0,"rowLimit":1,"columnOffset":0,"columnLimit":1})";
  };
  auto refused = [](const std::string& id, const std::string& path) {
    return R"({"id":")" + id + R"(","type":"error","message":"not a regular file: )" + path + "\"}";
  };
  int id = 0;
  for (const std::string& input : non_regular()) {
    SCOPED_TRACE(input);
    std::string n = std::to_string(++id);
    EXPECT_EQ(engine.request(compare(n, input, book_)), refused(n, input));
    n = std::to_string(++id);
    EXPECT_EQ(engine.request(compare(n, book_, input)), refused(n, input));

    // A viewport reads the workbooks again: one was replaced by `input` since the
    // compare.
    std::string after = dir_.file("after-" + std::to_string(id) + ".xlsx");
    ASSERT_EQ(::link(book_.c_str(), after.c_str()), 0);
    n = std::to_string(++id);
    std::string result = engine.request(compare(n, book_, after));
    EXPECT_EQ(result.rfind(R"({"id":")" + n + R"(","type":"result",)", 0), 0u) << result;
    ASSERT_EQ(std::rename(input.c_str(), after.c_str()), 0);
    n = std::to_string(++id);
    EXPECT_EQ(engine.request(viewport(n)), refused(n, after));
  }

  SessionProcess::Ending end = engine.finish();
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.err, "");
}

}  // namespace
}  // namespace vemora
