// Fuzz target: the workbook readers over a package: sheet list, shared strings (whole-entry
// reading checked against the events), styles, the cell stream of each sheet (whole-cell
// reading checked against the events), and the structure readers (layout and protection,
// hyperlinks, comments, defined names, workbook protection, part fingerprints).
//
// Input: the bytes of a zip package. Each reader runs even when an earlier one failed (an
// empty shared-string table stands in for a failed one, and without a sheet list the
// worksheet entries are streamed), so that a fault deep in one part is still reached.
// Packages that declare more than a few MiB of parts are skipped to keep one input fast.
//
// Mutations: most of them open the package, mutate the content of one part and write the
// package anew, so that a part can grow or shrink and keeps a right checksum; the rest
// mutate the raw bytes (headers included).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "structured_mutator.hpp"
#include "support/zip_reader.hpp"
#include "support/zip_writer.hpp"
#include "testing/cell_outcome.hpp"
#include "testing/shared_strings_outcome.hpp"
#include "workbook/cell.hpp"
#include "workbook/cell_stream.hpp"
#include "workbook/comments.hpp"
#include "workbook/defined_names.hpp"
#include "workbook/package.hpp"
#include "workbook/part_fingerprints.hpp"
#include "workbook/protections.hpp"
#include "workbook/shared_strings.hpp"
#include "workbook/sheet_layout.hpp"
#include "workbook/sheet_list.hpp"
#include "workbook/styles.hpp"

namespace {

constexpr uint64_t kMaxDeclaredBytes = uint64_t{16} << 20;
constexpr size_t kMaxStreamedParts = 16;
constexpr uint64_t kMaxMutatedPart = uint64_t{1} << 20;

// The package in `data` with the content of one part mutated, or nothing when it cannot
// be taken apart or the result does not fit `max_size`.
size_t mutate_one_part(uint8_t* data, size_t size, size_t max_size, std::minstd_rand& rng) {
  using namespace vemora;
  Result<zip::Archive> archive =
      zip::Archive::open_memory(std::string(reinterpret_cast<const char*>(data), size));
  if (!archive.ok() || archive->size() == 0) return 0;
  struct Part {
    std::string name;
    std::string bytes;
    uint16_t method;
  };
  std::vector<Part> parts;
  for (size_t i = 0; i < archive->size(); ++i) {
    const zip::EntryInfo& info = archive->entry(i);
    if (info.uncompressed_size > kMaxMutatedPart) return 0;
    Result<zip::EntryReader> reader = archive->open(i);
    if (!reader.ok()) return 0;
    Part part{info.name, {}, info.method};
    if (!zip::read_to_end(*reader, part.bytes).ok()) return 0;
    parts.push_back(std::move(part));
  }

  fuzzing::mutate_bytes(parts[rng() % parts.size()].bytes);

  zip::ZipWriter writer = zip::ZipWriter::in_memory();
  for (const Part& part : parts) {
    if (!writer.add_entry(part.name, part.bytes, part.method).ok()) return 0;
  }
  if (!writer.finish().ok()) return 0;
  return fuzzing::replace_input(data, max_size, writer.take_bytes());
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
  return vemora::fuzzing::mutate_container(data, size, max_size, seed, 8, mutate_one_part);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vemora;
  Result<zip::Archive> archive =
      zip::Archive::open_memory(std::string(reinterpret_cast<const char*>(data), size));
  if (!archive.ok()) return 0;
  if (!validate_archive_limits(*archive).ok()) return 0;
  uint64_t declared = 0;
  for (const zip::EntryInfo& info : archive->entries()) declared += info.uncompressed_size;
  if (declared > kMaxDeclaredBytes) return 0;

  Result<std::vector<SheetEntry>> sheets = read_sheet_list(*archive);
  Result<SharedStringTable> strings = read_shared_strings(*archive);
  const SharedStringTable no_strings;
  const SharedStringTable& table = strings.ok() ? *strings : no_strings;
  if (Result<zip::EntryReader> entry = archive->open("xl/sharedStrings.xml"); entry.ok()) {
    std::string bytes;
    if (zip::read_to_end(*entry, bytes).ok()) {
      // Whole-entry reading must give exactly what the events give, with any buffer size.
      using testing::shared_strings_outcome;
      std::string fast = shared_strings_outcome(bytes, 64 * 1024, true);
      if (fast != shared_strings_outcome(bytes, 64 * 1024, false) ||
          fast != shared_strings_outcome(bytes, 61, true)) {
        std::fprintf(stderr, "whole-entry reading disagrees with the events\n");
        std::abort();
      }
    }
  }

  Result<StyleList> styles = read_styles(*archive);
  if (styles.ok()) {
    for (const ResolvedStyle& style : styles->styles()) (void)styles->nested(style);
    for (size_t i = 0; i <= styles->size(); ++i) (void)cell_style_hash(*styles, i);
  }

  std::vector<std::string> parts;
  if (sheets.ok()) {
    for (const SheetEntry& sheet : *sheets) parts.push_back(sheet.path);
  } else {
    for (const zip::EntryInfo& info : archive->entries()) {
      if (std::string_view(info.name).starts_with("xl/worksheets/")) parts.push_back(info.name);
    }
  }
  std::set<std::string> streamed;
  for (const std::string& part : parts) {
    if (streamed.size() == kMaxStreamedParts) break;
    if (!streamed.insert(part).second) continue;
    Result<zip::EntryReader> entry = archive->open(part);
    if (!entry.ok()) continue;
    std::string bytes;
    if (!zip::read_to_end(*entry, bytes).ok()) continue;
    // Whole-cell reading must give exactly what the events give, with any buffer size.
    using testing::cell_stream_outcome;
    std::string fast = cell_stream_outcome(bytes, table, 64 * 1024, true);
    if (fast != cell_stream_outcome(bytes, table, 64 * 1024, false) ||
        fast != cell_stream_outcome(bytes, table, 61, true)) {
      std::fprintf(stderr, "whole-cell reading disagrees with the events on %s\n", part.c_str());
      std::abort();
    }
  }

  for (const std::string& part : streamed) {
    Result<SheetStructure> structure = read_sheet_layout_and_protection(*archive, part);
    if (structure.ok()) {
      (void)resolve_sheet_hyperlinks(*archive, part, structure->layout.hyperlinks);
    }
    (void)read_sheet_comments(*archive, part);
  }
  (void)read_defined_names(*archive);
  (void)read_workbook_protection(*archive);
  (void)read_part_fingerprints(*archive, {"xl/", "customXml/"}, "part");
  return 0;
}
