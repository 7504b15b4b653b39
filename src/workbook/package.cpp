/*
 * Guards a zip package by its declared sizes and reads single parts out of it. Both guards run one
 * loop over the entries and differ only in a GuardTexts table, which picks the messages and
 * whether paths are tested. The part readers look an entry up by exact name and inflate it whole;
 * they do not run a guard themselves, so callers that need the limits check them first.
 */
#include "workbook/package.hpp"

#include <algorithm>

#include "support/utf8.hpp"

namespace vemora {

namespace {

// The texts of one guard.
struct GuardTexts {
  bool test_paths;
  // When set, the entry count is appended to too_many_entries, which is why that text then ends in
  // ": ".
  bool count_in_text;
  const char* too_many_entries;
  const char* too_large;
  const char* beyond_total;
  const char* unsafe_ratio;
};

constexpr GuardTexts kArchiveTexts{
    true,
    true,
    "archive has too many entries: ",
    "archive entry is too large: ",
    "archive expands beyond the safety limit",
    "archive entry compression ratio is unsafe: ",
};

constexpr GuardTexts kPackageTexts{
    false,
    false,
    "workbook package has too many entries",
    "workbook part is too large: ",
    "workbook package expands beyond the safe limit",
    "workbook part has an unsafe compression ratio: ",
};

// A name that starts with "/" or has a segment that is exactly "..".
bool is_unsafe_entry_path(std::string_view name) {
  if (!name.empty() && name[0] == '/') return true;
  // Segments are compared whole: "a/../b" is refused at its second segment, while "a..b/c" passes.
  // The last segment is tested before the loop ends, so "xl/.." is refused too.
  size_t start = 0;
  while (true) {
    size_t slash = name.find('/', start);
    std::string_view segment = name.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

// Stops at the first fault. The count comes first, then for each entry in turn: opening, path,
// size, running total and ratio, so this order decides which message a package with several faults
// gets.
Status check_limits(const zip::Archive& package, const GuardTexts& texts) {
  if (package.size() > kMaxPackageEntries) {
    std::string message = texts.too_many_entries;
    if (texts.count_in_text) message += std::to_string(package.size());
    return error(std::move(message));
  }
  uint64_t total = 0;
  for (size_t i = 0; i < package.size(); ++i) {
    {
      // Opening reads the local header only; nothing is inflated.
      auto opened = package.open(i);
      if (!opened.ok()) return std::move(opened).take_error();
    }
    const zip::EntryInfo& entry = package.entry(i);
    if (texts.test_paths && is_unsafe_entry_path(entry.name)) {
      return error("archive contains an unsafe entry path");
    }
    if (entry.uncompressed_size > kMaxEntryUncompressedSize) {
      return error(texts.too_large + entry.name);
    }
    // Each size is at most 2^31 here, so the sum cannot wrap before it is tested.
    total += entry.uncompressed_size;
    // The limit itself is allowed: two entries of 2^31 bytes reach exactly 2^32 and pass, and one
    // more byte fails.
    if (total > kMaxTotalUncompressedSize) return error(texts.beyond_total);
    // The first test keeps the division from a zero divisor. The quotient is truncated, so 1000999
    // bytes from 1000 give 1000 and pass, while 1001000 give 1001 and fail.
    if (entry.compressed_size != 0 &&
        entry.uncompressed_size / entry.compressed_size > kMaxCompressionRatio) {
      return error(texts.unsafe_ratio + entry.name);
    }
  }
  return {};
}

}  // namespace

Status validate_archive_limits(const zip::Archive& package) {
  return check_limits(package, kArchiveTexts);
}

Status check_package_limits(const zip::Archive& package) {
  return check_limits(package, kPackageTexts);
}

Result<std::optional<std::string>> read_package_part(const zip::Archive& package,
                                                     std::string_view name) {
  std::optional<size_t> index = package.find(name);
  if (!index) return std::optional<std::string>();
  auto reader = package.open(*index);
  if (!reader.ok()) return std::optional<std::string>();
  std::string bytes;
  // The declared size is only a hint for the buffer: 100 MiB declared reserves 64 MiB and a byte,
  // and the string grows from there as bytes arrive.
  uint64_t declared = package.entry(*index).uncompressed_size;
  // One byte past the declared size lets the reader see the end without growing.
  if (declared > 0) bytes.reserve(static_cast<size_t>(std::min(declared, kMaxPartReservation)) + 1);
  VEMORA_TRY(zip::read_to_end(*reader, bytes));
  return std::optional<std::string>(std::move(bytes));
}

Result<std::string> read_part_string(const zip::Archive& package, std::string_view name) {
  std::optional<size_t> index = package.find(name);
  if (!index) return error(zip::kFileNotFound);
  VEMORA_TRY_ASSIGN(zip::EntryReader reader, package.open(*index));
  std::string text;
  VEMORA_TRY(zip::read_to_end(reader, text));
  // Validation follows the complete read, so a decompression error is reported ahead of a UTF-8
  // fault.
  if (auto fault = utf8_error(text)) return error(std::move(*fault));
  return text;
}

std::vector<std::string> package_file_names(const zip::Archive& package) {
  std::vector<std::string> names;
  names.reserve(package.size());
  for (const zip::EntryInfo& entry : package.entries()) {
    if (!entry.name.empty() && entry.name.back() == '/') continue;
    names.push_back(entry.name);
  }
  return names;
}

std::optional<uint16_t> entry_compression_method(const zip::Archive& package,
                                                 std::string_view name) {
  std::optional<size_t> index = package.find(name);
  if (!index) return std::nullopt;
  // The entry is opened just for its info and no content is read, so the cost does not grow with
  // the part.
  auto reader = package.open(*index);
  if (!reader.ok()) return std::nullopt;
  return reader->info().method;
}

}  // namespace vemora
