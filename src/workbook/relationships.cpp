#include "workbook/relationships.hpp"

#include "support/byte_stream.hpp"
#include "support/xml_reader.hpp"

namespace vemora {

Status for_each_relationship(std::string_view part_text,
                             const std::function<Status(const RelationshipAttributes&)>& visit) {
  MemoryStream stream(part_text);
  xml::Reader reader(stream);
  while (true) {
    VEMORA_TRY_ASSIGN(xml::Event event, reader.next());
    if (event.kind == xml::EventKind::Eof) return {};
    bool tag = event.kind == xml::EventKind::Start || event.kind == xml::EventKind::Empty;
    if (!tag || event.local() != "Relationship") continue;
    RelationshipAttributes found;
    xml::AttributeIterator attributes = event.attributes();
    while (true) {
      VEMORA_TRY_ASSIGN(std::optional<xml::Attribute> attribute, attributes.next());
      if (!attribute) break;
      std::string_view name = xml::local_name(attribute->key);
      if (name == "Id") {
        found.id = attribute->value;
      } else if (name == "Type") {
        found.type = attribute->value;
      } else if (name == "Target") {
        found.target = attribute->value;
      } else if (name == "TargetMode") {
        found.mode = attribute->value;
      }
    }
    VEMORA_TRY(visit(found));
  }
}

}  // namespace vemora
