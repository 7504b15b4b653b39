/*
 * Checks how a worksheet's layout elements, hyperlinks and protection are read from an in-memory
 * package, and how hyperlinks are then resolved to targets. Layout elements become sorted strings,
 * so two sheets can be compared whatever their element order, while hyperlinks stay as references
 * in document order. Resolving is a second step that joins those references with the sheet's
 * relationships part, so its tests pass references in directly. A combined reader is held against
 * the two separate ones.
 */
#include "workbook/sheet_layout.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "testing/assert_ok.hpp"
#include "testing/package_builder.hpp"
#include "workbook/protections.hpp"

namespace vemora {
namespace {

using testing::PackageBuilder;
using testing::worksheet_xml;

constexpr const char* kSheetPath = "xl/worksheets/sheet1.xml";
// The resolver is given only the worksheet path and has to derive this one: the file name moves
// into a _rels folder beside it and gains .rels. If the two constants stop matching, the
// relationship ids in these tests no longer resolve.
constexpr const char* kRelsPath = "xl/worksheets/_rels/sheet1.xml.rels";

zip::Archive open(const PackageBuilder& builder) {
  auto archive = zip::Archive::open_memory(builder.build());
  EXPECT_OK(archive);
  return std::move(archive).value();
}

zip::Archive sheet_package(const std::string& worksheet) {
  return open(PackageBuilder().add(kSheetPath, worksheet));
}

std::string rels(const std::string& relationships) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
         relationships + "</Relationships>";
}

constexpr const char* kHyperlinkType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";

// The values are inserted as they stand, so the caller must escape XML characters itself, as the
// target with two query parameters does.
std::string relationship(const std::string& id, const std::string& target,
                         const std::string& type = kHyperlinkType) {
  return "<Relationship Id=\"" + id + "\" Type=\"" + type + "\" Target=\"" + target +
         "\" TargetMode=\"External\"/>";
}

TEST(SheetLayout, LayoutElementsBecomeSortedItems) {
  std::string sheet = worksheet_xml(
      R"(<row r="1"><c r="A1" s="2" t="s"><v>0</v></c></row>)"
      R"(<row r="2" spans="1:3"><c r="A2"><v>1</v></c></row>)"
      R"(<row r="3" spans="1:4" ht="20" x14ac:dyDescent="0.25"/>)",
      R"(<mergeCells count="2"><mergeCell ref="A1:B1"/><mergeCell ref="A1:B1"/></mergeCells>)"
      R"(<autoFilter ref="A1:C3"><filterColumn colId="0"/></autoFilter>)"
      R"(<printOptions/>)"
      R"(<pageMargins left="0.7" right="0.7"/>)"
      R"(<pageSetup orientation="landscape" r:id="rId1"/>)"
      R"(<headerFooter><oddHeader>&amp;C Title</oddHeader></headerFooter>)",
      R"(<sheetPr codeName="Sheet1"/><sheetViews><sheetView workbookViewId="0">)"
      R"(<pane xSplit="1" state="frozen"/><selection activeCell="B2" sqref="B2"/>)"
      R"(</sheetView></sheetViews><sheetFormatPr defaultRowHeight="15"/>)"
      R"(<cols><col min="1" max="1" width="12" customWidth="1"/></cols>)");
  auto layout = read_sheet_layout(sheet_package(sheet), kSheetPath);
  ASSERT_OK(layout);
  // An item is the element's local name, a colon and its attributes sorted by local name. Row 3
  // has r, spans, ht and x14ac:dyDescent in that order, which become dyDescent, ht, r, spans. Row
  // 1 has only "r" and gives no item, the repeated merge is kept twice, and printOptions counts
  // even without attributes.
  const std::vector<std::string> expected = {
      "autoFilter:ref=A1:C3",
      "col:customWidth=1;max=1;min=1;width=12",
      "headerFooter:",
      "mergeCell:ref=A1:B1",
      "mergeCell:ref=A1:B1",
      "pageMargins:left=0.7;right=0.7",
      "pageSetup:id=rId1;orientation=landscape",
      "pane:state=frozen;xSplit=1",
      "printOptions:",
      "row:dyDescent=0.25;ht=20;r=3;spans=1:4",
      "row:r=2;spans=1:3",
      "selection:activeCell=B2;sqref=B2",
      "sheetFormatPr:defaultRowHeight=15",
      "sheetPr:codeName=Sheet1",
  };
  EXPECT_EQ(layout->items, expected);
  EXPECT_TRUE(layout->hyperlinks.empty());
}

TEST(SheetLayout, ItemsDoNotDependOnDocumentOrder) {
  // The two sheets differ in the order of merges and columns and also in the order of attributes
  // within a row and a column, so the lists match only if both levels are sorted.
  std::string first = worksheet_xml(R"(<row r="1" ht="9"/>)",
                                    R"(<mergeCells><mergeCell ref="A1:B2"/>)"
                                    R"(<mergeCell ref="C1:D2"/></mergeCells>)",
                                    R"(<cols><col min="2" max="2"/><col max="1" min="1"/></cols>)");
  std::string second =
      worksheet_xml(R"(<row ht="9" r="1"/>)",
                    R"(<mergeCells><mergeCell ref="C1:D2"/>)"
                    R"(<mergeCell ref="A1:B2"/></mergeCells>)",
                    R"(<cols><col min="1" max="1"/><col max="2" min="2"/></cols>)");
  auto a = read_sheet_layout(sheet_package(first), kSheetPath);
  auto b = read_sheet_layout(sheet_package(second), kSheetPath);
  ASSERT_OK(a);
  ASSERT_OK(b);
  // One row, two merges and two columns make five. Without this count the comparison below could
  // pass on two empty lists.
  EXPECT_EQ(a->items.size(), 5u);
  EXPECT_EQ(a->items, b->items);
}

TEST(SheetLayout, HyperlinkElementsInDocumentOrder) {
  std::string sheet = worksheet_xml(
      "", R"(<hyperlinks><hyperlink ref="B2" r:id="rId1" display="x"/>)"
          R"(<hyperlink location="Sheet2!A1"/>)"  // no ref: dropped
          R"(<hyperlink ref="A1" location="Sheet2!A1"/>)"
          R"(<hyperlink ref="C3"/>)"
          R"(<x:hyperlink ref="D4" r:id="rId1" id="rId2" location="a" x:location="b"/>)"
          R"(</hyperlinks>)");
  auto layout = read_sheet_layout(sheet_package(sheet), kSheetPath);
  ASSERT_OK(layout);
  // The links stay unsorted, B2 before A1, and the order matters to resolving, where the later of
  // two links on one cell wins. An absent attribute is nullopt rather than an empty string. Names
  // are matched without their prefix, so x:hyperlink counts as a link and "r:id" competes with
  // "id".
  const std::vector<HyperlinkRef> expected = {
      {"B2", "rId1", std::nullopt},
      {"A1", std::nullopt, "Sheet2!A1"},
      {"C3", std::nullopt, std::nullopt},
      {"D4", "rId2", "b"},  // of two attributes with one local name the later wins
  };
  EXPECT_EQ(layout->hyperlinks, expected);
  EXPECT_TRUE(layout->items.empty());
}

TEST(SheetLayout, Errors) {
  struct Case {
    const char* worksheet;
    const char* expected;  // error text, or "" for success
  };
  // Positions are byte offsets from zero. In the first case the two opening tags take 11 bytes
  // each, so the wrong end tag is at 22. In the last, 39 bytes come before "&bad", among them the
  // "u" element, whose attributes without values go unreported.
  const Case cases[] = {
      {"<worksheet><sheetData></worksheet>",
       "mismatched end tag: expected `</sheetData>`, found `</worksheet>` at position 22"},
      {R"(<worksheet><row r="1" r="2"/></worksheet>)", "attribute `r` is repeated"},
      {R"(<worksheet><row r="1" spans/></worksheet>)", "attribute `spans` has no value"},
      {R"(<worksheet><mergeCell ref="A1" ref="A2"/></worksheet>)", "attribute `ref` is repeated"},
      {R"(<worksheet><hyperlink ref="A1" ref="A2"/></worksheet>)", "attribute `ref` is repeated"},
      // Elements that are not examined, and rows with fewer than two attributes, are not.
      {R"(<worksheet><row spans/><c r="A1" r="A1"/><dimension ref ref/></worksheet>)", ""},
      // Markup that is not examined is still read as XML.
      {"<worksheet><ext><a/></b><pageSetup/></worksheet>",
       "mismatched end tag: expected `</ext>`, found `</b>` at position 20"},
      {"<worksheet><!-- x --><?p?>&amp;<u a a/>&bad</worksheet>",
       "unterminated reference `&bad` at position 39"},
  };
  std::string blanks;
  for (int i = 0; i < 20000; ++i) blanks += "<a/><!--b-->";
  const std::string long_runs[] = {
      "<worksheet>" + blanks + R"(<row r="1" ht="9" a a/>)" + "</worksheet>",
      "<worksheet>" + blanks + "<a></worksheet>",
  };
  // These cases hold bare pointers into long_runs, which therefore has to live until the loop
  // below is done. The filler is 20,000 times 12 bytes, so with the 11-byte root tag and the
  // 3-byte "<a>" the wrong end tag stands at 240,014.
  const Case long_cases[] = {
      {long_runs[0].c_str(), "attribute `a` has no value"},
      {long_runs[1].c_str(),
       "mismatched end tag: expected `</a>`, found `</worksheet>` at position 240014"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.insert(all.end(), std::begin(long_cases), std::end(long_cases));
  for (const Case& c : all) {
    SCOPED_TRACE(std::string(c.worksheet).substr(0, 80));
    auto layout = read_sheet_layout(sheet_package(c.worksheet), kSheetPath);
    EXPECT_EQ(layout.ok() ? "" : layout.error(), c.expected);
  }
  auto missing = read_sheet_layout(sheet_package("<worksheet/>"), "xl/worksheets/sheet2.xml");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "specified file not found in archive");
}

TEST(SheetLayout, OnePassGivesWhatTheTwoReadersGive) {
  const std::string worksheets[] = {
      worksheet_xml(R"(<row r="1" ht="9"/>)"),
      worksheet_xml("", R"(<sheetProtection sheet="1" objects="0"/><mergeCells>)"
                        R"(<mergeCell ref="A1:B1"/></mergeCells>)"),
      worksheet_xml("", R"(<sheetProtection/><sheetProtection sheet="1"/>)"),
      worksheet_xml("", R"(<x:sheetProtection a='1&amp;'/><SheetProtection b="2"/>)"),
      // The protection's own fault is the protection's outcome; the layout still reads.
      worksheet_xml(R"(<row r="1" ht="9"/>)", R"(<sheetProtection sheet="1" sheet="1"/>)"),
      worksheet_xml("", R"(<sheetProtection sheet="1"/><sheetProtection x x/>)"),
  };
  for (const std::string& sheet : worksheets) {
    SCOPED_TRACE(sheet);
    zip::Archive package = sheet_package(sheet);
    auto both = read_sheet_layout_and_protection(package, kSheetPath);
    auto layout = read_sheet_layout(package, kSheetPath);
    auto protection = read_sheet_protection(package, kSheetPath);
    // The combined read must succeed even where sheetProtection repeats an attribute. Protection
    // is a result of its own inside the combined one, so its status is compared separately below.
    ASSERT_OK(both);
    ASSERT_OK(layout);
    EXPECT_EQ(both->layout.items, layout->items);
    ASSERT_EQ(both->protection.ok(), protection.ok());
    if (protection.ok()) {
      EXPECT_EQ(*both->protection, *protection);
    } else {
      EXPECT_EQ(both->protection.error(), protection.error());
    }
  }
  // A fault of the layout is the error of the whole pass.
  auto broken = read_sheet_layout_and_protection(
      sheet_package(R"(<worksheet><sheetProtection sheet="1"/><col a a/></worksheet>)"),
      kSheetPath);
  // The protection element is well formed here, but "col" is examined for the layout, so its bare
  // attribute fails the read and no protection result comes back either.
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "attribute `a` has no value");
}

TEST(SheetLayout, ResolvesHyperlinkTargets) {
  // rId4 has a type that shares only its last segment with the usual hyperlink type, and in
  // capitals, yet A7 resolves through it. rId6 has neither a type nor a target mode, and A9 gets
  // no entry.
  const std::string rels_part = rels(
      relationship("rId1", "docs/report.pdf") +
      relationship("rId2", "https://example.com/?a=1&amp;b=2") +
      relationship("rId3", "../media/image1.png",
                   "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image") +
      relationship("rId4", "HTTP://UPPER/", "urn:X/HYPERLINK") + relationship("rId5", "old.pdf") +
      relationship("rId5", "new.pdf") + R"(<Relationship Id="rId6" Target="untyped.pdf"/>)");
  const std::vector<HyperlinkRef> links = {
      {"A1", "rId1", std::nullopt},
      {"A2", "rId1", "Page2"},
      {"A3", "rId1", ""},
      {"A4", "rId2", std::nullopt},
      {"A5", "rId3", "Sheet1!A1"},  // an image relationship: nothing, location or not
      {"A6", "rId9", "Sheet1!A1"},  // no such relationship: nothing
      {"A7", "rId4", std::nullopt},
      {"A8", "rId5", std::nullopt},
      {"A9", "rId6", std::nullopt},
      {"B2", std::nullopt, "Sheet2!A1"},
      {"B3", std::nullopt, ""},
      {"B4", std::nullopt, std::nullopt},
      {"C1", std::nullopt, "first"},
      {"C1", std::nullopt, "second"},
  };
  zip::Archive package =
      open(PackageBuilder().add(kSheetPath, "<worksheet/>").add(kRelsPath, rels_part));
  auto map = resolve_sheet_hyperlinks(package, kSheetPath, links);
  ASSERT_OK(map);
  // A location is joined to the target with "#", as in A2, but the empty one of A3 adds nothing.
  // Without an id the location alone gives "#Sheet2!A1" for B2, and an empty one gives B3 no
  // entry. Targets keep their references undecoded, as A4 shows, and of the two rId5 relationships
  // the later one is used for A8.
  const HyperlinkMap expected = {
      {"A1", "docs/report.pdf"}, {"A2", "docs/report.pdf#Page2"},
      {"A3", "docs/report.pdf"}, {"A4", "https://example.com/?a=1&amp;b=2"},
      {"A7", "HTTP://UPPER/"},   {"A8", "new.pdf"},
      {"B2", "#Sheet2!A1"},      {"C1", "#second"},
  };
  EXPECT_EQ(*map, expected);

  // Without a relationships part only the bare locations resolve.
  zip::Archive bare = sheet_package("<worksheet/>");
  auto without = resolve_sheet_hyperlinks(bare, kSheetPath, links);
  ASSERT_OK(without);
  // A2 also has a location, but its id finds no relationship and the location is not used as a
  // fallback. The parentheses keep the commas of the map from splitting the macro's arguments.
  EXPECT_EQ(*without, (HyperlinkMap{{"B2", "#Sheet2!A1"}, {"C1", "#second"}}));
}

TEST(SheetLayout, HyperlinkResolutionErrors) {
  const std::vector<HyperlinkRef> one = {{"A1", "rId1", std::nullopt}};
  struct Case {
    std::string sheet_path;
    std::optional<std::string> rels_part;
    std::vector<HyperlinkRef> links;
    std::string expected;  // error text, or "" for success
  };
  // "<Relationships>" is 15 bytes and "<Relationship>" 14, which puts the wrong end tag at 29 and
  // the invalid byte at index 15. The repeated Id is an error although the link asks for rId1,
  // which is neither of its values.
  const Case cases[] = {
      {"sheet1.xml", std::nullopt, {}, ""},  // nothing to resolve: the path is not examined
      {"sheet1.xml", std::nullopt, one, "invalid worksheet path"},
      {kSheetPath, "<Relationships><Relationship></Relationships>", one,
       "mismatched end tag: expected `</Relationship>`, found `</Relationships>` at position 29"},
      {kSheetPath, R"(<Relationships><Relationship Id="a" Id="b"/></Relationships>)", one,
       "attribute `Id` is repeated"},
      {kSheetPath, std::string("<Relationships>\xff</Relationships>"), one,
       "invalid utf-8 sequence of 1 bytes from index 15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    PackageBuilder builder;
    builder.add(kSheetPath, "<worksheet/>");
    // Cases without a relationships part are settled before one is needed, by the empty list of
    // links or by the path.
    if (c.rels_part) builder.add(kRelsPath, *c.rels_part);
    zip::Archive package = open(builder);
    auto map = resolve_sheet_hyperlinks(package, c.sheet_path, c.links);
    EXPECT_EQ(map.ok() ? "" : map.error(), c.expected);
  }
}

}  // namespace
}  // namespace vemora
