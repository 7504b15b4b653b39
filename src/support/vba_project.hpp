// The VBA project reader: the project directory (the compressed "dir" stream of the VBA
// storage), the module streams and their compression, and the decoding of the project's
// code page into UTF-8.
//
// Everything read is bounded: at most kMaxModules modules, and at most
// kMaxDecompressedBytes of decompressed data over the directory and all module sources
// together. Faults of the bytes are English error texts.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/compound_file.hpp"
#include "support/result.hpp"

namespace vemora::vba {

inline constexpr size_t kMaxModules = 10000;
inline constexpr uint64_t kMaxDecompressedBytes = 268435456;  // 256 MiB
inline constexpr size_t kChunkSize = 4096;

// One module as the project directory lists it.
struct ModuleEntry {
  std::string name;            // UTF-8
  std::u16string stream_name;  // the module stream in the VBA storage
  uint32_t text_offset = 0;    // where the compressed source starts in that stream
};

class Project {
 public:
  // Opens the compound file (which keeps `bytes`) and reads the project directory.
  // `decompression_limit` bounds the directory and all module sources together.
  static Result<Project> open(std::string bytes,
                              uint64_t decompression_limit = kMaxDecompressedBytes);

  // The modules in the order of the project directory.
  const std::vector<ModuleEntry>& modules() const { return modules_; }
  // The code page of the project's texts (the directory's code page record).
  uint16_t code_page() const { return code_page_; }

  // The source bytes of a module, decompressed from its stream, in the project's code
  // page. Every call draws on the project's one allowance, which counts the decompressed
  // source and, once per stream, the bytes of each module stream read: modules that share
  // a stream read it once.
  Result<std::string> raw_module_source(size_t index);
  // As above for the first module named `name` (found through an index of the names).
  Result<std::string> raw_module_source(std::string_view name);
  // Moves the name of module `index` out, for a caller done with look-ups by name: the
  // entry's name is empty afterwards.
  std::string take_module_name(size_t index) {
    by_name_.clear();
    return std::move(modules_[index].name);
  }

 private:
  explicit Project(cfb::CompoundFile file) : file_(std::move(file)) {}
  Status read_directory(std::string_view dir);
  Status index_streams();
  // The bytes of module stream `id`, read on first use and kept.
  Result<const std::string*> module_stream(uint32_t id);

  cfb::CompoundFile file_;
  uint32_t vba_storage_ = 0;
  uint16_t code_page_ = 0;
  std::vector<ModuleEntry> modules_;
  std::vector<std::pair<std::u16string, uint32_t>> streams_;  // upper-cased name -> entry
  std::map<uint32_t, std::string> stream_bytes_;                // entry -> bytes read
  std::vector<size_t> by_name_;  // module indexes ordered by (name, index)
  uint64_t allowance_ = kMaxDecompressedBytes;
};

// Decompresses a compressed container (signature byte and chunks of literals and copy
// tokens). Output beyond `limit` bytes is an error.
Result<std::string> decompress(std::string_view container, uint64_t limit);

// Decodes bytes of a Windows code page into UTF-8; sequences that are not characters of
// the code page become U+FFFD. A code page without a known converter is an error.
Result<std::string> decode_code_page(std::string_view bytes, uint16_t code_page);

}  // namespace vemora::vba
