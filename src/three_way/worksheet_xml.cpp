#include "three_way/worksheet_xml.hpp"

#include <re2/re2.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "support/check.hpp"

namespace vemora {

namespace {

// Unicode word characters (letters, marks, decimal digits, letter numbers, connector
// punctuation, the join controls) and Unicode White_Space, as class bodies. RE2's own
// \w, \s, \d and \b are ASCII only, so the patterns spell these classes out; a word
// boundary before an ASCII letter becomes "the next character is not a word character"
// after the literal, or "the previous character is not one" before it.
#define VEMORA_WORD R"(\p{L}\p{M}\p{Nd}\p{Nl}\p{Pc}\x{200C}\x{200D})"
// After an element's name: the name ends there (a word character or a ":" would go on
// with it, so `<c:chart>` is no c element).
#define VEMORA_TAG_REST "(?:[^>:" VEMORA_WORD "][^>]*?)??"
#define VEMORA_OPEN_REST "(?:[^>:" VEMORA_WORD "][^>]*)?"
// Where the namespace prefix of the spreadsheet elements goes ("P:" or nothing).
#define VEMORA_NS "\x01"
// The end of an end tag after its name: optional XML white space, then ">".
#define VEMORA_END "[ \\t\\r\\n]*>"

struct PatternDefinition {
  const char* source;
  const char* failure;
  // The number of groups the pattern offers.
  int groups;
};

// The order of WorksheetPattern. VEMORA_NS marks where the elements' prefix goes.
constexpr std::array<PatternDefinition, 5> kPatterns = {{
    {"(?s)<" VEMORA_NS "c" VEMORA_TAG_REST "(?:/>|>.*?</" VEMORA_NS "c" VEMORA_END ")",
     "valid cell regex", 0},
    {"(?s)<" VEMORA_NS "row" VEMORA_TAG_REST "(?:/>|>.*?</" VEMORA_NS "row" VEMORA_END ")",
     "valid row regex", 0},
    {"(?s)<" VEMORA_NS "si" VEMORA_TAG_REST "(?:/>|>.*?</" VEMORA_NS "si" VEMORA_END ")",
     "valid shared string regex", 0},
    {"(?s)(<" VEMORA_NS "sheetData" VEMORA_OPEN_REST ">)(.*?)</" VEMORA_NS "sheetData" VEMORA_END,
     "valid sheetData regex", 2},
    {"(?s)(<" VEMORA_NS "sst" VEMORA_OPEN_REST ">).*?</" VEMORA_NS "sst" VEMORA_END,
     "valid sst regex", 1},
}};

// One word character, one decimal digit: the scanners below ask these about characters
// outside ASCII, so that they classify exactly as the patterns do.
constexpr const char* kWordChar = "[" VEMORA_WORD "]";
constexpr const char* kDecimalDigit = "\\p{Nd}";

#undef VEMORA_END
#undef VEMORA_NS
#undef VEMORA_OPEN_REST
#undef VEMORA_TAG_REST
#undef VEMORA_WORD

// The engine's patterns log nothing: a failure is the caller's to report.
re2::RE2::Options quiet_options() {
  re2::RE2::Options options;
  options.set_log_errors(false);
  return options;
}

const re2::RE2& compile_once(const std::string& source, const char* failure) {
  auto* re = new re2::RE2(source, quiet_options());
  VEMORA_CHECK(re->ok(), failure);
  return *re;
}

// The pattern's source with its elements named with `prefix` ("P:name", or "name" when
// the prefix is empty).
std::string source_for(const PatternDefinition& definition, std::string_view prefix) {
  std::string qualified;
  if (!prefix.empty()) {
    qualified = re2::RE2::QuoteMeta(re2::StringPiece(prefix.data(), prefix.size()));
    qualified.push_back(':');
  }
  std::string out;
  for (const char* p = definition.source; *p != '\0'; ++p) {
    if (*p == '\x01') {
      out.append(qualified);
    } else {
      out.push_back(*p);
    }
  }
  return out;
}

// The compiled pattern with its elements named with `prefix`; nothing when a prefix makes
// it too large to compile.
const re2::RE2* compiled(WorksheetPattern pattern, std::string_view prefix = {}) {
  const PatternDefinition& definition = kPatterns[static_cast<size_t>(pattern)];
  if (!prefix.empty()) {
    // A prefixed pattern is built once per prefix met, and kept for the process: a few
    // hundred of them at most; past that one is built per use, and kept by the thread
    // until its next one.
    constexpr size_t kKept = 256;
    static std::mutex lock;
    static auto* built = new std::map<std::pair<int, std::string>, const re2::RE2*>();
    std::lock_guard<std::mutex> guard(lock);
    auto key = std::make_pair(static_cast<int>(pattern), std::string(prefix));
    auto it = built->find(key);
    if (it != built->end()) return it->second;
    auto re = std::make_unique<re2::RE2>(source_for(definition, prefix), quiet_options());
    if (!re->ok()) return nullptr;
    if (built->size() >= kKept) {
      thread_local std::unique_ptr<re2::RE2> spare;
      spare = std::move(re);
      return spare.get();
    }
    return built->emplace(std::move(key), re.release()).first->second;
  }
  // One slot per pattern, each built on first use by whichever thread gets there first.
  static const auto table = [] {
    std::array<const re2::RE2*, kPatterns.size()> all{};
    for (size_t i = 0; i < kPatterns.size(); ++i) {
      all[i] = &compile_once(source_for(kPatterns[i], {}), kPatterns[i].failure);
    }
    return all;
  }();
  return table[static_cast<size_t>(pattern)];
}

std::optional<PatternMatch> run(const re2::RE2& re, const PatternDefinition& shape,
                                std::string_view text, size_t from) {
  if (from > text.size()) return std::nullopt;
  constexpr int kMaxGroups = 3;
  re2::StringPiece groups[kMaxGroups];
  const int n = shape.groups + 1;
  VEMORA_CHECK(n <= kMaxGroups, "worksheet pattern has at most two groups");
  re2::StringPiece whole(text.data(), text.size());
  if (!re.Match(whole, from, text.size(), re2::RE2::UNANCHORED, groups, n)) {
    return std::nullopt;
  }
  const re2::StringPiece& m = groups[0];
  VEMORA_CHECK(m.data() != nullptr, "worksheet pattern match has its text");
  PatternMatch match;
  match.begin = static_cast<size_t>(m.data() - text.data());
  match.end = match.begin + m.size();
  match.text = std::string_view(m.data(), m.size());
  for (int g = 0; g < shape.groups; ++g) {
    if (groups[g + 1].data() != nullptr) {
      match.groups[g] = std::string_view(groups[g + 1].data(), groups[g + 1].size());
    }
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

bool is_ascii_word(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether the character at `pos` (a character boundary) matches the one-character class.
bool char_matches(const re2::RE2& re, std::string_view text, size_t pos) {
  size_t end = pos;
  decode_at(text, end);
  return re2::RE2::FullMatch(re2::StringPiece(text.data() + pos, end - pos), re);
}

const re2::RE2& word_char_pattern() {
  static const re2::RE2& re = compile_once(kWordChar, "valid word character regex");
  return re;
}

const re2::RE2& decimal_digit_pattern() {
  static const re2::RE2& re = compile_once(kDecimalDigit, "valid decimal digit regex");
  return re;
}

// Whether a word character starts at `pos`.
bool word_at(std::string_view text, size_t pos) {
  auto c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) return is_ascii_word(c);
  return char_matches(word_char_pattern(), text, pos);
}

// The end of the run of decimal digits that starts at `pos`.
size_t digits_end(std::string_view text, size_t pos) {
  while (pos < text.size()) {
    auto c = static_cast<unsigned char>(text[pos]);
    if (c >= '0' && c <= '9') {
      ++pos;
    } else if (c >= 0x80 && char_matches(decimal_digit_pattern(), text, pos)) {
      decode_at(text, pos);
    } else {
      break;
    }
  }
  return pos;
}

// The first occurrence of `needle` in `text` at or after `from`, or npos (a search that
// stays fast over long runs of near misses).
size_t find_bytes(std::string_view text, std::string_view needle, size_t from) {
  if (from > text.size() || text.size() - from < needle.size()) return std::string_view::npos;
  if (needle.size() < 8) {
    // Short needles are found near where the search starts: the first byte, then the rest.
    const char* p = text.data() + from;
    const char* last = text.data() + (text.size() - needle.size());
    while (p <= last) {
      p = static_cast<const char*>(std::memchr(p, needle[0], static_cast<size_t>(last - p) + 1));
      if (p == nullptr) return std::string_view::npos;
      if (std::memcmp(p + 1, needle.data() + 1, needle.size() - 1) == 0) {
        return static_cast<size_t>(p - text.data());
      }
      ++p;
    }
    return std::string_view::npos;
  }
  const void* at = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  if (at == nullptr) return std::string_view::npos;
  return static_cast<size_t>(static_cast<const char*>(at) - text.data());
}

}  // namespace

namespace {

// XML white space: space, tab, carriage return, line feed.
bool is_xml_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Where an end tag whose name ends at `after` closes: just after its ">", or npos when
// the name goes on or no ">" follows the white space.
size_t end_tag_close(std::string_view text, size_t after) {
  while (after < text.size() && is_xml_space(text[after])) ++after;
  return after < text.size() && text[after] == '>' ? after + 1 : std::string_view::npos;
}

}  // namespace

size_t OpaqueRegions::next_start(size_t from) {
  constexpr size_t npos = std::string_view::npos;
  // The next '!' (or '?') with a "<" before it: those bytes are rare in a part's text
  // outside such regions, so the search is a memchr over the text.
  auto next = [&](char mark, size_t& cached, bool& valid) {
    if (!valid || (cached != npos && cached < from + 1)) {
      cached = from + 1 >= text_.size() ? npos : text_.find(mark, from + 1);
      valid = true;
    }
    while (cached != npos && text_[cached - 1] != '<') cached = text_.find(mark, cached + 1);
    return cached == npos ? npos : cached - 1;
  };
  return std::min(next('!', bang_, bang_valid_), next('?', question_, question_valid_));
}

size_t OpaqueRegions::region_end(size_t start) const {
  std::string_view close = ">";
  size_t body = start + 2;
  if (text_.substr(start, 4) == "<!--") {
    close = "-->";
    body = start + 4;
  } else if (text_.substr(start, 9) == "<![CDATA[") {
    close = "]]>";
    body = start + 9;
  } else if (text_[start + 1] == '?') {
    close = "?>";
  }
  size_t at = find_bytes(text_, close, body);
  return at == std::string_view::npos ? text_.size() : at + close.size();
}

size_t OpaqueRegions::outside(size_t pos) {
  while (scanned_ <= pos && scanned_ < text_.size()) {
    size_t start = next_start(scanned_);
    if (start == std::string_view::npos) {
      scanned_ = text_.size();
      break;
    }
    if (start > pos) {
      scanned_ = start;
      break;
    }
    const size_t end = region_end(start);
    regions_.emplace_back(start, end);
    scanned_ = end;
  }
  auto it = std::upper_bound(regions_.begin(), regions_.end(), pos,
                             [](size_t p, const std::pair<size_t, size_t>& r) { return p < r.first; });
  if (it == regions_.begin()) return pos;
  --it;
  return pos < it->second ? it->second : pos;
}

size_t RememberedEndTag::find(std::string_view text, std::string_view head, size_t from,
                              OpaqueRegions* regions) {
  if (!(from >= asked && (found == std::string_view::npos || from <= found))) {
    asked = from;
    found = std::string_view::npos;
    end = std::string_view::npos;
    for (size_t p = find_bytes(text, head, from); p != std::string_view::npos;
         p = find_bytes(text, head, p + 1)) {
      if (regions != nullptr) {
        const size_t out = regions->outside(p);
        if (out != p) {
          p = out - 1;
          continue;
        }
      }
      size_t close = end_tag_close(text, p + head.size());
      if (close != std::string_view::npos) {
        found = p;
        end = close;
        break;
      }
    }
  }
  return found;
}

std::optional<size_t> trailing_end_tag(std::string_view text, std::string_view head) {
  if (text.empty() || text.back() != '>') return std::nullopt;
  size_t p = text.size() - 1;
  while (p > 0 && is_xml_space(text[p - 1])) --p;
  if (p < head.size() || text.substr(p - head.size(), head.size()) != head) return std::nullopt;
  return p - head.size();
}

size_t RememberedSearch::find(std::string_view text, std::string_view needle, size_t from) {
  if (!(from >= asked && (found == std::string_view::npos || from <= found))) {
    asked = from;
    found = needle.size() == 1 ? text.find(needle[0], from) : find_bytes(text, needle, from);
  }
  return found;
}

std::string spreadsheet_tag(std::string_view lead, std::string_view prefix, std::string_view name,
                            std::string_view tail) {
  std::string out;
  out.reserve(lead.size() + prefix.size() + 1 + name.size() + tail.size());
  out.append(lead);
  if (!prefix.empty()) out.append(prefix).push_back(':');
  out.append(name).append(tail);
  return out;
}

ElementScan::ElementScan(std::string_view text, std::string_view name, std::string_view prefix)
    : text_(text),
      open_(spreadsheet_tag("<", prefix, name)),
      close_(spreadsheet_tag("</", prefix, name)),
      regions_(text) {}

size_t ElementScan::next_open(size_t pos, size_t& after) {
  for (;;) {
    size_t p = find_bytes(text_, open_, pos);
    if (p == std::string_view::npos) return p;
    if (const size_t out = regions_.outside(p); out != p) {
      pos = out;
      continue;
    }
    after = p + open_.size();
    // The name ends at neither a word character nor a ":"; at the end of the text there is
    // no tag to end.
    if (after >= text_.size()) return std::string_view::npos;
    if (text_[after] != ':' && !word_at(text_, after)) return p;
    pos = p + 1;
  }
}

PatternMatch ElementScan::make(size_t begin, size_t end) const {
  PatternMatch m;
  m.begin = begin;
  m.end = end;
  m.text = text_.substr(begin, end - begin);
  return m;
}

std::optional<std::pair<size_t, size_t>> ElementScan::start_tag(size_t from) {
  if (from > text_.size()) return std::nullopt;
  size_t after = 0;
  size_t p = next_open(from, after);
  if (p == std::string_view::npos) return std::nullopt;
  size_t q = gt_.find(text_, ">", after);
  if (q == std::string_view::npos) return std::nullopt;
  return std::make_pair(p, q + 1);
}

std::optional<PatternMatch> ElementScan::element(size_t from) {
  if (from > text_.size()) return std::nullopt;
  size_t pos = from;
  for (;;) {
    size_t after = 0;
    size_t p = next_open(pos, after);
    if (p == std::string_view::npos) return std::nullopt;
    size_t q = gt_.find(text_, ">", after);
    // Without a ">" no candidate from here on can end.
    if (q == std::string_view::npos) return std::nullopt;
    if (q > after && text_[q - 1] == '/') return make(p, q + 1);
    size_t e = end_tag_.find(text_, close_, q + 1, &regions_);
    if (e != std::string_view::npos) return make(p, end_tag_.end);
    pos = p + 1;
  }
}

std::optional<PatternMatch> ElementScan::pair(size_t from) {
  std::optional<std::pair<size_t, size_t>> tag = start_tag(from);
  if (!tag) return std::nullopt;
  auto [p, tag_end] = *tag;
  // A later candidate's end tag would be this one's as well.
  size_t e = end_tag_.find(text_, close_, tag_end, &regions_);
  if (e == std::string_view::npos) return std::nullopt;
  PatternMatch m = make(p, end_tag_.end);
  m.groups[0] = text_.substr(p, tag_end - p);
  m.groups[1] = text_.substr(tag_end, e - tag_end);
  return m;
}

namespace {

std::string_view element_name(WorksheetPattern pattern) {
  switch (pattern) {
    case WorksheetPattern::cell:
      return "c";
    case WorksheetPattern::row:
      return "row";
    case WorksheetPattern::shared_string:
      return "si";
    case WorksheetPattern::sheet_data:
      return "sheetData";
    case WorksheetPattern::sst:
      return "sst";
  }
  return "";
}

// A plain scan with the exact leftmost-first semantics of one pattern, on UTF-8 text,
// with P: standing for the elements' prefix:
//   element   <P:NAME\b[^>]*?(?:/>|>.*?</P:NAME>)          cell, row, shared_string
//   pair      (<P:NAME\b[^>]*>)(.*?)</P:NAME>  (group 2 only for sheet_data)   sheet_data, sst
// where the name ends at neither a word character nor a ":".
class Matcher {
 public:
  Matcher(WorksheetPattern pattern, std::string_view text, std::string_view prefix = {})
      : pattern_(pattern), scan_(text, element_name(pattern), prefix) {}

  std::optional<PatternMatch> next(size_t from) {
    switch (pattern_) {
      case WorksheetPattern::cell:
      case WorksheetPattern::row:
      case WorksheetPattern::shared_string:
        return scan_.element(from);
      case WorksheetPattern::sheet_data:
        return scan_.pair(from);
      case WorksheetPattern::sst: {
        std::optional<PatternMatch> m = scan_.pair(from);
        if (m) m->groups[1].reset();
        return m;
      }
    }
    return std::nullopt;
  }

  std::optional<std::pair<size_t, size_t>> start_tag(size_t from) { return scan_.start_tag(from); }

 private:
  WorksheetPattern pattern_;
  ElementScan scan_;
};

// Where the walk goes on after a match: its end, or one character on after an empty one.
size_t walk_on(std::string_view text, const PatternMatch& m) {
  if (m.end > m.begin) return m.end;
  if (m.end >= text.size()) return text.size() + 1;
  size_t next = m.end;
  decode_at(text, next);
  return next;
}

// The texts of the cells of one row or body, left to right.
template <class Visit>
void each_cell(std::string_view text, std::string_view prefix, Visit visit) {
  for_each_match(
      WorksheetPattern::cell, text, [&](const PatternMatch& m) { visit(m); }, prefix);
}

}  // namespace

std::optional<PatternMatch> find_match(WorksheetPattern pattern, std::string_view text, size_t from,
                                       std::string_view prefix) {
  return Matcher(pattern, text, prefix).next(from);
}

std::optional<PatternMatch> find_start_tag(WorksheetPattern pattern, std::string_view text,
                                           std::string_view prefix) {
  VEMORA_CHECK(pattern == WorksheetPattern::sheet_data || pattern == WorksheetPattern::sst,
               "start tags are found for the sheetData and sst elements");
  std::optional<std::pair<size_t, size_t>> tag = Matcher(pattern, text, prefix).start_tag(0);
  if (!tag) return std::nullopt;
  PatternMatch m;
  m.begin = tag->first;
  m.end = tag->second;
  m.text = text.substr(m.begin, m.end - m.begin);
  return m;
}

std::optional<PatternMatch> find_compiled_match(WorksheetPattern pattern, std::string_view text,
                                                size_t from, std::string_view prefix) {
  const re2::RE2* re = compiled(pattern, prefix);
  if (re == nullptr) return std::nullopt;
  return run(*re, kPatterns[static_cast<size_t>(pattern)], text, from);
}

void for_each_match(WorksheetPattern pattern, std::string_view text,
                    const std::function<void(const PatternMatch&)>& visit,
                    std::string_view prefix) {
  Matcher matcher(pattern, text, prefix);
  for (size_t from = 0; from <= text.size();) {
    std::optional<PatternMatch> m = matcher.next(from);
    if (!m) return;
    visit(*m);
    from = walk_on(text, *m);
  }
}

void walk_matches_with(WorksheetPattern pattern, std::string_view text,
                       void (*visit)(void* context, const PatternMatch&), void* context,
                       std::string_view prefix) {
  Matcher matcher(pattern, text, prefix);
  for (size_t from = 0; from <= text.size();) {
    std::optional<PatternMatch> m = matcher.next(from);
    if (!m) return;
    visit(context, *m);
    from = walk_on(text, *m);
  }
}

std::string replace_matches(
    WorksheetPattern pattern, std::string_view text,
    const std::function<void(std::string& out, const PatternMatch&)>& replace,
    std::string_view prefix) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for_each_match(
      pattern, text,
      [&](const PatternMatch& m) {
        out.append(text.substr(copied, m.begin - copied));
        replace(out, m);
        copied = m.end;
      },
      prefix);
  out.append(text.substr(copied));
  return out;
}

Result<std::string> try_replace_matches(
    WorksheetPattern pattern, std::string_view text,
    const std::function<Status(std::string& out, const PatternMatch&)>& replace,
    std::string_view prefix) {
  Matcher matcher(pattern, text, prefix);
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  size_t copied = 0;
  for (size_t from = 0; from <= text.size();) {
    std::optional<PatternMatch> m = matcher.next(from);
    if (!m) break;
    out.append(text.substr(copied, m->begin - copied));
    VEMORA_TRY(replace(out, *m));
    copied = m->end;
    from = walk_on(text, *m);
  }
  out.append(text.substr(copied));
  return out;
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
  VEMORA_TRY_ASSIGN(std::string_view address, cell_address(text));
  return std::string(address);
}

namespace {

// The spreadsheet main namespace, as the transitional and the strict vocabulary name it.
bool is_main_namespace(std::string_view uri) {
  return uri == "http://schemas.openxmlformats.org/spreadsheetml/2006/main" ||
         uri == "http://purl.oclc.org/ooxml/spreadsheetml/main";
}

// What ends an element's name as the XML reader reads it.
bool ends_element_name(char c) {
  return is_xml_space(c) || c == '/' || c == '>' || c == '=' || c == '"' || c == '\'' ||
         c == '<' || c == '&';
}

}  // namespace

std::string_view main_namespace_prefix(std::string_view part) {
  constexpr size_t npos = std::string_view::npos;
  // The root element's start tag: the first tag that is no declaration, processing
  // instruction, comment or document type.
  size_t pos = 0;
  size_t lt;
  for (;;) {
    lt = part.find('<', pos);
    if (lt == npos || lt + 1 >= part.size()) return {};
    size_t end;
    if (part[lt + 1] == '?') {
      end = part.find("?>", lt + 2);
      if (end == npos) return {};
      pos = end + 2;
    } else if (part.substr(lt, 4) == "<!--") {
      end = part.find("-->", lt + 4);
      if (end == npos) return {};
      pos = end + 3;
    } else if (part[lt + 1] == '!') {
      end = part.find('>', lt + 2);
      if (end == npos) return {};
      pos = end + 1;
    } else {
      break;
    }
  }
  size_t gt = part.find('>', lt);
  const std::string_view tag = part.substr(lt, gt == npos ? npos : gt - lt);
  size_t name_end = 1;
  while (name_end < tag.size() && !ends_element_name(tag[name_end])) ++name_end;
  const std::string_view name = tag.substr(1, name_end - 1);
  const size_t colon = name.find(':');
  const std::string_view own = colon == npos ? std::string_view() : name.substr(0, colon);

  bool default_main = false;
  bool own_main = false;
  std::optional<std::string_view> bound;
  TagAttributes attributes(tag);
  while (std::optional<TagAttribute> a = attributes.next()) {
    if (!is_main_namespace(a->value)) continue;
    if (a->name == "xmlns") {
      default_main = true;
    } else if (a->name.starts_with("xmlns:") && a->name.size() > 6) {
      std::string_view bound_prefix = a->name.substr(6);
      if (bound_prefix.find(':') != npos) continue;
      if (bound_prefix == own) own_main = true;
      if (!bound) bound = bound_prefix;
    }
  }
  // A root named with a prefix of the namespace names every element with it, whatever
  // else is bound; the default namespace counts for an unprefixed root.
  if (own_main) return own;
  if (default_main || !bound) return {};
  return *bound;
}

std::string cell_placeholder(std::string_view prefix) {
  return spreadsheet_tag("<", prefix, "c", "/>");
}

std::string sheet_data_end_tag(std::string_view prefix) {
  return spreadsheet_tag("</", prefix, "sheetData", ">");
}

Result<uint32_t> worksheet_row_number(std::string_view row, std::string_view prefix) {
  if (std::optional<TagAttribute> r = address_attribute(row)) {
    if (std::optional<uint32_t> number = parse_decimal_u32(r->value)) return *number;
  }
  if (std::optional<PatternMatch> cell = find_match(WorksheetPattern::cell, row, 0, prefix)) {
    Result<std::string_view> address = cell_address(cell->text);
    if (address.ok()) {
      uint32_t number = parse_cell_ref(*address).row;
      if (number != 0) return number;
    }
  }
  return error("worksheet row has no numeric address");
}

SheetRows::const_iterator SheetRows::find(uint32_t number) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), number,
                             [](const Entry& e, uint32_t n) { return e.first < n; });
  return it != entries_.end() && it->first == number ? it : entries_.end();
}

