#include "three_way/worksheet_xml.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/assert_ok.hpp"

namespace vemora {
namespace {

std::string sheet(std::string_view sheet_data) {
  return std::string(R"(<?xml version="1.0"?><worksheet><dimension ref="A1:B2"/>)") +
         std::string(sheet_data) + "<pageMargins/></worksheet>";
}

std::vector<std::string> matches(WorksheetPattern pattern, std::string_view text) {
  std::vector<std::string> out;
  for_each_match(pattern, text, [&](const PatternMatch& m) { out.emplace_back(m.text); });
  return out;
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
  for (std::string_view tag : {"<sheetData/>", "<sheetData />"}) {
    SCOPED_TRACE(tag);
    Result<SheetParts> parts = split_sheet(sheet(tag));
    ASSERT_OK(parts);
    EXPECT_TRUE(parts->rows.empty());
    EXPECT_EQ(parts->template_text, sheet(SHEET_DATA_MARKER));
    // Put back together with rows, the element is an open one with an end tag.
    std::string opening(tag.substr(0, tag.size() - 2));
    EXPECT_EQ(join_sheet(*parts, "<row r=\"1\"/>"), sheet(opening + "><row r=\"1\"/></sheetData>"));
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
      {sheet("<sheetData><row r=\"1\"/><x/><row r=\"2\"/></sheetData>"),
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
      {"<row r=\"2\">", std::nullopt},
      {"/>", "><c/></row>"},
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
  EXPECT_EQ(cell_type_of("<c r=\"A1\" t = 's'><v>1</v></c>"), "s");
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

TEST(WorksheetPatterns, WordBoundariesAreUnicode) {
  // "<cx" and "<c" followed by a letter outside ASCII are other elements.
  EXPECT_EQ(matches(WorksheetPattern::cell, "<cx r=\"A1\"/><c\xC3\xA9/><c r=\"A2\"/><c>1</c>"),
            (std::vector<std::string>{"<c r=\"A2\"/>", "<c>1</c>"}));
  // The lazy attribute run stops at the first end of a start tag.
  EXPECT_EQ(matches(WorksheetPattern::cell, "<c r=\"A1\"/><c r=\"A2\"><v>2</v></c>"),
            (std::vector<std::string>{"<c r=\"A1\"/>", "<c r=\"A2\"><v>2</v></c>"}));
  EXPECT_EQ(matches(WorksheetPattern::row, "<rows/><row r=\"1\"/>\n<row>\n</row>"),
            (std::vector<std::string>{"<row r=\"1\"/>", "<row>\n</row>"}));
}

TEST(WorksheetPatterns, SharedStringItemsIncludeTheEmptyElement) {
  EXPECT_EQ(matches(WorksheetPattern::shared_string,
                    "<sst><si><t>a</t></si><si/><si ><t>b</t></si><sis/></sst>"),
            (std::vector<std::string>{"<si><t>a</t></si>", "<si/>", "<si ><t>b</t></si>"}));
}

TEST(WorksheetPatterns, GroupsOfTheOtherPatterns) {
  std::optional<PatternMatch> s =
      find_match(WorksheetPattern::sst, "<?xml?><sst xmlns=\"u\" count=\"2\"><si/></sst>");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->groups[0], "<sst xmlns=\"u\" count=\"2\">");
}

TEST(MainNamespacePrefix, ReadsTheRootElementsBinding) {
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  struct Case {
    std::string part;
    const char* prefix;
  } cases[] = {
      {"<worksheet xmlns=\"" + main + "\"><sheetData/></worksheet>", ""},
      {"<x:worksheet xmlns:x=\"" + main + "\"><x:sheetData/></x:worksheet>", "x"},
      {"<?xml version=\"1.0\"?>\r\n<!-- <y:a xmlns:y=\"" + main + "\"> -->\n<x:sst\n xmlns:x = '" +
           main + "' count=\"0\"/>",
       "x"},
      {"<x:styleSheet xmlns:x=\"http://purl.oclc.org/ooxml/spreadsheetml/main\"/>", "x"},
      // The root's own prefix wins over the default namespace and over another prefix; the
      // default namespace over a prefix the root does not use.
      {"<x:worksheet xmlns:x=\"" + main + "\" xmlns=\"" + main + "\"/>", "x"},
      {"<x:worksheet xmlns=\"" + main + "\"\n xmlns:x = '" + main + "'/>", "x"},
      {"<worksheet xmlns:x=\"" + main + "\" xmlns=\"" + main + "\"/>", ""},
      {"<y:worksheet xmlns:x=\"" + main + "\" xmlns:y=\"" + main + "\"/>", "y"},
      {"<mc:a xmlns:mc=\"urn:other\" xmlns:s=\"" + main + "\"/>", "s"},
      // No binding, another namespace, a binding on an inner element, no root at all.
      {"<worksheet><sheetData/></worksheet>", ""},
      {"<x:worksheet xmlns:x=\"urn:other\"/>", ""},
      {"<worksheet><x:sheetData xmlns:x=\"" + main + "\"/></worksheet>", ""},
      {"<?xml version=\"1.0\"?>", ""},
      {"<x:worksheet xmlns:x=\"" + main, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    EXPECT_EQ(main_namespace_prefix(c.part), c.prefix);
  }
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
  EXPECT_EQ(parts->prefix, "x");
  EXPECT_EQ(parts->opening, "<x:sheetData>");
  EXPECT_EQ(sorted_row_numbers(*parts), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(join_sheet(*parts, row1 + row2), sheet);

  Result<std::unordered_map<std::string, std::string>> cells = parse_row_cells(row1, "x");
  ASSERT_OK(cells);
  EXPECT_EQ(cells->size(), 1u);
  EXPECT_EQ(split_row(row1, "x").value(), "<x:row r=\"1\"><x:c/></x:row>");
  EXPECT_EQ(split_row(row2, "x").value(), "<x:row r='2' spans=\"1:2\"><x:c/></x:row>");
  EXPECT_EQ(renumber_row(row1, 7, "x").value(),
            "<x:row r=\"7\"><x:c r=\"A7\" s='3'><x:v>1</x:v></x:c></x:row>");
  // A row without its own number takes its first cell's, of the sheet's prefix only.
  EXPECT_EQ(worksheet_row_number("<x:row><c:c r=\"A4\"/><x:c r=\"B5\"/></x:row>", "x").value(), 5u);

  // Unprefixed elements of a prefixed sheet, and `<c:...>` of an unprefixed one, are no
  // sheet elements.
  Result<SheetParts> foreign = split_sheet(head + "<sheetData></sheetData></x:worksheet>");
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error(), "worksheet has no sheetData element");
  Result<std::unordered_map<std::string, std::string>> none =
      parse_row_cells("<row r=\"1\"><c:chart r=\"A1\"></c></row>");
  ASSERT_OK(none);
  EXPECT_TRUE(none->empty());
}

TEST(UnicodeWhiteSpace, TrimsBothEnds) {
  EXPECT_EQ(trim_unicode_white_space("\xE2\x80\xA8 x y\xC2\x85\t"), "x y");
  EXPECT_EQ(trim_unicode_white_space("\xE3\x80\x80"), "");
  // U+200B (zero width space) is not white space.
  EXPECT_EQ(trim_unicode_white_space("\xE2\x80\x8B"), "\xE2\x80\x8B");
}

TEST(CellStartTag, StyleAndAddressComeFromTheStartTagOnly) {
  struct Case {
    const char* cell;
    uint32_t style;
    const char* address;  // nullptr: no address
  } cases[] = {
      {R"(<c r="A1" s="12" t="n"><v>1</v></c>)", 12, "A1"},
      {R"(<c r="A1"/>)", 0, "A1"},
      {R"(<c r="A1" s="4294967296"/>)", 0, "A1"},
      {R"(<c r="A1" s="4294967295"/>)", 4294967295u, "A1"},
      {"<c\n\tr=\"B2\"\r\n s=\"3\"/>", 3, "B2"},
      {R"(<c s="1"/>)", 1, nullptr},
      // Text inside the cell never counts.
      {R"(<c r="A1" t="inlineStr"><is><t> s="7" r="B2"</t></is></c>)", 0, "A1"},
      {R"(<c t="inlineStr"><is><t xml:space="preserve"> r="B2" s="7"</t></is></c>)", 0, nullptr},
      // t="s" is not a style; xr="..." is not an address; an empty r is none, and a
      // repeated one is refused as the XML reader refuses it.
      {R"(<c xr="Z9" r="" t="s"><v>0</v></c>)", 0, nullptr},
      {R"(<c xr="Z9" r="C3" t="s" r="C4"><v>0</v></c>)", 0, "C3"},
      // Digits of another script match the pattern but are no number.
      {"<c r=\"A1\" s=\"\xD9\xA1\"/>", 0, "A1"},
      // Names are read whole: a letter or a no-break space before r makes another name.
      {"<c \xC3\xA9r=\"A1\" \xC2\xA0r=\"D4\"/>", 0, nullptr},
      // Values in apostrophes read as in double quotes, with white space around "=".
      {"<c r='B1' s='2'><v>1</v></c>", 2, "B1"},
      {"<c r=\"B1\" s='2'/>", 2, "B1"},
      {"<c r = 'B1'\ns\t=\t\"2\"/>", 2, "B1"},
      // An unclosed value ends the attributes.
      {"<c r='B1 s=\"5\" r=\"C1\"/>", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    EXPECT_EQ(cell_style_index(c.cell), c.style);
    Result<std::string_view> address = cell_address(c.cell);
    if (c.address) {
      ASSERT_OK(address);
      EXPECT_EQ(*address, c.address);
    } else {
      ASSERT_FALSE(address.ok());
      EXPECT_EQ(address.error(), "worksheet cell has no address");
    }
  }
}

TEST(TagAttributes, ReadsEveryXmlSpellingWithItsOffsets) {
  // Each attribute as "name=value@lead-begin-end".
  auto read = [](std::string_view tag) {
    std::vector<std::string> out;
    TagAttributes attributes(tag);
    while (std::optional<TagAttribute> a = attributes.next()) {
      out.push_back(std::string(a->name) + "=" + std::string(a->value) + "@" +
                    std::to_string(a->lead) + "-" + std::to_string(a->begin) + "-" +
                    std::to_string(a->end));
    }
    return out;
  };
  using Read = std::vector<std::string>;
  struct Case {
    const char* tag;
    Read attributes;
  } cases[] = {
      {R"(<c r="A1" s="2">)", {"r=A1@2-3-9", "s=2@9-10-15"}},
      {R"(<c r = 'A1'  s="2"/>)", {"r=A1@2-3-11", "s=2@11-13-18"}},
      {"<x:c\n\tr\r\n=\n\"A1\"", {"r=A1@4-6-15"}},
      {R"(<c r="A1" x:r='q"u'/)", {"r=A1@2-3-9", "x:r=q\"u@9-10-19"}},
      {R"(<c/>)", {}},
      {R"(<c>)", {}},
      // What the XML reader refuses is passed over: no value, no quotes, a repeated name,
      // an unclosed value (which ends the attributes).
      {R"(<c a b="1" c=2 d= e="3" b="4" f="5>)", {"b=1@4-5-10", "e=3@17-18-23"}},
      {R"(<c r="A1" s='2)", {"r=A1@2-3-9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(read(c.tag), c.attributes);
  }
  EXPECT_FALSE(find_attribute(R"(<c xr="1" r:x="2">)", "r").has_value());
  EXPECT_EQ(find_attribute(R"(<c xr="1" r = "2">)", "r")->value, "2");
}

TEST(TagAttributes, RewritesAnAttributeInPlaceOrAddsIt) {
  struct Case {
    const char* tag;
    bool first_only;
    const char* with;
    const char* without;
  } cases[] = {
      {R"(<fills count="2" x="1")", false, R"(<fills count="9" x="1")", R"(<fills x="1")"},
      {"<fills\n count = '2'", false, R"(<fills count="9")", "<fills"},
      {R"(<fills)", false, R"(<fills count="9")", R"(<fills)"},
      {R"(<xf a="1" count="2" b="3" count="4")", false, R"(<xf a="1" count="9" b="3" count="4")",
       R"(<xf a="1" b="3" count="4")"},
      {R"(<xf count='1' count2="x")", true, R"(<xf count="9" count2="x")", R"(<xf count2="x")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    std::string with, without;
    append_with_attribute(with, c.tag, "count", "9", c.first_only);
    append_without_attribute(without, c.tag, "count", c.first_only);
    EXPECT_EQ(with, c.with);
    EXPECT_EQ(without, c.without);
  }
}

TEST(ValueElement, FindsTheValueAsXmlWritesIt) {
  struct Case {
    const char* cell;
    const char* prefix;
    const char* content;  // nullptr: no value element
  } cases[] = {
      {R"(<c r="A1" t="s"><v>12</v></c>)", "", "12"},
      {R"(<c r="A1" t="s"><v/></c>)", "", ""},
      {R"(<c r="A1" t="s"><v></v></c>)", "", ""},
      {"<c r=\"A1\" t=\"s\"><v >7</v\n></c>", "", "7"},
      {R"(<c r="A1" t="s"><v xml:space="preserve">3</v ></c>)", "", "3"},
      {R"(<x:c r="A1" t="s"><x:v>4</x:v></x:c>)", "x", "4"},
      {R"(<c r="A1"><f>B1</f><vx>1</vx><v>5</v></c>)", "", "5"},
      // Another prefix's v, and a start tag with no end tag, are no value.
      {R"(<x:c r="A1"><v>4</v></x:c>)", "x", nullptr},
      {R"(<c r="A1"><v>4</c>)", "", nullptr},
      {R"(<c r="A1"/>)", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    std::string_view cell = c.cell;
    std::optional<ValueElement> v = find_value_element(cell, c.prefix);
    if (!c.content) {
      EXPECT_FALSE(v.has_value());
      continue;
    }
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(cell.substr(v->content_begin, v->content_end - v->content_begin), c.content);
    EXPECT_EQ(cell[v->begin], '<');
    EXPECT_EQ(cell[v->end - 1], '>');
  }
}

TEST(RenumberRow, ReadsEverySpellingAndNeverTouchesText) {
  EXPECT_EQ(renumber_row("<row r = '3'><c r =\"A3\" t=\"inlineStr\"><is><t>r=\"A3\"</t></is></c></row>", 5)
                .value(),
            "<row r = '5'><c r =\"A5\" t=\"inlineStr\"><is><t>r=\"A3\"</t></is></c></row>");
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
  EXPECT_EQ(matches(WorksheetPattern::cell, "<c r=\"A1\"><v>1</v></cx></c\t>"),
            (std::vector<std::string>{"<c r=\"A1\"><v>1</v></cx></c\t>"}));
}

TEST(RowsWithoutPrefix, RowsOfAnyPrefixReadAlike) {
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string prefixed =
      "<x:worksheet xmlns=\"" + main + "\" xmlns:x=\"" + main +
      "\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\"><x:v>1</x:v></x:c><y:c r=\"Z1\"/></x:row>"
      "<x:row r=\"2\"/></x:sheetData></x:worksheet>";
  Result<SheetParts> parts = split_sheet(prefixed);
  ASSERT_OK(parts);
  EXPECT_EQ(parts->prefix, "x");
  SheetParts plain = rows_without_prefix(*parts);
  EXPECT_EQ(plain.prefix, "");
  EXPECT_EQ(plain.template_text, parts->template_text);
  ASSERT_EQ(plain.rows.size(), 2u);
  EXPECT_EQ(plain.rows.at(1), "<row r=\"1\"><c r=\"A1\"><v>1</v></c><y:c r=\"Z1\"/></row>");
  EXPECT_EQ(plain.rows.at(2), "<row r=\"2\"/>");
}

// The cells of a text found one call after another, the calls sharing one walk.
std::vector<std::string> walked_cells(std::string_view text) {
  std::vector<std::string> out;
  CellWalk walk;
  for (std::optional<CellSpan> c = find_cell(text, 0, {}, &walk); c;
       c = find_cell(text, c->end, {}, &walk)) {
    out.emplace_back(text.substr(c->begin, c->end - c->begin));
  }
  return out;
}

TEST(FindCell, AWalkFindsEveryCellOnceWhateverStartTagsLackAnEndTag) {
  using Cells = std::vector<std::string>;
  struct Case {
    std::string text;
    Cells cells;
  } cases[] = {
      // Elements of another namespace, with no cell end tag after them.
      {"<c:a>x</c:a><c:a>x</c:a>", {}},
      {R"(<c:a>x</c:a><c r="A1"/><c:a>y</c:a><c r="B1"/>)", {R"(<c r="A1"/>)", R"(<c r="B1"/>)"}},
      // An unclosed cell runs to the next end tag; once none is left only self-closing
      // cells are found.
      {R"(<c r="A1"><c r="B1"><v>1</v></c><c r="C1"><c r="D1"/><c><c/>)",
       {R"(<c r="A1"><c r="B1"><v>1</v></c>)", R"(<c r="D1"/>)", "<c/>"}},
      // Start tags sharing one ">".
      {"<c <c <c a>x", {}},
      {"<c <c <c a/>x</c>", {"<c <c <c a/>"}},
      {"<c <c a>x</c><c>", {"<c <c a>x</c>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(walked_cells(c.text), c.cells);
    EXPECT_EQ(matches(WorksheetPattern::cell, c.text), c.cells);
  }
}

// Random texts from pieces that make and break cells, start tags and attributes, with
// some characters above ASCII (a letter, a digit of another script, a no-break space).
std::string random_markup(std::mt19937& rng, size_t pieces) {
  static const char* const kPieces[] = {"<c",
                                        "<c",
                                        "<c ",
                                        "<col",
                                        "<c_",
                                        "<cé",
                                        "<c\xC2\xA0",
                                        ">",
                                        ">",
                                        "/>",
                                        "/",
                                        "</c>",
                                        "</c>",
                                        " r=\"A1\"",
                                        " r=\"B2\"",
                                        "r=\"",
                                        "r=\"\"",
                                        "xr=\"Z\"",
                                        "ér=\"E5\"",
                                        " s=\"3\"",
                                        "\ts=\"12\"",
                                        "s=\"",
                                        " s=\"\"",
                                        " s=\"x\"",
                                        " s=\"\xD9\xA1\"",
                                        "\xC2\xA0s=\"7\"",
                                        " t=\"s\"",
                                        "\"",
                                        " ",
                                        "\n",
                                        "\r\n",
                                        "<v>1</v>",
                                        "<is><t> s=\"9\" r=\"Q1\"</t></is>",
                                        "x",
                                        "_",
                                        "7",
                                        " r='C3'",
                                        "r='",
                                        " s='4'",
                                        "s='",
                                        "'",
                                        "<c:",
                                        "<x:c",
                                        "<x:c ",
                                        "</x:c>",
                                        "</c \n>",
                                        "</c\t"};
  std::string out;
  for (size_t i = 0; i < pieces; ++i) out += kPieces[rng() % std::size(kPieces)];
  return out;
}

TEST(CellStartTag, PlainScansAgreeWithThePatterns) {
  std::mt19937 rng(11);
  for (int round = 0; round < 4000; ++round) {
    std::string text = random_markup(rng, 1 + rng() % 24);
    SCOPED_TRACE(text);
    // Cells.
    for (std::string_view prefix : {"", "x"}) {
      std::vector<std::pair<size_t, size_t>> by_pattern, by_scan, by_walk;
      for (std::optional<PatternMatch> m =
               find_compiled_match(WorksheetPattern::cell, text, 0, prefix);
           m; m = find_compiled_match(WorksheetPattern::cell, text, m->end, prefix)) {
        by_pattern.emplace_back(m->begin, m->end);
      }
      for (std::optional<CellSpan> c = find_cell(text, 0, prefix); c;
           c = find_cell(text, c->end, prefix))
        by_scan.emplace_back(c->begin, c->end);
      CellWalk walk;
      for (std::optional<CellSpan> c = find_cell(text, 0, prefix, &walk); c;
           c = find_cell(text, c->end, prefix, &walk)) {
        by_walk.emplace_back(c->begin, c->end);
      }
      ASSERT_EQ(by_scan, by_pattern) << prefix;
      ASSERT_EQ(by_walk, by_pattern) << prefix;
    }

    // The style and the address of a start tag, the text taken as one.
    std::string_view tag = cell_start_tag(text);
    std::optional<std::string> style = cell_style_of(text);
    EXPECT_EQ(cell_style_index(text), style ? parse_decimal_u32(*style).value_or(0) : 0);

    Result<std::string> first = capture_first_group(tag);
    Result<std::string_view> address = cell_address(text);
    ASSERT_EQ(address.ok(), first.ok());
    if (first.ok()) {
      EXPECT_EQ(*address, *first);
    }
  }
}

}  // namespace
}  // namespace vemora

namespace vemora {
namespace {

// Every match of a walk, as (begin, end, group 1, group 2) texts.
std::vector<std::string> walk(WorksheetPattern pattern, std::string_view text, bool compiled,
                              std::string_view prefix = {}) {
  std::vector<std::string> out;
  for (size_t from = 0; from <= text.size();) {
    std::optional<PatternMatch> m = compiled ? find_compiled_match(pattern, text, from, prefix)
                                             : find_match(pattern, text, from, prefix);
    if (!m) break;
    out.push_back(std::to_string(m->begin) + "-" + std::to_string(m->end) + " " +
                  std::string(m->groups[0].value_or("<none>")) + " " +
                  std::string(m->groups[1].value_or("<none>")));
    from = m->end > m->begin ? m->end : m->end + 1;
  }
  return out;
}

TEST(WorksheetPatterns, ScansAgreeWithTheCompiledPatterns) {
  // Texts pieced together from the tokens the patterns care about, ASCII and not.
  const std::vector<std::string> pieces = {
      "<c", "<c ", "<row", "<row ", "<si", "<si ", "<sheetData", "<sheetData ", "<sst", "<sst ",
      ">", "/>", "/", "</c>", "</row>", "</si>", "</sheetData>", "</sst>", "r=\"", "\"", " r=\"",
      "xr=\"", "A1", "1", "7", "<v>", "</v>", "\xD9\xA3", "\xC3\xA9", "\xE3\x80\x80", "_", "x", " ",
      "\n", "\xE2\x80\x8D", "\xF0\x9F\x98\x80", "\xE2\x85\xA0", "s=\"", "<cx", "<v>12</v>",
      // Prefixed names, and values in apostrophes.
      "<x:c", "<x:c ", "</x:c>", "<c:", "<x:row ", "</x:row>", "<x:si", "</x:si>", "<x:sheetData ",
      "</x:sheetData>", "<x:sst", "</x:sst>", "<x:v>", "</x:v>", "<a.b:c ", "</a.b:c>", "r='", "'",
      " r='B2'", "s='",
      // End tags with white space before their ">", and names that go on.
      "</c ", "</c\n", "</row\t", "</si\r\n", "</sheetData ", "</sst ", "</x:c ", "</cx>"};
  const WorksheetPattern scanned[] = {WorksheetPattern::cell,          WorksheetPattern::row,
                                      WorksheetPattern::shared_string, WorksheetPattern::sheet_data,
                                      WorksheetPattern::sst};
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    size_t n = next() % 24;
    for (size_t i = 0; i < n; ++i) text += pieces[next() % pieces.size()];
    for (std::string_view prefix : {"", "x", "a.b"}) {
      for (WorksheetPattern pattern : scanned) {
        SCOPED_TRACE(::testing::PrintToString(text) + " pattern " +
                     std::to_string(static_cast<int>(pattern)) + " prefix " + std::string(prefix));
        ASSERT_EQ(walk(pattern, text, false, prefix), walk(pattern, text, true, prefix));
      }
    }
  }
}

}  // namespace
}  // namespace vemora
