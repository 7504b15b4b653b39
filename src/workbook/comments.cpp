#include "workbook/comments.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "support/byte_stream.hpp"
#include "support/unicode_case.hpp"
#include "support/utf8.hpp"
#include "support/xml_reader.hpp"
#include "workbook/package.hpp"
#include "workbook/relationships.hpp"
#include "workbook/xml_text.hpp"

namespace vemora {

namespace {

bool is_comment_element(std::string_view local) {
  return local == "comment" || local == "threadedComment";
}

// One relationship of the worksheet that names a part of the package.
struct Relationship {
  std::string type;  // lower-cased
  std::string path;  // normalised package path
};

Result<std::vector<Relationship>> read_relationships(std::string_view text,
                                                     std::string_view folder) {
  std::vector<Relationship> relationships;
  VEMORA_TRY(for_each_relationship(text, [&](const RelationshipAttributes& r) -> Status {
    if (!r.type || !r.target) return {};
    // An external target (a web address, a file elsewhere) is no part of this package.
    if (r.is_external()) return {};
    VEMORA_TRY_ASSIGN(std::string path, normalize_worksheet_target(folder, utf8_lossy(*r.target)));
    relationships.push_back(Relationship{lower_case(utf8_lossy(*r.type)), std::move(path)});
    return {};
  }));
  return relationships;
}

// The comments of one comments part in document order, as (reference, "{author}:{text}").
using FinishedComments = std::vector<std::pair<std::string, std::string>>;

Result<FinishedComments> read_comments_part(std::string_view text) {
  FinishedComments finished;
  MemoryStream stream(text);
  xml::Reader reader(stream);
  std::optional<std::string> ref;
  std::string author;
  std::string collected;  // raw bytes; the part is UTF-8 already
  while (true) {
    VEMORA_TRY_ASSIGN(xml::Event event, reader.next());
    switch (event.kind) {
      case xml::EventKind::Start: {
        if (!is_comment_element(event.local())) break;
        ref.reset();
        author.clear();
        collected.clear();
        xml::AttributeIterator attributes = event.attributes();
        while (true) {
          VEMORA_TRY_ASSIGN(std::optional<xml::Attribute> attribute, attributes.next());
          if (!attribute) break;
          std::string_view name = xml::local_name(attribute->key);
          if (name == "ref") {
            ref = utf8_lossy(attribute->value);
          } else if (name == "authorId" || name == "personId") {
            author = utf8_lossy(attribute->value);
          }
        }
        break;
      }
      case xml::EventKind::Text:
        if (ref) collected.append(event.text);
        break;
      case xml::EventKind::GeneralRef:
        if (ref) VEMORA_TRY(append_general_ref(collected, event.text));
        break;
      case xml::EventKind::End:
        if (is_comment_element(event.local()) && ref) {
          std::string value;
          if (!author.empty()) value.append(author).push_back(':');
          append_utf8_lossy(value, collected);
          finished.emplace_back(std::move(*ref), std::move(value));
          ref.reset();
        }
        break;
      case xml::EventKind::Eof:
        return finished;
      default:
        break;
    }
  }
}

}  // namespace

Result<CommentMap> read_sheet_comments(const zip::Archive& package, std::string_view sheet_path) {
  VEMORA_TRY_ASSIGN(std::string rels_path, worksheet_relationships_path(sheet_path));
  std::string_view folder = *worksheet_folder(sheet_path);
  CommentMap comments;
  if (!package.find(rels_path)) return comments;
  VEMORA_TRY_ASSIGN(std::string rels_text, read_part_string(package, rels_path));
  VEMORA_TRY_ASSIGN(std::vector<Relationship> relationships, read_relationships(rels_text, folder));

  // Each comments part is read once, however many relationships name it, so that a
  // relationships part repeating one large part cannot multiply the work. Parts are read
  // in the order of their first relationship, which keeps the first failure the same.
  std::map<std::string, FinishedComments> parts;
  std::vector<const Relationship*> comment_relationships;
  for (const Relationship& relationship : relationships) {
    if (relationship.type.find("comment") == std::string::npos) continue;
    comment_relationships.push_back(&relationship);
    if (parts.count(relationship.path)) continue;
    VEMORA_TRY_ASSIGN(std::string text, read_part_string(package, relationship.path));
    VEMORA_TRY_ASSIGN(FinishedComments finished, read_comments_part(text));
    parts.emplace(relationship.path, std::move(finished));
  }

  // A later relationship overrides an earlier one cell by cell. A relationship that names
  // the same part with the same kind as a later one adds nothing the later one does not
  // replace, so only the last of each is applied.
  std::map<std::pair<std::string_view, bool>, size_t> last;
  for (size_t i = 0; i < comment_relationships.size(); ++i) {
    const Relationship& r = *comment_relationships[i];
    last[{r.path, r.type.find("threaded") != std::string::npos}] = i;
  }
  for (size_t i = 0; i < comment_relationships.size(); ++i) {
    const Relationship& r = *comment_relationships[i];
    bool threaded = r.type.find("threaded") != std::string::npos;
    if (last[{r.path, threaded}] != i) continue;
    std::string_view kind = threaded ? ":threaded" : ":legacy";
    for (const auto& [ref, value] : parts.at(r.path)) {
      std::string text;
      text.reserve(value.size() + kind.size());
      text.append(value).append(kind);
      comments.insert_or_assign(ref, std::move(text));
    }
  }
  return comments;
}

}  // namespace vemora
