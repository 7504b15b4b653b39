// Fuzz target: the XML pull reader alone, every event and every tag's attributes.
//
// Input: one option byte, then the document. The option byte picks the reader's buffer
// size (tiny buffers split tokens and text at every refill), a small token cap and a
// small depth cap, so the refill and limit paths are reached as often as the common ones.
//
// Checks beyond "no crash": a document read through a tiny buffer gives the same events
// (consecutive Text events joined) and the same error as through the default buffer, and
// both forms of next() agree; a copy of an attribute iterator taken midway goes on exactly
// as the original; the fast split of plain attribute lists agrees with the iterator; a
// document with a NUL byte fails without handing the byte out; a reader that steps over the
// markup a caller ignores (skip_unwanted) gives that caller the same tags and the same error.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/byte_stream.hpp"
#include "support/xml_reader.hpp"

namespace {

using namespace vemora;

struct Recorded {
  xml::EventKind kind;
  std::string name;
  std::string text;
  std::string attrs;
  bool operator==(const Recorded&) const = default;
};

struct Outcome {
  std::vector<Recorded> events;
  std::optional<std::string> error;
};

// Steps through the attributes of one tag, comparing a copy taken after the first step and
// the fast split of plain attribute lists.
void walk_attributes(const xml::Event& event) {
  constexpr size_t kCapacity = 8;
  xml::Attribute plain[kCapacity];
  const std::optional<size_t> plain_count =
      xml::split_plain_attributes(event.attrs, plain, kCapacity);

  xml::AttributeIterator attributes = event.attributes();
  std::optional<xml::AttributeIterator> copy;
  size_t steps = 0, found = 0;
  bool faulty = false;
  for (;;) {
    Result<std::optional<xml::Attribute>> attribute = attributes.next();
    // The iterator goes on past a faulty attribute; each step consumes bytes.
    if (++steps > event.attrs.size() + 1) __builtin_trap();
    if (copy) {
      Result<std::optional<xml::Attribute>> again = copy->next();
      if (attribute.ok() != again.ok()) __builtin_trap();
      if (!attribute.ok() && attribute.error() != again.error()) __builtin_trap();
      if (attribute.ok() && attribute->has_value() != again->has_value()) __builtin_trap();
      if (attribute.ok() && *attribute &&
          ((*attribute)->key != (*again)->key || (*attribute)->value != (*again)->value))
        __builtin_trap();
    } else {
      copy.emplace(attributes);
    }
    if (!attribute.ok()) {
      faulty = true;
      continue;
    }
    if (!*attribute) break;
    // A plain split gives exactly what the iterator gives.
    if (plain_count && (found >= *plain_count || plain[found].key != (*attribute)->key ||
                        plain[found].value != (*attribute)->value))
      __builtin_trap();
    ++found;
  }
  if (plain_count && (faulty || found != *plain_count)) __builtin_trap();
  // A list refused by the split has a fault or more attributes than it holds.
  if (!plain_count && !faulty && found <= kCapacity) __builtin_trap();
}

// Reads every event, through the result-returning next() or the plain one.
Outcome read_all(std::string_view text, const xml::ReaderOptions& options, bool plain_next,
                 bool attributes) {
  Outcome outcome;
  MemoryStream stream(text);
  xml::Reader reader(stream, options);
  xml::Event plain_event;
  for (;;) {
    Result<xml::Event> event = plain_event;
    if (plain_next) {
      if (!reader.next(plain_event))
        event = Error{reader.error_text()};
      else
        event = plain_event;
    } else {
      event = reader.next();
    }
    if (!event.ok()) {
      outcome.error = event.error();
      // The error repeats.
      Result<xml::Event> again = reader.next();
      if (again.ok() || again.error() != *outcome.error) __builtin_trap();
      break;
    }
    // Every event consumes input, so there can be no more events than bytes (plus Eof).
    if (outcome.events.size() > text.size() + 1) __builtin_trap();
    if (event->kind == xml::EventKind::Text && !outcome.events.empty() &&
        outcome.events.back().kind == xml::EventKind::Text) {
      outcome.events.back().text.append(event->text);
    } else {
      outcome.events.push_back(Recorded{event->kind, std::string(event->name),
                                        std::string(event->text), std::string(event->attrs)});
    }
    if (event->kind == xml::EventKind::Eof) {
      Result<xml::Event> again = reader.next();
      if (!again.ok() || again->kind != xml::EventKind::Eof) __builtin_trap();
      break;
    }
    if (attributes && event->is_tag()) {
      (void)event->local();
      walk_attributes(*event);
    }
  }
  return outcome;
}

// Tags whose name begins with an odd byte: all of them, or start and empty tags only.
bool odd_tag(std::string_view qname, bool /*end_tag*/) {
  return !qname.empty() && (static_cast<unsigned char>(qname[0]) & 1) != 0;
}
bool odd_start_tag(std::string_view qname, bool end_tag) {
  return !end_tag && odd_tag(qname, end_tag);
}

bool keeps(xml::Reader::TagFilter wanted, xml::EventKind kind, std::string_view name) {
  if (kind == xml::EventKind::Eof) return true;
  bool end_tag = kind == xml::EventKind::End;
  bool tag = end_tag || kind == xml::EventKind::Start || kind == xml::EventKind::Empty;
  return tag && wanted(name, end_tag);
}

// The tags `wanted` accepts, read with skip_unwanted() before every event, against those
// of `all`, the outcome of reading every event with the same options.
void check_skipping(std::string_view text, const xml::ReaderOptions& options,
                    xml::Reader::TagFilter wanted, const Outcome& all) {
  Outcome expected;
  expected.error = all.error;
  for (const Recorded& event : all.events) {
    if (keeps(wanted, event.kind, event.name)) expected.events.push_back(event);
  }
  Outcome skipped;
  MemoryStream stream(text);
  xml::Reader reader(stream, options);
  xml::Event event;
  for (;;) {
    if (!reader.skip_unwanted(wanted) || !reader.next(event)) {
      skipped.error = reader.error_text();
      break;
    }
    if (skipped.events.size() > text.size() + 1) __builtin_trap();
    if (keeps(wanted, event.kind, event.name)) {
      skipped.events.push_back(Recorded{event.kind, std::string(event.name),
                                        std::string(event.text), std::string(event.attrs)});
    }
    if (event.kind == xml::EventKind::Eof) break;
  }
  if (skipped.error != expected.error || skipped.events != expected.events) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t option = data[0];
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  xml::ReaderOptions options;
  if (option & 0x80) options.buffer_bytes = 1 + (option & 0x1F);
  if (option & 0x40) options.max_token_bytes = 64 + (option & 0x1F) * 16;
  if (option & 0x20) options.max_depth = 1 + (option & 0x0F);
  const bool plain_next = (option & 0x10) != 0;
  const Outcome outcome = read_all(text, options, plain_next, true);

  check_skipping(text, options, plain_next ? odd_tag : odd_start_tag, outcome);

  // A NUL byte is never read as markup or text: a document that holds one fails, and no
  // event carries one.
  if (text.find('\0') != std::string_view::npos && !outcome.error) __builtin_trap();
  for (const Recorded& event : outcome.events) {
    for (const std::string* field : {&event.name, &event.text, &event.attrs}) {
      if (field->find('\0') != std::string::npos) __builtin_trap();
    }
  }

  // The token cap is raised to the buffer size, so only a document read without a small
  // cap reads the same through both buffers.
  if ((option & 0xC0) == 0x80) {
    xml::ReaderOptions wide = options;
    wide.buffer_bytes = xml::ReaderOptions{}.buffer_bytes;
    const Outcome reference = read_all(text, wide, !plain_next, false);
    if (outcome.error != reference.error || outcome.events != reference.events) __builtin_trap();
  }
  return 0;
}
