#include "annotate/highlight_styles.hpp"

#include <re2/re2.h>

#include <optional>
#include <utility>
#include <vector>

#include "support/utf8.hpp"
#include "three_way/worksheet_xml.hpp"

namespace vemora {
namespace {

// Unicode white space, and the word characters that decide where a word ends.
#define VEMORA_SPACE                                                                  \
  "[\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}" \
  "\\x{202F}\\x{205F}\\x{3000}]"
#define VEMORA_WORD_CHARS "\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}"
// The rest of a start tag after an element name: the name must end there.
#define VEMORA_TAG_REST "(?:[^>" VEMORA_WORD_CHARS "][^>]*)?>"

const re2::RE2& compiled(const char* pattern) {
  auto* re = new re2::RE2(pattern);
  VEMORA_CHECK(re->ok(), "valid annotation regex");
  return *re;
}

const re2::RE2& fills_pattern() {
  static const re2::RE2& re = compiled("(?s)(<fills" VEMORA_TAG_REST ")(.*?)</fills>");
  return re;
}
const re2::RE2& fill_start_pattern() {
  static const re2::RE2& re = compiled("<fill" VEMORA_TAG_REST);
  return re;
}
const re2::RE2& cell_xfs_pattern() {
  static const re2::RE2& re = compiled("(?s)(<cellXfs" VEMORA_TAG_REST ")(.*?)</cellXfs>");
  return re;
}
const re2::RE2& fill_id_pattern() {
  static const re2::RE2& re = compiled(VEMORA_SPACE "+fillId=\"[^\"]*\"");
  return re;
}
const re2::RE2& apply_fill_pattern() {
  static const re2::RE2& re = compiled(VEMORA_SPACE "+applyFill=\"[^\"]*\"");
  return re;
}
const re2::RE2& count_pattern() {
  static const re2::RE2& re = compiled(VEMORA_SPACE "+count=\"[^\"]*\"");
  return re;
}

// A collection found in the styles text: the whole element, its start tag and its body.
struct Collection {
  size_t begin = 0;
  size_t end = 0;
  std::string_view start_tag;
  std::string_view body;
};

std::optional<Collection> find_collection(const re2::RE2& re, std::string_view text,
                                          const char* what_capture, const char* what_tag,
                                          const char* what_body) {
  re2::StringPiece groups[3];
  if (!re.Match(text, 0, text.size(), re2::RE2::UNANCHORED, groups, 3)) return std::nullopt;
  VEMORA_CHECK(groups[0].data() != nullptr, what_capture);
  VEMORA_CHECK(groups[1].data() != nullptr, what_tag);
  VEMORA_CHECK(groups[2].data() != nullptr, what_body);
  Collection c;
  c.begin = static_cast<size_t>(groups[0].data() - text.data());
  c.end = c.begin + groups[0].size();
  c.start_tag = std::string_view(groups[1].data(), groups[1].size());
  c.body = std::string_view(groups[2].data(), groups[2].size());
  return c;
}

bool contains(std::string_view text, const re2::RE2& re) {
  return re.Match(text, 0, text.size(), re2::RE2::UNANCHORED, nullptr, 0);
}

// Every match of `re` in `text` replaced by `replacement`. The patterns never match
// empty text, so the scan always moves on.
std::string replace_all(std::string_view text, const re2::RE2& re, std::string_view replacement) {
  std::string out;
  out.reserve(text.size() + replacement.size());
  size_t pos = 0;
  re2::StringPiece match;
  while (pos < text.size() && re.Match(text, pos, text.size(), re2::RE2::UNANCHORED, &match, 1)) {
    size_t at = static_cast<size_t>(match.data() - text.data());
    out.append(text.substr(pos, at - pos));
    out.append(replacement);
    pos = at + match.size();
  }
  out.append(text.substr(pos));
  return out;
}

// The cell format records of a cellXfs body, in document order.
Result<std::vector<std::string_view>> cell_format_records(std::string_view body) {
  std::vector<std::string_view> records;
  size_t pos = 0;
  for (;;) {
    size_t start = body.find("<xf", pos);
    if (start == std::string_view::npos) break;
    size_t close = body.find('>', start);
    if (close == std::string_view::npos) return error("cell format opening tag is malformed");
    size_t end;
    if (body[close - 1] == '/') {
      end = close + 1;
    } else {
      size_t end_tag = body.find("</xf>", close + 1);
      if (end_tag == std::string_view::npos) return error("cell format closing tag is missing");
      end = end_tag + 5;
    }
    records.push_back(body.substr(start, end - start));
    pos = end;
  }
  return records;
}

// Record `record` copied with its fill pointed at `fill_index` and the fill applied. The
// start tag ends before the record's first ">" and keeps a closing "/" with the rest.
std::string highlighted_record(std::string_view record, uint32_t fill_index) {
  size_t close = record.find('>');
  VEMORA_CHECK(close != std::string_view::npos, "a cell format record has a start tag");
  size_t head = record[close - 1] == '/' ? close - 1 : close;
  std::string_view tag = record.substr(0, head);
  std::string_view rest = record.substr(head);

  std::string fill_id = " fillId=\"" + std::to_string(fill_index) + "\"";
  std::string new_tag = contains(tag, fill_id_pattern())
                            ? replace_all(tag, fill_id_pattern(), fill_id)
                            : std::string(tag) + fill_id;
  constexpr std::string_view kApplyFill = " applyFill=\"1\"";
  re2::StringPiece apply;
  if (apply_fill_pattern().Match(new_tag, 0, new_tag.size(), re2::RE2::UNANCHORED, &apply, 1)) {
    size_t at = static_cast<size_t>(apply.data() - new_tag.data());
    new_tag = splice_string(new_tag, at, at + apply.size(), kApplyFill);
  } else {
    new_tag += kApplyFill;
  }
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
  std::string_view head = start_tag.substr(0, close);
  std::string count = " count=\"" + std::to_string(value) + "\"";
  if (contains(head, count_pattern())) return replace_all(head, count_pattern(), count) + ">";
  return std::string(head) + count + ">";
}

size_t count_fill_elements(std::string_view body) {
  const re2::RE2& start = fill_start_pattern();
  size_t count = 0;
  size_t pos = 0;
  re2::StringPiece tag;
  // Once the search for an end tag has failed, it fails from every later position as well.
  RememberedSearch end_tags;
  while (pos < body.size() && start.Match(body, pos, body.size(), re2::RE2::UNANCHORED, &tag, 1)) {
    size_t at = static_cast<size_t>(tag.data() - body.data());
    size_t after = at + tag.size();
    if (body[after - 2] == '/') {
      ++count;
      pos = after;
      continue;
    }
    size_t end_tag = end_tags.find(body, "</fill>", after);
    if (end_tag == std::string_view::npos) {
      // Never closed: not a fill. A "<fill" inside its start tag would end at the same ">"
      // without an end tag after it, so the search goes on after that ">".
      pos = after;
      continue;
    }
    ++count;
    pos = end_tag + 7;
  }
  return count;
}

Result<HighlightStyles> add_highlight_styles(std::string_view styles_bytes,
                                             const std::set<HighlightKey>& keys) {
  if (std::optional<std::string> bad = utf8_error(styles_bytes)) return error(std::move(*bad));

  std::optional<Collection> fills = find_collection(fills_pattern(), styles_bytes, "fills capture",
                                                    "fills opening tag", "fills body");
  if (!fills) return error("styles.xml has no fills collection");
  const size_t fill_count = count_fill_elements(fills->body);
  VEMORA_CHECK(fill_count <= UINT32_MAX - 2, "fills counted in 32 bits");
  const uint32_t first_fill = static_cast<uint32_t>(fill_count);
  VEMORA_TRY_ASSIGN(std::string fills_tag, set_count_attribute(fills->start_tag, first_fill + 2));
  std::string new_fills;
  new_fills.reserve(fills_tag.size() + fills->body.size() + kMovedCellFill.size() +
                    kChangedCellFill.size() + 8);
  new_fills.append(fills_tag).append(fills->body);
  new_fills.append(kMovedCellFill).append(kChangedCellFill).append("</fills>");
  std::string text = splice_string(styles_bytes, fills->begin, fills->end, new_fills);

  std::optional<Collection> xfs = find_collection(cell_xfs_pattern(), text, "cellXfs capture",
                                                  "cellXfs opening tag", "cellXfs body");
  if (!xfs) return error("styles.xml has no cellXfs collection");
  VEMORA_TRY_ASSIGN(std::vector<std::string_view> records, cell_format_records(xfs->body));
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
  std::string new_xfs;
  new_xfs.reserve(xfs_tag.size() + xfs->body.size() + added.size() + 10);
  new_xfs.append(xfs_tag).append(xfs->body).append(added).append("</cellXfs>");
  out.text = splice_string(text, xfs->begin, xfs->end, new_xfs);
  return out;
}

}  // namespace vemora
