/*
 * Runs the engine as a child with a pipe on each standard stream and passes lines between it and a
 * test. Output goes through pending_, which keeps bytes read past the last line handed out, so
 * read_line looks there before it reads and finish puts it in front of the rest. finish closes the
 * input before it reads to the end and waits, and sets finished_ so that the destructor leaves the
 * child alone.
 */
#include "testing/session_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "testing/run_engine.hpp"

namespace vemora::testing {
namespace {

// Resetting the caller's variable makes a second call harmless: close_input and then finish both
// close in_fd_, and by then the number could belong to another file.
void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

std::string read_rest(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t k = ::read(fd, buf, sizeof buf);
    if (k > 0) {
      out.append(buf, static_cast<size_t>(k));
    } else if (k == 0 || errno != EINTR) {
      return out;
    }
  }
}

}  // namespace

SessionProcess::SessionProcess(const std::vector<std::string>& args,
                               const std::vector<std::string>& environment) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec drops the original pipe ends at execve, while the dup2 copies on 0, 1 and 2
  // stay. Otherwise the child would hold the write end of its own input and never see it end.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::vector<std::string> argv_store{engine_path()};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argv_store, which must not change until execve has run.
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store = child_environment(environment);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // SIGPIPE goes back to its default because an ignored signal stays ignored across execve, and an
  // earlier SessionProcess leaves it ignored here. Status 127 means that execve failed.
  if (pid_ == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  in_fd_ = in_pipe[1];
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  ::signal(SIGPIPE, SIG_IGN);
}

SessionProcess::~SessionProcess() {
  if (!finished_) {
    ::kill(pid_, SIGKILL);
    finish();
  }
}

void SessionProcess::send(std::string_view bytes) {
  while (!bytes.empty() && in_fd_ >= 0) {
    ssize_t k = ::write(in_fd_, bytes.data(), bytes.size());
    if (k < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "the session stopped reading its input";
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(k));
  }
}

std::optional<std::string> SessionProcess::read_line(int timeout_seconds) {
  // The deadline covers the whole line, so output that trickles in without a line feed does not
  // extend it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  for (;;) {
    size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      // One read may bring several lines: from "a\nb\n" this call returns "a" and leaves "b\n" for
      // the next.
      pending_.erase(0, end + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      ADD_FAILURE() << "no reply line within " << timeout_seconds << " s";
      return std::nullopt;
    }
    pollfd p{out_fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char buf[65536];
    ssize_t k = ::read(out_fd_, buf, sizeof buf);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      ADD_FAILURE() << "the session's output ended";
      return std::nullopt;
    }
    pending_.append(buf, static_cast<size_t>(k));
  }
}

std::string SessionProcess::request(std::string_view line) {
  std::string bytes(line);
  bytes.push_back('\n');
  send(bytes);
  return read_line().value_or("");
}

void SessionProcess::close_input() {
  close_fd(in_fd_);
}

SessionProcess::Ending SessionProcess::finish() {
  Ending ending;
  close_fd(in_fd_);
  ending.out = pending_ + read_rest(out_fd_);
  pending_.clear();
  ending.err = read_rest(err_fd_);
  close_fd(out_fd_);
  close_fd(err_fd_);
  int wstatus = 0;
  while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) ending.status = WEXITSTATUS(wstatus);
  // A child ended by SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(wstatus)) ending.status = 128 + WTERMSIG(wstatus);
  finished_ = true;
  return ending;
}

}  // namespace vemora::testing
