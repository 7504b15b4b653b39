#include "workbook/cell_stream.hpp"

#include <gtest/gtest.h>

#include <random>

#include "support/byte_stream.hpp"
#include "support/fnv.hpp"
#include "testing/assert_ok.hpp"
#include "testing/cell_outcome.hpp"
#include "testing/package_builder.hpp"
#include "workbook/shared_formula.hpp"
#include "workbook/shared_strings.hpp"
#include "workbook/whole_cell_reader.hpp"
#include "workbook/xml_text.hpp"

namespace vemora {
namespace {

struct Streamed {
  std::vector<Cell> cells;
  std::string error;  // empty when the stream ended normally
};

// Streams every cell of a worksheet given as XML text, reusing one Cell as callers do.
Streamed stream_cells(const std::string& xml_text, const SharedStringTable& strings = {}) {
  MemoryStream bytes(xml_text);
  xml::Reader reader(bytes);
  CellReader state;
  Cell cell;
  Streamed out;
  while (true) {
    auto more = next_cell(reader, state, strings, cell);
    if (!more.ok()) {
      out.error = more.error();
      return out;
    }
    if (!*more) return out;
    out.cells.push_back(cell);
  }
}

std::string sheet(const std::string& cells) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
         "<sheetData>" +
         cells + "</sheetData></worksheet>";
}

TEST(CellStream, ReadsValuesTypesAndStyles) {
  SharedStringTable strings{{"zero", 11}, {"one", 22}, {"two", 33}, {"three", 44}, {"four", 55}};
  Streamed s = stream_cells(sheet("<row r=\"1\">"
                                  "<c r=\"A1\" s=\"2\"><v>42</v></c>"
                                  "<c r=\"B1\" t=\"s\"><v>4</v></c>"
                                  "<c r=\"C1\" t=\"inlineStr\"><is><r><rPr><b/></rPr><t>ab</t></r>"
                                  "<r><t>cd</t></r><rPh><t>x</t></rPh></is></c>"
                                  "<c r=\"D1\" t=\"b\"><v>1</v></c>"
                                  "<c r=\"E1\" t=\"str\"><v>a&amp;b&#x41;</v></c>"
                                  "<c r=\"F1\" t=\"bogus\"><v>\xFF</v></c>"
                                  "</row>"),
                            strings);
  ASSERT_EQ(s.error, "");
  ASSERT_EQ(s.cells.size(), 6u);
  const Cell& a1 = s.cells[0];
  EXPECT_EQ(a1.value(), "42");
  EXPECT_EQ(a1.value_hash, fnv1a("42"));
  EXPECT_EQ(a1.style, 2u);
  EXPECT_EQ(a1.value_type, kValueTypeOther);  // an absent "t" is not "n"
  EXPECT_TRUE(a1.has_value);
  EXPECT_FALSE(a1.has_formula);
  EXPECT_EQ(a1.formula_hash, kFnvOffsetBasis);

  const Cell& b1 = s.cells[1];
  EXPECT_EQ(b1.value(), "four");
  EXPECT_EQ(b1.value_hash, 55u);  // the stored hash, not a fresh one
  EXPECT_EQ(b1.value_type, kValueTypeShared);
  EXPECT_EQ(b1.column, 1u);

  EXPECT_EQ(s.cells[2].value(), "abcd");  // the phonetic run is no part of the value
  EXPECT_EQ(s.cells[2].value_hash, fnv1a("abcd"));
  EXPECT_EQ(s.cells[2].value_type, kValueTypeString);
  EXPECT_EQ(s.cells[3].value_type, kValueTypeBool);
  EXPECT_EQ(s.cells[4].value(), "a&bA");
  EXPECT_EQ(s.cells[4].value_hash, fnv1a("a&bA"));
  // Invalid UTF-8 is replaced in the text; the hash is over the bytes as read.
  EXPECT_EQ(s.cells[5].value(), "\xEF\xBF\xBD");
  EXPECT_EQ(s.cells[5].value_hash, fnv1a("\xFF"));
  EXPECT_EQ(s.cells[5].value_type, kValueTypeOther);
}

TEST(CellStream, ValueTypeCodes) {
  const std::pair<const char*, uint8_t> codes[] = {
      {"b", 1}, {"n", 2}, {"s", 3}, {"str", 4},       {"inlineStr", 4}, {"d", 5},
      {"e", 6}, {"S", 0}, {"", 0},  {"inlinestr", 0}, {"bb", 0},
  };
  for (const auto& [text, code] : codes) {
    SCOPED_TRACE(text);
    EXPECT_EQ(value_type_code(text), code);
  }
}

TEST(CellStream, EmptyCellsAndEmptyValues) {
  Streamed s =
      stream_cells(sheet("<row><c r=\"B2\" s=\"3\"/>"
                         "<c r=\"C2\"><v></v></c>"
                         "<c r=\"D2\"><v/></c>"
                         "<c r=\"E2\"><![CDATA[not inside v]]></c></row>"));
  ASSERT_EQ(s.error, "");
  ASSERT_EQ(s.cells.size(), 4u);
  const Cell& b2 = s.cells[0];
  EXPECT_EQ(b2.row, 1u);
  EXPECT_EQ(b2.column, 1u);
  EXPECT_EQ(b2.style, 3u);
  EXPECT_FALSE(b2.has_value);
  EXPECT_FALSE(b2.has_formula);
  EXPECT_EQ(b2.value(), "");
  EXPECT_EQ(b2.value_hash, kFnvOffsetBasis);
  EXPECT_EQ(b2.formula_hash, kFnvOffsetBasis);
  // An element pair marks a value even when empty; an empty-element tag does not.
  EXPECT_TRUE(s.cells[1].has_value);
  EXPECT_EQ(s.cells[1].value_hash, kFnvOffsetBasis);
  EXPECT_FALSE(s.cells[2].has_value);
  // Character data outside "v", "t" and "f" is not gathered.
  EXPECT_FALSE(s.cells[3].has_value);
  EXPECT_EQ(s.cells[3].value(), "");
}

TEST(CellStream, CdataCountsAsText) {
  Streamed s =
      stream_cells(sheet("<row><c r=\"A1\" t=\"str\"><v>a<![CDATA[<b>&amp;]]>c</v></c>"
                         "<c r=\"B1\"><f><![CDATA[A1&\"x\"]]></f><v>1</v></c></row>"));
  ASSERT_EQ(s.error, "");
  ASSERT_EQ(s.cells.size(), 2u);
  EXPECT_EQ(s.cells[0].value(), "a<b>&amp;c");
  EXPECT_EQ(s.cells[0].value_hash, fnv1a("a<b>&amp;c"));
  EXPECT_EQ(s.cells[1].formula(), "A1&\"x\"");
}

TEST(CellStream, ReusedCellCarriesNothingOver) {
  // A cell with every field set, then an empty one, then one with only a value: the reused
  // output must not keep texts, hashes or flags from the cell before.
  Streamed s = stream_cells(
      sheet("<row><c r=\"A1\" s=\"4\" t=\"str\"><f t=\"array\" ref=\"A1\">X</f><v>v</v></c>"
            "<c r=\"A2\"/><c r=\"A3\"><v>3</v></c></row>"));
  ASSERT_EQ(s.error, "");
  ASSERT_EQ(s.cells.size(), 3u);
  EXPECT_EQ(s.cells[0].formula_attributes(), "ref=A1;t=array");
  for (size_t i = 1; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Cell& c = s.cells[i];
    EXPECT_EQ(c.formula(), "");
    EXPECT_EQ(c.formula_attributes(), "");
    EXPECT_EQ(c.formula_hash, kFnvOffsetBasis);
    EXPECT_FALSE(c.has_formula);
    EXPECT_EQ(c.style, 0u);
    EXPECT_EQ(c.value_type, kValueTypeOther);
  }
  EXPECT_EQ(s.cells[1].value(), "");
  EXPECT_EQ(s.cells[1].value_hash, kFnvOffsetBasis);
  EXPECT_EQ(s.cells[2].value(), "3");
}

TEST(CellStream, FormulaAttributesAndHash) {
  Streamed s =
      stream_cells(sheet("<row>"
                         "<c r=\"A1\"><f t=\"array\" ref=\"C1:C3\">SUM(B1:B3)</f></c>"
                         "<c r=\"A2\"><f>B1+1</f><v>2</v></c>"
                         "<c r=\"A3\"><f x:t=\"dataTable\" r1=\"A&amp;\"/></c>"
                         "</row>"));
  ASSERT_EQ(s.error, "");
  ASSERT_EQ(s.cells.size(), 3u);
  EXPECT_EQ(s.cells[0].formula(), "SUM(B1:B3)");
  EXPECT_EQ(s.cells[0].formula_attributes(), "ref=C1:C3;t=array");
  EXPECT_EQ(s.cells[0].formula_hash, fnv1a("SUM(B1:B3)ref=C1:C3;t=array"));
  EXPECT_TRUE(s.cells[0].has_formula);
  EXPECT_FALSE(s.cells[0].has_value);
  EXPECT_EQ(s.cells[1].formula_attributes(), "");
  EXPECT_EQ(s.cells[1].formula_hash, fnv1a("B1+1"));
  // An empty-element formula marks the cell; attributes are raw, by local name.
  EXPECT_TRUE(s.cells[2].has_formula);
  EXPECT_EQ(s.cells[2].formula(), "");
  EXPECT_EQ(s.cells[2].formula_attributes(), "r1=A&amp;;t=dataTable");
}

TEST(CellStream, SharedFormulas) {
  Streamed s =
      stream_cells(sheet("<row r=\"1\">"
                         "<c r=\"B1\"><f t=\"shared\" si=\"0\" ref=\"B1:B3\">A1*2</f></c>"
                         "<c r=\"D1\"><f t=\"shared\" si=\"0\">$A1+C1</f></c>"
                         "</row><row r=\"3\">"
                         "<c r=\"B3\"><f t=\"shared\" si=\"1\">E1</f></c>"
                         "<c r=\"D5\"><f t=\"shared\" si=\"0\"/></c>"
                         "<c r=\"C4\"><f t=\"shared\" si=\"1\"></f><v>1</v></c>"
                         "</row>"));
  ASSERT_EQ(s.error, "");
  ASSERT_EQ(s.cells.size(), 5u);
  EXPECT_EQ(s.cells[0].formula(), "A1*2");
  // Shared formulas keep no attribute text.
  EXPECT_EQ(s.cells[0].formula_attributes(), "");
  EXPECT_EQ(s.cells[0].formula_hash, fnv1a("A1*2"));
  // The master most recently stored under "0" is D1's.
  EXPECT_EQ(s.cells[3].formula(), "$A5+C5");
  EXPECT_EQ(s.cells[3].formula_hash, fnv1a("$A5+C5"));
  EXPECT_EQ(s.cells[4].formula(), "F2");
}

TEST(CellStream, SharedChildOfMasterInTheSameRow) {
  Streamed s =
      stream_cells(sheet("<row><c r=\"B1\"><f t=\"shared\" si=\"7\">A1*2</f></c>"
                         "<c r=\"B3\"><f t=\"shared\" si=\"7\"/></c></row>"));
  ASSERT_EQ(s.error, "");
  ASSERT_EQ(s.cells.size(), 2u);
  EXPECT_EQ(s.cells[1].formula(), "A3*2");
}

// A master formula long enough that its children share translations: `references`
// relative and mixed references joined by "+".
std::string long_master_formula(size_t references) {
  std::string formula;
  for (size_t i = 0; i < references; ++i) formula += i % 3 ? "A1+" : "$B2+";
  return formula + "C$1";
}

// Children of a long master show one translation per distance from it, equal to the
// master translated for that child; copies of the cells keep their texts after the stream,
// its masters and the buffers they came from are gone, and after the master is replaced.
TEST(CellStream, ChildrenOfALongMasterShareTranslations) {
  const std::string master = long_master_formula(100);
  ASSERT_GE(master.size(), CellReader::kSharedTranslationBytes);
  const std::string replaced = long_master_formula(120);
  auto cell_at = [](const std::string& ref, const std::string& body) {
    return "<c r=\"" + ref + "\">" + body + "</c>";
  };
  const std::string child = "<f t=\"shared\" si=\"0\"/>";
  std::string cells = cell_at("B2", "<f t=\"shared\" ref=\"B2:D9\" si=\"0\">" + master + "</f>");
  cells += cell_at("C3", child) + cell_at("C3", child);             // (1, 1) twice
  cells += cell_at("A1", child);                                    // (-1, -1)
  cells += cell_at("C3", "<f t=\"shared\" si=\"0\"></f><v>5</v>");  // (1, 1) again
  cells += cell_at("D4", child);                                    // (2, 2)
  cells += cell_at("D4", "<f t=\"shared\" si=\"0\">" + replaced + "</f>");
  cells += cell_at("E5", child);  // (1, 1) from the new master
  Streamed s = stream_cells(sheet("<row>" + cells + "</row>"));
  ASSERT_EQ(s.error, "");
  ASSERT_EQ(s.cells.size(), 8u);
  struct Expected {
    size_t cell;
    const std::string* formula;
    int64_t rows, columns;
  };
  const Expected children[] = {{1, &master, 1, 1}, {2, &master, 1, 1}, {3, &master, -1, -1},
                               {4, &master, 1, 1}, {5, &master, 2, 2}, {7, &replaced, 1, 1}};
  for (const Expected& e : children) {
    SCOPED_TRACE(e.cell);
    const Cell& cell = s.cells[e.cell];
    std::string expected = translate_shared_formula(*e.formula, e.rows, e.columns);
    EXPECT_EQ(cell.formula(), expected);
    EXPECT_EQ(cell.formula_hash, fnv1a(expected));
    EXPECT_EQ(cell.formula_attributes(), "");
    ASSERT_NE(cell.translated_formula(), nullptr);
  }
  EXPECT_EQ(s.cells[4].value(), "5");
  // Cells at one distance from one master show the same translation, others their own.
  EXPECT_EQ(s.cells[1].translated_formula(), s.cells[2].translated_formula());
  EXPECT_NE(s.cells[2].translated_formula()->id, s.cells[3].translated_formula()->id);
  EXPECT_NE(s.cells[7].translated_formula()->id, s.cells[1].translated_formula()->id);
  // A master's own text and a short master's children are the cells' own.
  EXPECT_EQ(s.cells[0].translated_formula(), nullptr);
  EXPECT_EQ(s.cells[6].translated_formula(), nullptr);
  Streamed short_master =
      stream_cells(sheet("<row>" + cell_at("A1", "<f t=\"shared\" si=\"0\">B1</f>") +
                         cell_at("A2", child) + "</row>"));
  ASSERT_EQ(short_master.cells.size(), 2u);
  EXPECT_EQ(short_master.cells[1].translated_formula(), nullptr);
  EXPECT_EQ(short_master.cells[1].formula(), "B2");
}

// A shared-string value is a view of the table's entry, not a copy, and stays valid when
// the cell is copied or moved; a value of the cell's own stays with the cell through moves.
TEST(CellStream, SharedStringValuesAreViewsOfTheTable) {
  const std::string long_text(1000, 'x');
  SharedStringTable strings{{"zero", 11}, {long_text, 22}};
  Streamed s = stream_cells(sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c>"
                                  "<c r=\"B1\" t=\"str\"><v>own</v></c>"
                                  "<c r=\"C1\" t=\"s\"><v>0</v></c></row>"),
                            strings);
  ASSERT_EQ(s.error, "");
  ASSERT_EQ(s.cells.size(), 3u);
  EXPECT_EQ(s.cells[0].value().data(), strings[1].text.data());
  EXPECT_EQ(s.cells[0].shared_string(), 1u);
  EXPECT_EQ(s.cells[0].value_hash, 22u);
  EXPECT_EQ(s.cells[1].shared_string(), kNoSharedString);
  EXPECT_EQ(s.cells[2].shared_string(), 0u);
  // Many moves of short texts (held inside the string object itself) and borrowed ones.
  std::vector<Cell> moved;
  for (int i = 0; i < 100; ++i) moved.push_back(s.cells[static_cast<size_t>(i % 3)]);
  for (size_t i = 0; i < moved.size(); ++i) {
    EXPECT_EQ(moved[i].value(), s.cells[i % 3].value());
    EXPECT_EQ(moved[i].shared_string(), s.cells[i % 3].shared_string());
  }
  // Setting a text of the cell's own ends the borrowing.
  moved[0].set_value("mine");
  EXPECT_EQ(moved[0].value(), "mine");
  EXPECT_EQ(moved[0].shared_string(), kNoSharedString);
}

