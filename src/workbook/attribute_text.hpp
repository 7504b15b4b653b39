// Canonical attribute texts: the attributes of one tag as "{local name}={raw value}" pairs
// (references not decoded, invalid UTF-8 replaced), sorted by bytes and joined with ";", so
// that two tags compare equal whatever the order of their attributes. Readers differ only
// in what a local name written twice under two prefixes means, and say so.
//
//   AttributeText text;  // one per reader, reused from tag to tag
//   std::string item = "col:";
//   VEMORA_TRY(text.append(item, tag.attributes(), RepeatedNames::kKeepEach));
//   // item == "col:max=2;min=1;width=9" for <col width="9" min="1" max="2"/>
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "support/xml_reader.hpp"

namespace vemora {

// What a local name that stands twice in one tag (under two prefixes) gives.
enum class RepeatedNames : uint8_t {
  kKeepEach,  // a pair for each attribute
  kLastWins,  // one pair: the later attribute replaces the earlier one
};

// The canonical text of tag after tag, with its pair storage kept between them.
class AttributeText {
 public:
  // Appends the canonical text of `attributes` to `out` (nothing for a tag without
  // attributes). On an attribute error, the XML reader's text, nothing is appended.
  Status append(std::string& out, xml::AttributeIterator attributes, RepeatedNames repeated);

 private:
  std::vector<std::string> pairs_;    // the first `count` hold this tag's pairs
  std::vector<uint32_t> name_sizes_;  // bytes of the name that begins each pair
  std::vector<uint32_t> by_name_;     // pair indices, for finding repeated names
  std::vector<std::string_view> kept_;
};

// The canonical text of one tag.
Result<std::string> canonical_attributes(xml::AttributeIterator attributes,
                                         RepeatedNames repeated);
inline Result<std::string> canonical_attributes(const xml::Event& tag, RepeatedNames repeated) {
  return canonical_attributes(tag.attributes(), repeated);
}

// Sorts `pairs` by bytes and appends them to `out` joined with ";": the last step of every
// canonical text, for readers that build their pairs another way.
void append_sorted_pairs(std::string& out, std::vector<std::string_view>& pairs);

}  // namespace vemora
