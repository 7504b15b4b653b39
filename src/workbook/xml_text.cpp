/*
 * Turns XML references, attributes and line ends into plain text. References go through
 * append_general_ref, which either appends a result or returns an error with the output untouched;
 * resolve_general_ref wraps it with a fresh string. Attributes become a map keyed by local name,
 * which joined_attribute_text can flatten into one text.
 */
#include "workbook/xml_text.hpp"

#include <cstdint>
#include <optional>

#include "support/utf8.hpp"
#include "workbook/attribute_text.hpp"

namespace vemora {

namespace {

// Parses the digits of a character reference in `base`; nullopt and `reason` on failure.
std::optional<uint32_t> parse_reference_number(std::string_view digits, unsigned base,
                                               const char*& reason) {
  // Tested first so that a sign gets its own message instead of the loop's invalid digit one.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    reason = "unexpected number sign";
    return std::nullopt;
  }
  if (digits.empty()) {
    reason = "cannot parse integer from empty string";
    return std::nullopt;
  }
  uint64_t value = 0;
  for (char c : digits) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      reason = "invalid digit found in string";
      return std::nullopt;
    }
    // This cannot wrap: value is at most UINT32_MAX here, so the product fits in 64 bits.
    // "4294967296" reaches 429496729, then 4294967296, and is refused.
    value = value * base + d;
    if (value > UINT32_MAX) {
      reason = "number too large to fit in target type";
      return std::nullopt;
    }
  }
  return static_cast<uint32_t>(value);
}

Status append_character_reference(std::string& out, std::string_view number) {
  const char* reason = nullptr;
  std::optional<uint32_t> value;
  // Only a lower-case x selects hexadecimal: "x41" gives 4 * 16 + 1 = 65, while "X41" is read as
  // decimal and fails on its first character.
  if (!number.empty() && number[0] == 'x') {
    value = parse_reference_number(number.substr(1), 16, reason);
  } else {
    value = parse_reference_number(number, 10, reason);
  }
  if (!value) return error(std::string("invalid character reference: ") + reason);
  uint32_t cp = *value;
  if (cp == 0) return error("invalid character reference: 0x0 character is not permitted in XML");
  // Surrogates and values past the Unicode range are refused before anything is written to `out`.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    return error("invalid character reference: `" + std::to_string(cp) +
                 "` is not a valid codepoint");
  }
  append_code_point(out, static_cast<char32_t>(cp));
  return {};
}

}  // namespace

Status append_general_ref(std::string& out, std::string_view name) {
  if (auto fault = utf8_error(name)) {
    return error("cannot decode input using UTF-8: " + *fault);
  }
  if (!name.empty() && name[0] == '#') return append_character_reference(out, name.substr(1));
  if (name == "lt") {
    out.push_back('<');
  } else if (name == "gt") {
    out.push_back('>');
  } else if (name == "amp") {
    out.push_back('&');
  } else if (name == "apos") {
    out.push_back('\'');
  } else if (name == "quot") {
    out.push_back('"');
  } else {
    out.push_back('&');
    out.append(name);
    out.push_back(';');
  }
  return {};
}

Result<std::string> resolve_general_ref(std::string_view name) {
  std::string out;
  VEMORA_TRY(append_general_ref(out, name));
  return out;
}

Result<AttributeMap> element_attributes(xml::AttributeIterator attributes) {
  AttributeMap map;
  std::string key;
  while (true) {
    VEMORA_TRY_ASSIGN(std::optional<xml::Attribute> attribute, attributes.next());
    if (!attribute) break;
    key.clear();
    append_utf8_lossy(key, xml::local_name(attribute->key));
    auto it = map.find(key);
    if (it == map.end()) it = map.emplace(key, std::string()).first;
    // Cleared because the append adds to what is there; a repeated local name, such as "a:id"
    // after "id", would otherwise join both values.
    it->second.clear();
    append_utf8_lossy(it->second, attribute->value);
  }
  return map;
}

std::string joined_attribute_text(const AttributeMap& map) {
  std::vector<std::string> pairs;
  pairs.reserve(map.size());
  for (const auto& [key, value] : map) {
    std::string& text = pairs.emplace_back();
    text.reserve(key.size() + 1 + value.size());
    text.append(key).push_back('=');
    text.append(value);
  }
  // The views point into the strings of `pairs`, so they are taken once it is complete, and it
  // must outlive them.
  std::vector<std::string_view> views(pairs.begin(), pairs.end());
  std::string out;
  append_sorted_pairs(out, views);
  return out;
}

// Compacts in place: `out` never passes `i`, so no unread byte is overwritten. "a\r\nb\r" becomes
// "a\nb\n", five bytes shrinking to four.
std::string unify_line_ends(std::string text) {
  size_t out = 0;
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c == '\r') {
      if (i + 1 < n && text[i + 1] == '\n') ++i;
      c = '\n';
    }
    text[out++] = c;
  }
  text.resize(out);
  return text;
}

}  // namespace vemora
