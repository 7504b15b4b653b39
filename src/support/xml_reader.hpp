// The XML pull reader: markup as a stream of events read from a byte stream in fixed
// buffers. Attribute values stay raw (references are not decoded), line ends are kept,
// end tags must match their start tags, an element left open at the end of input is not
// an error, and there is no DTD processing: nothing is expanded or fetched. A UTF-8 byte
// order mark at the very start of the stream is skipped. A NUL byte anywhere is an error
// at its position, so text in UTF-16 (with or without a byte order mark) never reads as
// markup.
//
// Character data is delivered as Text events between references: "a&amp;b" arrives as
// Text "a", GeneralRef "amp", Text "b". A long run of text may arrive as several
// consecutive Text events (split where the buffer is refilled); consumers append them.
// Tags, references, comments and the other markup tokens are never split: one that does
// not fit the buffer grows it, up to a cap beyond which reading fails.

// Reading the r attribute of every cell of a worksheet held in memory:
//
//   MemoryStream bytes(worksheet);
//   xml::Reader reader(bytes);
//   xml::Event ev;
//   for (;;) {
//     if (!reader.next(ev)) return error(reader.error_text());
//     if (ev.kind == xml::EventKind::Eof) break;
//     if (!ev.is_tag()) continue;
//     if (ev.local() != "c") continue;
//     xml::AttributeIterator attributes = ev.attributes();
//     for (;;) {
//       VEMORA_TRY_ASSIGN(std::optional<xml::Attribute> a, attributes.next());
//       if (!a) break;
//       if (a->key == "r") use(a->value);  // raw: references are still to be decoded
//     }
//   }
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "support/byte_stream.hpp"
#include "support/check.hpp"
#include "support/result.hpp"

namespace vemora::xml {

enum class EventKind : uint8_t {
  Start,       // <a ...>
  End,         // </a>
  Empty,       // <a .../>
  Text,        // character data (raw bytes, no references inside)
  CData,       // <![CDATA[...]]>, the content
  Comment,     // <!--...-->, the content
  Decl,        // <?xml ...?>, the content after "xml"
  PI,          // <?target ...?>, the content (target included)
  DocType,     // <!DOCTYPE ...>, the content after "DOCTYPE", leading blanks dropped
  GeneralRef,  // &name; or &#...; : the bytes between '&' and ';'
  Eof,
};

// The part of a qualified name after its first ':' (the whole name without one).
inline std::string_view local_name(std::string_view qname) {
  // A plain loop: names are short, and this runs for tag after tag.
  for (size_t i = 0; i < qname.size(); ++i) {
    if (qname[i] == ':') return qname.substr(i + 1);
  }
  return qname;
}

struct Attribute {
  std::string_view key;    // qualified name as written
  std::string_view value;  // raw value between the quotes
};

// Splits a plain attribute list: every attribute written as blanks, name, "=", quoted
// value, with no fault and no repeated name. Fills `out` with up to `capacity` attributes
// and returns their count, or nothing when the list is not plain or holds more than
// `capacity` attributes; callers then take AttributeIterator, which gives the same
// attributes and the exact error texts. A fast path for tags read by the million.
std::optional<size_t> split_plain_attributes(std::string_view attrs, Attribute* out,
                                             size_t capacity);

// Iterates the attributes of one start or empty tag. Syntax faults and repeated
// attribute names (same qualified name) are reported here, not when the tag is read.
// After an error the iterator goes on with the attribute that follows the faulty one,
// so a caller may either stop at the first error or skip malformed attributes.
class AttributeIterator {
 public:
  AttributeIterator() = default;
  explicit AttributeIterator(std::string_view attrs) : rest_(attrs) {}
  AttributeIterator(const AttributeIterator& other);
  AttributeIterator& operator=(const AttributeIterator& other);
  AttributeIterator(AttributeIterator&&) noexcept = default;
  AttributeIterator& operator=(AttributeIterator&&) noexcept = default;

  // The next attribute, nothing at the end, or an error text.
  Result<std::optional<Attribute>> next();

 private:
  // Names seen so far: the first few in place (a linear search), all of them in a hash
  // set once a tag has more, so that a tag with many attributes is not quadratic.
  static constexpr size_t kInlineKeys = 16;
  bool remember(std::string_view key);  // false when the key was seen before

  std::string_view rest_;
  size_t count_ = 0;
  // Left uninitialised: only the first count_ entries are ever read.
  union InlineKeys {
    InlineKeys() {}
    std::string_view at[kInlineKeys];
  } keys_;
  std::unique_ptr<std::unordered_set<std::string_view>> many_;
};

struct Event {
  EventKind kind = EventKind::Eof;
  // Start/End/Empty: the qualified name; PI and Decl: the target. Text/CData/Comment/
  // Decl/PI/DocType/GeneralRef: the content as described above. Valid until the next call
  // of Reader::next.
  std::string_view name;
  std::string_view text;
  std::string_view attrs;  // Start/Empty: the raw attribute bytes after the name