TEST(CellStream, StreamErrors) {
  SharedStringTable five(5);
  struct Case {
    std::string cells;
    std::string expected;
  };
  const Case cases[] = {
      {"<c><v>1</v></c>", "cell is missing row"},
      {"<c s=\"1\"/>", "cell is missing row"},
      {"<c r=\"A0\"/>", "invalid cell reference"},
      {"<c r=\"$A$1\"/>", "invalid cell reference"},
      {"<c r=\"ZZZZZZZ1\"/>", "cell column overflow"},
      {"<c r=\"A1\" s=\"x\"/>", "invalid digit found in string"},
      {"<c r=\"A1\" s=\"\"/>", "cannot parse integer from empty string"},
      {"<c r=\"A1\" s=\"99999999999\"/>", "number too large to fit in target type"},
      {"<c r=\"A1\" t=\"s\"><v>5</v></c>", "shared string index is out of bounds"},
      {"<c r=\"A1\" t=\"s\"><v></v></c>", "cannot parse integer from empty string"},
      {"<c r=\"A1\" t=\"s\"><v> 1</v></c>", "invalid digit found in string"},
      {"<c r=\"A1\" t=\"s\"><v>\xC3</v></c>", "incomplete utf-8 byte sequence from index 0"},
      // The value step runs before the formula step.
      {"<c r=\"A1\" t=\"s\"><f t=\"shared\"/><v>9</v></c>", "shared string index is out of bounds"},
      {"<c r=\"A1\"><f t=\"shared\">A1</f></c>", "shared formula is missing its index"},
      {"<c r=\"A2\"><f t=\"shared\" si=\"0\"/></c><c r=\"A1\"><f t=\"shared\" si=\"0\">B1</f></c>",
       "shared formula master was not found"},
      {"<c r=\"A1\"><v>&#0;</v></c>",
       "invalid character reference: 0x0 character is not permitted in XML"},
      {"<c r=\"A1\"><f>&#xD800;</f></c>",
       "invalid character reference: `55296` is not a valid codepoint"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cells);
    Streamed s = stream_cells(sheet("<row>" + c.cells + "</row>"), five);
    EXPECT_EQ(s.error, c.expected);
  }
  // Faults of the markup itself are the XML reader's texts.
  EXPECT_NE(stream_cells(sheet("<row><c r=\"A1\"><v>1</x></c></row>")).error, "");
  EXPECT_NE(stream_cells(sheet("<row><c r=\"A1\" r=\"B1\"/></row>")).error, "");
}

