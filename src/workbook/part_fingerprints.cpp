#include "workbook/part_fingerprints.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "support/byte_stream.hpp"
#include "support/fnv.hpp"
#include "support/utf8.hpp"
#include "support/xml_reader.hpp"
#include "workbook/attribute_text.hpp"
#include "workbook/xml_text.hpp"

namespace vemora {

namespace {

// Shown tokens in a summary before the rest is only counted.
constexpr size_t kShownTokens = 8;
constexpr std::string_view kTitleSeparator = " · ";
constexpr std::string_view kTokenSeparator = " · ";

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string_view file_name_of(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string make_title(std::string_view category, std::string_view label) {
  std::string title;
  title.reserve(category.size() + kTitleSeparator.size() + label.size());
  title.append(category).append(kTitleSeparator).append(label);
  return title;
}

// ---- Unicode white space over UTF-8 that is known to be valid -------------------------

size_t char_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

bool has_non_white_space(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t w = white_space_length(text.substr(i));
    if (!w) return true;
    i += w;
  }
  return false;
}

// ---- Secrets ---------------------------------------------------------------------------

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ascii_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

bool ends_with_ascii_lower(std::string_view text, std::string_view lower) {
  return text.size() >= lower.size() &&
         equals_ascii_lower(text.substr(text.size() - lower.size()), lower);
}

// Attributes whose whole value is a secret.
bool is_secret_attribute(std::string_view key) {
  for (std::string_view secret : {"pwd", "token", "secret", "password", "credential"}) {
    if (equals_ascii_lower(key, secret)) return true;
  }
  return false;
}

// A connection-string key that names a secret: "Pwd", or any key ending in "Password"
// ("Password", "Jet OLEDB:Database Password"), without regard to case.
bool is_secret_item_key(std::string_view key) {
  size_t first = key.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return false;
  key = key.substr(first, key.find_last_not_of(" \t\r\n") - first + 1);
  return equals_ascii_lower(key, "pwd") || ends_with_ascii_lower(key, "password");
}

bool contains_ascii_lower(std::string_view text, std::string_view lower) {
  if (text.size() < lower.size()) return false;
  for (size_t i = 0; i + lower.size() <= text.size(); ++i) {
    if (equals_ascii_lower(text.substr(i, lower.size()), lower)) return true;
  }
  return false;
}

// The length of the entity or character reference at the start of `text` ("&amp;",
// "&#59;"), 0 when `text` does not start with one. A reference is one character of the
// value, so its ";" never ends an item.
size_t reference_length(std::string_view text) {
  if (text.empty() || text[0] != '&') return 0;
  for (size_t i = 1; i < text.size() && i <= 32; ++i) {
    char c = text[i];
    if (c == ';') return i > 1 ? i + 1 : 0;
    bool name_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '#' || c == '_' || c == '-' || c == '.';
    if (!name_char) return 0;
  }
  return 0;
}

// The quotation mark at the start of `text` (as written: a character or a reference) and
// its length; 0 when there is none.
size_t quote_at(std::string_view text, char& quote) {
  if (text.empty()) return 0;
  if (text[0] == '"' || text[0] == '\'') {
    quote = text[0];
    return 1;
  }
  if (text.starts_with("&quot;")) {
    quote = '"';
    return 6;
  }
  if (text.starts_with("&apos;")) {
    quote = '\'';
    return 6;
  }
  return 0;
}

// The end of the item value that starts at `start` (the position of its ";" or the end of
// `value`). A quoted value runs to its closing quotation mark, a doubled mark standing for
// one; an unclosed quotation runs to the end, so that no part of a secret is shown.
size_t item_value_end(std::string_view value, size_t start) {
  size_t i = start;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  char quote = 0;
  size_t open = quote_at(value.substr(i), quote);
  if (open) {
    i += open;
    bool closed = false;
    while (i < value.size()) {
      char q = 0;
      size_t mark = quote_at(value.substr(i), q);
      if (mark && q == quote) {
        i += mark;
        char again = 0;
        size_t doubled = quote_at(value.substr(i), again);
        if (doubled && again == quote) {
          i += doubled;
          continue;
        }
        closed = true;
        break;
      }
      size_t ref = reference_length(value.substr(i));
      i += ref ? ref : 1;
    }
    if (!closed) return value.size();
  }
  while (i < value.size() && value[i] != ';') {
    size_t ref = reference_length(value.substr(i));
    i += ref ? ref : 1;
  }
  return i;
}

// `value` with the value of every secret item of a connection string masked; nothing when
// there is none.
std::optional<std::string> mask_connection_secrets(std::string_view value) {
  if (value.find('=') == std::string_view::npos) return std::nullopt;
  if (!contains_ascii_lower(value, "pwd") && !contains_ascii_lower(value, "password")) {
    return std::nullopt;
  }
  std::string out;
  bool masked = false;
  size_t copied = 0;  // bytes of `value` already in `out`
  size_t pos = 0;
  while (pos < value.size()) {
    // The key runs to the first "=" of the item; an item without one is skipped.
    size_t i = pos;
    while (i < value.size() && value[i] != '=' && value[i] != ';') {
      size_t ref = reference_length(value.substr(i));
      i += ref ? ref : 1;
    }
    if (i >= value.size()) break;
    if (value[i] == ';') {
      pos = i + 1;
      continue;
    }
    size_t value_start = i + 1;
    size_t value_end = item_value_end(value, value_start);
    if (is_secret_item_key(value.substr(pos, i - pos))) {
      out.append(value.substr(copied, value_start - copied)).append(kMaskedSecret);
      copied = value_end;
      masked = true;
    }
    pos = value_end + 1;
  }
  if (!masked) return std::nullopt;
  out.append(value.substr(std::min(copied, value.size())));
  return out;
}

// ---- Tokens ----------------------------------------------------------------------------

bool is_volatile_attribute(std::string_view key) {
  return key == "refreshDate" || key == "lastRefresh" || key == "updatedVersion";
}

bool is_label_attribute(std::string_view key) {
  return key == "name" || key == "descr" || key == "title";
}

// A text run longer than this reserves room for the rest of its part at once, so that a
// long run is never copied by doubling.
constexpr size_t kLongRun = 1048576;  // 1 MiB

constexpr std::string_view kTextPrefix = "text=";

// Builds the fingerprint of one XML part from its events: the hash over the raw tokens,
// the first shown tokens, the count of the others and the label. The summary is written as
// the tokens come, and a text run is reduced to its words in place as it streams, so that a
// long run is held once (in the summary when it is shown, not at all otherwise).
class TokenSink {
 public:
  // `part_size` bounds the bytes of any run (the declared size of the part).
  // Without `with_summary` only the title, the hash and the counts are built.
  TokenSink(uint64_t part_size, bool with_summary)
      : with_summary_(with_summary), part_size_(part_size) {}

