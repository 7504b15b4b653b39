/*
 * Checks how two highlight fills, and the cell formats that use them, are added to the text of a
 * styles part. Raw text goes through add_highlight_styles and the result is compared with the
 * exact text expected, while the returned map gives the new format's index for a key. The green
 * fill takes the index equal to the old number of fills and the yellow one the index after it, so
 * a wrong count would point formats at the wrong fill. For that reason count_fill_elements is also
 * tested alone, and against the XML reader on random bodies.
 */
#include "annotate/highlight_styles.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/byte_stream.hpp"
#include "support/xml_reader.hpp"
#include "testing/assert_ok.hpp"

namespace vemora {
namespace {

// Kept as std::string so that the expectations can be joined with +. Green goes with a false flag,
// yellow with a true one.
const std::string kGreen(kMovedCellFill);
const std::string kYellow(kChangedCellFill);

// Builds both inputs and expectations, so a comparison of whole texts also proves that everything
// outside the two arguments is untouched. The cellStyleXfs collection holds an xf of its own:
// taking it for a cell format would shift the new indexes or change the wrong count.
std::string styles(std::string_view fills, std::string_view xfs) {
  return std::string(R"(<?xml version="1.0"?><styleSheet><fonts count="1"><font/></fonts>)") +
         std::string(fills) + R"(<cellStyleXfs count="1"><xf fillId="0"/></cellStyleXfs>)" +
         std::string(xfs) + "<dxfs/></styleSheet>";
}

// Flattens the map into one string, so a single comparison covers its size, its keys and its
// indexes. Style 1 with a true flag at index 3 becomes "1y>3;", and entries follow the map's key
// order.
std::string map_text(const std::map<HighlightKey, uint32_t>& map) {
  std::string s;
  for (const auto& [key, index] : map)
    s += std::to_string(key.style_index) + (key.flag ? "y" : "g") + ">" + std::to_string(index) +
         ";";
  return s;
}

TEST(HighlightStyles, AppendsTwoFillsAndOneFormatPerKey) {
  const std::string fills =
      R"(<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>)";
  const std::string xfs =
      R"(<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/><xf numFmtId="14" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs>)";
  // Two fills exist, so green becomes fill 2 and yellow fill 3. Two formats exist, so the copies
  // of formats 0 and 1 become formats 2 and 3, keeping their other attributes.
  Result<HighlightStyles> r = add_highlight_styles(styles(fills, xfs), {{0, false}, {1, true}});
  ASSERT_OK(r);
  EXPECT_EQ(
      r->text,
      styles(
          R"(<fills count="4"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>)" +
              kGreen + kYellow + "</fills>",
          R"(<cellXfs count="4"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/><xf numFmtId="14" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>)"
          R"(<xf numFmtId="0" fontId="0" fillId="2" borderId="0" xfId="0" applyFill="1"/>)"
          R"(<xf numFmtId="14" fontId="0" fillId="3" borderId="0" xfId="0" applyNumberFormat="1" applyFill="1"/></cellXfs>)"));
  EXPECT_EQ(map_text(r->new_formats), "0g>2;1y>3;");
}

// Each case has a single record, so its copy is always format 1, while fillId depends on the fills
// before it: seven fills and a true flag give 7 + 1 = 8. In the case declaring count="9" only
// three fills are present, and the expected fillId is 3, so the index comes from the elements and
// not from the declared count.
TEST(HighlightStyles, RecordsCopiedWithTheirFill) {
  struct Case {
    const char* fills;
    const char* record;
    bool flag;
    const char* expected;
  } cases[] = {
      // No fillId: appended, then applyFill.
      {"<fills><fill/><fill/></fills>", R"(<xf numFmtId="0" fontId="0" borderId="0" xfId="0"/>)",
       false, R"(<xf numFmtId="0" fontId="0" borderId="0" xfId="0" fillId="2" applyFill="1"/>)"},
      // Both replaced in place, a child element kept.
      {"<fills><fill/><fill/><fill/><fill/><fill/><fill/><fill/></fills>",
       R"(<xf numFmtId="0" fontId="1" fillId="5" borderId="0" xfId="0" applyFill="0"><alignment wrapText="1"/></xf>)",
       true,
       R"(<xf numFmtId="0" fontId="1" fillId="8" borderId="0" xfId="0" applyFill="1"><alignment wrapText="1"/></xf>)"},
      // White space of any kind before the attribute goes with it.
      {"<fills>\n <fill>\n</fill>\n</fills>", "<xf\n  fillId=\"0\"\tapplyFill=\"1\" />", true,
       "<xf fillId=\"2\" applyFill=\"1\" />"},
      // Fill elements counted whole, self-closing ones included; a fill in an
      // attribute's name does not count.
      {R"(<fills count="9"><fill/><fill><patternFill/></fill><fill/><fillx/></fills>)",
       R"(<xf fillId="1"/>)", false, R"(<xf fillId="3" applyFill="1"/>)"},
      // Values in apostrophes are replaced in place, never written twice; a fill of any
      // prefix counts, and an element of another name with that prefix does not.
      {"<fills count='1'><fill/><c:fill></c:fill><c:fills/></fills>",
       "<xf numFmtId='0' fillId='0' applyFill='0'/>", true,
       R"(<xf numFmtId='0' fillId="3" applyFill="1"/>)"},
      // A ">" inside a quoted value belongs to the record's start tag.
      {"<fills><fill/></fills>", R"(<xf fillId="0" y:n="a>b"><alignment/></xf>)", false,
       R"(<xf fillId="1" y:n="a>b" applyFill="1"><alignment/></xf>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    std::string xfs = std::string("<cellXfs>") + c.record + "</cellXfs>";
    Result<HighlightStyles> r = add_highlight_styles(styles(c.fills, xfs), {{0, c.flag}});
    ASSERT_OK(r);
    // The source record must stay unchanged in front of its copy, since existing cells refer to
    // formats by position. The collection starts without a count here and must gain one.
    std::string expected_xfs =
        std::string(R"(<cellXfs count="2">)") + c.record + c.expected + "</cellXfs>";
    // Only the cellXfs part is searched for; the whole text is printed on failure to show what was
    // written instead.
    EXPECT_NE(r->text.find(expected_xfs), std::string::npos) << r->text;
    EXPECT_EQ(map_text(r->new_formats), std::string(c.flag ? "0y>1;" : "0g>1;"));
  }
}

TEST(HighlightStyles, KeysNumberedInOrderAndAnEmptySetStillAddsTheFills) {
  std::string five = "<cellXfs count=\"5\">";
  for (int i = 0; i < 5; ++i) five += "<xf numFmtId=\"" + std::to_string(i) + "\"/>";
  five += "</cellXfs>";
  // The keys are given out of order on purpose. Numbering follows the style index and then the
  // flag, false before true, so after five existing formats the new ones are 5, 6 and 7. Style 3
  // is copied twice, once for each fill.
  Result<HighlightStyles> r = add_highlight_styles(
      styles("<fills count=\"1\"><fill/></fills>", five), {{3, true}, {0, true}, {3, false}});
  ASSERT_OK(r);
  EXPECT_EQ(map_text(r->new_formats), "0y>5;3g>6;3y>7;");
  EXPECT_NE(
      r->text.find(
          R"(<xf numFmtId="0" fillId="2" applyFill="1"/><xf numFmtId="3" fillId="1" applyFill="1"/><xf numFmtId="3" fillId="2" applyFill="1"/></cellXfs>)"),
      std::string::npos);

  // Without keys the fill count still rises from 1 to 3, but cellXfs must come back exactly as it
  // was.
  Result<HighlightStyles> empty =
      add_highlight_styles(styles("<fills count=\"1\"><fill/></fills>", five), {});
  ASSERT_OK(empty);
  EXPECT_TRUE(empty->new_formats.empty());
  EXPECT_EQ(empty->text,
            styles("<fills count=\"3\"><fill/>" + kGreen + kYellow + "</fills>", five));
}

TEST(HighlightStyles, Failures) {
  const std::string fills = "<fills count=\"1\"><fill/></fills>";
  const std::string xfs = "<cellXfs count=\"1\"><xf/></cellXfs>";
  // The key matters only in the last case, where five records allow indexes 0 to 4 and 5 is the
  // first one outside. The two texts with broken UTF-8 also lack a fills collection, so they show
  // that the encoding error is the one reported. Its index counts bytes: the three of the opening
  // tag come first.
  struct Case {
    std::string styles;
    uint32_t key;
    const char* message;
  } cases[] = {
      {"<a>\xFF</a>", 0, "invalid utf-8 sequence of 1 bytes from index 3"},
      {"<a>\xE3\x80", 0, "incomplete utf-8 byte sequence from index 3"},
      {styles("<fills count=\"0\"/>", xfs), 0, "styles.xml has no fills collection"},
      {styles("<fillsx></fillsx>", xfs), 0, "styles.xml has no fills collection"},
      {styles(fills, "<cellXfs/>"), 0, "styles.xml has no cellXfs collection"},
      // A start tag left open takes the collection's end tag with it.
      {styles(fills, "<cellXfs><xf </cellXfs>"), 0, "styles.xml has no cellXfs collection"},
      {styles(fills, "<cellXfs><xf><alignment/></cellXfs>"), 0,
       "cell format closing tag is missing"},
      {styles(fills, "<cellXfs>\n</cellXfs>"), 0, "styles.xml has no cell format records"},
      {styles(fills, "<cellXfs><xf/><xf/><xf/><xf/><xf/></cellXfs>"), 5,
       "cell style index 5 is outside styles.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Result<HighlightStyles> r = add_highlight_styles(c.styles, {{c.key, false}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.message);
  }
  // No records fails even without keys.
  Result<HighlightStyles> none = add_highlight_styles(styles(fills, "<cellXfs></cellXfs>"), {});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "styles.xml has no cell format records");
}

// An opening fill counts once its end tag is found, and the scan goes on after that end tag. In
// the last case the first start tag runs to the first ">" and closes itself, giving one; the next
// also swallows a second "<fill" but has an end tag, giving two.
TEST(CountFillElements, CountsClosedAndSelfClosingFills) {
  struct Case {
    std::string body;
    size_t count;
  } cases[] = {
      {"", 0},
      {"<fill/><fill><patternFill/></fill>", 2},
      {"<fills/><fillx/><fill\n/>", 1},
      // A start tag that never ends does not count, and no fill after it does.
      {"<fill>", 0},
      {"<fill><fill><fill><fill/><fill/>", 0},
      {"<fill/><x:fill/><fill>", 2},
      {"<fill><fill></fill><fill>", 1},
      // Start tags sharing one ">".
      {"<fill <fill <fill a>", 0},
      {"<fill <fill/><fill <fill a>x</fill>", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(count_fill_elements(c.body), c.count);
  }
}

TEST(CountFillElements, CountsWhatTheXmlReaderReads) {
  // Random bodies of fill pieces that the XML reader reads without a fault, with no fill
  // inside another: the fills are the collection's children whose local name is fill.
  const char* const pieces[] = {"<fill/>", "<fill>", "</fill>", "<x:fill>", "</x:fill>",
                                "<fills/>", "<fill a='>'/>", "<fill-x/>", "<fill.1/>", "<!--<fill/>-->",
                                "<![CDATA[<fill/>]]>", "x", " ", "<?fill?>", "<p:fill/>"};
  // The fixed seed makes the bodies the same on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  int checked = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string body;
    // Joins 0 to 23 pieces without regard to nesting, so many bodies are not well formed and are
    // dropped further down.
    for (size_t n = rng() % 24; n > 0; --n) body += pieces[rng() % std::size(pieces)];
    const std::string part = "<fills>" + body + "</fills>";
    MemoryStream bytes(part);
    xml::Reader reader(bytes);
    size_t expected = 0;
    // Number of elements open around the current event. The fills wrapper raises it to 1, so a
    // fill that is its direct child is met at depth 1.
    size_t depth = 0;
    bool read = true;
    for (;;) {
      Result<xml::Event> ev = reader.next();
      if (!ev.ok()) {
        read = false;
        break;
      }
      if (ev->kind == xml::EventKind::Eof || !read) break;
      if (ev->is_tag() && ev->local() == "fill") {
        // A fill met deeper, such as one inside another fill, rules the body out. This must be
        // tested before the depth is raised for the tag itself.
        if (depth != 1) read = false;
        ++expected;
      }
      if (ev->kind == xml::EventKind::Start) ++depth;
      if (ev->kind == xml::EventKind::End) --depth;
    }
    // The comparison holds only for bodies that the reader accepts and that have no nested fill.
    if (!read) continue;
    SCOPED_TRACE(body);
    ++checked;
    ASSERT_EQ(count_fill_elements(body), expected);
  }
  // Guards against a test that passes because nearly every body was skipped.
  EXPECT_GT(checked, 100);
}

// The prefix must reach the added fills and the elements inside them, so they are spelled out here
// instead of using kGreen and kYellow, which have none. The copied record keeps its own prefix and
// its separate end tag.
TEST(HighlightStyles, PrefixedStylesPart) {
  const std::string head =
      R"(<x:styleSheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
  const std::string text = head +
                           R"(<x:fills count="1"><x:fill><x:patternFill/></x:fill></x:fills>)"
                           R"(<x:cellXfs count="1"><x:xf fillId="0"></x:xf></x:cellXfs>)"
                           "</x:styleSheet>";
  Result<HighlightStyles> r = add_highlight_styles(text, {{0, true}});
  ASSERT_OK(r);
  EXPECT_EQ(
      r->text,
      head +
          R"(<x:fills count="3"><x:fill><x:patternFill/></x:fill>)"
          R"(<x:fill><x:patternFill patternType="solid"><x:fgColor rgb="FFC6EFCE"/><x:bgColor indexed="64"/></x:patternFill></x:fill>)"
          R"(<x:fill><x:patternFill patternType="solid"><x:fgColor rgb="FFFFEB9C"/><x:bgColor indexed="64"/></x:patternFill></x:fill></x:fills>)"
          R"(<x:cellXfs count="2"><x:xf fillId="0"></x:xf><x:xf fillId="2" applyFill="1"></x:xf></x:cellXfs>)"
          "</x:styleSheet>");
  EXPECT_EQ(map_text(r->new_formats), "0y>1;");

  // Collections are found by their local name, whatever the root's prefix; the added fills
  // are named as their collection is, and the end tags stay as written.
  Result<HighlightStyles> unprefixed = add_highlight_styles(
      head + "<fills><fill/></fills ><cellXfs><x:xf/></cellXfs></x:styleSheet>", {{0, false}});
  // The two collections have no prefix although the root and the record do, so the fills are added
  // without one while the copy remains x:xf. One fill and a false flag give fillId 1.
  ASSERT_OK(unprefixed);
  EXPECT_EQ(unprefixed->text, head + "<fills count=\"3\"><fill/>" + kGreen + kYellow +
                                  "</fills ><cellXfs count=\"2\"><x:xf/>"
                                  "<x:xf fillId=\"1\" applyFill=\"1\"/></cellXfs></x:styleSheet>");
}

// Only the count attribute is rewritten, with one space before it and double quotes; other
// attributes and white space before the closing ">" stay as written. A longer name such as xcount
// is not a match, so count is appended after it.
TEST(SetCountAttribute, SetsOrAppendsTheCount) {
  struct Case {
    const char* tag;
    uint32_t value;
    const char* expected;
  } cases[] = {
      {R"(<fills count="2">)", 4, R"(<fills count="4">)"},
      {"<cellXfs>", 3, R"(<cellXfs count="3">)"},
      {R"(<fills count="2" x="1">)", 4, R"(<fills count="4" x="1">)"},
      // A repeated attribute is refused as the XML reader refuses it: only the first is read.
      {"<fills\n count=\"\" count=\"7\">", 0, R"(<fills count="0" count="7">)"},
      // However the attribute is spelled.
      {"<fills count = \"2\"\n>", 4, "<fills count=\"4\"\n>"},
      {"<fills\tcount\n=\n'2' x = '1'>", 4, "<fills count=\"4\" x = '1'>"},
      {R"(<fills xcount="2">)", 1, R"(<fills xcount="2" count="1">)"},
      {"<fills count='2'>", 4, R"(<fills count="4">)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    Result<std::string> r = set_count_attribute(c.tag, c.value);
    ASSERT_OK(r);
    EXPECT_EQ(*r, c.expected);
  }
  // A start tag without its ">" is an error rather than something to be completed.
  Result<std::string> bad = set_count_attribute("<fills", 1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "style collection opening tag is malformed");
}

}  // namespace
}  // namespace vemora
