// The line protocol of the interactive sessions: one JSON request per line on standard
// input, exactly one compact JSON reply line per request on standard output, in order.
// It reads and trims request lines, decodes a line by its "type" member, writes reply
// lines, answers lines that are not requests, and ends the loop on the failures that end
// a session (standard input unreadable or not UTF-8, a reply that cannot be written, or
// whatever the session's own handler reports as fatal).
//
// A session built on it:
//
//   struct Request { size_t variant = 0; std::string id; std::optional<std::string> note; };
//   constexpr std::string_view kVariants[] = {"begin", "close"};
//   constexpr JsonField kBeginFields[] = {{"id", true}, {"note", false}};
//   constexpr JsonField kCloseFields[] = {{"id", true}};
//   constexpr JsonStruct kBodies[] = {{"struct variant Request::Begin", kBeginFields},
//                                     {"struct variant Request::Close", kCloseFields}};
//
//   Result<Request> decode(std::string_view line) {
//     return read_tagged_request<Request>(
//         line, kVariants, [](size_t variant, JsonValueReader& body) -> Result<Request> {
//           Request r;
//           r.variant = variant;
//           VEMORA_TRY(body.read_struct(kBodies[variant], [&](JsonValueReader& f, size_t i) {
//             return i == 0 ? f.read_string(r.id) : read_optional_string(f, r.note);
//           }));
//           return r;
//         });
//   }
//
//   Status run_my_session() {
//     constexpr SessionTexts kTexts{"my request read failed: ", "invalid my request: "};
//     return run_session_loop<Request>(
//         kTexts, SessionStreams{}, decode, [&](Request& r) -> Result<SessionOutcome> {
//           if (r.variant == 1) return SessionOutcome{SessionReply(r.id, "closed"), true};
//           if (!r.note) return SessionOutcome{session_error_reply(r.id, "no note")};
//           SessionReply reply(r.id, "ready");
//           reply.payload = JsonValue(*r.note);
//           return SessionOutcome{std::move(reply)};
//         });
//   }
//
// An error returned by the handler ends the loop with that text; a request that merely
// fails is answered by the handler with an error reply (session_error_reply) instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json_reader.hpp"
#include "support/json_value.hpp"
#include "support/result.hpp"
#include "support/utf8.hpp"

namespace vemora {

// A request line longer than this (its line end not counted) is answered with an error
// reply and passed over without being held.
inline constexpr size_t kMaxRequestLine = size_t{256} << 20;

// What the invalid-type error of a line that is not an object names as expected.
inline constexpr std::string_view kRequestExpected = "internally tagged enum Request";


// Reads request lines from a file descriptor.
class SessionLineReader {
 public:
  enum class Kind : uint8_t {
    kLine,     // `text` holds the line without its line feed and one carriage return before it
    kTooLong,  // the line was longer than the limit; its bytes were read and dropped
    kEnd,      // the input has ended
  };
  struct Line {
    Kind kind = Kind::kEnd;
    std::string_view text;  // valid until the next call
  };

  explicit SessionLineReader(int fd, size_t max_line = kMaxRequestLine);

  // The next line: the bytes up to the next line feed, or up to the end of input (a last
  // line without a line feed is a line). Errors: the input/output error's text, or
  // "stream did not contain valid UTF-8" for a line that is not UTF-8 (a dropped line
  // too).
  Result<Line> next();

 private:
  Result<size_t> fill();
  // Takes `bytes` of a line being dropped, checking them as UTF-8 across calls.
  Status drop(std::string_view bytes);
  Status end_drop();

  int fd_;
  size_t max_line_;
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  std::string line_;  // a line that spans reads
  bool dropping_ = false;
  std::string partial_;  // the unfinished UTF-8 sequence at the end of dropped bytes
};

// One reply line: {"id":…,"type":…[,"payload":…][,"message":…]}.
struct SessionReply {
  SessionReply() = default;
  SessionReply(std::string reply_id, std::string reply_type)
      : id(std::move(reply_id)), type(std::move(reply_type)) {}

