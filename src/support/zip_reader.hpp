// The zip container reader: central directory (zip64 included), entries in directory
// order, exact-name look-up, and streaming reads of stored and deflated entries that
// never deliver more than the declared size and check the CRC-32.
//
// Error texts: "invalid Zip archive: {}", "unsupported Zip archive: {}",
// "specified file not found in archive"; failures to open or read the file, a file that
// shrank under the reader included, are the input/output errors of support/io_error.hpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/byte_stream.hpp"
#include "support/result.hpp"

namespace vemora::zip {

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflated = 8;
inline constexpr const char* kFileNotFound = "specified file not found in archive";

// Read errors of an entry whose data disagree with its directory record.
inline constexpr const char* kEntryTooLong =
    "invalid Zip archive: entry data go on past the declared size";
inline constexpr const char* kEntryTooShort =
    "invalid Zip archive: entry data end before the declared size";
inline constexpr const char* kTruncatedDeflate =
    "invalid Zip archive: compressed data end inside the deflate stream";
inline constexpr const char* kCorruptDeflate = "invalid Zip archive: corrupt deflate stream";
inline constexpr const char* kChecksumMismatch = "invalid Zip archive: checksum mismatch";

// One record of the central directory.
struct EntryInfo {
  std::string name;  // as stored (CP437 names without the UTF-8 flag are decoded to UTF-8)
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint64_t local_header_offset = 0;
  uint16_t flags = 0;
};

class Source;  // random access to the archive bytes (a file or memory)

// Streaming reader of one entry. It borrows its archive, which must outlive it.
class EntryReader final : public ByteStream {
 public:
  ~EntryReader() override;
  EntryReader(EntryReader&&) noexcept;
  EntryReader& operator=(EntryReader&&) noexcept;

  // Reads up to `n` decompressed bytes; 0 at the end. Data past the declared size, an
  // entry that ends short, a corrupt deflate stream and a CRC-32 mismatch are errors.
  // A reader from Archive::open_raw delivers the compressed bytes as stored instead,
  // after checking them as above, so its last read fails on a bad entry.
  Result<size_t> read(char* buf, size_t n) override;

  const EntryInfo& info() const;

 private:
  friend class Archive;
  struct Impl;
  explicit EntryReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// An open archive does not change: its directory is read once, and every read of an
// entry goes through an EntryReader of its own, which keeps its own position and state
// and reads the bytes with pread (a file) or from the buffer (memory) at its own offsets.
// So one Archive may be read from several threads at once, each with its own readers; an
// EntryReader belongs to one thread at a time, and the archive must outlive its readers.
class Archive {
 public:
  // Opens the file through open_input_file (support/fd_io.hpp): a regular file only.
  static Result<Archive> open_file(const std::string& path);
  // As open_file over a file already open for reading; the archive owns `fd` from the
  // call on (it is closed on failure too).
  static Result<Archive> open_descriptor(int fd);
  static Result<Archive> open_memory(std::string bytes);
  // As above over bytes the caller keeps alive (and unchanged) for the archive's lifetime.
  static Result<Archive> open_borrowed(std::string_view bytes);

  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();

  size_t size() const { return entries_.size(); }
  const EntryInfo& entry(size_t index) const { return entries_[index]; }
  const std::vector<EntryInfo>& entries() const { return entries_; }

  // The index of the first entry whose name equals `name` byte for byte.
  std::optional<size_t> find(std::string_view name) const;

  // The archive's bytes when it was opened from memory; empty for a file.
  std::string_view memory_bytes() const;

  // Checks the local header and the method (stored or deflated) and starts a read.
  Result<EntryReader> open(size_t index) const;
  // As above by exact name; a missing name fails with kFileNotFound.
  Result<EntryReader> open(std::string_view name) const;
  // As open(index), but the reader delivers the entry's compressed bytes (exactly
  // compressed_size of them) while it inflates them aside to check sizes and CRC-32.
  Result<EntryReader> open_raw(size_t index) const;

 private:
  Archive() = default;
  Status read_directory();
  std::unique_ptr<Source> source_;
  std::vector<EntryInfo> entries_;
  // Entry indexes ordered by (name, index), for exact look-up of the first entry.
  std::vector<size_t> by_name_;
};

// Reads a whole entry into `out` (appending).
Status read_to_end(EntryReader& reader, std::string& out);

}  // namespace vemora::zip
