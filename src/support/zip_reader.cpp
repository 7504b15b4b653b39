/*
 * Opens a zip archive from a path, a descriptor or memory and streams the contents of its entries,
 * inflated or still compressed. Opening finds the end record, follows it to the central directory
 * and builds the entry list plus an index sorted by name; no entry is decoded at that stage.
 * Opening an entry then checks its local header and sets up an Impl, which reads from the shared
 * Source at its own offset. Sizes and CRC-32 come from the central directory, and the read that
 * reaches the end of an entry checks them. Readers hold a plain pointer to the Source, so it must
 * outlive them.
 */
#include "support/zip_reader.hpp"

#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "support/bytes.hpp"
#include "support/fd_io.hpp"
#include "support/io_error.hpp"
#include "support/utf8.hpp"
#include "support/zip_format.hpp"

namespace vemora::zip {

namespace {

using namespace format;

constexpr size_t kMaxCommentSize = 0xFFFF;
// Size of one compressed read from a file, and also of the scratch buffer that raw reads inflate
// into.
constexpr size_t kInputChunk = 64 * 1024;

// Code points of the bytes 0x80 to 0xFF in code page 437, the encoding of names that do
// not carry the UTF-8 flag.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// A name with the UTF-8 flag is copied byte for byte. In other names, bytes below 0x80 stand for
// themselves and the rest go through the table: 0x81 gives index 1, which is U+00FC. find()
// compares against this decoded form, not against the bytes in the archive.
std::string decode_name(std::string_view raw, uint16_t flags) {
  if (flags & kFlagUtf8) return std::string(raw);
  std::string out;
  out.reserve(raw.size());
  for (char c : raw) {
    // Where char is signed, a byte from 0x80 up would be negative, pass the test below and be
    // copied as if it were ASCII.
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      append_code_point(out, kCp437High[b - 0x80]);
    }
  }
  return out;
}

Error invalid(const char* what) {
  return error(std::string("invalid Zip archive: ") + what);
}

}  // namespace

// Random access to the archive bytes.
class Source {
 public:
  virtual ~Source() = default;
  uint64_t size() const { return size_; }
  // The whole archive when it is held in memory; null for a file.
  const char* data() const { return data_; }
  // Reads exactly `n` bytes at `offset`; the range lies inside size().
  virtual Status read_at(uint64_t offset, char* buf, size_t n) const = 0;

 protected:
  // Set once by the derived constructor. Every offset taken from the archive is checked against
  // it, so for a file the limit is the size at opening.
  uint64_t size_ = 0;
  // Stays null for a file; read_directory() and refill() test it to choose between pointing into
  // the archive and copying into a buffer.
  const char* data_ = nullptr;
};

namespace {

class FileSource final : public Source {
 public:
  // Takes ownership of the descriptor, which the destructor closes.
  FileSource(int fd, uint64_t size) : fd_(fd) { size_ = size; }
  ~FileSource() override { ::close(fd_); }

  Status read_at(uint64_t offset, char* buf, size_t n) const override {
    // A file that got shorter after it was opened fails to fill the buffer.
    return read_exact_at(fd_, buf, n, offset);
  }

 private:
  int fd_;
};

class MemorySource final : public Source {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {
    size_ = bytes_.size();
    // Taken from the member after the move, not from the parameter. A copy of this object would
    // still point into the first one's string, so it has to stay one heap object that is not
    // copied.
    data_ = bytes_.data();
  }

  Status read_at(uint64_t offset, char* buf, size_t n) const override {
    // Comparing n with size_ - offset, once offset is known to be within size_, avoids a sum that
    // could wrap around.
    VEMORA_CHECK(offset <= size_ && n <= size_ - offset, "archive read outside the buffer");
    if (n) std::memcpy(buf, data_ + offset, n);
    return {};
  }

