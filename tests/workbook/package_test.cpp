/*
 * Checks the two guards that examine a package's entries before use, and the functions that read
 * single parts by name. Archives are forged entry by entry, so that declared sizes, checksums,
 * signatures and methods can disagree with the data. Both guards walk the entries in order and
 * stop at the first failure, but they word their errors differently and only one tests entry
 * paths. The part readers differ as well: an entry that cannot be opened is absent to one and an
 * error to the other.
 */
#include "workbook/package.hpp"

#include <gtest/gtest.h>

#include "testing/assert_ok.hpp"
#include "testing/package_builder.hpp"

namespace vemora {
namespace {

using testing::RawArchive;
using testing::RawEntry;

// This is 2^31, the largest size accepted for one entry. Two such entries add up to exactly 2^32,
// the largest total accepted.
constexpr uint64_t k2G = 2147483648ULL;

// An entry whose directory declares the given sizes; `data_bytes` bytes of filler stand in
// for the compressed data so that the declared compressed size lies inside the file.
RawEntry forged(std::string name, uint64_t uncompressed, uint64_t compressed) {
  RawEntry entry;
  entry.name = std::move(name);
  entry.method = zip::kMethodDeflated;
  entry.uncompressed_size = uncompressed;
  entry.compressed_size = compressed;
  entry.data.assign(static_cast<size_t>(compressed), '\0');
  // Sizes above 32 bits need the wider zip64 fields. The largest size used in this file is 2^31 +
  // 1, which still fits, so the flag stays false here.
  entry.zip64 = uncompressed > 0xFFFFFFFFULL;
  return entry;
}

// Opening must succeed even for forged entries: the limits are tested by the guards afterwards,
// not by the archive reader.
zip::Archive open(const RawArchive& raw) {
  auto archive = zip::Archive::open_memory(raw.build());
  EXPECT_OK(archive);
  return std::move(archive).value();
}

// One archive is run through both guards, so each case carries two expected texts.
struct GuardCase {
  std::string label;
  std::vector<RawEntry> entries;
  std::string archive_text;  // validate_archive_limits; empty: passes
  std::string package_text;  // check_package_limits; empty: passes
};

TEST(PackageLimits, SizesTotalsAndRatios) {
  // The ratio is a whole-number quotient: 1000999 / 1000 gives 1000 and passes, while 1001000 /
  // 1000 gives 1001 and fails. In the case of total before ratio, the first two entries leave 1000
  // bytes below 2^32, so the third, with 1001000, breaks the total and the ratio at once and the
  // total is reported. A compressed size of 0 skips the ratio test.
  const GuardCase cases[] = {
      {"entry of exactly 2^31 passes", {forged("big", k2G, 0)}, "", ""},
      {"one byte more fails",
       {forged("ok", 5, 5), forged("big", k2G + 1, 0)},
       "archive entry is too large: big",
       "workbook part is too large: big"},
      {"total of exactly 2^32 passes", {forged("a", k2G, 0), forged("b", k2G, 0)}, "", ""},
      {"total above 2^32 fails on the entry that crosses it",
       {forged("a", k2G, 0), forged("b", k2G, 0), forged("c", 1, 1)},
       "archive expands beyond the safety limit",
       "workbook package expands beyond the safe limit"},
      {"ratio of exactly 1000 passes", {forged("r", 1000999, 1000)}, "", ""},
      {"ratio above 1000 fails",
       {forged("r", 1001000, 1000)},
       "archive entry compression ratio is unsafe: r",
       "workbook part has an unsafe compression ratio: r"},
      {"compressed size 0 never fails the ratio", {forged("z", 1000000000, 0)}, "", ""},
      {"size comes before total",
       {forged("a", k2G, 0), forged("b", k2G, 0), forged("c", k2G + 1, 0)},
       "archive entry is too large: c",
       "workbook part is too large: c"},
      {"total comes before ratio",
       {forged("a", k2G, 0), forged("b", k2G - 1000, 0), forged("c", 1001000, 1000)},
       "archive expands beyond the safety limit",
       "workbook package expands beyond the safe limit"},
      {"the first failing entry decides",
       {forged("r1", 1001000, 1000), forged("big", k2G + 1, 0)},
       "archive entry compression ratio is unsafe: r1",
       "workbook part has an unsafe compression ratio: r1"},
      {"path comes before size (archive guard only)",
       {forged("../big", k2G + 1, 0)},
       "archive contains an unsafe entry path",
       "workbook part is too large: ../big"},
      {"directories are tested like parts",
       {forged("dir/", 1001000, 1000)},
       "archive entry compression ratio is unsafe: dir/",
       "workbook part has an unsafe compression ratio: dir/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RawArchive raw;
    raw.entries = c.entries;
    raw.zip64_end = true;
    zip::Archive archive = open(raw);
    Status archive_status = validate_archive_limits(archive);
    Status package_status = check_package_limits(archive);
    // A passing status is turned into an empty string, so it matches an empty expected text.
    EXPECT_EQ(archive_status.ok() ? "" : archive_status.error(), c.archive_text);
    EXPECT_EQ(package_status.ok() ? "" : package_status.error(), c.package_text);
  }
}

TEST(PackageLimits, EntryPaths) {
  // A path is refused when it starts with a slash or when a whole component between slashes is two
  // dots. Dots that are part of a longer name pass, as in ..x or the three dots of a/.../b, and a
  // backslash is not taken as a separator.
  const std::pair<std::string, bool> names[] = {
      {"/xl/workbook.xml", false},
      {"../x", false},
      {"xl/../x", false},
      {"..", false},
      {"x/..", false},
      {"a//../b", false},
      {"..x", true},
      {"x..", true},
      {"a\\..\\b", true},
      {"", true},
      {"./x", true},
      {"a/.../b", true},
  };
  for (const auto& [name, safe] : names) {
    SCOPED_TRACE(name);
    RawArchive raw;
    raw.entries.push_back(testing::raw_entry(name, "data"));
    zip::Archive archive = open(raw);
    Status status = validate_archive_limits(archive);
    EXPECT_EQ(status.ok() ? "" : status.error(),
              safe ? "" : "archive contains an unsafe entry path");
    // The package guard has no path test, so it accepts every name in the table.
    EXPECT_OK(check_package_limits(archive));
  }
}

TEST(PackageLimits, EntryCount) {
  RawArchive raw;
  for (int i = 0; i < 10000; ++i) {
    // Odd numbers become directories with a trailing slash, which gives 5000 directories and 5000
    // files. Exactly 10000 entries pass, and the one added below tips both guards over.
    RawEntry entry = testing::raw_entry(i % 2 ? "d" + std::to_string(i) + "/" : std::to_string(i),
                                        "", zip::kMethodStored);
    raw.entries.push_back(std::move(entry));
  }
  {
    zip::Archive archive = open(raw);
    EXPECT_OK(validate_archive_limits(archive));
    EXPECT_OK(check_package_limits(archive));
    // Directory entries count but are not listed.
    EXPECT_EQ(package_file_names(archive).size(), 5000u);
  }
  raw.entries.push_back(testing::raw_entry("last", "", zip::kMethodStored));
  zip::Archive archive = open(raw);
  Status archive_status = validate_archive_limits(archive);
  ASSERT_FALSE(archive_status.ok());
  EXPECT_EQ(archive_status.error(), "archive has too many entries: 10001");
  Status package_status = check_package_limits(archive);
  ASSERT_FALSE(package_status.ok());
  EXPECT_EQ(package_status.error(), "workbook package has too many entries");
}

TEST(PackageLimits, EntryThatCannotBeOpenedFailsWithTheReaderText) {
  RawArchive raw;
  raw.entries.push_back(testing::raw_entry("a", "x"));
  raw.entries.push_back(testing::raw_entry("../b", "x"));
  // Only the signature in the entry's local header is spoiled. The directory is intact, so the
  // archive opens and the fault shows when entry 0 is opened.
  raw.entries[0].local_signature = 0;
  zip::Archive archive = open(raw);
  auto direct = archive.open(0);
  ASSERT_FALSE(direct.ok());
  // Opening comes before every test of the entry, the path test included.
  Status status = validate_archive_limits(archive);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), direct.error());
  EXPECT_EQ(check_package_limits(archive).error(), direct.error());
}

TEST(PackagePart, ReadsPartsByExactName) {
  testing::PackageBuilder builder;
  builder.add("xl/workbook.xml", "\xEF\xBB\xBF<workbook/>")
      .add_stored("bin", std::string("\xFF\x00\x01", 3))
      .add("xl/", "")
      .add("", "empty name")
      .add("xl/styles.xml", "");
  auto archive = zip::Archive::open_memory(builder.build());
  ASSERT_OK(archive);

  auto bytes = read_package_part(*archive, "bin");
  ASSERT_OK(bytes);
  // The reader has three outcomes: an error, an absent part, or bytes. The outer result must
  // therefore be tested before the inner optional.
  ASSERT_TRUE(bytes->has_value());
  EXPECT_EQ(**bytes, std::string("\xFF\x00\x01", 3));

  auto text = read_part_string(*archive, "xl/workbook.xml");
  ASSERT_OK(text);
  EXPECT_EQ(*text, "\xEF\xBB\xBF<workbook/>");  // the byte-order mark stays

  auto not_text = read_part_string(*archive, "bin");
  ASSERT_FALSE(not_text.ok());
  EXPECT_EQ(not_text.error(), "invalid utf-8 sequence of 1 bytes from index 0");

  // Names are exact and case-sensitive.
  auto other_case = read_package_part(*archive, "XL/workbook.xml");
  ASSERT_OK(other_case);
  EXPECT_FALSE(other_case->has_value());
  auto missing = read_part_string(*archive, "XL/workbook.xml");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "specified file not found in archive");

