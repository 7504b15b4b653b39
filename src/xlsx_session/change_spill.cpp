/*
 * Writes the changes of a comparison as JSON lines into a newly created file and reads chosen
 * records back by the offsets noted while writing. spill_changes gets its file from
 * create_spill_file, fills it through a buffer and adds one index entry per record; SpillReader
 * later turns positions in that index into reads. An index fits only the file it was built with,
 * so both travel in one ChangeStore, whose ChangeLogFile deletes the file on release.
 */
#include "xlsx_session/change_spill.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>

#include "support/fd_io.hpp"
#include "support/io_error.hpp"
#include "xlsx_compare/comparison_report.hpp"

namespace vemora {
namespace {

constexpr size_t kWriteChunk = size_t{1} << 20;
// Records next to each other are read together up to this many bytes.
constexpr uint64_t kReadSpan = uint64_t{1} << 20;

// The position of `text` in `names`, appended when absent. The lists are short (sheets
// and kinds), and a change usually has the same sheet as the one before it.
uint32_t intern(std::vector<std::string>& names, std::string_view text, uint32_t& last) {
  // `last` holds the position the previous call found; for an empty list the bound check fails
  // before anything is indexed.
  if (last < names.size() && names[last] == text) return last;
  for (uint32_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return last = i;
  }
  names.emplace_back(text);
  return last = static_cast<uint32_t>(names.size() - 1);
}

}  // namespace

ChangeLogFile& ChangeLogFile::operator=(ChangeLogFile&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    // A moved-from string may still hold text, and the other owner would then unlink the file that
    // now belongs here.
    other.path_.clear();
    removed_on_signal_ = std::move(other.removed_on_signal_);
  }
  return *this;
}

void ChangeLogFile::release() {
  if (!path_.empty()) {
    ::unlink(path_.c_str());
    path_.clear();
  }
  // Dropped after the unlink, so that a stop signal arriving in between still finds the path
  // listed.
  removed_on_signal_.release();
}

Result<uint64_t> system_clock_nanoseconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // number.
  if (ns < 0) return error("second time provided was later than self");
  return static_cast<uint64_t>(ns);
}

std::string spill_directory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir && *dir) return dir;
  return "/tmp";
}

Result<CreatedSpillFile> create_spill_file(const std::string& directory, uint64_t pid,
                                           const SpillClock& clock) {
  std::optional<uint64_t> previous;
  int last_errno = EEXIST;
  for (int attempt = 0; attempt < kSpillNameAttempts; ++attempt) {
    VEMORA_TRY_ASSIGN(uint64_t nanos, clock());
    // Each attempt names a new file, even when the clock has not moved on.
    if (previous && nanos <= *previous) nanos = *previous + 1;
    // Two clock readings of 500 in a row thus try the names with 500 and then 501.
    previous = nanos;
    std::string path = directory;
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path += "vemora-changes-" + std::to_string(pid) + "-" + std::to_string(nanos) + ".ndjson";
    // Registered before the file exists, leaving no moment in which a signal could strand a
    // created file.
    RemovedOnSignal entry(path);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return CreatedSpillFile{ChangeLogFile(std::move(path), std::move(entry)), fd};
    last_errno = errno;
    if (last_errno == EINTR) continue;
    // Only a taken name or an interrupted call gets another attempt; other errors, such as a
    // missing directory, would meet the next name too.
    if (last_errno != EEXIST) break;
  }
  return error(io_error_message(last_errno));
}

Result<ChangeStore> spill_changes(const std::vector<CellChange>& changes,
                                  const std::string& directory, const SpillClock& clock) {
  VEMORA_TRY_ASSIGN(CreatedSpillFile created,
                    create_spill_file(directory, static_cast<uint64_t>(::getpid()), clock));
  ChangeStore store;
  store.file = std::move(created.file);
  // Declared after `store`, so on an error return the descriptor is closed first and the store
  // then removes the file.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{created.fd};

  store.index.reserve(changes.size());
  std::string buffer;
  buffer.reserve(kWriteChunk + 4096);
  uint64_t offset = 0;
  uint32_t last_sheet = 0;
  uint32_t last_kind = 0;
  for (const CellChange& change : changes) {
    size_t start = buffer.size();
    write_cell_change_json(change, buffer);
    size_t size = buffer.size() - start;
    if (size > std::numeric_limits<uint32_t>::max()) return error("change record is too large");
    buffer.push_back('\n');
    ChangeIndexEntry entry;
    entry.offset = offset;
    entry.size = static_cast<uint32_t>(size);
    entry.has_row = change.row.has_value();
    entry.row = change.row.value_or(0);
    entry.has_column = change.column.has_value();
    entry.column = change.column.value_or(0);
    entry.sheet = intern(store.sheet_names, change.sheet, last_sheet);
    uint32_t kind = intern(store.kind_names, change.kind, last_kind);
    VEMORA_CHECK(kind <= std::numeric_limits<uint16_t>::max(), "change kinds are few");
    entry.kind = static_cast<uint16_t>(kind);
    store.index.push_back(entry);
    // The extra byte is the line feed: records of 10 and 20 bytes start at 0 and 11, and the next
    // one at 32.
    offset += size + 1;
    // Offsets count all bytes produced, not those in the buffer, so emptying it here leaves them
    // right.
    if (buffer.size() >= kWriteChunk) {
      VEMORA_TRY(write_all(created.fd, buffer));
      buffer.clear();
    }
  }
  VEMORA_TRY(write_all(created.fd, buffer));
  return store;
}

Result<SpillReader> SpillReader::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return error(io_error_message(errno));
  return SpillReader(fd);
}

SpillReader::~SpillReader() {
  if (fd_ >= 0) ::close(fd_);
}

Status SpillReader::read(const std::vector<ChangeIndexEntry>& index,
                         const std::vector<size_t>& positions,
                         const std::function<Status(size_t, std::string_view)>& record) {
  size_t i = 0;
  while (i < positions.size()) {
    // A run of records that follow one another in the file.
    const ChangeIndexEntry& first = index[positions[i]];
    uint64_t end = first.offset + first.size;
    size_t j = i + 1;
    while (j < positions.size()) {
      const ChangeIndexEntry& next = index[positions[j]];
      // A neighbour starts one byte past `end`, after the line feed. The span limit is tested only
      // when a record is added, so a single larger record is still read, alone.
      if (next.offset != end + 1 || next.offset + next.size - first.offset > kReadSpan) break;
      end = next.offset + next.size;
      ++j;
    }
    buffer_.resize(static_cast<size_t>(end - first.offset));
    VEMORA_TRY(read_exact_at(fd_, buffer_.data(), buffer_.size(), first.offset));
    for (size_t k = i; k < j; ++k) {
      const ChangeIndexEntry& e = index[positions[k]];
      // The view points into `buffer_`, which the next run overwrites, so the callback must copy
      // what it wants to keep.
      VEMORA_TRY(record(positions[k], std::string_view(buffer_).substr(
                                          static_cast<size_t>(e.offset - first.offset), e.size)));
    }
    i = j;
  }
  return {};
}

}  // namespace vemora
