// Fuzz target: the compound-file reader and the VBA project reader.
//
// Input: the bytes of a compound file (a VBA project part). The file system is walked
// (every storage's members, every stream read under a cap), then the project's modules
// are decoded under a small decompression allowance; read_vba_modules, whose allowance is
// the full one, runs on the projects that stayed within the small one, so that one input
// stays fast.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/compound_file.hpp"
#include "support/vba_project.hpp"
#include "workbook/vba_modules.hpp"

namespace {

constexpr uint64_t kStreamCap = uint64_t{1} << 20;
constexpr uint64_t kAllowance = uint64_t{8} << 20;

void walk_file(std::string_view bytes) {
  using namespace vemora;
  Result<cfb::CompoundFile> file = cfb::CompoundFile::open(std::string(bytes));
  if (!file.ok()) return;
  const auto& entries = file->entries();
  for (uint32_t id = 0; id < entries.size(); ++id) {
    (void)file->name_utf8(id);
    if (entries[id].type == cfb::EntryType::kStream) {
      Result<std::string> stream = file->read_stream(id, kStreamCap);
      if (stream.ok() && stream->size() != entries[id].size) __builtin_trap();
    } else if (entries[id].type != cfb::EntryType::kUnused) {
      Result<std::vector<uint32_t>> members = file->children(id);
      if (members.ok()) {
        for (uint32_t member : *members) {
          if (member >= entries.size()) __builtin_trap();
          (void)file->find_child(id, entries[member].name);
        }
      }
    }
  }
  (void)file->find_path("VBA/dir");
  (void)file->find_path("_VBA_PROJECT_CUR/VBA/dir");
}

// The modules under the small allowance; true when every one was read.
bool read_modules(std::string_view bytes) {
  using namespace vemora;
  Result<vba::Project> project = vba::Project::open(bytes, kAllowance);
  if (!project.ok()) return false;
  size_t position = 0;
  for (;;) {
    Result<std::optional<VbaModule>> module = vba_module_sources(*project, position);
    if (!module.ok()) return false;
    if (!*module) return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vemora;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  walk_file(bytes);
  if (read_modules(bytes)) (void)read_vba_modules(bytes);
  // The decompressor straight on the input, as a module stream would hold it.
  (void)vba::decompress(bytes, kStreamCap);
  return 0;
}