 private:
  std::string bytes_;
};

// Where the central directory is, as the end records declare it.
struct DirectoryLocation {
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t count = 0;
};

// Scans the tail of the archive backwards for the end record, then lets a zip64 record, if a
// locator points to one, replace its values. The location returned lies before the end records,
// and its count is plausible for its size, so read_directory() can allocate from both numbers.
Result<DirectoryLocation> locate_directory(const Source& src) {
  const uint64_t file_size = src.size();
  if (file_size < kEndSize) return invalid("could not find the end of the central directory");

  // The end record is the last 22 bytes unless a comment of up to 65535 bytes follows it.
  size_t tail_size = static_cast<size_t>(std::min<uint64_t>(file_size, kEndSize + kMaxCommentSize));
  std::string tail(tail_size, '\0');
  VEMORA_TRY(src.read_at(file_size - tail_size, tail.data(), tail_size));

  // Prefer a record whose comment ends exactly at the end of the file; a signature inside
  // a comment rarely satisfies that.
  std::optional<size_t> exact, fitting;
  // Starts at the last position where a whole record fits and goes down to 0; the check on
  // file_size keeps the subtraction from wrapping. In a 100-byte file the first position is 78. A
  // signature at 70 with a comment length of 8 ends at 70 + 22 + 8 = 100 and is exact.
  for (size_t i = tail_size - kEndSize + 1; i-- > 0;) {
    if (u32_at(tail.data() + i) != kEndSig) continue;
    size_t end = i + kEndSize + u16_at(tail.data() + i + 20);
    if (end == tail_size) {
      exact = i;
      break;
    }
    // Since the scan runs backwards, the first fitting record is the one nearest the end of the
    // file. It counts only if no exact match turns up further down, as when stray bytes follow the
    // comment.
    if (!fitting && end <= tail_size) fitting = i;
  }
  std::optional<size_t> at = exact ? exact : fitting;
  if (!at) return invalid("could not find the end of the central directory");

  const char* end = tail.data() + *at;
  // Turns the index within the tail back into an offset in the file.
  const uint64_t end_pos = file_size - tail_size + *at;
  uint32_t disk = u16_at(end + 4);
  uint32_t directory_disk = u16_at(end + 6);
  DirectoryLocation loc;
  loc.count = u16_at(end + 10);
  loc.size = u32_at(end + 12);
  loc.offset = u32_at(end + 16);
  uint64_t directory_limit = end_pos;

  // The zip64 locator, when there is one, sits directly before the end record. A file too short to
  // hold it, or other bytes at that place, leaves the 16-bit and 32-bit values in force.
  if (end_pos >= kZip64LocatorSize) {
    char locator[kZip64LocatorSize];
    VEMORA_TRY(src.read_at(end_pos - kZip64LocatorSize, locator, sizeof locator));
    if (u32_at(locator) == kZip64LocatorSig) {
      uint64_t record_pos = u64_at(locator + 8);
      uint64_t record_limit = end_pos - kZip64LocatorSize;
      // The position is compared first so that the subtraction cannot wrap. The whole 56-byte
      // record must end at or before the locator.
      if (record_pos > record_limit || record_limit - record_pos < kZip64EndSize)
        return invalid("zip64 end of central directory lies outside the file");
      char record[kZip64EndSize];
      VEMORA_TRY(src.read_at(record_pos, record, sizeof record));
      if (u32_at(record) != kZip64EndSig) return invalid("invalid zip64 end of central directory");
      disk = u32_at(record + 16);
      directory_disk = u32_at(record + 20);
      // All three values are replaced as soon as a zip64 record is found, whether or not the plain
      // end record holds the 0xFFFF or 0xFFFFFFFF markers.
      loc.count = u64_at(record + 32);
      loc.size = u64_at(record + 40);
      loc.offset = u64_at(record + 48);
      // The directory must now end before the zip64 record rather than before the plain end
      // record.
      directory_limit = record_pos;
    }
  }

  if (disk != 0 || directory_disk != 0)
    return error("unsupported Zip archive: archives split over several disks are not supported");
  // Testing the offset first keeps directory_limit - loc.offset from wrapping, whatever 64-bit
  // values the record holds.
  if (loc.offset > directory_limit || loc.size > directory_limit - loc.offset)
    return invalid("central directory lies outside the file");
  // Every directory record takes at least 46 bytes, which bounds the count by the bytes
  // actually present.
  if (loc.count > loc.size / kCentralHeaderSize)
    return invalid("central directory is too small for its entry count");
  return loc;
}

// Replaces the 32-bit fields that are 0xFFFFFFFF with the values of the zip64 extra field.
Status apply_zip64_extra(std::string_view extra, EntryInfo& e) {
  // The needs are noted before anything is overwritten, because the field holds values only for
  // the members that carry the marker.
  bool need_size = e.uncompressed_size == 0xFFFFFFFF;
  bool need_compressed = e.compressed_size == 0xFFFFFFFF;
  bool need_offset = e.local_header_offset == 0xFFFFFFFF;
  if (!need_size && !need_compressed && !need_offset) return {};
  size_t pos = 0;
  // The extra data are a chain of blocks, each with a 2-byte id, a 2-byte length and that many
  // bytes. pos never passes extra.size(), so the subtraction cannot wrap; a block longer than what
  // is left ends the search without an error.
  while (extra.size() - pos >= 4) {
    uint16_t id = u16_at(extra.data() + pos);
    size_t len = u16_at(extra.data() + pos + 2);
    pos += 4;
    if (len > extra.size() - pos) break;
    if (id == kZip64ExtraId) {
      std::string_view field = extra.substr(pos, len);
      size_t at = 0;
      auto take = [&](uint64_t& value) -> bool {
        if (field.size() - at < 8) return false;
        value = u64_at(field.data() + at);
        at += 8;
        return true;
      };
      // The order is fixed: uncompressed size, compressed size, header offset, with members that
      // are not needed skipped without using up bytes. If only the compressed size is 0xFFFFFFFF,
      // it is read from the first 8 bytes of the field, not from the second 8.
      if ((need_size && !take(e.uncompressed_size)) ||
          (need_compressed && !take(e.compressed_size)) ||
          (need_offset && !take(e.local_header_offset)))
        return invalid("zip64 extra field is too short");
      return {};
    }
    pos += len;
  }
  // No zip64 field: the values are taken as written.
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Archive

Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

Result<Archive> Archive::open_file(const std::string& path) {
  VEMORA_TRY_ASSIGN(int fd, open_input_file(path));
  return open_descriptor(fd);
}

// Owns the descriptor from the start: it is closed here on the early errors, and by the FileSource
// on later ones, including a failure to read the directory.
Result<Archive> Archive::open_descriptor(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved before close(), which may change errno.
    int e = errno;
    ::close(fd);
    return error(io_error_message(e));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return error(io_error_message(EISDIR));
  }
  Archive archive;
  archive.source_ = std::make_unique<FileSource>(fd, static_cast<uint64_t>(st.st_size));
  VEMORA_TRY(archive.read_directory());
  return archive;
}

// Bytes the caller keeps.
class BorrowedSource final : public Source {
 public:
  // Stores only the pointer and the length. The bytes must stay in place and unchanged for as long
  // as the archive or any of its readers is in use.
  explicit BorrowedSource(std::string_view bytes) {
    size_ = bytes.size();
    data_ = bytes.data();
  }

