/*
 * The tests write archives with ZipWriter, in memory and to files, and check the result from two
 * sides: through the Archive reader and by reading header fields at fixed offsets in the raw
 * bytes. Shared helpers make repeatable content, and expect_archive compares a finished archive
 * with the list of entries that went in. A writer takes entries whole, in pieces between
 * begin_entry and end_entry, or as compressed copies from another archive. In the successful runs
 * finish comes before take_bytes or reading the file back, since the end records are needed to
 * open the result.
 */
#include "support/zip_writer.hpp"

#include <gtest/gtest.h>

#include <random>

#include "support/bytes.hpp"
#include "support/zip_reader.hpp"
#include "testing/assert_ok.hpp"
#include "testing/package_builder.hpp"

namespace vemora::zip {
namespace {

// The same seed gives the same bytes, so a failure can be repeated. Each byte is the low eight
// bits of one generator output, which leaves deflate almost nothing to shrink.
std::string noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Repetitive cell markup that compresses well. Whole cells are appended until the length reaches
// n, then the last one is cut, perhaps inside a tag: text(5) builds a 22-byte cell and keeps "<c
// r=".
std::string text(size_t n) {
  std::string s;
  for (int i = 0; s.size() < n; ++i)
    s += "<c r=\"B" + std::to_string(i) + "\"><v>" + std::to_string(i * 7) + "</v></c>";
  s.resize(n);
  return s;
}

// One expected entry. Its position in the vector is its expected position in the archive
// directory.
struct Written {
  std::string name;
  std::string content;
  uint16_t method;
};

// Checks an archive against what was written: the directory through the reader, the
// local headers byte by byte (fixed time, method, flags, CRC and sizes, which the writer
// fills in after the data), and the content.
void expect_archive(const std::string& bytes, const std::vector<Written>& written) {
  // A failed ASSERT here returns from this helper only, so the calling test carries on with its
  // next statement.
  Result<Archive> archive = Archive::open_memory(bytes);
  ASSERT_OK(archive);
  ASSERT_EQ(archive->size(), written.size());
  for (size_t i = 0; i < written.size(); ++i) {
    const Written& w = written[i];
    const EntryInfo& e = archive->entry(i);
    SCOPED_TRACE(w.name);
    EXPECT_EQ(e.name, w.name);
    EXPECT_EQ(e.method, w.method);
    EXPECT_EQ(e.crc32, testing::crc32_of(w.content));
    EXPECT_EQ(e.uncompressed_size, w.content.size());
    bool non_ascii = std::any_of(w.name.begin(), w.name.end(), [](char c) { return c & 0x80; });
    // Flag bit 11 (0x0800) marks a UTF-8 name. A name with a byte of 0x80 or above, such as
    // "xl/시트.xml", needs it; a plain ASCII name leaves the flags at 0.
    EXPECT_EQ(e.flags, non_ascii ? 0x0800 : 0);

    size_t at = e.local_header_offset;
    ASSERT_EQ(u32_at(bytes, at), 0x04034b50u);
    EXPECT_EQ(u16_at(bytes, at + 6), e.flags);
    EXPECT_EQ(u16_at(bytes, at + 8), w.method);
    EXPECT_EQ(u16_at(bytes, at + 10), 0) << "time";
    // A DOS date packs years since 1980, month and day as 7, 4 and 5 bits, so 0x0021 is month 1,
    // day 1 of 1980.
    EXPECT_EQ(u16_at(bytes, at + 12), 0x0021) << "date";
    EXPECT_EQ(u32_at(bytes, at + 14), e.crc32);
    uint64_t compressed = u32_at(bytes, at + 18);
    uint64_t size = u32_at(bytes, at + 22);
    size_t name_len = u16_at(bytes, at + 26);
    size_t extra_len = u16_at(bytes, at + 28);
    EXPECT_EQ(bytes.substr(at + 30, name_len), w.name);
    // In Zip64 form the 32-bit size holds 0xFFFFFFFF and the real values sit in an extra field: 2
    // bytes of id, 2 of length, then 8 for the uncompressed size and 8 for the compressed size, 20
    // in total. Hence the reads at 4 and 12 past its start.
    if (size == 0xFFFFFFFF) {
      ASSERT_EQ(extra_len, 20u);
      EXPECT_EQ(u16_at(bytes, at + 30 + name_len), 1);
      size = u64_at(bytes, at + 30 + name_len + 4);
      compressed = u64_at(bytes, at + 30 + name_len + 12);
    }
    EXPECT_EQ(size, e.uncompressed_size);
    EXPECT_EQ(compressed, e.compressed_size);
    std::string data = bytes.substr(at + 30 + name_len + extra_len, compressed);
    if (w.method == kMethodStored) {
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of data.
      EXPECT_TRUE(data == w.content);
    } else {
      // Deflate at level 6 gives exactly the bytes of a one-shot level-6 stream.
      EXPECT_TRUE(data == testing::deflate_raw(w.content, 6));
    }
    Result<EntryReader> reader = archive->open(i);
    ASSERT_OK(reader);
    std::string got;
    ASSERT_OK(read_to_end(*reader, got));
    EXPECT_TRUE(got == w.content);
  }
}

// The mix covers both methods with small, large and empty content, data that does and does not
// compress, and a non-ASCII name. The two large entries are 3 << 20 = 3145728 bytes each.
std::vector<Written> sample() {
  return {
      {"[Content_Types].xml", "<Types/>", kMethodDeflated},
      {"xl/styles.xml", text(5000), kMethodStored},
      {"xl/worksheets/sheet1.xml", text(3 << 20), kMethodDeflated},
      {"xl/media/noise.bin", noise(3 << 20, 1), kMethodStored},
      {"xl/media/noise2.bin", noise(1 << 20, 2), kMethodDeflated},
      {"xl/시트.xml", "한글", kMethodDeflated},
      {"empty", "", kMethodDeflated},
      {"empty-stored", "", kMethodStored},
  };
}

TEST(ZipWriter, WritesEntriesInMemoryAndToFiles) {
  for (bool force_zip64 : {false, true}) {
    SCOPED_TRACE(force_zip64 ? "zip64" : "plain");
    std::vector<Written> written = sample();

    ZipWriter memory = ZipWriter::in_memory({.force_zip64 = force_zip64});
    for (const Written& w : written)
      ASSERT_OK(memory.add_entry(w.name, w.content, w.method));
    ASSERT_OK(memory.finish());
    std::string in_memory = memory.take_bytes();
    expect_archive(in_memory, written);

    // Entries larger than the file buffer have their local headers completed on disk.
    testing::TempDir dir;
    std::string path = dir.file("out.xlsx");
    Result<ZipWriter> file = ZipWriter::create(path, {.force_zip64 = force_zip64});
    ASSERT_OK(file);
    for (const Written& w : written) ASSERT_OK(file->add_entry(w.name, w.content, w.method));
    // The writer object is still alive when the file is read below, so finish itself must leave
    // the file complete on disk.
    ASSERT_OK(file->finish());
    // Equality with the bytes already checked by expect_archive carries those checks over to the
    // file.
    EXPECT_TRUE(testing::read_file(path) == in_memory);
  }
}

TEST(ZipWriter, StreamedEntriesMatchWholeEntries) {
  std::vector<Written> written = sample();
  ZipWriter whole = ZipWriter::in_memory();
  ZipWriter streamed = ZipWriter::in_memory();
  std::mt19937 rng(3);
  for (const Written& w : written) {
    ASSERT_OK(whole.add_entry(w.name, w.content, w.method));
    ASSERT_OK(streamed.begin_entry(w.name, w.method));
    // An empty entry skips this loop, so begin_entry followed directly by end_entry must also give
    // a valid entry.
    for (size_t at = 0; at < w.content.size();) {
      // Pieces from one byte to past the deflate output buffer.
      size_t n =
          std::min<size_t>(w.content.size() - at, rng() % 3 == 0 ? rng() % 200000 : rng() % 64);
      // A draw can be 0. The write is then empty, the position stays put and the loop draws again,
      // so an empty write must succeed and change nothing in the output.
      ASSERT_OK(streamed.write(std::string_view(w.content).substr(at, n)));
      at += n;
    }
    ASSERT_OK(streamed.end_entry());
  }
  ASSERT_OK(whole.finish());
  ASSERT_OK(streamed.finish());
  std::string bytes = streamed.take_bytes();
  expect_archive(bytes, written);
  // How the content was split must not show in the output: the compressed data and headers have to
  // match those of add_entry byte for byte.
  EXPECT_TRUE(bytes == whole.take_bytes());
}

// The end record counts entries in 16 bits and 0xFFFF is the Zip64 marker, so 65534 is the largest
// count stored directly and 65535 already needs the Zip64 records.
TEST(ZipWriter, UsesZip64EndRecordsFromSixtyFiveThousandFiveHundredThirtyFiveEntries) {
  for (size_t count : {size_t{65534}, size_t{65535}}) {
    SCOPED_TRACE(count);
    ZipWriter writer = ZipWriter::in_memory();
    for (size_t i = 0; i < count; ++i)
      ASSERT_OK(writer.add_entry(std::to_string(i), "", kMethodStored));
    ASSERT_OK(writer.finish());
    std::string bytes = writer.take_bytes();
    // The end record is 22 bytes when it has no archive comment, so it starts that far from the
    // end.
    size_t end = bytes.size() - 22;
    ASSERT_EQ(u32_at(bytes, end), 0x06054b50u);
    bool zip64 = count >= 0xFFFF;
    EXPECT_EQ(u16_at(bytes, end + 10), zip64 ? 0xFFFF : count);
    // The Zip64 locator is 20 bytes long and sits directly before the end record. At 65534 entries
    // its signature must be absent there.
    EXPECT_EQ(u32_at(bytes, end - 20) == 0x07064b50u, zip64);
    Result<Archive> archive = Archive::open_memory(std::move(bytes));
    ASSERT_OK(archive);
    EXPECT_EQ(archive->size(), count);
    EXPECT_EQ(archive->entry(count - 1).name, std::to_string(count - 1));
  }
}

TEST(ZipWriter, RefusesWhatTheFormatCannotHold) {
  ZipWriter writer = ZipWriter::in_memory();
  struct Case {
    std::string name;
    uint16_t method;
    std::string expected;
  } cases[] = {
      {"a", 12, "unsupported Zip archive: compression method 12 is not supported"},
      {"a", 99, "unsupported Zip archive: compression method 99 is not supported"},
      {std::string(65536, 'n'), kMethodStored, "zip entry name is longer than 65535 bytes"},
  };
  // The refusals all hit the same writer, so the archive finished below also shows that they added
  // nothing to its directory.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    Status s = writer.add_entry(c.name, "x", c.method);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.expected);
  }
  // A refused entry leaves the archive usable.
  ASSERT_OK(writer.add_entry(std::string(65535, 'n'), "x", kMethodStored));
  ASSERT_OK(writer.finish());
  expect_archive(writer.take_bytes(), {{std::string(65535, 'n'), "x", kMethodStored}});

