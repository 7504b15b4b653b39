/*
 * Writes a zip archive front to back into a file or a memory buffer. Each entry goes out as a
 * local header with a blank CRC and sizes, then its data, which is stored, deflated or copied
 * still compressed from another archive; end_entry goes back to fill in the blanks. Callers run
 * begin_entry, write and end_entry for an entry, and finish after the last one, which turns the
 * collected records into the central directory. Output gathers in one buffer that is flushed in
 * large pieces, so earlier bytes may lie in the file or still in memory.
 */
#include "support/zip_writer.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "support/fd_io.hpp"
#include "support/io_error.hpp"
#include "support/zip_format.hpp"

namespace vemora::zip {

namespace {

using namespace format;

constexpr uint16_t kVersionDefault = 20;  // deflate
// The field holds ten times the version, so 45 means 4.5, the first version with zip64 fields.
constexpr uint16_t kVersionZip64 = 45;
// 1980-01-01 00:00:00 in MS-DOS form.
constexpr uint16_t kDosTime = 0;
// The year since 1980 sits in the top 7 bits, the month in the next 4 and the day in the low 5: 0
// << 9 | 1 << 5 | 1 = 0x21.
constexpr uint16_t kDosDate = 0x0021;

// Also the zip64 marker in a 32-bit field, so a real value equal to it cannot be stored there;
// this is why the tests below use >= and not >.
constexpr uint32_t kMax32 = 0xFFFFFFFF;
constexpr uint16_t kMax16 = 0xFFFF;
constexpr size_t kDeflateChunk = 64 * 1024;
constexpr size_t kFileBuffer = 1024 * 1024;
// Whole entries above this size reserve zip64 sizes: deflate never grows data by the
// remaining 1/16.
constexpr uint64_t kLargeWholeEntry = 0xF0000000;

// Zip fields are little-endian. Shifting the bytes out gives the same result on any host: 0x0021
// becomes 21 00.
void put16(std::string& out, uint16_t v) {
  char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
  out.append(b, 2);
}

void put32(std::string& out, uint32_t v) {
  char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
               static_cast<char>(v >> 24)};
  out.append(b, 4);
}

void put64(std::string& out, uint64_t v) {
  put32(out, static_cast<uint32_t>(v));
  put32(out, static_cast<uint32_t>(v >> 32));
}

// Fills 4 bytes the caller has set aside, for patching a header that is already written, where
// put32 would append.
void store32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * i));
}

void store64(char* p, uint64_t v) {
  store32(p, static_cast<uint32_t>(v));
  store32(p + 4, static_cast<uint32_t>(v >> 32));
}

// One entry as the central directory will describe it.
struct Record {
  std::string name;
  uint16_t method = 0;
  uint16_t flags = 0;
  uint32_t crc = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  // Where the local header starts, counted from the first byte of the archive.
  uint64_t offset = 0;
};

}  // namespace

struct ZipWriter::Impl {
  WriterOptions options;
  int fd = -1;
  bool owns_fd = true;
  bool to_memory = false;
  // Pending bytes of a file, or the whole archive in memory.
  std::string buffer;
  // Bytes of the file already written out ahead of `buffer`.
  uint64_t flushed = 0;
  std::vector<Record> records;
  bool in_entry = false;
  bool finished = false;
  // Set by fail() and never cleared: the output may then hold a partial entry, so later entry
  // calls and finish() return the kept message.
  bool failed = false;
  std::string failure;

  // The entry being written.
  Record current;
  // Whether the local header reserved a zip64 extra field. It is fixed before the data are
  // written, and end_entry picks its patch layout by it.
  bool current_zip64_local = false;
  bool raw_copy = false;  // the entry's bytes were copied compressed
  // Position just after the local header; the compressed size is the distance from here to the end
  // of the data.
  uint64_t data_start = 0;
  // zlib keeps a pointer back to this struct, so it must not change address. Impl lives on the
  // heap, and moving a ZipWriter moves only the pointer to it.
  z_stream z{};
  bool deflate_ready = false;
  std::unique_ptr<unsigned char[]> zout;

  // Does not finish the archive: a file writer dropped before finish() loses its buffered bytes
  // and has no central directory.
  ~Impl() {
    if (deflate_ready) deflateEnd(&z);
    if (fd >= 0 && owns_fd) ::close(fd);
  }

  uint64_t position() const { return flushed + buffer.size(); }

