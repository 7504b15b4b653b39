// Test-only writers of compound files and VBA projects, for building fixtures in memory.
//
//   CompoundFileWriter w;                       // version 3 (512-byte sectors) by default
//   w.add_stream("VBA/dir", compressed_dir);    // parent storages are created on the way
//   CompoundFileLayout layout;
//   std::string bytes = w.build(&layout);       // layout: where everything landed
//
// The layout and the patch helpers let a test corrupt a well-formed file on purpose
// (a looping FAT chain, a starting sector outside the file, a forged stream size).
//
//   VbaProjectPlan plan;
//   plan.code_page = 949;
//   plan.module("Module1", "Sub A()\r\nEnd Sub\r\n").cache = "...";
//   std::string project = build_vba_project(plan);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemora::testing {

// Where one directory entry of a built compound file landed.
struct PlacedEntry {
  std::string path;
  uint32_t id = 0;  // directory entry index
  bool storage = false;
  bool mini = false;            // stream data lives in the mini stream
  uint32_t start_sector = 0;    // first sector (mini sector when `mini`)
  std::vector<uint32_t> chain;  // every sector of the data (mini sectors when `mini`)
};

struct CompoundFileLayout {
  uint32_t sector_size = 512;
  std::vector<uint32_t> fat_sectors;
  std::vector<uint32_t> difat_sectors;
  std::vector<uint32_t> directory_sectors;
  std::vector<uint32_t> mini_fat_sectors;
  std::vector<uint32_t> mini_stream_sectors;
  std::vector<PlacedEntry> entries;  // root first, then in the order added

  const PlacedEntry& find(std::string_view path) const;
  // File offset of regular sector `sector`, of directory entry `id`, and of the FAT
  // entry that holds the successor of `sector`.
  size_t sector_offset(uint32_t sector) const { return (size_t{sector} + 1) * sector_size; }
  size_t directory_entry_offset(uint32_t id) const;
  size_t fat_entry_offset(uint32_t sector) const;
  size_t mini_fat_entry_offset(uint32_t mini_sector) const;
};

class CompoundFileWriter {
 public:
  explicit CompoundFileWriter(int major_version = 3) : major_version_(major_version) {}

  // Adds a storage or a stream at a "/"-separated path; missing parents become storages.
  void add_storage(std::string_view path);
  void add_stream(std::string_view path, std::string bytes);

  std::string build(CompoundFileLayout* layout = nullptr) const;

 private:
  struct Node {
    std::string path;
    std::string name;
    bool storage = false;
    std::string data;
    int parent = 0;  // node index; 0 is the root
  };
  int ensure_storage(std::string_view path);

  int major_version_;
  std::vector<Node> nodes_{Node{"", "Root Entry", true, {}, -1}};
};

// Little-endian patching of built bytes.
void put_u16(std::string& bytes, size_t offset, uint16_t value);
void put_u32(std::string& bytes, size_t offset, uint32_t value);
void put_u64(std::string& bytes, size_t offset, uint64_t value);
uint32_t get_u32(std::string_view bytes, size_t offset);

// The compressed container of `data`: chunks of literals and, with `use_matches`, copy
// tokens for repeated runs. A chunk that would not shrink is stored raw (a short last
// chunk then gains zero padding, as the format prescribes).
std::string vba_compress(std::string_view data, bool use_matches = true);

struct VbaModulePlan {
  std::string name;             // UTF-8; also the module stream's name
  std::string source;           // bytes in the project's code page
  std::string name_bytes;       // the name in the project's code page; empty: `name`
  bool unicode_records = true;  // write the UTF-16 name and stream-name records
  std::string cache;            // bytes before the compressed source (the text offset)
};

struct VbaProjectPlan {
  uint16_t code_page = 1252;
  std::vector<VbaModulePlan> modules;
  bool use_matches = true;
  bool under_project_cur = false;  // put the project in "_VBA_PROJECT_CUR/"

  // Appends a module; the reference allows setting its other fields.
  VbaModulePlan& module(std::string name, std::string source) {
    modules.emplace_back();
    modules.back().name = std::move(name);
    modules.back().source = std::move(source);
    return modules.back();
  }
};

// The uncompressed "dir" stream of a project: information records (with the version
// record's odd size), one registered reference, the module records and terminators.
std::string vba_dir_stream(const VbaProjectPlan& plan);

// A whole project part: PROJECT, PROJECTwm, VBA/_VBA_PROJECT, VBA/dir and one
// compressed stream per module.
std::string build_vba_project(const VbaProjectPlan& plan, CompoundFileLayout* layout = nullptr);

}  // namespace vemora::testing