TEST(CellStream, DocumentOrderAndOddPlacements) {
  Streamed s = stream_cells(
      "<x:worksheet xmlns:x=\"urn:x\"><x:sheetData>"
      "<f>outside</f>"                                     // no open cell: nothing happens
      "<x:c r=\"B1\"><x:v>2</x:v></x:c>"                   // prefixed names count
      "<c r=\"A1\"><v>1</v></c>"                           // no sorting
      "<c r=\"A1\"><v>1</v></c>"                           // no de-duplication
      "<c r=\"A\x31\" t=\"str\"><v>a\r\nb &nbsp;</v></c>"  // line ends and unknown names kept
      "<C r=\"Z9\"><v>x</v></C>"                           // names are case-sensitive
      "<c r=\"C3\"><v>open at the end</v>");               // elements left open: no cell, no error
  ASSERT_EQ(s.error, "");
  ASSERT_EQ(s.cells.size(), 4u);
  EXPECT_EQ(s.cells[0].column, 1u);
  EXPECT_EQ(s.cells[0].value(), "2");
  EXPECT_EQ(s.cells[1].column, 0u);
  EXPECT_EQ(s.cells[2].column, 0u);
  EXPECT_EQ(s.cells[3].value(), "a\r\nb &nbsp;");
  EXPECT_FALSE(s.cells[1].has_formula);
}