  // An element token; `attributes` are the tag's attributes.
  Status element(std::string_view local, xml::AttributeIterator attributes) {
    size_t n = 0;
    bool any_masked = false;
    // Past the shown tokens only the hash needs the element.
    const bool shown_token = shown_ < kShownTokens;
    while (true) {
      VEMORA_TRY_ASSIGN(std::optional<xml::Attribute> attribute, attributes.next());
      if (!attribute) break;
      std::string_view key = xml::local_name(attribute->key);
      std::string_view value = attribute->value;
      if (!label_ && is_label_attribute(key) && !value.empty()) label_ = std::string(value);
      if (is_volatile_attribute(key)) continue;
      if (n == raw_pairs_.size()) {
        raw_pairs_.emplace_back();
        shown_values_.emplace_back();
      }
      std::string& pair = raw_pairs_[n];
      pair.assign(key).append("=").append(value);
      std::optional<std::string>& shown = shown_values_[n];
      shown.reset();
      if (shown_token && is_secret_attribute(key)) {
        shown = std::string(key).append("=").append(kMaskedSecret);
      } else if (shown_token) {
        if (auto masked = mask_connection_secrets(value)) {
          shown = std::string(key).append("=").append(*masked);
        }
      }
      any_masked = any_masked || shown.has_value();
      ++n;
    }

    token_.assign("<").append(local).append(" ");
    size_t head = token_.size();
    order_.clear();
    for (size_t i = 0; i < n; ++i) order_.push_back(raw_pairs_[i]);
    append_sorted_pairs(token_, order_);
    token_.push_back('>');
    hash_.add(token_);

    if (!shown_token) {
      ++further_;
      return {};
    }
    if (!any_masked) {
      show(token_);
      return {};
    }
    order_.clear();
    for (size_t i = 0; i < n; ++i) {
      order_.push_back(shown_values_[i] ? std::string_view(*shown_values_[i]) : raw_pairs_[i]);
    }
    token_.resize(head);
    append_sorted_pairs(token_, order_);
    token_.push_back('>');
    show(token_);
    return {};
  }

