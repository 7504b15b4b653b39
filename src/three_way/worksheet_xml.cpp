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
#define VEMORA_SPACE \
  R"(\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})"
// After an element's name: the name ends there (a word character or a ":" would go on
// with it, so `<c:chart>` is no c element).
#define VEMORA_TAG_REST "(?:[^>:" VEMORA_WORD "][^>]*?)??"
#define VEMORA_OPEN_REST "(?:[^>:" VEMORA_WORD "][^>]*)?"
// Where the namespace prefix of the spreadsheet elements goes ("P:" or nothing).
#define VEMORA_NS "\x01"

struct PatternDefinition {
  const char* source;
  const char* failure;
  // The capture group that holds the whole match (0: the match itself), and the number of
  // groups the pattern offers after it.
  int whole_group;
  int groups;
  // Each group is written twice, for a value in double quotes and one in apostrophes;
  // the one that took part is the group.
  bool quoted_twice = false;
};

// The order of WorksheetPattern. VEMORA_NS marks where the elements' prefix goes.
constexpr std::array<PatternDefinition, 10> kPatterns = {{
    {"(?s)<" VEMORA_NS "c" VEMORA_TAG_REST "(?:/>|>.*?</" VEMORA_NS "c>)", "valid cell regex", 0,
     0},
    {"(?s)<" VEMORA_NS "row" VEMORA_TAG_REST "(?:/>|>.*?</" VEMORA_NS "row>)", "valid row regex", 0,
     0},
    // The character before "r" is taken into the match to stand for the boundary; the
    // match proper is group 1.
    {"(?s)(?:^|[^" VEMORA_WORD "])(r=(?:\"([^\"]+)\"|'([^']+)'))", "valid address regex", 1, 1,
     true},
    {"[" VEMORA_SPACE "]+s=(?:\"(\\p{Nd}+)\"|'(\\p{Nd}+)')", "valid cell style regex", 0, 1, true},
    {"(?s)<" VEMORA_NS "v>(\\p{Nd}+)</" VEMORA_NS "v>", "valid cell value regex", 0, 1},
    {"(?s)(<" VEMORA_NS "sheetData" VEMORA_OPEN_REST ">)(.*?)</" VEMORA_NS "sheetData>",
     "valid sheetData regex", 0, 2},
    {"<" VEMORA_NS "dimension[^>]*ref=\"([^\"]+)\"[^>]*/?>", "dimension regex", 0, 1},
    {"(?s)<" VEMORA_NS "si" VEMORA_TAG_REST "(?:/>|>.*?</" VEMORA_NS "si>)",
     "valid shared string regex", 0, 0},
    {"(?s)(<" VEMORA_NS "sst" VEMORA_OPEN_REST ">).*?</" VEMORA_NS "sst>", "valid sst regex", 0, 1},
    {"[" VEMORA_SPACE "]+(?:count|uniqueCount)=(?:\"[^\"]*\"|'[^']*')", "valid sst count regex", 0,
     0},
}};

// One word character, one decimal digit: the scanners below ask these about characters
// outside ASCII, so that they classify exactly as the patterns do.
constexpr const char* kWordChar = "[" VEMORA_WORD "]";
constexpr const char* kDecimalDigit = "\\p{Nd}";

#undef VEMORA_NS
#undef VEMORA_OPEN_REST
#undef VEMORA_TAG_REST
#undef VEMORA_SPACE
#undef VEMORA_WORD

