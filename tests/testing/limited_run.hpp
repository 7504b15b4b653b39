// Runs a program under a wall-clock and resident-memory ceiling and reports what it cost:
// its elapsed time, its peak resident memory, and the shape of its output (standard output
// is read as it comes and only its size, head and tail are kept, so that a document of
// gigabytes costs the test nothing). A child that passes either ceiling is killed at once,
// so that a run gone wrong neither stalls the suite nor takes the machine's memory.
//
//   LimitedRunOptions o;
//   o.kill_after_seconds = 20;
//   o.kill_above_mb = 1024;
//   LimitedRun r = run_limited(engine_path(), {"compare-xlsx", a, b}, o);
//   EXPECT_LE(r.seconds, 5.0);
//   EXPECT_LE(r.peak_mb, 512.0);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vemora::testing {

struct LimitedRunOptions {
  double kill_after_seconds = 60;
  double kill_above_mb = 2048;  // resident memory, sampled every few milliseconds
  // "NAME=value" entries set in the child's environment, over the test's own.
  std::vector<std::string> environment;
  // A file whose bytes the child reads on standard input; empty for /dev/null.
  std::string standard_input;
};

struct LimitedRun {
  int status = -1;  // exit status; 128 + the signal number when a signal ended it
  bool killed_for_time = false;
  bool killed_for_memory = false;
  double seconds = 0;      // from the start to the child's end
  double cpu_seconds = 0;  // user and system time of the child
  double peak_mb = 0;      // the larger of the kernel's peak and the highest sample
  uint64_t out_size = 0;   // bytes written to standard output
  uint64_t out_lines = 0;  // line ends written to standard output
  std::string out_head;    // its first bytes (at most 4096)
  std::string out_tail;    // its last bytes (at most 4096)
  std::string err;         // standard error (at most 64 KiB kept)
};

LimitedRun run_limited(const std::string& program, const std::vector<std::string>& args,
                       const LimitedRunOptions& options = {});

}  // namespace vemora::testing
