#include "workbook/part_fingerprints.hpp"

#include <algorithm>
#include <optional>

#include "support/byte_stream.hpp"
#include "support/fnv.hpp"
#include "support/utf8.hpp"
#include "support/xml_reader.hpp"
#include "workbook/xml_text.hpp"

namespace vemora {

namespace {

// The first reservation for a part read into memory.
constexpr uint64_t kMaxFirstReservation = 33554432;  // 32 MiB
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

// The length of the white-space character at the start of `text`, 0 when there is none.
size_t white_space_length(std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char c = byte(0);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  if (c < 0xC2) return 0;
  if (c == 0xC2 && text.size() >= 2) {
    return byte(1) == 0x85 || byte(1) == 0xA0 ? 2 : 0;
  }
  if (text.size() < 3) return 0;
  unsigned char c1 = byte(1), c2 = byte(2);
  if (c == 0xE1) return c1 == 0x9A && c2 == 0x80 ? 3 : 0;  // U+1680
  if (c == 0xE2 && c1 == 0x80) {
    // U+2000..U+200A, U+2028, U+2029, U+202F
    if ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) return 3;
    return 0;
  }
  if (c == 0xE2 && c1 == 0x81) return c2 == 0x9F ? 3 : 0;  // U+205F
  if (c == 0xE3) return c1 == 0x80 && c2 == 0x80 ? 3 : 0;  // U+3000
  return 0;
}

size_t char_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// Appends the words of `text` (pieces between white space) joined by one space; false
// when the text has no word.
bool append_words(std::string& out, std::string_view text) {
  bool any = false;
  bool in_word = false;
  size_t i = 0;
  while (i < text.size()) {
    size_t w = white_space_length(text.substr(i));
    if (w) {
      in_word = false;
      i += w;
      continue;
    }
    size_t n = std::min(char_length(static_cast<unsigned char>(text[i])), text.size() - i);
    if (!in_word) {
      if (any) out.push_back(' ');
      any = true;
      in_word = true;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return any;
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

// Builds the fingerprint of one XML part from its events: the hash over the raw tokens,
// the first shown tokens, the count of the others and the label.
class TokenSink {
 public:
  // An element token; `attributes` are the tag's attributes.
  Status element(std::string_view local, xml::AttributeIterator attributes) {
    size_t n = 0;
    bool any_masked = false;
    // Past the shown tokens only the hash needs the element.
    const bool shown_token = shown_.size() < kShownTokens;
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
    for (size_t i = 0; i < n; ++i) order_.push_back(&raw_pairs_[i]);
    std::sort(order_.begin(), order_.end(),
              [](const std::string* a, const std::string* b) { return *a < *b; });
    for (size_t i = 0; i < n; ++i) {
      if (i) token_.push_back(';');
      token_.append(*order_[i]);
    }
    token_.push_back('>');
    hash_.add(token_);

    if (!shown_token) {
      ++further_;
      return {};
    }
    if (!any_masked) {
      shown_.push_back(token_);
      return {};
    }
    std::vector<std::string> display;
    display.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      display.push_back(shown_values_[i] ? *shown_values_[i] : raw_pairs_[i]);
    }
    std::sort(display.begin(), display.end());
    token_.resize(head);
    for (size_t i = 0; i < n; ++i) {
      if (i) token_.push_back(';');
      token_.append(display[i]);
    }
    token_.push_back('>');
    shown_.push_back(token_);
    return {};
  }

  void end(std::string_view local) {
    token_.assign("</").append(local).append(">");
    hash_.add(token_);
  }

  // Character data; consecutive pieces form one run until flush_text.
  void text(std::string_view bytes) { text_.append(bytes); }

  void flush_text() {
    if (text_.empty()) return;
    token_.assign("text=");
    if (append_words(token_, text_)) visible(token_);
    text_.clear();
  }

  Status reference(std::string_view name) {
    VEMORA_TRY_ASSIGN(std::string replacement, resolve_general_ref(name));
    if (!has_non_white_space(replacement)) return {};
    token_.assign("text=").append(replacement);
    visible(token_);
    return {};
  }

  PartFingerprint finish(std::string_view path, std::string_view category) {
    PartFingerprint fingerprint;
    fingerprint.title =
        make_title(category, label_ ? std::string_view(*label_) : file_name_of(path));
    std::string& summary = fingerprint.summary;
    for (size_t i = 0; i < shown_.size(); ++i) {
      if (i) summary.append(kTokenSeparator);
      summary.append(shown_[i]);
    }
    if (further_ > 0) {
      summary.append(kTokenSeparator)
          .append("외 ")
          .append(std::to_string(further_))
          .append("개 설정");
    }
    fingerprint.hash = hash_.value();
    return fingerprint;
  }

 private:
  // A token shown to users as it is hashed (text and reference tokens).
  void visible(const std::string& token) {
    hash_.add(token);
    if (shown_.size() < kShownTokens) {
      shown_.push_back(token);
    } else {
      ++further_;
    }
  }

  Fnv64 hash_;
  std::optional<std::string> label_;
  std::vector<std::string> shown_;
  uint64_t further_ = 0;
  std::string token_;
  std::string text_;
  // Reused from element to element: the raw pairs and the shown value of masked ones.
  std::vector<std::string> raw_pairs_;
  std::vector<std::optional<std::string>> shown_values_;
  std::vector<const std::string*> order_;
};

Result<PartFingerprint> fingerprint_xml(std::string_view path, std::string_view bytes,
                                        std::string_view category) {
  if (auto fault = utf8_error(bytes)) return error(std::move(*fault));
  MemoryStream stream(bytes);
  xml::Reader reader(stream);
  TokenSink sink;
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
  if (is_xml_part(path)) return fingerprint_xml(path, bytes, category);
  return bytes_fingerprint(path, bytes.size(), fnv1a(bytes), category);
}

Result<PartFingerprintMap> read_part_fingerprints(const zip::Archive& package,
                                                  const std::vector<std::string_view>& prefixes,
                                                  std::string_view category) {
  PartFingerprintMap fingerprints;
  std::string bytes;  // reused from part to part
  for (const zip::EntryInfo& info : package.entries()) {
    const std::string& name = info.name;
    if (!is_selected(name, prefixes)) continue;
    VEMORA_TRY_ASSIGN(zip::EntryReader reader, package.open(std::string_view(name)));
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
      fingerprints.insert_or_assign(name, bytes_fingerprint(name, size, hash.value(), category));
      continue;
    }
    bytes.clear();
    uint64_t declared = reader.info().uncompressed_size;
    if (bytes.capacity() < declared) {
      bytes.reserve(static_cast<size_t>(std::min(declared, kMaxFirstReservation)));
    }
    VEMORA_TRY(zip::read_to_end(reader, bytes));
    VEMORA_TRY_ASSIGN(PartFingerprint fingerprint, fingerprint_xml(name, bytes, category));
    fingerprints.insert_or_assign(name, std::move(fingerprint));
  }
  return fingerprints;
}

}  // namespace vemora
