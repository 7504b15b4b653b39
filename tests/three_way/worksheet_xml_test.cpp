#include "three_way/worksheet_xml.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/utf8.hpp"
#include "testing/assert_ok.hpp"

namespace vemora {
namespace {

std::string sheet(std::string_view sheet_data) {
  return std::string(R"(<?xml version="1.0"?><worksheet><dimension ref="A1:B2"/>)") +
         std::string(sheet_data) + "<pageMargins/></worksheet>";
}

TEST(SplitSheet, TakesTheSheetApartAndPutsItBackByteForByte) {
  const std::string rows =
      "\n  <row r=\"3\" spans=\"1:2\"/>\r\n<row r=\"4\"><c r=\"A4\" t=\"s\"><v>0</v></c></row>\n";
  const std::string text = sheet("<sheetData xmlns:x=\"u\">" + rows + "</sheetData>");
  Result<SheetParts> parts = split_sheet(text);
  ASSERT_OK(parts);
  EXPECT_EQ(parts->opening, "<sheetData xmlns:x=\"u\">");
  EXPECT_EQ(parts->template_text, sheet(SHEET_DATA_MARKER));
  ASSERT_EQ(parts->rows.size(), 2u);
  EXPECT_EQ(parts->rows.at(3), "<row r=\"3\" spans=\"1:2\"/>");
  EXPECT_EQ(parts->rows.at(4), "<row r=\"4\"><c r=\"A4\" t=\"s\"><v>0</v></c></row>");
  EXPECT_EQ(sorted_row_numbers(*parts), (std::vector<uint32_t>{3, 4}));
  EXPECT_EQ(parts->prefixes, (std::vector<std::string_view>{""}));
  EXPECT_EQ(join_sheet(*parts, rows), text);
}

TEST(SplitSheet, RowsOutOfOrderComeOutAscending) {
  const std::string text =
      sheet("<sheetData><row r=\"9\"/><row r=\"2\"/><row r=\"10\"/></sheetData>");
  Result<SheetParts> parts = split_sheet(text);
  ASSERT_OK(parts);
  EXPECT_EQ(sorted_row_numbers(*parts), (std::vector<uint32_t>{2, 9, 10}));
  EXPECT_EQ(parts->rows.at(9), "<row r=\"9\"/>");
  EXPECT_FALSE(parts->rows.contains(3));
  // A part that owns its text keeps the rows valid wherever the parts go.
  Result<SheetParts> owned = split_sheet(std::string(text));
  ASSERT_OK(owned);
  SheetParts moved = std::move(owned).value();
  EXPECT_EQ(moved.rows.at(10), "<row r=\"10\"/>");
}

TEST(SplitSheet, EmptySheetDataElementIsAnEmptySheet) {
  // Put back together with rows, the element is an open one with an end tag, also when
  // its start tag ends in more than one slash.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"<sheetData/>", "<sheetData>"},
      {"<sheetData />", "<sheetData >"},
      {"<sheetData//>", "<sheetData>"},
  };
  for (const auto& [tag, opening] : cases) {
    SCOPED_TRACE(tag);
    Result<SheetParts> parts = split_sheet(sheet(tag));
    ASSERT_OK(parts);
    EXPECT_TRUE(parts->rows.empty());
    EXPECT_EQ(parts->template_text, sheet(SHEET_DATA_MARKER));
    EXPECT_EQ(join_sheet(*parts, "<row r=\"1\"/>"),
              sheet(std::string(opening) + "<row r=\"1\"/></sheetData>"));
  }
  // A self-closing first sheetData never reaches a later end tag.
  Result<SheetParts> parts = split_sheet(sheet("<sheetData/><x/></sheetData>"));
  ASSERT_OK(parts);
  EXPECT_TRUE(parts->rows.empty());
}

TEST(SplitSheet, WhiteSpaceOnlyBodyHasNoRows) {
  // Line breaks, spaces and an ideographic space (U+3000) are all white space.
  Result<SheetParts> parts = split_sheet(sheet("<sheetData>\n \t\xE3\x80\x80\r\n</sheetData>"));
  ASSERT_OK(parts);
  EXPECT_TRUE(parts->rows.empty());
}

TEST(SplitSheet, Failures) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"<worksheet/>", "worksheet has no sheetData element"},
      {"<worksheet><sheetData><row r=\"1\"/></worksheet>", "worksheet has no sheetData element"},
      // "sheetDataX" is another element name.
      {"<worksheet><sheetDataX></sheetDataX></worksheet>", "worksheet has no sheetData element"},
      {sheet("<sheetData><row r=\"5\"/><row r=\"5\"></row></sheetData>"),
       "duplicate worksheet row 5"},
      // Out of order, the first number met twice is named, before a later row's fault.
      {sheet("<sheetData><row r=\"5\"/><row r=\"3\"/><row r=\"4\"/><row r=\"3\"/>"
             "<row/></sheetData>"),
       "duplicate worksheet row 3"},
      // Rows are rows whatever their prefix.
      {sheet("<sheetData><x:row r=\"5\"/><row r=\"5\"/></sheetData>"), "duplicate worksheet row 5"},
      {sheet("<sheetData><row r=\"1\"/><x/><row r=\"2\"/></sheetData>"),
       "worksheet sheetData contains unsupported non-row content"},
      {sheet("<sheetData><row-x r=\"1\"/><c r=\"A1\"/></sheetData>"),
       "worksheet sheetData contains unsupported non-row content"},
      {sheet("<sheetData><!-- note --></sheetData>"),
       "worksheet sheetData contains unsupported non-row content"},
      {sheet("<sheetData>text</sheetData>"),
       "worksheet sheetData contains unsupported non-row content"},
      // A row's own fault wins over stray text before it.
      {sheet("<sheetData><x/><row r=\"2\"/><row r=\"2\"/></sheetData>"),
       "duplicate worksheet row 2"},
      {sheet("<sheetData><row><c><v>1</v></c></row></sheetData>"),
       "worksheet row has no numeric address"},
      // The placeholder's bytes before the real element would take its place when the
      // sheet is put back together.
      {"<worksheet><x>" + std::string(SHEET_DATA_MARKER) +
           "</x><sheetData><row r=\"1\"/></sheetData></worksheet>",
       "worksheet holds the sheetData placeholder text"},
      // Its bytes but the last right before the element, or but the first right after it,
      // make a whole placeholder with the one put in the element's place.
      {"<worksheet><x/>" + std::string(SHEET_DATA_MARKER.substr(0, SHEET_DATA_MARKER.size() - 1)) +
           "<sheetData><row r=\"1\"/></sheetData></worksheet>",
       "worksheet holds the sheetData placeholder text"},
      {"<worksheet><sheetData><row r=\"1\"/></sheetData>" +
           std::string(SHEET_DATA_MARKER.substr(1)) + "</worksheet>",
       "worksheet holds the sheetData placeholder text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<SheetParts> parts = split_sheet(c.text);
    ASSERT_FALSE(parts.ok());
    EXPECT_EQ(parts.error(), c.message);
  }
}