  Status read_at(uint64_t offset, char* buf, size_t n) const override {
    VEMORA_CHECK(offset <= size_ && n <= size_ - offset, "archive read outside the buffer");
    if (n) std::memcpy(buf, data_ + offset, n);
    return {};
  }
};

Result<Archive> Archive::open_borrowed(std::string_view bytes) {
  Archive archive;
  archive.source_ = std::make_unique<BorrowedSource>(bytes);
  VEMORA_TRY(archive.read_directory());
  return archive;
}

Result<Archive> Archive::open_memory(std::string bytes) {
  Archive archive;
  archive.source_ = std::make_unique<MemorySource>(std::move(bytes));
  VEMORA_TRY(archive.read_directory());
  return archive;
}

// Gives an empty view for an archive read from a file, and for an object without a source. The
// view points into the source and is valid only as long as that lives.
std::string_view Archive::memory_bytes() const {
  if (!source_ || !source_->data()) return {};
  return std::string_view(source_->data(), source_->size());
}

// Walks the directory records in order and fills entries_, then by_name_. Any malformed record
// fails the whole opening; bytes left over after the declared count are ignored.
Status Archive::read_directory() {
  const Source& src = *source_;
  VEMORA_TRY_ASSIGN(DirectoryLocation loc, locate_directory(src));

  // Declared outside the branch because dir, and the views of names and extra data below, point
  // into it until the loop is done.
  std::string owned;
  const char* dir;
  if (src.data()) {
    dir = src.data() + loc.offset;
  } else {
    owned.resize(static_cast<size_t>(loc.size));
    VEMORA_TRY(src.read_at(loc.offset, owned.data(), owned.size()));
    dir = owned.data();
  }
  const size_t dir_size = static_cast<size_t>(loc.size);

  entries_.reserve(static_cast<size_t>(loc.count));
  size_t pos = 0;
  for (uint64_t k = 0; k < loc.count; ++k) {
    // pos stays at or below dir_size, since the full record length is checked before pos moves on.
    // The fixed 46 bytes must be there before the lengths inside them can be read.
    if (dir_size - pos < kCentralHeaderSize || u32_at(dir + pos) != kCentralHeaderSig)
      return invalid("invalid central directory header");
    const char* h = dir + pos;
    size_t name_len = u16_at(h + 28);
    size_t extra_len = u16_at(h + 30);
    size_t comment_len = u16_at(h + 32);
    size_t record = kCentralHeaderSize + name_len + extra_len + comment_len;
    if (dir_size - pos < record) return invalid("invalid central directory header");

    EntryInfo e;
    e.flags = u16_at(h + 8);
    e.method = u16_at(h + 10);
    e.crc32 = u32_at(h + 16);
    e.compressed_size = u32_at(h + 20);
    e.uncompressed_size = u32_at(h + 24);
    e.local_header_offset = u32_at(h + 42);
    std::string_view raw_name(h + kCentralHeaderSize, name_len);
    std::string_view extra(h + kCentralHeaderSize + name_len, extra_len);
    // Runs while the sizes still hold their 32-bit values, which are what show whether the extra
    // field is needed.
    VEMORA_TRY(apply_zip64_extra(extra, e));
    e.name = decode_name(raw_name, e.flags);
    entries_.push_back(std::move(e));
    pos += record;
  }

  // Sorts indices rather than entries, so entries_ keeps the order of the directory and an index
  // stays the public handle of an entry. The sort is stable: for the names b, a, b it gives 1, 0,
  // 2, so find("b") returns 0, the first of the duplicates.
  by_name_.resize(entries_.size());
  for (size_t i = 0; i < by_name_.size(); ++i) by_name_[i] = i;
  std::stable_sort(by_name_.begin(), by_name_.end(),
                   [&](size_t a, size_t b) { return entries_[a].name < entries_[b].name; });
  return {};
}

std::optional<size_t> Archive::find(std::string_view name) const {
  // Must compare names the same way as the sort in read_directory(), or the binary search would
  // miss entries.
  auto it = std::lower_bound(by_name_.begin(), by_name_.end(), name,
                             [&](size_t i, std::string_view n) { return entries_[i].name < n; });
  if (it == by_name_.end() || entries_[*it].name != name) return std::nullopt;
  return *it;
}

// ---------------------------------------------------------------------------------------
// EntryReader

struct EntryReader::Impl {
  const Source* src = nullptr;
  EntryInfo info;
  // in_offset and in_left move together, and count bytes fetched from the source, not bytes the
  // inflater has used: some may still wait in its avail_in.
  uint64_t in_offset = 0;  // archive offset of the next compressed byte not yet fetched
  uint64_t in_left = 0;    // compressed bytes not yet fetched
  // Starts at the declared uncompressed size. In a raw read of a deflated entry it counts the
  // bytes inflated for checking, not the bytes handed to the caller.
  uint64_t out_left = 0;   // bytes still to deliver
  uint32_t crc = 0;        // CRC-32 of the bytes delivered (stored entries)
  bool done = false;
  bool failed = false;
  // The inflater has reached the end of the deflate stream. This differs from done, which also
  // requires the checksum to match.
  bool stream_end = false;
  bool raw = false;  // delivers the compressed bytes (open_raw)
  std::string failure;
  // Inflate state of a deflated entry; it keeps the CRC-32 of what it has written.
  std::unique_ptr<inflate_state> inflater;
  std::unique_ptr<char[]> input;    // compressed chunk, for archives read from a file
  std::unique_ptr<char[]> scratch;  // inflated bytes of a raw read, checked and dropped

