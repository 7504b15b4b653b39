/*
 * Parses the bytes of a compound file once, at opening, and then answers lookups and stream reads
 * from the tables it built. Both open functions end in open_view, which loads the FAT, the
 * directory and the mini stream in that order, because the directory is found through the FAT and
 * the mini stream through directory entry 0. Lookups walk the directory's sibling trees and give
 * entry indexes. The stream readers turn such an index into a list of sectors through chain() and
 * each sector into a file position through sector_offset(), so range and loop checks sit in those
 * two places.
 */
#include "support/compound_file.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

#include "support/bytes.hpp"
#include "support/utf8.hpp"

namespace vemora::cfb {
namespace {

constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr size_t kHeaderSize = 512;
constexpr size_t kHeaderDifatEntries = 109;
constexpr size_t kDirectoryEntrySize = 128;

// Adds the remainder test instead of computing (a + b - 1) / b, whose sum could overflow for a
// large `a`. 512 by 512 gives 1, 513 gives 2 and 0 gives 0; `b` must not be zero.
uint64_t div_ceil(uint64_t a, uint64_t b) {
  return a / b + (a % b != 0);
}

// Maps one unit to exactly one unit, so upper_name keeps the length of a name and names_equal can
// reject on length first. Surrogates pass unchanged, which means characters outside the 16-bit
// range compare without case folding.
char16_t upper_unit(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  UChar32 u = u_toupper(c);
  return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  // ICU takes lengths as int32_t, so a longer input cannot be passed on. It gives the same empty
  // result as an empty input or a failed conversion.
  if (s.empty() || s.size() > 0x7FFFFFFF) return out;
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = 0;
  // A sizing pass: without a destination ICU only stores the needed length in `len` and reports a
  // buffer overflow, which is the expected outcome here and not a failure.
  u_strFromUTF8WithSub(nullptr, 0, &len, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr,
                       &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return out;
  out.resize(static_cast<size_t>(len));
  // ICU functions return at once when handed a failing code, so the overflow left by the sizing
  // pass has to be cleared before the real conversion.
  err = U_ZERO_ERROR;
  // The buffer holds exactly `len` units with no room for a terminator. ICU answers that with a
  // warning, which U_FAILURE does not count as an error.
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), len, &len, s.data(),
                       static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) out.clear();
  return out;
}

std::u16string upper_name(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& c : out) c = upper_unit(c);
  return out;
}

