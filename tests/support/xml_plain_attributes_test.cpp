#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/xml_reader.hpp"

namespace vemora::xml {
namespace {

// What the attribute iterator makes of a list: "key=value" per attribute, or the first
// error text.
std::vector<std::string> iterate(std::string_view attrs, std::string& failure) {
  std::vector<std::string> out;
  AttributeIterator it(attrs);
  for (;;) {
    Result<std::optional<Attribute>> next = it.next();
    if (!next.ok()) {
      failure = next.error();
      return out;
    }
    if (!*next) return out;
    out.push_back(std::string((*next)->key) + "=" + std::string((*next)->value));
  }
}

// The fast split either agrees with the iterator exactly or declines the list.
TEST(SplitPlainAttributes, AgreesWithTheIteratorOrDeclines) {
  struct Case {
    std::string attrs;
    bool plain;
  };
  const Case cases[] = {
      {"", true},
      {" r=\"B12\" s=\"2\" t=\"s\"", true},
      {"\tr='A1'\n  x:s = \"3\" ", true},
      {" r=\"a>b\" t=\"x y\"", true},
      {" a=\"\" b=''", true},
      {" r=\"A1\" r=\"A2\"", false},                // repeated name
      {" r=\"A1\"s=\"2\"", false},                  // no blank after the value
      {" r=A1", false},                             // unquoted
      {" r", false},                                // no value
      {" r=\"A1", false},                           // no closing quote
      {" =\"A1\"", false},                          // no name
      {" a=\"1\" b=\"2\" c=\"3\" d=\"4\"", false},  // more than the capacity below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attrs);
    Attribute split[3];
    std::optional<size_t> count = split_plain_attributes(c.attrs, split, 3);
    EXPECT_EQ(count.has_value(), c.plain);
    std::string failure;
    std::vector<std::string> iterated = iterate(c.attrs, failure);
    if (count) {
      EXPECT_EQ(failure, "");
      std::vector<std::string> got;
      for (size_t i = 0; i < *count; ++i) {
        got.push_back(std::string(split[i].key) + "=" + std::string(split[i].value));
      }
      EXPECT_EQ(got, iterated);
    } else {
      EXPECT_TRUE(!failure.empty() || iterated.size() > 3);
    }
  }
}

}  // namespace
}  // namespace vemora::xml
