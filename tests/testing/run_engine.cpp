/*
 * Starts a program with pipes as its three standard streams, serves them from a single poll loop
 * under one deadline, and turns the wait status into an EngineRun. Arguments and environment are
 * prepared before the fork, and the child is reaped only after the parent has closed its pipe
 * ends. Inside the loop a descriptor of -1 marks a finished stream. mask_seconds is separate: it
 * removes the varying elapsed time so that documents can be compared.
 */
#include "testing/run_engine.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <re2/re2.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace vemora::testing {

namespace {

// A second call on the same variable does nothing, so run_program can close all its ends after the
// loop without tracking which are still open.
void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Reads errno, so call it straight after the failing call, before anything else can change it.
[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

std::vector<std::string> child_environment(const std::vector<std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    // Whole names are compared: overriding PATH leaves PATH_INFO alone.
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& o : overrides) {
      if (std::string_view(o).substr(0, o.find('=')) == name) replaced = true;
    }
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

const char* engine_path() {
  return VEMORA_ENGINE_PATH;
}

EngineRun run_engine(const std::vector<std::string>& args, const RunOptions& options) {
  return run_program(engine_path(), args, options);
}

EngineRun run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the child from holding spare pipe ends after execve; with its own copy of
  // the stdin writing end it would never see end of file. The copies that dup2 makes on 0, 1 and 2
  // do not inherit the flag.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) fail("pipe");
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) fail("pipe");
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) fail("pipe");

  std::vector<std::string> argv_store;
  argv_store.reserve(args.size() + 1);
  argv_store.push_back(program);
  for (const auto& a : args) argv_store.push_back(a);
  std::vector<char*> argv;
  // Pointers are taken only once argv_store is complete, since a reallocation would invalidate
  // them. The store must live until the fork.
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Done before the fork, so that no process holds a reading end. out_fd then starts as -1, and
  // run.out stays empty.
  if (options.close_stdout) close_fd(out_pipe[0]);
  std::vector<std::string> env_store = child_environment(options.environment);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    // Child: only async-signal-safe calls from here on.
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    // Status 126 means the directory change failed and 127 that execve failed. A relative program
    // path is resolved after this step, against the new directory.
    if (!options.working_directory.empty() && ::chdir(options.working_directory.c_str()) != 0)
      ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }

  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  int in_fd = in_pipe[1];
  int out_fd = out_pipe[0];
  int err_fd = err_pipe[0];
  // Writes to a child that stopped reading must fail with EPIPE, not kill the test.
  struct sigaction ignore {
  }, previous{};
  // The disposition is process-wide, so the previous one is put back after the loop.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);

  EngineRun run;
  size_t written = 0;
  // With nothing to send, the child gets end of file at once; the loop closes this end only after
  // writing a last byte or on an error.
  if (options.stdin_data.empty()) close_fd(in_fd);
  // A blocking write of more than the pipe can take would stall here while the child waits for its
  // output to be read.
  if (in_fd >= 0) ::fcntl(in_fd, F_SETFL, O_NONBLOCK);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  char buf[65536];
  while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    // Finished streams are left out, so positions shift: without stdout, stderr is entry 0 and
    // stdin entry 1. An index of -1 means not polled.
    if (out_fd >= 0) fds[out_i = n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[err_i = n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[in_i = n++] = {in_fd, POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    // The output read so far is kept, and the waitpid below normally reports signal 9, giving
    // status 137.
    if (left <= 0) {
      ::kill(pid, SIGKILL);
      run.timed_out = true;
      break;
    }
    int r = ::poll(fds, n, static_cast<int>(left));
    if (r < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    auto drain = [&](int idx, int& fd, std::string& sink) {
      // A hang-up still leads to a read, because buffered bytes may remain; only a read of 0 marks
      // the end.
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t k = ::read(fd, buf, sizeof buf);
      if (k > 0) {
        sink.append(buf, static_cast<size_t>(k));
      } else if (k == 0 || errno != EINTR) {
        close_fd(fd);
      }
    };
    drain(out_i, out_fd, run.out);
    drain(err_i, err_fd, run.err);
    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t k =
          ::write(in_fd, options.stdin_data.data() + written, options.stdin_data.size() - written);
      if (k > 0) {
        // A write may take just part of the data, so the next one resumes at this offset.
        written += static_cast<size_t>(k);
        if (written == options.stdin_data.size()) close_fd(in_fd);
      } else if (k < 0 && errno != EINTR && errno != EAGAIN) {
        close_fd(in_fd);  // the child stopped reading
      }
    }
  }
  close_fd(in_fd);
  close_fd(out_fd);
  close_fd(err_fd);
  ::sigaction(SIGPIPE, &previous, nullptr);

  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) fail("waitpid");
  }
  if (WIFEXITED(wstatus)) {
    run.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    run.signaled = true;
    run.status = 128 + WTERMSIG(wstatus);
  }
  return run;
}

std::string mask_seconds(const std::string& document) {
  static const RE2 seconds(
      R"(^\{"seconds":((0|[1-9][0-9]*)\.[0-9]+|[1-9](\.[0-9]+)?e[-+][1-9][0-9]*),)");
  re2::StringPiece input(document);
  // Accepts 0.25 or 1.5e-7, but not 12 or 1e-07. The match includes the comma, which is why the
  // replacement writes it again: {"seconds":0.25,"a":1} becomes {"seconds":S,"a":1}.
  if (!RE2::Consume(&input, seconds)) {
    ADD_FAILURE() << "no seconds in the expected form: " << document.substr(0, 40);
    return document;
  }
  return "{\"seconds\":S," + std::string(input);
}

}  // namespace vemora::testing