  void end(std::string_view local) {
    token_.assign("</").append(local).append(">");
    hash_.add(token_);
  }

  // Character data; consecutive pieces form one run until flush_text.
  void text(std::string_view bytes) {
    if (!in_run_) begin_run();
    std::string& out = *run_out_;
    size_t needed = out.size() + bytes.size();
    if (needed > out.capacity()) {
      size_t room = std::max(needed, out.capacity() * 2);
      if (room > kLongRun) {
        // The words of a run never outgrow its part.
        uint64_t bound = run_start_ + kTextPrefix.size() + part_size_;
        room = std::max(needed, static_cast<size_t>(std::min<uint64_t>(bound, SIZE_MAX)));
      }
      out.reserve(room);
    }
    out.append(bytes);
    compact(false);
  }

  void flush_text() {
    if (!in_run_) return;
    compact(true);
    in_run_ = false;
    if (!any_word_) {
      run_out_->resize(run_begin_);
      return;
    }
    if (shown_ < kShownTokens) {
      ++shown_;
    } else {
      ++further_;
    }
  }

  Status reference(std::string_view name) {
    VEMORA_TRY_ASSIGN(std::string replacement, resolve_general_ref(name));
    if (!has_non_white_space(replacement)) return {};
    token_.assign(kTextPrefix).append(replacement);
    hash_.add(token_);
    if (shown_ < kShownTokens) {
      show(token_);
    } else {
      ++further_;
    }
    return {};
  }

  PartFingerprint finish(std::string_view path, std::string_view category) {
    PartFingerprint fingerprint;
    fingerprint.title =
        make_title(category, label_ ? std::string_view(*label_) : file_name_of(path));
    if (further_ > 0) {
      summary_.append(kTokenSeparator)
          .append("외 ")
          .append(std::to_string(further_))
          .append("개 설정");
    }
    fingerprint.summary = std::move(summary_);
    fingerprint.hash = hash_.value();
    return fingerprint;
  }

 private:
  // Appends a shown token (one of the first ones) to the summary.
  void show(std::string_view token) {
    if (with_summary_) {
      if (shown_) summary_.append(kTokenSeparator);
      summary_.append(token);
    }
    ++shown_;
  }

  // Starts a text run: its token is written at the end of the summary when it will be
  // shown, into the reused token buffer otherwise.
  void begin_run() {
    in_run_ = true;
    any_word_ = false;
    in_word_ = false;
    prefix_hashed_ = false;
    run_slot_ = false;
    if (with_summary_ && shown_ < kShownTokens) {
      run_out_ = &summary_;
      run_begin_ = summary_.size();
      if (shown_) summary_.append(kTokenSeparator);
    } else {
      run_out_ = &token_;
      token_.clear();
      run_begin_ = 0;
    }
    run_start_ = run_out_->size();
    run_out_->append(kTextPrefix);
    run_write_ = run_out_->size();
    run_hashed_ = run_write_;
  }

  // Reduces the raw bytes after the run's words to words joined by one space, in place,
  // and hashes the words found. Without `last`, a character cut by the end of the piece
  // waits for the next one. A run that is not shown keeps only that cut character.
  void compact(bool last) {
    std::string& out = *run_out_;
    char* d = out.data();
    size_t n = out.size();
    // The raw bytes start where the words end, after the slot kept for a separator, with a
    // character cut by the last piece first.
    size_t w = run_write_;
    size_t r = run_write_ + (run_slot_ ? 1 : 0);
    while (r < n) {
      if (in_word_) {
        // Inside a word, ASCII bytes other than white space and control characters stay
        // as they are: skip them eight at a time and move them at once.
        size_t from = r;
        while (r + 8 <= n) {
          uint64_t x;
          std::memcpy(&x, d + r, 8);
          constexpr uint64_t kOnes = 0x0101010101010101ULL;
          constexpr uint64_t kHigh = 0x8080808080808080ULL;
          if (((x - kOnes * 0x21) | x) & kHigh) break;
          r += 8;
        }
        if (r != from) {
          if (w != from) std::memmove(d + w, d + from, r - from);
          w += r - from;
          continue;
        }
      }
      unsigned char c = static_cast<unsigned char>(d[r]);
      size_t length = 1;
      if (c < 0x80) {
        if ((c >= 0x09 && c <= 0x0D) || c == 0x20) {
          in_word_ = false;
          ++r;
          continue;
        }
      } else {
        length = char_length(c);
        if (!last && n - r < length) break;
        size_t space = white_space_length(std::string_view(d + r, n - r));
        if (space) {
          in_word_ = false;
          r += space;
          continue;
        }
        length = std::min(length, n - r);
      }
      if (!in_word_) {
        if (any_word_) d[w++] = ' ';
        any_word_ = true;
        in_word_ = true;
      }
      if (w != r) std::memmove(d + w, d + r, length);
      w += length;
      r += length;
    }
    if (any_word_) {
      if (!prefix_hashed_) hash_.add(kTextPrefix);
      prefix_hashed_ = true;
      hash_.add(std::string_view(d + run_hashed_, w - run_hashed_));
      run_hashed_ = w;
    }
    if (run_out_ == &token_ && any_word_) {
      // Hashed and never shown: only the prefix stays, so that the buffer stays small.
      w = run_start_ + kTextPrefix.size();
      run_hashed_ = w;
    }
    // White space after the last word keeps one byte free, so that the separator written
    // before the next word never lands on it.
    run_slot_ = !last && any_word_ && !in_word_;
    size_t keep = w + (run_slot_ ? 1 : 0);
    size_t cut = n - r;
    if (cut && keep != r) std::memmove(d + keep, d + r, cut);
    out.resize(keep + cut);
    run_write_ = w;
  }

