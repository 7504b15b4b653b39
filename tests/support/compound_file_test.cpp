/*
 * Builds compound files in memory with a test writer and reads them back through the parser,
 * checking contents, name lookup, child order and the exact error text for damaged input. The
 * writer can also fill a layout that records where sectors, chains and directory entries ended up,
 * so a test can overwrite one field of a finished image and know which check has to answer. Fields
 * are patched at raw byte offsets, which ties these tests to the on-disk format.
 */
#include "support/compound_file.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "testing/assert_ok.hpp"
#include "testing/compound_file_writer.hpp"

namespace vemora::cfb {
namespace {

using testing::CompoundFileLayout;
using testing::CompoundFileWriter;
using testing::get_u32;
using testing::put_u16;
using testing::put_u32;
using testing::put_u64;

// Deterministic filler: the same size and seed give the same bytes, so a test can recompute the
// expected content. The top byte of the state is used because the low bits of such a generator
// repeat after short periods. Unsigned arithmetic makes the overflow well defined.
std::string pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

// Opens the file and reads the stream at `path`; the content or the first error text.
Result<std::string> open_and_read(std::string bytes, std::string_view path) {
  VEMORA_TRY_ASSIGN(CompoundFile file, CompoundFile::open(std::move(bytes)));
  VEMORA_TRY_ASSIGN(std::optional<uint32_t> id, file.find_path(path));
  // A path that does not exist is a successful lookup without a value, so it needs its own error
  // here.
  if (!id) return error("no such stream");
  return file.read_stream(*id);
}

TEST(CompoundFile, StreamsOfEverySizeRoundTrip) {
  // Sizes around the mini-sector size, the mini-stream cutoff and the sector sizes.
  const size_t sizes[] = {0, 1, 63, 64, 65, 511, 512, 513, 4095, 4096, 4097, 9000, 40000};
  // Version 3 has 512-byte sectors and version 4 has 4096-byte ones, so the sizes above hit the
  // edges of both. For example, 4095 bytes still go into 64 mini sectors of 64 bytes, while 4096
  // bytes fill eight regular sectors in version 3 or one in version 4.
  for (int version : {3, 4}) {
    SCOPED_TRACE(version);
    CompoundFileWriter w(version);
    for (size_t i = 0; i < std::size(sizes); ++i) {
      // The index serves as the seed, so mixing up two streams shows as wrong content and not just
      // as a wrong length.
      w.add_stream("Data/s" + std::to_string(sizes[i]),
                   pattern(sizes[i], static_cast<uint32_t>(i)));
    }
    w.add_stream("Top", "top level");
    auto file = CompoundFile::open(w.build());
    ASSERT_OK(file);
    EXPECT_EQ(file->major_version(), version);
    for (size_t i = 0; i < std::size(sizes); ++i) {
      SCOPED_TRACE(sizes[i]);
      auto id = file->find_path("Data/s" + std::to_string(sizes[i]));
      ASSERT_TRUE(id.ok() && id->has_value());
      auto data = file->read_stream(**id);
      ASSERT_OK(data);
      EXPECT_EQ(*data, pattern(sizes[i], static_cast<uint32_t>(i)));
    }
    auto top = file->find_path("Top");
    ASSERT_TRUE(top.ok() && top->has_value());
    EXPECT_EQ(*file->read_stream(**top), "top level");
  }
}

TEST(CompoundFile, NamesCompareWithoutCaseAndChildrenComeInTreeOrder) {
  CompoundFileWriter w;
  w.add_stream("VBA/dir", "d");
  w.add_stream("VBA/Module1", "m");
  w.add_stream("VBA/\xEB\xAA\xA8\xEB\x93\x88", "korean");  // 모듈
  w.add_stream("PROJECT", "p");
  auto file = CompoundFile::open(w.build());
  ASSERT_OK(file);

  // Lookup ignores case, but name_utf8 gives back the spelling stored in the file.
  auto id = file->find_path("vba/DIR");
  ASSERT_TRUE(id.ok() && id->has_value());
  EXPECT_EQ(file->name_utf8(**id), "dir");
  auto korean = file->find_path("VBA/\xEB\xAA\xA8\xEB\x93\x88");
  ASSERT_TRUE(korean.ok() && korean->has_value());
  EXPECT_EQ(*file->read_stream(**korean), "korean");
  auto missing = file->find_path("VBA/Module2");
  ASSERT_OK(missing);
  EXPECT_FALSE(missing->has_value());

  auto vba = file->find_path("VBA");
  auto kids = file->children(**vba);
  ASSERT_OK(kids);
  std::vector<std::string> names;
  for (uint32_t k : *kids) names.push_back(file->name_utf8(k));
  // The format orders siblings by length in UTF-16 units first, then by upper-cased name.
  EXPECT_EQ(names, (std::vector<std::string>{"\xEB\xAA\xA8\xEB\x93\x88", "dir", "Module1"}));
  // A storage is not a stream.
  auto read = file->read_stream(**vba);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(),
            "compound file directory entry " + std::to_string(**vba) + " is not a stream");
}

TEST(CompoundFile, FatListedThroughDifatSectors) {
  // More than 109 FAT sectors: the header's list continues in DIFAT sectors.
  CompoundFileWriter w;
  // 8 MiB is 16384 sectors of 512 bytes, and a FAT sector maps 128 of them, so the data alone
  // needs 128 FAT sectors.
  const std::string big = pattern(8u << 20, 7);
  w.add_stream("Big", big);
  w.add_stream("Small", "tiny");
  CompoundFileLayout layout;
  std::string bytes = w.build(&layout);
  ASSERT_GT(layout.fat_sectors.size(), 109u);
  ASSERT_EQ(layout.difat_sectors.size(), 1u);
  auto data = open_and_read(bytes, "Big");
  ASSERT_OK(data);
  EXPECT_TRUE(*data == big);
  EXPECT_EQ(*open_and_read(bytes, "Small"), "tiny");

  // The same file with its DIFAT sector pointing back at itself.
  const uint32_t difat = layout.difat_sectors[0];
  // The last four bytes of a 512-byte DIFAT sector hold the number of the next one.
  put_u32(bytes, layout.sector_offset(difat) + 508, difat);
  // The FAT sector count in the header is raised as well. The header and one DIFAT sector can list
  // 109 + 127 = 236 FAT sectors, and the new count exceeds that, so a reader guided by the count
  // must follow the looping link.
  put_u32(bytes, 44, static_cast<uint32_t>(layout.fat_sectors.size() + 200));
  auto looped = open_and_read(bytes, "Big");
  ASSERT_FALSE(looped.ok());
  EXPECT_EQ(looped.error(), "compound file DIFAT chain loops");
}

TEST(CompoundFile, CorruptSiblingTreeNeitherHangsNorRepeats) {
  CompoundFileWriter w;
  w.add_stream("A", "a");
  w.add_stream("B", "b");
  w.add_stream("C", "c");
  CompoundFileLayout layout;
  std::string bytes = w.build(&layout);
  // The root of the sibling tree is B (the middle name); make its children point back at it.
  const uint32_t b = layout.find("B").id;
  // Offsets 68 and 72 of a directory entry are its left and right sibling links, so an in-order
  // walk would meet B again after A and again before C.
  put_u32(bytes, layout.directory_entry_offset(layout.find("A").id) + 72, b);
  put_u32(bytes, layout.directory_entry_offset(layout.find("C").id) + 68, b);
  auto file = CompoundFile::open(bytes);
  ASSERT_OK(file);
  auto kids = file->children(0);
  ASSERT_OK(kids);
  // Unlike the looping sector chains below, a looping sibling tree is tolerated: the file opens
  // and the listing ends with three children.
  EXPECT_EQ(kids->size(), 3u);
}

// A file with a regular stream of several sectors and a short stream of several mini
// sectors, for the hostile cases below.
struct Fixture {
  std::string bytes;
  CompoundFileLayout layout;
  Fixture(int version = 3) {
    CompoundFileWriter w(version);
    // 5000 bytes lie above the 4096-byte cutoff and take ten regular sectors in version 3, but
    // only two in version 4, so a case that uses chain[2] needs version 3. The 200 bytes below
    // take four mini sectors.
    w.add_stream("VBA/Module1", pattern(5000, 1));
    w.add_stream("VBA/dir", pattern(200, 2));
    bytes = w.build(&layout);
  }
};

TEST(CompoundFile, HostileFilesAreErrors) {
  using Mutate = std::function<void(std::string&, const CompoundFileLayout&)>;
  // One kind of damage: mutate patches a fresh image, then path is opened and read, and expected
  // must match the whole error text.
  struct Case {
    const char* what;
    Mutate mutate;
    const char* path;
    std::string expected;
    int version = 3;
  };
  // Supplies the numbers quoted in the expected messages. This relies on the writer assigning the
  // same ones in each build, including the entry id used by the version 4 case.
  Fixture probe;
  const uint32_t module_id = probe.layout.find("VBA/Module1").id;
  // The FAT sector is the last in the image, so both truncation cases hit it: halving the file
  // removes it entirely, while dropping one byte leaves it incomplete.
  const uint32_t last_fat = probe.layout.fat_sectors.back();
  // The header cases patch the version at offset 26, the byte order mark at 28, the sector shift
  // at 30 and the FAT sector count at 44. A shift of 12 means 4096-byte sectors, which suits
  // version 4 but not this version 3 image.
  const Case cases[] = {
      {"bad signature", [](std::string& b, auto&) { b[0] = 'P'; }, "VBA/dir",
       "not a compound file: bad signature"},
      {"no bytes", [](std::string& b, auto&) { b.clear(); }, "VBA/dir",
       "not a compound file: bad signature"},
      {"header cut short", [](std::string& b, auto&) { b.resize(300); }, "VBA/dir",
       "compound file header is truncated"},
      {"unknown version", [](std::string& b, auto&) { put_u16(b, 26, 5); }, "VBA/dir",
       "unsupported compound file version 5"},
      {"sector shift of the other version", [](std::string& b, auto&) { put_u16(b, 30, 12); },
       "VBA/dir", "compound file header has an invalid sector shift 12"},
      {"byte order", [](std::string& b, auto&) { put_u16(b, 28, 0xFEFF); }, "VBA/dir",
       "compound file header has an invalid byte order mark"},
      {"file cut in the middle", [](std::string& b, auto&) { b.resize(b.size() / 2); }, "VBA/dir",
       "compound file FAT sector " + std::to_string(last_fat) + " lies outside the file"},
      {"last sector cut by one byte", [](std::string& b, auto&) { b.pop_back(); }, "VBA/dir",
       "compound file sector " + std::to_string(last_fat) + " lies outside the file"},
      {"FAT sector count beyond the file", [](std::string& b, auto&) { put_u32(b, 44, 100000); },
       "VBA/dir", "compound file declares 100000 FAT sectors, more than the file holds"},
      {"stream chain loops",
       [](std::string& b, const CompoundFileLayout& l) {
         const auto& chain = l.find("VBA/Module1").chain;
         // The chain returns to its start after three sectors, or 1536 of the 5000 bytes, so the
         // reader still wants data when it meets the loop.
         put_u32(b, l.fat_entry_offset(chain[2]), chain[0]);
       },
       "VBA/Module1", "compound file stream chain loops"},
      {"stream chain ends early",
       [](std::string& b, const CompoundFileLayout& l) {
         const auto& chain = l.find("VBA/Module1").chain;
         // Only two sectors, 1024 of the 5000 bytes, stay reachable.
         put_u32(b, l.fat_entry_offset(chain[1]), kEndOfChain);
       },
       "VBA/Module1", "compound file stream chain ends early"},
      {"stream chain leaves the file",
       [](std::string& b, const CompoundFileLayout& l) {
         const auto& chain = l.find("VBA/Module1").chain;
         // An ordinary sector number, not one of the format's special markers, so it takes a range
         // check to refuse it.
         put_u32(b, l.fat_entry_offset(chain[1]), 0x00100000);
       },
       "VBA/Module1", "compound file stream chain points outside the file"},
      {"starting sector outside the file",
       [](std::string& b, const CompoundFileLayout& l) {
         put_u32(b, l.directory_entry_offset(l.find("VBA/Module1").id) + 116, 0x00FFFFFF);
       },
       "VBA/Module1", "compound file stream chain points outside the file"},
      {"stream claims a huge size",
       [](std::string& b, const CompoundFileLayout& l) {
         put_u32(b, l.directory_entry_offset(l.find("VBA/Module1").id) + 120, 0x7FFFFFF0);
       },
       "VBA/Module1",
       "compound file directory entry " + std::to_string(module_id) +
           " claims 2147483632 bytes, more than the file holds"},
      {"version 4 stream claims a 64-bit size",
       [](std::string& b, const CompoundFileLayout& l) {
         // The low 32 bits of this size are zero, so a reader that looked at them alone would take
         // the stream for an empty one.
         put_u64(b, l.directory_entry_offset(l.find("VBA/Module1").id) + 120, 1ull << 40);
       },
       "VBA/Module1",
       "compound file directory entry " + std::to_string(module_id) +
           " claims 1099511627776 bytes, more than the file holds",
       4},
      {"directory chain loops",
       [](std::string& b, const CompoundFileLayout& l) {
         // If the directory fits in one sector, front and back are the same and the sector links
         // to itself, which is still a loop.
         put_u32(b, l.fat_entry_offset(l.directory_sectors.back()), l.directory_sectors.front());
       },
       "VBA/dir", "compound file directory chain loops"},
      {"mini stream reference outside the mini stream",
       [](std::string& b, const CompoundFileLayout& l) {
         // For a short stream the start field at offset 116 counts mini sectors, so 5000 is
         // checked against the mini stream and not against the file's sectors.
         put_u32(b, l.directory_entry_offset(l.find("VBA/dir").id) + 116, 5000);
       },
       "VBA/dir", "compound file mini stream sector chain points outside the file"},
      {"mini chain loops",
       [](std::string& b, const CompoundFileLayout& l) {
         const auto& chain = l.find("VBA/dir").chain;
         put_u32(b, l.mini_fat_entry_offset(chain[1]), chain[0]);
       },
       "VBA/dir", "compound file mini stream sector chain loops"},
      {"mini stream larger than the file",
       [](std::string& b, const CompoundFileLayout& l) {
         // Entry 0 is the root, whose size field gives the length of the whole mini stream; here
         // it claims 256 MiB.
         put_u32(b, l.directory_entry_offset(0) + 120, 0x10000000);
       },
       "VBA/dir", "compound file mini stream is larger than the file"},
      {"root is not a root",
       [](std::string& b, const CompoundFileLayout& l) { b[l.directory_entry_offset(0) + 66] = 1; },
       "VBA/dir", "compound file has no root entry"},
      {"child index outside the directory",
       [](std::string& b, const CompoundFileLayout& l) {
         // Offset 76 is the child link. The error names entry 0, the holder of the bad link, not
         // the index it points to.
         put_u32(b, l.directory_entry_offset(0) + 76, 5000);
       },
       "VBA/dir", "compound file directory entry 0 points outside the directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages its own image, so no change carries over to the next.
    Fixture f(c.version);
    c.mutate(f.bytes, f.layout);
    auto result = open_and_read(f.bytes, c.path);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.expected);
  }
}

TEST(CompoundFile, ReadLimitRefusesBeforeReading) {
  Fixture f;
  auto file = CompoundFile::open(f.bytes);
  ASSERT_OK(file);
  auto id = file->find_path("VBA/Module1");
  // The limit is inclusive: 4999 refuses the 5000-byte stream, and 5000 lets it through.
  auto over = file->read_stream(**id, 4999);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "compound file stream of 5000 bytes exceeds the limit of 4999 bytes");
  EXPECT_OK(file->read_stream(**id, 5000));
}

}  // namespace
}  // namespace vemora::cfb