std::string_view SheetRows::at(uint32_t number) const {
  auto it = find(number);
  VEMORA_CHECK(it != end(), "sheet row is there");
  return it->second;
}

bool SheetRows::erase(uint32_t number) {
  auto it = find(number);
  if (it == end()) return false;
  seen_.erase(number);
  entries_.erase(entries_.begin() + (it - entries_.begin()));
  return true;
}

bool SheetRows::add(uint32_t number, std::string_view row) {
  if (ordered_ && (entries_.empty() || entries_.back().first < number)) {
    entries_.emplace_back(number, row);
    return true;
  }
  if (ordered_) {
    // Out of order: from here on every number is remembered, to find the ones taken.
    ordered_ = false;
    seen_.reserve(entries_.size() * 2);
    for (const Entry& e : entries_) seen_.insert(e.first);
  }
  if (!seen_.insert(number).second) return false;
  entries_.emplace_back(number, row);
  return true;
}

void SheetRows::finish() {
  if (ordered_) return;
  std::sort(entries_.begin(), entries_.end(),
            [](const Entry& x, const Entry& y) { return x.first < y.first; });
  std::unordered_set<uint32_t>().swap(seen_);
  ordered_ = true;
}

namespace {

Result<SheetParts> split_borrowed(std::string_view worksheet) {
  // The placeholder's control characters are no XML characters, so no well-formed part
  // holds it; one that does could not be put back together around the right one.
  if (worksheet.find(SHEET_DATA_MARKER) != std::string_view::npos) {
    return error("worksheet holds the sheetData placeholder text");
  }
  const std::string_view prefix = main_namespace_prefix(worksheet);
  std::optional<std::pair<size_t, size_t>> start =
      Matcher(WorksheetPattern::sheet_data, worksheet, prefix).start_tag(0);
  if (!start) return error("worksheet has no sheetData element");
  const size_t tag_begin = start->first;
  std::string_view tag = worksheet.substr(tag_begin, start->second - tag_begin);

  SheetParts parts;
  parts.prefix.assign(prefix);
  size_t element_end;
  std::string_view body;
  if (tag.size() >= 2 && tag.substr(tag.size() - 2) == "/>") {
    // The empty element: no rows; put back together it is written as an open element.
    parts.opening.assign(tag.substr(0, tag.size() - 2));
    parts.opening.push_back('>');
    parts.closing = sheet_data_end_tag(prefix);
    element_end = tag_begin + tag.size();
  } else {
    std::optional<PatternMatch> m =
        find_match(WorksheetPattern::sheet_data, worksheet, tag_begin, prefix);
    if (!m || m->begin != tag_begin) return error("worksheet has no sheetData element");
    VEMORA_CHECK(m->groups[0].has_value(), "sheetData opening tag");
    VEMORA_CHECK(m->groups[1].has_value(), "sheetData body");
    parts.opening.assign(*m->groups[0]);
    body = *m->groups[1];
    element_end = m->end;
    // The end tag as written, white space before its ">" included.
    parts.closing.assign(worksheet.substr(body.data() + body.size() - worksheet.data(),
                                          m->end - (body.data() + body.size() - worksheet.data())));
  }
  parts.template_text.reserve(worksheet.size() - (element_end - tag_begin) +
                              SHEET_DATA_MARKER.size());
  parts.template_text.append(worksheet.substr(0, tag_begin));
  parts.template_text.append(SHEET_DATA_MARKER);
  parts.template_text.append(worksheet.substr(element_end));
  // Part of the placeholder's bytes right before or after the element, with the
  // placeholder's own, would make another one: the sheet would be put back together
  // around the wrong one.
  if (parts.template_text.find(SHEET_DATA_MARKER) != tag_begin ||
      parts.template_text.find(SHEET_DATA_MARKER, tag_begin + 1) != std::string::npos) {
    return error("worksheet holds the sheetData placeholder text");
  }

  // Every row is read first, so that a row's own fault wins over stray text between rows.
  std::optional<std::string> failure;
  bool stray = false;
  size_t copied = 0;
  for_each_match(
      WorksheetPattern::row, body,
      [&](const PatternMatch& m) {
        if (failure) return;
        if (!stray && !trim_unicode_white_space(body.substr(copied, m.begin - copied)).empty()) {
          stray = true;
        }
        copied = m.end;
        Result<uint32_t> number = worksheet_row_number(m.text, prefix);
        if (!number.ok()) {
          failure = number.error();
          return;
        }
        if (!parts.rows.add(*number, m.text)) {
          failure = "duplicate worksheet row " + std::to_string(*number);
        }
      },
      prefix);
  if (failure) return error(*failure);
  if (stray || !trim_unicode_white_space(body.substr(copied)).empty()) {
    return error("worksheet sheetData contains unsupported non-row content");
  }
  parts.rows.finish();
  return parts;
}

}  // namespace

