/*
 * Starts a program with its output and error on pipes and follows it from a single thread until it
 * has ended. One loop reaps the child without blocking, waits at most 5 ms for output, empties the
 * pipes, then samples memory and checks the ceilings. The loop ends once the child is reaped and
 * both pipes are at their end, so output still buffered at the exit is kept. A failed pipe, open,
 * fork, wait or poll call throws with the errno text.
 */
#include "testing/limited_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "testing/run_engine.hpp"

namespace vemora::testing {
namespace {

constexpr size_t kKeptOutput = 4096;
constexpr size_t kKeptError = 65536;

[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// The child's peak resident memory so far in kibibytes (VmHWM); 0 once it has exited.
uint64_t sampled_peak_kib(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  // The open fails once the process is gone, and a child that has exited but is not yet reaped has
  // no VmHWM line; both give 0.
  FILE* f = std::fopen(path, "re");
  if (f == nullptr) return 0;
  char line[256];
  uint64_t kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) {
      kib = std::strtoull(line + 6, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return kib;
}

// The -1 marks a finished pipe: drain and the poll set skip it, and a second call does nothing.
void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

}  // namespace

LimitedRun run_limited(const std::string& program, const std::vector<std::string>& args,
                       const LimitedRunOptions& options) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) fail("pipe");
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) fail("pipe");

  // The strings are all in place before their pointers are taken, since growing the vector could
  // move them. Both arrays are built before the fork because the child must not allocate.
  std::vector<std::string> argv_store{program};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store = child_environment(options.environment);
  std::vector<char*> envp;
  for (std::string& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  const char* input = options.standard_input.empty() ? "/dev/null" : options.standard_input.c_str();
  const int input_fd = ::open(input, O_RDONLY | O_CLOEXEC);
  if (input_fd < 0) fail("open standard input");

  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    // Child: only async-signal-safe calls from here on.
    ::dup2(input_fd, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(input_fd);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The parent's copies of the write ends had to be closed first, or its reads would never see the
  // end of file.
  int out_fd = out_pipe[0];
  int err_fd = err_pipe[0];
  ::fcntl(out_fd, F_SETFL, O_NONBLOCK);
  ::fcntl(err_fd, F_SETFL, O_NONBLOCK);

  LimitedRun run;
  const auto seconds_since = [&](Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
  };
  uint64_t peak_kib = 0;
  bool exited = false;
  int wstatus = 0;
  rusage usage{};
  Clock::time_point last_sample{};
  char buf[65536];

  // Reads at most 64 x 64 KiB = 4 MiB a call, so that a fast writer cannot keep the loop from
  // checking the ceilings.
  const auto drain = [&](int& fd, bool is_out) {
    for (int reads = 0; fd >= 0 && reads < 64; ++reads) {
      ssize_t k = ::read(fd, buf, sizeof buf);
      if (k > 0) {
        std::string_view chunk(buf, static_cast<size_t>(k));
        if (is_out) {
          if (run.out_head.size() < kKeptOutput) {
            run.out_head.append(chunk.substr(0, kKeptOutput - run.out_head.size()));
          }
          // With 4096 bytes held and a chunk of 100, the tail grows to 4196 and then loses its
          // first 100.
          run.out_tail.append(chunk.substr(chunk.size() - std::min(chunk.size(), kKeptOutput)));
          if (run.out_tail.size() > kKeptOutput) {
            run.out_tail.erase(0, run.out_tail.size() - kKeptOutput);
          }
          run.out_size += chunk.size();
          // memchr, not a counting loop: under the sanitizers a loop over every byte of a
          // document of hundreds of megabytes would slow the reader, and so the engine.
          for (const char *at = chunk.data(), *end = at + chunk.size();
               (at = static_cast<const char*>(
                    std::memchr(at, '\n', static_cast<size_t>(end - at)))) != nullptr;
               ++at) {
            ++run.out_lines;
          }
        } else if (run.err.size() < kKeptError) {
          run.err.append(chunk.substr(0, kKeptError - run.err.size()));
        }
      } else if (k == 0 || (errno != EINTR && errno != EAGAIN)) {
        close_fd(fd);
      } else if (errno == EAGAIN) {
        return;
      }
    }
  };

  while (true) {
    if (!exited) {
      // Once reaped, the pid may belong to another process, so it is no longer waited for, sampled
      // or killed.
      pid_t r = ::wait4(pid, &wstatus, WNOHANG, &usage);
      if (r == pid) {
        exited = true;
        run.seconds = seconds_since(start);
      } else if (r < 0 && errno != EINTR) {
        fail("wait4");
      }
    }
    if (exited && out_fd < 0 && err_fd < 0) break;
    pollfd fds[2];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (::poll(fds, n, 5) < 0 && errno != EINTR) fail("poll");
    drain(out_fd, true);
    drain(err_fd, false);
    if (exited) continue;
    if (seconds_since(last_sample) >= 0.005) {
      last_sample = Clock::now();
      peak_kib = std::max(peak_kib, sampled_peak_kib(pid));
      const bool too_long = seconds_since(start) > options.kill_after_seconds;
      const bool too_large = static_cast<double>(peak_kib) / 1024 > options.kill_above_mb;
      // The flags allow a single kill and keep its cause; both are set when one check finds both
      // ceilings passed. The child is reaped on a later pass.
      if ((too_long || too_large) && !run.killed_for_time && !run.killed_for_memory) {
        run.killed_for_time = too_long;
        run.killed_for_memory = too_large;
        ::kill(pid, SIGKILL);
      }
    }
  }
  close_fd(out_fd);
  close_fd(err_fd);

  if (WIFEXITED(wstatus)) {
    run.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    // A child killed by the loop gives 128 + 9 = 137.
    run.status = 128 + WTERMSIG(wstatus);
  }
  run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  // On Linux ru_maxrss is in kibibytes too, and it covers growth between the last sample and the
  // exit.
  peak_kib = std::max<uint64_t>(peak_kib, static_cast<uint64_t>(usage.ru_maxrss));
  run.peak_mb = static_cast<double>(peak_kib) / 1024;
  return run;
}

}  // namespace vemora::testing