std::string utf16_to_utf8(std::u16string_view n) {
  std::string out;
  out.reserve(n.size());
  for (size_t i = 0; i < n.size(); ++i) {
    char32_t c = n[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n.size() && n[i + 1] >= 0xDC00 &&
        n[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra increment below steps over the low half, which would otherwise be read again as an
      // unpaired surrogate.
      c = 0x10000 + ((c - 0xD800) << 10) + (n[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    append_code_point(out, c);
  }
  return out;
}

bool names_equal(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Equal units skip the case mapping, so ICU is asked only where the names differ as stored.
    if (a[i] != b[i] && upper_unit(a[i]) != upper_unit(b[i])) return false;
  }
  return true;
}

Status CompoundFile::check_header(std::string_view b) {
  // The signature is tested before the full header length, so a short file of another kind is
  // reported as no compound file and not as a truncated one.
  if (b.size() < sizeof kSignature || std::memcmp(b.data(), kSignature, sizeof kSignature) != 0) {
    return error("not a compound file: bad signature");
  }
  if (b.size() < kHeaderSize) return error("compound file header is truncated");
  uint16_t major_version = u16_at(b, 26);
  uint16_t sector_shift = u16_at(b, 30);
  if (major_version != 3 && major_version != 4) {
    return error(cat("unsupported compound file version ", major_version));
  }
  if (u16_at(b, 28) != 0xFFFE) return error("compound file header has an invalid byte order mark");
  // The version fixes the sector size: a shift of 9 gives 512 bytes for version 3, and 12 gives
  // 4096 for version 4. Later code relies on these being the two possible sizes.
  if (sector_shift != (major_version == 3 ? 9 : 12)) {
    return error(cat("compound file header has an invalid sector shift ", sector_shift));
  }
  // A shift of 6 means 64 bytes, the value mini_sector_size_ holds from its initializer; open_view
  // does not load it from the header.
  if (u16_at(b, 32) != 6) {
    return error(cat("compound file header has an invalid mini sector shift ", u16_at(b, 32)));
  }
  // The header occupies one whole sector, 4096 bytes in version 4. This test also keeps the
  // subtraction in open_view, file size minus sector size, from wrapping below zero.
  if (b.size() < (size_t{1} << sector_shift)) return error("compound file header is truncated");
  return {};
}

Result<CompoundFile> CompoundFile::open(std::string bytes) {
  VEMORA_TRY(check_header(bytes));
  // The characters sit on the heap behind a shared pointer, so bytes_ stays valid when the
  // CompoundFile is moved, and copies of it share one buffer.
  auto owned = std::make_shared<const std::string>(std::move(bytes));
  std::string_view view = *owned;
  return open_view(view, std::move(owned));
}

Result<CompoundFile> CompoundFile::open_borrowed(std::string_view bytes) {
  return open_view(bytes, nullptr);
}

Result<CompoundFile> CompoundFile::open_view(std::string_view bytes,
                                             std::shared_ptr<const std::string> owned) {
  VEMORA_TRY(check_header(bytes));
  CompoundFile file;
  file.owned_ = std::move(owned);
  file.bytes_ = bytes;
  std::string_view b = file.bytes_;
  file.major_version_ = u16_at(b, 26);
  file.sector_size_ = 1u << u16_at(b, 30);
  // Leaves out the header's sector and rounds up, so a cut-off last sector still counts. A file of
  // 1300 bytes with 512-byte sectors has two: the second starts at 1024 and holds 276 bytes.
  // Whether enough of it exists is decided by sector_offset for each read.
  file.sector_count_ = div_ceil(b.size() - file.sector_size_, file.sector_size_);

  VEMORA_TRY(file.load_fat());
  VEMORA_TRY(file.load_directory());
  VEMORA_TRY(file.load_mini_stream());
  return file;
}

Result<uint64_t> CompoundFile::sector_offset(uint32_t sector, uint64_t length) const {
  // Sector 0 follows the header's sector, hence the added one: sector 3 of 512 bytes starts at
  // 2048. Widening first keeps the product from overflowing 32 bits.
  uint64_t offset = (static_cast<uint64_t>(sector) + 1) * sector_size_;
  // The sector test must come first. A sector below sector_count_ starts inside the file, and only
  // then is the unsigned subtraction on the right free of wrapping.
  if (sector >= sector_count_ || length > bytes_.size() - offset) {
    return error(cat("compound file sector ", sector, " lies outside the file"));
  }
  return offset;
}

Status CompoundFile::load_fat() {
  std::string_view b = bytes_;
  uint32_t fat_sectors = u32_at(b, 44);
  // The count comes from the file, so it is bounded here before it sizes the reservation below.
  if (fat_sectors > sector_count_) {
    return error(
        cat("compound file declares ", fat_sectors, " FAT sectors, more than the file holds"));
  }
  std::vector<uint32_t> ids;
  ids.reserve(fat_sectors);
  // The header's list starts at byte 76 and its 109 entries of four bytes end exactly at byte 512,
  // within the length check_header has ensured.
  for (size_t i = 0; i < kHeaderDifatEntries && ids.size() < fat_sectors; ++i) {
    ids.push_back(u32_at(b, 76 + 4 * i));
  }

  // The rest of the FAT sector list lives in a chain of DIFAT sectors, each ending with
  // the number of the next one.
  uint32_t next = u32_at(b, 68);
  // The last slot of a DIFAT sector is the link to the next one, which leaves 127 entries in a
  // 512-byte sector and 1023 in a 4096-byte one.
  const uint32_t per_difat = sector_size_ / 4 - 1;
  std::vector<bool> seen;
  while (ids.size() < fat_sectors) {
    if (next == kEndOfChain || next == kFreeSector) {
      return error("compound file DIFAT chain ends before the FAT sectors are listed");
    }
    if (next >= sector_count_) {
      return error("compound file DIFAT chain points outside the file");
    }
    // Allocated only when the header's list was too short, so files without DIFAT sectors do not
    // pay for it.
    if (seen.empty()) seen.resize(sector_count_);
    if (seen[next]) return error("compound file DIFAT chain loops");
    seen[next] = true;
    VEMORA_TRY_ASSIGN(uint64_t at, sector_offset(next, sector_size_));
    for (uint32_t i = 0; i < per_difat && ids.size() < fat_sectors; ++i) {
      ids.push_back(u32_at(b, at + 4 * i));
    }
    next = u32_at(b, at + 4 * per_difat);
  }

  const uint32_t per_sector = sector_size_ / 4;
  // The sectors are appended in listed order and in full, which makes fat_[s] the successor of
  // sector `s`. Skipping an entry or a sector would shift every link after it.
  fat_.reserve(static_cast<size_t>(fat_sectors) * per_sector);
  for (uint32_t id : ids) {
    if (id >= sector_count_) {
      return error(cat("compound file FAT sector ", id, " lies outside the file"));
    }
    VEMORA_TRY_ASSIGN(uint64_t at, sector_offset(id, sector_size_));
    for (uint32_t i = 0; i < per_sector; ++i) fat_.push_back(u32_at(b, at + 4 * i));
  }
  return {};
}

Result<std::vector<uint32_t>> CompoundFile::chain(const std::vector<uint32_t>& table,
                                                  uint32_t start, uint64_t sector_count,
                                                  std::optional<uint64_t> wanted,
                                                  const char* what) const {
  std::vector<uint32_t> sectors;
  // A sector number must be valid both as a place in the file and as an index into `table`, so the
  // smaller of the two bounds applies.
  const uint64_t limit = std::min<uint64_t>(sector_count, table.size());
  if (wanted) {
    // A chain visits every sector at most once, so it cannot be longer than the table.
    if (*wanted > limit) return error(cat("compound file ", what, " chain is too long"));
    sectors.reserve(*wanted);
  }
  uint32_t s = start;
  while (true) {
    // Tested before `s` is looked at: a wanted count of 0 accepts any start value, and a chain
    // that goes on beyond the wanted sectors is cut there without an error.
    if (wanted && sectors.size() == *wanted) break;
    if (s == kEndOfChain) {
      if (wanted) return error(cat("compound file ", what, " chain ends early"));
      break;
    }
    if (s >= limit) return error(cat("compound file ", what, " chain points outside the file"));
    // All collected sectors are below `limit`, so once that many are held another one must be a
    // repeat. This ends the walk when no count is wanted.
    if (sectors.size() >= limit) return error(cat("compound file ", what, " chain loops"));
    sectors.push_back(s);
    s = table[s];
  }
  // A chain that comes back to a sector it already visited loops.
  std::vector<uint32_t> sorted = sectors;
  // Works on a copy because the result must keep chain order. The length test above misses short
  // loops in a counted walk: 5, 6, 5 for three wanted sectors stays below a large limit and is
  // caught only here.
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    return error(cat("compound file ", what, " chain loops"));
  }
  return sectors;
}

Status CompoundFile::load_directory() {
  std::string_view b = bytes_;
  VEMORA_TRY_ASSIGN(std::vector<uint32_t> sectors,
                    chain(fat_, u32_at(b, 48), sector_count_, std::nullopt, "directory"));
  const size_t per_sector = sector_size_ / kDirectoryEntrySize;
  entries_.reserve(sectors.size() * per_sector);
  for (uint32_t s : sectors) {
    VEMORA_TRY_ASSIGN(uint64_t at, sector_offset(s, sector_size_));
    for (size_t i = 0; i < per_sector; ++i) {
      std::string_view raw = b.substr(at + i * kDirectoryEntrySize, kDirectoryEntrySize);
      DirectoryEntry e;
      // A type byte other than these three makes the entry unused, with its links left at
      // kNoStream and its name empty.
      switch (static_cast<uint8_t>(raw[66])) {
        case 1:
          e.type = EntryType::kStorage;
          break;
        case 2:
          e.type = EntryType::kStream;
          break;
        case 5:
          e.type = EntryType::kRoot;
          break;
        default:
          e.type = EntryType::kUnused;
          break;
      }
      if (e.type != EntryType::kUnused) {
        // The stored length is in bytes and is capped at the 64 bytes of the name field, so a bad
        // value cannot read into the fields behind it. A length of 22 gives 11 units, of which the
        // loop below drops the terminating null, leaving 10.
        size_t units = std::min<size_t>(u16_at(raw, 64), 64) / 2;
        for (size_t k = 0; k < units; ++k)
          e.name.push_back(static_cast<char16_t>(u16_at(raw, 2 * k)));
        while (!e.name.empty() && e.name.back() == 0) e.name.pop_back();
        e.left = u32_at(raw, 68);
        e.right = u32_at(raw, 72);
        e.child = u32_at(raw, 76);
        e.start_sector = u32_at(raw, 116);
        // Version 3 files keep only 32 bits of size; the upper half may hold garbage.
        e.size = major_version_ == 3 ? u32_at(raw, 120) : u64_at(raw, 120);
      }
      // Unused records are kept too, because left, right and child are positions in this list.
      entries_.push_back(std::move(e));
    }
  }
  // load_mini_stream and find_path use entry 0 as the root without testing it again.
  if (entries_.empty() || entries_[0].type != EntryType::kRoot) {
    return error("compound file has no root entry");
  }
  return {};
}

Status CompoundFile::load_mini_stream() {
  std::string_view b = bytes_;
  const DirectoryEntry& root = entries_[0];
  mini_stream_size_ = root.size;
  // A coarse bound that counts a cut-off last sector as whole. The exact test comes from
  // sector_offset when a mini sector is read.
  if (mini_stream_size_ > sector_count_ * sector_size_) {
    return error("compound file mini stream is larger than the file");
  }
  // Kept as a list so that a position in the mini stream finds its regular sector by division,
  // without following the FAT for each mini sector.
  VEMORA_TRY_ASSIGN(mini_stream_sectors_,
                    chain(fat_, root.start_sector, sector_count_,
                          div_ceil(mini_stream_size_, sector_size_), "mini stream"));
  uint32_t start = u32_at(b, 60);
  // mini_fat_ then stays empty. Opening still succeeds, but reading a non-empty stream below the
  // cutoff fails, since chain() has no entries to follow.
  if (start == kEndOfChain || mini_stream_size_ == 0) return {};
  VEMORA_TRY_ASSIGN(std::vector<uint32_t> sectors,
                    chain(fat_, start, sector_count_, std::nullopt, "mini FAT"));
  const uint32_t per_sector = sector_size_ / 4;
  mini_fat_.reserve(sectors.size() * per_sector);
  for (uint32_t s : sectors) {
    VEMORA_TRY_ASSIGN(uint64_t at, sector_offset(s, sector_size_));
    for (uint32_t i = 0; i < per_sector; ++i) mini_fat_.push_back(u32_at(b, at + 4 * i));
  }
  return {};
}

std::string CompoundFile::name_utf8(uint32_t id) const {
  VEMORA_CHECK(id < entries_.size(), "entry index lies within the directory");
  return utf16_to_utf8(entries_[id].name);
}

Result<std::vector<uint32_t>> CompoundFile::children(uint32_t storage) const {
  VEMORA_CHECK(storage < entries_.size(), "storage index lies within the directory");
  std::vector<uint32_t> out;
  const DirectoryEntry& s = entries_[storage];
  // An entry that cannot have members gives an empty list, not an error, so a path leading through
  // a stream simply finds nothing.
  if (s.type != EntryType::kStorage && s.type != EntryType::kRoot) return out;
  auto bad = [&](uint32_t id) {
    return error(cat("compound file directory entry ", id, " points outside the directory"));
  };
  // In-order walk of the sibling tree with an explicit stack; a node met twice (a
  // corrupt tree) is skipped, so the walk ends after at most one visit per entry.
  std::vector<bool> seen(entries_.size());
  std::vector<uint32_t> stack;
  uint32_t node = s.child;
  // The entry whose link is being followed, so that an error names the record holding the bad
  // index and not the index itself.
  uint32_t from = storage;
  while (node != kNoStream || !stack.empty()) {
    while (node != kNoStream) {
      if (node >= entries_.size()) return bad(from);
      // Leaves `node` set to the repeated entry. If the stack still holds entries, the pop below
      // replaces it with a right link and the walk goes on.
      if (seen[node]) break;
      seen[node] = true;
      stack.push_back(node);
      from = node;
      node = entries_[node].left;
    }
    // Needed when a repeated node stops the descent with nothing stacked: `node` is not kNoStream
    // then, so the outer condition alone would not end the walk.
    if (stack.empty()) break;
    uint32_t top = stack.back();
    stack.pop_back();
    // An unused entry is left out of the result, while its links are followed like those of the
    // others.
    if (entries_[top].type != EntryType::kUnused) out.push_back(top);
    from = top;
    node = entries_[top].right;
  }
  return out;
}

Result<std::optional<uint32_t>> CompoundFile::find_child(uint32_t storage,
                                                         std::u16string_view name) const {
  VEMORA_TRY_ASSIGN(std::vector<uint32_t> ids, children(storage));
  // Compares every member in turn instead of descending by name order, so the result does not
  // depend on the tree being sorted. Among equal names the first in tree order wins.
  for (uint32_t id : ids) {
    if (names_equal(entries_[id].name, name)) return std::optional<uint32_t>(id);
  }
  return std::optional<uint32_t>();
}

Result<std::optional<uint32_t>> CompoundFile::find_child(uint32_t storage,
                                                         std::string_view utf8_name) const {
  // The converted string is a temporary that lives until the call returns, long enough because the
  // result holds only an index.
  return find_child(storage, std::u16string_view(utf8_to_utf16(utf8_name)));
}

Result<std::optional<uint32_t>> CompoundFile::find_path(std::string_view utf8_path) const {
  // An empty path gives the root. For "a/b" the loop finds `a` in entry 0, then `b` in `a`; a
  // trailing slash changes nothing, while a leading or doubled one looks for an empty name.
  uint32_t at = 0;
  while (!utf8_path.empty()) {
    size_t slash = utf8_path.find('/');
    std::string_view part = utf8_path.substr(0, slash);
    utf8_path = slash == std::string_view::npos ? std::string_view() : utf8_path.substr(slash + 1);
    VEMORA_TRY_ASSIGN(std::optional<uint32_t> next, find_child(at, part));
    if (!next) return next;
    at = *next;
  }
  return std::optional<uint32_t>(at);
}

Result<std::vector<std::string_view>> CompoundFile::stream_extents(uint32_t id) const {
  VEMORA_CHECK(id < entries_.size(), "stream index lies within the directory");
  const DirectoryEntry& e = entries_[id];
  if (e.type != EntryType::kStream) {
    return error(cat("compound file directory entry ", id, " is not a stream"));
  }
  std::vector<std::string_view> extents;
  if (e.size == 0) return extents;
  // The size alone decides where a stream lives: 4095 bytes go through the mini FAT, 4096 through
  // the FAT.
  if (e.size < kMiniStreamCutoff) {
    const uint64_t mini_count = div_ceil(mini_stream_size_, mini_sector_size_);
    VEMORA_TRY_ASSIGN(std::vector<uint32_t> minis,
                      chain(mini_fat_, e.start_sector, mini_count,
                            div_ceil(e.size, mini_sector_size_), "mini stream sector"));
    uint64_t left = e.size;
    for (uint32_t m : minis) {
      uint64_t pos = static_cast<uint64_t>(m) * mini_sector_size_;
      uint64_t n = std::min<uint64_t>(mini_sector_size_, left);
      // chain() has kept `m` below the mini sector count, so `pos` lies below mini_stream_size_
      // and the subtraction cannot wrap. The test catches a mini stream that ends inside this mini
      // sector.
      if (n > mini_stream_size_ - pos) {
        return error(cat("compound file mini sector ", m, " lies outside the mini stream"));
      }
      // With 512-byte sectors, mini sector 10 sits at position 640, which is byte 128 of the
      // second sector in the root's chain.
      uint32_t sector = mini_stream_sectors_[pos / sector_size_];
      // The length runs from the start of the sector to the end of the piece, so the offset inside
      // the sector is covered by the range check.
      VEMORA_TRY_ASSIGN(uint64_t at, sector_offset(sector, pos % sector_size_ + n));
      extents.push_back(bytes_.substr(at + pos % sector_size_, n));
      left -= n;
    }
    return extents;
  }
  if (e.size > sector_count_ * sector_size_) {
    return error(cat("compound file directory entry ", id, " claims ", e.size,
                     " bytes, more than the file holds"));
  }
  VEMORA_TRY_ASSIGN(std::vector<uint32_t> sectors, chain(fat_, e.start_sector, sector_count_,
                                                         div_ceil(e.size, sector_size_), "stream"));
  uint64_t left = e.size;
  for (uint32_t s : sectors) {
    uint64_t n = std::min<uint64_t>(sector_size_, left);
    // Asks only for the bytes the stream needs, so a last sector cut off by the end of the file is
    // accepted when the stream ends before the cut.
    VEMORA_TRY_ASSIGN(uint64_t at, sector_offset(s, n));
    // Sectors that follow each other in the file extend the last extent.
    if (!extents.empty() && extents.back().data() + extents.back().size() == bytes_.data() + at) {
      // Both pieces are views into bytes_, and their spans have been checked, so the joined view
      // stays inside the file. Sectors 5, 6 and 9 give two pieces.
      extents.back() = std::string_view(extents.back().data(), extents.back().size() + n);
    } else {
      extents.push_back(bytes_.substr(at, n));
    }
    left -= n;
  }
  return extents;
}

Result<std::string> CompoundFile::read_stream(uint32_t id, uint64_t max_size) const {
  VEMORA_CHECK(id < entries_.size(), "stream index lies within the directory");
  const DirectoryEntry& e = entries_[id];
  if (e.type != EntryType::kStream) {
    return error(cat("compound file directory entry ", id, " is not a stream"));
  }
  if (e.size > max_size) {
    return error(cat("compound file stream of ", e.size, " bytes exceeds the limit of ", max_size,
                     " bytes"));
  }
  std::string out;
  if (e.size == 0) return out;

  if (e.size < kMiniStreamCutoff) {
    const uint64_t mini_count = div_ceil(mini_stream_size_, mini_sector_size_);
    VEMORA_TRY_ASSIGN(std::vector<uint32_t> minis,
                      chain(mini_fat_, e.start_sector, mini_count,
                            div_ceil(e.size, mini_sector_size_), "mini stream sector"));
    // Reserved only after chain() has found that many distinct mini sectors, so a false size in
    // the directory fails before it can cause an allocation.
    out.reserve(e.size);
    for (uint32_t m : minis) {
      uint64_t pos = static_cast<uint64_t>(m) * mini_sector_size_;
      uint64_t n = std::min<uint64_t>(mini_sector_size_, e.size - out.size());
      if (n > mini_stream_size_ - pos) {
        return error(cat("compound file mini sector ", m, " lies outside the mini stream"));
      }
      // A mini sector never straddles two regular sectors: both sizes are powers of two.
      uint32_t sector = mini_stream_sectors_[pos / sector_size_];
      VEMORA_TRY_ASSIGN(uint64_t at, sector_offset(sector, pos % sector_size_ + n));
      out.append(bytes_.substr(at + pos % sector_size_, n));
    }
    return out;
  }

  if (e.size > sector_count_ * sector_size_) {
    return error(cat("compound file directory entry ", id, " claims ", e.size,
                     " bytes, more than the file holds"));
  }
  VEMORA_TRY_ASSIGN(std::vector<uint32_t> sectors, chain(fat_, e.start_sector, sector_count_,
                                                         div_ceil(e.size, sector_size_), "stream"));
  out.reserve(e.size);
  for (uint32_t s : sectors) {
    // The length of `out` doubles as the read position. A stream of 5000 bytes in 512-byte sectors
    // takes nine full ones, and the tenth gives the remaining 392.
    uint64_t n = std::min<uint64_t>(sector_size_, e.size - out.size());
    VEMORA_TRY_ASSIGN(uint64_t at, sector_offset(s, n));
    out.append(bytes_.substr(at, n));
  }
  return out;
}

}  // namespace vemora::cfb
