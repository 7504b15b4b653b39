// Workbooks in shapes that public files take and that the text model must read like any
// other: every part naming the spreadsheet elements with a prefix, and the cell and row
// forms written in the tests by hand around them.
//
//   WorkbookBuilder w = prefixed_workbook(
//       R"(<x:row r="1"><x:c r="A1" t="s"><x:v>0</x:v></x:c></x:row>)", {"alpha"});
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "testing/package_builder.hpp"

namespace vemora::testing {

// The spreadsheet main namespace.
inline constexpr std::string_view kSpreadsheetNs =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// A one-sheet workbook ("Sheet1") whose workbook, worksheet, shared-strings and styles
// parts bind the spreadsheet namespace to the prefix "x" and write every element with it.
// `sheet_data` holds the rows, already prefixed; `strings` become the table's items
// (escaped as WorkbookBuilder::shared_strings escapes them); the styles have two fills
// and three cell formats: 0 plain, 1 a date (number format 14), 2 bold.
WorkbookBuilder prefixed_workbook(std::string_view sheet_data,
                                  const std::vector<std::string>& strings);

// The prefixed worksheet part around `sheet_data`, as prefixed_workbook writes it.
std::string prefixed_worksheet(std::string_view sheet_data);

}  // namespace vemora::testing
