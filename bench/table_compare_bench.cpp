// Feeds a table session request stream (a file) to the engine's serve-table and prints
// the whole session's wall time, the time the finish request took (from the reply before
// it to its result reply) and the peak resident memory:
//
//   table_compare_bench ENGINE REQUESTS
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: table_compare_bench ENGINE REQUESTS\n");
    return 2;
  }
  int input = open(argv[2], O_RDONLY);
  int pipe_fds[2];
  if (input < 0 || pipe(pipe_fds) != 0) {
    std::perror("table_compare_bench");
    return 1;
  }
  using Clock = std::chrono::steady_clock;
  Clock::time_point start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(input, 0);
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    execl(argv[1], argv[1], "serve-table", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_fds[1]);
  std::string line;
  Clock::time_point last_reply = start;
  double finish_seconds = -1;
  bool failed = false;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    Clock::time_point now = Clock::now();
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] != '\n') {
        if (line.size() < 64) line.push_back(buffer[i]);
        continue;
      }
      if (line.find("\"type\":\"error\"") != std::string::npos) failed = true;
      if (line.rfind("{\"id\":\"f\",\"type\":\"result\"", 0) == 0)
        finish_seconds = std::chrono::duration<double>(now - last_reply).count();
      last_reply = now;
      line.clear();
    }
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed || finish_seconds < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "table_compare: the session failed\n");
    return 1;
  }
  std::printf("table_compare: %.3f s\n", seconds);
  std::printf("table_compare_finish: %.3f s\n", finish_seconds);
  std::printf("table_compare_peak_rss: %.1f MB\n", usage.ru_maxrss / 1024.0);
  return 0;
}
