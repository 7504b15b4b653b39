// Files the engine writes (decrypted, merged, annotated packages): written beside their final
// path under a temporary name, created exclusively and never through a link, and renamed
// over the final path only when complete. A file dropped before commit() is removed.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "support/result.hpp"

namespace vemora {

// A file written beside its final path ("{path}.{pid}.tmp"), created exclusively
// (O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC) with the given mode after removing a stale regular file
// of that name, and renamed over the final path by commit(). Dropping it uncommitted
// removes the temporary file.
class OutputFile {
 public:
  static Result<OutputFile> create(const std::string& final_path, mode_t mode = 0666);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();

  const std::string& temp_path() const { return temp_path_; }
  int fd() const { return fd_; }
  Status write(std::string_view bytes);  // writes all, "{} (os error {})" on failure
  Status commit();                       // fsync, close, rename over the final path
  void discard();                        // close and remove the temporary file

 private:
  OutputFile(std::string final_path, std::string temp_path, int fd)
      : final_path_(std::move(final_path)), temp_path_(std::move(temp_path)), fd_(fd) {}
  std::string final_path_;
  std::string temp_path_;
  int fd_ = -1;
  bool done_ = false;
};

// True when both paths name one existing file (same device and inode).
bool same_existing_file(const std::string& a, const std::string& b);

}  // namespace vemora
