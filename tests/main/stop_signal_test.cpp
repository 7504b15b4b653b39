// Stopping the engine as the application (SIGTERM) and a terminal (SIGINT, SIGHUP) do: the
// process ends by that signal and leaves none of the files it was writing (the temporary
// output of a merge, an annotation or a decryption; the workbook session's spill file),
// and an output written earlier under the same name stays as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "testing/office_encryptor.hpp"
#include "testing/package_builder.hpp"
#include "testing/run_engine.hpp"
#include "testing/session_process.hpp"

namespace vemora {
namespace {

using testing::directory_names;
using testing::path_exists;
using testing::SessionProcess;
using testing::TempDir;
using testing::WorkbookBuilder;

constexpr const char* kEarlierOutput = "earlier output";

constexpr const char* kStyles =
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>)"
    R"(<fills count="2"><fill><patternFill patternType="none"/></fill>)"
    R"(<fill><patternFill patternType="gray125"/></fill></fills>)"
    R"(<borders count="1"><border/></borders>)"
    R"(<cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellXfs>)"
    R"(</styleSheet>)";

// Rows of ten numbers, enough to keep a command writing for a while after its temporary
// output appears; `edit` changes the numbers of every `edit`-th row (none when 0).
std::string big_sheet_data(int rows, int edit) {
  std::string xml;
  xml.reserve(static_cast<size_t>(rows) * 300);
  for (int r = 1; r <= rows; ++r) {
    std::string n = std::to_string(r);
    xml += "<row r=\"" + n + "\">";
    for (char col = 'A'; col < 'A' + 10; ++col) {
      int value = r * 10 + (col - 'A') + (edit != 0 && r % edit == 0 ? 7 : 0);
      xml += "<c r=\"";
      xml += col;
      xml += n + "\"><v>" + std::to_string(value) + "</v></c>";
    }
    xml += "</row>";
  }
  return xml;
}

WorkbookBuilder big_book(int edit) {
  WorkbookBuilder w;
  w.sheet("Small", R"(<row r="1"><c r="A1"><v>1</v></c></row>)")
      .sheet("Big", big_sheet_data(20000, edit))
      .styles(kStyles);
  return w;
}

// A run of the engine stopped by a signal while it wrote `temp_path`.
struct StoppedRun {
  // Whether the temporary file was there when the process stood still, so that the
  // signal reached it while it wrote. When not, the command had already finished with
  // the file and the run proves nothing.
  bool caught = false;
  SessionProcess::Ending end;
};

// Starts the engine with `args`, writes `input` to it and closes its standard input;
// halts the process (SIGSTOP) as soon as `temp_name(pid)` exists, looks whether the file
// is still there, then sends `signal` and lets the process go on.
template <class TempName>
StoppedRun stop_while_writing(const std::vector<std::string>& args, const std::string& input,
                              TempName temp_name, int signal) {
  StoppedRun run;
  SessionProcess engine(args);
  engine.send(input);
  engine.close_input();
  const std::string temp = temp_name(engine.pid());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    if (path_exists(temp)) {
      ::kill(engine.pid(), SIGSTOP);
      int status = 0;
      ::waitpid(engine.pid(), &status, WUNTRACED);
      run.caught = WIFSTOPPED(status) && path_exists(temp);
      ::kill(engine.pid(), signal);
      ::kill(engine.pid(), SIGCONT);
      break;
    }
    siginfo_t info{};
    bool ended =
        ::waitid(P_PID, static_cast<id_t>(engine.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == engine.pid();
    if (ended || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  run.end = engine.finish();
  return run;
}

class StopSignalTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    base_ = new std::string(big_book(0).build());
    ours_ = new std::string(big_book(3).build());
    theirs_ = new std::string(big_book(5).build());
  }
  static void TearDownTestSuite() {
    delete base_;
    delete ours_;
    delete theirs_;
  }

  // Runs the command until a run is caught while writing (a few tries: the command may
  // finish its file before the test sees it), then checks what it left.
  void expect_stopped_cleanly(const std::vector<std::string>& args, const std::string& input,
                              const std::vector<std::string>& inputs) {
    std::string output = dir_.write_file("out.xlsx", kEarlierOutput);
    std::vector<std::string> before = directory_names(dir_.path());
    auto temp_name = [&](pid_t pid) { return output + "." + std::to_string(pid) + ".tmp"; };
    StoppedRun run;
    for (int attempt = 0; attempt < 5 && !run.caught; ++attempt) {
      run = stop_while_writing(args, input, temp_name, SIGTERM);
      if (!run.caught) dir_.write_file("out.xlsx", kEarlierOutput);
    }
    ASSERT_TRUE(run.caught) << "the command never stood still while writing";
    EXPECT_EQ(run.end.status, 128 + SIGTERM);
    EXPECT_EQ(run.end.out, "");
    EXPECT_EQ(run.end.err, "");
    EXPECT_EQ(directory_names(dir_.path()), before);
    EXPECT_EQ(testing::read_file(output), kEarlierOutput);
    for (const std::string& path : inputs) EXPECT_TRUE(path_exists(path)) << path;
  }

  static std::string* base_;
  static std::string* ours_;
  static std::string* theirs_;
  TempDir dir_;
};

std::string* StopSignalTest::base_ = nullptr;
std::string* StopSignalTest::ours_ = nullptr;
std::string* StopSignalTest::theirs_ = nullptr;

TEST_F(StopSignalTest, MergeStoppedWhileWriting) {
  std::string base = dir_.write_file("base.xlsx", *base_);
  std::string ours = dir_.write_file("ours.xlsx", *ours_);
  std::string theirs = dir_.write_file("theirs.xlsx", *theirs_);
  expect_stopped_cleanly({"merge-xlsx-three-way", base, ours, theirs, dir_.file("out.xlsx")}, "",
                         {base, ours, theirs});
}

TEST_F(StopSignalTest, AnnotationStoppedWhileWriting) {
  std::string source = dir_.write_file("book.xlsx", *ours_);
  std::string changes = dir_.write_file(
      "changes.json", R"({"changes":[{"sheet":"Small","address":"A1","kind":"entered"}]})");
  expect_stopped_cleanly({"annotate-xlsx", source, dir_.file("out.xlsx"), changes}, "",
                         {source, changes});
}

TEST_F(StopSignalTest, DecryptionStoppedWhileWriting) {
  // A plain package large enough that writing it and flushing it to disk takes a while.
  std::string filler;
  filler.reserve(8 << 20);
  for (uint32_t x = 1; filler.size() < (8u << 20); x = x * 1103515245 + 12345)
    filler.push_back(static_cast<char>(x >> 16));
  WorkbookBuilder book;
  book.sheet("S", R"(<row r="1"><c r="A1"><v>1</v></c></row>)").part("xl/media/filler.bin", filler);
  testing::AgileOptions options;
  options.password = "pw";
  options.hash = "SHA1";
  options.key_bits = 128;
  options.spin_count = 1000;
  std::string source = dir_.write_file(
      "locked.xlsx", testing::encrypt_agile(book.method(zip::kMethodStored).build(), options));
  expect_stopped_cleanly({"decrypt-office", source, dir_.file("out.xlsx")}, "pw\n", {source});
}

TEST_F(StopSignalTest, SessionRemovesItsSpillFile) {
  WorkbookBuilder before, after;
  before.sheet("S", R"(<row r="1"><c r="A1"><v>1</v></c></row>)");
  after.sheet("S", R"(<row r="1"><c r="A1"><v>2</v></c></row>)");
  std::string before_path = dir_.file("before.xlsx");
  std::string after_path = dir_.file("after.xlsx");
  ASSERT_TRUE(before.write(before_path));
  ASSERT_TRUE(after.write(after_path));
  TempDir spill_dir;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    SessionProcess engine({"serve-xlsx"}, {"TMPDIR=" + spill_dir.path()});
    std::string reply = engine.request(R"({"type":"compare","id":"1","beforePath":")" +
                                       before_path + R"(","afterPath":")" + after_path + "\"}");
    EXPECT_EQ(reply.rfind(R"({"id":"1","type":"result",)", 0), 0u) << reply;
    EXPECT_EQ(directory_names(spill_dir.path()).size(), 1u);
    ::kill(engine.pid(), signal);
    SessionProcess::Ending end = engine.finish();
    EXPECT_EQ(end.status, 128 + signal);
    EXPECT_EQ(end.out, "");
    EXPECT_EQ(end.err, "");
    EXPECT_TRUE(directory_names(spill_dir.path()).empty());
  }
}

}  // namespace
}  // namespace vemora
