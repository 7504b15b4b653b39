// The VBA modules of a macro-enabled workbook: the project part found in the package
// under a size cap, and every module's name and source text with line ends unified,
// sorted by name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "support/vba_project.hpp"
#include "support/zip_reader.hpp"

namespace vemora {

inline constexpr uint64_t kMaxVbaProjectBytes = 268435456;  // 256 MiB
inline constexpr const char* kVbaProjectTooLarge = "VBA project exceeds the 256MB safety limit";

// One module of a VBA project.
struct VbaModule {
  std::string name;
  std::string source;  // decoded from the project's code page; every line end is "\n"

  bool operator==(const VbaModule&) const = default;
};

// The bytes of the package's VBA project part ("xl/vbaProject.bin", the name compared
// without regard to ASCII case), or nothing when the package has none.
Result<std::optional<std::string>> read_vba_project(const zip::Archive& package);

// Every module of the project, sorted by name byte-wise (equal names keep project order).
// A project the reader cannot open, or a module it cannot read, is the reader's error.
Result<std::vector<VbaModule>> read_vba_modules(std::string project);

// The per-module step of read_vba_modules: the module at `position` of the open
// project's list with its decoded source, then `position` advanced; nothing at the end.
Result<std::optional<VbaModule>> vba_module_sources(vba::Project& project, size_t& position);

}  // namespace vemora
