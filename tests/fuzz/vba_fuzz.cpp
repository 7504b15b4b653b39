// Fuzz target: the compound-file reader and the VBA project reader.
//
// Input: the bytes of a compound file (a VBA project part). The file system is walked
// (every storage's members, every stream read under a cap), then the project's modules
// are decoded under a small decompression allowance; read_vba_modules, whose allowance is
// the full one, runs on the projects that stayed within the small one, so that one input
// stays fast.
//
// Mutations: half of them take the file system apart, mutate one stream (a compressed one
// decompressed first and compressed again, so that the project directory's records are
// mutated rather than their compressed form) and write the file anew; the others mutate the
// raw bytes (headers, sector tables and directory included).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "structured_mutator.hpp"
#include "support/compound_file.hpp"
#include "support/vba_project.hpp"
#include "testing/compound_file_writer.hpp"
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
  Result<vba::Project> project = vba::Project::open(std::string(bytes), kAllowance);
  if (!project.ok()) return false;
  size_t position = 0;
  for (;;) {
    Result<std::optional<VbaModule>> module = vba_module_sources(*project, position);
    if (!module.ok()) return false;
    if (!*module) return true;
  }
}

constexpr size_t kMaxEntries = 256;

// The file in `data` with one stream mutated, or 0 when it cannot be taken apart or the
// result does not fit `max_size`.
size_t mutate_one_stream(uint8_t* data, size_t size, size_t max_size, std::minstd_rand& rng) {
  using namespace vemora;
  Result<cfb::CompoundFile> file =
      cfb::CompoundFile::open(std::string(reinterpret_cast<const char*>(data), size));
  if (!file.ok()) return 0;
  struct Stream {
    std::string path;
    std::string bytes;
  };
  std::vector<std::string> storages;
  std::vector<Stream> streams;
  std::vector<std::pair<uint32_t, std::string>> pending{{0, ""}};
  std::vector<bool> seen(file->entries().size());
  while (!pending.empty()) {
    auto [storage, prefix] = pending.back();
    pending.pop_back();
    Result<std::vector<uint32_t>> members = file->children(storage);
    if (!members.ok()) return 0;
    for (uint32_t id : *members) {
      if (seen[id] || storages.size() + streams.size() == kMaxEntries) return 0;
      seen[id] = true;
      const std::string name = file->name_utf8(id);
      if (name.empty() || name.find('/') != std::string::npos) return 0;
      std::string path = prefix.empty() ? name : prefix + "/" + name;
      if (file->entry(id).type == cfb::EntryType::kStream) {
        Result<std::string> bytes = file->read_stream(id, kStreamCap);
        if (!bytes.ok()) return 0;
        streams.push_back({std::move(path), std::move(*bytes)});
      } else if (file->entry(id).type == cfb::EntryType::kStorage) {
        storages.push_back(path);
        pending.push_back({id, std::move(path)});
      }
    }
  }
  if (streams.empty()) return 0;

  std::string& chosen = streams[rng() % streams.size()].bytes;
  Result<std::string> plain = vba::decompress(chosen, kStreamCap);
  if (plain.ok() && rng() % 4 != 0) {
    fuzzing::mutate_bytes(*plain);
    chosen = testing::vba_compress(*plain, rng() % 2 == 0);
  } else {
    fuzzing::mutate_bytes(chosen);
  }

  return fuzzing::replace_input_built(data, max_size, [&] {
    testing::CompoundFileWriter writer(file->major_version() == 4 ? 4 : 3);
    for (const std::string& storage : storages) writer.add_storage(storage);
    for (Stream& stream : streams) writer.add_stream(stream.path, std::move(stream.bytes));
    return writer.build();
  });
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
  return vemora::fuzzing::mutate_container(data, size, max_size, seed, 2, mutate_one_stream);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vemora;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  walk_file(bytes);
  if (read_modules(bytes)) (void)read_vba_modules(std::string(bytes));
  // The decompressor straight on the input, as a module stream would hold it.
  (void)vba::decompress(bytes, kStreamCap);
  return 0;
}