  bool with_summary_;
  Fnv64 hash_;
  std::optional<std::string> label_;
  std::string summary_;
  size_t shown_ = 0;  // tokens in the summary
  uint64_t further_ = 0;
  std::string token_;
  uint64_t part_size_;
  // The text run being read: its buffer (the summary or token_), where it begins (with its
  // separator), where its token starts, where its words end and how much is hashed.
  bool in_run_ = false;
  bool any_word_ = false;
  bool in_word_ = false;
  bool prefix_hashed_ = false;
  bool run_slot_ = false;
  std::string* run_out_ = nullptr;
  size_t run_begin_ = 0;
  size_t run_start_ = 0;
  size_t run_write_ = 0;
  size_t run_hashed_ = 0;
  // Reused from element to element: the raw pairs and the shown value of masked ones.
  std::vector<std::string> raw_pairs_;
  std::vector<std::optional<std::string>> shown_values_;
  std::vector<std::string_view> order_;
};

// Hands a part to the XML reader while checking that it is UTF-8. From the first fault on
// nothing more is handed on (the reader sees the end), but the rest is still read, so that
// a read error anywhere in the part comes before the fault, as when the whole part is read
// before it is parsed.
class CheckedPartStream final : public ByteStream {
 public:
  explicit CheckedPartStream(ByteStream& source) : source_(source) {}

  Result<size_t> read(char* buf, size_t n) override {
    if (done_) return size_t{0};
    Result<size_t> got = source_.read(buf, n);
    if (!got.ok()) {
      read_error_ = got.error();
      done_ = true;
      return error(std::string(*read_error_));
    }
    if (*got == 0) {
      done_ = true;
      return size_t{0};
    }
    utf8_.feed(std::string_view(buf, *got));
    if (utf8_.failed()) {
      drain();
      if (read_error_) return error(std::string(*read_error_));
      return size_t{0};
    }
    return *got;
  }

  // Reads what is left; the read error or else the UTF-8 fault of the whole part.
  std::optional<std::string> fault() {
    drain();
    if (read_error_) return read_error_;
    return utf8_.finish();
  }

 private:
  void drain() {
    char buffer[65536];
    while (!done_) {
      Result<size_t> got = source_.read(buffer, sizeof buffer);
      if (!got.ok()) {
        read_error_ = got.error();
        done_ = true;
      } else if (*got == 0) {
        done_ = true;
      } else {
        utf8_.feed(std::string_view(buffer, *got));
      }
    }
  }