  // Gives the inflater its next input. It is called only when avail_in is 0, since it replaces
  // next_in and, for a file, overwrites the chunk buffer.
  Status refill() {
    inflate_state& z = *inflater;
    if (src->data()) {
      // avail_in has 32 bits, so a larger entry in memory is handed over in several pieces: with 5
      // GiB left, the first call gives 4294967295 bytes and the next the remaining 1073741825.
      size_t k = static_cast<size_t>(std::min<uint64_t>(in_left, UINT32_MAX));
      // The input points straight into the archive without a copy. The cast only satisfies the
      // type of next_in; inflating does not write to its input.
      z.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(src->data() + in_offset));
      z.avail_in = static_cast<uint32_t>(k);
      in_offset += k;
      in_left -= k;
      return {};
    }
    if (!input) input = std::make_unique<char[]>(kInputChunk);
    size_t k = static_cast<size_t>(std::min<uint64_t>(in_left, kInputChunk));
    VEMORA_TRY(src->read_at(in_offset, input.get(), k));
    z.next_in = reinterpret_cast<uint8_t*>(input.get());
    z.avail_in = static_cast<uint32_t>(k);
    in_offset += k;
    in_left -= k;
    return {};
  }

  // The one place that sets done, so an entry cannot end as complete with a wrong checksum. An
  // entry without bytes keeps crc at 0, which is the CRC-32 of no data, and so must declare 0.
  Status finish() {
    if (crc != info.crc32) return error(kChecksumMismatch);
    done = true;
    return {};
  }

