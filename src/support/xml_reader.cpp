#include "support/xml_reader.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "support/byte_scan.hpp"
#include "support/utf8.hpp"

namespace vemora::xml {
namespace {

// What a fault that comes from text in another encoding says after its position.
constexpr std::string_view kNotUtf8 =
    " (XML text must be UTF-8; a part in UTF-16 is not supported)";

// Longest piece of a name or markup quoted in an error text.
constexpr size_t kQuotedBytes = 64;

struct ByteClasses {
  bool name_stop[256] = {};  // ends an element name: blanks, '/', '>', '=', quotes, '<', '&'
  bool key_stop[256] = {};   // ends an attribute name: blanks, '=', quotes, '<', '>', '/'
  bool ref_stop[256] = {};   // ends a reference name: ';', '<', '&', blanks
};

constexpr ByteClasses make_byte_classes() {
  ByteClasses b;
  auto set = [](bool* table, const char* chars) {
    for (const char* c = chars; *c; ++c) table[static_cast<unsigned char>(*c)] = true;
  };
  set(b.name_stop, " \t\r\n/>=\"'<&");
  set(b.key_stop, " \t\r\n=\"'<>/");
  set(b.ref_stop, "; \t\r\n<&");
  return b;
}

constexpr ByteClasses kClass = make_byte_classes();

inline bool in(const bool (&table)[256], char c) {
  return table[static_cast<unsigned char>(c)];
}

// The first '>' in [p, e) outside double-quoted values, for tags whose values are all
// double-quoted: null when the answer needs the full scan (an apostrophe in the bytes
// looked at, or fewer than sixteen bytes left), which then starts over from `p`.
inline const char* find_tag_close(const char* p, const char* e) {
#ifdef __SSE2__
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i dq = _mm_set1_epi8('"');
  const __m128i sq = _mm_set1_epi8('\'');
  unsigned outside_quotes_mask = 0xFFFF;  // 0 while a value runs on from the last block
  while (e - p >= 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, sq)) != 0) return nullptr;
    unsigned quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, dq)));
    unsigned closes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, gt)));
    // Bit i of `inside`: an odd number of quotes at or before byte i, so byte i is in a
    // value (counting the opening quote, not the closing one).
    unsigned inside = quotes;
    inside ^= inside << 1;
    inside ^= inside << 2;
    inside ^= inside << 4;
    inside ^= inside << 8;
    inside = (inside ^ ~outside_quotes_mask) & 0xFFFF;
    unsigned hits = closes & ~inside;
    if (hits != 0) return p + __builtin_ctz(hits);
    outside_quotes_mask = (inside & 0x8000) ? 0 : 0xFFFF;
    p += 16;
  }
#else
  (void)p;
  (void)e;
#endif
  return nullptr;
}

// Bytes of the input shown in an error text: cut to a short prefix, invalid UTF-8
// replaced so the text stays printable.
std::string shown(std::string_view bytes) {
  if (bytes.size() > kQuotedBytes) return utf8_lossy(bytes.substr(0, kQuotedBytes)) + "...";
  return utf8_lossy(bytes);
}

// An error text around quoted input bytes (kept out of line, away from the scanning loops).
[[gnu::cold, gnu::noinline]] Error quoted_error(const char* before, std::string_view bytes,
                                                const char* after) {
  return Error{before + shown(bytes) + after};
}

// Position of `needle` in [from, to), or null.
const char* find(const char* from, const char* to, std::string_view needle) {
  std::string_view hay(from, static_cast<size_t>(to - from));
  size_t at = hay.find(needle);
  return at == std::string_view::npos ? nullptr : from + at;
}

