/*
 * Checks archive reading from opening to the last byte, and the builders that make the test
 * packages. Archives come from ZipWriter and PackageBuilder when they should be valid, and from
 * RawArchive when single header fields have to be set by hand. A test opens an Archive from memory
 * or a file, gets an EntryReader by index or name, and reads until a count of 0 or an error;
 * failures are compared by exact text at the stage where they should appear. The last part opens
 * what WorkbookBuilder produces with the same reader and checks the names, order and text of its
 * parts.
 */
#include "support/zip_reader.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <thread>

#include "support/zip_writer.hpp"
#include "testing/assert_ok.hpp"
#include "testing/package_builder.hpp"

namespace vemora::zip {
namespace {

using testing::raw_entry;
using testing::RawArchive;
using testing::RawEntry;

// The same seed gives the same bytes on each run, as the standard fixes the sequence of mt19937.
// Such noise leaves deflate nothing to shrink.
std::string pseudo_random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Each row carries the byte offset at which it starts, so the text compresses well without being
// one exact repeat.
std::string repetitive(size_t n) {
  std::string s;
  while (s.size() < n) s += "<row r=\"" + std::to_string(s.size()) + "\"><c><v>1</v></c></row>";
  // Cuts to exactly n bytes, usually inside a row: for n = 50 the rows of 32 and 33 bytes are cut
  // from 65. The result is therefore not meant to be parsed as XML.
  s.resize(n);
  return s;
}

// Reads a whole entry in pieces of `chunk` bytes.
Result<std::string> read_in_chunks(EntryReader& reader, size_t chunk) {
  std::string out;
  // One buffer is reused for each call, so only its first k bytes are valid after a read.
  std::string buf(chunk, '\0');
  for (;;) {
    VEMORA_TRY_ASSIGN(size_t k, reader.read(buf.data(), chunk));
    // A count of 0 is the end of the entry; an error leaves the function on the line before, and
    // the partial text is dropped.
    if (k == 0) return out;
    EXPECT_LE(k, chunk);
    out.append(buf.data(), k);
  }
}

// `method` is both what the writer is asked for and what the directory is expected to report.
struct Content {
  std::string name;
  std::string bytes;
  uint16_t method;
};

std::vector<Content> sample_contents() {
  // Covers the edges of both methods: empty entries, content larger than the middle chunk size of
  // 4093, data that does not compress, a name outside ASCII and a directory name. Order matters,
  // because expect_round_trip() compares by index.
  return {
      {"[Content_Types].xml", "<Types/>", kMethodDeflated},
      {"empty-stored", "", kMethodStored},
      {"empty-deflated", "", kMethodDeflated},
      {"xl/worksheets/sheet1.xml", repetitive(300000), kMethodDeflated},
      {"noise.bin", pseudo_random(200000, 7), kMethodDeflated},
      {"stored.bin", pseudo_random(70000, 8), kMethodStored},
      {"xl/시트 이름.xml", "한글", kMethodStored},
      {"dir/", "", kMethodStored},
  };
}

void expect_round_trip(const Archive& archive, const std::vector<Content>& contents) {
  // A fatal assertion leaves only this function, not the calling test. It also keeps the loop from
  // indexing past a short archive.
  ASSERT_EQ(archive.size(), contents.size());
  for (size_t i = 0; i < contents.size(); ++i) {
    const Content& c = contents[i];
    SCOPED_TRACE(c.name);
    const EntryInfo& info = archive.entry(i);
    EXPECT_EQ(info.name, c.name);
    EXPECT_EQ(info.method, c.method);
    EXPECT_EQ(info.uncompressed_size, c.bytes.size());
    // Stored bytes are not transformed, so both sizes agree. No exact compressed size is expected
    // for deflated entries.
    if (c.method == kMethodStored) {
      EXPECT_EQ(info.compressed_size, c.bytes.size());
    }
    for (size_t chunk : {size_t{1}, size_t{4093}, size_t{1} << 20}) {
      // Reading byte by byte is left out for the 300,000 and 200,000 byte entries to save time;
      // stored.bin with 70,000 still gets it.
      if (chunk == 1 && c.bytes.size() > 100000) continue;
      // A reader only moves forward, so each chunk size starts with a new one.
      Result<EntryReader> reader = archive.open(i);
      ASSERT_OK(reader);
      Result<std::string> data = read_in_chunks(*reader, chunk);
      ASSERT_OK(data);
      // Compares inside EXPECT_TRUE so that a failure does not print several hundred thousand
      // bytes.
      EXPECT_TRUE(*data == c.bytes) << "chunk " << chunk;
      // The end stays the end.
      char b;
      // One more read after the end must give 0 again rather than an error.
      Result<size_t> again = reader->read(&b, 1);
      ASSERT_OK(again);
      EXPECT_EQ(*again, 0u);
    }
  }
}

TEST(ZipReader, RoundTripsWriterOutputFromMemoryAndFile) {
  std::vector<Content> contents = sample_contents();
  // The forced form writes zip64 records even though these sizes do not need them, so both layouts
  // are read with the same expectations.
  for (bool force_zip64 : {false, true}) {
    SCOPED_TRACE(force_zip64 ? "zip64" : "plain");
    ZipWriter writer = ZipWriter::in_memory({.force_zip64 = force_zip64});
    for (const Content& c : contents) ASSERT_OK(writer.add_entry(c.name, c.bytes, c.method));
    // finish() must come before take_bytes(), because the central directory at the end of the
    // archive is what the reader starts from.
    ASSERT_OK(writer.finish());
    std::string bytes = writer.take_bytes();

    Result<Archive> memory = Archive::open_memory(bytes);
    ASSERT_OK(memory);
    expect_round_trip(*memory, contents);

    testing::TempDir dir;
    // The same bytes again, now through the file path of the reader.
    Result<Archive> file = Archive::open_file(dir.write_file("a.zip", bytes));
    ASSERT_OK(file);
    expect_round_trip(*file, contents);
  }
}

TEST(ZipReader, FindIsExactAndGivesTheFirstOfRepeatedNames) {
  testing::PackageBuilder b;
  // Indices follow the order of the add() calls. The second `xl/workbook.xml` has index 2 and can
  // be reached by index only.
  b.add("xl/workbook.xml", "first")
      .add("xl/Workbook.xml", "capital")
      .add("xl/workbook.xml", "second")
      .add("xl/workbook.xml.rels", "rels")
      .add("", "empty name");
  Result<Archive> archive = Archive::open_memory(b.build());
  ASSERT_OK(archive);

  // Near misses must not match: other case, one letter short, a trailing blank, a leading slash.
  // The empty string is an ordinary name here and finds the entry at 4.
  struct Case {
    std::string name;
    std::optional<size_t> index;
  } cases[] = {
      {"xl/workbook.xml", 0},
      {"xl/Workbook.xml", 1},
      {"XL/WORKBOOK.XML", std::nullopt},
      {"xl/workbook.xm", std::nullopt},
      {"xl/workbook.xml ", std::nullopt},
      {"/xl/workbook.xml", std::nullopt},
      {"", 4},
      {"xl/workbook.xml.rels", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(archive->find(c.name), c.index);
    // The explicit view picks the overload that opens by name rather than by index.
    Result<EntryReader> reader = archive->open(std::string_view(c.name));
    if (c.index) {
      ASSERT_OK(reader);
      EXPECT_EQ(reader->info().name, c.name);
    } else {
      ASSERT_FALSE(reader.ok());
      EXPECT_EQ(reader.error(), kFileNotFound);
    }
  }
  // find() gives only an index, so the content is read as well to show which of the two equal
  // names was opened.
  Result<EntryReader> first = archive->open(std::string_view("xl/workbook.xml"));
  ASSERT_OK(first);
  std::string text;
  ASSERT_OK(read_to_end(*first, text));
  EXPECT_EQ(text, "first");
}

TEST(ZipReader, DecodesNamesWithoutUtf8FlagAsCp437) {
  RawArchive a;
  // These bytes are above 0x7F and the UTF-8 flag is not set, so each one stands for a single
  // CP437 character: 0x80 is U+00C7 and 0x9C is U+00A3.
  a.entries.push_back(raw_entry("\x80\xE1\xFF-\x9C.txt", "x", kMethodStored));
  a.entries.push_back(raw_entry("\xED\x95\x9C.txt", "y", kMethodStored));
  // Bit 11 of the flags marks the name as UTF-8, so the three bytes ED 95 9C are one character,
  // U+D55C, and not three.
  a.entries.back().flags = 0x0800;
  a.entries.push_back(raw_entry("plain/ascii~.xml", "z", kMethodStored));
  Result<Archive> archive = Archive::open_memory(a.build());
  ASSERT_OK(archive);
  EXPECT_EQ(archive->entry(0).name, "\u00C7\u00DF\u00A0-\u00A3.txt");
  EXPECT_EQ(archive->entry(1).name, "\uD55C.txt");
  // CP437 and ASCII agree on the printable range, so this name is the same with or without the
  // flag.
  EXPECT_EQ(archive->entry(2).name, "plain/ascii~.xml");
  // Lookup works on the decoded UTF-8 name, not on the bytes in the archive.
  EXPECT_EQ(archive->find("\u00C7\u00DF\u00A0-\u00A3.txt"), 0u);
}

TEST(ZipReader, ReadsZip64RecordsAndComments) {
  RawArchive a;
  a.entries.push_back(raw_entry("a.xml", repetitive(5000)));
  // Set for the first entry only, so one directory holds both an entry with zip64 fields and one
  // without.
  a.entries.back().zip64 = true;
  a.entries.push_back(raw_entry("b.bin", "stored", kMethodStored));
  a.zip64_end = true;
  // A comment that itself holds an end-record signature.
  a.comment = std::string("PK\x05\x06", 4) + "trailing comment";
  Result<Archive> archive = Archive::open_memory(a.build());
  ASSERT_OK(archive);
  ASSERT_EQ(archive->size(), 2u);
  EXPECT_EQ(archive->entry(0).uncompressed_size, 5000u);
  EXPECT_EQ(archive->entry(0).compressed_size, a.entries[0].data.size());
  // The second local header follows the first entry: 30 fixed bytes, 5 for the name `a.xml`, 20
  // for the zip64 extra field (a 4-byte head and two 8-byte sizes), then the compressed data.
  EXPECT_EQ(archive->entry(1).local_header_offset, 30 + 5 + 20 + a.entries[0].data.size());
  for (size_t i = 0; i < 2; ++i) {
    Result<EntryReader> r = archive->open(i);
    ASSERT_OK(r);
    std::string text;
    ASSERT_OK(read_to_end(*r, text));
    EXPECT_EQ(text, i == 0 ? repetitive(5000) : "stored");
  }
}

TEST(ZipReader, ReadsAnEmptyDeflatedEntryWithoutCompressedBytes) {
  RawArchive a;
  a.entries.push_back(raw_entry("empty", ""));
  // Even empty content deflates to a few bytes. Removing them, and declaring a compressed size of
  // 0, gives an entry without any deflate stream, which must read as empty and not as truncated.
  a.entries.back().data.clear();
  a.entries.back().compressed_size = 0;
  Result<Archive> archive = Archive::open_memory(a.build());
  ASSERT_OK(archive);
  Result<EntryReader> r = archive->open(size_t{0});
  ASSERT_OK(r);
  std::string text;
  Status s = read_to_end(*r, text);
  EXPECT_OK(s);
  EXPECT_EQ(text, "");
}

TEST(ZipReader, OpensTenThousandAndOneEntries) {
  ZipWriter writer = ZipWriter::in_memory();
  // Name, content and index carry the same number, so a lookup that is off by one shows up at
  // once.
  for (int i = 0; i < 10001; ++i)
    ASSERT_OK(writer.add_entry("f" + std::to_string(i), std::to_string(i), kMethodStored));
  ASSERT_OK(writer.finish());
  Result<Archive> archive = Archive::open_memory(writer.take_bytes());
  ASSERT_OK(archive);
  EXPECT_EQ(archive->size(), 10001u);
  EXPECT_EQ(archive->find("f10000"), 10000u);
  Result<EntryReader> r = archive->open(std::string_view("f9999"));
  ASSERT_OK(r);
  std::string text;
  ASSERT_OK(read_to_end(*r, text));
  EXPECT_EQ(text, "9999");
}

// ---------------------------------------------------------------------------------------
// Hostile archives

struct HostileCase {
  // Shown in the trace when a case fails.
  const char* what;
  // A function rather than a string, so each archive is built only when its turn comes.
  std::function<std::string()> bytes;
  // Expected failure of Archive::open_memory; empty when it must open.
  std::string open_error;
  // Expected failure of opening entry 0; empty when it must open.
  std::string entry_error;
  // Expected failure of reading entry 0 to its end.
  std::string read_error;
};

// Builds an archive with a single entry. `spoil` runs after the entry is filled with valid values
// and before the archive is laid out, so a case changes just the fields it names and the rest
// stays consistent.
std::string one_entry(const std::function<void(RawEntry&)>& spoil,
                      const std::string& content = repetitive(20000),
                      uint16_t method = kMethodDeflated) {
  RawArchive a;
  a.entries.push_back(raw_entry("xl/sheet.xml", content, method));
  spoil(a.entries.back());
  return a.build();
}

std::string valid_package() {
  return testing::WorkbookBuilder().sheet("S", "<row r=\"1\"/>").build();
}

TEST(ZipReader, RejectsHostileArchives) {
  // Shared by the four cases in which no complete end record can be found.
  const std::string no_end = "invalid Zip archive: could not find the end of the central directory";
  // Each case fills one of the three error fields, which names the stage that must fail; the
  // stages before it have to succeed.
  const std::vector<HostileCase> cases = {
      {"empty input", [] { return std::string(); }, no_end, "", ""},
      {"not a zip", [] { return std::string(100, 'x'); }, no_end, "", ""},
      {"truncated before the end record",
       [] {
         std::string s = valid_package();
         // An end record has at least 22 bytes, so without the last 10 it is incomplete although
         // its signature is still there.
         return s.substr(0, s.size() - 10);
       },
       no_end, "", ""},
      {"truncated to its first half",
       [] {
         std::string s = valid_package();
         return s.substr(0, s.size() / 2);
       },
       no_end, "", ""},
      {"directory offset outside the file",
       [] {
         RawArchive a;
         a.entries.push_back(raw_entry("a", "x"));
         a.directory_offset = 1u << 30;
         return a.build();
       },
       "invalid Zip archive: central directory lies outside the file", "", ""},
      {"directory size outside the file",
       [] {
         RawArchive a;
         a.entries.push_back(raw_entry("a", "x"));
         // Just under 0xFFFFFFFF, the value that points to a zip64 record, so it is taken as a
         // real size.
         a.directory_size = 0xFFFFFF00;
         return a.build();
       },
       "invalid Zip archive: central directory lies outside the file", "", ""},
      {"more entries than the directory holds",
       [] {
         RawArchive a;
         a.entries.push_back(raw_entry("a", "x"));
         // A central record has at least 46 bytes, so 60,000 of them need 2,760,000, far more than
         // this directory has.
         a.entry_count = 60000;
         return a.build();
       },
       "invalid Zip archive: central directory is too small for its entry count", "", ""},
      {"zip64 count of 2^62",
       [] {
         RawArchive a;
         a.entries.push_back(raw_entry("a", "x"));
         // A count this large fits only in the 64-bit field of the zip64 end record. It has to be
         // refused before room is made for that many entries.
         a.zip64_end = true;
         a.entry_count = uint64_t{1} << 62;
         return a.build();
       },
       "invalid Zip archive: central directory is too small for its entry count", "", ""},
      {"more entries declared than written, within the directory size",
       [] {
         RawArchive a;
         // The name has 47 bytes, so the one record takes 46 + 47 = 93, just over the 92 that two
         // minimal records need. The size check passes, and the failure comes when a second header
         // is looked for and not found.
         a.entries.push_back(raw_entry("a-long-enough-name-to-make-room-for-two-records", "x"));
         a.entry_count = 2;
         return a.build();
       },
       "invalid Zip archive: invalid central directory header", "", ""},
      {"zip64 extra field too short",
       [] {
         return one_entry([](RawEntry& e) {
           e.zip64 = false;
           // 0xFFFFFFFF says that the real size is in the zip64 extra field. The field below
           // declares 4 bytes of content where a size needs 8.
           e.uncompressed_size = 0xFFFFFFFF;
           e.central_extra = std::string("\x01\x00\x04\x00\x00\x00\x00\x00", 8);
         });
       },
       "invalid Zip archive: zip64 extra field is too short", "", ""},
      {"local header offset outside the file",
       [] { return one_entry([](RawEntry& e) { e.declared_offset = 1u << 30; }); }, "",
       "invalid Zip archive: local file header lies outside the file", ""},
      {"bad local header signature",
       [] { return one_entry([](RawEntry& e) { e.local_signature = 0x12345678; }); }, "",
       "invalid Zip archive: invalid local file header", ""},
      {"compressed size beyond the file",
       [] { return one_entry([](RawEntry& e) { e.compressed_size = 1u << 30; }); }, "",
       "invalid Zip archive: entry data lie outside the file", ""},
      {"unsupported method", [] { return one_entry([](RawEntry& e) { e.method = 12; }); }, "",
       "unsupported Zip archive: compression method 12 is not supported", ""},
      {"encrypted entry", [] { return one_entry([](RawEntry& e) { e.flags |= 1; }); }, "",
       "unsupported Zip archive: encrypted entries are not supported", ""},
      {"deflated data longer than declared",
       [] { return one_entry([](RawEntry& e) { e.uncompressed_size -= 1; }); }, "", "",
       kEntryTooLong},
      {"deflated data declared empty",
       [] { return one_entry([](RawEntry& e) { e.uncompressed_size = 0; }); }, "", "",
       kEntryTooLong},
      {"stored data longer than declared",
       [] {
         // Declares 45 bytes for the 50 that are stored, while the compressed size still covers
         // all 50.
         return one_entry([](RawEntry& e) { e.uncompressed_size -= 5; }, repetitive(50),
                          kMethodStored);
       },
       "", "", kEntryTooLong},
      {"deflated data shorter than declared",
       [] { return one_entry([](RawEntry& e) { e.uncompressed_size += 1; }); }, "", "",
       kEntryTooShort},
      {"stored data shorter than declared",
       [] {
         // The opposite: 55 declared, 50 present.
         return one_entry([](RawEntry& e) { e.uncompressed_size += 5; }, repetitive(50),
                          kMethodStored);
       },
       "", "", kEntryTooShort},
      {"huge declared size over a small stream",
       [] {
         return one_entry([](RawEntry& e) {
           // A size of 2^40 does not fit in 32 bits, so the entry needs the zip64 field. The
           // stream itself ends after 20,000 bytes, and the read must come to that end rather than
           // rely on the declared size.
           e.zip64 = true;
           e.uncompressed_size = uint64_t{1} << 40;
         });
       },
       "", "", kEntryTooShort},
      {"compressed data cut inside the deflate stream",
       [] {
         return one_entry([](RawEntry& e) {
           e.data.resize(e.data.size() / 2);
           // The compressed size follows the shortened data, so the headers agree with the file
           // and only the deflate stream is incomplete. Otherwise the bytes after the entry would
           // be taken as part of it.
           e.compressed_size = e.data.size();
         });
       },
       "", "", kTruncatedDeflate},
      {"deflate stream missing its last byte",
       [] {
         return one_entry([](RawEntry& e) {
           // Even one missing byte must count as truncation, although nearly all the content can
           // be produced by then.
           e.data.pop_back();
           e.compressed_size = e.data.size();
         });
       },
       "", "", kTruncatedDeflate},
      {"corrupt deflate stream",
       [] {
         return one_entry([](RawEntry& e) {
           // The low three bits of the first byte announce a last block of type 3, which deflate
           // reserves, so decoding fails at once.
           e.data = std::string("\xFF\xFF\xFF\xFF\xFF\xFF", 6);
           e.compressed_size = e.data.size();
         });
       },
       "", "", kCorruptDeflate},
      {"checksum mismatch, deflated", [] { return one_entry([](RawEntry& e) { e.crc32 ^= 1; }); },
       "", "", kChecksumMismatch},
      {"checksum mismatch, stored",
       [] { return one_entry([](RawEntry& e) { e.crc32 ^= 1; }, "abc", kMethodStored); }, "", "",
       kChecksumMismatch},
      {"checksum mismatch, empty",
       [] { return one_entry([](RawEntry& e) { e.crc32 = 1; }, "", kMethodStored); }, "", "",
       kChecksumMismatch},
  };

  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.what);
    Result<Archive> archive = Archive::open_memory(c.bytes());
    if (!c.open_error.empty()) {
      ASSERT_FALSE(archive.ok());
      EXPECT_EQ(archive.error(), c.open_error);
      // Without an archive there is nothing more to check; the two later stages do not apply.
      continue;
    }
    ASSERT_OK(archive);
    ASSERT_GE(archive->size(), 1u);
    Result<EntryReader> reader = archive->open(size_t{0});
    if (!c.entry_error.empty()) {
      ASSERT_FALSE(reader.ok());
      EXPECT_EQ(reader.error(), c.entry_error);
      continue;
    }
    ASSERT_OK(reader);
    // Keeps what was delivered before the failure, so its length can be compared with the declared
    // size below.
    std::string text;
    Status s = read_to_end(*reader, text);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.read_error);
    // Reading the compressed bytes checks them alike.
    Result<EntryReader> raw = archive->open_raw(0);
    // Opening the raw form succeeds, as these cases are only found out while reading.
    ASSERT_OK(raw);
    std::string compressed;
    Status raw_status = read_to_end(*raw, compressed);
    ASSERT_FALSE(raw_status.ok());
    EXPECT_EQ(raw_status.error(), c.read_error);
    // Never more than declared.
    EXPECT_LE(text.size(), reader->info().uncompressed_size);
    // The failure repeats instead of the stream resuming.
    char b[16];
    Result<size_t> again = reader->read(b, sizeof b);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), c.read_error);
  }
}