  // Copies bytes as they are and checks the entry as soon as either count runs out, in the same
  // call that delivers the last bytes. With 8 bytes stored but 10 declared, out_left is still 2
  // when in_left reaches 0, and the call fails as too short instead of returning its bytes.
  Result<size_t> read_stored(char* buf, size_t n) {
    size_t k = static_cast<size_t>(std::min<uint64_t>({n, out_left, in_left}));
    if (k) {
      VEMORA_TRY(src->read_at(in_offset, buf, k));
      in_offset += k;
      in_left -= k;
      out_left -= k;
      crc = static_cast<uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(buf), k));
    }
    if (out_left == 0 || in_left == 0) {
      if (out_left > 0) return error(kEntryTooShort);
      if (in_left > 0) return error(kEntryTooLong);
      VEMORA_TRY(finish());
    }
    return k;
  }

  // Inflates into [out, out + room): the bytes written. Every call writes, takes input or
  // ends the stream; one that can do none of these has met the end of the compressed
  // data (or a stream that cannot go on) and fails.
  Result<size_t> inflate_some(char* out, uint32_t room) {
    inflate_state& z = *inflater;
    if (z.avail_in == 0 && in_left > 0) VEMORA_TRY(refill());
    // Taken after the refill, so that the comparison below measures only what this call of
    // isal_inflate used.
    uint32_t avail_in = z.avail_in;
    z.next_out = reinterpret_cast<uint8_t*>(out);
    z.avail_out = room;
    int ret = isal_inflate(&z);
    size_t written = room - z.avail_out;
    if (ret != ISAL_DECOMP_OK) return error(kCorruptDeflate);
    if (z.block_state == ISAL_BLOCK_FINISH) {
      stream_end = true;
    } else if (written == 0 && z.avail_in == avail_in) {
      // No output and no input used means the stream is stuck. That is truncation when all
      // compressed bytes have been given, and corruption when some are still there.
      return error(z.avail_in == 0 && in_left == 0 ? kTruncatedDeflate : kCorruptDeflate);
    }
    return written;
  }

  // Fills buf as far as the declared size allows, then checks the end of the stream once that size
  // is reached. With 100 bytes declared and reads of 64, the first call returns 64; the second has
  // a cap of 36, fills it, finds the stream's end and compares the checksum before returning 36.
  Result<size_t> read_deflated(char* buf, size_t n) {
    // Some writers store an empty file as a deflated entry with no compressed bytes at all.
    if (info.compressed_size == 0 && info.uncompressed_size == 0) {
      VEMORA_TRY(finish());
      return size_t{0};
    }
    const size_t cap = static_cast<size_t>(std::min<uint64_t>(n, out_left));
    size_t produced = 0;
    while (produced < cap && !stream_end) {
      uint32_t room = static_cast<uint32_t>(std::min<size_t>(cap - produced, UINT32_MAX));
      VEMORA_TRY_ASSIGN(size_t written, inflate_some(buf + produced, room));
      produced += written;
    }
    out_left -= produced;
    if (out_left > 0) {
      if (stream_end) return error(kEntryTooShort);
      return produced;
    }
    // Everything declared has arrived: the stream must end here, without another byte.
    while (!stream_end) {
      // One byte of room is enough to tell a stream that ends here from one that holds more than
      // declared. The loop is needed because the inflater may take input, such as an end-of-block
      // code, without writing anything.
      char probe;
      VEMORA_TRY_ASSIGN(size_t written, inflate_some(&probe, 1));
      if (written != 0) return error(kEntryTooLong);
    }
    // Read only after the stream has ended, when the inflater's CRC-32 covers all the output.
    crc = inflater->crc;
    VEMORA_TRY(finish());
    return produced;
  }

  // Inflates the compressed bytes [data, data + n) into the scratch buffer, counting
  // them against the declared size.
  Status check_deflated(const char* data, size_t n) {
    inflate_state& z = *inflater;
    if (!scratch) scratch = std::make_unique<char[]>(kInputChunk);
    // Each call replaces the inflater's input, so the loop below has to use up the whole piece, or
    // reach the end of the stream, before returning. n must fit in 32 bits, which read_raw()
    // ensures.
    z.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(data));
    z.avail_in = static_cast<uint32_t>(n);
    while (!stream_end) {
      uint32_t avail_in = z.avail_in;
      z.next_out = reinterpret_cast<uint8_t*>(scratch.get());
      z.avail_out = static_cast<uint32_t>(kInputChunk);
      if (isal_inflate(&z) != ISAL_DECOMP_OK) return error(kCorruptDeflate);
      size_t written = kInputChunk - z.avail_out;
      // Tested before the subtraction, which would otherwise wrap out_left to a huge value.
      if (written > out_left) return error(kEntryTooLong);
      out_left -= written;
      if (z.block_state == ISAL_BLOCK_FINISH) stream_end = true;
      // Everything given is taken and nothing more comes out until more arrives.
      if (written == 0 && z.avail_in == avail_in) break;
    }
    return {};
  }

  // Hands out the compressed bytes unchanged while checking them as a normal read would: stored
  // bytes by length and CRC-32, deflated ones by inflating them on the side. A fault may show only
  // in a later call, so earlier pieces are not confirmed until the entry has been read to its end.
  Result<size_t> read_raw(char* buf, size_t n) {
    size_t k = static_cast<size_t>(std::min<uint64_t>({n, in_left, UINT32_MAX}));
    if (k) {
      VEMORA_TRY(src->read_at(in_offset, buf, k));
      in_offset += k;
      in_left -= k;
      if (info.method == kMethodStored) {
        if (k > out_left) return error(kEntryTooLong);
        out_left -= k;
        crc = static_cast<uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(buf), k));
      } else {
        VEMORA_TRY(check_deflated(buf, k));
      }
    }
    if (in_left == 0) {
      if (info.method == kMethodDeflated) {
        // A deflated entry without any compressed bytes has no stream to end, so it is accepted
        // here just as in read_deflated(), with crc left at 0.
        bool empty = info.compressed_size == 0 && info.uncompressed_size == 0;
        if (!empty && !stream_end) return error(kTruncatedDeflate);
        if (!empty) crc = inflater->crc;
      }
      if (out_left > 0) return error(kEntryTooShort);
      VEMORA_TRY(finish());
    }
    return k;
  }
};

