#include "testing/one_sheet_workbook.hpp"

#include "testing/package_builder.hpp"
#include "workbook/shared_strings.hpp"

namespace vemora::testing {

namespace {

constexpr const char* kStyles =
    R"(<styleSheet><fonts><font><sz val="11"/></font><font><b/><sz val="11"/></font></fonts>)"
    R"(<cellXfs><xf numFmtId="0" fontId="0"/><xf numFmtId="0" fontId="1"/></cellXfs></styleSheet>)";

}  // namespace

OneSheetWorkbook::OneSheetWorkbook(const std::string& sheet_data) {
  WorkbookBuilder w;
  w.sheet("S", sheet_data).shared_strings({"s0"}).styles(kStyles);
  archive = std::make_unique<zip::Archive>(zip::Archive::open_memory(w.build()).value());
  strings = read_shared_strings(*archive).value();
  styles = read_styles(*archive).value();
  entry = SheetEntry{"S", WorkbookBuilder::sheet_path(1)};
}

}  // namespace vemora::testing
