// The zip container writer: entries stored or deflated (level 6) with the fixed
// modification time 1980-01-01 00:00:00, CRC-32, and zip64 records only where sizes,
// offsets or the entry count need them. Writes to a new file or into memory; an entry is
// either added whole or streamed with begin_entry / write / end_entry.
//
//   VEMORA_TRY_ASSIGN(OutputFile file, OutputFile::create(path));
//   zip::ZipWriter zip = zip::ZipWriter::create_on_fd(file.fd());
//   VEMORA_TRY(zip.add_entry("[Content_Types].xml", types));  // whole, deflated
//   VEMORA_TRY(zip.begin_entry("xl/worksheets/sheet1.xml"));  // or streamed in pieces
//   for (std::string_view piece : pieces) VEMORA_TRY(zip.write(piece));
//   VEMORA_TRY(zip.end_entry());
//   VEMORA_TRY(zip.copy_entry(source, i));  // another archive's entry, not deflated again
//   VEMORA_TRY(zip.finish());               // the central directory: only now an archive
//   VEMORA_TRY(file.commit());
//
// Errors: the input/output errors of the file, the zip reader's for a method it cannot
// write, and its own texts for names and sizes the format cannot hold.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/result.hpp"
#include "support/zip_reader.hpp"

namespace vemora::zip {

struct WriterOptions {
  // Writes every entry and the end of the directory in zip64 form even when the sizes
  // would fit in 32 bits.
  bool force_zip64 = false;
  // Deflate level of deflated entries (1 fastest to 9 smallest).
  int deflate_level = 6;
};

class ZipWriter {
 public:
  // Creates (or truncates) the file at `path`, permission bits 0666 before the umask.
  static Result<ZipWriter> create(const std::string& path, WriterOptions options = {});
  // A writer over a file already open for writing at offset 0 (an OutputFile's, for
  // instance). The descriptor stays the caller's: finish() flushes but does not close it.
  static ZipWriter create_on_fd(int fd, WriterOptions options = {});
  // A writer whose archive stays in memory; take it with take_bytes() after finish().
  static ZipWriter in_memory(WriterOptions options = {});

  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  // Dropping an unfinished writer closes its file as it stands, without a directory.
  ~ZipWriter();

  // Adds a whole entry. `method` is kMethodStored or kMethodDeflated.
  Status add_entry(std::string_view name, std::string_view bytes,
                   uint16_t method = kMethodDeflated);

  // Starts a streamed entry. Its local header is completed when the entry ends. A streamed
  // entry that may reach 4 GiB must be started with `large`, which reserves the zip64
  // sizes in its local header; otherwise end_entry refuses an entry that outgrew 32 bits.
  Status begin_entry(std::string_view name, uint16_t method = kMethodDeflated, bool large = false);
  Status write(std::string_view bytes);
  Status end_entry();

  // Adds entry `index` of `source` under its own name as its compressed bytes: the same
  // method, CRC-32 and sizes, without inflating and deflating it again (the bytes are
  // still inflated aside to check them). Fails with the reader's texts when the entry
  // cannot be opened or its data do not match its record.
  Status copy_entry(const Archive& source, size_t index);

  // Writes the central directory and the end records and closes the file.
  Status finish();

  // The archive written into memory (after finish()).
  std::string take_bytes();

  // Bytes written so far, local headers and entry data included.
  uint64_t bytes_written() const;

 private:
  struct Impl;
  explicit ZipWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vemora::zip
