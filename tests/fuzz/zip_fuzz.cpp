// Fuzz target: the zip container reader with both package guards, then every entry read,
// inflated and as its compressed bytes (which must be refused or accepted alike), and
// copied as its compressed bytes into a new archive that reads back the same.
//
// Input: the bytes of a zip archive. Entries are read whatever the guards decide, so the
// reader itself must stay safe with hostile sizes; a budget on the declared sizes keeps
// one input fast (many directory records may point at the same compressed data).
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/zip_reader.hpp"
#include "support/zip_writer.hpp"
#include "workbook/package.hpp"

namespace {

constexpr uint64_t kReadBudget = uint64_t{32} << 20;  // declared bytes read whole per input
constexpr size_t kProbeBytes = 64 * 1024;             // read from an entry past the budget

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vemora;
  Result<zip::Archive> archive =
      zip::Archive::open_memory(std::string(reinterpret_cast<const char*>(data), size));
  if (!archive.ok()) return 0;
  (void)validate_archive_limits(*archive);
  (void)check_package_limits(*archive);
  (void)package_file_names(*archive);

  uint64_t budget = kReadBudget;
  std::string out;
  for (size_t i = 0; i < archive->size(); ++i) {
    const zip::EntryInfo& info = archive->entry(i);
    (void)archive->find(info.name);
    Result<zip::EntryReader> reader = archive->open(i);
    if (!reader.ok()) continue;
    out.clear();
    if (info.uncompressed_size <= budget) {
      budget -= info.uncompressed_size;
      Status read = zip::read_to_end(*reader, out);
      // The reader never delivers more than the directory declares.
      if (read.ok() && out.size() != info.uncompressed_size) __builtin_trap();
      // The raw read and the copy's read-back inflate the entry twice more.
      if (info.uncompressed_size > budget / 2) continue;
      budget -= 2 * info.uncompressed_size;
      Result<zip::EntryReader> raw = archive->open_raw(i);
      if (!raw.ok()) __builtin_trap();
      std::string compressed;
      Status raw_read = zip::read_to_end(*raw, compressed);
      if (raw_read.ok() != read.ok()) __builtin_trap();
      if (!read.ok()) {
        if (raw_read.error() != read.error()) __builtin_trap();
        continue;
      }
      if (compressed.size() != info.compressed_size) __builtin_trap();
      // A copy of the entry's compressed bytes reads back as the entry (unless its name,
      // decoded from code page 437, grew past what a zip name can hold).
      if (info.name.size() > 0xFFFF) continue;
      zip::ZipWriter writer = zip::ZipWriter::in_memory();
      if (!writer.copy_entry(*archive, i).ok() || !writer.finish().ok()) __builtin_trap();
      Result<zip::Archive> copy = zip::Archive::open_memory(writer.take_bytes());
      if (!copy.ok() || copy->size() != 1) __builtin_trap();
      Result<zip::EntryReader> again = copy->open(size_t{0});
      std::string back;
      if (!again.ok() || !zip::read_to_end(*again, back).ok() || back != out) __builtin_trap();
    } else {
      // Too large to read whole here: take the start of it in small steps.
      char buf[4096];
      size_t total = 0;
      while (total < kProbeBytes) {
        Result<size_t> got = reader->read(buf, sizeof buf);
        if (!got.ok() || *got == 0) break;
        total += *got;
      }
    }
  }
  return 0;
}
