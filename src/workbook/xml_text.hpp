// XML text helpers shared by every reader of the package: the one rule that turns an
// entity or character reference into text, and a start tag's attributes as a map from
// local name to raw value.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "support/xml_reader.hpp"

namespace vemora {

// The text of one general reference, given the bytes between "&" and ";": a character
// reference ("#65", "#x41") gives its character; lt, gt, amp, apos and quot give their
// characters; any other name is kept literally as "&{name};". Errors:
// "cannot decode input using UTF-8: {}" for a name that is not UTF-8, and
// "invalid character reference: {}" for a malformed or forbidden character reference.
Result<std::string> resolve_general_ref(std::string_view name);

// As resolve_general_ref, appending the text to `out` (nothing is appended on error).
Status append_general_ref(std::string& out, std::string_view name);

// Line ends as an XML reader reads them: every CR LF becomes LF, then every remaining CR.
std::string unify_line_ends(std::string text);

// Attributes of a start or empty tag by local name; values raw (references not decoded),
// both converted to text with invalid UTF-8 replaced. A later attribute with the same
// local name replaces the earlier one. An attribute syntax error is the XML reader's text.
using AttributeMap = std::map<std::string, std::string, std::less<>>;
Result<AttributeMap> element_attributes(xml::AttributeIterator attributes);
inline Result<AttributeMap> element_attributes(const xml::Event& tag) {
  return element_attributes(tag.attributes());
}

// The canonical attribute text (attribute_text.hpp) of the entries of `map`, for readers
// that take some attributes out of the map first.
std::string joined_attribute_text(const AttributeMap& map);

}  // namespace vemora