// 1: [p, e) begins with `prefix`; 0: it cannot; -1: too few bytes to tell.
int starts_with(const char* p, const char* e, std::string_view prefix) {
  size_t avail = static_cast<size_t>(e - p);
  size_t k = std::min(avail, prefix.size());
  if (std::memcmp(p, prefix.data(), k) != 0) return 0;
  return k == prefix.size() ? 1 : -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Attributes

std::optional<size_t> split_plain_attributes(std::string_view attrs, Attribute* out,
                                             size_t capacity) {
  const char* p = attrs.data();
  const char* e = p + attrs.size();
  size_t count = 0;
  for (;;) {
    while (p < e && is_blank(*p)) ++p;
    if (p == e) return count;
    if (count == capacity) return std::nullopt;
    const char* key_begin = p;
    while (p < e && !in(kClass.key_stop, *p)) ++p;
    if (p == key_begin) return std::nullopt;
    std::string_view key(key_begin, static_cast<size_t>(p - key_begin));
    while (p < e && is_blank(*p)) ++p;
    if (p == e || *p != '=') return std::nullopt;
    ++p;
    while (p < e && is_blank(*p)) ++p;
    if (p == e || (*p != '"' && *p != '\'')) return std::nullopt;
    const char* value_begin = p + 1;
    p = find_any(value_begin, e, *p, *p, *p);
    if (p == e) return std::nullopt;
    std::string_view value(value_begin, static_cast<size_t>(p - value_begin));
    ++p;
    if (p < e && !is_blank(*p)) return std::nullopt;
    for (size_t i = 0; i < count; ++i) {
      if (out[i].key == key) return std::nullopt;
    }
    out[count++] = Attribute{key, value};
  }
}

AttributeIterator::AttributeIterator(const AttributeIterator& other)
    : rest_(other.rest_), count_(other.count_) {
  std::copy(other.keys_.at, other.keys_.at + std::min(count_, kInlineKeys), keys_.at);
  if (other.many_) many_ = std::make_unique<std::unordered_set<std::string_view>>(*other.many_);
}

AttributeIterator& AttributeIterator::operator=(const AttributeIterator& other) {
  if (this != &other) {
    AttributeIterator copy(other);
    *this = std::move(copy);
  }
  return *this;
}

inline bool AttributeIterator::remember(std::string_view key) {
  if (count_ < kInlineKeys) [[likely]] {
    for (size_t i = 0; i < count_; ++i) {
      std::string_view seen = keys_.at[i];
      if (seen.size() == key.size() && std::memcmp(seen.data(), key.data(), key.size()) == 0) {
        return false;
      }
    }
    keys_.at[count_++] = key;
    return true;
  }
  if (!many_) {
    many_ =
        std::make_unique<std::unordered_set<std::string_view>>(keys_.at, keys_.at + kInlineKeys);
  }
  if (!many_->insert(key).second) return false;
  ++count_;
  return true;
}

Result<std::optional<Attribute>> AttributeIterator::next() {
  const char* p = rest_.data();
  const char* e = p + rest_.size();
  auto rest_from = [&](const char* q) { rest_ = std::string_view(q, static_cast<size_t>(e - q)); };
  auto skip_word = [&](const char* q) {
    while (q < e && !is_blank(*q)) ++q;
    return q;
  };

  while (p < e && is_blank(*p)) ++p;
  if (p == e) {
    rest_ = {};
    return std::optional<Attribute>();
  }

  const char* key_begin = p;
  while (p < e && !in(kClass.key_stop, *p)) ++p;
  if (p == key_begin) {
    rest_from(p + 1);
    return quoted_error("malformed attributes: unexpected `", std::string_view(p, 1), "`");
  }
  std::string_view key(key_begin, static_cast<size_t>(p - key_begin));
  const char* key_end = p;

  while (p < e && is_blank(*p)) ++p;
  if (p == e || *p != '=') {
    rest_from(key_end);
    return quoted_error("attribute `", key, "` has no value");
  }
  const char* after_equals = ++p;
  while (p < e && is_blank(*p)) ++p;
  if (p == e || (*p != '"' && *p != '\'')) {
    // "a=1 b=..." skips the unquoted word; in "a= b=..." the word is the next attribute.
    rest_from(p == after_equals ? skip_word(p) : p);
    return quoted_error("value of attribute `", key, "` is not quoted");
  }
  const char* open = p;
  const char* value_end = open + 1;
  while (value_end < e && *value_end != *open) ++value_end;
  if (value_end == e) {
    rest_ = {};
    return quoted_error("value of attribute `", key, "` has no closing quote");
  }
  std::string_view value(open + 1, static_cast<size_t>(value_end - open - 1));
  p = value_end + 1;
  rest_from(p);
  if (p < e && !is_blank(*p)) {
    return quoted_error("attribute `", key, "` is not followed by white space");
  }
  if (!remember(key)) [[unlikely]]
    return quoted_error("attribute `", key, "` is repeated");
  return std::optional<Attribute>(Attribute{key, value});
}

// ---------------------------------------------------------------------------------------
// Reader

Reader::Reader(ByteStream& source, ReaderOptions options) : source_(source), options_(options) {
  options_.buffer_bytes = std::max<size_t>(options_.buffer_bytes, 16);
  options_.max_token_bytes = std::max(options_.max_token_bytes, options_.buffer_bytes);
  options_.max_depth = std::max<size_t>(options_.max_depth, 1);
  // Not zero-filled: only the bytes read into it are ever looked at.
  buf_.reset(new char[options_.buffer_bytes]);
  capacity_ = options_.buffer_bytes;
}

void Reader::compact() {
  if (pos_ == 0) return;
  size_t keep = end_ - pos_;
  if (keep) std::memmove(buf_.get(), buf_.get() + pos_, keep);
  consumed_ += pos_;
  end_ = keep;
  pos_ = 0;
}

void Reader::fill() {
  while (!source_done_ && end_ < capacity_) {
    size_t room = capacity_ - end_;
    Result<size_t> got = source_.read(buf_.get() + end_, room);
    if (!got.ok()) {
      read_error_ = got.error();
      source_done_ = true;
      return;
    }
    if (*got == 0) {
      source_done_ = true;
      return;
    }
    VEMORA_CHECK(*got <= room, "byte stream returned more bytes than were asked for");
    // NUL is no XML character, in markup or in text. The bytes from the first one on are
    // never scanned: reading fails where it stands, as at a failed read. This is also how
    // text in UTF-16 is refused: every character below U+0100 holds a NUL byte.
    const void* nul = std::memchr(buf_.get() + end_, 0, *got);
    if (nul != nullptr) [[unlikely]] {
      size_t at = static_cast<size_t>(static_cast<const char*>(nul) - buf_.get());
      read_error_ =
          "NUL character at position " + std::to_string(consumed_ + at) + std::string(kNotUtf8);
      source_done_ = true;
      end_ = at;
      return;
    }
    end_ += *got;
  }
}

Reader::Scan Reader::fail(std::string message) {
  event_pos_ = consumed_ + pos_;
  message += " at position ";
  message += std::to_string(event_pos_);
  error_ = std::move(message);
  return Scan::Fail;
}

Reader::Scan Reader::fail_quoted(const char* before, std::string_view bytes, const char* after) {
  return fail(before + shown(bytes) + after);
}

Reader::Scan Reader::fail_limit(const char* before, size_t limit, const char* after) {
  return fail(before + std::to_string(limit) + after);
}

// The token at pos_ runs past the bytes in the buffer: make room (moving it to the front,
// or growing the buffer when it fills it whole) and read more, or fail at the end.
Reader::Scan Reader::more(const char* eof_message) {
  if (source_done_) {
    if (read_error_) {
      event_pos_ = consumed_ + pos_;
      error_ = *read_error_;
      return Scan::Fail;
    }
    return fail(eof_message);
  }
  compact();
  if (end_ == capacity_) {
    if (capacity_ >= options_.max_token_bytes) {
      return fail_limit("markup longer than ", options_.max_token_bytes, " bytes");
    }
    size_t grown = std::min(capacity_ * 2, options_.max_token_bytes);
    std::unique_ptr<char[]> larger(new char[grown]);
    std::memcpy(larger.get(), buf_.get(), end_);
    buf_ = std::move(larger);
    capacity_ = grown;
  }
  fill();
  return Scan::More;
}

Result<Event> Reader::next() {
  Event ev;
  if (!next(ev)) return current_error();
  return ev;
}

bool Reader::next(Event& ev) {
  if (error_) [[unlikely]]
    return false;
  ev = Event{};
  if (finished_) return true;
  for (;;) {
    if (pos_ == end_) [[unlikely]] {
      if (!source_done_) {
        compact();
        fill();
        if (!started_) {
          started_ = true;
          if (end_ >= 3 && std::memcmp(buf_.get(), "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
          if (end_ >= 2 && (std::memcmp(buf_.get(), "\xFF\xFE", 2) == 0 ||
                            std::memcmp(buf_.get(), "\xFE\xFF", 2) == 0)) {
            event_pos_ = 0;
            error_ = "UTF-16 byte order mark at position 0" + std::string(kNotUtf8);
            return false;
          }
        }
        continue;
      }
      event_pos_ = consumed_ + end_;
      if (read_error_) {
        error_ = *read_error_;
        return false;
      }
      finished_ = true;
      return true;
    }

    const char* p = buf_.get() + pos_;
    Scan scan;
    if (*p == '<') {
      scan = scan_markup(ev);
    } else if (*p == '&') {
      scan = scan_reference(ev);
    } else {
      // Character data up to the next markup or the end of the buffer; a run that goes
      // on past the buffer continues as another Text event.
      const char* e = buf_.get() + end_;
      const char* q = find_any(p + 1, e, '<', '&', '&');
      event_pos_ = consumed_ + pos_;
      ev.kind = EventKind::Text;
      ev.text = std::string_view(p, static_cast<size_t>(q - p));
      pos_ = static_cast<size_t>(q - buf_.get());
      return true;
    }
    if (scan == Scan::Done) [[likely]]
      return true;
    if (scan == Scan::Fail) return false;
    // Scan::More: more bytes are in; scan the token again from its start.
  }
}

[[gnu::always_inline]] inline Reader::Scan Reader::scan_markup(Event& ev) {
  const char* p = buf_.get() + pos_;
  const char* e = buf_.get() + end_;
  if (e - p < 2) [[unlikely]]
    return more("unexpected end of input after `<`");
  switch (p[1]) {
    case '/':
      return scan_end_tag(ev);
    case '?':
      return scan_pi(ev);
    case '!':
      return scan_bang(ev);
    default:
      return scan_start_tag(ev);
  }
}

[[gnu::always_inline]] inline Reader::Scan Reader::scan_start_tag(Event& ev) {
  const char* p = buf_.get() + pos_;
  const char* e = buf_.get() + end_;
  const char* name = p + 1;
  if (in(kClass.name_stop, *name)) [[unlikely]] {
    return fail_quoted("malformed start tag `", std::string_view(p, 2), "`: no element name");
  }
  const char* name_end = name + 1;
  while (name_end < e && !in(kClass.name_stop, *name_end)) ++name_end;

  // Find the closing '>', stepping over quoted values (which may hold '>').
  const char* q = find_tag_close(name_end, e);
  if (q == nullptr) [[unlikely]] {
    q = name_end;
    for (;;) {
      q = find_any(q, e, '>', '"', '\'');
      if (q == e) [[unlikely]]
        return more("unexpected end of input in a tag");
      char c = *q;
      if (c == '>') break;
      q = find_any(q + 1, e, c, c, c);
      if (q == e) [[unlikely]]
        return more("unexpected end of input in a tag");
      ++q;
    }
  }
  // The name stops at a '/' at the latest, so it never reaches into the "/>".
  const char* inner_end = q;
  EventKind kind = EventKind::Start;
  if (q[-1] == '/') {
    kind = EventKind::Empty;
    inner_end = q - 1;
  }
  std::string_view qname(name, static_cast<size_t>(name_end - name));

  if (kind == EventKind::Start) {
    if (open_offsets_.size() >= options_.max_depth) [[unlikely]] {
      return fail_limit("elements nested deeper than ", options_.max_depth, " levels");
    }
    size_t needed = names_size_ + qname.size();
    if (needed > open_names_.size()) [[unlikely]] {
      size_t names_cap =
          std::min<size_t>(options_.max_token_bytes, std::numeric_limits<uint32_t>::max());
      if (needed > names_cap) {
        return fail_limit("names of open elements longer than ", names_cap, " bytes");
      }
      open_names_.resize(
          std::min(std::max<size_t>(needed, open_names_.size() * 2 + 64), names_cap));
    }
    open_offsets_.push_back(static_cast<uint32_t>(names_size_));
    char* to = open_names_.data() + names_size_;
    for (char c : qname) *to++ = c;
    names_size_ = needed;
  }
  event_pos_ = consumed_ + pos_;
  ev.kind = kind;
  ev.name = qname;
  ev.attrs = std::string_view(name_end, static_cast<size_t>(inner_end - name_end));
  pos_ = static_cast<size_t>(q + 1 - buf_.get());
  return Scan::Done;
}

[[gnu::always_inline]] inline Reader::Scan Reader::scan_end_tag(Event& ev) {
  const char* p = buf_.get() + pos_;
  const char* e = buf_.get() + end_;
  const char* name = p + 2;
  const char* gt = nullptr;
  // Almost always the tag is exactly "</" + the open name + ">".
  if (!open_offsets_.empty()) [[likely]] {
    size_t off = open_offsets_.back();
    size_t len = names_size_ - off;
    if (static_cast<size_t>(e - name) > len && name[len] == '>') {
      const char* open = open_names_.data() + off;
      size_t i = 0;
      while (i < len && name[i] == open[i]) ++i;
      if (i == len) gt = name + len;
    }
  }
  if (gt == nullptr) return scan_end_tag_slow(ev);
  ev.name = std::string_view(name, static_cast<size_t>(gt - name));
  names_size_ = open_offsets_.back();
  open_offsets_.pop_back();
  event_pos_ = consumed_ + pos_;
  ev.kind = EventKind::End;
  pos_ = static_cast<size_t>(gt + 1 - buf_.get());
  return Scan::Done;
}

// An end tag that is not exactly "</" + the open name + ">": blanks before the '>', a
// mismatch, or a fault.
Reader::Scan Reader::scan_end_tag_slow(Event& ev) {
  const char* p = buf_.get() + pos_;
  const char* e = buf_.get() + end_;
  const char* name = p + 2;
  const char* gt = name;
  while (gt < e && *gt != '>') ++gt;
  if (gt == e) return more("unexpected end of input in a tag");
  const char* name_end = gt;
  while (name_end > name && is_blank(name_end[-1])) --name_end;
  std::string_view qname(name, static_cast<size_t>(name_end - name));
  bool bad = qname.empty();
  for (char c : qname) bad = bad || in(kClass.name_stop, c);
  if (bad) {
    return fail_quoted("malformed end tag `", std::string_view(p, static_cast<size_t>(gt + 1 - p)),
                       "`");
  }
  if (open_offsets_.empty()) {
    return fail_quoted("unexpected end tag `</", qname, ">`: no element is open");
  }
  std::string_view open = std::string_view(open_names_.data() + open_offsets_.back(),
                                           names_size_ - open_offsets_.back());
  if (open != qname) {
    return fail("mismatched end tag: expected `</" + shown(open) + ">`, found `</" + shown(qname) +
                ">`");
  }
  names_size_ = open_offsets_.back();
  open_offsets_.pop_back();
  event_pos_ = consumed_ + pos_;
  ev.kind = EventKind::End;
  ev.name = qname;
  pos_ = static_cast<size_t>(gt + 1 - buf_.get());
  return Scan::Done;
}

Reader::Scan Reader::scan_bang(Event& ev) {
  const char* p = buf_.get() + pos_;
  const char* e = buf_.get() + end_;
  struct Kind {
    std::string_view open;
    std::string_view close;
    EventKind kind;
    const char* eof_message;
  };
  static constexpr Kind kKinds[] = {
      {"<!--", "-->", EventKind::Comment, "unclosed comment"},
      {"<![CDATA[", "]]>", EventKind::CData, "unclosed CDATA section"},
  };
  bool undecided = false;
  for (const Kind& k : kKinds) {
    int s = starts_with(p, e, k.open);
    if (s < 0) undecided = true;
    if (s <= 0) continue;
    const char* body = p + k.open.size();
    const char* close = find(body, e, k.close);
    if (close == nullptr) return more(k.eof_message);
    event_pos_ = consumed_ + pos_;
    ev.kind = k.kind;
    ev.text = std::string_view(body, static_cast<size_t>(close - body));
    pos_ = static_cast<size_t>(close + k.close.size() - buf_.get());
    return Scan::Done;
  }
  constexpr std::string_view kDocType = "<!DOCTYPE";
  int doctype = starts_with(p, e, kDocType);
  if (doctype > 0) return scan_doctype(ev);
  if (doctype < 0 || undecided) return more("unexpected end of input in markup");
  // Quote the bytes up to the one that ruled out every kind of markup, which do not
  // depend on how much happens to be in the buffer.
  size_t n = 0;
  for (std::string_view open : {kKinds[0].open, kKinds[1].open, kDocType}) {
    size_t same = 0;
    while (same < open.size() && p[same] == open[same]) ++same;
    n = std::max(n, same + 1);
  }
  return fail_quoted("unknown markup `", std::string_view(p, n), "`");
}

Reader::Scan Reader::scan_pi(Event& ev) {
  const char* p = buf_.get() + pos_;
  const char* e = buf_.get() + end_;
  const char* body = p + 2;
  const char* close = find(body, e, "?>");
  if (close == nullptr) return more("unclosed processing instruction");
  std::string_view content(body, static_cast<size_t>(close - body));
  size_t target_end = 0;
  while (target_end < content.size() && !is_blank(content[target_end])) ++target_end;
  std::string_view target = content.substr(0, target_end);
  event_pos_ = consumed_ + pos_;
  if (target == "xml") {
    ev.kind = EventKind::Decl;
    ev.text = content.substr(3);
  } else {
    ev.kind = EventKind::PI;
    ev.text = content;
  }
  ev.name = target;
  pos_ = static_cast<size_t>(close + 2 - buf_.get());
  return Scan::Done;
}

// <!DOCTYPE name ids [internal subset]>: quoted literals may hold '>' and ']', and the
// internal subset may hold declarations, comments and processing instructions with '>'.
Reader::Scan Reader::scan_doctype(Event& ev) {
  const char* p = buf_.get() + pos_;
  const char* e = buf_.get() + end_;
  constexpr const char* kEof = "unclosed document type declaration";
  const char* body = p + 9;
  const char* q = body;
  bool subset = false;
  while (q < e) {
    char c = *q;
    if (c == '"' || c == '\'') {
      const void* close = std::memchr(q + 1, c, static_cast<size_t>(e - q - 1));
      if (close == nullptr) return more(kEof);
      q = static_cast<const char*>(close) + 1;
      continue;
    }
    if (!subset) {
      if (c == '>') break;
      if (c == '[') subset = true;
      ++q;
      continue;
    }
    if (c == ']') {
      subset = false;
      ++q;
      continue;
    }
    if (c == '<') {
      int comment = starts_with(q, e, "<!--");
      int pi = starts_with(q, e, "<?");
      if (comment < 0 || pi < 0) return more(kEof);
      if (comment > 0 || pi > 0) {
        std::string_view close_mark = comment > 0 ? "-->" : "?>";
        const char* close = find(q + (comment > 0 ? 4 : 2), e, close_mark);
        if (close == nullptr) return more(kEof);
        q = close + close_mark.size();
        continue;
      }
    }
    ++q;
  }
  if (q == e) return more(kEof);
  const char* text = body;
  while (text < q && is_blank(*text)) ++text;
  event_pos_ = consumed_ + pos_;
  ev.kind = EventKind::DocType;
  ev.text = std::string_view(text, static_cast<size_t>(q - text));
  pos_ = static_cast<size_t>(q + 1 - buf_.get());
  return Scan::Done;
}

[[gnu::always_inline]] inline Reader::Scan Reader::scan_reference(Event& ev) {
  const char* p = buf_.get() + pos_;
  const char* e = buf_.get() + end_;
  const char* q = p + 1;
  while (q < e && !in(kClass.ref_stop, *q)) ++q;
  if (q == e && (!source_done_ || read_error_)) return more("unterminated reference");
  if (q == e || *q != ';') {
    return fail_quoted("unterminated reference `", std::string_view(p, static_cast<size_t>(q - p)),
                       "`");
  }
  event_pos_ = consumed_ + pos_;
  ev.kind = EventKind::GeneralRef;
  ev.text = std::string_view(p + 1, static_cast<size_t>(q - p - 1));
  pos_ = static_cast<size_t>(q + 1 - buf_.get());
  return Scan::Done;
}

}  // namespace vemora::xml

namespace vemora::xml {

bool Reader::skip_unwanted(TagFilter wanted) {
  if (error_) return false;
  // The first bytes (and a byte order mark) are next()'s to read.
  if (finished_ || !started_) return true;
  Event ignored;
  // The run: markup stepped over from `run` on, in this buffer, that never closed an
  // element open at its start. Where as many elements are open again as at `run`, the
  // same elements are open, and bytes that repeat the run read exactly as the run did:
  // the same tokens, none of them failing, with the same elements open after each. (Only
  // character data depends on the byte after it, and where it ends makes no difference
  // here.) So whole repeats are stepped over by comparing bytes. A repeat that fails
  // after `same` bytes is not looked for again before those bytes are passed, so the
  // comparisons cost no more than the bytes stepped over.
  size_t run = pos_;
  size_t run_depth = open_offsets_.size();
  size_t unchecked_until = pos_;
  auto restart_run = [&] {
    run = pos_;
    run_depth = open_offsets_.size();
    unchecked_until = pos_;
  };
  for (;;) {
    if (pos_ == end_) {
      if (source_done_) return true;
      compact();
      fill();
      restart_run();
      continue;
    }
    const char* p = buf_.get() + pos_;
    const char* e = buf_.get() + end_;
    Scan scan = Scan::Done;
    if (*p == '<') {
      if (e - p >= 2 && p[1] != '!' && p[1] != '?') {
        bool end_tag = p[1] == '/';
        const char* name = p + (end_tag ? 2 : 1);
        const char* name_end = name;
        while (name_end < e && !in(kClass.name_stop, *name_end)) ++name_end;
        // A name that runs to the end of the buffer is read in full below, after a refill.
        if (name_end < e &&
            wanted(std::string_view(name, static_cast<size_t>(name_end - name)), end_tag)) {
          return true;
        }
      }
      scan = scan_markup(ignored);
    } else if (*p == '&') {
      scan = scan_reference(ignored);
    } else {
      pos_ = static_cast<size_t>(find_any(p + 1, e, '<', '&', '&') - buf_.get());
    }
    if (scan == Scan::Fail) return false;
    if (scan == Scan::More) {
      // The buffer was compacted (or grown) and refilled: the run is gone.
      restart_run();
      continue;
    }
    size_t depth = open_offsets_.size();
    if (depth < run_depth) {
      restart_run();
      continue;
    }
    if (depth > run_depth || pos_ < unchecked_until) continue;
    const char* base = buf_.get();
    size_t period = pos_ - run;
    size_t left = end_ - pos_;
    if (period == 0 || left < period || base[pos_] != base[run]) continue;
    size_t same = common_prefix(base + run, base + pos_, left);
    unchecked_until = pos_ + same;
    pos_ += same - same % period;
  }
}

}  // namespace vemora::xml
