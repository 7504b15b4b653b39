/*
 * Output is staged in a process-specific temporary file beside the target, written through one
 * descriptor and renamed over the target at commit. The descriptor and the pending flag carry the
 * state: creation yields both, writing needs the descriptor open, and a commit needs both and
 * gives them up. A failed commit, a move assignment and destruction all go through discard(),
 * which acts only on what is still held.
 */
#include "support/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "support/fd_io.hpp"
#include "support/io_error.hpp"

namespace vemora {

Result<OutputFile> OutputFile::create(const std::string& final_path, mode_t mode) {
  std::string temp = final_path + "." + std::to_string(::getpid()) + ".tmp";
  // Registered before the file is created, so it never exists under an unregistered name.
  RemovedOnSignal entry(temp);
  // A regular file of this name can only be left over from an earlier process with our id;
  // anything else (a link, a directory) is left alone and makes the exclusive create fail.
  struct stat st;
  if (::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(temp.c_str());
  int fd;
  do {
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return error(io_error_message(errno));
  return OutputFile(final_path, std::move(temp), fd, std::move(entry));
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : final_path_(std::move(other.final_path_)),
      temp_path_(std::move(other.temp_path_)),
      fd_(std::exchange(other.fd_, -1)),
      pending_(std::exchange(other.pending_, false)),
      removed_on_signal_(std::move(other.removed_on_signal_)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    // Lets go of this object's own descriptor and temporary file before their only record is
    // overwritten.
    discard();
    final_path_ = std::move(other.final_path_);
    temp_path_ = std::move(other.temp_path_);
    fd_ = std::exchange(other.fd_, -1);
    pending_ = std::exchange(other.pending_, false);
    removed_on_signal_ = std::move(other.removed_on_signal_);
  }
  return *this;
}

OutputFile::~OutputFile() {
  discard();
}

Status OutputFile::write(std::string_view bytes) {
  VEMORA_CHECK(fd_ >= 0, "write to an output file that is closed");
  return write_all(fd_, bytes);
}

Status OutputFile::commit() {
  VEMORA_CHECK(fd_ >= 0 && pending_, "output file committed twice");
  int failure = 0;
  // Syncing comes before the rename, so the final name is not given to data that failed to reach
  // the disk. The first errno is kept as the one reported.
  if (::fsync(fd_) != 0) failure = errno;
  if (::close(fd_) != 0 && failure == 0) failure = errno;
  // Cleared even if close() failed, so discard() cannot close a number that may since belong to
  // another file.
  fd_ = -1;
  if (failure == 0 && ::rename(temp_path_.c_str(), final_path_.c_str()) != 0) failure = errno;
  if (failure != 0) {
    discard();
    return error(io_error_message(failure));
  }
  pending_ = false;
  removed_on_signal_.release();
  return {};
}

void OutputFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (pending_) {
    ::unlink(temp_path_.c_str());
    pending_ = false;
  }
  removed_on_signal_.release();
}

bool same_existing_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace vemora
