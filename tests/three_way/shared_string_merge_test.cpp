/*
 * Checks how the shared-string tables of three workbook versions become one, and how sheet cells
 * are moved onto the result. Small packages are built in memory, with or without a table part, and
 * merge_shared_strings returns the united XML plus one map per version from old index to new.
 * remap_shared_string_cells then needs the map of the version its sheet came from, or the cells
 * would name other texts. Expected XML is compared byte for byte, so attribute order and quoting
 * count.
 */
#include "three_way/shared_string_merge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/assert_ok.hpp"
#include "testing/package_builder.hpp"

namespace vemora {
namespace {

using testing::PackageBuilder;

constexpr const char* kHead = R"(<?xml version="1.0" encoding="UTF-8"?>)";

std::string si(std::string_view text) {
  return "<si><t>" + std::string(text) + "</t></si>";
}

// attrs is pasted straight after the xmlns attribute, so a caller must start it with a space. The
// merge adds its counts at that same place, which lets expected output be built with this helper
// too.
std::string table(const std::vector<std::string>& items, std::string_view attrs = "") {
  std::string xml = std::string(kHead) + "<sst xmlns=\"m\"" + std::string(attrs) + ">";
  for (const std::string& item : items) xml += item;
  return xml + "</sst>";
}

// Passing {} gives an empty optional: the archive then holds the workbook part but no table.
zip::Archive package(std::optional<std::string> strings) {
  PackageBuilder p;
  p.add("xl/workbook.xml", "<workbook/>");
  if (strings) p.add("xl/sharedStrings.xml", *strings);
  Result<zip::Archive> archive = zip::Archive::open_memory(p.build());
  EXPECT_OK(archive);
  return std::move(archive).value();
}

TEST(MergeSharedStrings, NoTableAnywhereGivesNone) {
  Result<std::optional<SharedStringMerge>> merged =
      merge_shared_strings(package({}), package({}), package({}));
  ASSERT_OK(merged);
  EXPECT_FALSE(merged->has_value());
}

TEST(MergeSharedStrings, UnitesInBaseOursTheirsOrder) {
  Result<std::optional<SharedStringMerge>> merged =
      merge_shared_strings(package(table({si("A"), si("B")})), package(table({si("A"), si("C")})),
                           package(table({si("B"), si("D")})));
  ASSERT_OK(merged);
  ASSERT_TRUE(merged->has_value());
  const SharedStringMerge& m = **merged;
  EXPECT_EQ(m.xml, table({si("A"), si("B"), si("C"), si("D")}, " count=\"4\" uniqueCount=\"4\""));
  EXPECT_EQ(m.base_map, (std::vector<uint64_t>{0, 1}));
  // Ours' A is already item 0 from the base, and its C is the first new text, so it lands at 2,
  // after A and B.
  EXPECT_EQ(m.ours_map, (std::vector<uint64_t>{0, 2}));
  EXPECT_EQ(m.theirs_map, (std::vector<uint64_t>{1, 3}));

  // The cell comes from theirs, where index 1 is D, so it must get theirs_map[1], which is 3.
  Result<std::optional<std::string>> sheet = remap_shared_string_cells(
      std::string("<row><c r=\"B2\" t=\"s\"><v>1</v></c></row>"), m.theirs_map);
  ASSERT_OK(sheet);
  EXPECT_EQ(**sheet, "<row><c r=\"B2\" t=\"s\"><v>3</v></c></row>");
}

TEST(MergeSharedStrings, OnlyTheirsHasATable) {
  // A repeated item is kept once; both indices name it. The frame is theirs' part.
  std::string theirs = "<?xml?><sst xmlns=\"t\" count=\"10\" uniqueCount=\"4\">" + si("x") +
                       si("y") + si("x") + "</sst><!-- tail -->";
  Result<std::optional<SharedStringMerge>> merged =
      merge_shared_strings(package({}), package({}), package(theirs));
  ASSERT_OK(merged);
  const SharedStringMerge& m = **merged;
  // The stated counts of 10 and 4 are replaced: both become the number of items kept, however many
  // cells refer to them.
  EXPECT_EQ(m.xml, "<?xml?><sst xmlns=\"t\" count=\"2\" uniqueCount=\"2\">" + si("x") + si("y") +
                       "</sst><!-- tail -->");
  EXPECT_TRUE(m.base_map.empty());
  EXPECT_TRUE(m.ours_map.empty());
  // The second x adds no item and maps back to 0, so cells that used index 2 still find their
  // text.
  EXPECT_EQ(m.theirs_map, (std::vector<uint64_t>{0, 1, 0}));
}

TEST(MergeSharedStrings, EmptyItemsKeepTheirPlace) {
  // An empty item written as <si/> is one item of its own, not the start of the next.
  std::string base = table({si("a"), "<si/>", si("b"), "<si />"});
  Result<std::vector<std::string>> items = parse_shared_strings(base);
  ASSERT_OK(items);
  // Were the empty-element si taken for a start tag, it would swallow the b item and shift the
  // indices after it.
  EXPECT_EQ(*items, (std::vector<std::string>{si("a"), "<si/>", si("b"), "<si />"}));

  Result<std::optional<SharedStringMerge>> merged =
      merge_shared_strings(package(base), package(table({si("b"), "<si/>"})), package({}));
  ASSERT_OK(merged);
  // The two empty items differ only by a space in the tag, yet they are not united: they stay
  // items 1 and 3.
  EXPECT_EQ((*merged)->base_map, (std::vector<uint64_t>{0, 1, 2, 3}));
  EXPECT_EQ((*merged)->ours_map, (std::vector<uint64_t>{2, 1}));
}

TEST(MergeSharedStrings, IdenticalTablesGetTheRightCounts) {
  std::string t = table({si("1"), si("2"), si("3")}, " count=\"17\" uniqueCount=\"3\"");
  Result<std::optional<SharedStringMerge>> merged =
      merge_shared_strings(package(t), package(t), package(t));
  ASSERT_OK(merged);
  EXPECT_EQ((*merged)->xml, table({si("1"), si("2"), si("3")}, " count=\"3\" uniqueCount=\"3\""));
  for (const auto* map : {&(*merged)->base_map, &(*merged)->ours_map, &(*merged)->theirs_map}) {
    EXPECT_EQ(*map, (std::vector<uint64_t>{0, 1, 2}));
  }
}

TEST(MergeSharedStrings, EmptyElementIsAnEmptyTable) {
  const std::string empty = std::string(kHead) + "<sst xmlns=\"m\" count=\"0\" uniqueCount='0'/>";
  // As the frame without items it stays as written.
  Result<std::optional<SharedStringMerge>> alone =
      merge_shared_strings(package(empty), package(empty), package(empty));
  ASSERT_OK(alone);
  EXPECT_EQ((*alone)->xml, empty);
  EXPECT_TRUE((*alone)->ours_map.empty());

  // As the frame of items it gets an end tag around them, and counts of its own.
  Result<std::optional<SharedStringMerge>> framed =
      merge_shared_strings(package(table({si("a")})), package(empty), package(table({si("b")})));
  ASSERT_OK(framed);
  // Ours is the frame although it has no items. Its empty-element tag has to open up so that a
  // from the base and b from theirs fit inside, and its zero counts become 2.
  EXPECT_EQ((*framed)->xml, table({si("a"), si("b")}, " count=\"2\" uniqueCount=\"2\""));
  EXPECT_EQ((*framed)->base_map, (std::vector<uint64_t>{0}));
  EXPECT_TRUE((*framed)->ours_map.empty());
  EXPECT_EQ((*framed)->theirs_map, (std::vector<uint64_t>{1}));

  // As another version's table it has no items.
  Result<std::optional<SharedStringMerge>> other =
      merge_shared_strings(package(empty), package(table({si("a")})), package({}));
  ASSERT_OK(other);
  EXPECT_TRUE((*other)->base_map.empty());
}

TEST(MergeSharedStrings, PrefixedTableKeepsItsPrefix) {
  const std::string prefixed =
      std::string(kHead) +
      "<x:sst xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"1\">"
      "<x:si><x:t>a</x:t></x:si></x:sst>";
  Result<std::optional<SharedStringMerge>> merged =
      merge_shared_strings(package(prefixed), package(prefixed), package({}));
  ASSERT_OK(merged);
  EXPECT_EQ((*merged)->xml,
            std::string(kHead) +
                "<x:sst xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                "count=\"1\" uniqueCount=\"1\"><x:si><x:t>a</x:t></x:si></x:sst>");
  EXPECT_EQ((*merged)->ours_map, (std::vector<uint64_t>{0}));

  const std::string empty =
      "<x:sst xmlns:x=\"http://purl.oclc.org/ooxml/spreadsheetml/main\" count=\"0\"/>";
  merged = merge_shared_strings(package({}), package(empty), package(prefixed));
  ASSERT_OK(merged);
  // Ours frames the result even when only theirs has items, so its namespace name is the one
  // written. The item needs no renaming because both parts use x.
  EXPECT_EQ((*merged)->xml,
            "<x:sst xmlns:x=\"http://purl.oclc.org/ooxml/spreadsheetml/main\" count=\"1\" "
            "uniqueCount=\"1\"><x:si><x:t>a</x:t></x:si></x:sst>");
}

TEST(MergeSharedStrings, ItemsTakeTheFramesPrefix) {
  const std::string ns = "\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
  // The item mixes names that renaming must touch (si, r, rPr, b, t) with things it must leave:
  // o:x, the xml:space attribute, and a t tag that is mere text in a comment and in a CDATA
  // section.
  const std::string rich =
      "<si><r><rPr><b/><o:x/></rPr><t xml:space=\"preserve\">x</t></r><!-- <t> -->"
      "<![CDATA[<t>]]></si>";
  const std::string prefixed = std::string(kHead) + "<x:sst xmlns:x=" + ns +
                               " xmlns:o=\"urn:o\"><x:si><x:t>a</x:t></x:si>"
                               "<x:si><x:t>b</x:t></x:si></x:sst>";
  const std::string plain =
      std::string(kHead) + "<sst xmlns=" + ns + ">" + si("a") + si("c") + rich + "</sst>";

  // The frame (ours) writes no prefix: the base's items lose theirs, and alike texts unite.
  Result<std::optional<SharedStringMerge>> merged =
      merge_shared_strings(package(prefixed), package(plain), package({}));
  ASSERT_OK(merged);
  EXPECT_EQ((*merged)->xml, std::string(kHead) + "<sst xmlns=" + ns +
                                " count=\"4\" uniqueCount=\"4\">" + si("a") + si("b") + si("c") +
                                rich + "</sst>");
  // Items are matched after renaming: the base's prefixed a becomes the same bytes as ours' a and
  // shares index 0. Matched before it, a would be listed twice and the count would be 5.
  EXPECT_EQ((*merged)->base_map, (std::vector<uint64_t>{0, 1}));
  EXPECT_EQ((*merged)->ours_map, (std::vector<uint64_t>{0, 2, 3}));

  // The frame is prefixed: the other items take its prefix; other namespaces, comments and
  // character data stay as written.
  merged = merge_shared_strings(package(plain), package(prefixed), package({}));
  ASSERT_OK(merged);
  EXPECT_EQ((*merged)->xml,
            std::string(kHead) + "<x:sst xmlns:x=" + ns +
                " xmlns:o=\"urn:o\" count=\"4\" uniqueCount=\"4\"><x:si><x:t>a</x:t></x:si>"
                "<x:si><x:t>c</x:t></x:si><x:si><x:r><x:rPr><x:b/><o:x/></x:rPr>"
                "<x:t xml:space=\"preserve\">x</x:t></x:r><!-- <t> --><![CDATA[<t>]]></x:si>"
                "<x:si><x:t>b</x:t></x:si></x:sst>");
  EXPECT_EQ((*merged)->base_map, (std::vector<uint64_t>{0, 1, 2}));
  EXPECT_EQ((*merged)->ours_map, (std::vector<uint64_t>{0, 3}));
}

TEST(MergeSharedStrings, Failures) {
  // A frame whose sst element is neither closed nor empty.
  Result<std::optional<SharedStringMerge>> framed = merge_shared_strings(
      package(table({si("a")})), package(std::string(kHead) + "<sst xmlns=\"m\">"), package({}));
  // The base table is well formed; it is ours, the frame, that fails the whole merge, since it has
  // no end tag to put items before.
  ASSERT_FALSE(framed.ok());
  EXPECT_EQ(framed.error(), "sharedStrings.xml has no sst root");

  Result<std::optional<SharedStringMerge>> bad =
      merge_shared_strings(package({}), package({}), package(table({si("\xFF")})));
  ASSERT_FALSE(bad.ok());
  // The index counts bytes of the whole part: 38 for the declaration, 15 for the sst start tag and
  // 7 for the si and t tags put the bad byte at 60.
  EXPECT_EQ(bad.error(), "invalid utf-8 sequence of 1 bytes from index 60");
}

TEST(RemapSharedStringCells, RewritesOnlySharedStringCells) {
  const std::vector<uint64_t> map = {5, 6, 7};
  std::string sheet =
      "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\" s=\"2\"><v>2</v></c>"
      "<c r=\"B1\" t=\"str\"><v>1</v></c><c r=\"C1\"><v>0</v></c>"
      "<c r=\"D1\" t=\"inlineStr\"><is><t>1</t></is></c><c r=\"E1\" t=\"s\"/>"
      "<c r='F1' t='s'><v>0</v></c><c r=\"G1\" t=\"s\" s=\"1\"><f>X1</f></c>"
      "<c r=\"H1\" t=\"s\"><v/></c><c r=\"I1\" t='s'><v></v></c>"
      "<c r = \"J1\" t = 's'><v >1</v\n></c></row></sheetData>";
  // Cells without a value, or with an empty one, have no index: they stay as they are. A
  // type and a value spelled any way XML allows are read.
  Result<std::optional<std::string>> out = remap_shared_string_cells(sheet, map);
  ASSERT_OK(out);
  std::string expected = sheet;
  expected.replace(expected.find("<v>2</v>"), 8, "<v>7</v>");
  // The value 0 also occurs in C1, which has no type and must stay, so the search text runs on
  // into G1 to hit F1. The length 8 then replaces just the value element.
  expected.replace(expected.find("<v>0</v></c><c r=\"G1\""), 8, "<v>5</v>");
  expected.replace(expected.find("<v >1</v\n>"), 10, "<v >6</v\n>");
  EXPECT_EQ(**out, expected);

  // Cells by their local name, whatever their prefix; another element with that prefix is
  // no cell.
  const std::string prefixed =
      "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:c=\"urn:chart\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\" t=\"s\"><x:v>1</x:v></x:c>"
      "<c r=\"B1\" t=\"s\"><v>2</v></c></x:row></x:sheetData><c:chart t=\"s\"><c:v>2</c:v></c:chart>"
      "</x:worksheet>";
  out = remap_shared_string_cells(prefixed, map);
  ASSERT_OK(out);
  expected = prefixed;
  expected.replace(expected.find("<x:v>1</x:v>"), 12, "<x:v>6</x:v>");
  // B1 has no prefix, yet it counts by its local name and 2 becomes 7. The chart element has the
  // same type attribute, but its value 2 must stay.
  expected.replace(expected.find("<v>2</v>"), 8, "<v>7</v>");
  EXPECT_EQ(**out, expected);

  // The index is the value as the cell stream reads it (references resolved, character data
  // as text, comments and processing instructions passed over, the value elements joined);
  // the moved one is written plainly into the first value element.
  struct Spelling {
    // Apart from the phonetic case, these spell index 1, which the map takes to 6. Two value
    // elements 0 and 1 join to 01, again 1, and the second is emptied so that a reader joining
    // them gets 6, not 61. In the phonetic case the 0 in rPh is passed over and the 2 becomes 7.
    const char* value;
    const char* moved;
  } spellings[] = {
      {"<v>&#49;</v>", "<v>6</v>"},
      {"<v>&#x31;</v>", "<v>6</v>"},
      {"<v><![CDATA[1]]></v>", "<v>6</v>"},
      {"<v>1<!-- 2 --></v>", "<v>6</v>"},
      {"<v>1<?pi 2?></v>", "<v>6</v>"},
      {"<v>0</v><v>1</v>", "<v>6</v><v></v>"},
      {"<v>1</v><x:v/>", "<v>6</v><x:v/>"},
      {"<is><rPh><t>0</t></rPh><t>2</t></is>", "<is><rPh><t>0</t></rPh><t>7</t></is>"},
      {"<v c=\"a>b\">1</v>", "<v c=\"a>b\">6</v>"},
  };
  for (const Spelling& spelling : spellings) {
    SCOPED_TRACE(spelling.value);
    // The quoted > in y:n must not end the start tag, or the type behind it would be missed and
    // the value left unmoved.
    const std::string cell = std::string("<c r=\"A1\" y:n=\"a>b\" t=\"s\">") + spelling.value + "</c>";
    out = remap_shared_string_cells(cell, map);
    ASSERT_OK(out);
    EXPECT_EQ(**out, std::string("<c r=\"A1\" y:n=\"a>b\" t=\"s\">") + spelling.moved + "</c>");
  }

  Result<std::optional<std::string>> absent = remap_shared_string_cells(std::nullopt, map);
  ASSERT_OK(absent);
  EXPECT_FALSE(absent->has_value());
}

TEST(RemapSharedStringCells, Failures) {
  struct Case {
    std::string sheet;
    std::string message;
  };
  // Index 7 is a proper number past the five entries, while the long run of nines does not fit 64
  // bits and is no index at all. Both C3 cases stand at byte 10, just after the start tag:
  // followed by another byte the sequence is invalid, at the end of the text it is incomplete.
  const std::vector<Case> cases = {
      {"<c r=\"A1\" t=\"s\"><v>7</v></c>", "shared-string cell index 7 is outside the table"},
      {"<c r=\"A1\" t=\"s\"><v>99999999999999999999</v></c>",
       "shared-string cell index is invalid"},
      // Arabic-Indic digits are digits to the pattern but not an index.
      {"<c r=\"A1\" t=\"s\"><v>\xD9\xA1</v></c>", "shared-string cell index is invalid"},
      {"<c t=\"s\"><v>1</v></c>", "worksheet cell has no address"},
      {"<c r=\"A1\" t=\"s\"><v>x</v></c>", "shared-string cell A1 has no index"},
      {"<c r=\"A1\">\xC3</c>", "invalid utf-8 sequence of 1 bytes from index 10"},
      {"<c r=\"A1\">\xC3", "incomplete utf-8 byte sequence from index 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sheet);
    Result<std::optional<std::string>> out = remap_shared_string_cells(c.sheet, {0, 1, 2, 3, 4});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), c.message);
  }
}

}  // namespace
}  // namespace vemora
