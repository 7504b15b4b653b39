/*
 * Unites the shared string tables of three workbook versions into one and moves worksheet cells
 * over to it. The merge cuts each table into its items, gives every distinct item one index in the
 * united table, writes that table into the frame of one existing version, and records for each
 * version a map from old index to new. The remapping functions then take a worksheet together with
 * the map of the version it came from; a map of another version would point cells at the wrong
 * text. Both steps work on the XML text itself, so what they do not rewrite keeps its bytes.
 */
#include "three_way/shared_string_merge.hpp"

#include <charconv>
#include <deque>
#include <limits>

#include "support/check.hpp"
#include "support/utf8.hpp"
#include "three_way/worksheet_xml.hpp"
#include "workbook/package.hpp"

namespace vemora {

namespace {

Status check_utf8(std::string_view bytes) {
  if (std::optional<std::string> fault = utf8_error(bytes)) return error(*fault);
  return {};
}

// ASCII digits as an unsigned 64-bit number; nothing for other digits or overflow.
std::optional<uint64_t> parse_index(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap. With 1844674407370955161 read so far, a
    // next digit 5 gives exactly the 64-bit maximum and passes, while 6 is refused.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

Result<std::vector<std::string>> parse_shared_strings(const std::optional<std::string>& bytes) {
  std::vector<std::string> items;
  // A version without the part counts as having an empty table. Its index map is then empty too,
  // and remapping a cell that holds an index fails as outside the table.
  if (!bytes) return items;
  VEMORA_TRY(check_utf8(*bytes));
  ElementScan scan(*bytes, "si");
  // The search goes on from the end of the item just found, so items come in table order and an
  // item's place in the list is the index cells use for it.
  for (std::optional<Element> item = scan.element(0); item; item = scan.element(item->end)) {
    items.emplace_back(item->text(*bytes));
  }
  return items;
}

Result<std::string> write_shared_strings(std::string_view frame,
                                         const std::vector<std::string>& items) {
  VEMORA_TRY(check_utf8(frame));
  std::optional<Element> sst = ElementScan(frame, "sst").element(0);
  if (!sst) return error("sharedStrings.xml has no sst root");
  std::string_view tag = sst->open_tag(frame);
  std::string end_tag;
  if (sst->is_empty()) {
    // An empty table may be the empty element: it stays as it is while it takes no item,
    // and is written with an end tag around the items it takes.
    if (items.empty()) return std::string(frame);
    // The tag text is continued below with the counts and its closing bracket, so the slash of the
    // empty element has to go first.
    tag.remove_suffix(1);
    end_tag.append("</").append(sst->open.name).push_back('>');
  } else {
    end_tag.assign(sst->close_tag(frame));
  }
  std::string without_count;
  without_count.reserve(tag.size());
  // The old counts are taken out in two passes because new ones are appended to the tag, and an
  // attribute written twice is not well-formed XML.
  append_without_attribute(without_count, tag, "count");
  std::string opening;
  opening.reserve(without_count.size());
  append_without_attribute(opening, without_count, "uniqueCount");
  size_t total = 0;
  for (const std::string& item : items) total += item.size();
  const std::string count = std::to_string(items.size());

  std::string out;
  out.reserve(frame.size() + total + opening.size() + end_tag.size() + 64);
  // What stands before and after the table element in the frame, such as the XML declaration, is
  // carried over unchanged.
  out.append(frame.substr(0, sst->begin));
  out.append(opening);
  out.append(" count=\"").append(count).append("\" uniqueCount=\"").append(count).append("\">");
  for (const std::string& item : items) out.append(item);
  out.append(end_tag);
  out.append(frame.substr(sst->end));
  return out;
}

// Entry i is the united index of the version's item i. Two items with the same key in one table
// get the same number, so the map may repeat values. The keys must be those the united table was
// built from, or the check fails.
std::vector<uint64_t> shared_string_index_map(
    const std::vector<std::string_view>& items,
    const std::unordered_map<std::string_view, uint64_t>& united) {
  std::vector<uint64_t> map;
  map.reserve(items.size());
  for (std::string_view item : items) {
    auto it = united.find(item);
    VEMORA_CHECK(it != united.end(), "every shared string item is in the united table");
    map.push_back(it->second);
  }
  return map;
}

// For tables base [A, B], ours [A, C] and theirs [B, D] the united table is [A, B, C, D], with the
// maps [0, 1], [0, 2] and [1, 3]. No value is returned when none of the three has a table, which
// is different from a table without items.
Result<std::optional<SharedStringMerge>> merge_shared_strings(const zip::Archive& base,
                                                              const zip::Archive& ours,
                                                              const zip::Archive& theirs) {
  VEMORA_TRY_ASSIGN(std::optional<std::string> base_bytes,
                    read_package_part(base, kSharedStringsPart));
  VEMORA_TRY_ASSIGN(std::optional<std::string> ours_bytes,
                    read_package_part(ours, kSharedStringsPart));
  VEMORA_TRY_ASSIGN(std::optional<std::string> theirs_bytes,
                    read_package_part(theirs, kSharedStringsPart));
  if (!base_bytes && !ours_bytes && !theirs_bytes) return std::optional<SharedStringMerge>();

  VEMORA_TRY_ASSIGN(std::vector<std::string> base_items, parse_shared_strings(base_bytes));
  VEMORA_TRY_ASSIGN(std::vector<std::string> ours_items, parse_shared_strings(ours_bytes));
  VEMORA_TRY_ASSIGN(std::vector<std::string> theirs_items, parse_shared_strings(theirs_bytes));

  const std::optional<std::string>& frame =
      ours_bytes ? ours_bytes : (theirs_bytes ? theirs_bytes : base_bytes);
  VEMORA_CHECK(frame.has_value(), "at least one shared string table exists");

  // Items compare by their content, whatever prefixes name their elements: an item's key
  // is its text with every element named by its local name. The frame's items are written
  // as they stand; an item only another version holds takes the prefix of the frame's
  // table element.
  std::string_view frame_prefix;
  if (std::optional<Tag> sst = ElementScan(*frame, "sst").start_tag(0)) {
    frame_prefix = name_prefix(sst->name);
  }
  // Keys that differ from their items are kept here, at addresses that stay put.
  std::deque<std::string> canonical;
  auto keys_of = [&](const std::vector<std::string>& items) {
    std::vector<std::string_view> keys;
    keys.reserve(items.size());
    for (const std::string& item : items) {
      // Without a colon no element can carry a prefix, so the item serves as its own key. A colon
      // in the plain text only costs a copy. The keys are views, so the item lists and the
      // canonical texts must stay unchanged until the index maps are built.
      if (item.find(':') == std::string::npos) {
        keys.emplace_back(item);
      } else {
        keys.emplace_back(canonical.emplace_back(local_names_only(item)));
      }
    }
    return keys;
  };
  // Has to choose the same version as the frame above, since the loop below recognises the frame's
  // items by this pointer.
  const std::vector<std::string>* frame_items =
      ours_bytes ? &ours_items : (theirs_bytes ? &theirs_items : &base_items);
  const std::vector<std::string_view> base_keys = keys_of(base_items);
  const std::vector<std::string_view> ours_keys = keys_of(ours_items);
  const std::vector<std::string_view> theirs_keys = keys_of(theirs_items);

  std::unordered_map<std::string_view, uint64_t> united;
  united.reserve(base_items.size() + ours_items.size() + theirs_items.size());
  std::vector<std::string> merged;
  std::vector<bool> from_frame;
  // Base goes first, so its distinct items take the lowest indices in their old order; ours and
  // then theirs append only what is new.
  for (const auto& [items, keys] : {std::pair{&base_items, &base_keys}, std::pair{&ours_items, &ours_keys},
                                    std::pair{&theirs_items, &theirs_keys}}) {
    for (size_t i = 0; i < items->size(); ++i) {
      auto [it, added] = united.try_emplace((*keys)[i], merged.size());
      const std::string& item = (*items)[i];
      if (added) {
        merged.push_back(item);
        from_frame.push_back(false);
      }
      // Taken only after the push, which may move the vector's strings and would leave an earlier
      // reference dangling.
      std::string& written = merged[it->second];
      if (items == frame_items) {
        // An item first met in base gives way to the frame's own wording of it, at the same index.
        // The flag lets only the first such item of the frame do this, so a later one with an
        // equal key changes nothing.
        if (!from_frame[it->second] && !added) written = item;
        from_frame[it->second] = true;
      } else if (added) {
        std::optional<Tag> si = TagWalk(item).next();
        if (si && name_prefix(si->name) != frame_prefix) {
          written = move_element_prefix(item, name_prefix(si->name), frame_prefix);
        }
      }
    }
  }

  SharedStringMerge result;
  VEMORA_TRY_ASSIGN(result.xml, write_shared_strings(*frame, merged));
  result.base_map = shared_string_index_map(base_keys, united);
  result.ours_map = shared_string_index_map(ours_keys, united);
  result.theirs_map = shared_string_index_map(theirs_keys, united);
  return std::optional<SharedStringMerge>(std::move(result));
}

// Returns whether the text was changed. On an error the worksheet is left as it was, because the
// new text is built apart and moved in only at the end.
Result<bool> remap_shared_string_cells_in_place(std::string& worksheet,
                                                const std::vector<uint64_t>& map) {
  VEMORA_TRY(check_utf8(worksheet));
  const std::string_view text = worksheet;
  // The rewritten text, begun at the first index that reads differently.
  std::string out;
  bool changed = false;
  size_t copied = 0;
  CellValue value;
  ElementScan cells(text, "c");
  for (std::optional<Element> found = cells.element(0); found; found = cells.element(found->end)) {
    const std::string_view cell = found->text(text);
    if (cell_type_of(cell) != "s") continue;
    std::optional<TagAttribute> ref = address_attribute(cell);
    if (!ref) return error("worksheet cell has no address");
    // The index is the text of the cell's value elements, as the cell stream reads it. A
    // cell without a value, or with an empty one (`<v/>`, `<v></v>`), has no index to move.
    VEMORA_TRY(read_cell_value(cell, value));
    if (value.text.empty()) continue;
    if (!is_decimal_digits(value.text)) {
      return error("shared-string cell " + std::string(ref->value) + " has no index");
    }
    std::optional<uint64_t> index = parse_index(value.text);
    if (!index) return error("shared-string cell index is invalid");
    // A map of 3 entries accepts the indices 0 to 2.
    if (*index >= map.size()) {
      return error("shared-string cell index " + std::to_string(*index) + " is outside the table");
    }
    // The new index is written plainly into the first value element and the others are
    // emptied; a cell whose one value already reads so stays as written.
    char digits[24];
    auto [digits_end, ec] = std::to_chars(digits, digits + sizeof digits, map[*index]);
    const std::string_view moved(digits, static_cast<size_t>(digits_end - digits));
    bool same = true;
    for (const auto& [begin, end] : value.contents) {
      const std::string_view held = cell.substr(begin, end - begin);
      // The written form counts, not just the number: an index 7 that stays 7 but is written
      // "007", or split over two value elements, is still rewritten.
      same = same && held == (begin == value.contents.front().first ? moved : std::string_view());
    }
    if (same) continue;
    if (!changed) {
      changed = true;
      out.reserve(text.size() + text.size() / 16);
    }
    bool first = true;
    for (const auto& [begin, end] : value.contents) {
      // The ranges are offsets within the cell, so the cell's own start is added. Everything
      // between the last replaced range and this one is copied as it stands, which needs the
      // ranges in ascending order.
      out.append(text.substr(copied, found->begin + begin - copied));
      if (first) out.append(moved);
      first = false;
      copied = found->begin + end;
    }
  }
  if (!changed) return false;
  out.append(text.substr(copied));
  worksheet = std::move(out);
  return true;
}

// Works on a copy, so the caller's text stays as it is; an absent worksheet stays absent and is no
// error.
Result<std::optional<std::string>> remap_shared_string_cells(
    const std::optional<std::string>& worksheet, const std::vector<uint64_t>& map) {
  if (!worksheet) return std::optional<std::string>();
  std::string out = *worksheet;
  VEMORA_TRY(remap_shared_string_cells_in_place(out, map));
  return std::optional<std::string>(std::move(out));
}

}  // namespace vemora