TEST(ZipReader, ReportsFileSystemFailuresAsOsErrors) {
  testing::TempDir dir;
  Result<Archive> missing = Archive::open_file(dir.file("missing.xlsx"));
  ASSERT_FALSE(missing.ok());
  // Number and text are those of ENOENT on Linux, so the expectation is tied to that platform.
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  // On Linux a directory can be opened for reading and fails at the first read with EISDIR, so
  // this failure comes from a later step than the missing file.
  Result<Archive> directory = Archive::open_file(dir.path());
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error(), "Is a directory (os error 21)");
}

TEST(ZipReader, ReadersOfOneArchiveInterleaveAndSurviveItsMove) {
  std::vector<Content> contents = sample_contents();
  testing::PackageBuilder b;
  for (const Content& c : contents) b.add(c.name, c.bytes, c.method);
  testing::TempDir dir;
  std::string path = dir.file("p.zip");
  ASSERT_TRUE(b.write(path));

  Result<Archive> opened = Archive::open_file(path);
  ASSERT_OK(opened);
  Archive archive = std::move(opened).value();
  std::vector<EntryReader> readers;
  // The readers are taken out of their results and outlive the loop; they are made before the
  // archive is moved.
  for (size_t i = 0; i < archive.size(); ++i) readers.push_back(std::move(archive.open(i)).value());
  // The readers must not depend on the address of the archive object they came from.
  Archive moved = std::move(archive);

  std::vector<std::string> got(readers.size());
  std::vector<bool> done(readers.size(), false);
  // Small enough that the larger entries need many turns. Readers of one file then alternate
  // constantly, and one that relied on a shared file position would pick up another's bytes.
  char buf[1000];
  for (size_t active = readers.size(); active > 0;) {
    for (size_t i = 0; i < readers.size(); ++i) {
      if (done[i]) continue;
      Result<size_t> k = readers[i].read(buf, sizeof buf);
      ASSERT_OK(k);
      if (*k == 0) {
        // Marks the reader so that it is not called again; the append below then adds 0 bytes.
        done[i] = true;
        --active;
      }
      got[i].append(buf, *k);
    }
  }
  for (size_t i = 0; i < contents.size(); ++i) EXPECT_TRUE(got[i] == contents[i].bytes) << i;
  EXPECT_EQ(moved.size(), contents.size());
}

