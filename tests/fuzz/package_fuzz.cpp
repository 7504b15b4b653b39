// Fuzz target: the workbook readers over a package: sheet list, shared strings, styles and
// the cell stream of each sheet.
//
// Input: the bytes of a zip package. Each reader runs even when an earlier one failed (an
// empty shared-string table stands in for a failed one, and without a sheet list the
// worksheet entries are streamed), so that a fault deep in one part is still reached.
// Packages that declare more than a few MiB of parts are skipped to keep one input fast.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/zip_reader.hpp"
#include "workbook/cell.hpp"
#include "workbook/cell_stream.hpp"
#include "workbook/package.hpp"
#include "workbook/shared_strings.hpp"
#include "workbook/sheet_list.hpp"
#include "workbook/styles.hpp"

namespace {

constexpr uint64_t kMaxDeclaredBytes = uint64_t{16} << 20;
constexpr size_t kMaxStreamedParts = 16;

}  // namespace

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
  Cell cell;
  for (const std::string& part : parts) {
    if (streamed.size() == kMaxStreamedParts) break;
    if (!streamed.insert(part).second) continue;
    Result<std::unique_ptr<CellStream>> stream = CellStream::open(*archive, part, table);
    if (!stream.ok()) continue;
    for (;;) {
      Result<bool> more = (*stream)->next(cell);
      if (!more.ok() || !*more) break;
    }
  }
  return 0;
}
