#include "workbook/attribute_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/byte_stream.hpp"
#include "testing/assert_ok.hpp"
#include "workbook/xml_text.hpp"

namespace vemora {
namespace {

// The first start or empty tag of `text`, its views kept alive by `reader`.
xml::Event first_tag(xml::Reader& reader) {
  while (true) {
    auto event = reader.next();
    EXPECT_OK(event);
    if (!event.ok() || event->kind == xml::EventKind::Eof) return {};
    if (event->is_tag()) return *event;
  }
}

// A tag of 40 attributes in which every local name stands twice, the later value last.
std::string crowded_tag() {
  std::string tag = "<c xmlns:p=\"u\"";
  for (int i = 19; i >= 0; --i) tag += " n" + std::to_string(i) + "=\"a\"";
  for (int i = 0; i < 20; ++i)
    tag += " p:n" + std::to_string(i) + "=\"b" + std::to_string(i) + "\"";
  return tag + "/>";
}

TEST(AttributeText, EachRepeatedNamePolicy) {
  struct Case {
    std::string tag;
    std::string keep_each;
    std::string last_wins;
  };
  const Case cases[] = {
      {"<sheetProtection/>", "", ""},
      // Sorted by bytes whatever the document order; references and blanks stay raw, the
      // prefix goes, invalid UTF-8 is replaced.
      {"<row r=\"3\" spans=\"1:4\" ht=\"20\" x14ac:dyDescent=\"0.25\" v=\"a&amp;b\" w=\"\xFF\"/>",
       "dyDescent=0.25;ht=20;r=3;spans=1:4;v=a&amp;b;w=\xEF\xBF\xBD",
       "dyDescent=0.25;ht=20;r=3;spans=1:4;v=a&amp;b;w=\xEF\xBF\xBD"},
      // Whole pairs are sorted, not names: "a-b=" sorts before "a=".
      {"<x a=\"1\" a-b=\"2\"/>", "a-b=2;a=1", "a-b=2;a=1"},
      // One local name under two prefixes: two pairs, or the later one.
      {"<f xmlns:x=\"u\" t=\"array\" ref=\"C1:C3\" x:t=\"later\"/>",
       "ref=C1:C3;t=array;t=later;x=u", "ref=C1:C3;t=later;x=u"},
      {"<f xmlns:x=\"u\" x:t=\"first\" t=\"a\"/>", "t=a;t=first;x=u", "t=a;x=u"},
      // Equal pairs under two prefixes.
      {"<f xmlns:x=\"u\" x:t=\"1\" t=\"1\"/>", "t=1;t=1;x=u", "t=1;x=u"},
      // Names that differ only after replacement of invalid bytes count as one.
      {"<f a\xFF=\"1\" a\xFE=\"2\"/>", "a\xEF\xBF\xBD=1;a\xEF\xBF\xBD=2", "a\xEF\xBF\xBD=2"},
  };
  AttributeText text;  // one for every case: nothing of a tag may stay for the next
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    MemoryStream stream(c.tag);
    xml::Reader reader(stream);
    xml::Event tag = first_tag(reader);
    std::string out = "item:";
    ASSERT_OK(text.append(out, tag.attributes(), RepeatedNames::kKeepEach));
    EXPECT_EQ(out, "item:" + c.keep_each);
    out.clear();
    ASSERT_OK(text.append(out, tag.attributes(), RepeatedNames::kLastWins));
    EXPECT_EQ(out, c.last_wins);
    auto one = canonical_attributes(tag, RepeatedNames::kKeepEach);
    ASSERT_OK(one);
    EXPECT_EQ(*one, c.keep_each);
    // The last-wins text is what the attribute map of the same tag gives.
    auto map = element_attributes(tag);
    ASSERT_OK(map);
    EXPECT_EQ(joined_attribute_text(*map), c.last_wins);
  }
}

TEST(AttributeText, ManyRepeatedNames) {
  std::string tag_text = crowded_tag();
  MemoryStream stream(tag_text);
  xml::Reader reader(stream);
  xml::Event tag = first_tag(reader);
  auto last = canonical_attributes(tag, RepeatedNames::kLastWins);
  ASSERT_OK(last);
  auto map = element_attributes(tag);
  ASSERT_OK(map);
  EXPECT_EQ(*last, joined_attribute_text(*map));  // one name in a map, the later value
  EXPECT_NE(last->find("n7=b7"), std::string::npos);
  EXPECT_EQ(last->find("=a"), std::string::npos);
  auto each = canonical_attributes(tag, RepeatedNames::kKeepEach);
  ASSERT_OK(each);
  EXPECT_EQ(std::count(each->begin(), each->end(), ';'), 40);
  EXPECT_NE(each->find("n7=a;n7=b7"), std::string::npos);
}

TEST(AttributeText, AttributeErrorsAppendNothing) {
  const char* tags[] = {"<f a=\"1\" a=\"2\"/>", "<f ref=\"A1\" t=array/>", "<f a=\"1\"b=\"2\"/>"};
  AttributeText text;
  for (const char* tag_text : tags) {
    SCOPED_TRACE(tag_text);
    std::string bytes = tag_text;
    MemoryStream stream(bytes);
    xml::Reader reader(stream);
    xml::Event tag = first_tag(reader);
    auto map = element_attributes(tag);  // the XML reader's text for the faulty attribute
    ASSERT_FALSE(map.ok());
    for (RepeatedNames repeated : {RepeatedNames::kKeepEach, RepeatedNames::kLastWins}) {
      std::string out = "kept";
      Status status = text.append(out, tag.attributes(), repeated);
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error(), map.error());
      EXPECT_EQ(out, "kept");
    }
  }
}

}  // namespace
}  // namespace vemora