  // Writes the local header of a new entry, whose CRC and sizes end_entry completes.
  Status start_entry(std::string_view name, uint16_t method, bool large);
  // Makes the deflater ready for a deflated entry.
  Status start_deflate(uint16_t method);

  Status fail(std::string message) {
    failed = true;
    failure = message;
    return error(std::move(message));
  }

  // For file output only. `flushed` grows by what leaves `buffer`, so position() is the same
  // before and after.
  Status flush() {
    if (Status written = write_all(fd, buffer); !written.ok()) return fail(written.error());
    flushed += buffer.size();
    buffer.clear();
    return {};
  }

  Status append(const char* data, size_t n) {
    buffer.append(data, n);
    if (!to_memory && buffer.size() >= kFileBuffer) return flush();
    return {};
  }

  // Overwrites bytes already written at `offset`.
  Status patch(uint64_t offset, const char* data, size_t n) {
    // Only overwrites; it cannot extend the output.
    VEMORA_CHECK(offset + n <= position(), "zip patch beyond the written bytes");
    // The range may straddle the flush point. With flushed = 100, offset = 96 and n = 12, 4 bytes
    // go to the file and the other 8 to the start of `buffer`.
    if (offset < flushed) {
      size_t k = static_cast<size_t>(std::min<uint64_t>(n, flushed - offset));
      if (Status written = write_all_at(fd, std::string_view(data, k), offset); !written.ok())
        return fail(written.error());
      data += k;
      n -= k;
      offset += k;
    }
    if (n > 0) std::memcpy(buffer.data() + (offset - flushed), data, n);
    return {};
  }

  // Moves what deflate has produced to the output and hands it an empty chunk again. Calling it
  // with nothing produced is harmless.
  Status drain_deflate() {
    size_t produced = kDeflateChunk - z.avail_out;
    if (produced) VEMORA_TRY(append(reinterpret_cast<const char*>(zout.get()), produced));
    z.next_out = zout.get();
    z.avail_out = kDeflateChunk;
    return {};
  }

  Status deflate_input(const char* data, size_t n) {
    while (n > 0) {
      // avail_in is a uInt, so input longer than UINT_MAX is fed in parts.
      uInt part = static_cast<uInt>(std::min<size_t>(n, UINT_MAX));
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
      z.avail_in = part;
      do {
        int ret = deflate(&z, Z_NO_FLUSH);
        // Z_BUF_ERROR only means that no progress was possible in this call; the stream stays
        // usable.
        VEMORA_CHECK(ret == Z_OK || ret == Z_BUF_ERROR, "deflate rejected its stream");
        // Drained only when full. Output left in `zout`, or held inside zlib, waits for the next
        // call or for deflate_finish.
        if (z.avail_out == 0) VEMORA_TRY(drain_deflate());
      } while (z.avail_in > 0);
      data += part;
      n -= part;
    }
    return {};
  }

  Status deflate_finish() {
    z.next_in = nullptr;
    z.avail_in = 0;
    // Z_FINISH must be repeated with fresh output space until Z_STREAM_END. The drain comes before
    // the test so that the last, partly filled chunk is written too.
    for (;;) {
      int ret = deflate(&z, Z_FINISH);
      VEMORA_CHECK(ret == Z_OK || ret == Z_STREAM_END || ret == Z_BUF_ERROR,
                   "deflate rejected its stream");
      VEMORA_TRY(drain_deflate());
      if (ret == Z_STREAM_END) return {};
    }
  }
};

ZipWriter::ZipWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

Result<ZipWriter> ZipWriter::create(const std::string& path, WriterOptions options) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return error(io_error_message(errno));
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->fd = fd;
  // The buffer is flushed on reaching kFileBuffer, so one more deflate chunk fits on top without
  // reallocation.
  impl->buffer.reserve(kFileBuffer + kDeflateChunk);
  return ZipWriter(std::move(impl));
}

// The caller keeps ownership of `fd`. Positions count from 0 and are used as file offsets when
// patching, so the archive is expected to begin at the start of the file.
ZipWriter ZipWriter::create_on_fd(int fd, WriterOptions options) {
  VEMORA_CHECK(fd >= 0, "zip writer given a closed file descriptor");
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->fd = fd;
  impl->owns_fd = false;
  impl->buffer.reserve(kFileBuffer + kDeflateChunk);
  return ZipWriter(std::move(impl));
}

