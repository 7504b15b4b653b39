// The XML pull reader: markup as a stream of events read from a byte stream in fixed
// buffers. Attribute values stay raw (references are not decoded), line ends are kept,
// end tags must match their start tags, an element left open at the end of input is not
// an error, and there is no DTD processing: nothing is expanded or fetched.
//
// Character data is delivered as Text events between references: "a&amp;b" arrives as
// Text "a", GeneralRef "amp", Text "b". A long run of text may arrive as several
// consecutive Text events; consumers append them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/byte_stream.hpp"
#include "support/result.hpp"

namespace vemora::xml {

enum class EventKind : uint8_t {
  Start,        // <a ...>
  End,          // </a>
  Empty,        // <a .../>
  Text,         // character data (raw bytes, no references inside)
  CData,        // <![CDATA[...]]>, the content
  Comment,      // <!--...-->, the content
  Decl,         // <?xml ...?>, the content after "xml"
  PI,           // <?target ...?>, the content
  DocType,      // <!DOCTYPE ...>, the content
  GeneralRef,   // &name; or &#...; : the bytes between '&' and ';'
  Eof,
};

// The part of a qualified name after its first ':' (the whole name without one).
inline std::string_view local_name(std::string_view qname) {
  size_t colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

struct Attribute {
  std::string_view key;    // qualified name as written
  std::string_view value;  // raw value between the quotes
};

// Iterates the attributes of one start or empty tag. Syntax faults and repeated
// attribute names are reported here, not when the tag is read.
class AttributeIterator {
 public:
  AttributeIterator() = default;
  explicit AttributeIterator(std::string_view attrs) : rest_(attrs), all_(attrs) {}
  // The next attribute, nothing at the end, or an error text.
  Result<std::optional<Attribute>> next();

 private:
  std::string_view rest_;
  std::string_view all_;
  size_t seen_ = 0;
  bool failed_ = false;
};

struct Event {
  EventKind kind = EventKind::Eof;
  // Start/End/Empty: the qualified name. Text/CData/Comment/Decl/PI/DocType/GeneralRef:
  // the content as described above. Valid until the next call of Reader::next.
  std::string_view name;
  std::string_view text;
  std::string_view attrs;  // Start/Empty: the raw attribute bytes after the name

  std::string_view local() const { return local_name(name); }
  AttributeIterator attributes() const { return AttributeIterator(attrs); }
};

class Reader {
 public:
  // Reads from `source`, which must outlive the reader.
  explicit Reader(ByteStream& source);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The next event, or an error text for malformed markup or a failed read. After Eof
  // or an error the reader keeps returning the same outcome.
  Result<Event> next();

  // Byte offset in the stream of the start of the last event (for messages).
  uint64_t position() const { return event_pos_; }

 private:
  bool fill();  // refills keeping unconsumed bytes; false at end of stream or error
  ByteStream& source_;
  std::string buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
  uint64_t consumed_ = 0;  // stream offset of buf_[0]
  uint64_t event_pos_ = 0;
  bool eof_ = false;
  std::optional<std::string> error_;
  std::string open_names_;                // stack of open element names, concatenated
  std::vector<uint32_t> open_offsets_;    // start of each name in open_names_
  bool pending_end_ = false;              // an Empty event needs no End
  bool finished_ = false;
};

}  // namespace vemora::xml
