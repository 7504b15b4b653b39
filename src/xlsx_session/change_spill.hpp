// The spill file of the workbook session: every change of a comparison as one JSON line
// in a private file of the temporary directory, and the small in-memory index through
// which pages of them are read back by seeking to their offsets.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "support/signal_cleanup.hpp"
#include "xlsx_compare/comparison_types.hpp"

namespace vemora {

// Owns the path of a spill file; the file is removed when the owner is released (a
// failure to remove it is ignored), or when a signal stops the process.
class ChangeLogFile {
 public:
  ChangeLogFile() = default;
  // `entry` holds `path` in the table of files removed on a stop signal.
  ChangeLogFile(std::string path, RemovedOnSignal entry)
      : path_(std::move(path)), removed_on_signal_(std::move(entry)) {}
  ChangeLogFile(ChangeLogFile&& other) noexcept
      : path_(std::move(other.path_)), removed_on_signal_(std::move(other.removed_on_signal_)) {
    other.path_.clear();
  }
  ChangeLogFile& operator=(ChangeLogFile&& other) noexcept;
  ChangeLogFile(const ChangeLogFile&) = delete;
  ChangeLogFile& operator=(const ChangeLogFile&) = delete;
  ~ChangeLogFile() { release(); }

  const std::string& path() const { return path_; }
  // Removes the file now.
  void release();

 private:
  std::string path_;
  RemovedOnSignal removed_on_signal_;
};

// One spilled change. Kept to 32 bytes: an index holds one per change.
struct ChangeIndexEntry {
  uint64_t offset = 0;  // of the record's first byte in the spill file
  uint32_t size = 0;    // of the record, without its line feed
  uint32_t row = 0;     // display row, valid when has_row
  uint32_t column = 0;  // display column, valid when has_column
  uint32_t sheet = 0;   // position of the change's sheet in the sheet names
  uint16_t kind = 0;    // position of the change's kind in the kind names
  bool has_row = false;
  bool has_column = false;

  std::optional<uint32_t> display_row() const {
    return has_row ? std::optional<uint32_t>(row) : std::nullopt;
  }
  std::optional<uint32_t> display_column() const {
    return has_column ? std::optional<uint32_t>(column) : std::nullopt;
  }
};
static_assert(sizeof(ChangeIndexEntry) <= 32);

// The spill file of one comparison and its index.
struct ChangeStore {
  ChangeLogFile file;
  std::vector<std::string> sheet_names;  // distinct sheet texts, in order of first appearance
  std::vector<std::string> kind_names;   // distinct kind texts, in order of first appearance
  std::vector<ChangeIndexEntry> index;   // one entry per change, in the changes' order

  const std::string& sheet_of(const ChangeIndexEntry& e) const { return sheet_names[e.sheet]; }
  const std::string& kind_of(const ChangeIndexEntry& e) const { return kind_names[e.kind]; }
};

// The clock that names spill files: nanoseconds since the epoch, or the clock's error.
using SpillClock = std::function<Result<uint64_t>()>;
Result<uint64_t> system_clock_nanoseconds();

// The directory for spill files: $TMPDIR when set and not empty, else "/tmp".
std::string spill_directory();

// How many names are tried before creating a spill file fails.
inline constexpr int kSpillNameAttempts = 8;

// Creates a new spill file "vemora-changes-{pid}-{nanoseconds}.ndjson" in `directory`,
// exclusively (never through an existing name or link) with permission bits 0600, open
// for writing. A name that exists is retried with a later clock reading. Gives the owner
// of the path and the open descriptor (the caller closes it), or the system's text.
struct CreatedSpillFile {
  ChangeLogFile file;
  int fd = -1;
};
Result<CreatedSpillFile> create_spill_file(const std::string& directory, uint64_t pid,
                                           const SpillClock& clock);

// Writes every change as its JSON record and a line feed into a new spill file in
// `directory` and builds the index. Errors (the session ends on them): the clock's
// "second time provided was later than self", the system's text of a failed creation or
// write ("failed to write whole buffer" when no byte is taken), "change record is too
// large". A file that was created is removed again on failure.
Result<ChangeStore> spill_changes(const std::vector<CellChange>& changes,
                                  const std::string& directory, const SpillClock& clock);

// Reads records back. Opened for one request at a time.
class SpillReader {
 public:
  static Result<SpillReader> open(const std::string& path);
  SpillReader(SpillReader&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  SpillReader& operator=(SpillReader&&) = delete;
  ~SpillReader();

  // Calls `record(position, text)` for each entry of `positions` (indexes into `index`,
  // ascending), reading records that lie next to each other in one read. Errors: the
  // system's text, "failed to fill whole buffer" for a file shorter than the index says,
  // or the callback's error.
  Status read(const std::vector<ChangeIndexEntry>& index, const std::vector<size_t>& positions,
              const std::function<Status(size_t, std::string_view)>& record);

 private:
  explicit SpillReader(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace vemora