EntryReader::EntryReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is a complete type, because the unique_ptr needs that to delete it.
EntryReader::~EntryReader() = default;
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;

const EntryInfo& EntryReader::info() const {
  return impl_->info;
}

// For n above 0, a result of 0 means the entry is complete and its checksum matched; read_to_end()
// relies on this. With n equal to 0 the answer is also 0 but says nothing about the end.
Result<size_t> EntryReader::read(char* buf, size_t n) {
  Impl& s = *impl_;
  if (s.failed) return error(s.failure);
  if (s.done || n == 0) return size_t{0};
  // raw is tested first because a raw reader also has a method. Anything not stored is taken as
  // deflated, which holds because Archive::open() refuses other methods.
  Result<size_t> r = s.raw                            ? s.read_raw(buf, n)
                     : s.info.method == kMethodStored ? s.read_stored(buf, n)
                                                      : s.read_deflated(buf, n);
  if (!r.ok()) {
    // Every later read repeats the failure rather than resuming a broken stream.
    s.failed = true;
    s.failure = r.error();
  }
  return r;
}

Result<EntryReader> Archive::open(size_t index) const {
  VEMORA_CHECK(index < entries_.size(), "archive entry index out of range");
  const EntryInfo& e = entries_[index];
  if (e.flags & kFlagEncrypted)
    return error("unsupported Zip archive: encrypted entries are not supported");
  if (e.method != kMethodStored && e.method != kMethodDeflated)
    return error("unsupported Zip archive: compression method " + std::to_string(e.method) +
                 " is not supported");

  const Source& src = *source_;
  const uint64_t file_size = src.size();
  if (e.local_header_offset > file_size || file_size - e.local_header_offset < kLocalHeaderSize)
    return invalid("local file header lies outside the file");
  char header[kLocalHeaderSize];
  VEMORA_TRY(src.read_at(e.local_header_offset, header, sizeof header));
  if (u32_at(header) != kLocalHeaderSig) return invalid("invalid local file header");
  // The name and extra lengths are read from the local header, since they may differ from those in
  // the central directory. With the header at offset 0, a name of 8 bytes and no extra data, the
  // entry's bytes start at 0 + 30 + 8 + 0 = 38.
  uint64_t data_start =
      e.local_header_offset + kLocalHeaderSize + u16_at(header + 26) + u16_at(header + 28);
  if (data_start > file_size || e.compressed_size > file_size - data_start)
    return invalid("entry data lie outside the file");

  auto impl = std::make_unique<EntryReader::Impl>();
  impl->src = &src;
  impl->info = e;
  impl->in_offset = data_start;
  impl->in_left = e.compressed_size;
  impl->out_left = e.uncompressed_size;
  if (e.method == kMethodDeflated) {
    impl->inflater = std::make_unique<inflate_state>();
    isal_inflate_init(impl->inflater.get());
    // Raw deflate data, with the CRC-32 of the output kept as it is written.
    impl->inflater->crc_flag = ISAL_GZIP_NO_HDR;
  }
  return EntryReader(std::move(impl));
}

