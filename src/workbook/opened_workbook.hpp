// A workbook opened to be compared: its file, its package (checked against the safety
// limits), its sheet list, shared strings and styles, each read once. An opened workbook
// does not change; every comparison of a run reads it, from any thread.
//
//   VEMORA_TRY_ASSIGN(std::vector<OpenedWorkbook> books, open_workbooks(paths));
//   const OpenedSheet first{books[0], books[0].sheets.at(0)};
//   VEMORA_TRY_ASSIGN(std::unique_ptr<CellStream> cells, first.cells());
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "support/result.hpp"
#include "support/zip_reader.hpp"
#include "workbook/cell.hpp"
#include "workbook/cell_stream.hpp"
#include "workbook/styles.hpp"

namespace vemora {

struct OpenedWorkbook {
  std::string path;
  uint64_t size = 0;  // bytes of the file when it was opened
  zip::Archive archive;
  std::vector<SheetEntry> sheets;
  SharedStringTable strings;
  StyleList styles;
};

// Opens the workbooks at `paths`, one step at a time for all of them, so that the first
// failure in this order is the one reported: every file is opened (open_input_file: a
// regular file only, without blocking; a directory is refused as its package is read),
// then measured, then read as a package, checked against validate_archive_limits, and its
// sheet list read; then the shared-string tables are read side by side (a table can hold
// tens of millions of entries) and the styles one after the other. Errors: the operating
// system's text, "not a regular file: {path}", the zip reader's, the package guard's, and
// those of the sheet list, shared-string and style readers, unchanged.
Result<std::vector<OpenedWorkbook>> open_workbooks(std::span<const std::string> paths);

// open_workbooks for one workbook.
Result<OpenedWorkbook> open_workbook(const std::string& path);

// One sheet of an opened workbook (one of its sheet entries, or any part of its package
// read as a worksheet).
struct OpenedSheet {
  const OpenedWorkbook& workbook;
  const SheetEntry& sheet;

  // The sheet's cells against the workbook's shared strings. Errors: CellStream::open's.
  Result<std::unique_ptr<CellStream>> cells() const {
    return CellStream::open(workbook.archive, sheet.path, workbook.strings);
  }
};

}  // namespace vemora
