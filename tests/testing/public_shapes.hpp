// Workbooks in shapes that public files take and that the text model must read like any
// other: every part naming the spreadsheet elements with a prefix, and the cell and row
// forms written in the tests by hand around them.
//
//   WorkbookBuilder w = prefixed_workbook(
//       R"(<x:row r="1"><x:c r="A1" t="s"><x:v>0</x:v></x:c></x:row>)", {"alpha"});
//
//   // The same with the prefix "a", its root binding the namespace as the default too:
//   WorkbookBuilder v = prefixed_workbook(rows_written_with_a, {"alpha"}, {"a", true});
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "testing/package_builder.hpp"

namespace vemora::testing {

// The spreadsheet main namespace.
inline constexpr std::string_view kSpreadsheetNs =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// How each part's root binds the spreadsheet namespace and how its elements are named.
struct NamespaceSpelling {
  // The prefix bound to the namespace and written on every element; empty: the namespace
  // is the default namespace and the elements go without a prefix.
  std::string prefix = "x";
  // With a prefix: the root binds the namespace as its default namespace as well.
  bool also_default = false;
};

// A one-sheet workbook ("Sheet1") whose workbook, worksheet, shared-strings and styles
// parts bind the spreadsheet namespace as `spelling` says (the prefix "x" unless told) and
// write every element with it. `sheet_data` holds the rows, already prefixed; `strings`
// become the table's items (escaped as WorkbookBuilder::shared_strings escapes them); the
// styles have two fills and three cell formats: 0 plain, 1 a date (number format 14),
// 2 bold.
WorkbookBuilder prefixed_workbook(std::string_view sheet_data,
                                  const std::vector<std::string>& strings,
                                  const NamespaceSpelling& spelling = {});

// The prefixed worksheet part around `sheet_data`, as prefixed_workbook writes it.
std::string prefixed_worksheet(std::string_view sheet_data, const NamespaceSpelling& spelling = {});

// The prefixed shared-strings part of `strings`, as prefixed_workbook writes it.
std::string prefixed_shared_strings(const std::vector<std::string>& strings,
                                    const NamespaceSpelling& spelling = {});

// Every element of `data` written with `prefix` ("<row" becomes "<x:row", "</row>"
// becomes "</x:row>"); `data` as it is when the prefix is empty.
std::string with_prefix(std::string_view data, std::string_view prefix);

// Every attribute of `data` written with a space on both sides of its "=" (`r = "A1"`,
// `t = 's'`).
std::string with_spaced_equals(std::string_view data);

}  // namespace vemora::testing
