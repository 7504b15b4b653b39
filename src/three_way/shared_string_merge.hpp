// One shared-string table for three versions of a workbook (base, ours, theirs), with an
// old-to-new index map per version, and the rewriting of a version's worksheet cells to
// the united numbering. Worksheets of the three versions can be compared or merged as
// text only once their shared-string indices agree.
//
//   VEMORA_TRY_ASSIGN(std::optional<SharedStringMerge> merged,
//                     merge_shared_strings(base, ours, theirs));
//   if (merged) {
//     VEMORA_TRY_ASSIGN(sheet, remap_shared_string_cells(sheet, merged->ours_map));
//   }
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/result.hpp"
#include "support/zip_reader.hpp"

namespace vemora {

inline constexpr std::string_view kSharedStringsPart = "xl/sharedStrings.xml";

// Whether a package entry is a part whose cells may index the shared-string table, read
// and written as a worksheet: a worksheet or a macro sheet (an entry under "xl/worksheets/"
// or "xl/macrosheets/", subfolders included, whose name ends in ".xml").
inline bool is_sheet_part(std::string_view name) {
  return (name.starts_with("xl/worksheets/") || name.starts_with("xl/macrosheets/")) &&
         name.ends_with(".xml");
}

// The united table: base's items, then ours', then theirs', each item (an si element,
// compared byte for byte once every element of it is named by its local name) kept at its
// first occurrence, as the frame writes it when the frame holds it, else with the prefix
// of the frame's table element.
struct SharedStringMerge {
  // The united shared-strings part, framed by ours' part (else theirs', else base's).
  std::string xml;
  // Entry i is the united index of that version's item i; empty without a table.
  std::vector<uint64_t> base_map;
  std::vector<uint64_t> ours_map;
  std::vector<uint64_t> theirs_map;
};

// The united table of the three packages; nothing when none has a shared-strings part.
// Errors: reading a part, and those of parse_shared_strings and write_shared_strings.
Result<std::optional<SharedStringMerge>> merge_shared_strings(const zip::Archive& base,
                                                              const zip::Archive& ours,
                                                              const zip::Archive& theirs);

// The si items of a table in document order (absent bytes: none). Error: the UTF-8
// decoding error's text.
Result<std::vector<std::string>> parse_shared_strings(const std::optional<std::string>& bytes);

// The frame part with its sst element rewritten to hold `items`, with count and
// uniqueCount both the number of items. A table written as the empty element `<sst/>`
// comes back as it is when there are no items, and with an end tag around them when
// there are; its end tag is written as the element's start tag names it. Errors: the UTF-8
// decoding error's text, "sharedStrings.xml has no sst root".
Result<std::string> write_shared_strings(std::string_view frame,
                                         const std::vector<std::string>& items);

// For each item of one version (by its key), its index in the united table.
std::vector<uint64_t> shared_string_index_map(
    const std::vector<std::string_view>& items,
    const std::unordered_map<std::string_view, uint64_t>& united);

// The worksheet (or macro sheet) with the index of every shared-string cell (a cell whose
// start tag holds t="s" or t='s') moved through `map`. The index is the cell's value as the
// cell stream reads it (read_cell_value); the moved one is written as plain digits into the
// first value element, and any further value elements are emptied. A cell without a value,
// or whose value is empty, has none and stays as it is; absent stays absent. Errors: the
// UTF-8 decoding error's text, "worksheet cell has no address", "shared-string cell {ref}
// has no index", "shared-string cell index is invalid", "shared-string cell index {i} is
// outside the table".
Result<std::optional<std::string>> remap_shared_string_cells(
    const std::optional<std::string>& worksheet, const std::vector<uint64_t>& map);

// The same on the text itself, which is rewritten only when an index reads differently
// afterwards; whether it was. On an error the text is unchanged.
Result<bool> remap_shared_string_cells_in_place(std::string& worksheet,
                                                const std::vector<uint64_t>& map);

}  // namespace vemora
