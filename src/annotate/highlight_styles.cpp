#include "annotate/highlight_styles.hpp"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "support/utf8.hpp"
#include "three_way/worksheet_xml.hpp"

namespace vemora {
namespace {

// A collection found in the styles text: the whole element, its start tag and its body.
struct Collection {
  size_t begin = 0;
  size_t end = 0;
  std::string_view start_tag;
  std::string_view body;
};

// The first `name` element of the styles text with an end tag: the start tag up to its
// first ">", then the body up to the first end tag.
std::optional<Collection> find_collection(std::string_view text, std::string_view name,
                                          std::string_view prefix, const char* what_capture,
                                          const char* what_tag, const char* what_body) {
  ElementScan scan(text, name, prefix);
  std::optional<PatternMatch> m = scan.pair(0);
  if (!m) return std::nullopt;
  VEMORA_CHECK(!m->text.empty(), what_capture);
  VEMORA_CHECK(m->groups[0].has_value(), what_tag);
  VEMORA_CHECK(m->groups[1].has_value(), what_body);
  return Collection{m->begin, m->end, *m->groups[0], *m->groups[1]};
}

// The cell format records of a cellXfs body, in document order.
Result<std::vector<std::string_view>> cell_format_records(std::string_view body,
                                                          std::string_view prefix) {
  const std::string open = spreadsheet_tag("<", prefix, "xf");
  const std::string close_tag = spreadsheet_tag("</", prefix, "xf");
  // Text inside comments and the like is no record.
  OpaqueRegions regions(body);
  RememberedEndTag end_tags;
  std::vector<std::string_view> records;
  size_t pos = 0;
  for (;;) {
    size_t start = body.find(open, pos);
    if (start == std::string_view::npos) break;
    if (const size_t out = regions.outside(start); out != start) {
      pos = out;
      continue;
    }
    size_t close = body.find('>', start);
    if (close == std::string_view::npos) return error("cell format opening tag is malformed");
    size_t end;
    if (body[close - 1] == '/') {
      end = close + 1;
    } else {
      size_t end_tag = end_tags.find(body, close_tag, close + 1, &regions);
      if (end_tag == std::string_view::npos) return error("cell format closing tag is missing");
      end = end_tags.end;
    }
    records.push_back(body.substr(start, end - start));
    pos = end;
  }
  return records;
}

// A highlight fill with every element named with `prefix`.
std::string with_prefix(std::string_view fill, std::string_view prefix) {
  if (prefix.empty()) return std::string(fill);
  std::string out;
  out.reserve(fill.size() + 12 * (prefix.size() + 1));
  for (size_t i = 0; i < fill.size(); ++i) {
    out.push_back(fill[i]);
    if (fill[i] != '<') continue;
    if (fill[i + 1] == '/') out.push_back(fill[++i]);
    out.append(prefix).push_back(':');
  }
  return out;
}

// Record `record` copied with its fill pointed at `fill_index` and the fill applied. The
// start tag ends before the record's first ">" and keeps a closing "/" with the rest.
std::string highlighted_record(std::string_view record, uint32_t fill_index) {
  size_t close = record.find('>');
  VEMORA_CHECK(close != std::string_view::npos, "a cell format record has a start tag");
  size_t head = record[close - 1] == '/' ? close - 1 : close;
  std::string_view tag = record.substr(0, head);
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
  size_t close = start_tag.rfind('>');
  if (close == std::string_view::npos) return error("style collection opening tag is malformed");
  std::string out;
  out.reserve(close + 24);
  append_with_attribute(out, start_tag.substr(0, close), "count", std::to_string(value));
  out.push_back('>');
  return out;
}

size_t count_fill_elements(std::string_view body, std::string_view prefix) {
  ElementScan starts(body, "fill", prefix);
  const std::string fill_end = spreadsheet_tag("</", prefix, "fill");
  size_t count = 0;
  size_t pos = 0;
  // Once the search for an end tag has failed, it fails from every later position as well.
  RememberedEndTag end_tags;
  while (pos < body.size()) {
    std::optional<std::pair<size_t, size_t>> tag = starts.start_tag(pos);
    if (!tag) break;
    size_t after = tag->second;
    if (body[after - 2] == '/') {
      ++count;
      pos = after;
      continue;
    }
    size_t end_tag = end_tags.find(body, fill_end, after, &starts.regions());
    if (end_tag == std::string_view::npos) {
      // Never closed: not a fill. A fill start tag inside its start tag would end at the
      // same ">" without an end tag after it, so the search goes on after that ">".
      pos = after;
      continue;
    }
    ++count;
    pos = end_tags.end;
  }
  return count;
}

Result<HighlightStyles> add_highlight_styles(std::string_view styles_bytes,
                                             const std::set<HighlightKey>& keys) {
  if (std::optional<std::string> bad = utf8_error(styles_bytes)) return error(std::move(*bad));
  // The elements are those of the spreadsheet namespace, written with the part's prefix.
  const std::string_view prefix = main_namespace_prefix(styles_bytes);

  std::optional<Collection> fills = find_collection(styles_bytes, "fills", prefix, "fills capture",
                                                    "fills opening tag", "fills body");
  if (!fills) return error("styles.xml has no fills collection");
  const size_t fill_count = count_fill_elements(fills->body, prefix);
  VEMORA_CHECK(fill_count <= UINT32_MAX - 2, "fills counted in 32 bits");
  const uint32_t first_fill = static_cast<uint32_t>(fill_count);
  VEMORA_TRY_ASSIGN(std::string fills_tag, set_count_attribute(fills->start_tag, first_fill + 2));
  std::string new_fills;
  const std::string moved_fill = with_prefix(kMovedCellFill, prefix);
  const std::string changed_fill = with_prefix(kChangedCellFill, prefix);
  const std::string fills_end = spreadsheet_tag("</", prefix, "fills", ">");
  new_fills.reserve(fills_tag.size() + fills->body.size() + moved_fill.size() +
                    changed_fill.size() + fills_end.size());
  new_fills.append(fills_tag).append(fills->body);
  new_fills.append(moved_fill).append(changed_fill).append(fills_end);
  std::string text = splice_string(styles_bytes, fills->begin, fills->end, new_fills);

  std::optional<Collection> xfs = find_collection(text, "cellXfs", prefix, "cellXfs capture",
                                                  "cellXfs opening tag", "cellXfs body");
  if (!xfs) return error("styles.xml has no cellXfs collection");
  VEMORA_TRY_ASSIGN(std::vector<std::string_view> records, cell_format_records(xfs->body, prefix));
  if (records.empty()) return error("styles.xml has no cell format records");
  const uint64_t record_count = records.size();

  HighlightStyles out;
  std::string added;
  uint64_t next = record_count;
  for (const HighlightKey& key : keys) {
    if (key.style_index >= record_count)
      return error("cell style index " + std::to_string(key.style_index) +
                   " is outside styles.xml");
    VEMORA_CHECK(next < UINT32_MAX, "cell formats numbered in 32 bits");
    out.new_formats.emplace(key, static_cast<uint32_t>(next++));
    added += highlighted_record(records[key.style_index], first_fill + (key.flag ? 1 : 0));
  }
  VEMORA_TRY_ASSIGN(std::string xfs_tag,
                    set_count_attribute(xfs->start_tag, static_cast<uint32_t>(next)));
  const std::string xfs_end = spreadsheet_tag("</", prefix, "cellXfs", ">");
  std::string new_xfs;
  new_xfs.reserve(xfs_tag.size() + xfs->body.size() + added.size() + xfs_end.size());
  new_xfs.append(xfs_tag).append(xfs->body).append(added).append(xfs_end);
  out.text = splice_string(text, xfs->begin, xfs->end, new_xfs);
  return out;
}

}  // namespace vemora
