// The files removed when a stop signal ends the process, tried in a child process: the
// entered files go, the released ones stay, the child ends by the signal itself, and a
// signal the process started with ignored stays ignored.
#include "support/signal_cleanup.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace vemora {
namespace {

bool exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

void touch(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd >= 0) ::close(fd);
}

TEST(SignalCleanupTest, StopSignalRemovesTheEnteredFilesAndEndsTheProcess) {
  char dir[] = "/tmp/signal-cleanup-test-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string writing = std::string(dir) + "/writing";
  const std::string renamed = std::string(dir) + "/renamed";
  const std::string other = std::string(dir) + "/other";
  struct Case {
    int signal;
    bool ignored_at_start;
  } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGHUP, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.ignored_at_start ? ", ignored" : ""));
    touch(other);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (c.ignored_at_start) ::signal(c.signal, SIG_IGN);
      install_signal_cleanup();
      RemovedOnSignal kept(renamed);
      touch(renamed);
      kept.release();  // as after its rename into place
      RemovedOnSignal entry(writing);
      touch(writing);
      RemovedOnSignal never_created(std::string(dir) + "/never");
      ::raise(c.signal);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (c.ignored_at_start) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_TRUE(exists(writing));
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
      EXPECT_FALSE(exists(writing));
    }
    EXPECT_TRUE(exists(renamed));
    EXPECT_TRUE(exists(other));
    ::unlink(writing.c_str());
    ::unlink(renamed.c_str());
    ::unlink(other.c_str());
  }
  ::rmdir(dir);
}

}  // namespace
}  // namespace vemora
