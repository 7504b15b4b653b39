#include "support/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "support/io_error.hpp"

namespace vemora {

Result<OutputFile> OutputFile::create(const std::string& final_path, mode_t mode) {
  std::string temp = final_path + "." + std::to_string(::getpid()) + ".tmp";
  struct stat st {};
  if (::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return error(io_error_message(errno));
  return OutputFile(final_path, std::move(temp), fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : final_path_(std::move(other.final_path_)),
      temp_path_(std::move(other.temp_path_)),
      fd_(other.fd_),
      done_(other.done_) {
  other.fd_ = -1;
  other.done_ = true;
}

OutputFile::~OutputFile() {
  discard();
}

Status OutputFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t k = ::write(fd_, bytes.data(), bytes.size());
    if (k < 0) {
      if (errno == EINTR) continue;
      return error(io_error_message(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(k));
  }
  return {};
}

Status OutputFile::commit() {
  if (::fsync(fd_) != 0) return error(io_error_message(errno));
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return error(io_error_message(errno));
  if (::rename(temp_path_.c_str(), final_path_.c_str()) != 0) return error(io_error_message(errno));
  done_ = true;
  return {};
}

void OutputFile::discard() {
  if (done_) return;
  done_ = true;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ::unlink(temp_path_.c_str());
}

bool same_existing_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace vemora
