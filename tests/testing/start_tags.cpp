/*
 * Finds start tags and attribute values by regular expression, each search going on where the last
 * match ended.
 */
#include "testing/start_tags.hpp"

#include <re2/re2.h>

namespace vemora::testing {

std::vector<std::string> start_tags(std::string_view xml, std::string_view name) {
  // White space, a slash or the bracket must follow the name, so "sst" does not match <sstItem>.
  const RE2 tag("(<(?:[^\\s/>:]+:)?" + RE2::QuoteMeta(name) + "(?:[\\s/][^>]*)?>)");
  std::vector<std::string> out;
  re2::StringPiece input(xml.data(), xml.size());
  std::string found;
  while (RE2::FindAndConsume(&input, tag, &found)) out.push_back(found);
  return out;
}

std::vector<std::string> attribute_values(std::string_view tag, std::string_view name) {
  const RE2 attribute("\\s" + RE2::QuoteMeta(name) + "\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)')");
  std::vector<std::string> out;
  re2::StringPiece input(tag.data(), tag.size());
  std::string in_quotes, in_apostrophes;
  while (RE2::FindAndConsume(&input, attribute, &in_quotes, &in_apostrophes)) {
    // The group that took no part in the match comes back empty.
    out.push_back(in_quotes.empty() ? in_apostrophes : in_quotes);
  }
  return out;
}

}  // namespace vemora::testing
