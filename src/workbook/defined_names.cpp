/*
 * Reads the workbook part in one pass and gathers an entry for each definedName element that
 * closes. A start tag fixes the key and opens collection, text and reference events build the
 * value, and the end tag stores the pair. The optional key is also the state flag: while it is
 * empty, character data is dropped.
 */
#include "workbook/defined_names.hpp"

#include <optional>

#include "support/byte_stream.hpp"
#include "support/utf8.hpp"
#include "support/xml_reader.hpp"
#include "workbook/attribute_text.hpp"
#include "workbook/package.hpp"
#include "workbook/xml_text.hpp"

namespace vemora {

namespace {

constexpr std::string_view kWorkbookPart = "xl/workbook.xml";
constexpr std::string_view kKeySeparator = " · ";

Result<std::string> defined_name_key(const xml::Event& tag) {
  VEMORA_TRY_ASSIGN(std::string attributes, canonical_attributes(tag, RepeatedNames::kKeepEach));
  std::optional<std::string> name;
  xml::AttributeIterator iterator = tag.attributes();
  while (!name) {
    // canonical_attributes has seen every attribute without a fault.
    VEMORA_TRY_ASSIGN(std::optional<xml::Attribute> attribute, iterator.next());
    if (!attribute) break;
    if (xml::local_name(attribute->key) == "name") name = utf8_lossy(attribute->value);
  }
  // Only a missing attribute takes the placeholder; an empty name attribute stays an empty name,
  // so its key begins with the separator.
  std::string key = name ? std::move(*name) : std::string(kUnnamedDefinedName);
  key.append(kKeySeparator).append(attributes);
  return key;
}

}  // namespace

Result<DefinedNameMap> read_defined_names(const zip::Archive& package) {
  VEMORA_TRY_ASSIGN(std::string text, read_part_string(package, kWorkbookPart));
  DefinedNameMap names;
  MemoryStream stream(text);
  xml::Reader reader(stream);
  std::optional<std::string> pending;  // key of the defined name being read
  std::string collected;               // its text so far; the part is UTF-8 already
  while (true) {
    VEMORA_TRY_ASSIGN(xml::Event event, reader.next());
    switch (event.kind) {
      case xml::EventKind::Start:
        if (event.local() == "definedName") {
          VEMORA_TRY_ASSIGN(std::string key, defined_name_key(event));
          pending = std::move(key);
          // The end tag leaves the buffer filled, so without this the previous name's formula
          // would lead the next one's.
          collected.clear();
        }
        break;
      case xml::EventKind::Text:
        if (pending) collected.append(event.text);
        break;
      case xml::EventKind::GeneralRef:
        if (pending) VEMORA_TRY(append_general_ref(collected, event.text));
        break;
      case xml::EventKind::End:
        if (event.local() == "definedName" && pending) {
          names.insert_or_assign(std::move(*pending), utf8_lossy(collected));
          // A moved-from optional still holds a value; the reset is what stops text after the
          // element from being collected.
          pending.reset();
        }
        break;
      case xml::EventKind::Eof:
        return names;
      default:
        break;
    }
  }
}

}  // namespace vemora
