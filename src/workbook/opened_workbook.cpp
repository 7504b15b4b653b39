#include "workbook/opened_workbook.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <optional>
#include <utility>

#include "support/background_task.hpp"
#include "support/fd_io.hpp"
#include "support/io_error.hpp"
#include "workbook/package.hpp"
#include "workbook/shared_strings.hpp"
#include "workbook/sheet_list.hpp"

namespace vemora {

namespace {

// A file descriptor closed unless handed on.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

Result<std::vector<OpenedWorkbook>> open_workbooks(std::span<const std::string> paths) {
  // A directory is refused where its package would be read, after every other file has
  // been opened and measured, as it always was; its descriptor stays -1 until then.
  const std::string directory = io_error_message(EISDIR);
  std::vector<Descriptor> files;
  files.reserve(paths.size());
  for (const std::string& path : paths) {
    Result<int> fd = open_input_file(path);
    if (!fd.ok() && fd.error() != directory) return std::move(fd).take_error();
    files.emplace_back(fd.ok() ? *fd : -1);
  }
  std::vector<uint64_t> sizes;
  sizes.reserve(paths.size());
  for (const Descriptor& file : files) {
    struct stat st {};
    if (file.get() >= 0 && ::fstat(file.get(), &st) != 0) return error(io_error_message(errno));
    sizes.push_back(static_cast<uint64_t>(st.st_size));
  }
  std::vector<zip::Archive> archives;
  archives.reserve(paths.size());
  for (Descriptor& file : files) {
    if (file.get() < 0) return error(directory);
    VEMORA_TRY_ASSIGN(zip::Archive archive, zip::Archive::open_descriptor(file.release()));
    archives.push_back(std::move(archive));
  }
  for (const zip::Archive& archive : archives) VEMORA_TRY(validate_archive_limits(archive));
  std::vector<std::vector<SheetEntry>> sheets;
  sheets.reserve(paths.size());
  for (const zip::Archive& archive : archives) {
    VEMORA_TRY_ASSIGN(std::vector<SheetEntry> list, read_sheet_list(archive));
    sheets.push_back(std::move(list));
  }

  // Every table but the first is read on a thread of its own while the first is read
  // here; a fault of an earlier workbook's is still the one reported.
  std::deque<BackgroundTask<Result<SharedStringTable>>> later_strings;
  for (size_t i = 1; i < archives.size(); ++i) {
    const zip::Archive& archive = archives[i];
    later_strings.emplace_back([&archive] { return read_shared_strings(archive); });
  }
  std::vector<SharedStringTable> strings;
  strings.reserve(paths.size());
  for (size_t i = 0; i < archives.size(); ++i) {
    VEMORA_TRY_ASSIGN(SharedStringTable table,
                      i == 0 ? read_shared_strings(archives[0]) : later_strings[i - 1].take());
    strings.push_back(std::move(table));
  }
  std::vector<StyleList> styles;
  styles.reserve(paths.size());
  for (const zip::Archive& archive : archives) {
    VEMORA_TRY_ASSIGN(StyleList list, read_styles(archive));
    styles.push_back(std::move(list));
  }

  std::vector<OpenedWorkbook> books;
  books.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    books.push_back(OpenedWorkbook{paths[i], sizes[i], std::move(archives[i]), std::move(sheets[i]),
                                   std::move(strings[i]), std::move(styles[i])});
  }
  return books;
}

Result<OpenedWorkbook> open_workbook(const std::string& path) {
  VEMORA_TRY_ASSIGN(std::vector<OpenedWorkbook> books, open_workbooks({&path, 1}));
  return std::move(books.front());
}

}  // namespace vemora
