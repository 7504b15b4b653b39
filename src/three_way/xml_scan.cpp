#include "three_way/xml_scan.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "workbook/xml_text.hpp"

namespace vemora {

namespace {

constexpr size_t npos = std::string_view::npos;

// Just after the first `close` at or after `from`, or npos.
size_t after(std::string_view text, std::string_view close, size_t from) {
  const size_t at = text.find(close, from);
  return at == npos ? npos : at + close.size();
}

// Just after a document type declaration that starts at `lt`, read as the XML reader reads
// it: quoted literals may hold ">" and "]", and the internal subset declarations, comments
// and processing instructions holding ">"; npos when the text ends first.
size_t doctype_end(std::string_view text, size_t lt) {
  bool subset = false;
  for (size_t q = lt + 9; q < text.size();) {
    const char c = text[q];
    if (c == '"' || c == '\'') {
      q = text.find(c, q + 1);
      if (q == npos) return npos;
      ++q;
    } else if (!subset) {
      if (c == '>') return q + 1;
      if (c == '[') subset = true;
      ++q;
    } else if (c == ']') {
      subset = false;
      ++q;
    } else if (text.compare(q, 4, "<!--") == 0 || text.compare(q, 2, "<?") == 0) {
      const std::string_view close = text[q + 1] == '!' ? "-->" : "?>";
      q = after(text, close, q + (close.size() == 3 ? 4 : 2));
      if (q == npos) return npos;
    } else {
      ++q;
    }
  }
  return npos;
}

// Where markup that starts with "<!" or "<?" at `lt` ends (a comment, a character data
// section, a processing instruction or a declaration): just after it, or npos when the text
// ends first. `data` gets the content of a character data section.
size_t opaque_end(std::string_view text, size_t lt, std::string_view* data = nullptr) {
  if (text[lt + 1] == '?') return after(text, "?>", lt + 2);
  if (text.compare(lt, 4, "<!--") == 0) return after(text, "-->", lt + 4);
  if (text.compare(lt, 9, "<![CDATA[") == 0) {
    const size_t end = after(text, "]]>", lt + 9);
    if (end != npos && data != nullptr) *data = text.substr(lt + 9, end - 3 - (lt + 9));
    return end;
  }
  if (text.compare(lt, 9, "<!DOCTYPE") == 0) return doctype_end(text, lt);
  return after(text, ">", lt + 2);
}

// The first `c` in [p, end), or null: a byte loop over the first few bytes, where most
// values and texts end, then memchr.
inline const char* find_byte(const char* p, const char* end, char c) {
  for (int i = 0; i < 16 && p < end; ++i, ++p) {
    if (*p == c) return p;
  }
  if (p >= end) return nullptr;
  return static_cast<const char*>(std::memchr(p, c, static_cast<size_t>(end - p)));
}

// Just after the ">" that ends a start tag, scanning from `p`; null when the text ends first.
inline const char* tag_close(const char* p, const char* end) {
  static constexpr auto kStop = [] {
    std::array<bool, 256> table{};
    table['>'] = table['"'] = table['\''] = true;
    return table;
  }();
  for (; p < end; ++p) {
    const char c = *p;
    if (!kStop[static_cast<unsigned char>(c)]) continue;
    if (c == '>') return p + 1;
    p = find_byte(p + 1, end, c);
    if (p == nullptr) return nullptr;
  }
  return nullptr;
}

}  // namespace

size_t start_tag_end(std::string_view text, size_t from) {
  const char* end = tag_close(text.data() + std::min(from, text.size()), text.data() + text.size());
  return end == nullptr ? npos : static_cast<size_t>(end - text.data());
}

void TagWalk::record(std::string_view name) {
  // The prefix with its ":", so that `<:c>` and `<c>` are spelled apart.
  const std::string_view prefix = name.substr(0, name.size() - xml::local_name(name).size());
  if (!prefixes_->empty() && prefixes_->back() == prefix) return;
  if (std::find(prefixes_->begin(), prefixes_->end(), prefix) == prefixes_->end()) {
    prefixes_->push_back(prefix);
  }
}

template <class Wanted>
std::optional<Tag> TagWalk::scan(Wanted wanted) {
  const char* const base = text_.data();
  const char* const end = base + text_.size();
  const char* p = base + pos_;
  while (p < end) {
    const char* lt = *p == '<' ? p : find_byte(p, end, '<');
    if (lt == nullptr || lt + 1 >= end) break;
    const char c = lt[1];
    if (c == '!' || c == '?') {
      const size_t after = opaque_end(text_, static_cast<size_t>(lt - base));
      if (after == npos) break;
      p = base + after;
      continue;
    }
    const bool closing = c == '/';
    const char* name = closing ? lt + 2 : lt + 1;
    const char* q = name;
    while (q < end && !ends_xml_name(*q)) ++q;
    if (q == name) {
      // No name: no tag; the text goes on after the "<".
      p = lt + 1;
      continue;
    }
    Tag tag;
    tag.begin = static_cast<size_t>(lt - base);
    tag.name = std::string_view(name, static_cast<size_t>(q - name));
    if (closing) {
      while (q < end && is_xml_space(*q)) ++q;
      if (q >= end || *q != '>') {
        p = lt + 1;
        continue;
      }
      tag.kind = TagKind::end;
      p = q + 1;
    } else {
      const char* close = tag_close(q, end);
      if (close == nullptr) break;
      p = close;
      // Whether it is an empty tag does not change what is wanted of an opening one.
      if (prefixes_ != nullptr) record(tag.name);
      if (!wanted(tag)) continue;
      const char* inner = close - 1;
      if (inner > q && inner[-1] == '/') {
        tag.kind = TagKind::empty;
        --inner;
      }
      tag.attrs = std::string_view(q, static_cast<size_t>(inner - q));
      tag.end = static_cast<size_t>(p - base);
      pos_ = tag.end;
      return tag;
    }
    if (prefixes_ != nullptr) record(tag.name);
    if (!wanted(tag)) continue;
    tag.end = static_cast<size_t>(p - base);
    pos_ = tag.end;
    return tag;
  }
  pos_ = text_.size();
  return std::nullopt;
}

std::optional<Tag> TagWalk::next() {
  return scan([](const Tag&) { return true; });
}

std::optional<Tag> TagWalk::find(std::string_view local, bool closing) {
  return scan([&](const Tag& tag) {
    return (tag.kind == TagKind::end) == closing && has_local_name(tag.name, local);
  });
}

void ElementScan::seek(size_t from) {
  if (from != walk_.position()) walk_.move_to(from);
}

std::optional<Tag> ElementScan::start_tag(size_t from) {
  seek(from);
  return walk_.find(local_, false);
}

std::optional<Element> ElementScan::element(size_t from) {
  std::optional<Tag> open = start_tag(from);
  if (!open) return std::nullopt;
  return finish(*open);
}

std::optional<Element> ElementScan::finish(const Tag& open_tag) {
  const Tag* open = &open_tag;
  Element e;
  e.begin = open->begin;
  e.open = *open;
  e.body_begin = e.body_end = e.end = open->end;
  if (open->kind == TagKind::empty) return e;
  std::optional<Tag> close = walk_.find(local_, true);
  if (!close) return std::nullopt;
  e.body_end = close->begin;
  e.end = close->end;
  return e;
}

Status append_text_content(std::string& out, std::string_view content) {
  size_t pos = 0;
  while (pos < content.size()) {
    const size_t mark = content.find_first_of("<&", pos);
    if (mark == npos) break;
    out.append(content.substr(pos, mark - pos));
    if (content[mark] == '&') {
      const size_t semicolon = content.find(';', mark + 1);
      if (semicolon == npos) {
        pos = mark;
        break;
      }
      VEMORA_TRY(append_general_ref(out, content.substr(mark + 1, semicolon - mark - 1)));
      pos = semicolon + 1;
      continue;
    }
    size_t end;
    if (mark + 1 < content.size() && (content[mark + 1] == '!' || content[mark + 1] == '?')) {
      std::string_view data;
      end = opaque_end(content, mark, &data);
      out.append(data);
    } else {
      end = start_tag_end(content, mark + 1);
    }
    if (end == npos) return {};
    pos = end;
  }
  out.append(content.substr(pos));
  return {};
}

void append_escaped_text(std::string& out, std::string_view text) {
  // Runs of plain text go in whole; a carriage return is a reference, since a reader turns
  // a raw one into a line feed.
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view reference;
    switch (text[i]) {
      case '&':
        reference = "&amp;";
        break;
      case '<':
        reference = "&lt;";
        break;
      case '>':
        reference = "&gt;";
        break;
      case '\r':
        reference = "&#13;";
        break;
      default:
        continue;
    }
    out.append(text.substr(run, i - run)).append(reference);
    run = i + 1;
  }
  out.append(text.substr(run));
}

