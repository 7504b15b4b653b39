// Reads and writes on file descriptors: whole transfers through pipes and files, and the
// texts of their failures.
#include "support/fd_io.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace vemora {
namespace {

// Owns both ends of a pipe. An end that is closed holds -1, so a test can close one side early and
// the destructor then closes just what is left, never the same descriptor number twice.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    // EXPECT rather than ASSERT, because a fatal assertion returns from the enclosing function and
    // cannot be used in a constructor.
    EXPECT_EQ(::pipe(fds), 0);
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

TEST(FdIoTest, MovesWholeBuffersThroughAPipe) {
  // More than a pipe holds, so that the writes are short and continued.
  std::string sent(1 << 20, '\0');
  // 7 is odd, so the pattern runs through all 256 byte values, zero included, before it repeats.
  // Lost or shifted bytes show up in the final comparison.
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7);
  Pipe pipe;
  // The writer needs its own thread: once the pipe is full, write_all waits until someone drains
  // it, and on a single thread nobody would.
  std::thread writer([&] {
    Status written = write_all(pipe.write, sent);
    EXPECT_TRUE(written.ok()) << written.error();
    // read_to_end finishes when the last write end is closed. Without this it would wait forever
    // after the final byte.
    pipe.close_write();
  });
  std::string head(1000, '\0');
  // Takes exactly the first 1000 bytes and must leave the following ones in the pipe, which head +
  // rest verifies below.
  ASSERT_TRUE(read_exact(pipe.read, head.data(), head.size()).ok());
  std::string rest;
  Status read = read_to_end(pipe.read, rest);
  // Joined before the result is asserted, since returning from the test with a joinable
  // std::thread would terminate the process.
  writer.join();
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(head + rest, sent);
}

// SIGPIPE is ignored first because its default action kills the process. Ignored, a write without
// a reader fails with EPIPE, which can be checked.
TEST(FdIoTest, FailuresGiveTheirTexts) {
  ::signal(SIGPIPE, SIG_IGN);
  {
    SCOPED_TRACE("input ends before the buffer is full");
    Pipe pipe;
    ASSERT_TRUE(write_all(pipe.write, "abc").ok());
    pipe.close_write();
    char buffer[4];
    // Three bytes are available and four are wanted, so the end of input arrives with one byte
    // still to fill.
    Status read = read_exact(pipe.read, buffer, sizeof buffer);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), "failed to fill whole buffer");
  }
  {
    SCOPED_TRACE("reader gone");
    Pipe pipe;
    pipe.close_read();
    Status written = write_all(pipe.write, "abc");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "Broken pipe (os error 32)");
    // The same failure through the variant that returns the bare errno value instead of a text.
    EXPECT_EQ(write_all_or_errno(pipe.write, "abc"), EPIPE);
  }
  {
    SCOPED_TRACE("missing file");
    Result<std::string> text = read_whole_file("/nonexistent/fd-io-test");
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error(), "No such file or directory (os error 2)");
  }
  {
    SCOPED_TRACE("directory");
    Result<std::string> text = read_whole_file("/");
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error(), "Is a directory (os error 21)");
  }
}

TEST(FdIoTest, ReadsAWholeFileAndReadsAndWritesAtAnOffset) {
  char path[] = "/tmp/fd-io-test-XXXXXX";
  // mkstemp replaces the X characters in place, so path must be a writable array; from here on it
  // holds the real file name.
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string content = "0123456789" + std::string(100000, 'q');
  ASSERT_TRUE(write_all(fd, content).ok());
  // Opened again by name, so the read starts at byte 0 although the offset of fd is at the end
  // after the write.
  Result<std::string> whole = read_whole_file(path);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(*whole, content);
  char part[4];
  // The leading digits equal their own offsets: four bytes from offset 3 are "3456". Writing "ab"
  // at offset 4 then replaces the 4 and the 5, giving "3ab6".
  ASSERT_TRUE(read_exact_at(fd, part, sizeof part, 3).ok());
  EXPECT_EQ(std::string(part, 4), "3456");
  ASSERT_TRUE(write_all_at(fd, "ab", 4).ok());
  ASSERT_TRUE(read_exact_at(fd, part, sizeof part, 3).ok());
  EXPECT_EQ(std::string(part, 4), "3ab6");
  // The content has 100010 bytes, so two remain from offset 100008 while four are asked for.
  Status past = read_exact_at(fd, part, sizeof part, content.size() - 2);
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error(), "failed to fill whole buffer");
  ::close(fd);
  ::unlink(path);
}

// A plain open(2) for reading on a FIFO waits for a writer. None exists here, so an implementation
// that blocks would hang this test instead of failing it.
TEST(FdIoTest, InputFilesAreRegularFilesOpenedWithoutBlocking) {
  char dir[] = "/tmp/fd-io-test-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string fifo = std::string(dir) + "/fifo";
  const std::string socket = std::string(dir) + "/socket";
  const std::string file = std::string(dir) + "/file";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A bound socket stays on disk after its descriptor is closed; open(2) on it fails.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, to leave room for the terminating NUL. string::copy adds none; it comes from
  // the zero-initialised address.
  ASSERT_LT(socket.size(), sizeof address.sun_path);
  socket.copy(address.sun_path, socket.size());
  int bound = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(bound, 0);
  ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(bound);
  int made = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(made, 0);
  ::close(made);

  Result<int> regular = open_input_file(file);
  ASSERT_TRUE(regular.ok()) << regular.error();
  // The descriptor handed back must be read-only with O_NONBLOCK off, so callers get ordinary
  // blocking reads.
  EXPECT_EQ(::fcntl(*regular, F_GETFL) & (O_NONBLOCK | O_ACCMODE), O_RDONLY);
  ::close(*regular);

  // The FIFO, the socket and the device are refused for their type with the path in the text,
  // while a directory and a missing path give the system's error text.
  struct Case {
    std::string path, error;
  } cases[] = {
      {fifo, "not a regular file: " + fifo},
      {socket, "not a regular file: " + socket},
      {"/dev/null", "not a regular file: /dev/null"},
      {dir, "Is a directory (os error 21)"},
      {std::string(dir) + "/missing", "No such file or directory (os error 2)"},
  };
  // Both entry points must refuse each path with the same text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<int> opened = open_input_file(c.path);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), c.error);
    Result<std::string> text = read_whole_file(c.path);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error(), c.error);
  }
  ::unlink(fifo.c_str());
  ::unlink(socket.c_str());
  ::unlink(file.c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace vemora