TEST(CellStream, ParseCellAttributes) {
  std::string text = "<c r=\"c7\" s=\"+9\" t=\"e\" t=\"d\" foo=\"bar\"/>";
  MemoryStream bytes(text);
  xml::Reader reader(bytes);
  auto event = reader.next();
  ASSERT_OK(event);
  auto cell = parse_cell_attributes(*event);
  // A repeated attribute name is the XML reader's attribute error.
  EXPECT_FALSE(cell.ok());

  std::string good = "<c r=\"c7\" s=\"+9\" y:t=\"e\" foo=\"bar\"/>";
  MemoryStream good_bytes(good);
  xml::Reader good_reader(good_bytes);
  auto good_event = good_reader.next();
  ASSERT_OK(good_event);
  auto parsed = parse_cell_attributes(*good_event);
  ASSERT_OK(parsed);
  EXPECT_EQ(parsed->row, 6u);
  EXPECT_EQ(parsed->column, 2u);
  EXPECT_EQ(parsed->style, 9u);
  EXPECT_EQ(parsed->value_type, kValueTypeError);
  EXPECT_FALSE(parsed->has_value);
}

TEST(CellStream, CellAttributesOfEveryShape) {
  struct Case {
    std::string attributes;
    uint32_t row, column, style;
    uint8_t value_type;
  };
  const Case cases[] = {
      {"r=\"B2\" s=\"3\" t=\"e\"", 1, 1, 3, kValueTypeError},
      {"r='b2' s='3'", 1, 1, 3, kValueTypeOther},
      {" r = \"C3\"\ts=\"0007\" ", 2, 2, 7, kValueTypeOther},
      {"s=\"+4\" r=\"A1\"", 0, 0, 4, kValueTypeOther},
      // The later of two attributes with the same local name wins.
      {"x:r=\"B2\" r=\"C3\" t=\"n\" y:t=\"str\"", 2, 2, 0, kValueTypeString},
      {"r=\"AAAAAAA1\"", 0, 321272406, 0, kValueTypeOther},
      {"r=\"XFD1048576\" s=\"4294967295\"", 1048575, 16383, 4294967295u, kValueTypeOther},
      {"r=\"A0004294967295\"", 4294967294u, 0, 0, kValueTypeOther},
      {"r=\"A1\" a=\"1\" b=\"2\" c=\"3\" d=\"4\" e=\"5\" f=\"6\" g=\"7\" h=\"8\" t=\"b\"", 0, 0, 0,
       kValueTypeBool},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    Streamed s = stream_cells(
        sheet("<row><c " + c.attributes + "/><c " + c.attributes + "><v>1</v></c></row>"));
    ASSERT_EQ(s.error, "");
    ASSERT_EQ(s.cells.size(), 2u);
    for (const Cell& cell : s.cells) {
      EXPECT_EQ(cell.row, c.row);
      EXPECT_EQ(cell.column, c.column);
      EXPECT_EQ(cell.style, c.style);
      EXPECT_EQ(cell.value_type, c.value_type);
    }
  }
  // Faults found after a well-formed reference still fail the cell.
  EXPECT_EQ(stream_cells(sheet("<row><c r=\"A1\" s=\"1x\"/></row>")).error,
            "invalid digit found in string");
  EXPECT_EQ(
      stream_cells(sheet("<row><c r=\"A1\" r=\"A0\"/></row>")).error.rfind("attribute `r`", 0), 0u);
}

