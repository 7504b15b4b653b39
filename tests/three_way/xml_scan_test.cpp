#include "three_way/xml_scan.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "testing/assert_ok.hpp"

namespace vemora {
namespace {

using Texts = std::vector<std::string>;

// A tag as "kind name|attrs|text": its kind, its name as written, its attribute bytes and
// the text from its "<" to its end (which shows where the walk put both offsets).
std::string describe(std::string_view text, const Tag& tag) {
  static const char* const kKinds[] = {"start", "empty", "end"};
  return std::string(kKinds[static_cast<int>(tag.kind)]) + " " + std::string(tag.name) + "|" +
         std::string(tag.attrs) + "|" + std::string(text.substr(tag.begin, tag.end - tag.begin));
}

Texts walk(std::string_view text) {
  Texts out;
  TagWalk tags(text);
  while (std::optional<Tag> tag = tags.next()) out.push_back(describe(text, *tag));
  return out;
}

// The elements of one local name along a text, asked for one after another.
Texts elements(std::string_view text, std::string_view local) {
  Texts out;
  ElementScan scan(text, local);
  for (std::optional<Element> e = scan.element(0); e; e = scan.element(e->end)) {
    out.emplace_back(e->text(text));
  }
  return out;
}

TEST(TagWalk, GivesTheTagsAndPassesOverEverythingElse) {
  struct Case {
    std::string text;
    Texts tags;
  };
  const std::vector<Case> cases = {
      {"<x:ws a='1'><c r=\"A1\"/>text</x:ws>",
       {"start x:ws| a='1'|<x:ws a='1'>", "empty c| r=\"A1\"|<c r=\"A1\"/>", "end x:ws||</x:ws>"}},
      // The declaration, comments, processing instructions, character data sections, a
      // document type declaration and references lie between tags and give none, whatever
      // they hold.
      {"<?xml version=\"1.0\"?><!DOCTYPE ws><!-- <c/> --><?pi <c/> ?><a>&lt;c/&gt;"
       "<![CDATA[<c/></a>]]></a>",
       {"start a||<a>", "end a||</a>"}},
      // A ">" inside a quoted value, in either quote, does not end the tag.
      {"<c a=\"1>2\" b='>'>x</c>", {"start c| a=\"1>2\" b='>'|<c a=\"1>2\" b='>'>", "end c||</c>"}},
      {"<c a='\"/>'/>", {"empty c| a='\"/>'|<c a='\"/>'/>"}},
      // White space before the ">" of an end tag, and after a start tag's name.
      {"<c ></c >\n<c\t/></c\r\n\t>",
       {"start c| |<c >", "end c||</c >", "empty c|\t|<c\t/>", "end c||</c\r\n\t>"}},
      // Names end where the reader's names end.
      {"<c-x/><c.1/><c_1/><x:c/><c\xC3\xA9/>",
       {"empty c-x||<c-x/>", "empty c.1||<c.1/>", "empty c_1||<c_1/>", "empty x:c||<x:c/>",
        "empty c\xC3\xA9||<c\xC3\xA9/>"}},
      {"<c=\"1\"/>", {"empty c|=\"1\"|<c=\"1\"/>"}},
      // A "<" that starts no tag is passed over as text; so is an end tag that does not
      // end at its name.
      {"a < b <= c <\"x\"> </ c> </c x> <a/>", {"empty a||<a/>"}},
      // Markup left open runs to the end of the text.
      {"<a/><c r=\"A1><d/>", {"empty a||<a/>"}},
      {"<a/><c r=\"A1\"", {"empty a||<a/>"}},
      {"<a/><!-- <d/>", {"empty a||<a/>"}},
      {"<a/><![CDATA[ <d/>", {"empty a||<a/>"}},
      {"<a/><? <d/>", {"empty a||<a/>"}},
      {"<a/></d", {"empty a||<a/>"}},
      {"<a/><", {"empty a||<a/>"}},
      // A start tag without its ">" runs to the next ">", as the reader reads it.
      {"<c r=\"A1\"<d/>", {"empty c| r=\"A1\"<d|<c r=\"A1\"<d/>"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(walk(c.text), c.tags);
  }
}

TEST(TagWalk, MovesAndRecordsThePrefixesOfTheNamesItMeets) {
  const std::string_view text = "<a:x><b/><a:y></a:y><:z/><c:z/><b/></a:x>";
  std::vector<std::string_view> prefixes;
  TagWalk walk(text);
  walk.record_prefixes(&prefixes);
  std::optional<Tag> first = walk.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(walk.position(), first->end);
  EXPECT_EQ(first->local(), "x");
  EXPECT_TRUE(first->opens());
  while (walk.next()) {
  }
  EXPECT_EQ(walk.position(), text.size());
  EXPECT_EQ(prefixes, (std::vector<std::string_view>{"a:", "", ":", "c:"}));

  // Moved to a position outside markup, the walk goes on from there.
  walk.move_to(text.find("<c:z/>"));
  std::optional<Tag> moved = walk.next();
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->name, "c:z");
  EXPECT_EQ(moved->kind, TagKind::empty);
}

TEST(StartTagEnd, StepsOverQuotedValues) {
  struct Case {
    std::string text;
    size_t from;
    std::optional<std::string> tag;  // the text up to the end; nothing for npos
  };
  const std::vector<Case> cases = {
      {"<c r=\"A1\">x", 2, "<c r=\"A1\">"},
      {"<c a=\">\" b='\">'>x>", 2, "<c a=\">\" b='\">'>"},
      {"<c/>", 2, "<c/>"},
      {"<c a=\">", 2, std::nullopt},
      {"<c a='x'", 2, std::nullopt},
      // From inside a value the quote closing it opens another.
      {"<c a=\"x>y\">", 6, "<c a=\"x>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const size_t end = start_tag_end(c.text, c.from);
    if (!c.tag) {
      EXPECT_EQ(end, std::string_view::npos);
    } else {
      EXPECT_EQ(c.text.substr(0, end), *c.tag);
    }
  }
}

TEST(XmlNames, EndAndPrefixAsTheReaderReadsThem) {
  for (char c : std::string_view(" \t\r\n/>=\"'<&")) {
    SCOPED_TRACE(static_cast<int>(c));
    EXPECT_TRUE(ends_xml_name(c));
  }
  for (char c : std::string_view("-._:a0\xC2\xA0")) {
    SCOPED_TRACE(static_cast<int>(c));
    EXPECT_FALSE(ends_xml_name(c));
  }
  struct Case {
    const char* name;
    const char* prefix;
  } cases[] = {{"x:c", "x"}, {"c", ""}, {"a:b:c", "a"}, {":c", ""}, {"x:", "x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(name_prefix(c.name), c.prefix);
  }
  // The local name is what follows the first ":".
  struct Local {
    const char* name;
    const char* local;
    bool is;
  } locals[] = {{"c", "c", true},       {"x:c", "c", true},    {"xx:c", "c", true},
                {"a:b:c", "b:c", true}, {"a:b:c", "c", false}, {"cc", "c", false},
                {"x:cc", "c", false},   {"c", "x:c", false},   {"xc", "c", false},
                {"x:", "", true},       {"x", "", false}};
  for (const Local& c : locals) {
    SCOPED_TRACE(std::string(c.name) + " " + c.local);
    EXPECT_EQ(has_local_name(c.name, c.local), c.is);
    EXPECT_EQ(has_local_name(c.name, c.local), xml::local_name(c.name) == c.local);
  }
}

TEST(ElementScan, FindsElementsByLocalNameWhateverThePrefix) {
  struct Case {
    std::string text;
    std::string local;
    Texts found;
  };
  const std::vector<Case> cases = {
      // Other names that begin alike are other elements.
      {"<cx r=\"A1\"/><c\xC3\xA9/><c-x/><c.1>1</c.1><c r=\"A2\"/><c>1</c>",
       "c",
       {"<c r=\"A2\"/>", "<c>1</c>"}},
      {"<rows/><row r=\"1\"/>\n<row>\n</row>", "row", {"<row r=\"1\"/>", "<row>\n</row>"}},
      {"<sst><si><t>a</t></si><si/><si ><t>b</t></si><sis/></sst>",
       "si",
       {"<si><t>a</t></si>", "<si/>", "<si ><t>b</t></si>"}},
      // Any prefix, the root's or not; `<c:chart>` is no c. The end tag is the first of
      // the local name after the start tag.
      {"<x:c r=\"A1\"/><y:c r=\"B1\">1</y:c><c:chart r=\"C1\"></c:chart><c r=\"D1\"></x:c>",
       "c",
       {"<x:c r=\"A1\"/>", "<y:c r=\"B1\">1</y:c>", "<c r=\"D1\"></x:c>"}},
      {"<c:a>x</c:a><c:a>x</c:a>", "c", {}},
      {"<c:a>x</c:a><c r=\"A1\"/><c:a>y</c:a><c r=\"B1\"/>",
       "c",
       {"<c r=\"A1\"/>", "<c r=\"B1\"/>"}},
      // A ">" in a quoted value is no end of the start tag.
      {"<c r=\"A1\" x=\"a>b\"><v>1</v></c>", "c", {"<c r=\"A1\" x=\"a>b\"><v>1</v></c>"}},
      // End tags with white space before their ">"; a name that goes on is another's.
      {"<c r=\"A1\"><v>1</v></cx></c\t><c/>", "c", {"<c r=\"A1\"><v>1</v></cx></c\t>", "<c/>"}},
      // Tags inside comments and character data sections are text.
      {"<!-- <c/> --><c><![CDATA[</c>]]></c>", "c", {"<c><![CDATA[</c>]]></c>"}},
      // An unclosed element runs to the next end tag of its name; a start tag that none
      // follows is no element, and neither is any after it.
      {"<c r=\"A1\"><c r=\"B1\"><v>1</v></c><c r=\"C1\"><c r=\"D1\"/><c><c/>",
       "c",
       {"<c r=\"A1\"><c r=\"B1\"><v>1</v></c>"}},
      // Start tags sharing one ">".
      {"<c <c <c a>x", "c", {}},
      {"<c <c <c a/>x</c>", "c", {"<c <c <c a/>"}},
      {"<c <c a>x</c><c>", "c", {"<c <c a>x</c>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(elements(c.text, c.local), c.found);
  }
}

TEST(ElementScan, GivesTheOffsetsOfAnElementAndItsParts) {
  const std::string_view text = "<?xml?><x:sst count='1'><x:si><t>a</t></x:si ><x:si/></x:sst>";
  ElementScan scan(text, "si");
  std::optional<Element> si = scan.element(0);
  ASSERT_TRUE(si.has_value());
  EXPECT_FALSE(si->is_empty());
  EXPECT_EQ(si->text(text), "<x:si><t>a</t></x:si >");
  EXPECT_EQ(si->body(text), "<t>a</t>");
  EXPECT_EQ(si->open_tag(text), "<x:si");
  EXPECT_EQ(si->close_tag(text), "</x:si >");
  std::optional<Element> empty = scan.element(si->end);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->is_empty());
  EXPECT_EQ(empty->text(text), "<x:si/>");
  EXPECT_EQ(empty->body(text), "");
  EXPECT_EQ(empty->open_tag(text), "<x:si/");
  EXPECT_EQ(empty->close_tag(text), "");
  EXPECT_FALSE(scan.element(empty->end).has_value());

  // A start tag first, then its element.
  ElementScan sst(text, "sst");
  std::optional<Tag> open = sst.start_tag(0);
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(text.substr(open->begin, open->end - open->begin), "<x:sst count='1'>");
  EXPECT_EQ(open->attrs, " count='1'");
  std::optional<Element> whole = sst.finish(*open);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->body(text), "<x:si><t>a</t></x:si ><x:si/>");
  EXPECT_EQ(whole->end, text.size());

  // Asked from a later position the scan starts over there.
  ElementScan t(text, "t");
  EXPECT_FALSE(t.start_tag(text.find("</t>")).has_value());
  EXPECT_TRUE(t.start_tag(0).has_value());
}

TEST(AppendTextContent, ReadsTextAsTheCellStreamDoes) {
  struct Case {
    std::string content;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"12", "12"},
      {"", ""},
      {"a&amp;b&lt;&gt;&quot;&apos;", "a&b<>\"'"},
      {"&#49;&#x32;", "12"},
      // Another name is kept as written.
      {"&nbsp;", "&nbsp;"},
      {"<![CDATA[<1&amp;>]]>2", "<1&amp;>2"},
      {"1<!-- c -->2<?pi x?>3", "123"},
      // Tags are passed over, their quoted values too.
      {"1<b x=\"<2>\">3</b >4<br/>", "134"},
      {"  \r\n ", "  \r\n "},
      // Markup left open ends the text.
      {"1<!-- 2", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    std::string out = "=";
    EXPECT_OK(append_text_content(out, c.content));
    EXPECT_EQ(out, "=" + c.text);
  }
  for (std::string_view bad : {"&#0;", "&#xZZ;", "&\xFF;"}) {
    SCOPED_TRACE(bad);
    std::string out;
    EXPECT_FALSE(append_text_content(out, bad).ok());
  }
}

TEST(AppendEscapedText, ReadsBackAsWritten) {
  std::string out = "=";
  append_escaped_text(out, "a&b<c>d\"e'f&amp;");
  EXPECT_EQ(out, "=a&amp;b&lt;c&gt;d\"e'f&amp;amp;");

  // Any text of the characters that matter reads back as the text.
  static const char* const kPieces[] = {"&",    "<", ">", "]]>",     "&amp;",
                                        "<!--", "x", " ", "\xC3\xA9"};
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::string text;
    for (int i = rng() % 12; i > 0; --i) text += kPieces[rng() % std::size(kPieces)];
    SCOPED_TRACE(text);
    std::string escaped;
    append_escaped_text(escaped, text);
    std::string read;
    ASSERT_OK(append_text_content(read, escaped));
    EXPECT_EQ(read, text);
  }
}

TEST(ElementNames, MovedToAnotherPrefixOrToTheirLocalNames) {
  struct Case {
    std::string text;
    std::string from;
    std::string to;
    std::string moved;
  };
  const std::vector<Case> cases = {
      {"<x:row r=\"1\"><x:c r=\"A1\"><y:v>1</y:v></x:c></x:row >", "x", "",
       "<row r=\"1\"><c r=\"A1\"><y:v>1</y:v></c></row >"},
      // Only element names move: attribute names and values, text, comments and character
      // data stay as written.
      {"<row x:a=\"<c>\"><c/>c <!-- <c/> --><![CDATA[<c/>]]><x:c/></row>", "", "x",
       "<x:row x:a=\"<c>\"><x:c/>c <!-- <c/> --><![CDATA[<c/>]]><x:c/></x:row>"},
      {"<x:c><xx:c/></x:c\t>", "x", "y", "<y:c><xx:c/></y:c\t>"},
      {"<c/>", "x", "y", "<c/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " from " + c.from + " to " + c.to);
    EXPECT_EQ(move_element_prefix(c.text, c.from, c.to), c.moved);
  }
  // A name whose local part would read otherwise standing alone (another local name, other
  // markup, no name) stays as written.
  EXPECT_EQ(local_names_only("<x:row a:r=\"1\"><y:c r=\"A1\"/><c/><a:b:c></a:b:c><x:?p/><x:/></x:row>"),
            "<row a:r=\"1\"><c r=\"A1\"/><c/><a:b:c></a:b:c><x:?p/><x:/></row>");
  EXPECT_EQ(move_element_prefix("<x:c:c/><x:!a/><x:c/>", "x", ""), "<x:c:c/><x:!a/><c/>");
  EXPECT_EQ(local_names_only("<row><!-- <x:c/> --></row>"), "<row><!-- <x:c/> --></row>");
}

TEST(TagAttributes, ReadsEveryXmlSpellingWithItsOffsets) {
  // Each attribute as "name=value@lead-begin-end".
  auto read = [](std::string_view tag) {
    Texts out;
    TagAttributes attributes(tag);
    while (std::optional<TagAttribute> a = attributes.next()) {
      out.push_back(std::string(a->name) + "=" + std::string(a->value) + "@" +
                    std::to_string(a->lead) + "-" + std::to_string(a->begin) + "-" +
                    std::to_string(a->end));
    }
    return out;
  };
  struct Case {
    const char* tag;
    Texts attributes;
  } cases[] = {
      {R"(<c r="A1" s="2">)", {"r=A1@2-3-9", "s=2@9-10-15"}},
      {R"(<c r = 'A1'  s="2"/>)", {"r=A1@2-3-11", "s=2@11-13-18"}},
      {"<x:c\n\tr\r\n=\n\"A1\"", {"r=A1@4-6-15"}},
      {R"(<c r="A1" x:r='q"u'/)", {"r=A1@2-3-9", "x:r=q\"u@9-10-19"}},
      {R"(<c a=">" b="/>"/>)", {"a=>@2-3-8", "b=/>@8-9-15"}},
      {R"(<c/>)", {}},
      {R"(<c>)", {}},
      {R"(c r="A1")", {"r=A1@1-2-8"}},
      // What the XML reader refuses is passed over: no value, no quotes, a repeated name,
      // a value run on into the next name (which is read), an unclosed value (which ends
      // the attributes).
      {R"(<c a b="1" c=2 d= e="3" b="4" f="5>)", {"b=1@4-5-10", "e=3@17-18-23"}},
      {R"(<c r="A1"s="2" t="3">)", {"s=2@9-9-14", "t=3@14-15-20"}},
      {R"(<c r="A1" s='2)", {"r=A1@2-3-9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(read(c.tag), c.attributes);
  }
  EXPECT_FALSE(find_attribute(R"(<c xr="1" r:x="2">)", "r").has_value());
  EXPECT_EQ(find_attribute(R"(<c xr="1" r = "2">)", "r")->value, "2");
  EXPECT_EQ(find_attribute(R"(<c x:r="1" r="2">)", "x:r")->value, "1");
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
      // Quoted ">" and "count=" inside another value are no attribute of that name.
      {R"(<xf a="> count='1'" count="2")", false, R"(<xf a="> count='1'" count="9")",
       R"(<xf a="> count='1'")"},
      {R"(<xf a="count=&quot;1&quot;")", false, R"(<xf a="count=&quot;1&quot;" count="9")",
       R"(<xf a="count=&quot;1&quot;")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    std::string with = "=";
    std::string without = "=";
    append_with_attribute(with, c.tag, "count", "9", c.first_only);
    append_without_attribute(without, c.tag, "count", c.first_only);
    EXPECT_EQ(with, std::string("=") + c.with);
    EXPECT_EQ(without, std::string("=") + c.without);
  }
}

}  // namespace
}  // namespace vemora