  std::string_view local() const { return local_name(name); }
  AttributeIterator attributes() const { return AttributeIterator(attrs); }
  // Whether the event opens an element: a start tag or an empty-element tag.
  bool is_tag() const { return kind == EventKind::Start || kind == EventKind::Empty; }
};

struct ReaderOptions {
  size_t buffer_bytes = 64 * 1024;            // bytes read from the stream at a time
  size_t max_token_bytes = 64 * 1024 * 1024;  // longest tag, comment or other token
  size_t max_depth = 65536;                   // most elements open at once
};

class Reader {
 public:
  // Reads from `source`, which must outlive the reader.
  explicit Reader(ByteStream& source, ReaderOptions options = {});
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The next event, or an error text for malformed markup or a failed read. After Eof
  // or an error the reader keeps returning the same outcome.
  Result<Event> next();
  // As above without the result wrapper, for loops that read millions of events: false
  // on an error, whose text is then error_text().
  bool next(Event& ev);
  const std::string& error_text() const { return *error_; }

  // Byte offset in the stream of the start of the last event (for messages).
  uint64_t position() const { return event_pos_; }

  // Which tags a caller of skip_unwanted() looks at, by qualified name as written (for an
  // end tag, the name up to the first blank or '>'); `end_tag` tells an end tag from a
  // start or empty one.
  using TagFilter = bool (*)(std::string_view qname, bool end_tag);

  // Steps over markup that gives no event such a caller looks at: character data,
  // references, CDATA sections, comments, processing instructions, declarations, and the
  // tags `wanted` refuses. Stops before the first tag `wanted` accepts, or at the end of the
  // input (for next() to report). Every byte stepped over is read as next() reads it, with
  // the same checks, limits and error texts: a caller that ignores those events sees the
  // same events and the same outcome with or without this call. False on an error, whose
  // text is then error_text(). A run of markup that repeats an earlier run byte for byte,
  // with the same elements open, is stepped over by comparing the bytes, not token by
  // token, so that a long run of repeated markup costs about as much as copying it.
  bool skip_unwanted(TagFilter wanted);

  // A fast path for callers that recognise whole elements themselves, such as a cell
  // read by the million: the bytes read but not yet scanned (empty before the first
  // event, at the end and after an error). A caller that finds a complete element there,
  // opened and closed within those bytes, written so that next() would give it without a
  // fault, passes it with consume(); anything else it leaves to next().
  std::string_view buffered() const {
    if (error_ || finished_) return {};
    return std::string_view(buf_.get() + pos_, end_ - pos_);
  }
  // Steps over the first `n` bytes of buffered(), which must hold balanced markup: every
  // element opened in them also closed.
  void consume(size_t n) {
    VEMORA_CHECK(n <= end_ - pos_, "consumed bytes beyond the buffered bytes");
    event_pos_ = consumed_ + pos_;
    pos_ += n;
  }
  // Whether `levels` more elements with names of `name_bytes` bytes in all could open
  // now without reaching a nesting limit; consume() of markup nested deeper than what is
  // open now requires it.
  bool can_open(size_t levels, size_t name_bytes) const {
    return open_offsets_.size() + levels <= options_.max_depth &&
           names_size_ + name_bytes <= std::min<size_t>(options_.max_token_bytes, UINT32_MAX);
  }

 private:
  enum class Scan : uint8_t { Done, More, Fail };

  Scan scan_markup(Event& ev);
  Scan scan_start_tag(Event& ev);
  Scan scan_end_tag(Event& ev);
  Scan scan_bang(Event& ev);
  Scan scan_pi(Event& ev);
  Scan scan_doctype(Event& ev);
  Scan scan_reference(Event& ev);
  Scan scan_end_tag_slow(Event& ev);
  // Record the error at the current token.
  Scan fail(std::string message);
  [[gnu::cold]] Scan fail_quoted(const char* before, std::string_view bytes, const char* after);
  [[gnu::cold]] Scan fail_limit(const char* before, size_t limit, const char* after);
  Scan more(const char* eof_message);

  bool grow_and_fill();  // false at the end of the stream or on an error
  void compact();
  void fill();
  Error current_error() const { return Error{*error_}; }

  ByteStream& source_;
  ReaderOptions options_;
  std::unique_ptr<char[]> buf_;
  size_t capacity_ = 0;
  size_t pos_ = 0;
  size_t end_ = 0;
  uint64_t consumed_ = 0;  // stream offset of buf_[0]
  uint64_t event_pos_ = 0;
  bool source_done_ = false;               // the stream has ended or failed
  bool started_ = false;                   // the first bytes have been read (and a BOM skipped)
  bool finished_ = false;                  // Eof was returned
  const char* eof_message_ = nullptr;      // what an incomplete token is, for the end of input
  std::optional<std::string> read_error_;  // failure of the stream, reported when reached
  std::optional<std::string> error_;
  std::string open_names_;              // stack of open element names, concatenated
  size_t names_size_ = 0;               // bytes of open_names_ in use
  std::vector<uint32_t> open_offsets_;  // start of each name in open_names_
};

}  // namespace vemora::xml
