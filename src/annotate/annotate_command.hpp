// annotate-xlsx: a copy of a workbook in which the cells named in a changes file are
// highlighted. The named cells get a copy of their cell format with a solid fill (green
// for cells that only moved, yellow for any other change); every other entry of the
// package is copied unchanged. The copy is written under a temporary name beside the
// output and renamed over it only when complete.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/result.hpp"
#include "three_way/input_documents.hpp"

namespace vemora {

// Hash lookups by string_view into maps keyed by std::string.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using AddressFlags = std::unordered_map<std::string, bool, TextHash, std::equal_to<>>;

// The changes grouped by worksheet part and cell address (as written in the changes file),
// each address with its highlight flag: false while every change there only moved the
// cell ("structure", "rowInserted", "columnInserted"), true once any other kind is seen.
struct ChangeGroups {
  std::map<std::string, AddressFlags> groups;
  uint64_t unlocated = 0;  // changes naming no sheet of the workbook, or no address
};

// Groups `changes` over the sheet map (sheet name -> worksheet part path).
ChangeGroups group_changes(const std::vector<AnnotationChange>& changes,
                           const std::map<std::string, std::string>& sheet_paths);

// Whether two paths are equal component by component: repeated separators, a trailing
// separator and "." components other than a leading one are ignored; nothing else is
// normalised and the file system is not consulted.
bool annotate_paths_equal(std::string_view a, std::string_view b);

// The whole command: reads the changes file, writes the highlighted copy of `source` to
// `output` and prints {"written":true,"highlightedCells":n,"skippedChanges":m}.
Status run_annotate_command(const std::string& source_path, const std::string& output_path,
                            const std::string& changes_path);

}  // namespace vemora