  ByteStream& source_;
  Utf8Checker utf8_;
  std::optional<std::string> read_error_;
  bool done_ = false;
};

Result<PartFingerprint> parse_xml_part(CheckedPartStream& stream, std::string_view path,
                                       uint64_t part_size, std::string_view category,
                                       bool with_summary) {
  xml::Reader reader(stream);
  TokenSink sink(part_size, with_summary);
  while (true) {
    VEMORA_TRY_ASSIGN(xml::Event event, reader.next());
    if (event.kind == xml::EventKind::Text) {
      sink.text(event.text);
      continue;
    }
    sink.flush_text();
    switch (event.kind) {
      case xml::EventKind::Start:
      case xml::EventKind::Empty:
        VEMORA_TRY(sink.element(event.local(), event.attributes()));
        break;
      case xml::EventKind::End:
        sink.end(event.local());
        break;
      case xml::EventKind::GeneralRef:
        VEMORA_TRY(sink.reference(event.text));
        break;
      case xml::EventKind::Eof:
        return sink.finish(path, category);
      default:
        break;
    }
  }
}

// The fingerprint of an XML part read from `source`. A read error comes first, then the
// part's first UTF-8 fault, then the XML reader's errors.
Result<PartFingerprint> fingerprint_xml(std::string_view path, ByteStream& source,
                                        uint64_t part_size, std::string_view category,
                                        bool with_summary = true) {
  CheckedPartStream stream(source);
  Result<PartFingerprint> fingerprint =
      parse_xml_part(stream, path, part_size, category, with_summary);
  if (auto fault = stream.fault()) return error(std::move(*fault));
  return fingerprint;
}

PartFingerprint bytes_fingerprint(std::string_view path, uint64_t size, uint64_t hash,
                                  std::string_view category) {
  PartFingerprint fingerprint;
  fingerprint.title = make_title(category, file_name_of(path));
  fingerprint.summary = std::to_string(size) + " bytes";
  fingerprint.hash = hash;
  return fingerprint;
}

bool is_xml_part(std::string_view path) {
  return ends_with(path, ".xml") || ends_with(path, ".rels");
}

bool is_selected(std::string_view name, const std::vector<std::string_view>& prefixes) {
  if (!name.empty() && name.back() == '/') return false;
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view prefix) { return name.starts_with(prefix); });
}

}  // namespace

Result<PartFingerprint> fingerprint_part(std::string_view path, std::string_view bytes,
                                         std::string_view category) {
  if (is_xml_part(path)) {
    MemoryStream stream(bytes);
    return fingerprint_xml(path, stream, bytes.size(), category);
  }
  return bytes_fingerprint(path, bytes.size(), fnv1a(bytes), category);
}

namespace {

// The fingerprint of one opened entry.
Result<PartFingerprint> read_entry_fingerprint(const std::string& name, zip::EntryReader& reader,
                                               std::string_view category, bool with_summary) {
  if (!is_xml_part(name)) {
    // Hashed as it streams: a large image is never held whole.
    Fnv64 hash;
    uint64_t size = 0;
    char buffer[65536];
    while (true) {
      VEMORA_TRY_ASSIGN(size_t n, reader.read(buffer, sizeof buffer));
      if (n == 0) break;
      hash.add(std::string_view(buffer, n));
      size += n;
    }
    return bytes_fingerprint(name, size, hash.value(), category);
  }
  return fingerprint_xml(name, reader, reader.info().uncompressed_size, category, with_summary);
}

Result<PartFingerprintMap> read_fingerprints(const zip::Archive& package,
                                             const std::vector<std::string_view>& prefixes,
                                             std::string_view category, bool with_summary) {
  PartFingerprintMap fingerprints;
  for (const zip::EntryInfo& info : package.entries()) {
    const std::string& name = info.name;
    if (!is_selected(name, prefixes)) continue;
    VEMORA_TRY_ASSIGN(zip::EntryReader reader, package.open(std::string_view(name)));
    VEMORA_TRY_ASSIGN(PartFingerprint fingerprint,
                      read_entry_fingerprint(name, reader, category, with_summary));
    fingerprints.insert_or_assign(name, std::move(fingerprint));
  }
  return fingerprints;
}

}  // namespace

Result<PartFingerprintMap> read_part_fingerprints(const zip::Archive& package,
                                                  const std::vector<std::string_view>& prefixes,
                                                  std::string_view category) {
  return read_fingerprints(package, prefixes, category, true);
}

Result<PartFingerprintMap> read_part_hashes(const zip::Archive& package,
                                            const std::vector<std::string_view>& prefixes,
                                            std::string_view category) {
  return read_fingerprints(package, prefixes, category, false);
}

Result<PartFingerprint> read_part_fingerprint(const zip::Archive& package, const std::string& path,
                                              std::string_view category) {
  VEMORA_TRY_ASSIGN(zip::EntryReader reader, package.open(std::string_view(path)));
  return read_entry_fingerprint(path, reader, category, true);
}

}  // namespace vemora
