// A one-sheet workbook held in memory and read back as the engine reads it, for the
// comparison tests: the sheet "S", shared string 0 "s0", and two formats (0 plain, 1 with
// bold text).
#pragma once

#include <memory>
#include <string>

#include "support/zip_reader.hpp"
#include "workbook/cell.hpp"
#include "workbook/opened_workbook.hpp"
#include "workbook/styles.hpp"

namespace vemora::testing {

struct OneSheetWorkbook {
  explicit OneSheetWorkbook(const std::string& sheet_data);

  std::unique_ptr<OpenedWorkbook> book;  // no path: the package is held in memory
  const zip::Archive* archive;
  const SharedStringTable& strings;
  const StyleList& styles;
  SheetEntry entry;  // the sheet "S"

  OpenedSheet sheet() const { return {*book, entry}; }
};

}  // namespace vemora::testing
