/*
 * Reads the workbook part and its relationships into memory, turns the relationships into a map
 * from id to package path, then walks the workbook's XML and joins each sheet element to its path
 * through that map. The relationships must be complete before the walk, because a sheet whose id
 * is not in the map ends the read with an error. The path map for a whole file is built on top of
 * this list.
 */
#include "workbook/sheet_list.hpp"

#include <unordered_set>

#include "support/byte_stream.hpp"
#include "support/utf8.hpp"
#include "workbook/package.hpp"
#include "workbook/relationships.hpp"
#include "workbook/xml_text.hpp"

namespace vemora {

namespace {

constexpr std::string_view kWorkbookPart = "xl/workbook.xml";
constexpr std::string_view kWorkbookRelationshipsPart = "xl/_rels/workbook.xml.rels";

using RelationshipMap = std::map<std::string, std::string, std::less<>>;

Result<RelationshipMap> read_relationships(std::string_view text) {
  RelationshipMap relationships;
  VEMORA_TRY(for_each_relationship(text, [&](const RelationshipAttributes& r) -> Status {
    // An incomplete relationship is passed over here; it becomes an error only if a sheet asks for
    // its id.
    if (!r.id || !r.target) return {};
    // An external target (a web address, another file) names no part of this package.
    if (r.is_external()) return {};
    VEMORA_TRY_ASSIGN(std::string path, normalize_workbook_target(utf8_lossy(*r.target)));
    // A later relationship with the same id replaces the earlier one.
    relationships.insert_or_assign(utf8_lossy(*r.id), std::move(path));
    return {};
  }));
  return relationships;
}

}  // namespace

Result<std::vector<SheetEntry>> read_sheet_list(const zip::Archive& package) {
  VEMORA_TRY_ASSIGN(std::string workbook, read_part_string(package, kWorkbookPart));
  VEMORA_TRY_ASSIGN(std::string rels, read_part_string(package, kWorkbookRelationshipsPart));
  VEMORA_TRY_ASSIGN(RelationshipMap relationships, read_relationships(rels));

  std::vector<SheetEntry> sheets;
  std::unordered_set<std::string> parts;
  MemoryStream stream(workbook);
  xml::Reader reader(stream);
  while (true) {
    VEMORA_TRY_ASSIGN(xml::Event event, reader.next());
    if (event.kind == xml::EventKind::Eof) break;
    if (!event.is_tag() || event.local() != "sheet") continue;
    // Views of the current tag, so they are copied out before the reader moves on.
    std::optional<std::string_view> name, id;
    xml::AttributeIterator attributes = event.attributes();
    while (true) {
      VEMORA_TRY_ASSIGN(std::optional<xml::Attribute> attribute, attributes.next());
      if (!attribute) break;
      // Comparing local names lets "r:id" match whatever its prefix, while "sheetId" does not
      // match.
      std::string_view local = xml::local_name(attribute->key);
      if (local == "name") {
        name = attribute->value;
      } else if (local == "id") {
        id = attribute->value;
      }
    }
    if (!name) return error("worksheet is missing a name");
    if (!id) return error("worksheet is missing a relationship");
    std::string id_text = utf8_lossy(*id);
    auto it = relationships.find(id_text);
    if (it == relationships.end()) return error("worksheet relationship not found: " + id_text);
    // No spreadsheet program lets two sheets share one part; comparing such a list would
    // read the part once per sheet.
    if (!parts.insert(it->second).second) {
      return error("worksheet part is named by more than one sheet: " + it->second);
    }
    sheets.push_back(SheetEntry{utf8_lossy(*name), it->second});
  }
  return sheets;
}

Result<SheetPathMap> load_sheet_paths(const std::string& path) {
  VEMORA_TRY_ASSIGN(zip::Archive package, zip::Archive::open_file(path));
  VEMORA_TRY(validate_archive_limits(package));
  VEMORA_TRY_ASSIGN(std::vector<SheetEntry> sheets, read_sheet_list(package));
  SheetPathMap map;
  // The map is ordered by name, so workbook order is lost here.
  for (SheetEntry& sheet : sheets)
    map.insert_or_assign(std::move(sheet.name), std::move(sheet.path));
  return map;
}

}  // namespace vemora