Result<SheetParts> split_sheet(std::string_view worksheet) {
  return split_borrowed(worksheet);
}

Result<SheetParts> split_sheet(std::string&& worksheet) {
  auto text = std::make_unique<const std::string>(std::move(worksheet));
  VEMORA_TRY_ASSIGN(SheetParts parts, split_borrowed(*text));
  parts.text = std::move(text);
  return parts;
}

Result<SheetParts> split_sheet(const char* worksheet) {
  return split_sheet(std::string(worksheet));
}

SheetParts rows_without_prefix(const SheetParts& parts) {
  SheetParts out;
  out.template_text = parts.template_text;
  out.opening = parts.opening;
  out.closing = parts.closing;
  if (parts.prefix.empty()) {
    for (const auto& [number, row] : parts.rows) out.rows.add(number, row);
    return out;
  }
  std::vector<std::string> moved;
  moved.reserve(parts.rows.size());
  size_t total = 0;
  for (const auto& [number, row] : parts.rows) {
    moved.push_back(move_element_prefix(row, parts.prefix, {}));
    total += moved.back().size();
  }
  auto text = std::make_unique<std::string>();
  text->reserve(total);
  for (const std::string& row : moved) text->append(row);
  size_t at = 0;
  size_t k = 0;
  for (const auto& [number, row] : parts.rows) {
    out.rows.add(number, std::string_view(*text).substr(at, moved[k].size()));
    at += moved[k++].size();
  }
  out.text = std::move(text);
  return out;
}