ZipWriter ZipWriter::in_memory(WriterOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->to_memory = true;
  return ZipWriter(std::move(impl));
}

uint64_t ZipWriter::bytes_written() const {
  return impl_->position();
}

Status ZipWriter::add_entry(std::string_view name, std::string_view bytes, uint16_t method) {
  // The whole size is known here, so zip64 space can be decided up front; a streaming caller has
  // to pass `large` itself.
  VEMORA_TRY(begin_entry(name, method, bytes.size() > kLargeWholeEntry));
  VEMORA_TRY(write(bytes));
  return end_entry();
}

Status ZipWriter::begin_entry(std::string_view name, uint16_t method, bool large) {
  VEMORA_TRY(impl_->start_entry(name, method, large));
  return impl_->start_deflate(method);
}

// Copies an entry without recompressing it. A failure to open the source entry, or a name or
// method refused by start_entry, leaves the writer usable, as nothing has been written yet.
Status ZipWriter::copy_entry(const Archive& source, size_t index) {
  Impl& s = *impl_;
  VEMORA_CHECK(!s.in_entry, "zip entry copied while another entry is open");
  if (s.failed) return error(s.failure);
  VEMORA_TRY_ASSIGN(EntryReader reader, source.open_raw(index));
  const EntryInfo& info = reader.info();
  bool large = info.compressed_size >= kMax32 || info.uncompressed_size >= kMax32;
  VEMORA_TRY(s.start_entry(info.name, info.method, large));
  // start_deflate, which normally sets this, is skipped because the bytes are already compressed.
  s.in_entry = true;
  for (;;) {
    // The compressed bytes go straight into the output buffer.
    size_t at = s.buffer.size();
    s.buffer.resize(at + kDeflateChunk);
    Result<size_t> k = reader.read(s.buffer.data() + at, kDeflateChunk);
    // Trims the buffer to the bytes really read, so that position() stays exact; on an error the
    // whole chunk is dropped.
    s.buffer.resize(at + (k.ok() ? *k : 0));
    if (!k.ok()) {
      // Nothing of this entry reaches the directory; the archive cannot be finished.
      s.in_entry = false;
      // The reader reports a bad size or CRC only at its last read, when the header and earlier
      // data are already in the output, so the writer must be marked failed.
      return s.fail(k.error());
    }
    if (*k == 0) break;
    if (!s.to_memory && s.buffer.size() >= kFileBuffer) VEMORA_TRY(s.flush());
  }
  // The CRC and uncompressed size come from the source directory, since write() never saw the
  // data. The compressed size is measured by end_entry.
  s.current.crc = info.crc32;
  s.current.uncompressed_size = info.uncompressed_size;
  s.raw_copy = true;
  return end_entry();
}

Status ZipWriter::Impl::start_entry(std::string_view name, uint16_t method, bool large) {
  Impl& s = *this;
  VEMORA_CHECK(!s.finished, "zip entry started after the archive was finished");
  VEMORA_CHECK(!s.in_entry, "zip entry started while another entry is open");
  if (s.failed) return error(s.failure);
  if (method != kMethodStored && method != kMethodDeflated)
    return error("unsupported Zip archive: compression method " + std::to_string(method) +
                 " is not supported");
  // The name length is a 16-bit field, so exactly 65535 bytes still fit.
  if (name.size() > kMax16) return error("zip entry name is longer than 65535 bytes");

  Record& r = s.current;
  r = Record{};
  r.name.assign(name);
  r.method = method;
  // The flag is derived from the name's bytes, not copied from a source archive: any byte of 0x80
  // or above marks the name as UTF-8, and pure ASCII needs no flag.
  r.flags = std::any_of(name.begin(), name.end(), [](char c) { return c & 0x80; }) ? kFlagUtf8 : 0;
  r.offset = s.position();
  s.current_zip64_local = large || s.options.force_zip64;

  std::string header;
  header.reserve(kLocalHeaderSize + name.size() + 20);
  put32(header, kLocalHeaderSig);
  put16(header, s.current_zip64_local ? kVersionZip64 : kVersionDefault);
  put16(header, r.flags);
  put16(header, method);
  put16(header, kDosTime);
  put16(header, kDosDate);
  put32(header, 0);  // CRC-32, completed at the end of the entry
  put32(header, s.current_zip64_local ? kMax32 : 0);
  put32(header, s.current_zip64_local ? kMax32 : 0);
  put16(header, static_cast<uint16_t>(name.size()));
  // 20 = 2 bytes of id, 2 of length and two 8-byte sizes.
  put16(header, s.current_zip64_local ? 20 : 0);
  header.append(name);
  if (s.current_zip64_local) {
    put16(header, kZip64ExtraId);
    put16(header, 16);
    put64(header, 0);
    put64(header, 0);
  }
  VEMORA_TRY(s.append(header.data(), header.size()));
  s.data_start = s.position();
  return {};
}

