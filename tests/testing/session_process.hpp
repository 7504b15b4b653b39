// A session command (or any command) run as a child process that a test talks to one line
// at a time, so that it can look at the file system between requests or signal the child.
//
//   SessionProcess engine({"serve-xlsx"}, {"TMPDIR=" + dir.path()});
//   std::string reply = engine.request(R"({"type":"close","id":"1"})");
//   SessionProcess::Ending end = engine.finish();   // closes standard input, waits
//   EXPECT_EQ(end.status, 0);
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemora::testing {

class SessionProcess {
 public:
  // Starts the engine with `args`; `environment` entries ("NAME=value") are set over the
  // test's own environment.
  explicit SessionProcess(const std::vector<std::string>& args,
                          const std::vector<std::string>& environment = {});
  ~SessionProcess();
  SessionProcess(const SessionProcess&) = delete;
  SessionProcess& operator=(const SessionProcess&) = delete;

  // Writes `bytes` to the child's standard input as they are.
  void send(std::string_view bytes);
  // The next line of standard output without its line feed; nothing (and a test failure)
  // when the output ends or nothing comes for `timeout_seconds`.
  std::optional<std::string> read_line(int timeout_seconds = 120);
  // Writes `line` and a line feed and returns the reply line ("" when none came).
  std::string request(std::string_view line);
  // Closes standard input (the child sees its end) without waiting.
  void close_input();

  struct Ending {
    int status = -1;  // exit status, or 128 + the signal
    std::string out;  // standard output not read by read_line
    std::string err;
  };
  // Closes standard input and waits for the child to end.
  Ending finish();

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string pending_;  // output read past the last line
  bool finished_ = false;
};

}  // namespace vemora::testing