  // Names come in archive order. The directory xl/ is left out, but the entry with an empty name
  // counts as a file.
  EXPECT_EQ(package_file_names(*archive),
            (std::vector<std::string>{"xl/workbook.xml", "bin", "", "xl/styles.xml"}));
  EXPECT_EQ(file_entry_names(*archive), package_file_names(*archive));

  EXPECT_EQ(entry_compression_method(*archive, "bin"), zip::kMethodStored);
  EXPECT_EQ(entry_compression_method(*archive, "xl/workbook.xml"), zip::kMethodDeflated);
  EXPECT_EQ(entry_compression_method(*archive, "nope"), std::nullopt);
}

TEST(PackagePart, UnopenableAndCorruptEntries) {
  RawArchive raw;
  raw.entries.push_back(testing::raw_entry("broken", "content"));
  raw.entries[0].local_signature = 0;
  raw.entries.push_back(testing::raw_entry("crc", "content"));
  // Flipping one bit of the recorded checksum leaves the data intact, so the mismatch can only
  // show once the data have been read.
  raw.entries[1].crc32 ^= 1;
  raw.entries.push_back(testing::raw_entry("lzma", "content"));
  // Only the declared method changes. An entry whose method is not supported is treated like one
  // that cannot be opened, so the byte reader below reports it as absent and not as a failure.
  raw.entries[2].method = 14;
  zip::Archive archive = open(raw);

  // An entry that cannot be opened is absent for the byte reader, an error for the text one.
  auto broken = read_package_part(archive, "broken");
  ASSERT_OK(broken);
  EXPECT_FALSE(broken->has_value());
  EXPECT_FALSE(read_part_string(archive, "broken").ok());
  EXPECT_EQ(entry_compression_method(archive, "broken"), std::nullopt);

  // A checksum mismatch is a read failure in both readers.
  auto crc = read_package_part(archive, "crc");
  ASSERT_FALSE(crc.ok());
  EXPECT_EQ(crc.error(), zip::kChecksumMismatch);
  auto crc_text = read_part_string(archive, "crc");
  ASSERT_FALSE(crc_text.ok());
  EXPECT_EQ(crc_text.error(), zip::kChecksumMismatch);

  auto lzma = read_package_part(archive, "lzma");
  ASSERT_OK(lzma);
  EXPECT_FALSE(lzma->has_value());
}

TEST(PackagePart, HugeDeclaredSizeWithShortDataFails) {
  // The directory claims 2^31 bytes for a part holding five: the read fails on the short
  // data (and reserves at most 64 MiB on the way).
  RawArchive raw;
  // The entry is stored, so its five bytes are the data as they stand, and only the declared
  // uncompressed size is raised.
  RawEntry entry = testing::raw_entry("liar", "hello", zip::kMethodStored);
  entry.uncompressed_size = k2G;
  raw.entries.push_back(entry);
  zip::Archive archive = open(raw);
  auto bytes = read_package_part(archive, "liar");
  EXPECT_FALSE(bytes.ok());
}

}  // namespace
}  // namespace vemora