TEST(WorksheetRowNumber, ReadsTheRowOrItsFirstCell) {
  struct Case {
    std::string row;
    std::optional<uint32_t> number;
  };
  const std::vector<Case> cases = {
      {"<row r=\"7\" spans=\"1:3\"/>", 7},
      {"<row r=\"0\"/>", 0},
      {"<row r=\"+12\"/>", 12},
      {"<row r=\"4294967295\"/>", 4294967295u},
      {"<row><c r=\"C12\"><v>1</v></c></row>", 12},
      // An unreadable row number falls back to the first cell.
      {"<row r=\"x\"><c r=\"B9\"/></row>", 9},
      {"<row r=\"4294967296\"><c r=\"B9\"/></row>", 9},
      {"<row><c r=\"C\"><v>1</v></c></row>", std::nullopt},
      {"<row/>", std::nullopt},
      {"<row r=\"\"/>", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    Result<uint32_t> number = worksheet_row_number(c.row);
    if (c.number) {
      ASSERT_OK(number);
      EXPECT_EQ(*number, *c.number);
    } else {
      ASSERT_FALSE(number.ok());
      EXPECT_EQ(number.error(), "worksheet row has no numeric address");
    }
  }
}

TEST(ParseRowCells, MapsCellsByTheirAddress) {
  Result<std::unordered_map<std::string, std::string>> cells =
      parse_row_cells("<row r=\"2\"><c r=\"A2\" s=\"1\"/><c r=\"b2\" t=\"s\"><v>0</v></c></row>");
  ASSERT_OK(cells);
  ASSERT_EQ(cells->size(), 2u);
  EXPECT_EQ(cells->at("A2"), "<c r=\"A2\" s=\"1\"/>");
  EXPECT_EQ(cells->at("b2"), "<c r=\"b2\" t=\"s\"><v>0</v></c>");

  Result<std::unordered_map<std::string, std::string>> none = parse_row_cells("<row r=\"2\"/>");
  ASSERT_OK(none);
  EXPECT_TRUE(none->empty());

  Result<std::unordered_map<std::string, std::string>> duplicate =
      parse_row_cells("<row r=\"2\"><c r=\"A2\"/><c r=\"A2\"><v>1</v></c></row>");
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(duplicate.error(), "duplicate worksheet cell A2");

  Result<std::unordered_map<std::string, std::string>> unnamed =
      parse_row_cells("<row r=\"2\"><c t=\"n\"><v>1</v></c></row>");
  ASSERT_FALSE(unnamed.ok());
  EXPECT_EQ(unnamed.error(), "worksheet cell has no address");
}

TEST(SplitRow, LeavesThePlaceholderForTheCells) {
  struct Case {
    std::string row;
    std::optional<std::string> tmpl;
  };
  const std::vector<Case> cases = {
      {"<row r=\"7\" spans=\"1:3\"/>", "<row r=\"7\" spans=\"1:3\"><c/></row>"},
      {"<row r=\"2\" ht=\"20\">\n<c r=\"A2\"/>\n<c r=\"B2\"><v>1</v></c></row>",
       "<row r=\"2\" ht=\"20\">\n\n<c/></row>"},
      {"<row r=\"2\"></row>", "<row r=\"2\"><c/></row>"},
      {"<x:row r=\"2\"><y:c r=\"A2\"/></x:row >", "<x:row r=\"2\"><c/></x:row >"},
      {"<x:row r=\"2\" x=\"a>b\"/>", "<x:row r=\"2\" x=\"a>b\"><c/></x:row>"},
      // Only cells leave the row: elements of other names stay, and so does text.
      {"<row r=\"2\"><c-x/>t<extLst/><c r=\"A2\"/></row>",
       "<row r=\"2\"><c-x/>t<extLst/><c/></row>"},
      // Not one whole row element.
      {"<row r=\"2\">", std::nullopt},
      {"/>", std::nullopt},
      {"<row r=\"2\"/><row r=\"3\"/>", std::nullopt},
      {" <row r=\"2\"/>", std::nullopt},
      {"<rows r=\"2\"/>", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    Result<std::string> t = split_row(c.row);
    if (c.tmpl) {
      ASSERT_OK(t);
      EXPECT_EQ(*t, *c.tmpl);
    } else {
      ASSERT_FALSE(t.ok());
      EXPECT_EQ(t.error(), "worksheet row is malformed");
    }
  }
}

TEST(RenumberRow, MovesEveryAddressButNotFormulas) {
  struct Case {
    std::string row;
    uint32_t number;
    std::string renumbered;
  };
  const std::vector<Case> cases = {
      {"<row r=\"10\"><c r=\"A10\"><f>A9*2</f><v>4</v></c></row>", 12,
       "<row r=\"12\"><c r=\"A12\"><f>A9*2</f><v>4</v></c></row>"},
      {"<row r=\"7\"><c r=\"B7\"/><c r=\"B\"/></row>", 9,
       "<row r=\"9\"><c r=\"B9\"/><c r=\"B9\"/></row>"},
      // Shared formula ranges and other attributes ending in r are left alone.
      {"<row r=\"3\"><c r=\"C3\"><f t=\"shared\" ref=\"C3:C9\" si=\"0\">A3</f></c></row>", 1,
       "<row r=\"1\"><c r=\"C1\"><f t=\"shared\" ref=\"C3:C9\" si=\"0\">A3</f></c></row>"},
      {"<row r=\"5\"><c r=\"A5\"/></row>", 5, "<row r=\"5\"><c r=\"A5\"/></row>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    Result<std::string> out = renumber_row(c.row, c.number);
    ASSERT_OK(out);
    EXPECT_EQ(*out, c.renumbered);
  }
  Result<std::string> bad = renumber_row("<row/>", 1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "worksheet row has no numeric address");
}

TEST(CellStyle, FindsOnlyAnAttributeNamedS) {
  EXPECT_EQ(cell_without_style("<c r=\"A1\" s=\"12\" t=\"s\"><v>3</v></c>"),
            "<c r=\"A1\" t=\"s\"><v>3</v></c>");
  EXPECT_EQ(cell_without_style("<c r=\"A1\" s=\"4\"/>"), "<c r=\"A1\"/>");
  EXPECT_EQ(cell_without_style("<c r=\"A1\"\n\t s=\"4\" s=\"5\"/>"), "<c r=\"A1\" s=\"5\"/>");
  // An s attribute inside the value is not the cell's.
  EXPECT_EQ(cell_without_style("<c r=\"A1\"><is><t x s=\"1\"/></is></c>"),
            "<c r=\"A1\"><is><t x s=\"1\"/></is></c>");
  EXPECT_EQ(cell_style_of("<c r=\"A1\" s=\"12\" t=\"s\"><v>3</v></c>"), "12");
  EXPECT_EQ(cell_style_of("<c r=\"A1\" t=\"s\"><v>1</v></c>"), std::nullopt);
  EXPECT_EQ(cell_style_of("<c r=\"A1\"><v>1</v></c>"), std::nullopt);
  // Any decimal digits count (Arabic-Indic digits); a no-break space is no XML white
  // space, so it belongs to the name that follows it.
  EXPECT_EQ(cell_style_of("<c r=\"A1\" s=\"\xD9\xA3\"/>"), "\xD9\xA3");
  EXPECT_EQ(cell_style_of("<c r=\"A1\" \xC2\xA0s=\"3\"/>"), std::nullopt);
  // However the attribute is spelled: white space around "=", either quote.
  EXPECT_EQ(cell_style_of("<c r=\"A1\" s = '7'/>"), "7");
  EXPECT_EQ(cell_without_style("<c r=\"A1\"\n s\t=\n\"7\" t=\"n\"/>"), "<c r=\"A1\" t=\"n\"/>");
  // A quoted ">" does not end the start tag, so what follows it is still the cell's.
  EXPECT_EQ(cell_style_of("<c r=\"A1\" x=\"a>b\" s=\"3\"><v>1</v></c>"), "3");
  EXPECT_EQ(cell_without_style("<c r=\"A1\" x='a>b' s=\"3\"/>"), "<c r=\"A1\" x='a>b'/>");
  EXPECT_EQ(cell_type_of("<c r=\"A1\" t = 's'><v>1</v></c>"), "s");
  EXPECT_EQ(cell_type_of("<c r=\"A1\" x=\"a>\" t=\"str\"><v>1</v></c>"), "str");
  EXPECT_EQ(cell_type_of("<c r=\"A1\"><is><t t=\"s\"/></is></c>"), std::nullopt);
}

TEST(ParseCellRef, ReadsRowAndColumn) {
  struct Case {
    std::string ref;
    CellRefPosition position;
  };
  const std::vector<Case> cases = {
      {"b3", {3, 2}},
      {"AA10", {10, 27}},
      {"A", {0, 1}},
      {"12", {12, 0}},
      {"xfd1048576", {1048576, 16384}},
      {"A0", {0, 1}},
      {"A4294967296", {0, 1}},
      {"A1B", {0, 1}},
      {"", {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    EXPECT_EQ(parse_cell_ref(c.ref), c.position);
  }
  // Many letters wrap around in 32 bits instead of overflowing.
  EXPECT_EQ(parse_cell_ref(std::string(40, 'Z') + "1").row, 1u);
}

TEST(SplitSheet, PrefixedSheetComesApartAndBackTogether) {
  const std::string head =
      "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:c=\"urn:chart\"><x:dimension ref=\"A1:B2\"/>";
  const std::string row1 = "<x:row r=\"1\"><x:c r=\"A1\" s='3'><x:v>1</x:v></x:c></x:row>";
  const std::string row2 = "<x:row r='2' spans=\"1:2\"/>";
  const std::string tail = "<c:c r=\"Z9\"></c:c></x:worksheet>";
  const std::string sheet = head + "<x:sheetData>" + row1 + row2 + "</x:sheetData>" + tail;
  Result<SheetParts> parts = split_sheet(sheet);
  ASSERT_OK(parts);
  EXPECT_EQ(parts->prefixes, (std::vector<std::string_view>{"x:"}));
  EXPECT_EQ(parts->opening, "<x:sheetData>");
  EXPECT_EQ(parts->closing, "</x:sheetData>");
  EXPECT_EQ(sorted_row_numbers(*parts), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(join_sheet(*parts, row1 + row2), sheet);

  Result<std::unordered_map<std::string, std::string>> cells = parse_row_cells(row1);
  ASSERT_OK(cells);
  EXPECT_EQ(cells->size(), 1u);
  // The placeholder is the same whatever the row's prefix; the row keeps its own names.
  EXPECT_EQ(split_row(row1).value(), "<x:row r=\"1\"><c/></x:row>");
  EXPECT_EQ(split_row(row2).value(), "<x:row r='2' spans=\"1:2\"><c/></x:row>");
  EXPECT_EQ(renumber_row(row1, 7).value(),
            "<x:row r=\"7\"><x:c r=\"A7\" s='3'><x:v>1</x:v></x:c></x:row>");
  // A row without its own number takes its first cell's, whatever that cell's prefix.
  EXPECT_EQ(worksheet_row_number("<x:row><c:c r=\"A4\"/><x:c r=\"B5\"/></x:row>").value(), 4u);

  // Elements are taken by their local name: an unprefixed sheetData in a prefixed sheet is
  // its sheetData, and rows of several prefixes are all rows.
  Result<SheetParts> mixed = split_sheet(
      head + "<sheetData><row r=\"1\"/><y:row r=\"2\"><x:c r=\"A2\"/></y:row></sheetData>" + tail);
  ASSERT_OK(mixed);
  EXPECT_EQ(sorted_row_numbers(*mixed), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(mixed->prefixes, (std::vector<std::string_view>{"", "x:", "y:"}));
  EXPECT_EQ(mixed->closing, "</sheetData>");
}

TEST(UnicodeWhiteSpace, TrimsBothEnds) {
  EXPECT_EQ(trim_unicode_white_space("\xE2\x80\xA8 x y\xC2\x85\t"), "x y");
  EXPECT_EQ(trim_unicode_white_space("\xE3\x80\x80"), "");
  // U+200B (zero width space) is not white space.
  EXPECT_EQ(trim_unicode_white_space("\xE2\x80\x8B"), "\xE2\x80\x8B");
}

TEST(Cells, AreElementsOfLocalNameCWhateverTheirPrefix) {
  const std::string row =
      "<row r=\"1\"><x:c r=\"A1\"/><c:chart r=\"B1\"/><c-x r=\"C1\"/><c.1 r=\"D1\"/>"
      "<c r=\"E1\" x=\"a>b\"><v>1</v></c><y:c r=\"F1\"></y:c ></row>";
  Result<std::unordered_map<std::string, std::string>> cells = parse_row_cells(row);
  ASSERT_OK(cells);
  EXPECT_EQ(*cells, (std::unordered_map<std::string, std::string>{
                        {"A1", "<x:c r=\"A1\"/>"},
                        {"E1", "<c r=\"E1\" x=\"a>b\"><v>1</v></c>"},
                        {"F1", "<y:c r=\"F1\"></y:c >"}}));
  EXPECT_EQ(split_row(row).value(),
            "<row r=\"1\"><c:chart r=\"B1\"/><c-x r=\"C1\"/><c.1 r=\"D1\"/><c/></row>");
  EXPECT_EQ(renumber_row(row, 2).value(),
            "<row r=\"2\"><x:c r=\"A2\"/><c:chart r=\"B1\"/><c-x r=\"C1\"/><c.1 r=\"D1\"/>"
            "<c r=\"E2\" x=\"a>b\"><v>1</v></c><y:c r=\"F2\"></y:c ></row>");
  EXPECT_EQ(
      worksheet_row_number("<row><c:chart r=\"B7\"/><c-x r=\"C8\"/><c r=\"D9\"/></row>").value(),
      9u);
  // A cell inside a comment or a quoted value is none.
  Result<std::unordered_map<std::string, std::string>> hidden =
      parse_row_cells("<row r=\"1\" x=\"<c r='A1'/>\"><!-- <c r=\"B1\"/> --></row>");
  ASSERT_OK(hidden);
  EXPECT_TRUE(hidden->empty());
  Result<std::unordered_map<std::string, std::string>> none =
      parse_row_cells("<row r=\"1\"><c:chart r=\"A1\"></c></row>");
  ASSERT_OK(none);
  EXPECT_TRUE(none->empty());
}

TEST(CellStartTag, StyleAndAddressComeFromTheStartTagOnly) {
  struct Case {
    const char* cell;
    std::optional<std::string> style;
    const char* address;  // nullptr: no address
  };
  const std::vector<Case> cases = {
      {R"(<c r="A1" s="12" t="n"><v>1</v></c>)", "12", "A1"},
      {R"(<c r="A1"/>)", std::nullopt, "A1"},
      // A style is any run of decimal digits, of any script and any size.
      {R"(<c r="A1" s="4294967296"/>)", "4294967296", "A1"},
      {"<c r=\"A1\" s=\"\xD9\xA1\"/>", "\xD9\xA1", "A1"},
      {R"(<c r="A1" s="1x"/>)", std::nullopt, "A1"},
      {"<c\n\tr=\"B2\"\r\n s=\"3\"/>", "3", "B2"},
      {R"(<c s="1"/>)", "1", nullptr},
      // Text inside the cell never counts.
      {R"(<c r="A1" t="inlineStr"><is><t> s="7" r="B2"</t></is></c>)", std::nullopt, "A1"},
      {R"(<c t="inlineStr"><is><t xml:space="preserve"> r="B2" s="7"</t></is></c>)", std::nullopt,
       nullptr},
      // t="s" is not a style; xr="..." and x:r="..." are not an address; an empty r is
      // none, and a repeated one is refused as the XML reader refuses it, even after an
      // empty one.
      {R"(<c xr="Z9" r="" t="s"><v>0</v></c>)", std::nullopt, nullptr},
      {R"(<c xr="Z9" r="C3" t="s" r="C4"><v>0</v></c>)", std::nullopt, "C3"},
      {R"(<c r="" r="C4"/>)", std::nullopt, nullptr},
      {R"(<x:c x:r="A1" r="B1"/>)", std::nullopt, "B1"},
      // Names are read whole: a letter or a no-break space before r makes another name.
      {"<c \xC3\xA9r=\"A1\" \xC2\xA0r=\"D4\"/>", std::nullopt, nullptr},
      // Values in apostrophes read as in double quotes, with white space around "=".
      {"<c r='B1' s='2'><v>1</v></c>", "2", "B1"},
      {"<c r=\"B1\" s='2'/>", "2", "B1"},
      {"<c r = 'B1'\ns\t=\t\"2\"/>", "2", "B1"},
      // A quoted ">" does not end the start tag.
      {R"(<c x="a>b" r="C3" s="4"><v>1</v></c>)", "4", "C3"},
      {R"(<c x='/>' r="C3"/>)", std::nullopt, "C3"},
      // A value run on into the next name is refused, the next attribute read.
      {R"(<c r="A1"s="2"/>)", "2", nullptr},
      // An unclosed value ends the attributes.
      {"<c r='B1 s=\"5\" r=\"C1\"/>", std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    EXPECT_EQ(cell_style_of(c.cell), c.style);
    Result<std::string_view> address = cell_address(c.cell);
    if (c.address) {
      ASSERT_OK(address);
      EXPECT_EQ(*address, c.address);
    } else {
      ASSERT_FALSE(address.ok());
      EXPECT_EQ(address.error(), "worksheet cell has no address");
    }
  }
  EXPECT_EQ(cell_start_tag(R"(<c r="A1" x="a>b"><v>1</v></c>)"), R"(<c r="A1" x="a>b")");
  EXPECT_EQ(cell_start_tag(R"(<c r="A1"/>)"), R"(<c r="A1"/)");
  EXPECT_EQ(cell_start_tag(R"(<c r="A1)"), R"(<c r="A1)");
}

TEST(CellHasContent, AValueOrAFormulaAsTheCellStreamReadsThem) {
  struct Case {
    const char* cell;
    bool content;
  } cases[] = {
      {R"(<c r="B3"/>)", false},
      {R"(<c r="B3"></c>)", false},
      {R"(<c r="B3"> </c>)", false},
      {R"(<c r="B3">1</c>)", false},
      {R"(<c r="B3"><!-- <v>1</v> --></c>)", false},
      {R"(<c r="B3"><![CDATA[<v>1</v>]]></c>)", false},
      {R"(<c r="B3" x="a>b"></c>)", false},
      {R"(<c r="B3"><v>1</v></c>)", true},
      {R"(<c r="B3"><v></v></c>)", true},
      {R"(<c r="B3"><f>A1</f></c>)", true},
      {R"(<c r="B3"><f t="shared" si="0"/></c>)", true},
      {R"(<c r="B3" t="inlineStr"><is><t>a</t></is></c>)", true},
      // An empty value element is no value; other elements are no content.
      {R"(<c r="B3"><v/></c>)", false},
      {R"(<c r="B3" t="inlineStr"><is><t/></is></c>)", false},
      {R"(<c r="B3"><x:foo/><extLst><ext/></extLst></c>)", false},
      {R"(<c r="B3"><c-x/><t-x>7</t-x><v.1>2</v.1></c>)", false},
      {R"(<c r="B3"><is><rPh><t>a</t></rPh></is></c>)", false},
      {R"(<c r="B3" x="/>"><v>1</v></c>)", true},
      {R"(<x:c r="B3"><x:v>1</x:v></x:c>)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    EXPECT_EQ(cell_has_content(c.cell), c.content);
  }
}

TEST(ReadCellValue, ReadsTheValueAsTheCellStreamDoes) {
  using Texts = std::vector<std::string>;
  struct Case {
    const char* cell;
    bool present;
    const char* text;
    Texts contents;  // the content of each value element, as written
  } cases[] = {
      {R"(<c r="A1" t="s"><v>12</v></c>)", true, "12", {"12"}},
      {R"(<c r="A1" t="s"><v></v></c>)", true, "", {""}},
      {"<c r=\"A1\" t=\"s\"><v >7</v\n></c>", true, "7", {"7"}},
      {R"(<c r="A1"><v xml:space="preserve"> 3 </v ></c>)", true, " 3 ", {" 3 "}},
      // Any prefix, the cell's or another.
      {R"(<x:c r="A1"><x:v>4</x:v></x:c>)", true, "4", {"4"}},
      {R"(<x:c r="A1"><y:v>4</y:v></x:c>)", true, "4", {"4"}},
      {R"(<c r="A1"><f>B1</f><vx>1</vx><v>5</v></c>)", true, "5", {"5"}},
      // References resolved, character data as text, comments and the like passed over.
      {R"(<c r="A1"><v>&#49;</v></c>)", true, "1", {"&#49;"}},
      {R"(<c r="A1"><v><![CDATA[1]]></v></c>)", true, "1", {"<![CDATA[1]]>"}},
      {R"(<c r="A1"><v>1<!-- c --></v></c>)", true, "1", {"1<!-- c -->"}},
      {R"(<c r="A1"><v>1<?pi?></v></c>)", true, "1", {"1<?pi?>"}},
      // Several value elements make one value.
      {R"(<c r="A1"><v>1</v><v>2</v></c>)", true, "12", {"1", "2"}},
      // Inline strings: the runs' text, not the phonetic runs'.
      {R"(<c r="A1" t="inlineStr"><is><t>a&amp;b</t></is></c>)", true, "a&b", {"a&amp;b"}},
      {"<c r=\"A1\" t=\"inlineStr\"><is><r><rPr><b/></rPr><t>a</t></r><r><t xml:space=\"preserve\">"
       " b</t></r><rPh sb=\"0\" eb=\"1\"><t>x</t></rPh><phoneticPr fontId=\"1\"/></is></c>",
       true,
       "a b",
       {"a", " b"}},
      // Markup in a quoted value or a comment is none; the value ends with the cell.
      {R"(<c r="A1" x="<v>9</v>"><!-- <v>8</v> --><v>1</v></c><c r="B1"><v>2</v></c>)",
       true,
       "1",
       {"1"}},
      // No value written with an end tag.
      {R"(<c r="A1"><v/></c>)", false, "", {}},
      {R"(<c r="A1"/>)", false, "", {}},
      {R"(<c r="A1"></c>)", false, "", {}},
      {R"(<c r="A1"><f>1+1</f></c>)", false, "", {}},
  };
  CellValue value;  // reused from cell to cell, as its callers do
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    const std::string_view cell = c.cell;
    ASSERT_OK(read_cell_value(cell, value));
    EXPECT_EQ(value.present, c.present);
    EXPECT_EQ(value.text, c.text);
    Texts contents;
    for (const auto& [begin, end] : value.contents)
      contents.emplace_back(cell.substr(begin, end - begin));
    EXPECT_EQ(contents, c.contents);
  }
  EXPECT_FALSE(read_cell_value(R"(<c r="A1"><v>&#0;</v></c>)", value).ok());
}

TEST(RenumberRow, ReadsEverySpellingAndNeverTouchesText) {
  EXPECT_EQ(renumber_row(
                "<row r = '3'><c r =\"A3\" t=\"inlineStr\"><is><t>r=\"A3\"</t></is></c></row>", 5)
                .value(),
            "<row r = '5'><c r =\"A5\" t=\"inlineStr\"><is><t>r=\"A3\"</t></is></c></row>");
  EXPECT_EQ(renumber_row("<row r=\"3\" x=\"r='3'>\"><c x=\"a>\" r=\"A3\"/></row>", 4).value(),
            "<row r=\"4\" x=\"r='3'>\"><c x=\"a>\" r=\"A4\"/></row>");
  EXPECT_EQ(worksheet_row_number("<row\n r\t=\t\"12\"/>").value(), 12u);
  EXPECT_EQ(worksheet_row_number("<row spans=\"1:2\"><c r = 'C7'/></row>").value(), 7u);
}

TEST(EndTags, WhiteSpaceBeforeTheirCloseEndsTheElement) {
  const std::string row = "<row r=\"1\"><c r=\"A1\"><v>1</v></c ><c r=\"B1\"/></row\n>";
  const std::string text = sheet("<sheetData>" + row + "<row r=\"2\"/></sheetData >");
  Result<SheetParts> parts = split_sheet(text);
  ASSERT_OK(parts);
  EXPECT_EQ(sorted_row_numbers(*parts), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(parts->rows.at(1), row);
  EXPECT_EQ(parts->closing, "</sheetData >");
  EXPECT_EQ(join_sheet(*parts, row + "<row r=\"2\"/>"), text);
  Result<std::unordered_map<std::string, std::string>> cells = parse_row_cells(row);
  ASSERT_OK(cells);
  EXPECT_EQ(cells->at("A1"), "<c r=\"A1\"><v>1</v></c >");
  EXPECT_EQ(cells->at("B1"), "<c r=\"B1\"/>");
  EXPECT_EQ(split_row(row).value(), "<row r=\"1\"><c/></row\n>");
  // A name that goes on is another element's end tag.
  Result<std::unordered_map<std::string, std::string>> on =
      parse_row_cells("<row r=\"1\"><c r=\"A1\"><v>1</v></cx></c\t></row>");
  ASSERT_OK(on);
  EXPECT_EQ(on->at("A1"), "<c r=\"A1\"><v>1</v></cx></c\t>");
}

TEST(RowsByLocalName, RowsOfAnyPrefixReadAlike) {
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string prefixed =
      "<x:worksheet xmlns=\"" + main + "\" xmlns:x=\"" + main +
      "\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\"><x:v>1</x:v></x:c><y:c r=\"Z1\"/></x:row>"
      "<x:row r=\"2\"/></x:sheetData></x:worksheet>";
  SheetParts plain;
  {
    Result<SheetParts> parts = split_sheet(std::string_view(prefixed));
    ASSERT_OK(parts);
    EXPECT_EQ(parts->prefixes, (std::vector<std::string_view>{"x:", "y:"}));
    plain = rows_by_local_name(*parts);
    EXPECT_EQ(plain.template_text, parts->template_text);
    EXPECT_EQ(plain.opening, parts->opening);
    EXPECT_EQ(plain.closing, parts->closing);
  }
  // The rows are the new parts' own, whatever becomes of the parts they came from.
  EXPECT_EQ(plain.prefixes, (std::vector<std::string_view>{""}));
  ASSERT_EQ(plain.rows.size(), 2u);
  EXPECT_EQ(plain.rows.at(1), "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"Z1\"/></row>");
  EXPECT_EQ(plain.rows.at(2), "<row r=\"2\"/>");
}

TEST(SheetRows, AddsFindsAndErases) {
  SheetRows rows;
  EXPECT_TRUE(rows.add(5, "<row r=\"5\"/>"));
  EXPECT_TRUE(rows.add(2, "<row r=\"2\"/>"));
  EXPECT_TRUE(rows.add(9, "<row r=\"9\"/>"));
  EXPECT_FALSE(rows.add(5, "<row r=\"5\" again=\"1\"/>"));
  rows.finish();
  std::vector<uint32_t> numbers;
  for (const auto& [number, row] : rows) numbers.push_back(number);
  EXPECT_EQ(numbers, (std::vector<uint32_t>{2, 5, 9}));
  EXPECT_EQ(rows.at(5), "<row r=\"5\"/>");
  EXPECT_TRUE(rows.erase(5));
  EXPECT_FALSE(rows.erase(5));
  EXPECT_FALSE(rows.contains(5));
  EXPECT_EQ(rows.find(9)->second, "<row r=\"9\"/>");
  // A number erased may be added again.
  EXPECT_TRUE(rows.add(5, "<row r=\"5\"/>"));
  rows.finish();
  EXPECT_EQ(rows.size(), 3u);
}

TEST(ParseDecimal, ReadsPlainDigitsOnly) {
  struct Case {
    const char* text;
    std::optional<uint32_t> value;
  } cases[] = {
      {"0", 0u},          {"007", 7u}, {"+12", 12u},     {"4294967295", 4294967295u},
      {"4294967296", {}}, {"", {}},    {"+", {}},        {"-1", {}},
      {" 1", {}},         {"1 ", {}},  {"\xD9\xA1", {}}, {"++1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_decimal_u32(c.text), c.value);
  }
  EXPECT_TRUE(is_decimal_digits("0123456789"));
  EXPECT_TRUE(is_decimal_digits("\xD9\xA1\xD9\xA2"));  // Arabic-Indic
  EXPECT_TRUE(is_decimal_digits("\xEF\xBC\x91"));      // full width
  EXPECT_FALSE(is_decimal_digits(""));
  EXPECT_FALSE(is_decimal_digits("\xE2\x85\xA0"));  // a Roman numeral is no digit
  EXPECT_FALSE(is_decimal_digits("1 "));
  EXPECT_FALSE(is_decimal_digits("\xD9"));  // cut UTF-8
}

}  // namespace
}  // namespace vemora
