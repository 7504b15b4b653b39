// Files the engine writes for the user (merged, annotated and decrypted packages): written
// beside their final path under a temporary name and moved into place only when complete,
// so the final path never holds a half-written file.
//
// The temporary file "{final}.{pid}.tmp" is created exclusively and never through a link
// planted at that name; a stale regular file of that name (left by a process that died) is
// removed first. Dropping an OutputFile that was not committed removes its temporary file,
// and so does a signal that stops the process (support/signal_cleanup.hpp).
//
//   auto out = OutputFile::create(path);
//   if (!out) return out.take_error();
//   VEMORA_TRY(out->write(bytes));
//   VEMORA_TRY(out->commit());
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "support/result.hpp"
#include "support/signal_cleanup.hpp"

namespace vemora {

class OutputFile {
 public:
  // Errors are the operating system's "{} (os error {})".
  static Result<OutputFile> create(const std::string& final_path, mode_t mode = 0666);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  const std::string& final_path() const { return final_path_; }
  const std::string& temp_path() const { return temp_path_; }
  // The open temporary file, positioned at its end; valid until commit() or discard().
  int fd() const { return fd_; }

  // Writes all of `bytes` at the current position.
  Status write(std::string_view bytes);
  // Flushes the file to disk, closes it and renames it over the final path. On failure the
  // temporary file is removed.
  Status commit();
  // Closes and removes the temporary file (also done by the destructor).
  void discard();

 private:
  OutputFile(std::string final_path, std::string temp_path, int fd, RemovedOnSignal entry)
      : final_path_(std::move(final_path)),
        temp_path_(std::move(temp_path)),
        fd_(fd),
        removed_on_signal_(std::move(entry)) {}

  std::string final_path_;
  std::string temp_path_;
  int fd_ = -1;
  bool pending_ = true;                // the temporary file exists and has not been renamed
  RemovedOnSignal removed_on_signal_;  // the temporary path, while pending_
};

// True when both paths name one existing file (the same device and inode), whatever their
// spelling and whatever links lead there.
bool same_existing_file(const std::string& a, const std::string& b);

}  // namespace vemora
