// Fuzz target: the zip container reader with both package guards, then every entry read.
//
// Input: the bytes of a zip archive. Entries are read whatever the guards decide, so the
// reader itself must stay safe with hostile sizes; a budget on the declared sizes keeps
// one input fast (many directory records may point at the same compressed data).
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/zip_reader.hpp"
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
