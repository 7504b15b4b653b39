// Reading back what the three-way merge wrote: a fixture that runs merge-xlsx-three-way on
// three workbooks, a worksheet's cells as the workbook reader reads them (from a package or
// from a worksheet's text), what another reader (openpyxl) reads, and the rules that the
// shared formula groups of a written worksheet keep.
//
//   EngineRun r = merge(base, ours, theirs);             // in a test of MergeRunTest
//   std::map<std::string, std::string> values = sheet_values(out());
//   EXPECT_EQ(shared_formula_faults(*part_of(out(), kFirstSheetPart)),
//             std::vector<std::string>{});
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.hpp"
#include "support/zip_reader.hpp"
#include "testing/assert_ok.hpp"
#include "testing/package_builder.hpp"
#include "testing/run_engine.hpp"
#include "workbook/cell_stream.hpp"
#include "workbook/shared_strings.hpp"

namespace vemora::testing {

// The part of the first (and in these tests only) worksheet.
inline constexpr const char* kFirstSheetPart = "xl/worksheets/sheet1.xml";

// The address of a cell from the cell stream ("B12").
std::string address_of(const Cell& c);

// Calls `visit` with every cell of one worksheet of a package, as the engine reads them.
template <class Visit>
void read_cells(const std::string& path, const std::string& part, Visit visit) {
  Result<zip::Archive> archive = zip::Archive::open_file(path);
  EXPECT_OK(archive);
  if (!archive.ok()) return;
  Result<SharedStringTable> strings = read_shared_strings(*archive);
  EXPECT_OK(strings);
  if (!strings.ok()) return;
  auto stream = CellStream::open(*archive, part, *strings);
  EXPECT_OK(stream);
  if (!stream.ok()) return;
  Cell c;
  for (;;) {
    Result<bool> more = (*stream)->next(c);
    EXPECT_OK(more);
    if (!more.ok() || !*more) break;
    visit(c);
  }
}

// The cells of one worksheet of a package as the engine reads them: address to value.
std::map<std::string, std::string> sheet_values(const std::string& path,
                                                const std::string& part = kFirstSheetPart);

// The formulas of one worksheet of a package as the engine reads them, shared ones
// translated: address to formula text, for every cell with a formula.
std::map<std::string, std::string> sheet_formulas(const std::string& path,
                                                  const std::string& part = kFirstSheetPart);

// One part of a package, or nothing.
std::optional<std::string> part_of(const std::string& path, const std::string& name);

// Whether python3 with openpyxl is there to read the merged packages.
bool another_reader();

// Every XML part of a package parsed, then one sheet as another reader reads it: a line
// "ill-formed NAME: why" for each part that does not parse, then "REF value" for every
// cell with a value (a formula as "=" and its text, written as escaped_line_value writes
// it), sorted. Empty when the reader fails (a test failure).
std::vector<std::string> parsed_by_another_reader(const std::string& path,
                                                  const std::string& sheet = "Sheet1");

// A value as a line of parsed_by_another_reader writes it, so that one cell is one line: a
// backslash doubled, a line feed as a backslash and "n", a carriage return as a backslash
// and "r".
std::string escaped_line_value(std::string_view value);

// Cells and what they hold, in the order given.
using Values = std::vector<std::pair<std::string, std::string>>;

// The lines parsed_by_another_reader gives for a well-formed package with these cells.
std::vector<std::string> value_lines(const Values& values);

// One cell as the workbook reader reads it: its value, and its formula (a shared one
// translated to the cell) when it has one.
struct CellReading {
  std::string value;
  bool has_formula = false;
  std::string formula;
  friend bool operator==(const CellReading&, const CellReading&) = default;
};

// "value" or "value =formula", for failure messages.
std::string describe(const CellReading& reading);

// The cells of a worksheet's text as the workbook reader reads them, by address, with no
// shared-string table; or the reader's error text.
Result<std::map<std::string, CellReading>> read_worksheet_text(std::string_view worksheet);

// What a worksheet's shared formula groups break, one line per fault, in document order;
// empty when they keep every rule. A master is a shared formula ("f" with t="shared") with
// text, a child one without. No two masters take one index; every master has a range
// ("ref") that holds its own cell; every child's index names a master written before it,
// and the child lies inside that master's range. A worksheet that the XML reader refuses
// gives that one fault.
std::vector<std::string> shared_formula_faults(std::string_view worksheet);

// A test that runs merge-xlsx-three-way on three workbooks written into its own directory.
class MergeRunTest : public WorkbookFilesTest {
 protected:
  // Writes the three workbooks and runs the merge into "out.xlsx".
  EngineRun merge(const WorkbookBuilder& base, const WorkbookBuilder& ours,
                  const WorkbookBuilder& theirs,
                  std::optional<std::string> resolutions = std::nullopt) {
    return merge_packages(base.package(), ours.package(), theirs.package(), resolutions);
  }

  EngineRun merge_packages(const PackageBuilder& base, const PackageBuilder& ours,
                           const PackageBuilder& theirs,
                           std::optional<std::string> resolutions = std::nullopt);

  std::string out() const { return dir_.file("out.xlsx"); }

  static WorkbookBuilder book(const std::string& sheet_data) {
    WorkbookBuilder w;
    w.sheet("Sheet1", sheet_data);
    return w;
  }
};

}  // namespace vemora::testing
