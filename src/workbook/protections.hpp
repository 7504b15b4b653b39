// Protections: the workbook's structure protection and a worksheet's cell protection,
// each as the canonical attribute text of its first protection element, so that two
// protections are equal exactly when they carry the same attributes with the same values.
//
// The canonical attribute text itself is `canonical_attributes` of attribute_text.hpp,
// which keeps a pair for each attribute.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"
#include "support/zip_reader.hpp"
#include "workbook/attribute_text.hpp"

namespace vemora {

// The canonical text of the first "workbookProtection" element of "xl/workbook.xml";
// nothing when there is none. A missing workbook part is the text of read_part_string.
Result<std::optional<std::string>> read_workbook_protection(const zip::Archive& package);

// The canonical text of the first "sheetProtection" element of the worksheet part at
// `sheet_path`, streamed and read no further; nothing when there is none. A missing part
// fails with "specified file not found in archive".
Result<std::optional<std::string>> read_sheet_protection(const zip::Archive& package,
                                                         std::string_view sheet_path);

}  // namespace vemora
