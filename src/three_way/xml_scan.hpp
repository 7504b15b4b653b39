// The small XML text layer under the worksheet text model: parts edited as text are read
// here as the XML pull reader reads them. Tags are met in document order; character data,
// references, comments, processing instructions, character data sections and declarations
// lie between them and are passed over. A name ends where the reader's names end (so
// `<c-x>` and `<c.1>` are no `c`), elements are taken by their local name whatever their
// prefix, a start tag ends at the first ">" outside a quoted value, attributes are read by
// the reader's attribute iterator (values raw), and text content is read as the cell stream
// reads it (references resolved, character data sections as text). Every walk reads each
// byte of its text a bounded number of times.
//
//   ElementScan cells(row, "c");
//   for (std::optional<Element> c = cells.element(0); c; c = cells.element(c->end)) {
//     std::optional<TagAttribute> r = find_attribute(c->open_tag(row), "r");
//     ...
//   }
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "support/xml_reader.hpp"

namespace vemora {

// XML white space: space, tab, carriage return, line feed.
inline bool is_xml_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

namespace xml_scan_detail {
// Bytes that end a name: XML white space, "/", ">", "=", quotes, "<" and "&".
inline constexpr auto kNameStop = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view(" \t\r\n/>=\"'<&")) table[c] = true;
  return table;
}();
}  // namespace xml_scan_detail

// Whether the byte ends an element or attribute name, as the XML reader reads names.
inline bool ends_xml_name(char c) {
  return xml_scan_detail::kNameStop[static_cast<unsigned char>(c)];
}

// Whether the local name of `qname` is `local`.
inline bool has_local_name(std::string_view qname, std::string_view local) {
  if (qname.size() == local.size()) return qname == local;
  return qname.size() > local.size() && qname.ends_with(local) &&
         qname.find(':') == qname.size() - local.size() - 1;
}

// The prefix of a qualified name: what stands before its first ":" (empty without one).
inline std::string_view name_prefix(std::string_view qname) {
  const std::string_view local = xml::local_name(qname);
  return local.size() == qname.size() ? std::string_view() : qname.substr(0, qname.size() - local.size() - 1);
}

// Where a start tag whose name ends at `from` ends: just after its first ">" outside a
// quoted value (either quote), or npos when the text ends first.
size_t start_tag_end(std::string_view text, size_t from);

enum class TagKind : uint8_t { start, empty, end };

// One tag: offsets into the walked text.
struct Tag {
  size_t begin = 0;  // its "<"
  size_t end = 0;    // just after its ">"
  TagKind kind = TagKind::start;
  std::string_view name;   // qualified, as written
  std::string_view attrs;  // start and empty tags: the bytes after the name, before "/>" or ">"

  std::string_view local() const { return xml::local_name(name); }
  bool opens() const { return kind != TagKind::end; }
};

// The tags of a text, left to right from a position outside all markup. A "<" that starts
// no tag the reader would accept is passed over as text; a start tag or markup left open
// runs to the end of the text, after which no tag follows.
class TagWalk {
 public:
  explicit TagWalk(std::string_view text, size_t from = 0) : text_(text), pos_(from) {}

  std::optional<Tag> next();
  // The next end tag (`closing`), or start or empty tag, whose local name is `local`; the
  // tags before it are passed over.
  std::optional<Tag> find(std::string_view local, bool closing);
  // Where the walk stands: after the last tag it gave.
  size_t position() const { return pos_; }
  // Moves the walk to `pos`, a position outside all markup.
  void move_to(size_t pos) { pos_ = pos; }

  // Every distinct prefix of an element name met so far, with its ":" ("" for unprefixed
  // names), when asked for before the walk starts.
  void record_prefixes(std::vector<std::string_view>* prefixes) { prefixes_ = prefixes; }

 private:
  void record(std::string_view name);
  // The next tag that `wanted` takes (asked with an opening tag's kind as start).
  template <class Wanted>
  std::optional<Tag> scan(Wanted wanted);

  std::string_view text_;
  size_t pos_;
  std::vector<std::string_view>* prefixes_ = nullptr;
};