Result<EntryReader> Archive::open_raw(size_t index) const {
  VEMORA_TRY_ASSIGN(EntryReader reader, open(index));
  // Set before the first read. The inflater that open() prepared is still needed, because raw
  // reads of deflated entries are checked through it.
  reader.impl_->raw = true;
  return reader;
}

Result<EntryReader> Archive::open(std::string_view name) const {
  std::optional<size_t> index = find(name);
  if (!index) return error(kFileNotFound);
  return open(*index);
}

// Appends to what out already holds. On an error, out keeps the bytes read before it, cut to their
// true length.
Status read_to_end(EntryReader& reader, std::string& out) {
  constexpr uint64_t kMaxStep = 64 * 1024 * 1024;
  size_t len = out.size();
  // The declared size is only a hint (it may be hostile): start from it, capped, and grow.
  size_t step = static_cast<size_t>(
      std::clamp<uint64_t>(reader.info().uncompressed_size + 1, 4096, kMaxStep));
  for (;;) {
    // Growing whenever the buffer is full guarantees that read() gets room for at least one byte,
    // so its 0 really means the end. The extra byte in the first step saves a growth: for 10000
    // declared bytes the step is 10001, and the final read that returns 0 uses the spare byte.
    if (len == out.size()) {
      out.resize(len + step);
      step = static_cast<size_t>(std::min<uint64_t>(step * 2, kMaxStep));
    }
    Result<size_t> k = reader.read(out.data() + len, out.size() - len);
    if (!k.ok()) {
      out.resize(len);
      return std::move(k).take_error();
    }
    if (*k == 0) break;
    len += *k;
  }
  out.resize(len);
  return {};
}

}  // namespace vemora::zip