const re2::RE2& compile_once(const std::string& source, const char* failure) {
  auto* re = new re2::RE2(source);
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

bool names_elements(const PatternDefinition& definition) {
  return std::strchr(definition.source, '\x01') != nullptr;
}

const re2::RE2& compiled(WorksheetPattern pattern, std::string_view prefix = {}) {
  const PatternDefinition& definition = kPatterns[static_cast<size_t>(pattern)];
  if (!prefix.empty() && names_elements(definition)) {
    // A prefixed pattern is built once per prefix met, and kept for the process: a few
    // hundred of them at most; past that one is built per use, and kept by the thread
    // until its next one.
    constexpr size_t kKept = 256;
    static std::mutex lock;
    static auto* built = new std::map<std::pair<int, std::string>, const re2::RE2*>();
    std::lock_guard<std::mutex> guard(lock);
    auto key = std::make_pair(static_cast<int>(pattern), std::string(prefix));
    auto it = built->find(key);
    if (it == built->end() && built->size() >= kKept) {
      thread_local std::unique_ptr<re2::RE2> spare;
      spare = std::make_unique<re2::RE2>(source_for(definition, prefix));
      VEMORA_CHECK(spare->ok(), definition.failure);
      return *spare;
    }
    if (it == built->end()) {
      it = built
               ->emplace(std::move(key),
                         &compile_once(source_for(definition, prefix), definition.failure))
               .first;
    }
    return *it->second;
  }
  // One slot per pattern, each built on first use by whichever thread gets there first.
  static const auto table = [] {
    std::array<const re2::RE2*, kPatterns.size()> all{};
    for (size_t i = 0; i < kPatterns.size(); ++i) {
      all[i] = &compile_once(source_for(kPatterns[i], {}), kPatterns[i].failure);
    }
    return all;
  }();
  return *table[static_cast<size_t>(pattern)];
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

std::optional<PatternMatch> run(const re2::RE2& re, const PatternDefinition& shape,
                                std::string_view text, size_t from) {
  if (from > text.size()) return std::nullopt;
  // A pattern that reads the character before its match starts one character early.
  size_t start = shape.whole_group > 0 ? previous_char_start(text, from) : from;
  constexpr int kMaxGroups = 5;
  re2::StringPiece groups[kMaxGroups];
  const int per_group = shape.quoted_twice ? 2 : 1;
  int n = shape.whole_group + shape.groups * per_group + 1;
  VEMORA_CHECK(n <= kMaxGroups, "worksheet pattern has at most four groups");
  re2::StringPiece whole(text.data(), text.size());
  if (!re.Match(whole, start, text.size(), re2::RE2::UNANCHORED, groups, n)) {
    return std::nullopt;
  }
  auto view = [&](const re2::StringPiece& g) -> std::optional<std::string_view> {
    if (g.data() == nullptr) return std::nullopt;
    return std::string_view(g.data(), g.size());
  };
  const re2::StringPiece& m = groups[shape.whole_group];
  VEMORA_CHECK(m.data() != nullptr, "worksheet pattern match has its text");
  PatternMatch match;
  match.begin = static_cast<size_t>(m.data() - text.data());
  match.end = match.begin + m.size();
  match.text = std::string_view(m.data(), m.size());
  for (int g = 0; g < shape.groups && g < 2; ++g) {
    int first = shape.whole_group + 1 + g * per_group;
    match.groups[g] = view(groups[first]);
    if (!match.groups[g] && per_group == 2) match.groups[g] = view(groups[first + 1]);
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

size_t RememberedSearch::find(std::string_view text, std::string_view needle, size_t from) {
  if (!(from >= asked && (found == std::string_view::npos || from <= found))) {
    asked = from;
    found = needle.size() == 1 ? text.find(needle[0], from) : find_bytes(text, needle, from);
  }
  return found;
}

namespace {

// The first occurrence of `needle` at or after `from`, remembered so that asking again
// from any position up to it costs nothing: every walk over a text stays linear.
class Finder {
 public:
  explicit Finder(std::string_view needle) : needle_(needle) {}
  size_t size() const { return needle_.size(); }
  size_t find(std::string_view text, size_t from) { return search_.find(text, needle_, from); }

 private:
  std::string_view needle_;
  RememberedSearch search_;
};

}  // namespace

std::string spreadsheet_tag(std::string_view lead, std::string_view prefix, std::string_view name,
                            std::string_view tail) {
  std::string out;
  out.reserve(lead.size() + prefix.size() + 1 + name.size() + tail.size());
  out.append(lead);
  if (!prefix.empty()) out.append(prefix).push_back(':');
  out.append(name).append(tail);
  return out;
}

namespace {

// A plain scan with the exact leftmost-first semantics of one pattern, on UTF-8 text,
// with P: standing for the elements' prefix:
//   element   <P:NAME\b[^>]*?(?:/>|>.*?</P:NAME>)          cell, row, shared_string
//   pair      (<P:NAME\b[^>]*>)(.*?)</P:NAME>  (group 2 only for sheet_data)   sheet_data, sst
//   address   \br="([^"]+)" or \br='([^']+)'
//   value     <P:v>(\d+)</P:v>
// where the name ends at neither a word character nor a ":". Patterns without a scan go
// through the compiled pattern. A matcher is used where it was made: its finders look at
// its own names.
class Matcher {
 public:
  Matcher(WorksheetPattern pattern, std::string_view text, std::string_view prefix = {})
      : pattern_(pattern),
        text_(text),
        prefix_(prefix),
        open_storage_(prefix.empty() ? std::string() : open_tag(pattern, prefix)),
        close_storage_(prefix.empty() ? std::string() : close_tag(pattern, prefix)),
        open_(prefix.empty() ? unprefixed_open(pattern) : std::string_view(open_storage_)),
        close_(prefix.empty() ? unprefixed_close(pattern) : std::string_view(close_storage_)),
        gt_(">"),
        close_finder_(close_) {}
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  std::optional<PatternMatch> next(size_t from) {
    if (from > text_.size()) return std::nullopt;
    switch (pattern_) {
      case WorksheetPattern::cell:
      case WorksheetPattern::row:
      case WorksheetPattern::shared_string:
        return element(from);
      case WorksheetPattern::sheet_data:
      case WorksheetPattern::sst:
        return pair(from);
      case WorksheetPattern::address:
        return address(from);
      case WorksheetPattern::cell_value:
        return value(from);
      default:
        return run(compiled(pattern_, prefix_), kPatterns[static_cast<size_t>(pattern_)], text_,
                   from);
    }
  }

  // The first start tag of the element at or after `from`, [begin, end) up to and with its
  // first ">": the start tag of the pair patterns, which needs no end tag.
  std::optional<std::pair<size_t, size_t>> start_tag(size_t from) {
    size_t after = 0;
    size_t p = next_open(from, after);
    if (p == std::string_view::npos) return std::nullopt;
    size_t q = gt_.find(text_, after);
    if (q == std::string_view::npos) return std::nullopt;
    return std::make_pair(p, q + 1);
  }

 private:
  static std::string_view name_of(WorksheetPattern p) {
    switch (p) {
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
      case WorksheetPattern::cell_value:
        return "v";
      default:
        return "";
    }
  }
  static std::string open_tag(WorksheetPattern p, std::string_view prefix) {
    if (p == WorksheetPattern::address) return "r=";
    if (name_of(p).empty()) return {};
    if (p == WorksheetPattern::cell_value) return spreadsheet_tag("<", prefix, "v", ">");
    return spreadsheet_tag("<", prefix, name_of(p));
  }
  static std::string close_tag(WorksheetPattern p, std::string_view prefix) {
    if (name_of(p).empty()) return {};
    return spreadsheet_tag("</", prefix, name_of(p), ">");
  }
  // The same without a prefix, held by the program (a walk per row builds no text).
  static std::string_view unprefixed_open(WorksheetPattern p) {
    switch (p) {
      case WorksheetPattern::cell:
        return "<c";
      case WorksheetPattern::row:
        return "<row";
      case WorksheetPattern::shared_string:
        return "<si";
      case WorksheetPattern::sheet_data:
        return "<sheetData";
      case WorksheetPattern::sst:
        return "<sst";
      case WorksheetPattern::cell_value:
        return "<v>";
      case WorksheetPattern::address:
        return "r=";
      default:
        return "";
    }
  }
  static std::string_view unprefixed_close(WorksheetPattern p) {
    switch (p) {
      case WorksheetPattern::cell:
        return "</c>";
      case WorksheetPattern::row:
        return "</row>";
      case WorksheetPattern::shared_string:
        return "</si>";
      case WorksheetPattern::sheet_data:
        return "</sheetData>";
      case WorksheetPattern::sst:
        return "</sst>";
      case WorksheetPattern::cell_value:
        return "</v>";
      default:
        return "";
    }
  }

  // Whether an element name ends at `after`: at a character that is neither a word
  // character nor a ":".
  bool name_ends_at(size_t after) const {
    return after < text_.size() && text_[after] != ':' && !word_at(text_, after);
  }

  // The start of the next candidate at or after `pos` whose name ends there, and the
  // position after its name; npos when there is none.
  size_t next_open(size_t pos, size_t& after) {
    for (;;) {
      size_t p = find_bytes(text_, open_, pos);
      if (p == std::string_view::npos) return p;
      after = p + open_.size();
      if (name_ends_at(after)) return p;
      if (after >= text_.size()) return std::string_view::npos;
      pos = p + 1;
    }
  }

  std::optional<PatternMatch> element(size_t from) {
    size_t pos = from;
    for (;;) {
      size_t after = 0;
      size_t p = next_open(pos, after);
      if (p == std::string_view::npos) return std::nullopt;
      size_t q = gt_.find(text_, after);
      // Without a ">" no candidate from here on can end.
      if (q == std::string_view::npos) return std::nullopt;
      if (q > after && text_[q - 1] == '/') return make(p, q + 1);
      size_t e = close_finder_.find(text_, q + 1);
      if (e != std::string_view::npos) return make(p, e + close_.size());
      pos = p + 1;
    }
  }

  std::optional<PatternMatch> pair(size_t from) {
    std::optional<std::pair<size_t, size_t>> tag = start_tag(from);
    if (!tag) return std::nullopt;
    auto [p, tag_end] = *tag;
    // A later candidate's end tag would be this one's as well.
    size_t e = close_finder_.find(text_, tag_end);
    if (e == std::string_view::npos) return std::nullopt;
    PatternMatch m = make(p, e + close_.size());
    m.groups[0] = text_.substr(p, tag_end - p);
    if (pattern_ == WorksheetPattern::sheet_data) {
      m.groups[1] = text_.substr(tag_end, e - tag_end);
    }
    return m;
  }

  std::optional<PatternMatch> address(size_t from) {
    // A value in either quote: once a quote has no closing one after a candidate, no later
    // candidate in that quote can close either.
    bool closed[2] = {true, true};
    size_t pos = from;
    for (;;) {
      size_t i = find_bytes(text_, open_, pos);
      if (i == std::string_view::npos || i + 2 >= text_.size()) return std::nullopt;
      const char quote = text_[i + 2];
      const int kind = quote == '"' ? 0 : 1;
      if ((quote != '"' && quote != '\'') || !closed[kind]) {
        pos = i + 1;
        continue;
      }
      if (i > 0 && word_at(text_, previous_char_start(text_, i))) {
        pos = i + 1;
        continue;
      }
      size_t j = text_.find(quote, i + 3);
      if (j == std::string_view::npos) {
        closed[kind] = false;
        if (!closed[0] && !closed[1]) return std::nullopt;
        pos = i + 1;
        continue;
      }
      if (j == i + 3) {
        pos = i + 1;
        continue;
      }
      PatternMatch m = make(i, j + 1);
      m.groups[0] = text_.substr(i + 3, j - i - 3);
      return m;
    }
  }

  std::optional<PatternMatch> value(size_t from) {
    size_t pos = from;
    for (;;) {
      size_t i = find_bytes(text_, open_, pos);
      if (i == std::string_view::npos) return std::nullopt;
      size_t digits = i + open_.size();
      size_t d = digits_end(text_, digits);
      if (d > digits && text_.substr(d, close_.size()) == close_) {
        PatternMatch m = make(i, d + close_.size());
        m.groups[0] = text_.substr(digits, d - digits);
        return m;
      }
      pos = i + 1;
    }
  }

  PatternMatch make(size_t begin, size_t end) const {
    PatternMatch m;
    m.begin = begin;
    m.end = end;
    m.text = text_.substr(begin, end - begin);
    return m;
  }

  WorksheetPattern pattern_;
  std::string_view text_;
  std::string_view prefix_;
  // The candidate that starts a match, and the end tag of an element: texts of the
  // program without a prefix, else built here.
  const std::string open_storage_;
  const std::string close_storage_;
  const std::string_view open_;
  const std::string_view close_;
  Finder gt_;
  Finder close_finder_;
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
  return run(compiled(pattern, prefix), kPatterns[static_cast<size_t>(pattern)], text, from);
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
  std::optional<PatternMatch> m = find_match(WorksheetPattern::address, text);
  if (!m) return error("worksheet cell has no address");
  return std::string(*m->groups[0]);
}

namespace {

// The spreadsheet main namespace, as the transitional and the strict vocabulary name it.
bool is_main_namespace(std::string_view uri) {
  return uri == "http://schemas.openxmlformats.org/spreadsheetml/2006/main" ||
         uri == "http://purl.oclc.org/ooxml/spreadsheetml/main";
}

bool is_xml_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

std::string_view main_namespace_prefix(std::string_view part) {
  constexpr size_t npos = std::string_view::npos;
  // The root element's start tag: the first tag that is no declaration, processing
  // instruction, comment or document type.
  size_t pos = 0;
  for (;;) {
    size_t lt = part.find('<', pos);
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
      pos = lt + 1;
      break;
    }
  }
  auto ends_name = [&](size_t i) {
    return is_xml_space(part[i]) || part[i] == '>' || part[i] == '/' || part[i] == '=';
  };
  size_t i = pos;
  while (i < part.size() && !ends_name(i)) ++i;
  const std::string_view name = part.substr(pos, i - pos);
  const size_t colon = name.find(':');
  const std::string_view own = colon == npos ? std::string_view() : name.substr(0, colon);

  bool default_main = false;
  std::optional<std::string_view> bound;
  for (;;) {
    while (i < part.size() && is_xml_space(part[i])) ++i;
    if (i >= part.size() || part[i] == '>' || part[i] == '/') break;
    size_t attribute_begin = i;
    while (i < part.size() && !ends_name(i)) ++i;
    const std::string_view attribute = part.substr(attribute_begin, i - attribute_begin);
    while (i < part.size() && is_xml_space(part[i])) ++i;
    if (i >= part.size() || part[i] != '=') break;
    ++i;
    while (i < part.size() && is_xml_space(part[i])) ++i;
    if (i >= part.size() || (part[i] != '"' && part[i] != '\'')) break;
    const size_t close = part.find(part[i], i + 1);
    if (close == npos) break;
    const std::string_view value = part.substr(i + 1, close - i - 1);
    i = close + 1;
    if (!is_main_namespace(value)) continue;
    if (attribute == "xmlns") {
      default_main = true;
    } else if (attribute.starts_with("xmlns:") && attribute.size() > 6) {
      std::string_view bound_prefix = attribute.substr(6);
      // The root's own prefix wins over another one bound to the same namespace.
      if (bound_prefix.find(':') == npos && (!bound || bound_prefix == own)) bound = bound_prefix;
    }
  }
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
  if (std::optional<PatternMatch> m = find_match(WorksheetPattern::address, row)) {
    if (std::optional<uint32_t> number = parse_decimal_u32(*m->groups[0])) return *number;
  }
  if (std::optional<PatternMatch> cell = find_match(WorksheetPattern::cell, row, 0, prefix)) {
    Result<std::string> address = capture_first_group(cell->text);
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

std::string join_sheet(const SheetParts& parts, std::string_view rows_text) {
  std::string out;
  size_t marker = parts.template_text.find(SHEET_DATA_MARKER);
  VEMORA_CHECK(marker != std::string::npos, "sheet template holds the sheetData marker");
  const std::string end_tag = sheet_data_end_tag(parts.prefix);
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
  const std::string end_tag = spreadsheet_tag("</", prefix, "row", ">");
  if (row.size() >= 2 && row.substr(row.size() - 2) == "/>") {
    std::string out(row.substr(0, row.size() - 2));
    out.push_back('>');
    out.append(placeholder).append(end_tag);
    return out;
  }
  if (row.size() >= end_tag.size() && row.substr(row.size() - end_tag.size()) == end_tag) {
    std::string without = replace_matches(
        WorksheetPattern::cell, row, [](std::string&, const PatternMatch&) {}, prefix);
    std::string out;
    out.reserve(without.size() + placeholder.size());
    size_t copied = 0;
    for (size_t at = without.find(end_tag); at != std::string::npos;
         at = without.find(end_tag, at + end_tag.size())) {
      out.append(without, copied, at - copied);
      out.append(placeholder).append(end_tag);
      copied = at + end_tag.size();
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
  Matcher matcher(WorksheetPattern::address, row);
  size_t copied = 0;
  for (size_t from = 0; from <= row.size();) {
    std::optional<PatternMatch> m = matcher.next(from);
    if (!m) break;
    out.append(row.substr(copied, m->begin - copied));
    std::string_view value = *m->groups[0];
    size_t keep = value.size();
    while (keep > 0 && value[keep - 1] >= '0' && value[keep - 1] <= '9') --keep;
    // The value sits between `r="` (or `r='`) and the closing quote.
    auto value_at = static_cast<size_t>(value.data() - m->text.data());
    out.append(m->text.substr(0, value_at));
    out.append(value.substr(0, keep));
    out.append(written);
    out.append(m->text.substr(value_at + value.size()));
    copied = m->end;
    from = walk_on(row, *m);
  }
  out.append(row.substr(copied));
  return {};
}

Result<std::string> renumber_row(std::string_view row, uint32_t number, std::string_view prefix) {
  std::string out;
  out.reserve(row.size() + 16);
  VEMORA_TRY(append_renumbered_row(row, number, out, prefix));
  return out;
}

namespace {

std::string_view start_tag(std::string_view cell) {
  size_t close = cell.find('>');
  return close == std::string_view::npos ? cell : cell.substr(0, close);
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool is_ascii_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// Whether the character at `pos` is a word character: ASCII is decided here, anything
// else by the pattern's own class.
bool is_word_char_at(std::string_view text, size_t pos) {
  auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) return is_ascii_word(text[pos]);
  static const re2::RE2& word = compile_once(kWordChar, "valid cell regex");
  size_t end = pos;
  decode_at(text, end);
  re2::StringPiece one(text.data() + pos, end - pos);
  return re2::RE2::FullMatch(one, word);
}

}  // namespace

std::optional<CellSpan> find_cell(std::string_view text, size_t from, std::string_view prefix,
                                  CellWalk* walk) {
  CellWalk own;
  CellWalk& searches = walk != nullptr ? *walk : own;
  std::string open_storage, close_storage;
  if (!prefix.empty()) {
    open_storage = spreadsheet_tag("<", prefix, "c");
    close_storage = spreadsheet_tag("</", prefix, "c", ">");
  }
  const std::string_view open = prefix.empty() ? std::string_view("<c") : open_storage;
  const std::string_view close_tag = prefix.empty() ? std::string_view("</c>") : close_storage;
  size_t pos = from;
  while (pos < text.size()) {
    size_t at = text.find(open, pos);
    if (at == std::string_view::npos) return std::nullopt;
    size_t name_end = at + open.size();
    // The name must end after "c"; at the end of the text there is no tag to close.
    if (name_end >= text.size()) return std::nullopt;
    if (text[name_end] == ':' || is_word_char_at(text, name_end)) {
      pos = name_end;
      continue;
    }
    size_t close = searches.tag_end.find(text, ">", name_end);
    // No later start tag can close either.
    if (close == std::string_view::npos) return std::nullopt;
    if (close > name_end && text[close - 1] == '/') return CellSpan{at, close + 1};
    // An end tag found, or found missing, by an earlier search is not looked for again.
    size_t end_tag = searches.end_tag.find(text, close_tag, close + 1);
    if (end_tag != std::string_view::npos) return CellSpan{at, end_tag + close_tag.size()};
    // Never closed: not a cell; the search goes on after its name.
    pos = name_end;
  }
  return std::nullopt;
}

std::string_view cell_start_tag(std::string_view cell) {
  return start_tag(cell);
}

std::optional<StyleAttribute> find_cell_style(std::string_view tag, size_t from) {
  if (!is_ascii(tag)) {
    std::optional<PatternMatch> m = find_match(WorksheetPattern::cell_style, tag, from);
    if (!m) return std::nullopt;
    return StyleAttribute{m->begin, m->end, *m->groups[0]};
  }
  for (size_t at = tag.find("s=", from); at != std::string_view::npos;
       at = tag.find("s=", at + 1)) {
    if (at == from || !is_ascii_space(tag[at - 1])) continue;
    if (at + 2 >= tag.size() || (tag[at + 2] != '"' && tag[at + 2] != '\'')) continue;
    const char quote = tag[at + 2];
    size_t digits = at + 3;
    size_t end = digits;
    while (end < tag.size() && is_ascii_digit(tag[end])) ++end;
    if (end == digits || end >= tag.size() || tag[end] != quote) continue;
    size_t begin = at - 1;
    while (begin > from && is_ascii_space(tag[begin - 1])) --begin;
    return StyleAttribute{begin, end + 1, tag.substr(digits, end - digits)};
  }
  return std::nullopt;
}

uint32_t cell_style_index(std::string_view cell) {
  std::optional<StyleAttribute> style = find_cell_style(start_tag(cell));
  if (!style) return 0;
  return parse_decimal_u32(style->digits).value_or(0);
}

Result<std::string_view> cell_address(std::string_view cell) {
  std::string_view tag = start_tag(cell);
  if (!is_ascii(tag)) {
    std::optional<PatternMatch> m = find_match(WorksheetPattern::address, tag);
    if (!m) return error("worksheet cell has no address");
    return *m->groups[0];
  }
  // Once a quote has no closing one after a candidate, no later one in it can close.
  bool closed[2] = {true, true};
  for (size_t at = tag.find("r="); at != std::string_view::npos; at = tag.find("r=", at + 1)) {
    if (at > 0 && is_ascii_word(tag[at - 1])) continue;
    if (at + 2 >= tag.size()) break;
    const char quote = tag[at + 2];
    const int kind = quote == '"' ? 0 : 1;
    if ((quote != '"' && quote != '\'') || !closed[kind]) continue;
    size_t value = at + 3;
    size_t end = tag.find(quote, value);
    if (end == std::string_view::npos) {
      closed[kind] = false;
      continue;
    }
    if (end > value) return tag.substr(value, end - value);
  }
  return error("worksheet cell has no address");
}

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
