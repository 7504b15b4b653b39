/*
 * Checks how general references and tag attributes are turned into text. References go through
 * resolve_general_ref, which returns the text, and append_general_ref, which adds it to an
 * existing string; tables pair each name with the exact text or error message. Attributes need a
 * parsed tag first, so first_tag drives an xml::Reader over a MemoryStream until it meets one, and
 * element_attributes turns that event into a map. Error texts are compared whole, so a change of
 * wording fails here.
 */
#include "workbook/xml_text.hpp"

#include <gtest/gtest.h>

#include "support/byte_stream.hpp"
#include "testing/assert_ok.hpp"

namespace vemora {
namespace {

TEST(GeneralRef, ResolvesReferences) {
  struct Case {
    std::string name;
    std::string expected;
  };
  // A name that starts with # is a code point, decimal or, after a lower-case x, hexadecimal. #65
  // and #x41 both give 65, the letter A, and leading zeros change nothing. D7FF and E000 are the
  // code points on either side of the surrogate range.
  const Case cases[] = {
      {"lt", "<"},
      {"gt", ">"},
      {"amp", "&"},
      {"apos", "'"},
      {"quot", "\""},
      {"#65", "A"},
      {"#x41", "A"},
      {"#x4a", "J"},
      {"#0065", "A"},
      {"#x1F600", "\xF0\x9F\x98\x80"},
      {"#xD7FF", "\xED\x9F\xBF"},
      {"#xE000", "\xEE\x80\x80"},
      {"#x10FFFF", "\xF4\x8F\xBF\xBF"},
      {"#1", "\x01"},  // control characters other than zero are accepted
      // Unknown names, other letter cases and the empty name stay literal.
      {"nbsp", "&nbsp;"},
      {"AMP", "&AMP;"},
      {"", "&;"},
      {"\xED\x95\x9C", "&\xED\x95\x9C;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = resolve_general_ref(c.name);
    ASSERT_OK(text);
    EXPECT_EQ(*text, c.expected);
  }
}

TEST(GeneralRef, RejectsBadReferences) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const std::string bad = "invalid character reference: ";
  // An upper-case X does not mark hexadecimal, so #X41 fails at its X as a bad decimal digit.
  // 4294967296 is 2 to the power 32, one more than 32 bits hold. 55296 and 57343 are D800 and
  // DFFF, the two ends of the surrogate range.
  const Case cases[] = {
      {"#", bad + "cannot parse integer from empty string"},
      {"#x", bad + "cannot parse integer from empty string"},
      {"#-5", bad + "unexpected number sign"},
      {"#+5", bad + "unexpected number sign"},
      {"#x-1", bad + "unexpected number sign"},
      {"#X41", bad + "invalid digit found in string"},
      {"#12a", bad + "invalid digit found in string"},
      {"#xG", bad + "invalid digit found in string"},
      {"#4294967296", bad + "number too large to fit in target type"},
      {"#x100000000", bad + "number too large to fit in target type"},
      {"#0", bad + "0x0 character is not permitted in XML"},
      {"#x0", bad + "0x0 character is not permitted in XML"},
      {"#xD800", bad + "`55296` is not a valid codepoint"},
      {"#xDFFF", bad + "`57343` is not a valid codepoint"},
      {"#x110000", bad + "`1114112` is not a valid codepoint"},
      {"a\xFF", "cannot decode input using UTF-8: invalid utf-8 sequence of 1 bytes from index 1"},
      {"#\xC3", "cannot decode input using UTF-8: incomplete utf-8 byte sequence from index 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = resolve_general_ref(c.name);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error(), c.expected);
  }
}

TEST(GeneralRef, AppendLeavesOutputUntouchedOnError) {
  std::string out = "keep";
  EXPECT_FALSE(append_general_ref(out, "#0").ok());
  EXPECT_EQ(out, "keep");
  EXPECT_OK(append_general_ref(out, "amp"));
  EXPECT_EQ(out, "keep&");
}

// The first start or empty tag of `xml`.
xml::Event first_tag(xml::Reader& reader) {
  // An error and the end of input both give a default event; the error is also recorded as a test
  // failure.
  while (true) {
    auto event = reader.next();
    EXPECT_OK(event);
    if (!event.ok() || event->kind == xml::EventKind::Eof) return {};
    if (event->is_tag()) {
      return *event;
    }
  }
}

TEST(ElementAttributes, MapsLocalNamesToRawValues) {
  std::string text =
      "<f xmlns:x=\"u\" t=\"array\" ref=\"C1:C3\" x:aca=\"a&amp;b\" bad=\"\xFF\" x:t=\"later\"/>";
  MemoryStream stream(text);
  xml::Reader reader(stream);
  auto map = element_attributes(first_tag(reader));
  ASSERT_OK(map);
  // A later attribute with the same local name wins; values stay raw. The namespace
  // declaration is an attribute like any other, with the local name "x".
  AttributeMap expected{
      {"x", "u"}, {"t", "later"}, {"ref", "C1:C3"}, {"aca", "a&amp;b"}, {"bad", "\xEF\xBF\xBD"}};
  EXPECT_EQ(*map, expected);
  // The joined text is ordered by name, not by place in the tag: x comes first there and last
  // here.
  EXPECT_EQ(joined_attribute_text(*map), "aca=a&amp;b;bad=\xEF\xBF\xBD;ref=C1:C3;t=later;x=u");
}

TEST(ElementAttributes, ReportsTheReadersAttributeError) {
  // One fault per tag: a repeated name, a value without quotes, no space between two attributes.
  const char* tags[] = {"<f a=\"1\" a=\"2\"/>", "<f ref=\"A1\" t=array/>", "<f a=\"1\"b=\"2\"/>"};
  for (const char* tag : tags) {
    SCOPED_TRACE(tag);
    std::string text = tag;
    MemoryStream stream(text);
    xml::Reader reader(stream);
    xml::Event event = first_tag(reader);
    // The text is the one the attribute iterator gives for the faulty attribute.
    xml::AttributeIterator attributes = event.attributes();
    std::string reader_text;
    // Reaching the end without an error leaves the text empty, which the assertion after the loop
    // reports.
    while (reader_text.empty()) {
      auto attribute = attributes.next();
      if (!attribute.ok())
        reader_text = attribute.error();
      else if (!*attribute)
        break;
    }
    ASSERT_FALSE(reader_text.empty());
    auto map = element_attributes(event);
    ASSERT_FALSE(map.ok());
    EXPECT_EQ(map.error(), reader_text);
  }
}

}  // namespace
}  // namespace vemora
