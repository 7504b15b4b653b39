// The sheet list: the sheets of a workbook in workbook order, each with its name and the
// package path of its part, read from the workbook part and its relationships. Also the
// attribute texts "name=value" that readers collect from one start tag.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "support/xml_reader.hpp"
#include "support/zip_reader.hpp"
#include "workbook/cell.hpp"

namespace vemora {

// The sheets of "xl/workbook.xml" in document order, their paths resolved through
// "xl/_rels/workbook.xml.rels". Names are taken raw (references not decoded). Errors:
// the texts of read_part_string and of the XML reader, "unsafe workbook relationship
// target", "worksheet is missing a name", "worksheet is missing a relationship",
// "worksheet relationship not found: {}", "two sheets of the workbook name one worksheet
// part: {}".
Result<std::vector<SheetEntry>> read_sheet_list(const zip::Archive& package);

// Opens the workbook file, applies validate_archive_limits and maps every sheet name to
// its part path (a later sheet of the same name wins). The file is closed on return.
using SheetPathMap = std::map<std::string, std::string>;
Result<SheetPathMap> load_sheet_paths(const std::string& path);

// A workbook relationship target as a package path: a leading "/" makes it absolute,
// anything else is relative to "xl/"; empty and "." segments are dropped and ".." climbs
// one folder. Climbing above the root fails with "unsafe workbook relationship target".
Result<std::string> normalize_workbook_target(std::string_view target);

// One step over a tag's attributes: the next attribute as "{local name}={raw value}"
// (invalid UTF-8 replaced), nothing at the end, or the XML reader's attribute error text.
Result<std::optional<std::string>> attribute_pair_text(xml::AttributeIterator& attributes);

// The canonical attribute text of a tag: every attribute as attribute_pair_text gives it,
// sorted by bytes and joined with ";"; empty for a tag without attributes.
Result<std::string> canonical_attributes(xml::AttributeIterator attributes);
inline Result<std::string> canonical_attributes(const xml::Event& tag) {
  return canonical_attributes(tag.attributes());
}

}  // namespace vemora
