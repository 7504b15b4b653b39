/*
 * Copies a tag's attributes into reused pair buffers, then sorts and joins views of the pairs that
 * stand, so the output stays untouched until every attribute has been read.
 */
#include "workbook/attribute_text.hpp"

#include <algorithm>

#include "support/utf8.hpp"

namespace vemora {

Status AttributeText::append(std::string& out, xml::AttributeIterator attributes,
                             RepeatedNames repeated) {
  size_t count = 0;
  while (true) {
    VEMORA_TRY_ASSIGN(std::optional<xml::Attribute> attribute, attributes.next());
    if (!attribute) break;
    // Entries past count are left over from earlier, larger tags and must not be read.
    if (count == pairs_.size()) {
      pairs_.emplace_back();
      name_sizes_.push_back(0);
    }
    std::string& pair = pairs_[count];
    pair.clear();
    append_utf8_lossy(pair, xml::local_name(attribute->key));
    name_sizes_[count] = static_cast<uint32_t>(pair.size());
    pair.push_back('=');
    append_utf8_lossy(pair, attribute->value);
    ++count;
  }

  // Views are taken only now, because growing pairs_ can move its strings and leave earlier views
  // dangling.
  kept_.clear();
  if (repeated == RepeatedNames::kLastWins && count > 1) {
    auto name = [this](uint32_t i) { return std::string_view(pairs_[i]).substr(0, name_sizes_[i]); };
    by_name_.clear();
    for (uint32_t i = 0; i < count; ++i) by_name_.push_back(i);
    // Equal names keep document order, so the last of each run is the one that stands.
    std::stable_sort(by_name_.begin(), by_name_.end(),
                     [&](uint32_t a, uint32_t b) { return name(a) < name(b); });
    for (size_t k = 0; k < count; ++k) {
      // With a:x="1" before b:x="2", the run is x=1, x=2: the first is skipped and x=2 kept.
      if (k + 1 < count && name(by_name_[k]) == name(by_name_[k + 1])) continue;
      kept_.push_back(pairs_[by_name_[k]]);
    }
  } else {
    for (size_t i = 0; i < count; ++i) kept_.push_back(pairs_[i]);
  }
  append_sorted_pairs(out, kept_);
  return {};
}

Result<std::string> canonical_attributes(xml::AttributeIterator attributes,
                                         RepeatedNames repeated) {
  AttributeText text;
  std::string out;
  VEMORA_TRY(text.append(out, std::move(attributes), repeated));
  return out;
}

void append_sorted_pairs(std::string& out, std::vector<std::string_view>& pairs) {
  // Whole pairs are compared, so name order does not carry over: "a-b=1" precedes "a=1" because
  // "-" sorts below "=".
  std::sort(pairs.begin(), pairs.end());
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i) out.push_back(';');
    out.append(pairs[i]);
  }
}

}  // namespace vemora