TEST(CellStream, SharedFormulaIndexesAreExactTexts) {
  // "0", "00" and "+0" are three masters; a child finds only the one of its own text.
  Streamed s =
      stream_cells(sheet("<row r=\"1\">"
                         "<c r=\"A1\"><f t=\"shared\" si=\"0\">P1*1</f></c>"
                         "<c r=\"B1\"><f t=\"shared\" si=\"00\">P1*2</f></c>"
                         "<c r=\"C1\"><f t=\"shared\" si=\"+0\">P1*3</f></c>"
                         "<c r=\"D1\"><f t=\"shared\" si=\"k\">P1*4</f></c>"
                         "</row><row r=\"2\">"
                         "<c r=\"A2\"><f t=\"shared\" si=\"00\"/></c>"
                         "<c r=\"B2\"><f t=\"shared\" si=\"+0\"/></c>"
                         "<c r=\"C2\"><f t=\"shared\" si=\"0\"/></c>"
                         "<c r=\"D2\"><f t=\"shared\" si=\"k\"/></c>"
                         "</row>"));
  ASSERT_EQ(s.error, "");
  ASSERT_EQ(s.cells.size(), 8u);
  EXPECT_EQ(s.cells[4].formula(), "O2*2");
  EXPECT_EQ(s.cells[5].formula(), "O2*3");
  EXPECT_EQ(s.cells[6].formula(), "R2*1");
  EXPECT_EQ(s.cells[7].formula(), "P2*4");
  EXPECT_EQ(stream_cells(sheet("<row><c r=\"A1\"><f t=\"shared\" si=\"1\">X1</f></c>"
                               "<c r=\"A2\"><f t=\"shared\" si=\"01\"/></c></row>"))
                .error,
            "shared formula master was not found");
}