TEST(ZipReader, TwoArchivesOverOneFileWorkOnTwoThreads) {
  testing::PackageBuilder b;
  std::string big = repetitive(3 << 20);
  b.add("big.xml", big);
  testing::TempDir dir;
  std::string path = dir.file("p.zip");
  ASSERT_TRUE(b.write(path));

  // One slot per thread, and the main thread looks at them only after both joins, so no lock is
  // needed.
  std::string results[2];
  auto work = [&](int t) {
    Result<Archive> a = Archive::open_file(path);
    // The thread reports nothing itself: it leaves its slot empty, and the comparison after the
    // joins fails.
    if (!a.ok()) return;
    Result<EntryReader> r = a->open(std::string_view("big.xml"));
    if (!r.ok()) return;
    // A partial result is thrown away, so a failed read cannot be mistaken for content.
    if (!read_to_end(*r, results[t]).ok()) results[t].clear();
  };
  std::thread t0(work, 0), t1(work, 1);
  t0.join();
  t1.join();
  EXPECT_TRUE(results[0] == big);
  EXPECT_TRUE(results[1] == big);
}

TEST(ZipReader, ReadToEndAppends) {
  testing::PackageBuilder b;
  b.add("a", "tail");
  Result<Archive> archive = Archive::open_memory(b.build());
  ASSERT_OK(archive);
  Result<EntryReader> r = archive->open(std::string_view("a"));
  ASSERT_OK(r);
  // The text already there must be kept, so callers that want only the entry have to start with an
  // empty string.
  std::string text = "head-";
  ASSERT_OK(read_to_end(*r, text));
  EXPECT_EQ(text, "head-tail");
}

}  // namespace
}  // namespace vemora::zip