namespace {

// The text with the name of each tag written as `rename` gives it (nothing: as written).
// Whether `local`, written as a whole name, reads as a name of that local name: not empty,
// starting no other markup, without a ":" of its own.
bool plain_local_name(std::string_view local) {
  return !local.empty() && local[0] != '!' && local[0] != '?' &&
         local.find(':') == std::string_view::npos;
}

template <class Rename>
std::string rename_elements(std::string_view text, Rename rename) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  TagWalk walk(text);
  while (std::optional<Tag> tag = walk.next()) {
    std::optional<std::string_view> name = rename(tag->name);
    if (!name) continue;
    const size_t at = tag->begin + (tag->kind == TagKind::end ? 2 : 1);
    out.append(text.substr(copied, at - copied));
    out.append(*name);
    copied = at + tag->name.size();
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

std::string move_element_prefix(std::string_view text, std::string_view from, std::string_view to) {
  std::string moved;
  return rename_elements(text, [&](std::string_view name) -> std::optional<std::string_view> {
    if (name_prefix(name) != from || (from.empty() && name.find(':') != npos) ||
        !plain_local_name(xml::local_name(name))) {
      return std::nullopt;
    }
    moved.assign(to);
    if (!to.empty()) moved.push_back(':');
    moved.append(xml::local_name(name));
    return std::string_view(moved);
  });
}

std::string local_names_only(std::string_view text) {
  return rename_elements(text, [](std::string_view name) -> std::optional<std::string_view> {
    std::string_view local = xml::local_name(name);
    if (local.size() == name.size() || !plain_local_name(local)) return std::nullopt;
    return local;
  });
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
  while (begin < end && !ends_xml_name(tag[begin])) ++begin;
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

}  // namespace

void append_with_attribute(std::string& out, std::string_view tag, std::string_view name,
                           std::string_view value, bool first_only) {
  std::string written;
  written.reserve(name.size() + value.size() + 4);
  written.push_back(' ');
  written.append(name).append("=\"").append(value).push_back('"');
  if (!append_replacing(out, tag, name, written, first_only)) out.append(written);
}

void append_without_attribute(std::string& out, std::string_view tag, std::string_view name,
                              bool first_only) {
  append_replacing(out, tag, name, {}, first_only);
}

}  // namespace vemora