std::string stream_outcome(const std::string& xml_text, const SharedStringTable& strings,
                           size_t buffer_bytes, bool whole_cells, size_t max_depth = 65536) {
  return testing::cell_stream_outcome(xml_text, strings, buffer_bytes, whole_cells, max_depth);
}

// Cells of every shape: usual ones, odd but sound ones and faulty ones.
const std::string kCellShapes[] = {
    "<c r=\"A1\" s=\"1\" t=\"s\"><v>0</v></c>",
    "<c r=\"b2\"/>",
    "<c r=\"A1\" />",
    "<c r=\"A1\"></c>",
    "<c r=\"A1\"><v></v></c>",
    "<c s=\"1\" r=\"B2\" t=\"n\"><v>2.5</v></c>",
    "<c r='A1' s='2'><v>3</v></c>",
    "<c r=\"A1\"\n\ts=\"2\"  t=\"e\"><v>#N/A</v></c>",
    "<c r=\"A1\" cm=\"1\" t=\"s\"><v>1</v></c>",
    "<c r=\"A1\" x:r=\"C3\"><v>1</v></c>",
    "<x:c r=\"A1\"><x:v>1</x:v></x:c>",
    "<c r=\"A1\" t=\"str\"><v>a&amp;b</v></c>",
    "<c r=\"A1\"><v><![CDATA[x<y]]></v></c>",
    "<c r=\"A1\"><v>\xC3\xA9 \xFF</v></c>",
    "<c r=\"A1\" t=\"inlineStr\"><is><t>hi</t></is></c>",
    "<c r=\"A1\"><f>SUM(B1:B9)</f><v>1</v></c>",
    "<c r=\"A1\"><f/><v>1</v></c>",
    "<c r=\"A1\"><f t=\"shared\" ref=\"A1:A3\" si=\"0\">B1+1</f><v>1</v></c>"
    "<c r=\"A2\"><f t=\"shared\" si=\"0\"/><v>2</v></c>",
    "<c r=\"A3\"><f si=\"0\" t=\"shared\" /></c>",
    "<c r=\"C1\"><f t=\"shared\" si=\"0\">$B1&amp;C1</f></c><c r=\"D2\"><f t=\"shared\" "
    "si=\"0\"/></c>",
    "<c r=\"A3\"><f t=\"shared\" si=\"x\">C$1</f></c><c r=\"B4\"><f t=\"shared\" si=\"x\"/></c>",
    "<c r=\"A1\"><f t=\"array\" ref=\"A1:A2\">B1:B2</f></c>",
    "<c r=\"A1\"><f x:t=\"shared\" si=\"0\">D1</f></c>",
    "<c r=\"A1\"><f t=\"shared\" si=\"\xC3\xA9\">D1</f></c>",
    // An index that is not UTF-8 names the same master either way.
    "<c r=\"A1\"><f t=\"shared\" si=\"\xFF\">D1</f></c>"
    "<c r=\"A2\"><f t=\"shared\" si=\"\xFF\"/> </c><c r=\"A3\"><f t=\"shared\" si=\"\xFF\"/></c>",
    "<c r=\"A1\"><v>1</v><f>X</f></c>",
    "<c r=\"A1\"> <v>1</v> </c>",
    "<c r=\"A1\"><v>1</v></c >",
    "<c r=\"A1\" s=\"1\"/ >",
    "<c r=\"A1\"s=\"1\"/>",
    "<c r=\"A1\" r=\"A2\"/>",
    "<c r=\"A0\"/>",
    "<c r=\"A1\" s=\"x\"/>",
    "<c s=\"1\"/>",
    "<c ><v>1</v></c>",
    "<c r=\"A1\" t=\"s\"><v>9</v></c>",
    "<c r=\"A1\" t=\"s\"><v>x</v></c>",
    "<c r=\"A1\"><f t=\"shared\"/></c>",
    "<c r=\"A1\"><f t=\"shared\" si=\"7\"/></c>",
    "<c r=\"A1\"><v>1</v></d>",
    "<c r=\"A1\"><v>1</c>",
    "<c r=\"A1\" t=\"a>b\"><v>1</v></c>",
    "<c r=\"A1\" t='\"'><v>1</v></c>",
    "<v>outside</v><c r=\"A1\"><v>1</v></c>",
    // Children of a long master, at repeated and new distances, one of them moved out of
    // the sheet, and the master replaced.
    "<c r=\"B2\"><f t=\"shared\" ref=\"B2:C3\" si=\"0\">" + long_master_formula(90) +
        "</f></c><c r=\"C3\"><f t=\"shared\" si=\"0\"/></c><c r=\"C3\"><f t=\"shared\" "
        "si=\"0\"/><v>1</v></c><c r=\"A1\"><f t=\"shared\" si=\"0\"/></c><c r=\"C2\"><f "
        "t=\"shared\" si=\"0\">" +
        long_master_formula(80) + "</f></c><c r=\"C3\"><f t=\"shared\" si=\"0\"/></c>",
    // Markup between cells, which the reader steps over without events.
    "<x/><!-- note --><?pi data?>",
    "<ext><a:b k=\"1\"><deep/></a:b></ext>text &amp; &#65; <![CDATA[<c r=\"A9\"/>]]>",
    "</row><row r=\"3\" spans=\"1:2\">",
    "<rPh><t>x</t></rPh><x:t>y</x:t>",
    "<u><a/></x>",
    "<u a=\"1\" a=\"2\"/>&bad",
};

