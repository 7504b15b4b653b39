#include "workbook/sheet_layout.hpp"

#include <algorithm>
#include <array>

#include "support/byte_stream.hpp"
#include "support/unicode_case.hpp"
#include "support/utf8.hpp"
#include "support/xml_reader.hpp"
#include "workbook/attribute_text.hpp"
#include "workbook/cell_stream.hpp"
#include "workbook/package.hpp"
#include "workbook/relationships.hpp"
#include "workbook/whole_cell_reader.hpp"
#include "workbook/xml_text.hpp"

namespace vemora {

namespace {

// Elements that make a layout item whatever their attributes ("row" is handled apart:
// only a row with two or more attributes is a layout element).
constexpr std::array<std::string_view, 11> kLayoutElements = {
    "col",        "pane",        "sheetPr",      "selection",    "mergeCell",     "pageSetup",
    "autoFilter", "pageMargins", "printOptions", "headerFooter", "sheetFormatPr",
};

bool is_layout_element(std::string_view local) {
  return std::find(kLayoutElements.begin(), kLayoutElements.end(), local) != kLayoutElements.end();
}

// The tags the layout scan looks at (cells, to pass the usual ones over whole); it
// ignores end tags.
bool matters_to_layout(std::string_view qname, bool end_tag) {
  if (end_tag) return false;
  std::string_view local = xml::local_name(qname);
  return local == "c" || local == "row" || local == "hyperlink" || local == "sheetProtection" ||
         is_layout_element(local);
}

// The number of attributes the iterator yields, malformed ones included, up to `limit`.
size_t count_attributes(xml::AttributeIterator attributes, size_t limit) {
  size_t count = 0;
  while (count < limit) {
    auto next = attributes.next();
    if (next.ok() && !next.value()) break;
    ++count;
  }
  return count;
}

Result<HyperlinkRef> read_hyperlink(const xml::Event& tag, bool& has_ref) {
  HyperlinkRef link;
  has_ref = false;
  xml::AttributeIterator attributes = tag.attributes();
  while (true) {
    VEMORA_TRY_ASSIGN(std::optional<xml::Attribute> attribute, attributes.next());
    if (!attribute) break;
    std::string_view name = xml::local_name(attribute->key);
    if (name == "ref") {
      link.ref = utf8_lossy(attribute->value);
      has_ref = true;
    } else if (name == "id") {
      link.id = utf8_lossy(attribute->value);
    } else if (name == "location") {
      link.location = utf8_lossy(attribute->value);
    }
  }
  return link;
}

// Hyperlink relationships of a worksheet: id to target, the target as written.
Result<std::map<std::string, std::string>> read_hyperlink_relationships(std::string_view text) {
  std::map<std::string, std::string> relationships;
  VEMORA_TRY(for_each_relationship(text, [&](const RelationshipAttributes& r) -> Status {
    if (!r.id || !r.type || !r.target) return {};
    std::string lowered = lower_case(utf8_lossy(*r.type));
    constexpr std::string_view kSuffix = "/hyperlink";
    if (lowered.size() < kSuffix.size() ||
        std::string_view(lowered).substr(lowered.size() - kSuffix.size()) != kSuffix) {
      return {};
    }
    relationships.insert_or_assign(utf8_lossy(*r.id), utf8_lossy(*r.target));
    return {};
  }));
  return relationships;
}

// Reads the layout of the worksheet at `sheet_path`; with `protection`, also notes there
// the outcome of the first "sheetProtection" element.
Result<SheetLayout> scan_sheet(const zip::Archive& package, std::string_view sheet_path,
                               std::optional<Result<std::optional<std::string>>>* protection) {
  VEMORA_TRY_ASSIGN(zip::EntryReader entry, package.open(sheet_path));
  xml::Reader reader(entry, worksheet_reader_options());
  SheetLayout layout;
  AttributeText attribute_text;  // reused from element to element
  xml::Event event;
  auto take_plain_cell = [&reader] {
    size_t cell = plain_cell_length(reader.buffered());
    if (cell == 0 || !reader.can_open(2, 2)) return false;
    reader.consume(cell);
    return true;
  };
  while (true) {
    // Cells hold nothing of the layout: the usual ones are passed over whole, and the
    // reader steps over the other markup this loop ignores without handing it out.
    if (take_plain_cell()) continue;
    if (!reader.skip_unwanted(matters_to_layout)) return error(reader.error_text());
    if (take_plain_cell()) continue;
    if (!reader.next(event)) return error(reader.error_text());
    if (event.kind == xml::EventKind::Eof) break;
    if (!event.is_tag()) continue;
    std::string_view local = event.local();
    if (local == "hyperlink") {
      bool has_ref = false;
      VEMORA_TRY_ASSIGN(HyperlinkRef link, read_hyperlink(event, has_ref));
      if (has_ref) layout.hyperlinks.push_back(std::move(link));
      continue;
    }
    if (local == "row") {
      if (count_attributes(event.attributes(), 2) < 2) continue;
    } else if (!is_layout_element(local)) {
      if (protection && !*protection && local == "sheetProtection") {
        auto text = canonical_attributes(event, RepeatedNames::kKeepEach);
        if (text.ok()) {
          protection->emplace(std::optional<std::string>(std::move(text).value()));
        } else {
          protection->emplace(std::move(text).take_error());
        }
      }
      continue;
    }
    std::string item;
    item.append(local).push_back(':');
    VEMORA_TRY(attribute_text.append(item, event.attributes(), RepeatedNames::kKeepEach));
    layout.items.push_back(std::move(item));
  }
  std::sort(layout.items.begin(), layout.items.end());
  return layout;
}

}  // namespace

Result<SheetLayout> read_sheet_layout(const zip::Archive& package, std::string_view sheet_path) {
  return scan_sheet(package, sheet_path, nullptr);
}

Result<SheetStructure> read_sheet_layout_and_protection(const zip::Archive& package,
                                                        std::string_view sheet_path) {
  // The whole part is read without a fault, so a protection reader stopping at the first
  // element would have met no fault before it either, and one reaching the end none at all.
  std::optional<Result<std::optional<std::string>>> protection;
  VEMORA_TRY_ASSIGN(SheetLayout layout, scan_sheet(package, sheet_path, &protection));
  SheetStructure structure;
  structure.layout = std::move(layout);
  if (protection) structure.protection = std::move(*protection);
  return structure;
}

Result<HyperlinkMap> resolve_sheet_hyperlinks(const zip::Archive& package,
                                              std::string_view sheet_path,
                                              const std::vector<HyperlinkRef>& hyperlinks) {
  HyperlinkMap map;
  if (hyperlinks.empty()) return map;
  VEMORA_TRY_ASSIGN(std::string rels_path, worksheet_relationships_path(sheet_path));
  std::map<std::string, std::string> relationships;
  if (package.find(rels_path)) {
    VEMORA_TRY_ASSIGN(std::string text, read_part_string(package, rels_path));
    VEMORA_TRY_ASSIGN(relationships, read_hyperlink_relationships(text));
  }
  for (const HyperlinkRef& link : hyperlinks) {
    bool has_location = link.location && !link.location->empty();
    std::string target;
    if (link.id) {
      auto it = relationships.find(*link.id);
      if (it == relationships.end()) continue;
      target = it->second;
      if (has_location) target.append("#").append(*link.location);
    } else if (has_location) {
      target.append("#").append(*link.location);
    } else {
      continue;
    }
    map.insert_or_assign(link.ref, std::move(target));
  }
  return map;
}

}  // namespace vemora
