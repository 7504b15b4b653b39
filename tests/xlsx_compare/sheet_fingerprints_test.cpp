#include "xlsx_compare/sheet_fingerprints.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/byte_stream.hpp"
#include "support/fnv.hpp"
#include "support/xml_reader.hpp"
#include "support/zip_reader.hpp"
#include "testing/assert_ok.hpp"
#include "testing/formula_names.hpp"
#include "testing/one_sheet_workbook.hpp"
#include "testing/package_builder.hpp"
#include "workbook/cell_stream.hpp"
#include "workbook/shared_formula.hpp"
#include "workbook/shared_strings.hpp"
#include "workbook/styles.hpp"

namespace vemora {
namespace {

using testing::WorkbookBuilder;

// One sheet held in memory with its shared strings and styles.
struct Sheet : testing::OneSheetWorkbook {
  using OneSheetWorkbook::OneSheetWorkbook;
  Result<SheetFingerprints> fingerprints() const {
    auto cells = CellStream::open(*archive, entry.path, strings).value();
    return sheet_fingerprints(*cells, styles);
  }
};

Cell formula_cell(std::string formula, uint32_t row, uint32_t column, std::string attributes = "") {
  Cell cell;
  cell.has_formula = true;
  cell.set_formula(formula);
  cell.set_formula_attributes(attributes);
  cell.row = row;
  cell.column = column;
  return cell;
}

TEST(RelativeFormulaHashTest, HashesTheFormulaRewrittenRelativeToItsCell) {
  struct Case {
    std::string formula;
    uint32_t row, column;
    std::string attributes;
    std::string rewritten;  // the text whose hash, followed by the attributes, is expected
  };
  const std::vector<Case> cases = {
      {"SUM(A1:B2)", 2, 2, "", "SUM(C[-2]R[-2]:C[-1]R[-1])"},
      {"$A$1", 2, 2, "", "$C0$R0"},
      {"'Data 1'!B$5", 2, 2, "", "'Data 1'!C[-1]$R4"},
      {"$B7+'시트 1'!$C$3", 0, 0, "", "$C1R[6]+'시트 1'!$C2$R2"},
      {"IF(A1=\"B2\",1,0)", 0, 0, "", "IF(C[0]R[0]=\"B2\",1,0)"},
      // A doubled quote stays inside the literal; at the end of the text an unterminated
      // literal closes at its last doubled quote.
      {"\"a\"\"B1\"&B1", 0, 0, "", "\"a\"\"B1\"&C[1]R[0]"},
      {"\"a\"\"B1", 0, 0, "", "\"a\"\"C[1]R[0]"},
      {"\"B1", 0, 0, "", "\"C[1]R[0]"},
      // A match that is part of a name stays as written.
      {"LOG10(A1)", 0, 0, "", "LOG10(C[0]R[0])"},
      {"HEX2DEC(B2)", 1, 1, "", "HEX2DEC(C[0]R[0])"},
      {"ABCD1", 0, 0, "", "ABCD1"},
      {"SUMPRODUCT(A1)", 0, 0, "", "SUMPRODUCT(C[0]R[0])"},
      {"$$A1+$A$+A", 0, 0, "", "$$C0R[0]+$A$+A"},
      {"a1+B1", 0, 0, "", "a1+C[1]R[0]"},
      {"Sheet1!A1+Q1!A1", 0, 0, "", "Sheet1!C[0]R[0]+C[16]R[0]!C[0]R[0]"},
      {"''!A1+'x'B1", 0, 0, "", "''!C[0]R[0]+'x'C[1]R[0]"},
      // Rows that do not fit count as row 1; row 0 is index -1.
      {"A99999999999999999999", 2, 1, "", "C[-1]R[-2]"},
      {"A0", 0, 0, "", "C[0]R[-1]"},
      {"XFD1048576", 4000000000u, 0, "", "C[16383]R[-3998951425]"},
      {"1+2", 5, 5, "", "1+2"},
      {"", 0, 0, "t=array", ""},
      {"A1", 0, 0, "ref=A1;t=array", "C[0]R[0]"},
      // Text that is not UTF-8 takes the same rewrite.
      {"\xff"
       "A1\xc3(",
       0, 0, "",
       "\xff"
       "C[0]R[0]\xc3("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula);
    Cell cell = formula_cell(c.formula, c.row, c.column, c.attributes);
    EXPECT_EQ(relative_formula_hash(cell), fnv1a(c.rewritten + c.attributes));
  }
}

TEST(RelativeFormulaHashTest, FormulasCopiedAlongTheirRowsHashAlike) {
  EXPECT_EQ(relative_formula_hash(formula_cell("A2*2", 1, 1)),
            relative_formula_hash(formula_cell("A3*2", 2, 1)));
  EXPECT_EQ(relative_formula_hash(formula_cell("$A$2*2", 1, 1)),
            relative_formula_hash(formula_cell("$A$2*2", 2, 1)));
  EXPECT_NE(relative_formula_hash(formula_cell("A2*2", 1, 1)),
            relative_formula_hash(formula_cell("A2*2", 2, 1)));

  Cell plain = formula_cell("A1", 0, 0, "t=array");
  plain.has_formula = false;
  EXPECT_EQ(relative_formula_hash(plain), kFnvOffsetBasis);
}

// The rewritten text built whole from the matches of the compiled formula reference
// pattern, as the regular-expression engine finds them.
std::string rewritten_by_pattern(const Cell& cell) {
  const re2::RE2& pattern = formula_reference_pattern();
  const std::string formula(cell.formula());
  const re2::StringPiece text(formula);
  std::string out;
  size_t pos = 0;
  re2::StringPiece groups[2];
  while (pos < text.size() &&
         pattern.Match(text, pos, text.size(), re2::RE2::UNANCHORED, groups, 2)) {
    const size_t start = static_cast<size_t>(groups[0].data() - text.data());
    out.append(formula, pos, start - pos);
    pos = start + groups[0].size();
    if (groups[1].data() == nullptr || part_of_name(formula, start, pos)) {
      out.append(groups[0].data(), groups[0].size());
      continue;
    }
    FormulaReference ref =
        split_formula_reference(std::string_view(groups[1].data(), groups[1].size()));
    out += ref.prefix;
    int64_t column = ref.column_number - 1, row = ref.row_number - 1;
    out += ref.column_absolute ? "$C" + std::to_string(column)
                               : "C[" + std::to_string(column - int64_t{cell.column}) + "]";
    out += ref.row_absolute ? "$R" + std::to_string(row)
                            : "R[" + std::to_string(row - int64_t{cell.row}) + "]";
  }
  out.append(formula, pos);
  return out;
}

TEST(RelativeFormulaHashTest, AgreesWithThePatternOnRandomFormulas) {
  // clang-format off
  const std::vector<std::string> pieces = {
      "A", "B", "Z", "X", "$", "'", "\"", "!", "1", "0", "9", "(", ":", "a", " ", "가", "\"\"",
      // Whole-column and whole-row ranges, written as they stand; quoted sheet names.
      "F:G", "6:7", "$C:D", "1:$2", "'a\"b'!", "''"};
  // clang-format on
  std::mt19937 random(12345);
  for (int n = 0; n < 20000; ++n) {
    std::string formula;
    const int length = static_cast<int>(random() % 14);
    for (int k = 0; k < length; ++k) formula += pieces[random() % pieces.size()];
    Cell cell = formula_cell(formula, random() % 50, random() % 50);
    SCOPED_TRACE(formula);
    ASSERT_EQ(relative_formula_hash(cell), fnv1a(rewritten_by_pattern(cell)));
  }
}

// The remembering hasher gives every cell of a stream what relative_formula_hash gives it:
// children of long masters at random distances (repeated ones share a translation, some
// are moved off the sheet's edge and so change their relative form, all move range ends),
// short masters' children and plain formulas, with masters replaced along the way.
TEST(RelativeFormulaHashTest, RememberingHasherAgreesPerCell) {
  std::mt19937 random(3);
  // Its whole-row and whole-column ranges move in every child; ZZY moves past ZZZ in the
  // children two columns or more to its right.
  std::string master = "SUM($1:1)+SUM(ZZX:ZZY)+SUM(C:$D)+'a\"b'!1:01+";
  for (int i = 0; i < 60; ++i) master += i % 2 ? "B2*$C3+" : "Sheet2!D$4-";
  std::string cells;
  for (int n = 0; n < 400; ++n) {
    const uint32_t row = 1 + random() % 6;
    const std::string ref =
        std::string(1, static_cast<char>('A' + random() % 5)) + std::to_string(row);
    std::string f;
    switch (random() % 8) {
      case 0:  // a new long master
        f = "<f t=\"shared\" si=\"0\">" + master + std::to_string(n) + "</f>";
        break;
      case 1:  // a new short master
        f = "<f t=\"shared\" si=\"1\">A1+B$2</f>";
        break;
      case 2:
        f = "<f>" + master + "</f>";
        break;
      case 3:
        f = "<f t=\"shared\" si=\"1\"/>";
        break;
      default:
        f = "<f t=\"shared\" si=\"0\"/>";
        break;
    }
    cells += "<c r=\"" + ref + "\">" + f + "</c>";
  }
  const std::string masters =
      "<c r=\"A1\"><f t=\"shared\" si=\"1\">A1</f></c>"
      "<c r=\"B1\"><f t=\"shared\" si=\"0\">" +
      master + "</f></c>";
  const std::string doc =
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<sheetData><row>" +
      masters + cells + "</row></sheetData></worksheet>";
  MemoryStream bytes(doc);
  xml::Reader reader(bytes);
  CellReader state;
  SharedStringTable strings;
  Cell cell;
  RelativeFormulaHasher hasher;
  size_t shared = 0;
  while (true) {
    Result<bool> more = next_cell(reader, state, strings, cell);
    ASSERT_OK(more);
    if (!*more) break;
    SCOPED_TRACE(std::string(cell.formula()));
    ASSERT_EQ(hasher.hash(cell), relative_formula_hash(cell));
    if (cell.translated_formula() != nullptr) ++shared;
  }
  EXPECT_GT(shared, 100u);
}

TEST(FoldFingerprintsTest, XorsTheHalves) {
  EXPECT_EQ(fold_fingerprints({kFnvOffsetBasis, 0x0000000100000003ULL, 0}),
            (std::vector<uint32_t>{kEmptyLineFingerprint, 2, 0}));
}

// The fingerprint of a line from the hashes of its cells, every integer fed byte by byte as
// eight little-endian bytes: the cross index, then the cell hash.
uint32_t line_fingerprint(const std::vector<std::pair<uint32_t, uint64_t>>& cells) {
  Fnv64 h;
  for (const auto& [cross, cell_hash] : cells) {
    h.add_u64(cross);
    h.add_u64(cell_hash);
  }
  return fold_fingerprints({h.value()})[0];
}

uint64_t expected_cell_hash(uint64_t value_hash, uint64_t formula_hash, uint64_t style_hash,
                            uint8_t value_type) {
  Fnv64 h;
  h.add_u64(value_hash);
  h.add_u64(formula_hash);
  h.add_u64(style_hash);
  h.add_u64(value_type);
  return h.value();
}

TEST(SheetFingerprintsTest, FeedsEveryCellIntoItsRowAndColumn) {
  // B2 holds 7; D2 a formula; C4 only a format; E5 a style index past the list.
  Sheet sheet(
      R"(<row r="2"><c r="B2" t="n"><v>7</v></c><c r="D2"><f>B2+1</f><v>8</v></c></row>)"
      R"(<row r="4"><c r="C4" s="1"/></row><row r="5"><c r="E5" s="9" t="s"><v>0</v></c></row>)");
  SheetFingerprints prints = sheet.fingerprints().value();

  const uint64_t b2 = expected_cell_hash(fnv1a("7"), kFnvOffsetBasis,
                                         cell_style_hash(sheet.styles, 0), kValueTypeNumber);
  const uint64_t d2 = expected_cell_hash(fnv1a("8"), fnv1a("C[-2]R[0]+1"),
                                         cell_style_hash(sheet.styles, 0), kValueTypeOther);
  const uint64_t c4 = expected_cell_hash(kFnvOffsetBasis, kFnvOffsetBasis,
                                         cell_style_hash(sheet.styles, 1), kValueTypeOther);
  Fnv64 index_nine;
  index_nine.add_u64(9);
  const uint64_t e5 =
      expected_cell_hash(fnv1a("s0"), kFnvOffsetBasis, index_nine.value(), kValueTypeShared);

  const uint32_t empty = kEmptyLineFingerprint;
  EXPECT_EQ(prints.rows.fingerprints,
            (std::vector<uint32_t>{empty, line_fingerprint({{1, b2}, {3, d2}}), empty,
                                   line_fingerprint({{2, c4}}), line_fingerprint({{4, e5}})}));
  EXPECT_EQ(prints.rows.occupied, (std::vector<uint8_t>{0, 1, 0, 1, 1}));
  EXPECT_EQ(prints.columns.fingerprints,
            (std::vector<uint32_t>{empty, line_fingerprint({{1, b2}}), line_fingerprint({{3, c4}}),
                                   line_fingerprint({{1, d2}}), line_fingerprint({{4, e5}})}));
  EXPECT_EQ(prints.columns.occupied, (std::vector<uint8_t>{0, 1, 1, 1, 1}));
}

TEST(SheetFingerprintsTest, RowsCarryTheirCellsColumns) {
  Sheet sheet(R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="2"><c r="B2"><v>1</v></c></row>)"
              R"(<row r="3"><c r="B3"><v>1</v></c></row>)");
  SheetFingerprints prints = sheet.fingerprints().value();
  EXPECT_NE(prints.rows.fingerprints[0], prints.rows.fingerprints[1]);
  EXPECT_EQ(prints.rows.fingerprints[1], prints.rows.fingerprints[2]);
  // Column B saw its cells at rows 1 and 2; a copy of it one row lower would differ.
  EXPECT_NE(prints.columns.fingerprints[0], prints.columns.fingerprints[1]);
}

TEST(SheetFingerprintsTest, AnEmptySheetHasEmptyLists) {
  SheetFingerprints prints = Sheet("").fingerprints().value();
  EXPECT_EQ(prints.rows.size(), 0u);
  EXPECT_EQ(prints.columns.size(), 0u);
}

TEST(SheetFingerprintsTest, TheLastRowAndColumnOfTheGridAreAccepted) {
  SheetFingerprints prints =
      Sheet(R"(<row r="1048576"><c r="XFD1048576"><v>1</v></c></row>)").fingerprints().value();
  EXPECT_EQ(prints.rows.size(), kSheetGridRows);
  EXPECT_EQ(prints.rows.occupied.size(), kSheetGridRows);
  EXPECT_EQ(prints.columns.size(), kSheetGridColumns);
  EXPECT_EQ(prints.rows.occupied.back(), 1);
  EXPECT_EQ(prints.rows.fingerprints.front(), kEmptyLineFingerprint);
}

TEST(SheetFingerprintsTest, Errors) {
  struct Case {
    std::string sheet_data;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"(<row r="1048577"><c r="A1048577"><v>1</v></c></row>)",
       "worksheet row is beyond the sheet grid: 1048577"},
      {R"(<row r="1"><c r="A1"><v>1</v></c><c r="A4000000000"><v>1</v></c></row>)",
       "worksheet row is beyond the sheet grid: 4000000000"},
      {R"(<row r="1"><c r="XFE1"><v>1</v></c></row>)",
       "worksheet column is beyond the sheet grid: XFE"},
      {R"(<row r="1"><c r="ZZZZZZ1"/></row>)", "worksheet column is beyond the sheet grid: ZZZZZZ"},
      {R"(<row r="1"><c r="A1" t="s"><v>5</v></c></row>)", "shared string index is out of bounds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sheet_data);
    Result<SheetFingerprints> r = Sheet(c.sheet_data).fingerprints();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
}  // namespace vemora