std::string join_sheet(const SheetParts& parts, std::string_view rows_text) {
  std::string out;
  size_t marker = parts.template_text.find(SHEET_DATA_MARKER);
  VEMORA_CHECK(marker != std::string::npos, "sheet template holds the sheetData marker");
  const std::string& end_tag = parts.closing;
  out.reserve(parts.template_text.size() + parts.opening.size() + rows_text.size() +
              end_tag.size());
  out.append(parts.template_text, 0, marker);
  out.append(parts.opening);
  out.append(rows_text);
  out.append(end_tag);
  out.append(parts.template_text, marker + SHEET_DATA_MARKER.size());
  return out;
}

std::vector<uint32_t> sorted_row_numbers(const SheetParts& parts) {
  std::vector<uint32_t> numbers;
  numbers.reserve(parts.rows.size());
  for (const auto& [number, text] : parts.rows) numbers.push_back(number);
  return numbers;
}

Result<std::unordered_map<std::string, std::string>> parse_row_cells(std::string_view row,
                                                                     std::string_view prefix) {
  std::unordered_map<std::string, std::string> cells;
  std::optional<std::string> failure;
  each_cell(row, prefix, [&](const PatternMatch& m) {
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

Result<std::string> split_row(std::string_view row, std::string_view prefix) {
  const std::string placeholder = cell_placeholder(prefix);
  const std::string end_head = spreadsheet_tag("</", prefix, "row");
  if (row.size() >= 2 && row.substr(row.size() - 2) == "/>") {
    std::string out(row.substr(0, row.size() - 2));
    out.push_back('>');
    out.append(placeholder).append(end_head).push_back('>');
    return out;
  }
  if (trailing_end_tag(row, end_head)) {
    std::string without = replace_matches(
        WorksheetPattern::cell, row, [](std::string&, const PatternMatch&) {}, prefix);
    std::string out;
    out.reserve(without.size() + placeholder.size());
    size_t copied = 0;
    OpaqueRegions regions(without);
    RememberedEndTag end_tags;
    for (size_t at = end_tags.find(without, end_head, 0, &regions); at != std::string::npos;
         at = end_tags.find(without, end_head, end_tags.end, &regions)) {
      out.append(without, copied, at - copied);
      out.append(placeholder);
      out.append(without, at, end_tags.end - at);
      copied = end_tags.end;
    }
    out.append(without, copied);
    return out;
  }
  return error("worksheet row is malformed");
}

Status append_renumbered_row(std::string_view row, uint32_t number, std::string& out,
                             std::string_view prefix) {
  VEMORA_TRY_ASSIGN(uint32_t old, worksheet_row_number(row, prefix));
  if (old == number) {
    out.append(row);
    return {};
  }
  char digits[16];
  auto [digits_end, ec] = std::to_chars(digits, digits + sizeof digits, number);
  const std::string_view written(digits, static_cast<size_t>(digits_end - digits));
  size_t copied = 0;
  // The r value of the element that starts at `element_begin` of the row gets the number.
  auto renumber = [&](size_t element_begin, std::string_view element) {
    std::optional<TagAttribute> r = address_attribute(element);
    if (!r) return;
    std::string_view value = r->value;
    size_t keep = value.size();
    while (keep > 0 && value[keep - 1] >= '0' && value[keep - 1] <= '9') --keep;
    const size_t value_at = element_begin + static_cast<size_t>(value.data() - element.data());
    out.append(row.substr(copied, value_at + keep - copied));
    out.append(written);
    copied = value_at + value.size();
  };
  renumber(0, row);
  walk_matches(
      WorksheetPattern::cell, row, [&](const PatternMatch& cell) { renumber(cell.begin, cell.text); },
      prefix);
  out.append(row.substr(copied));
  return {};
}

Result<std::string> renumber_row(std::string_view row, uint32_t number, std::string_view prefix) {
  std::string out;
  out.reserve(row.size() + 16);
  VEMORA_TRY(append_renumbered_row(row, number, out, prefix));
  return out;
}

bool is_decimal_digits(std::string_view text) {
  return !text.empty() && digits_end(text, 0) == text.size();
}

// The item with every element of the spreadsheet namespace written with prefix `to`
// instead of `from` (an empty prefix: the element is unprefixed, in the default
// namespace). Elements of other namespaces, comments, character data sections and
// processing instructions stay as they are. Raw "<" stands nowhere else in well-formed text.
std::string move_element_prefix(std::string_view item, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(item.size() + item.size() / 4);
  size_t pos = 0;
  for (size_t lt; (lt = item.find('<', pos)) != std::string_view::npos;) {
    for (std::string_view open : {"<!--", "<![CDATA[", "<?"}) {
      if (item.substr(lt).starts_with(open)) {
        const std::string_view close = open == "<!--" ? "-->" : (open == "<?" ? "?>" : "]]>");
        const size_t end = item.find(close, lt + open.size());
        const size_t next = end == std::string_view::npos ? item.size() : end + close.size();
        out.append(item.substr(pos, next - pos));
        pos = next;
        break;
      }
    }
    if (pos > lt) continue;
    size_t name = lt + 1;
    if (name < item.size() && item[name] == '/') ++name;
    size_t name_end = item.find_first_of(" \t\r\n/>", name);
    if (name_end == std::string_view::npos) name_end = item.size();
    const std::string_view tag_name = item.substr(name, name_end - name);
    const size_t colon = tag_name.find(':');
    const bool spreadsheet = from.empty()
                                 ? colon == std::string_view::npos
                                 : colon == from.size() && tag_name.substr(0, colon) == from;
    out.append(item.substr(pos, name - pos));
    if (spreadsheet) {
      if (!to.empty()) out.append(to).append(":");
      out.append(from.empty() ? tag_name : tag_name.substr(colon + 1));
    } else {
      out.append(tag_name);
    }
    pos = name_end;
  }
  out.append(item.substr(pos));
  return out;
}


// --- Attributes -------------------------------------------------------------------------

namespace {

// The attribute bytes of a start tag: after its "<" and its name, before a closing "/" or
// ">".
std::string_view attribute_bytes(std::string_view tag) {
  size_t end = tag.size();
  if (end > 0 && tag[end - 1] == '>') --end;
  if (end > 0 && tag[end - 1] == '/') --end;
  size_t begin = 0;
  if (begin < end && tag[begin] == '<') ++begin;
  while (begin < end && !ends_element_name(tag[begin])) ++begin;
  return tag.substr(begin, end - begin);
}

}  // namespace

TagAttributes::TagAttributes(std::string_view tag)
    : tag_(tag),
      attributes_begin_(static_cast<size_t>(attribute_bytes(tag).data() - tag.data())),
      iterator_(attribute_bytes(tag)) {}

std::optional<TagAttribute> TagAttributes::next() {
  for (;;) {
    Result<std::optional<xml::Attribute>> read = iterator_.next();
    // An attribute the XML reader refuses is passed over; the iterator goes on after it.
    if (!read.ok()) continue;
    if (!*read) return std::nullopt;
    const xml::Attribute& a = **read;
    TagAttribute out;
    out.name = a.key;
    out.value = a.value;
    out.begin = static_cast<size_t>(a.key.data() - tag_.data());
    out.end = static_cast<size_t>(a.value.data() - tag_.data()) + a.value.size() + 1;
    out.lead = out.begin;
    while (out.lead > attributes_begin_ && is_xml_space(tag_[out.lead - 1])) --out.lead;
    return out;
  }
}

std::optional<TagAttribute> find_attribute(std::string_view tag, std::string_view name) {
  TagAttributes attributes(tag);
  while (std::optional<TagAttribute> a = attributes.next()) {
    if (a->name == name) return a;
  }
  return std::nullopt;
}

namespace {

// Appends `tag` with each attribute named `name` (or the first) replaced by `replacement`,
// the white space before it included; whether there was one.
bool append_replacing(std::string& out, std::string_view tag, std::string_view name,
                      std::string_view replacement, bool first_only) {
  size_t copied = 0;
  bool found = false;
  TagAttributes attributes(tag);
  while (std::optional<TagAttribute> a = attributes.next()) {
    if (a->name != name) continue;
    out.append(tag.substr(copied, a->lead - copied));
    out.append(replacement);
    copied = a->end;
    found = true;
    if (first_only) break;
  }
  out.append(tag.substr(copied));
  return found;
}

void append_attribute(std::string& out, std::string_view name, std::string_view value) {
  out.push_back(' ');
  out.append(name).append("=\"").append(value).push_back('"');
}

}  // namespace

void append_with_attribute(std::string& out, std::string_view tag, std::string_view name,
                           std::string_view value, bool first_only) {
  std::string written;
  append_attribute(written, name, value);
  if (!append_replacing(out, tag, name, written, first_only)) out.append(written);
}

void append_without_attribute(std::string& out, std::string_view tag, std::string_view name,
                              bool first_only) {
  append_replacing(out, tag, name, {}, first_only);
}

// --- Cells ------------------------------------------------------------------------------

std::optional<CellSpan> find_cell(std::string_view text, size_t from, std::string_view prefix,
                                  CellWalk* walk) {
  CellWalk own;
  CellWalk& searches = walk != nullptr ? *walk : own;
  if (searches.open.empty()) {
    searches.open = spreadsheet_tag("<", prefix, "c");
    searches.close = spreadsheet_tag("</", prefix, "c");
  }
  if (!searches.regions) searches.regions.emplace(text);
  const std::string_view open = searches.open;
  const std::string_view close_tag = searches.close;
  size_t pos = from;
  while (pos < text.size()) {
    size_t at = find_bytes(text, open, pos);
    if (at == std::string_view::npos) return std::nullopt;
    if (const size_t out = searches.regions->outside(at); out != at) {
      pos = out;
      continue;
    }
    size_t name_end = at + open.size();
    // The name must end after "c"; at the end of the text there is no tag to close.
    if (name_end >= text.size()) return std::nullopt;
    if (text[name_end] == ':' || word_at(text, name_end)) {
      pos = at + 1;
      continue;
    }
    size_t close = searches.tag_end.find(text, ">", name_end);
    // No later start tag can close either.
    if (close == std::string_view::npos) return std::nullopt;
    if (close > name_end && text[close - 1] == '/') return CellSpan{at, close + 1};
    // An end tag found, or found missing, by an earlier search is not looked for again.
    size_t end_tag = searches.end_tag.find(text, close_tag, close + 1, &*searches.regions);
    if (end_tag != std::string_view::npos) return CellSpan{at, searches.end_tag.end};
    // Never closed: not a cell; the search goes on after its "<".
    pos = at + 1;
  }
  return std::nullopt;
}

std::string_view cell_start_tag(std::string_view cell) {
  size_t close = cell.find('>');
  return close == std::string_view::npos ? cell : cell.substr(0, close);
}

namespace {

// The cell's s attribute when its value is a style: one or more decimal digits.
std::optional<TagAttribute> style_attribute(std::string_view tag) {
  std::optional<TagAttribute> s = find_attribute(tag, "s");
  if (!s || !is_decimal_digits(s->value)) return std::nullopt;
  return s;
}

}  // namespace

std::optional<std::string> cell_style_of(std::string_view cell) {
  std::optional<TagAttribute> s = style_attribute(cell_start_tag(cell));
  if (!s) return std::nullopt;
  return std::string(s->value);
}

std::string cell_without_style(std::string_view cell) {
  std::optional<TagAttribute> s = style_attribute(cell_start_tag(cell));
  if (!s) return std::string(cell);
  std::string out;
  out.reserve(cell.size());
  out.append(cell.substr(0, s->lead));
  out.append(cell.substr(s->end));
  return out;
}

uint32_t cell_style_index(std::string_view cell) {
  std::optional<TagAttribute> s = style_attribute(cell_start_tag(cell));
  if (!s) return 0;
  return parse_decimal_u32(s->value).value_or(0);
}

std::optional<std::string_view> cell_type_of(std::string_view cell) {
  const std::string_view tag = cell_start_tag(cell);
  // Most cells have no type, and most of those no "t" at all in their start tag.
  if (tag.find('t') == std::string_view::npos) return std::nullopt;
  std::optional<TagAttribute> t = find_attribute(tag, "t");
  if (!t) return std::nullopt;
  return t->value;
}

namespace {

// The r attribute in the spelling most parts use, first after the name and written
// `r="..."`: read without the iterator, exactly as it would read it (a value followed by
// anything but white space or the tag's end is left to the iterator, which refuses it).
std::optional<TagAttribute> leading_address(std::string_view tag) {
  size_t lead = 1;
  while (lead < tag.size() && !ends_element_name(tag[lead])) ++lead;
  const size_t value = lead + 4;
  if (value >= tag.size() || !is_xml_space(tag[lead]) || tag[lead + 1] != 'r' ||
      tag[lead + 2] != '=' || tag[lead + 3] != '"') {
    return std::nullopt;
  }
  const size_t close = tag.find('"', value);
  if (close == std::string_view::npos || close == value) return std::nullopt;
  const size_t after = close + 1;
  if (after < tag.size() && !is_xml_space(tag[after]) &&
      !(tag[after] == '/' && after + 1 == tag.size())) {
    return std::nullopt;
  }
  TagAttribute r;
  r.lead = lead;
  r.begin = lead + 1;
  r.end = after;
  r.name = tag.substr(lead + 1, 1);
  r.value = tag.substr(value, close - value);
  return r;
}

}  // namespace

std::optional<TagAttribute> address_attribute(std::string_view element) {
  if (std::optional<TagAttribute> r = leading_address(cell_start_tag(element))) return r;
  TagAttributes attributes(cell_start_tag(element));
  while (std::optional<TagAttribute> a = attributes.next()) {
    if (a->name == "r" && !a->value.empty()) return a;
  }
  return std::nullopt;
}

Result<std::string_view> cell_address(std::string_view cell) {
  std::optional<TagAttribute> r = address_attribute(cell);
  if (!r) return error("worksheet cell has no address");
  return r->value;
}

std::optional<ValueElement> find_value_element(std::string_view cell, std::string_view prefix,
                                               size_t from) {
  const std::string open = spreadsheet_tag("<", prefix, "v");
  const std::string close = spreadsheet_tag("</", prefix, "v");
  OpaqueRegions regions(cell);
  for (size_t at = find_bytes(cell, open, from); at != std::string_view::npos;
       at = find_bytes(cell, open, at + 1)) {
    if (const size_t out = regions.outside(at); out != at) {
      at = out - 1;
      continue;
    }
    const size_t name_end = at + open.size();
    if (name_end >= cell.size()) return std::nullopt;
    const char c = cell[name_end];
    if (c != '>' && c != '/' && !is_xml_space(c)) continue;  // another name
    const size_t gt = cell.find('>', name_end);
    if (gt == std::string_view::npos) return std::nullopt;
    if (cell[gt - 1] == '/') return ValueElement{at, gt + 1, gt + 1, gt + 1};
    RememberedEndTag end_tag;
    if (end_tag.find(cell, close, gt + 1, &regions) == std::string_view::npos) {
      return std::nullopt;
    }
    return ValueElement{at, end_tag.end, gt + 1, end_tag.found};
  }
  return std::nullopt;
}

}  // namespace vemora
