/*
 * Finds the VBA project inside a package and turns a project into modules with decoded source
 * text. read_vba_project yields the raw bytes of the part, which read_vba_modules can open and
 * consume whole, while vba_module_sources handles one module per call on a project its caller
 * keeps open. The batch path sorts by name; the stepwise path follows project order.
 */
#include "workbook/vba_modules.hpp"

#include <algorithm>

#include "workbook/xml_text.hpp"

namespace vemora {
namespace {

// Must stay lower case: is_project_part folds only the package's name, so a capital here would
// never match.
constexpr std::string_view kProjectPartName = "xl/vbaproject.bin";

bool is_project_part(std::string_view name) {
  if (name.size() != kProjectPartName.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kProjectPartName[i]) return false;
  }
  return true;
}

}  // namespace

Result<std::optional<std::string>> read_vba_project(const zip::Archive& package) {
  std::optional<size_t> index;
  for (size_t i = 0; i < package.size(); ++i) {
    if (is_project_part(package.entry(i).name)) {
      // When several names differ only in case, the first in package order wins.
      index = i;
      break;
    }
  }
  if (!index) return std::optional<std::string>();
  // Opened by its name, as the package addresses parts.
  VEMORA_TRY_ASSIGN(zip::EntryReader reader,
                    package.open(std::string_view(package.entry(*index).name)));
  const uint64_t declared = package.entry(*index).uncompressed_size;
  // Checked before the reserve below, so a declared size over the cap is refused without
  // allocating for it; exactly the cap passes.
  if (declared > kMaxVbaProjectBytes) return error(kVbaProjectTooLarge);
  std::string bytes;
  bytes.reserve(static_cast<size_t>(declared));
  VEMORA_TRY(zip::read_to_end(reader, bytes));
  return std::optional<std::string>(std::move(bytes));
}

Result<std::optional<VbaModule>> vba_module_sources(vba::Project& project, size_t& position) {
  if (position >= project.modules().size()) return std::optional<VbaModule>();
  // Advanced before the reads, so after an error the next call goes on to the following module.
  const size_t index = position++;
  VEMORA_TRY_ASSIGN(std::string raw, project.raw_module_source(index));
  VEMORA_TRY_ASSIGN(std::string text, vba::decode_code_page(raw, project.code_page()));
  return std::optional<VbaModule>(
      VbaModule{project.modules()[index].name, unify_line_ends(std::move(text))});
}

Result<std::vector<VbaModule>> read_vba_modules(std::string bytes) {
  VEMORA_TRY_ASSIGN(vba::Project project, vba::Project::open(std::move(bytes)));
  std::vector<VbaModule> modules;
  modules.reserve(project.modules().size());
  size_t position = 0;
  while (position < project.modules().size()) {
    const size_t index = position++;
    VEMORA_TRY_ASSIGN(std::string raw, project.raw_module_source(index));
    VEMORA_TRY_ASSIGN(std::string text, vba::decode_code_page(raw, project.code_page()));
    // The project is dropped here: its names move rather than copy (they may be long).
    modules.push_back(VbaModule{project.take_module_name(index), unify_line_ends(std::move(text))});
  }
  std::stable_sort(modules.begin(), modules.end(),
                   [](const VbaModule& a, const VbaModule& b) { return a.name < b.name; });
  return modules;
}

}  // namespace vemora