// Whole-cell reading is only a faster way to the same cells: for every cell shape, usual
// or not, both ways give the same cells and the same error, whatever the buffer size and
// wherever the document is cut off.
TEST(CellStream, WholeCellReadingAgreesWithTheEvents) {
  SharedStringTable strings{{"zero", 11}, {"one", 22}};
  const size_t buffers[] = {16, 37, 64 * 1024};
  for (const std::string& c : kCellShapes) {
    std::string doc = sheet("<row r=\"1\">" + c + "<c r=\"Z9\"><v>9</v></c></row>");
    for (size_t buffer : buffers) {
      SCOPED_TRACE(c + " / buffer " + std::to_string(buffer));
      for (size_t cut = doc.size() - 60; cut <= doc.size(); ++cut) {
        std::string text = doc.substr(0, cut);
        ASSERT_EQ(stream_outcome(text, strings, buffer, true),
                  stream_outcome(text, strings, buffer, false))
            << "cut at " << cut;
      }
    }
  }

  // Random rows of usual and odd cells.
  std::mt19937 random(5);
  for (int round = 0; round < 300; ++round) {
    std::string row;
    size_t n = 1 + random() % 12;
    for (size_t i = 0; i < n; ++i) row += kCellShapes[random() % std::size(kCellShapes)];
    std::string doc = sheet("<row>" + row + "</row>");
    for (size_t buffer : buffers) {
      SCOPED_TRACE(doc + " / buffer " + std::to_string(buffer));
      ASSERT_EQ(stream_outcome(doc, strings, buffer, true),
                stream_outcome(doc, strings, buffer, false));
    }
  }

  // A cell and its value must still fit under the nesting limit, and so must markup
  // stepped over between cells.
  std::string blanks;
  for (int i = 0; i < 500; ++i) blanks += "<a/><b><c:x/></b>";
  const std::string nested[] = {
      sheet("<c r=\"A1\"><v>1</v></c>"),
      sheet("<p><q><r/></q></p><c r=\"A1\"><v>1</v></c>"),
      sheet("<row>" + blanks + "<c r=\"A1\"><v>1</v></c>" + blanks + "<p><q><r/></q></p></row>"),
      sheet("<row>" + blanks + "<b><c:x/></c:y>" + blanks + "</row>"),
  };
  for (const std::string& doc : nested) {
    for (size_t depth = 2; depth <= 6; ++depth) {
      for (size_t buffer : buffers) {
        SCOPED_TRACE(doc.substr(0, 200) + " / depth " + std::to_string(depth) + " / buffer " +
                     std::to_string(buffer));
        EXPECT_EQ(stream_outcome(doc, strings, buffer, true, depth),
                  stream_outcome(doc, strings, buffer, false, depth));
      }
    }
  }
  EXPECT_EQ(stream_outcome(sheet("<c r=\"A1\"><v>1</v></c>"), strings, 64 * 1024, true, 3),
            "error: elements nested deeper than 3 levels at position 154");
}