  testing::TempDir dir;
  // The parent directories do not exist, and create is expected to report the system error rather
  // than make them.
  Result<ZipWriter> missing_dir = ZipWriter::create(dir.file("no/such/dir.xlsx"));
  ASSERT_FALSE(missing_dir.ok());
  EXPECT_EQ(missing_dir.error(), "No such file or directory (os error 2)");
}

// The bytes after an entry's local header, as stored.
std::string raw_data(const Archive& archive, size_t index) {
  // EXPECT is used because ASSERT needs a function returning void. On failure the test is marked
  // failed and the caller gets whatever was read, possibly an empty string.
  Result<EntryReader> reader = archive.open_raw(index);
  EXPECT_OK(reader);
  std::string data;
  if (reader.ok()) {
    EXPECT_OK(read_to_end(*reader, data));
  }
  return data;
}

TEST(ZipWriter, CopiesEntriesAsTheirCompressedBytes) {
  // A source written by another hand: deflate level 1 (not the writer's 6), two entries
  // of one name, an empty deflated entry without data.
  testing::RawArchive source;
  // Swapping in level-1 data means compressed_size must change with it. The checksum and
  // uncompressed size describe the content itself, so they stay valid.
  auto add = [&](std::string name, std::string_view content, uint16_t method) {
    testing::RawEntry e = testing::raw_entry(std::move(name), content, method);
    if (method == kMethodDeflated && !content.empty()) {
      e.data = testing::deflate_raw(content, 1);
      e.compressed_size = e.data.size();
    }
    source.entries.push_back(std::move(e));
  };
  add("[Content_Types].xml", "<Types/>", kMethodDeflated);
  add("xl/worksheets/sheet1.xml", text(3 << 20), kMethodDeflated);
  add("xl/media/noise.bin", noise(1 << 20, 4), kMethodStored);
  add("dup.xml", "first", kMethodDeflated);
  add("dup.xml", "second, longer", kMethodDeflated);
  add("xl/시트.xml", "한글", kMethodStored);
  add("empty", "", kMethodDeflated);
  Result<Archive> opened = Archive::open_memory(source.build());
  ASSERT_OK(opened);
  const Archive& in = *opened;

  testing::TempDir dir;
  Result<ZipWriter> file = ZipWriter::create(dir.file("copy.zip"));
  ASSERT_OK(file);
  ZipWriter memory = ZipWriter::in_memory();
  for (ZipWriter* w : {&*file, &memory}) {
    // Copies between ordinary entries, in reverse order.
    ASSERT_OK(w->add_entry("before", "b"));
    // The test and decrement in one step let the unsigned index count down through 0 and stop: 7
    // entries give 6 to 0. Copying by index also keeps the two "dup.xml" entries apart.
    for (size_t i = in.size(); i-- > 0;) ASSERT_OK(w->copy_entry(in, i));
    ASSERT_OK(w->add_entry("after", "a", kMethodStored));
    ASSERT_OK(w->finish());
  }
  std::string bytes = memory.take_bytes();
  EXPECT_TRUE(testing::read_file(dir.file("copy.zip")) == bytes);

  Result<Archive> copy = Archive::open_memory(bytes);
  ASSERT_OK(copy);
  ASSERT_EQ(copy->size(), in.size() + 2);
  EXPECT_EQ(copy->entry(0).name, "before");
  EXPECT_EQ(copy->entry(in.size() + 1).name, "after");
  for (size_t i = 0; i < in.size(); ++i) {
    const EntryInfo& from = in.entry(i);
    // Undoes the reversal, with "before" taking slot 0. With 7 source entries, source 0 is at 7
    // and source 6 at 1, while "after" is at 8.
    size_t at = in.size() - i;
    const EntryInfo& to = copy->entry(at);
    SCOPED_TRACE(from.name + " #" + std::to_string(i));
    EXPECT_EQ(to.name, from.name);
    EXPECT_EQ(to.method, from.method);
    EXPECT_EQ(to.crc32, from.crc32);
    EXPECT_EQ(to.compressed_size, from.compressed_size);
    EXPECT_EQ(to.uncompressed_size, from.uncompressed_size);
    // Equal raw bytes show that the level-1 data was carried over and not compressed again.
    EXPECT_TRUE(raw_data(*copy, at) == raw_data(in, i));
    // The local header is written anew, with the writer's fixed time and date and the source's
    // checksum and sizes placed directly in the 32-bit fields.
    size_t local = to.local_header_offset;
    EXPECT_EQ(u16_at(bytes, local + 10), 0) << "time";
    EXPECT_EQ(u16_at(bytes, local + 12), 0x0021) << "date";
    EXPECT_EQ(u32_at(bytes, local + 14), from.crc32);
    EXPECT_EQ(u32_at(bytes, local + 18), from.compressed_size);
    EXPECT_EQ(u32_at(bytes, local + 22), from.uncompressed_size);
    Result<EntryReader> a = in.open(i);
    Result<EntryReader> b = copy->open(at);
    ASSERT_OK(a);
    ASSERT_OK(b);
    std::string want, got;
    ASSERT_OK(read_to_end(*a, want));
    ASSERT_TRUE(read_to_end(*b, got).ok()) << "copy reads back";
    EXPECT_TRUE(got == want);
  }
}

TEST(ZipWriter, RefusesToCopyABadEntry) {
  struct Case {
    const char* what;
    testing::RawEntry entry;
    std::string expected;
  } cases[] = {
      {"unsupported method",
       [] {
         testing::RawEntry e = testing::raw_entry("a", "abc", kMethodStored);
         e.method = 12;
         return e;
       }(),
       "unsupported Zip archive: compression method 12 is not supported"},
      {"checksum",
       [] {
         testing::RawEntry e = testing::raw_entry("a", text(100000));
         // Flipping one bit guarantees a wrong checksum while the compressed data stays intact.
         e.crc32 ^= 1;
         return e;
       }(),
       kChecksumMismatch},
      {"truncated",
       [] {
         testing::RawEntry e = testing::raw_entry("a", noise(200000, 5));
         e.data.resize(e.data.size() - 10);
         // The recorded size follows the cut, so the entry is consistent as stored and the fault
         // appears only when the deflate stream ends early.
         e.compressed_size = e.data.size();
         return e;
       }(),
       kTruncatedDeflate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::RawArchive source;
    source.entries.push_back(c.entry);
    Result<Archive> in = Archive::open_memory(source.build());
    // Opening has to succeed in these cases, since the fault is meant to be found by copy_entry.
    ASSERT_OK(in);
    ZipWriter writer = ZipWriter::in_memory();
    // Although it passes on compressed bytes, copy_entry must also decode them: the checksum
    // covers the uncompressed content, so a mismatch cannot be seen otherwise.
    Status s = writer.copy_entry(*in, 0);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.expected);
  }
}

}  // namespace
}  // namespace vemora::zip
