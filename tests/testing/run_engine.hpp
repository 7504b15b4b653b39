// Runs the real vemora-engine binary (or any program) as a child process with given
// arguments and standard input, and captures its standard output, standard error and
// exit status. Standard input is written while both outputs are read, so large inputs
// and outputs cannot deadlock.
//
//   EngineRun r = run_engine({"compare-xlsx", before, after});
//   EXPECT_EQ(r.status, 0);
//   EXPECT_EQ(r.out, "{...}\n");
//
//   RunOptions o;
//   o.stdin_data = frame_bytes;          // written, then standard input is closed
//   o.close_stdout = true;               // the child's first write to stdout fails (EPIPE)
//   EngineRun r = run_engine({}, o);     // no command word
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vemora::testing {

struct RunOptions {
  std::string stdin_data;         // written to the child's standard input, which is then closed
  bool close_stdout = false;      // close the reading end of stdout before the child writes
  std::string working_directory;  // empty: the test's own
  int timeout_seconds = 120;      // the child is killed (SIGKILL) after this long
  // "NAME=value" entries set in the child's environment, over the test's own.
  std::vector<std::string> environment;
};

// The test's environment with `overrides` ("NAME=value") set over it, for execve.
std::vector<std::string> child_environment(const std::vector<std::string>& overrides);

struct EngineRun {
  std::string out;
  std::string err;
  // The exit status when the child exited; 128 + the signal number when a signal ended it.
  int status = -1;
  bool signaled = false;  // ended by a signal (a crash, or the timeout's kill)
  bool timed_out = false;
};

// The path of the engine under test.
const char* engine_path();

// Runs the engine with `args` after the program name.
EngineRun run_engine(const std::vector<std::string>& args, const RunOptions& options = {});

// Runs `program` (a path) with `args` after the program name.
EngineRun run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// A compare document with its elapsed seconds replaced by S, after checking that they are
// written in the document's float form; a test failure when they are not.
std::string mask_seconds(const std::string& document);

}  // namespace vemora::testing