Status ZipWriter::Impl::start_deflate(uint16_t method) {
  Impl& s = *this;
  if (method == kMethodDeflated) {
    if (!s.deflate_ready) {
      // Negative window bits give a raw deflate stream without the zlib header and trailer, as zip
      // requires.
      if (deflateInit2(&s.z, s.options.deflate_level, Z_DEFLATED, -MAX_WBITS, 8,
                       Z_DEFAULT_STRATEGY) != Z_OK)
        return s.fail("out of memory");
      s.deflate_ready = true;
      s.zout = std::make_unique<unsigned char[]>(kDeflateChunk);
    } else {
      // Later entries reuse the deflater's memory and level; the reset drops all state of the
      // previous entry.
      deflateReset(&s.z);
    }
    s.z.next_out = s.zout.get();
    s.z.avail_out = kDeflateChunk;
  }
  s.in_entry = true;
  return {};
}

Status ZipWriter::write(std::string_view bytes) {
  Impl& s = *impl_;
  VEMORA_CHECK(s.in_entry, "zip write outside an entry");
  if (s.failed) return error(s.failure);
  if (bytes.empty()) return {};
  // The CRC covers the uncompressed bytes and is carried on from call to call, starting at the 0
  // that start_entry put into the record.
  s.current.crc = static_cast<uint32_t>(
      crc32_z(s.current.crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
  s.current.uncompressed_size += bytes.size();
  if (s.current.method == kMethodStored) return s.append(bytes.data(), bytes.size());
  return s.deflate_input(bytes.data(), bytes.size());
}

Status ZipWriter::end_entry() {
  Impl& s = *impl_;
  VEMORA_CHECK(s.in_entry, "zip entry ended without being started");
  if (s.failed) return error(s.failure);
  // The deflater still holds output, which must be written before the size is measured below. A
  // raw copy never used the deflater.
  if (s.current.method == kMethodDeflated && !s.raw_copy) VEMORA_TRY(s.deflate_finish());
  s.raw_copy = false;
  s.in_entry = false;
  Record& r = s.current;
  r.compressed_size = s.position() - s.data_start;

  if (s.current_zip64_local) {
    char sizes[16];
    store64(sizes, r.uncompressed_size);
    store64(sizes + 8, r.compressed_size);
    char crc[4];
    store32(crc, r.crc);
    // The CRC sits 14 bytes into the header, after the signature (4) and five 16-bit fields (10).
    // The 32-bit sizes behind it keep their zip64 markers.
    VEMORA_TRY(s.patch(r.offset + 14, crc, 4));
    // Skips the fixed header, the name and the extra field's id and length. With offset 0 and the
    // name "a.txt", the sizes start at 30 + 5 + 4 = 39.
    VEMORA_TRY(s.patch(r.offset + kLocalHeaderSize + r.name.size() + 4, sizes, 16));
  } else {
    // No zip64 space was reserved, and it cannot be inserted now that data follow the header.
    if (r.uncompressed_size >= kMax32 || r.compressed_size >= kMax32)
      return s.fail("zip entry reached 4 GiB without being started as a large entry: " + r.name);
    char fields[12];
    store32(fields, r.crc);
    // The fixed header has the compressed size first, the zip64 extra field the uncompressed one.
    store32(fields + 4, static_cast<uint32_t>(r.compressed_size));
    store32(fields + 8, static_cast<uint32_t>(r.uncompressed_size));
    VEMORA_TRY(s.patch(r.offset + 14, fields, 12));
  }
  s.records.push_back(std::move(r));
  return {};
}

Status ZipWriter::finish() {
  Impl& s = *impl_;
  VEMORA_CHECK(!s.in_entry, "zip archive finished while an entry is open");
  VEMORA_CHECK(!s.finished, "zip archive finished twice");
  if (s.failed) return error(s.failure);
  const bool force = s.options.force_zip64;

  const uint64_t directory_offset = s.position();
  std::string out;
  for (const Record& r : s.records) {
    bool big_size = force || r.uncompressed_size >= kMax32;
    bool big_compressed = force || r.compressed_size >= kMax32;
    bool big_offset = force || r.offset >= kMax32;
    // Only fields replaced by the marker get an 8-byte value here. An entry with just a big offset
    // has extra_len = 8 and, with id and length, a 12-byte extra field.
    uint16_t extra_len = static_cast<uint16_t>(8 * (big_size + big_compressed + big_offset));
    bool zip64 = extra_len > 0;
    uint16_t version = zip64 ? kVersionZip64 : kVersionDefault;

    out.clear();
    put32(out, kCentralHeaderSig);
    put16(out, version);  // made by: MS-DOS attributes, none set
    put16(out, version);
    put16(out, r.flags);
    put16(out, r.method);
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, r.crc);
    put32(out, big_compressed ? kMax32 : static_cast<uint32_t>(r.compressed_size));
    put32(out, big_size ? kMax32 : static_cast<uint32_t>(r.uncompressed_size));
    put16(out, static_cast<uint16_t>(r.name.size()));
    put16(out, zip64 ? static_cast<uint16_t>(4 + extra_len) : 0);
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, 0);  // external attributes
    put32(out, big_offset ? kMax32 : static_cast<uint32_t>(r.offset));
    out.append(r.name);
    if (zip64) {
      put16(out, kZip64ExtraId);
      put16(out, extra_len);
      // The order is set by the format, and a reader tells which values are present from the
      // markers above.
      if (big_size) put64(out, r.uncompressed_size);
      if (big_compressed) put64(out, r.compressed_size);
      if (big_offset) put64(out, r.offset);
    }
    VEMORA_TRY(s.append(out.data(), out.size()));
  }
  const uint64_t directory_size = s.position() - directory_offset;
  const uint64_t count = s.records.size();

  out.clear();
  // A count of 65535 needs zip64 too, because 0xFFFF is the marker in the 16-bit count field.
  bool zip64_end =
      force || count >= kMax16 || directory_size >= kMax32 || directory_offset >= kMax32;
  if (zip64_end) {
    uint64_t record_offset = s.position();
    put32(out, kZip64EndSig);
    // Leaves out the signature and this field itself: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    put64(out, 44);  // size of the rest of the record
    put16(out, kVersionZip64);
    put16(out, kVersionZip64);
    put32(out, 0);  // this disk
    put32(out, 0);  // disk of the directory
    put64(out, count);
    put64(out, count);
    put64(out, directory_size);
    put64(out, directory_offset);
    put32(out, kZip64LocatorSig);
    put32(out, 0);
    // The locator has a fixed size and directly precedes the end record, so a reader can step back
    // from there to find the zip64 record.
    put64(out, record_offset);
    put32(out, 1);  // disks in all
  }
  put32(out, kEndSig);
  put16(out, 0);
  put16(out, 0);
  uint16_t count16 = force || count >= kMax16 ? kMax16 : static_cast<uint16_t>(count);
  put16(out, count16);
  put16(out, count16);
  put32(out, force || directory_size >= kMax32 ? kMax32 : static_cast<uint32_t>(directory_size));
  put32(out,
        force || directory_offset >= kMax32 ? kMax32 : static_cast<uint32_t>(directory_offset));
  put16(out, 0);  // comment
  VEMORA_TRY(s.append(out.data(), out.size()));

  if (!s.to_memory) {
    VEMORA_TRY(s.flush());
    int fd = s.fd;
    // Cleared before closing so that the destructor does not close the descriptor again, even when
    // close() fails.
    s.fd = -1;
    // close() may report a delayed write error, so its result decides whether the archive counts
    // as finished. A borrowed descriptor stays open.
    if (s.owns_fd && ::close(fd) != 0) return s.fail(io_error_message(errno));
  }
  s.finished = true;
  s.records.clear();
  s.records.shrink_to_fit();
  return {};
}

// Moves the archive out instead of copying it, so it is meant to be called once.
std::string ZipWriter::take_bytes() {
  VEMORA_CHECK(impl_->to_memory, "take_bytes on a zip writer that writes a file");
  VEMORA_CHECK(impl_->finished, "take_bytes before the archive was finished");
  return std::move(impl_->buffer);
}

}  // namespace vemora::zip
