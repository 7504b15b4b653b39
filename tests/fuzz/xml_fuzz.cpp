// Fuzz target: the XML pull reader alone, every event and every tag's attributes.
//
// Input: one option byte, then the document. The option byte picks the reader's buffer
// size (tiny buffers split tokens and text at every refill), a small token cap and a
// small depth cap, so the refill and limit paths are reached as often as the common ones.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "support/byte_stream.hpp"
#include "support/xml_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vemora;
  if (size == 0) return 0;
  const uint8_t option = data[0];
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  xml::ReaderOptions options;
  if (option & 0x80) options.buffer_bytes = 1 + (option & 0x1F);
  if (option & 0x40) options.max_token_bytes = 64 + (option & 0x1F) * 16;
  if (option & 0x20) options.max_depth = 1 + (option & 0x0F);

  MemoryStream stream(text);
  xml::Reader reader(stream, options);
  // Every event consumes input, so there can be no more events than bytes (plus Eof).
  uint64_t events = 0;
  for (;;) {
    Result<xml::Event> event = reader.next();
    if (!event.ok()) break;
    if (++events > text.size() + 1) __builtin_trap();
    if (event->kind == xml::EventKind::Eof) {
      // Eof repeats.
      Result<xml::Event> again = reader.next();
      if (!again.ok() || again->kind != xml::EventKind::Eof) __builtin_trap();
      break;
    }
    if (event->kind == xml::EventKind::Start || event->kind == xml::EventKind::Empty) {
      (void)event->local();
      // The iterator goes on past a faulty attribute; each step consumes bytes.
      xml::AttributeIterator attributes = event->attributes();
      size_t steps = 0;
      for (;;) {
        Result<std::optional<xml::Attribute>> attribute = attributes.next();
        if (++steps > event->attrs.size() + 1) __builtin_trap();
        if (attribute.ok() && !*attribute) break;
      }
    }
  }
  return 0;
}
