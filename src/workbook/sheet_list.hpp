// The sheet list: the sheets of a workbook in workbook order, each with its name and the
// package path of its part, read from the workbook part and its relationships.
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
// "worksheet relationship not found: {}".
Result<std::vector<SheetEntry>> read_sheet_list(const zip::Archive& package);

// Opens the workbook file, applies validate_archive_limits and maps every sheet name to
// its part path (a later sheet of the same name wins). The file is closed on return.
using SheetPathMap = std::map<std::string, std::string>;
Result<SheetPathMap> load_sheet_paths(const std::string& path);

}  // namespace vemora