namespace vemora::testing {
namespace {

// Failures come back as text in angle brackets instead of stopping the test, so a failed
// comparison shows the reason, for example that the part was not found.
std::string part_text(const zip::Archive& archive, std::string_view name) {
  Result<zip::EntryReader> r = archive.open(name);
  if (!r.ok()) return "<" + r.error() + ">";
  std::string text;
  if (!zip::read_to_end(*r, text).ok()) return "<unreadable>";
  return text;
}

TEST(WorkbookBuilder, LaysOutAMinimalWorkbook) {
  // Attributes set after sheet() go to the sheet added last, so `hidden` belongs to the second
  // one. Sheet names are passed already escaped, while shared strings are given plain and escaped
  // by the builder.
  WorkbookBuilder w;
  w.sheet("First", R"(<row r="1"><c r="A1"><v>1</v></c></row>)", "<mergeCells/>", "<cols/>")
      .sheet("A&amp;B", "")
      .sheet_attributes(R"(state="hidden")")
      .shared_strings({"a & b", " padded "})
      .styles("<styleSheet/>")
      .workbook_after_sheets("<definedNames/>")
      .sheet_relationships(1, "<Relationship Id=\"rId1\"/>")
      .part("xl/vbaProject.bin", "VBA", "application/vnd.ms-office.vbaProject");
  Result<zip::Archive> archive = zip::Archive::open_memory(w.build());
  ASSERT_OK(archive);

  std::vector<std::string> names;
  for (const zip::EntryInfo& e : archive->entries()) names.push_back(e.name);
  // The order is part of the expectation: fixed parts first, then the sheets, shared strings,
  // styles, sheet relationships and the extra parts.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                       "xl/_rels/workbook.xml.rels", "xl/worksheets/sheet1.xml",
                       "xl/worksheets/sheet2.xml", "xl/sharedStrings.xml", "xl/styles.xml",
                       "xl/worksheets/_rels/sheet1.xml.rels", "xl/vbaProject.bin"}));

  std::string workbook = part_text(*archive, "xl/workbook.xml");
  EXPECT_NE(workbook.find(R"(<sheets><sheet name="First" sheetId="1" r:id="rId1"/>)"
                          R"(<sheet name="A&amp;B" sheetId="2" state="hidden" r:id="rId2"/>)"
                          R"(</sheets><definedNames/></workbook>)"),
            std::string::npos)
      << workbook;
  // The relationship numbers go on after the sheets: two sheets take rId1 and rId2, so shared
  // strings get rId3 and styles rId4.
  std::string rels = part_text(*archive, "xl/_rels/workbook.xml.rels");
  EXPECT_NE(rels.find(R"(Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/)"
                      R"(2006/relationships/sharedStrings" Target="sharedStrings.xml")"),
            std::string::npos)
      << rels;
  EXPECT_NE(rels.find(R"(Id="rId4" Type="http://schemas.openxmlformats.org/officeDocument/)"
                      R"(2006/relationships/styles" Target="styles.xml")"),
            std::string::npos)
      << rels;
  EXPECT_EQ(
      part_text(*archive, "xl/worksheets/sheet1.xml"),
      worksheet_xml(R"(<row r="1"><c r="A1"><v>1</v></c></row>)", "<mergeCells/>", "<cols/>"));
  // Shows where the two optional pieces go: the fourth argument of sheet() before the sheet data,
  // the third one after it.
  EXPECT_NE(part_text(*archive, "xl/worksheets/sheet1.xml")
                .find(R"(<cols/><sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData>)"
                      R"(<mergeCells/></worksheet>)"),
            std::string::npos);
  std::string sst = part_text(*archive, "xl/sharedStrings.xml");
  // Only the string with blanks at its ends gets xml:space="preserve"; the ampersand in the other
  // is escaped.
  EXPECT_NE(sst.find(R"(count="2" uniqueCount="2"><si><t>a &amp; b</t></si>)"
                     R"(<si><t xml:space="preserve"> padded </t></si></sst>)"),
            std::string::npos)
      << sst;
  EXPECT_NE(part_text(*archive, "[Content_Types].xml")
                .find(R"(<Override PartName="/xl/vbaProject.bin" )"
                      R"(ContentType="application/vnd.ms-office.vbaProject"/>)"),
            std::string::npos);

  // A hand-written part replaces the generated one in its place.
  w.part("xl/workbook.xml", "<workbook/>");
  // The same builder is built a second time, so build() has to leave its state usable.
  Result<zip::Archive> replaced = zip::Archive::open_memory(w.build());
  ASSERT_OK(replaced);
  EXPECT_EQ(replaced->entry(2).name, "xl/workbook.xml");
  EXPECT_EQ(part_text(*replaced, "xl/workbook.xml"), "<workbook/>");
  // An unchanged count shows that the part was replaced and not added a second time under the same
  // name.
  EXPECT_EQ(replaced->size(), archive->size());
}

}  // namespace
}  // namespace vemora::testing