// A cell that plain_cell_length passes over reads, as events, without a fault and with no
// element but "c", "f" and "v", and ends exactly where it says.
TEST(CellStream, PlainCellLengthMatchesTheEvents) {
  auto check = [](const std::string& text) {
    size_t length = plain_cell_length(text);
    if (length == 0) return;
    MemoryStream bytes(text);
    xml::Reader reader(bytes);
    xml::Event event;
    size_t depth = 0;
    do {
      ASSERT_TRUE(reader.next(event)) << reader.error_text();
      if (event.is_tag()) {
        ASSERT_TRUE(event.name == "c" || event.name == "f" || event.name == "v") << event.name;
      }
      if (event.kind == xml::EventKind::Start) ++depth;
      if (event.kind == xml::EventKind::End) --depth;
      ASSERT_NE(event.kind, xml::EventKind::Eof);
    } while (depth > 0);
    EXPECT_EQ(text.size() - reader.buffered().size(), length);
  };
  size_t passed = 0;
  for (const std::string& c : kCellShapes) {
    SCOPED_TRACE(c);
    std::string text = c + "<next/>";
    for (size_t cut = 0; cut <= text.size(); ++cut) check(text.substr(0, cut));
    passed += plain_cell_length(text) > 0;
  }
  for (const char* odd :
       {"<c r=\"A1\" t='a>b'><f ref=\"x>\"/><v>1</v><f>2</f></c>", "<c/>", "<c><v>1</v></c>",
        "<c r=\"A1\"><v>a&bogus</v></c>", "<c r=\"A1\"><v>1</v><row r=\"5\" spans=\"1:2\"/></c>",
        "<c r=\"A1\"><v>1</x></c>", "<cx r=\"A1\"></cx>", "<c r=\"A1\"><fx/></c>"}) {
    SCOPED_TRACE(odd);
    check(std::string(odd) + "<next/>");
  }
  EXPECT_GT(passed, std::size(kCellShapes) / 2);
  EXPECT_EQ(plain_cell_length("<c r=\"A1\"><v>1</v><row r=\"5\" spans=\"1:2\"/></c>"), 0u);
  const std::string quoted_closes = "<c r=\"A1\" t='a>b'><f ref=\"x>\"/><v>1</v><f>2</f></c>";
  EXPECT_EQ(plain_cell_length(quoted_closes + "<c r=\"A2\"/>"), quoted_closes.size());
}

TEST(CellStream, StreamsAWorksheetPartOfAPackage) {
  // A part large enough to cross many read buffers, with shared strings and a shared
  // formula group, read through the archive as callers do.
  std::string rows;
  for (int r = 1; r <= 3000; ++r) {
    std::string n = std::to_string(r);
    rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(r % 2) +
            "</v></c><c r=\"B" + n + "\"><f t=\"shared\" si=\"0\"" +
            (r == 1 ? " ref=\"B1:B3000\">A1&amp;\"-\"</f>" : "/>") + "</c></row>";
  }
  testing::WorkbookBuilder workbook;
  workbook.sheet("S", rows).shared_strings({"even", "odd"});
  auto archive = zip::Archive::open_memory(workbook.build());
  ASSERT_OK(archive);
  auto strings = read_shared_strings(*archive);
  ASSERT_OK(strings);

  auto stream = CellStream::open(*archive, testing::WorkbookBuilder::sheet_path(1), *strings);
  ASSERT_OK(stream);
  Cell cell;
  size_t count = 0;
  while (true) {
    auto more = (*stream)->next(cell);
    ASSERT_OK(more);
    if (!*more) break;
    ++count;
    uint32_t row = cell.row + 1;
    if (cell.column == 0) {
      ASSERT_EQ(cell.value(), row % 2 ? "odd" : "even");
    } else {
      ASSERT_EQ(cell.formula(), "A" + std::to_string(row) + "&\"-\"");
    }
  }
  EXPECT_EQ(count, 6000u);

  auto missing = CellStream::open(*archive, "xl/worksheets/sheet9.xml", *strings);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "specified file not found in archive");
}

}  // namespace
}  // namespace vemora
