// The compound-file reader: a file system of storages and streams inside one file of
// fixed-size sectors (header, DIFAT, FAT, mini FAT, mini stream, directory). Used for
// VBA projects and for encrypted Office files.
//
// The reader keeps its own copy of the bytes (or borrows the caller's) and never trusts
// them: sector chains that loop or leave the file, directory entries whose sizes or
// starting sectors do not fit, and mini-stream references out of range are error texts. No read
// allocates more than the stream it returns, and a stream can never be larger than the file that
// holds it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace vemora::cfb {

inline constexpr uint32_t kNoStream = 0xFFFFFFFF;
inline constexpr uint32_t kMaxRegularSector = 0xFFFFFFFA;
inline constexpr uint32_t kDifatSector = 0xFFFFFFFC;
inline constexpr uint32_t kFatSector = 0xFFFFFFFD;
inline constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr uint32_t kFreeSector = 0xFFFFFFFF;
inline constexpr uint32_t kMiniStreamCutoff = 4096;

enum class EntryType : uint8_t { kUnused = 0, kStorage = 1, kStream = 2, kRoot = 5 };

// One record of the directory. Entry 0 is the root storage.
struct DirectoryEntry {
  std::u16string name;  // as stored, without the terminating null
  EntryType type = EntryType::kUnused;
  uint32_t left = kNoStream;
  uint32_t right = kNoStream;
  uint32_t child = kNoStream;
  uint32_t start_sector = kEndOfChain;
  uint64_t size = 0;
};

class CompoundFile {
 public:
  // Parses the header, the sector tables and the directory of `bytes`.
  static Result<CompoundFile> open(std::string bytes);
  // As above over bytes the caller keeps alive (and unchanged) for the file's lifetime.
  static Result<CompoundFile> open_borrowed(std::string_view bytes);
  // The checks of open() on the fixed header alone (signature, version, byte order, sector
  // sizes), which tell a file that is no compound file from a damaged one.
  static Status check_header(std::string_view bytes);

  const std::vector<DirectoryEntry>& entries() const { return entries_; }
  const DirectoryEntry& entry(uint32_t id) const { return entries_[id]; }

  // The entry's name as UTF-8 (unpaired surrogates become U+FFFD).
  std::string name_utf8(uint32_t id) const;

  // The members of a storage (or of the root), in directory-tree order. A corrupt tree
  // (a sibling or child index outside the directory) is an error; a node reached twice
  // is visited once.
  Result<std::vector<uint32_t>> children(uint32_t storage) const;

  // The member of `storage` named `name`, compared as the format compares names:
  // code point by code point after upper-casing. Nothing when there is none.
  Result<std::optional<uint32_t>> find_child(uint32_t storage, std::u16string_view name) const;
  Result<std::optional<uint32_t>> find_child(uint32_t storage, std::string_view utf8_name) const;

  // Follows a "/"-separated path of names from the root.
  Result<std::optional<uint32_t>> find_path(std::string_view utf8_path) const;

  // The whole content of a stream entry. Streams below the mini-stream cutoff are read
  // from the mini stream. A stream larger than `max_size` is refused before anything is
  // allocated.
  Result<std::string> read_stream(uint32_t id, uint64_t max_size = UINT64_MAX) const;

  // The pieces of the file that hold a stream entry, in order, with sectors that follow
  // each other in the file joined into one piece; views into the file's bytes. The same
  // checks as read_stream(), without copying the stream.
  Result<std::vector<std::string_view>> stream_extents(uint32_t id) const;

  uint16_t major_version() const { return major_version_; }
  uint32_t sector_size() const { return sector_size_; }

 private:
  CompoundFile() = default;
  static Result<CompoundFile> open_view(std::string_view bytes,
                                        std::shared_ptr<const std::string> owned);

  Status load_fat();
  Status load_directory();
  Status load_mini_stream();

  // The sectors of the chain that starts at `start` in `table` (FAT or mini FAT), whose
  // sectors are numbered below `sector_count`. With `wanted`, exactly that many sectors
  // are taken; without it, the chain is followed to its end.
  Result<std::vector<uint32_t>> chain(const std::vector<uint32_t>& table, uint32_t start,
                                      uint64_t sector_count, std::optional<uint64_t> wanted,
                                      const char* what) const;
  // Offset of regular sector `sector` in the file; the whole span of `length` bytes from
  // there lies inside the file.
  Result<uint64_t> sector_offset(uint32_t sector, uint64_t length) const;

  std::shared_ptr<const std::string> owned_;  // null when the bytes are borrowed
  std::string_view bytes_;
  uint16_t major_version_ = 3;
  uint32_t sector_size_ = 512;
  uint32_t mini_sector_size_ = 64;
  uint64_t sector_count_ = 0;  // regular sectors that start inside the file
  std::vector<uint32_t> fat_;
  std::vector<uint32_t> mini_fat_;
  std::vector<uint32_t> mini_stream_sectors_;  // the root's chain in the FAT
  uint64_t mini_stream_size_ = 0;
  std::vector<DirectoryEntry> entries_;
};

// Upper-case comparison of two entry names as the format defines it.
bool names_equal(std::u16string_view a, std::u16string_view b);
// The name upper-cased unit by unit, the key under which names_equal compares.
std::u16string upper_name(std::u16string_view name);

// UTF-16 to UTF-8 with every unpaired surrogate replaced by U+FFFD, and back with every
// invalid UTF-8 sequence replaced by U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace vemora::cfb
