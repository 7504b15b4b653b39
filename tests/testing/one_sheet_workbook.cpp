/*
 * Builds a one-sheet package in memory, opens it and reads its strings and styles back, then
 * exposes the resulting workbook through a pointer and references into it.
 */
#include "testing/one_sheet_workbook.hpp"

#include "testing/package_builder.hpp"
#include "workbook/shared_strings.hpp"

namespace vemora::testing {

namespace {

constexpr const char* kStyles =
    R"(<styleSheet><fonts><font><sz val="11"/></font><font><b/><sz val="11"/></font></fonts>)"
    R"(<cellXfs><xf numFmtId="0" fontId="0"/><xf numFmtId="0" fontId="1"/></cellXfs></styleSheet>)";

std::unique_ptr<OpenedWorkbook> one_sheet_book(const std::string& sheet_data) {
  WorkbookBuilder w;
  w.sheet("S", sheet_data).shared_strings({"s0"}).styles(kStyles);
  std::string bytes = w.build();
  // Taken before the move below, after which the size of bytes can no longer be relied on.
  const uint64_t size = bytes.size();
  zip::Archive archive = zip::Archive::open_memory(std::move(bytes)).value();
  SharedStringTable strings = read_shared_strings(archive).value();
  StyleList styles = read_styles(archive).value();
  return std::make_unique<OpenedWorkbook>(
      OpenedWorkbook{"",
                     size,
                     std::move(archive),
                     {SheetEntry{"S", WorkbookBuilder::sheet_path(1)}},
                     std::move(strings),
                     std::move(styles)});
}

}  // namespace

// The other members are initialised from book, so it must stay declared first. All but the copied
// entry refer into the workbook it owns.
OneSheetWorkbook::OneSheetWorkbook(const std::string& sheet_data)
    : book(one_sheet_book(sheet_data)),
      archive(&book->archive),
      strings(book->strings),
      styles(book->styles),
      entry(book->sheets.front()) {}

}  // namespace vemora::testing
