#include "three_way/worksheet_xml.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <limits>

#include "support/check.hpp"

namespace vemora {

namespace {

// Unicode word characters (letters, marks, decimal digits, letter numbers, connector
// punctuation, the join controls) and Unicode White_Space, as class bodies. RE2's own
// \w, \s, \d and \b are ASCII only, so the patterns spell these classes out; a word
// boundary before an ASCII letter becomes "the next character is not a word character"
// after the literal, or "the previous character is not one" before it.
#define VEMORA_WORD R"(\p{L}\p{M}\p{Nd}\p{Nl}\p{Pc}\x{200C}\x{200D})"
#define VEMORA_SPACE \
  R"(\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})"
#define VEMORA_TAG_REST "(?:[^>" VEMORA_WORD "][^>]*?)??"

struct PatternSpec {
  const char* source;
  const char* failure;
  // The capture group that holds the whole match (0: the match itself), and the number of
  // groups the pattern offers after it.
  int whole_group;
  int groups;
};

// The order of WorksheetPattern.
constexpr std::array<PatternSpec, 10> kPatterns = {{
    {"(?s)<c" VEMORA_TAG_REST "(?:/>|>.*?</c>)", "valid cell regex", 0, 0},
    {"(?s)<row" VEMORA_TAG_REST "(?:/>|>.*?</row>)", "valid row regex", 0, 0},
    // The character before "r" is taken into the match to stand for the boundary; the
    // match proper is group 1.
    {"(?s)(?:^|[^" VEMORA_WORD "])(r=\"([^\"]+)\")", "valid address regex", 1, 1},
    {"[" VEMORA_SPACE "]+s=\"(\\p{Nd}+)\"", "valid cell style regex", 0, 1},
    {"(?s)<v>(\\p{Nd}+)</v>", "valid cell value regex", 0, 1},
    {"(?s)(<sheetData(?:[^>" VEMORA_WORD "][^>]*)?>)(.*?)</sheetData>", "valid sheetData regex", 0,
     2},
    {"<dimension[^>]*ref=\"([^\"]+)\"[^>]*/?>", "dimension regex", 0, 1},
    {"(?s)<si" VEMORA_TAG_REST "(?:/>|>.*?</si>)", "valid shared string regex", 0, 0},
    {"(?s)(<sst(?:[^>" VEMORA_WORD "][^>]*)?>).*?</sst>", "valid sst regex", 0, 1},
    {"[" VEMORA_SPACE "]+(?:count|uniqueCount)=\"[^\"]*\"", "valid sst count regex", 0, 0},
}};

// The start tag of the sheetData element alone, to tell the empty element from an open one.
constexpr const char* kSheetDataStart = "<sheetData(?:[^>" VEMORA_WORD "][^>]*)?>";

#undef VEMORA_TAG_REST
#undef VEMORA_SPACE
#undef VEMORA_WORD

const re2::RE2& compile_once(const char* source, const char* failure) {
  auto* re = new re2::RE2(source);
  VEMORA_CHECK(re->ok(), failure);
  return *re;
}

const re2::RE2& compiled(WorksheetPattern pattern) {
  // One slot per pattern, each built on first use by whichever thread gets there first.
  static const auto table = [] {
    std::array<const re2::RE2*, kPatterns.size()> all{};
    for (size_t i = 0; i < kPatterns.size(); ++i) {
      all[i] = &compile_once(kPatterns[i].source, kPatterns[i].failure);
    }
    return all;
  }();
  return *table[static_cast<size_t>(pattern)];
}

const re2::RE2& sheet_data_start_pattern() {
  static const re2::RE2& re = compile_once(kSheetDataStart, "valid sheetData regex");
  return re;
}

// The start of the code point before `pos` (0 when there is none).
size_t previous_char_start(std::string_view text, size_t pos) {
  if (pos == 0) return 0;
  size_t p = pos - 1;
  for (int k = 0; k < 3 && p > 0 && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80; ++k) {
    --p;
  }
  return p;
}

std::optional<PatternMatch> run(const re2::RE2& re, const PatternSpec& spec, std::string_view text,
                                size_t from) {
  if (from > text.size()) return std::nullopt;
  // A pattern that reads the character before its match starts one character early.
  size_t start = spec.whole_group > 0 ? previous_char_start(text, from) : from;
  constexpr int kMaxGroups = 4;
  re2::StringPiece groups[kMaxGroups];
  int n = spec.whole_group + spec.groups + 1;
  VEMORA_CHECK(n <= kMaxGroups, "worksheet pattern has at most three groups");
  re2::StringPiece whole(text.data(), text.size());
  if (!re.Match(whole, start, text.size(), re2::RE2::UNANCHORED, groups, n)) {
    return std::nullopt;
  }
  auto view = [&](const re2::StringPiece& g) -> std::optional<std::string_view> {
    if (g.data() == nullptr) return std::nullopt;
    return std::string_view(g.data(), g.size());
  };
  const re2::StringPiece& m = groups[spec.whole_group];
  VEMORA_CHECK(m.data() != nullptr, "worksheet pattern match has its text");
  PatternMatch match;
  match.begin = static_cast<size_t>(m.data() - text.data());
  match.end = match.begin + m.size();
  match.text = std::string_view(m.data(), m.size());
  for (int g = 0; g < spec.groups && g < 2; ++g) {
    match.groups[g] = view(groups[spec.whole_group + 1 + g]);
  }
  return match;
}

// The length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
size_t sequence_length(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// Decodes the code point at `pos` of UTF-8 text; advances `pos`.
char32_t decode_at(std::string_view text, size_t& pos) {
  auto lead = static_cast<unsigned char>(text[pos]);
  size_t n = std::min(sequence_length(lead), text.size() - pos);
  char32_t cp = n == 1 ? lead : lead & (0x7F >> n);
  for (size_t i = 1; i < n; ++i)
    cp = (cp << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  pos += n;
  return cp;
}

// The texts of the cells of one row or body, left to right.
template <class Visit>
void each_cell(std::string_view text, Visit visit) {
  for_each_match(WorksheetPattern::cell, text, [&](const PatternMatch& m) { visit(m); });
}

}  // namespace

std::optional<PatternMatch> find_match(WorksheetPattern pattern, std::string_view text,
                                       size_t from) {
  return run(compiled(pattern), kPatterns[static_cast<size_t>(pattern)], text, from);
}

void for_each_match(WorksheetPattern pattern, std::string_view text,
                    const std::function<void(const PatternMatch&)>& visit) {
  const re2::RE2& re = compiled(pattern);
  const PatternSpec& spec = kPatterns[static_cast<size_t>(pattern)];
  size_t from = 0;
  while (from <= text.size()) {
    std::optional<PatternMatch> m = run(re, spec, text, from);
    if (!m) return;
    visit(*m);
    if (m->end > m->begin) {
      from = m->end;
    } else {
      if (m->end >= text.size()) return;
      size_t next = m->end;
      decode_at(text, next);
      from = next;
    }
  }
}

std::string replace_matches(
    WorksheetPattern pattern, std::string_view text,
    const std::function<void(std::string& out, const PatternMatch&)>& replace) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for_each_match(pattern, text, [&](const PatternMatch& m) {
    out.append(text.substr(copied, m.begin - copied));
    replace(out, m);
    copied = m.end;
  });
  out.append(text.substr(copied));
  return out;
}

Result<std::string> try_replace_matches(
    WorksheetPattern pattern, std::string_view text,
    const std::function<Status(std::string& out, const PatternMatch&)>& replace) {
  const re2::RE2& re = compiled(pattern);
  const PatternSpec& spec = kPatterns[static_cast<size_t>(pattern)];
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  size_t from = 0;
  while (from <= text.size()) {
    std::optional<PatternMatch> m = run(re, spec, text, from);
    if (!m) break;
    out.append(text.substr(copied, m->begin - copied));
    VEMORA_TRY(replace(out, *m));
    copied = m->end;
    if (m->end > m->begin) {
      from = m->end;
    } else {
      if (m->end >= text.size()) break;
      size_t next = m->end;
      decode_at(text, next);
      from = next;
    }
  }
  out.append(text.substr(copied));
  return out;
}

bool is_unicode_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = begin;
    if (!is_unicode_white_space(decode_at(text, next))) break;
    begin = next;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = previous_char_start(text, end);
    size_t at = start;
    if (!is_unicode_white_space(decode_at(text, at)) || at != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::optional<uint32_t> parse_decimal_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

CellRefPosition parse_cell_ref(std::string_view reference) {
  size_t digits = reference.find_first_of("0123456789");
  if (digits == std::string_view::npos) digits = reference.size();
  CellRefPosition position;
  for (char ch : reference.substr(0, digits)) {
    auto byte = static_cast<uint8_t>(ch);
    if (byte >= 'a' && byte <= 'z') byte = static_cast<uint8_t>(byte - 32);
    auto letter = static_cast<uint8_t>(byte - 64);
    position.column = position.column * 26u + letter;
  }
  position.row = parse_decimal_u32(reference.substr(digits)).value_or(0);
  return position;
}

Result<std::string> capture_first_group(std::string_view text) {
  std::optional<PatternMatch> m = find_match(WorksheetPattern::address, text);
  if (!m) return error("worksheet cell has no address");
  return std::string(*m->groups[0]);
}

Result<uint32_t> worksheet_row_number(std::string_view row) {
  if (std::optional<PatternMatch> m = find_match(WorksheetPattern::address, row)) {
    if (std::optional<uint32_t> number = parse_decimal_u32(*m->groups[0])) return *number;
  }
  if (std::optional<PatternMatch> cell = find_match(WorksheetPattern::cell, row)) {
    Result<std::string> address = capture_first_group(cell->text);
    if (address.ok()) {
      uint32_t number = parse_cell_ref(*address).row;
      if (number != 0) return number;
    }
  }
  return error("worksheet row has no numeric address");
}

Result<SheetParts> split_sheet(std::string_view worksheet) {
  re2::StringPiece whole(worksheet.data(), worksheet.size());
  re2::StringPiece start;
  if (!sheet_data_start_pattern().Match(whole, 0, worksheet.size(), re2::RE2::UNANCHORED, &start,
                                        1)) {
    return error("worksheet has no sheetData element");
  }
  auto tag_begin = static_cast<size_t>(start.data() - worksheet.data());
  std::string_view tag(start.data(), start.size());

  SheetParts parts;
  size_t element_end;
  std::string_view body;
  if (tag.size() >= 2 && tag.substr(tag.size() - 2) == "/>") {
    // The empty element: no rows; put back together it is written as an open element.
    parts.opening.assign(tag.substr(0, tag.size() - 2));
    parts.opening.push_back('>');
    element_end = tag_begin + tag.size();
  } else {
    std::optional<PatternMatch> m = find_match(WorksheetPattern::sheet_data, worksheet, tag_begin);
    if (!m || m->begin != tag_begin) return error("worksheet has no sheetData element");
    VEMORA_CHECK(m->groups[0].has_value(), "sheetData opening tag");
    VEMORA_CHECK(m->groups[1].has_value(), "sheetData body");
    parts.opening.assign(*m->groups[0]);
    body = *m->groups[1];
    element_end = m->end;
  }
  parts.template_text.reserve(worksheet.size() - (element_end - tag_begin) +
                              SHEET_DATA_MARKER.size());
  parts.template_text.append(worksheet.substr(0, tag_begin));
  parts.template_text.append(SHEET_DATA_MARKER);
  parts.template_text.append(worksheet.substr(element_end));

  // Every row is read first, so that a row's own fault wins over stray text between rows.
  std::optional<std::string> failure;
  bool stray = false;
  size_t copied = 0;
  for_each_match(WorksheetPattern::row, body, [&](const PatternMatch& m) {
    if (failure) return;
    if (!stray && !trim_unicode_white_space(body.substr(copied, m.begin - copied)).empty()) {
      stray = true;
    }
    copied = m.end;
    Result<uint32_t> number = worksheet_row_number(m.text);
    if (!number.ok()) {
      failure = number.error();
      return;
    }
    if (!parts.rows.try_emplace(*number, m.text).second) {
      failure = "duplicate worksheet row " + std::to_string(*number);
    }
  });
  if (failure) return error(*failure);
  if (stray || !trim_unicode_white_space(body.substr(copied)).empty()) {
    return error("worksheet sheetData contains unsupported non-row content");
  }
  return parts;
}

std::string join_sheet(const SheetParts& parts, std::string_view rows_text) {
  std::string out;
  size_t marker = parts.template_text.find(SHEET_DATA_MARKER);
  VEMORA_CHECK(marker != std::string::npos, "sheet template holds the sheetData marker");
  out.reserve(parts.template_text.size() + parts.opening.size() + rows_text.size() + 12);
  out.append(parts.template_text, 0, marker);
  out.append(parts.opening);
  out.append(rows_text);
  out.append("</sheetData>");
  out.append(parts.template_text, marker + SHEET_DATA_MARKER.size());
  return out;
}

std::vector<uint32_t> sorted_row_numbers(const SheetParts& parts) {
  std::vector<uint32_t> numbers;
  numbers.reserve(parts.rows.size());
  for (const auto& [number, text] : parts.rows) numbers.push_back(number);
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

Result<std::unordered_map<std::string, std::string>> parse_row_cells(std::string_view row) {
  std::unordered_map<std::string, std::string> cells;
  std::optional<std::string> failure;
  each_cell(row, [&](const PatternMatch& m) {
    if (failure) return;
    Result<std::string> reference = capture_first_group(m.text);
    if (!reference.ok()) {
      failure = reference.error();
      return;
    }
    auto [it, inserted] = cells.try_emplace(*reference, m.text);
    if (!inserted) failure = "duplicate worksheet cell " + it->first;
  });
  if (failure) return error(*failure);
  return cells;
}

Result<std::string> split_row(std::string_view row) {
  if (row.size() >= 2 && row.substr(row.size() - 2) == "/>") {
    std::string out(row.substr(0, row.size() - 2));
    out.append("><c/></row>");
    return out;
  }
  if (row.size() >= 6 && row.substr(row.size() - 6) == "</row>") {
    std::string without =
        replace_matches(WorksheetPattern::cell, row, [](std::string&, const PatternMatch&) {});
    std::string out;
    out.reserve(without.size() + 4);
    size_t copied = 0;
    for (size_t at = without.find("</row>"); at != std::string::npos;
         at = without.find("</row>", at + 6)) {
      out.append(without, copied, at - copied);
      out.append("<c/></row>");
      copied = at + 6;
    }
    out.append(without, copied);
    return out;
  }
  return error("worksheet row is malformed");
}

Result<std::string> renumber_row(std::string_view row, uint32_t number) {
  VEMORA_TRY_ASSIGN(uint32_t old, worksheet_row_number(row));
  if (old == number) return std::string(row);
  const std::string digits = std::to_string(number);
  return replace_matches(WorksheetPattern::address, row,
                         [&](std::string& out, const PatternMatch& m) {
                           std::string_view value = *m.groups[0];
                           size_t keep = value.size();
                           while (keep > 0 && value[keep - 1] >= '0' && value[keep - 1] <= '9') {
                             --keep;
                           }
                           // The value sits between `r="` and the closing quote.
                           auto value_at = static_cast<size_t>(value.data() - m.text.data());
                           out.append(m.text.substr(0, value_at));
                           out.append(value.substr(0, keep));
                           out.append(digits);
                           out.append(m.text.substr(value_at + value.size()));
                         });
}

namespace {

// The cell's start tag: the text up to, not including, its first ">" (all of it when
// there is none).
std::string_view start_tag(std::string_view cell) {
  size_t close = cell.find('>');
  return close == std::string_view::npos ? cell : cell.substr(0, close);
}

}  // namespace

std::string cell_without_style(std::string_view cell) {
  std::string_view tag = start_tag(cell);
  std::optional<PatternMatch> m = find_match(WorksheetPattern::cell_style, tag);
  if (!m) return std::string(cell);
  std::string out;
  out.reserve(cell.size());
  out.append(cell.substr(0, m->begin));
  out.append(cell.substr(m->end));
  return out;
}

std::optional<std::string> cell_style_of(std::string_view cell) {
  std::optional<PatternMatch> m = find_match(WorksheetPattern::cell_style, start_tag(cell));
  if (!m) return std::nullopt;
  return std::string(*m->groups[0]);
}

}  // namespace vemora