  std::string id;    // the request's id, echoed; empty for a line that did not decode
  std::string type;  // the reply type
  // The reply's data: written with the keys of every object in ascending byte order.
  std::optional<JsonValue> payload;
  // Or the payload already written as compact JSON in that form; used when `payload` is
  // absent.
  std::optional<std::string> payload_text;
  std::optional<std::string> message;  // error replies only
};

// An "error" reply with `message`.
SessionReply session_error_reply(std::string id, std::string message);

// The reply line, line feed included.
std::string session_reply_line(const SessionReply& reply);

// Writes the reply line to `fd` whole (retrying interrupted and short writes). Errors:
// the system's text of the failed write, or "failed to write whole buffer".
Status write_session_reply(int fd, const SessionReply& reply);

// Decodes one request line: exactly one JSON value, only blanks, tabs, line feeds and
// carriage returns after it. The value is an object whose member "type" (anywhere among
// its keys) is a string naming one of `variants`; its other members are set aside and,
// once the object has ended, handed as `body` to `read_body(size_t variant,
// JsonValueReader& body)`, which returns the request or the JSON reader's error. An array
// whose first element is the tag is accepted too (the body is then the array of the
// other elements). Every error text ends with " at line 1 column N"; errors of the body
// take the position just after the object.
template <class T, class F>
Result<T> read_tagged_request(std::string_view line, std::span<const std::string_view> variants,
                              F&& read_body, std::string_view expected = kRequestExpected) {
  JsonReader reader(line);
  VEMORA_TRY_ASSIGN(TaggedValue tagged, read_tagged_value(reader, "type", variants, expected));
  JsonValueReader body(tagged.rest);
  Result<T> request = read_body(tagged.variant, body);
  if (!request.ok()) return reader.error_here(request.error());
  VEMORA_TRY(reader.finish());
  return request;
}

// The session's own texts.
struct SessionTexts {
  std::string_view read_failure;     // prefix of the fatal read-failure text
  std::string_view invalid_request;  // prefix of the message for a line that is not a request
};

struct SessionStreams {
  int input = 0;
  int output = 1;
  size_t max_line = kMaxRequestLine;
};

// The handler's answer to one request.
struct SessionOutcome {
  SessionReply reply;
  bool end = false;  // leave the loop (with success) once the reply is written
};

// The error text for a request line longer than `max_line` bytes.
std::string request_line_too_long(size_t max_line);

// Runs the loop until the input ends (success), a handled request asks to end (success),
// or a fatal failure (its text): reads lines, skips blank ones without a reply, decodes
// each with `decode(std::string_view line) -> Result<Request>`, answers an undecodable or
// overlong line with an "error" reply with the empty id, and hands each request to
// `handle(Request&) -> Result<SessionOutcome>`.
template <class Request, class Decode, class Handle>
Status run_session_loop(const SessionTexts& texts, const SessionStreams& streams, Decode&& decode,
                        Handle&& handle) {
  SessionLineReader lines(streams.input, streams.max_line);
  for (;;) {
    Result<SessionLineReader::Line> line = lines.next();
    if (!line.ok()) return error(std::string(texts.read_failure) + line.error());
    if (line->kind == SessionLineReader::Kind::kEnd) return {};
    if (line->kind == SessionLineReader::Kind::kTooLong) {
      VEMORA_TRY(write_session_reply(
          streams.output, session_error_reply({}, std::string(texts.invalid_request) +
                                                      request_line_too_long(streams.max_line))));
      continue;
    }
    if (trim_unicode_white_space(line->text).empty()) continue;
    Result<Request> request = decode(line->text);
    if (!request.ok()) {
      VEMORA_TRY(write_session_reply(
          streams.output,
          session_error_reply({}, std::string(texts.invalid_request) + request.error())));
      continue;
    }
    VEMORA_TRY_ASSIGN(SessionOutcome outcome, handle(*request));
    VEMORA_TRY(write_session_reply(streams.output, outcome.reply));
    if (outcome.end) return {};
  }
}

}  // namespace vemora
