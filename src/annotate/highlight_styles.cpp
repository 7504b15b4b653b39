/*
 * Rebuilds two collections of the styles text, one after the other. The fills collection is
 * extended and spliced in first; the cellXfs collection is then looked up in the resulting text,
 * since that splice moves whatever follows it. The order also fixes the numbers: the index of the
 * first added fill must be known before any copied format can point at it. Errors are returned
 * before a result exists, so a caller gets both edits or neither.
 */
#include "annotate/highlight_styles.hpp"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "support/utf8.hpp"
#include "three_way/worksheet_xml.hpp"

namespace vemora {
namespace {

// The first `name` element of the styles text written with an end tag: a collection that
// can take more elements.
std::optional<Element> find_collection(std::string_view text, std::string_view name) {
  ElementScan scan(text, name);
  // A self-closing element has no body to append to, so the search resumes at its end. With none
  // left to try, the result is empty.
  std::optional<Element> found = scan.element(0);
  while (found && found->is_empty()) found = scan.element(found->end);
  return found;
}

// The cell format records of a cellXfs body, in document order.
Result<std::vector<std::string_view>> cell_format_records(std::string_view body) {
  std::vector<std::string_view> records;
  ElementScan scan(body, "xf");
  size_t pos = 0;
  // The views point into `body`, which must outlive them. An unclosed record fails the whole call
  // instead of being skipped, because a record's position in this list is its style index and a
  // gap would shift the later ones.
  while (std::optional<Tag> tag = scan.start_tag(pos)) {
    std::optional<Element> record = scan.finish(*tag);
    if (!record) return error("cell format closing tag is missing");
    records.push_back(record->text(body));
    pos = record->end;
  }
  return records;
}

// A highlight fill with every element named with `prefix`.
std::string with_prefix(std::string_view fill, std::string_view prefix) {
  if (prefix.empty()) return std::string(fill);
  std::string out;
  // A highlight fill holds six tags, so room for twelve prefixes with their colons is more than
  // enough.
  out.reserve(fill.size() + 12 * (prefix.size() + 1));
  for (size_t i = 0; i < fill.size(); ++i) {
    out.push_back(fill[i]);
    if (fill[i] != '<') continue;
    // The slash of an end tag has to stay ahead of the prefix: with prefix x, "</fill>" becomes
    // "</x:fill>". Looking one character ahead relies on "<" not being the last character, which
    // holds for both fill constants.
    if (fill[i + 1] == '/') out.push_back(fill[++i]);
    out.append(prefix).push_back(':');
  }
  return out;
}

// Record `record` copied with its fill pointed at `fill_index` and the fill applied. The
// start tag ends before the record's first ">" and keeps a closing "/" with the rest.
std::string highlighted_record(std::string_view record, uint32_t fill_index) {
  std::string_view tag = cell_start_tag(record);
  VEMORA_CHECK(tag.size() < record.size(), "a cell format record has a start tag");
  // New attributes must go in before a closing slash. For `<xf fillId="0"/>` the head is `<xf
  // fillId="0"` and the rest is "/>"; for a record with children the rest starts at ">" and
  // carries them along unchanged.
  const size_t head = tag.ends_with('/') ? tag.size() - 1 : tag.size();
  tag = record.substr(0, head);
  std::string_view rest = record.substr(head);

  std::string with_fill;
  with_fill.reserve(tag.size() + 32);
  append_with_attribute(with_fill, tag, "fillId", std::to_string(fill_index));
  std::string new_tag;
  new_tag.reserve(with_fill.size() + 16 + rest.size());
  append_with_attribute(new_tag, with_fill, "applyFill", "1", /*first_only=*/true);
  new_tag += rest;
  return new_tag;
}

}  // namespace

std::string splice_string(std::string_view text, size_t start, size_t end,
                          std::string_view insertion) {
  VEMORA_CHECK(start <= end && end <= text.size(), "splice range inside the text");
  std::string out;
  out.reserve(text.size() + insertion.size());
  out.append(text.substr(0, start));
  out.append(insertion);
  out.append(text.substr(end));
  return out;
}

Result<std::string> set_count_attribute(std::string_view start_tag, uint32_t value) {
  // The last ">" is taken, so one inside an attribute value does not cut the tag short.
  size_t close = start_tag.rfind('>');
  if (close == std::string_view::npos) return error("style collection opening tag is malformed");
  std::string out;
  out.reserve(close + 24);
  append_with_attribute(out, start_tag.substr(0, close), "count", std::to_string(value));
  out.push_back('>');
  return out;
}

size_t count_fill_elements(std::string_view body) {
  ElementScan scan(body, "fill");
  size_t count = 0;
  for (std::optional<Element> fill = scan.element(0); fill; fill = scan.element(fill->end)) ++count;
  return count;
}

Result<HighlightStyles> add_highlight_styles(std::string_view styles_bytes,
                                             const std::set<HighlightKey>& keys) {
  if (std::optional<std::string> bad = utf8_error(styles_bytes)) return error(std::move(*bad));
  std::optional<Element> fills = find_collection(styles_bytes, "fills");
  if (!fills) return error("styles.xml has no fills collection");
  const size_t fill_count = count_fill_elements(fills->body(styles_bytes));
  // Keeps `first_fill + 2` from wrapping. With 5 fills present, the moved fill gets index 5, the
  // changed fill index 6, and the count becomes 7.
  VEMORA_CHECK(fill_count <= UINT32_MAX - 2, "fills counted in 32 bits");
  const uint32_t first_fill = static_cast<uint32_t>(fill_count);
  std::string fills_tag(fills->open_tag(styles_bytes));
  // The open tag comes without its ">", which set_count_attribute needs to find.
  fills_tag.push_back('>');
  VEMORA_TRY_ASSIGN(fills_tag, set_count_attribute(fills_tag, first_fill + 2));
  // The added fills are named as their collection is.
  const std::string_view prefix = name_prefix(fills->open.name);
  const std::string moved_fill = with_prefix(kMovedCellFill, prefix);
  const std::string changed_fill = with_prefix(kChangedCellFill, prefix);
  const std::string_view fills_body = fills->body(styles_bytes);
  const std::string_view fills_end = fills->close_tag(styles_bytes);
  std::string new_fills;
  new_fills.reserve(fills_tag.size() + fills_body.size() + moved_fill.size() +
                    changed_fill.size() + fills_end.size());
  new_fills.append(fills_tag).append(fills_body);
  new_fills.append(moved_fill).append(changed_fill).append(fills_end);
  std::string text = splice_string(styles_bytes, fills->begin, fills->end, new_fills);

  std::optional<Element> xfs = find_collection(text, "cellXfs");
  if (!xfs) return error("styles.xml has no cellXfs collection");
  const std::string_view xfs_body = xfs->body(text);
  // The records are views into `text`, so it must stay untouched until the added formats have been
  // built.
  VEMORA_TRY_ASSIGN(std::vector<std::string_view> records, cell_format_records(xfs_body));
  if (records.empty()) return error("styles.xml has no cell format records");
  const uint64_t record_count = records.size();

  HighlightStyles out;
  std::string added;
  uint64_t next = record_count;
  for (const HighlightKey& key : keys) {
    // Checked against the original count, so a key cannot refer to a format added in this loop.
    if (key.style_index >= record_count)
      return error("cell style index " + std::to_string(key.style_index) +
                   " is outside styles.xml");
    VEMORA_CHECK(next < UINT32_MAX, "cell formats numbered in 32 bits");
    // With 10 formats, the keys (3, false) and (3, true) get indexes 10 and 11. Records are
    // appended to `added` in the same order, which keeps each index equal to the record's
    // position.
    out.new_formats.emplace(key, static_cast<uint32_t>(next++));
    added += highlighted_record(records[key.style_index], first_fill + (key.flag ? 1 : 0));
  }
  std::string xfs_tag(xfs->open_tag(text));
  xfs_tag.push_back('>');
  // `next` has now passed the last added format, so it equals the total number of records.
  VEMORA_TRY_ASSIGN(xfs_tag, set_count_attribute(xfs_tag, static_cast<uint32_t>(next)));
  const std::string_view xfs_end = xfs->close_tag(text);
  std::string new_xfs;
  new_xfs.reserve(xfs_tag.size() + xfs_body.size() + added.size() + xfs_end.size());
  new_xfs.append(xfs_tag).append(xfs_body).append(added).append(xfs_end);
  out.text = splice_string(text, xfs->begin, xfs->end, new_xfs);
  return out;
}

}  // namespace vemora
