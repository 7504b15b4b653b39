/*
 * Walks relationship elements and turns their targets into package paths by text alone, without
 * checking that a part exists there. The walk hands raw attributes to a visitor and resolves
 * nothing itself. The workbook and worksheet variants share one resolver and differ in the base
 * folder and the error text. The worksheet path helpers only split at the last slash and do not
 * normalize.
 */
#include "workbook/relationships.hpp"

#include <vector>

#include "support/byte_stream.hpp"
#include "support/xml_reader.hpp"
#include "workbook/xml_text.hpp"

namespace vemora {

Status for_each_relationship(std::string_view part_text,
                             const std::function<Status(const RelationshipAttributes&)>& visit) {
  MemoryStream stream(part_text);
  xml::Reader reader(stream);
  while (true) {
    VEMORA_TRY_ASSIGN(xml::Event event, reader.next());
    if (event.kind == xml::EventKind::Eof) return {};
    if (!event.is_tag() || event.local() != "Relationship") continue;
    // Made anew for each element, so an attribute that is absent stays empty instead of keeping
    // the previous element's value.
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

// Segments act as a stack: with folder "xl/worksheets", target "../media/a.png" pops "worksheets"
// and gives "xl/media/a.png", while "../../../a.png" finds the stack empty at the third ".." and
// fails.
Result<std::string> resolve_relationship_target(std::string_view folder, std::string_view target,
                                                const char* unsafe_text) {
  std::string joined;
  std::string_view rest;
  if (!target.empty() && target[0] == '/') {
    size_t first = target.find_first_not_of('/');
    rest = first == std::string_view::npos ? std::string_view() : target.substr(first);
  } else {
    joined.reserve(folder.size() + 1 + target.size());
    joined.append(folder).append("/").append(target);
    // The segments are views into this buffer or into the target, so the buffer is declared
    // outside the branch and must not change until the path is built.
    rest = joined;
  }
  std::vector<std::string_view> segments;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t slash = rest.find('/', start);
    if (slash == std::string_view::npos) slash = rest.size();
    std::string_view segment = rest.substr(start, slash - start);
    if (segment == "..") {
      if (segments.empty()) return error(unsafe_text);
      segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    // After the last segment this is one past the end, which ends the loop.
    start = slash + 1;
  }
  std::string path;
  path.reserve(rest.size());
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i) path.push_back('/');
    path.append(segments[i]);
  }
  // Empty when no segment is left, as for the target "/"; that is not an error.
  return path;
}

Result<std::string> normalize_workbook_target(std::string_view target) {
  return resolve_relationship_target("xl", target, "unsafe workbook relationship target");
}

Result<std::string> normalize_worksheet_target(std::string_view folder, std::string_view target) {
  return resolve_relationship_target(folder, target, kUnsafeRelationshipTarget);
}

// A path such as "/a.xml" gives an empty folder, not an absent one; the resolver then drops the
// empty leading segment.
std::optional<std::string_view> worksheet_folder(std::string_view sheet_path) {
  size_t slash = sheet_path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return sheet_path.substr(0, slash);
}

Result<std::string> worksheet_relationships_path(std::string_view sheet_path) {
  size_t slash = sheet_path.rfind('/');
  if (slash == std::string_view::npos) return error(kInvalidWorksheetPath);
  std::string path;
  // The 12 covers "/_rels/" (7) and ".rels" (5).
  path.reserve(sheet_path.size() + 12);
  path.append(sheet_path.substr(0, slash))
      .append("/_rels/")
      .append(sheet_path.substr(slash + 1))
      .append(".rels");
  return path;
}

}  // namespace vemora
