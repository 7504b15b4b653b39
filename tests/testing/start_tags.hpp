// Start tags and their attributes read out of a part's text, for tests that check how a
// written part spells an element: how many times it writes an attribute, and with what
// value, whatever the quotes and the white space around "=".
//
//   std::vector<std::string> roots = start_tags(table, "sst");   // <sst ...> or <x:sst ...>
//   EXPECT_EQ(attribute_values(roots.at(0), "count"), (std::vector<std::string>{"3"}));
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vemora::testing {

// The start tags (empty elements included) of the elements named `name`, with any prefix
// or none, in the order written.
std::vector<std::string> start_tags(std::string_view xml, std::string_view name);

// The values of every attribute `name` (no prefix) of a start tag, in the order written.
std::vector<std::string> attribute_values(std::string_view tag, std::string_view name);

}  // namespace vemora::testing
