// Generates a workbook for the formula analysis benchmark: one sheet "Data" of ROWS rows
// whose column A holds numbers and columns B to E hold formulas (4 x ROWS formula cells):
//
//   B{r} = A{r}*2                     shared in blocks of 64 rows
//   C{r} = B{r}+C{r-1}                a chain down the column (C1 = B1)
//   D{r} = SUM(A{r}:B{r+K-1})         a range of 2 x K cells (K = 5 by default), shared in
//                                     blocks of 64 rows
//   E{r} = D{r}/'Data'!C{r}           a quoted sheet prefix; every 100th row adds NOW()
//
// Every 10000th row C also refers to E of its own row, closing a cycle C -> E -> C.
//
// usage: generate_formula_workbook OUT.xlsx [--rows R] [--range-rows K]   (50000 and 5 by
// default; 50000 rows with K = 7 come close to 1000000 references)
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "support/zip_writer.hpp"

namespace {

using vemora::Status;
using vemora::zip::ZipWriter;

constexpr const char* kDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr uint64_t kBlock = 64;
constexpr uint64_t kCycleEvery = 10000;
constexpr uint64_t kVolatileEvery = 100;
constexpr size_t kFlushAt = 256 * 1024;

void number(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// <c r="{col}{row}"><f ...>formula</f><v>value</v></c>
void formula_cell(std::string& out, char column, uint64_t row, std::string_view f_attributes,
                  std::string_view formula) {
  out += "<c r=\"";
  out += column;
  number(out, row);
  out += "\"><f";
  out += f_attributes;
  if (formula.empty()) {
    out += "/>";
  } else {
    out += '>';
    out += formula;
    out += "</f>";
  }
  out += "<v>1</v></c>";
}

// A shared formula cell: the master on the first row of its block, else a child.
void shared_cell(std::string& out, char column, uint64_t row, uint64_t rows, uint64_t group,
                 const std::string& master_formula) {
  uint64_t block_start = (row - 1) / kBlock * kBlock + 1;
  std::string si = std::to_string(group * 2 + (column == 'D' ? 1 : 0));
  if (row == block_start) {
    uint64_t block_end = std::min(rows, block_start + kBlock - 1);
    std::string attributes = " t=\"shared\" ref=\"";
    attributes += column;
    attributes += std::to_string(block_start) + ":" + column + std::to_string(block_end) +
                  "\" si=\"" + si + "\"";
    formula_cell(out, column, row, attributes, master_formula);
  } else {
    formula_cell(out, column, row, " t=\"shared\" si=\"" + si + "\"", "");
  }
}

Status generate(const std::string& path, uint64_t rows, uint64_t range_rows) {
  VEMORA_TRY_ASSIGN(ZipWriter zip, ZipWriter::create(path, {}));
  VEMORA_TRY(zip.add_entry(
      "[Content_Types].xml",
      std::string(kDeclaration) +
          "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
          "<Default Extension=\"rels\" "
          "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
          "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"));
  VEMORA_TRY(zip.add_entry(
      "_rels/.rels",
      std::string(kDeclaration) +
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId1\" Type=\"" +
          kRelNs + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"));
  VEMORA_TRY(zip.add_entry("xl/workbook.xml",
                           std::string(kDeclaration) + "<workbook xmlns=\"" + kMainNs +
                               "\" xmlns:r=\"" + kRelNs +
                               "\"><sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/>"
                               "</sheets></workbook>"));
  VEMORA_TRY(zip.add_entry(
      "xl/_rels/workbook.xml.rels",
      std::string(kDeclaration) +
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId1\" Type=\"" +
          kRelNs + "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"));

  VEMORA_TRY(zip.begin_entry("xl/worksheets/sheet1.xml"));
  std::string buf = kDeclaration;
  buf += "<worksheet xmlns=\"";
  buf += kMainNs;
  buf += "\"><sheetData>";
  std::string r;
  for (uint64_t row = 1; row <= rows; ++row) {
    r = std::to_string(row);
    uint64_t group = (row - 1) / kBlock;
    buf += "<row r=\"" + r + "\">";
    buf += "<c r=\"A" + r + "\"><v>";
    number(buf, row % 997);
    buf += "</v></c>";
    shared_cell(buf, 'B', row, rows, group, "A" + r + "*2");
    std::string c = row == 1 ? "B1" : "B" + r + "+C" + std::to_string(row - 1);
    if (row % kCycleEvery == 0) c += "+E" + r;
    formula_cell(buf, 'C', row, "", c);
    shared_cell(buf, 'D', row, rows, group,
                "SUM(A" + r + ":B" + std::to_string(row + range_rows - 1) + ")");
    std::string e = "D" + r + "/'Data'!C" + r;
    if (row % kVolatileEvery == 0) e += "+NOW()";
    formula_cell(buf, 'E', row, "", e);
    buf += "</row>";
    if (buf.size() >= kFlushAt) {
      VEMORA_TRY(zip.write(buf));
      buf.clear();
    }
  }
  buf += "</sheetData></worksheet>";
  VEMORA_TRY(zip.write(buf));
  VEMORA_TRY(zip.end_entry());
  return zip.finish();
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  uint64_t rows = 50000;
  uint64_t range_rows = 5;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--rows" && i + 1 < argc) {
      const char* v = argv[++i];
      auto res = std::from_chars(v, v + std::strlen(v), rows);
      if (res.ec != std::errc() || rows == 0) {
        std::fprintf(stderr, "generate_formula_workbook: bad --rows\n");
        return 2;
      }
    } else if (arg == "--range-rows" && i + 1 < argc) {
      const char* v = argv[++i];
      auto res = std::from_chars(v, v + std::strlen(v), range_rows);
      if (res.ec != std::errc() || range_rows == 0) {
        std::fprintf(stderr, "generate_formula_workbook: bad --range-rows\n");
        return 2;
      }
    } else if (out.empty() && !arg.starts_with("--")) {
      out = arg;
    } else {
      std::fprintf(stderr,
                   "usage: generate_formula_workbook OUT.xlsx [--rows R] [--range-rows K]\n");
      return 2;
    }
  }
  if (out.empty()) {
    std::fprintf(stderr, "usage: generate_formula_workbook OUT.xlsx [--rows R] [--range-rows K]\n");
    return 2;
  }
  Status s = generate(out, rows, range_rows);
  if (!s.ok()) {
    std::fprintf(stderr, "generate_formula_workbook: %s\n", s.error().c_str());
    return 1;
  }
  std::printf("%s: %llu formula cells\n", out.c_str(), static_cast<unsigned long long>(rows * 4));
  return 0;
}
