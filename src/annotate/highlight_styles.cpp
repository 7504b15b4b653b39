#include "annotate/highlight_styles.hpp"

#include <re2/re2.h>

#include <memory>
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
// The rest of a start tag after an element name: the name must end there (a word
// character or a ":" would go on with it).
#define VEMORA_TAG_REST "(?:[^>:" VEMORA_WORD_CHARS "][^>]*)?>"
// An attribute value in double quotes or in apostrophes.
#define VEMORA_VALUE "(?:\"[^\"]*\"|'[^']*')"

const re2::RE2& compiled(const std::string& pattern) {
  auto* re = new re2::RE2(pattern);
  VEMORA_CHECK(re->ok(), "valid annotation regex");
  return *re;
}

// The elements of the styles part, named with its prefix of the spreadsheet namespace.
// The patterns of the empty prefix are kept for the process; those of another are built
// for the one part that uses them.
class StylesPatterns {
 public:
  explicit StylesPatterns(std::string_view prefix) : prefix_(prefix) {
    if (prefix.empty()) {
      static const re2::RE2& fills = compiled(fills_source({}));
      static const re2::RE2& fill = compiled(fill_start_source({}));
      static const re2::RE2& xfs = compiled(cell_xfs_source({}));
      fills_ = &fills;
      fill_start_ = &fill;
      cell_xfs_ = &xfs;
      return;
    }
    own_[0] = std::make_unique<re2::RE2>(fills_source(prefix));
    own_[1] = std::make_unique<re2::RE2>(fill_start_source(prefix));
    own_[2] = std::make_unique<re2::RE2>(cell_xfs_source(prefix));
    for (const auto& re : own_) VEMORA_CHECK(re->ok(), "valid annotation regex");
    fills_ = own_[0].get();
    fill_start_ = own_[1].get();
    cell_xfs_ = own_[2].get();
  }

  std::string_view prefix() const { return prefix_; }
  const re2::RE2& fills() const { return *fills_; }
  const re2::RE2& fill_start() const { return *fill_start_; }
  const re2::RE2& cell_xfs() const { return *cell_xfs_; }

 private:
  // The name as the pattern spells it: the prefix quoted, then ":".
  static std::string name(std::string_view prefix, std::string_view local) {
    std::string out;
    if (!prefix.empty()) {
      out = re2::RE2::QuoteMeta(re2::StringPiece(prefix.data(), prefix.size()));
      out.push_back(':');
    }
    out.append(local);
    return out;
  }
  static std::string fills_source(std::string_view p) {
    return "(?s)(<" + name(p, "fills") + VEMORA_TAG_REST ")(.*?)</" + name(p, "fills") + ">";
  }
  static std::string fill_start_source(std::string_view p) {
    return "<" + name(p, "fill") + VEMORA_TAG_REST;
  }
  static std::string cell_xfs_source(std::string_view p) {
    return "(?s)(<" + name(p, "cellXfs") + VEMORA_TAG_REST ")(.*?)</" + name(p, "cellXfs") + ">";
  }

  std::string_view prefix_;
  std::unique_ptr<re2::RE2> own_[3];
  const re2::RE2* fills_ = nullptr;
  const re2::RE2* fill_start_ = nullptr;
  const re2::RE2* cell_xfs_ = nullptr;
};

const re2::RE2& fill_id_pattern() {
  static const re2::RE2& re = compiled(VEMORA_SPACE "+fillId=" VEMORA_VALUE);
  return re;
}
const re2::RE2& apply_fill_pattern() {
  static const re2::RE2& re = compiled(VEMORA_SPACE "+applyFill=" VEMORA_VALUE);
  return re;
}
const re2::RE2& count_pattern() {
  static const re2::RE2& re = compiled(VEMORA_SPACE "+count=" VEMORA_VALUE);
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
Result<std::vector<std::string_view>> cell_format_records(std::string_view body,
                                                          std::string_view prefix) {
  const std::string open = spreadsheet_tag("<", prefix, "xf");
  const std::string close_tag = spreadsheet_tag("</", prefix, "xf", ">");
  std::vector<std::string_view> records;
  size_t pos = 0;
  for (;;) {
    size_t start = body.find(open, pos);
    if (start == std::string_view::npos) break;
    size_t close = body.find('>', start);
    if (close == std::string_view::npos) return error("cell format opening tag is malformed");
    size_t end;
    if (body[close - 1] == '/') {
      end = close + 1;
    } else {
      size_t end_tag = body.find(close_tag, close + 1);
      if (end_tag == std::string_view::npos) return error("cell format closing tag is missing");
      end = end_tag + close_tag.size();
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

size_t count_fill_elements(std::string_view body, std::string_view prefix) {
  StylesPatterns patterns(prefix);
  const re2::RE2& start = patterns.fill_start();
  const std::string fill_end = spreadsheet_tag("</", prefix, "fill", ">");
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
    size_t end_tag = end_tags.find(body, fill_end, after);
    if (end_tag == std::string_view::npos) {
      // Never closed: not a fill. A fill start tag inside its start tag would end at the
      // same ">" without an end tag after it, so the search goes on after that ">".
      pos = after;
      continue;
    }
    ++count;
    pos = end_tag + fill_end.size();
  }
  return count;
}

Result<HighlightStyles> add_highlight_styles(std::string_view styles_bytes,
                                             const std::set<HighlightKey>& keys) {
  if (std::optional<std::string> bad = utf8_error(styles_bytes)) return error(std::move(*bad));
  // The elements are those of the spreadsheet namespace, written with the part's prefix.
  const StylesPatterns patterns(main_namespace_prefix(styles_bytes));
  const std::string_view prefix = patterns.prefix();

  std::optional<Collection> fills = find_collection(patterns.fills(), styles_bytes, "fills capture",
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

  std::optional<Collection> xfs = find_collection(patterns.cell_xfs(), text, "cellXfs capture",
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
