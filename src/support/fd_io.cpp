/*
 * Moves bytes between memory and file descriptors in loops that go on until the request is met,
 * and opens input files. The sequential writers share write_all_status, whose plain int each of
 * them turns into its own kind of report. The positioned variants have their own loops over pread
 * and pwrite, which leave the descriptor's file position alone. read_whole_file closes the
 * descriptor it opens, while functions that are given one leave it open.
 */
#include "support/fd_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/io_error.hpp"

namespace vemora {

namespace {

constexpr size_t kReadChunk = size_t{64} << 10;
constexpr std::string_view kFailedToWriteWholeBuffer = "failed to write whole buffer";

// A write(2) that took nothing for a non-empty buffer.
constexpr int kNothingWritten = -1;

// 0, an errno, or kNothingWritten.
int write_all_status(int fd, std::string_view bytes) {
  // An empty buffer returns 0 without a system call. Errno values are positive, so kNothingWritten
  // cannot be mistaken for one.
  while (!bytes.empty()) {
    ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Without this return, a write that keeps taking nothing would repeat forever.
    if (put == 0) return kNothingWritten;
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return 0;
}

}  // namespace

ssize_t read_some(int fd, void* data, size_t size) {
  for (;;) {
    ssize_t got = ::read(fd, data, size);
    // errno is meaningful only after a negative result, so it is not looked at otherwise.
    if (got >= 0 || errno != EINTR) return got;
  }
}

Status read_exact(int fd, void* data, size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t got = read_some(fd, p, size);
    if (got < 0) return error(io_error_message(errno));
    // The bytes read so far remain in the caller's buffer; a size of 0 succeeds without reading.
    if (got == 0) return error(kFailedToFillWholeBuffer);
    p += got;
    size -= static_cast<size_t>(got);
  }
  return {};
}

Status read_exact_at(int fd, void* data, size_t size, uint64_t offset) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t got = ::pread(fd, p, size, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return error(io_error_message(errno));
    }
    if (got == 0) return error(kFailedToFillWholeBuffer);
    p += got;
    size -= static_cast<size_t>(got);
    // Advances together with the buffer pointer, since pread does not move the file position
    // itself.
    offset += static_cast<uint64_t>(got);
  }
  return {};
}

Status read_to_end(int fd, std::string& out) {
  char buf[kReadChunk];
  for (;;) {
    ssize_t got = read_some(fd, buf, sizeof buf);
    // `out` keeps what was appended before the failure.
    if (got < 0) return error(io_error_message(errno));
    if (got == 0) return {};
    out.append(buf, static_cast<size_t>(got));
  }
}

std::string not_regular_file_message(const std::string& path) {
  return "not a regular file: " + path;
}

Result<int> open_input_file(const std::string& path) {
  int fd;
  do {
    // O_NOCTTY keeps a terminal named as input from becoming the controlling one, and O_CLOEXEC
    // keeps the descriptor out of executed programs.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  struct stat st;
  if (fd < 0) {
    // A socket cannot be opened at all (ENXIO): what the path names decides the text.
    int failure = errno;
    // stat may overwrite errno, which is why the open's own failure was saved first. A directory
    // falls through to that saved text.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      return error(not_regular_file_message(path));
    }
    return error(io_error_message(failure));
  }
  int failure = 0;
  // Examines the open descriptor and not the path, so the answer holds for the file actually
  // opened even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    failure = errno;
  } else if (S_ISDIR(st.st_mode)) {
    failure = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return error(not_regular_file_message(path));
  } else {
    int flags = ::fcntl(fd, F_GETFL);
    // Clears one flag and writes the others back as they were read.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) failure = errno;
  }
  if (failure != 0) {
    ::close(fd);
    return error(io_error_message(failure));
  }
  return fd;
}

Result<std::string> read_whole_file(const std::string& path) {
  VEMORA_TRY_ASSIGN(int fd, open_input_file(path));
  std::string text;
  struct stat st;
  // The size is only a hint for the reservation: if fstat fails or the file grows, the read still
  // runs to the end.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    text.reserve(static_cast<size_t>(st.st_size));
  // The status is held, not returned at once, so that the descriptor is closed on both outcomes.
  Status read = read_to_end(fd, text);
  ::close(fd);
  if (!read.ok()) return error(read.error());
  return text;
}

int write_all_or_errno(int fd, std::string_view bytes) {
  int status = write_all_status(fd, bytes);
  return status == kNothingWritten ? EIO : status;
}

Status write_all(int fd, std::string_view bytes) {
  int status = write_all_status(fd, bytes);
  if (status == 0) return {};
  if (status == kNothingWritten) return error(std::string(kFailedToWriteWholeBuffer));
  return error(io_error_message(status));
}

Status write_all_at(int fd, std::string_view bytes, uint64_t offset) {
  while (!bytes.empty()) {
    ssize_t put = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      return error(io_error_message(errno));
    }
    if (put == 0) return error(std::string(kFailedToWriteWholeBuffer));
    bytes.remove_prefix(static_cast<size_t>(put));
    // Keeps the offset in step with the bytes dropped above, so a short write resumes where it
    // stopped.
    offset += static_cast<uint64_t>(put);
  }
  return {};
}

Status write_standard_output(std::string_view bytes) {
  // Takes the errno form, so a write that takes nothing is reported with the system's text for
  // EIO.
  int status = write_all_or_errno(1, bytes);
  if (status == 0) return {};
  return error("failed to write standard output: " + io_error_message(status));
}

}  // namespace vemora