// One element found by ElementScan: its start tag, and its end tag unless it is empty.
struct Element {
  size_t begin = 0;       // its "<"
  size_t end = 0;         // just after its end
  size_t body_begin = 0;  // its content: [body_begin, body_end); empty for an empty element
  size_t body_end = 0;
  Tag open;

  bool is_empty() const { return open.kind == TagKind::empty; }
  std::string_view text(std::string_view in) const { return in.substr(begin, end - begin); }
  std::string_view body(std::string_view in) const {
    return in.substr(body_begin, body_end - body_begin);
  }
  // The start tag up to, not including, its ">" (an empty element's keeps its "/").
  std::string_view open_tag(std::string_view in) const {
    return in.substr(open.begin, open.end - 1 - open.begin);
  }
  // The end tag as written; empty for an empty element.
  std::string_view close_tag(std::string_view in) const { return in.substr(body_end, end - body_end); }
};

// Elements of one local name along one text, left to right. Asked from growing positions
// (each outside all markup), a scan reads the text once.
class ElementScan {
 public:
  ElementScan(std::string_view text, std::string_view local) : text_(text), walk_(text), local_(local) {}

  // The first start or empty tag of the name at or after `from`.
  std::optional<Tag> start_tag(size_t from = 0);
  // The first whole element at or after `from`: an empty tag, or a start tag and the first
  // end tag of the name after it. A start tag that no such end tag follows is none, and
  // neither is any after it.
  std::optional<Element> element(size_t from = 0);
  // The element whose start tag start_tag() just gave.
  std::optional<Element> finish(const Tag& open);
  // The walk, to record the prefixes met along it.
  TagWalk& walk() { return walk_; }

 private:
  void seek(size_t from);

  std::string_view text_;
  TagWalk walk_;
  std::string_view local_;
};

// Appends the character data of `content` as the cell stream reads an element's text:
// references resolved, character data sections as text; comments, processing instructions
// and tags passed over. Errors: those of resolving a reference.
Status append_text_content(std::string& out, std::string_view content);

// Appends `text` escaped as element text ("&", "<", ">" and a carriage return as
// references).
void append_escaped_text(std::string& out, std::string_view text);

// The text with every element name of prefix `from` written with prefix `to` instead (an
// empty prefix: no prefix). Other names, names whose local part would read otherwise
// standing alone (`<x:?a>`, `<x:a:b>`), and everything between tags stay as written.
std::string move_element_prefix(std::string_view text, std::string_view from, std::string_view to);

// The text with every element name written as its local name, where that reads as the
// same local name standing alone.
std::string local_names_only(std::string_view text);

// --- The attributes of one start tag -----------------------------------------------------
// A start tag is read as the XML reader reads it: after the element's name, each attribute
// is a name, optional white space, "=", optional white space and a value in double quotes
// or in apostrophes. An attribute the reader refuses (no "=", no quotes, a name written
// twice) is passed over. The tag is the text from its "<" to its end, with or without its
// ">" and closing "/".

// One attribute: offsets into the tag.
struct TagAttribute {
  size_t lead = 0;   // where the white space before the name begins
  size_t begin = 0;  // where the name begins
  size_t end = 0;    // just after the closing quote
  std::string_view name;
  std::string_view value;  // as written between the quotes
};

class TagAttributes {
 public:
  explicit TagAttributes(std::string_view tag);
  // The next attribute, or nothing after the last.
  std::optional<TagAttribute> next();

 private:
  std::string_view tag_;
  size_t attributes_begin_ = 0;
  xml::AttributeIterator iterator_;
};

// The tag's first attribute named `name` (the name as written, prefix included).
std::optional<TagAttribute> find_attribute(std::string_view tag, std::string_view name);

// Appends `tag` with its attribute `name` given `value`: each attribute of that name (or
// only the first, with `first_only`), with the white space before it, is written
// ` name="value"` in its place; a tag without one gets ` name="value"` at its end. So no
// tag ever carries an attribute twice. `tag` must not hold its closing "/" or ">".
void append_with_attribute(std::string& out, std::string_view tag, std::string_view name,
                           std::string_view value, bool first_only = false);

// Appends `tag` without its attributes named `name` (each, or only the first with
// `first_only`), taking the white space before each with it.
void append_without_attribute(std::string& out, std::string_view tag, std::string_view name,
                              bool first_only = false);

}  // namespace vemora
