// Package access: the safety guards applied to a workbook package before anything is
// decompressed, the readers of one part as bytes or as text, and the listing of entry
// names and compression methods that the package writers reuse.
//
// An open package is a zip::Archive (zip::Archive::open_file opens the file read-only and
// reads its central directory); every operation here borrows it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "support/zip_reader.hpp"

namespace vemora {

// Safety limits shared by both guards.
inline constexpr uint64_t kMaxPackageEntries = 10000;
inline constexpr uint64_t kMaxEntryUncompressedSize = 2147483648ULL;  // 2^31
inline constexpr uint64_t kMaxTotalUncompressedSize = 4294967296ULL;  // 2^32
inline constexpr uint64_t kMaxCompressionRatio = 1000;
// The most that read_package_part reserves before any byte is read.
inline constexpr uint64_t kMaxPartReservation = 67108864;  // 64 MiB

// The guard for every package opened to read sheets: entry count, unsafe paths ("/..."
// or a ".." segment), entry size, running total and compression ratio, from the sizes
// that the central directory declares. Texts: "archive has too many entries: {}",
// "archive contains an unsafe entry path", "archive entry is too large: {}",
// "archive expands beyond the safety limit", "archive entry compression ratio is unsafe: {}".
Status validate_archive_limits(const zip::Archive& package);

// The guard for the packages of the three-way merge and comparison: the same limits
// without the path test, with the texts "workbook package has too many entries",
// "workbook part is too large: {}", "workbook package expands beyond the safe limit",
// "workbook part has an unsafe compression ratio: {}".
Status check_package_limits(const zip::Archive& package);

// The bytes of the entry named exactly `name`; nothing when there is no such entry or it
// cannot be opened; an error text when reading it fails (decompression or checksum).
Result<std::optional<std::string>> read_package_part(const zip::Archive& package,
                                                     std::string_view name);

// The text of the entry named exactly `name`. A missing entry fails with
// "specified file not found in archive"; bytes that are not UTF-8 fail with the UTF-8
// validation's text. A byte-order mark stays in the text.
Result<std::string> read_part_string(const zip::Archive& package, std::string_view name);

// Every entry name that does not end with "/", in central-directory order.
std::vector<std::string> package_file_names(const zip::Archive& package);
inline std::vector<std::string> file_entry_names(const zip::Archive& package) {
  return package_file_names(package);
}

// The compression method recorded for the entry named exactly `name`; nothing when the
// entry is missing or cannot be opened.
std::optional<uint16_t> entry_compression_method(const zip::Archive& package,
                                                 std::string_view name);

}  // namespace vemora
