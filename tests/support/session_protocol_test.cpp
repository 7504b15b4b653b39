/*
 * Tests the line protocol of a session layer by layer: splitting input into checked lines,
 * trimming, writing reply lines, decoding tagged requests and the loop that joins them. In the
 * loop a line is read, decoded and given to a handler, whose outcome is written as one reply line
 * before the next request is handled. A bad request gets an error reply and the session goes on,
 * while unreadable input, a failing handler or a failed write ends it with an error status. Memory
 * files stand in for the input and output streams, and a small two-variant request type serves as
 * the example.
 */
#include "support/session_protocol.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "support/json_writer.hpp"
#include "testing/assert_ok.hpp"

namespace vemora {
namespace {

// A memory file holding `bytes`, positioned at its start.
class MemoryFile {
 public:
  explicit MemoryFile(std::string_view bytes = {}) : fd_(::memfd_create("session", MFD_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    // Writing moves the file position to the end, so it is set back afterwards; otherwise a reader
    // would see an empty input.
    EXPECT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::lseek(fd_, 0, SEEK_SET);
  }
  ~MemoryFile() { ::close(fd_); }
  int fd() const { return fd_; }
  // Reads with explicit offsets, so the position of the descriptor does not matter and is not
  // moved.
  std::string contents() const {
    std::string out;
    char buf[4096];
    ssize_t k;
    off_t at = 0;
    while ((k = ::pread(fd_, buf, sizeof buf, at)) > 0) {
      out.append(buf, static_cast<size_t>(k));
      at += k;
    }
    return out;
  }

 private:
  int fd_;
};

// Every line the reader gives for `input`, as "line:<text>", "too long", "end" or
// "error:<text>", up to and including the first end or error.
std::vector<std::string> read_all_lines(std::string_view input, size_t max_line) {
  // The reader works on this file's descriptor, so the file is declared first and thus closed
  // last.
  MemoryFile file(input);
  SessionLineReader reader(file.fd(), max_line);
  std::vector<std::string> out;
  for (;;) {
    Result<SessionLineReader::Line> line = reader.next();
    // An error ends the list, whereas a line that is too long does not: the reader has passed over
    // it and goes on with the next.
    if (!line.ok()) {
      out.push_back("error:" + line.error());
      return out;
    }
    switch (line->kind) {
      case SessionLineReader::Kind::kLine:
        out.push_back("line:" + std::string(line->text));
        break;
      case SessionLineReader::Kind::kTooLong:
        out.push_back("too long");
        break;
      case SessionLineReader::Kind::kEnd:
        out.push_back("end");
        return out;
    }
  }
}

TEST(SessionProtocolTest, LinesAreSplitAtLineFeedsAndCheckedAsUtf8) {
  const std::string euro = "\xE2\x82\xAC";
  // Places `text` so that it starts `at` bytes into the input.
  auto at = [](size_t at, std::string_view text) {
    // Filling with one-byte characters makes `at` a byte offset as well as a character count.
    return std::string(at, 'x') + std::string(text);
  };
  struct Case {
    std::string name;
    std::string input;
    size_t max_line;
    std::vector<std::string> expected;
  };
  // One carriage return before the line feed belongs to the line end, so "a\r\r\n" keeps its
  // first, and a last line without a line feed loses one too. The limit counts text without the
  // line end: with 4, "abcd\r\n" passes and "abcde\n" does not. Dropped lines are still checked as
  // UTF-8. The offset 65535 puts the first byte of a character at the end of a 65536-byte read, so
  // the check has to carry its state into the next one.
  const Case cases[] = {
      {"empty input", "", 100, {"end"}},
      {"blank lines are lines", "\n\r\n \n", 100, {"line:", "line:", "line: ", "end"}},
      {"one carriage return removed", "a\r\r\nb\r", 100, {"line:a\r", "line:b", "end"}},
      {"last line without a line feed", "a\nbc", 100, {"line:a", "line:bc", "end"}},
      {"at the limit, with and without CR",
       "abcd\nabcd\r\nabcde\nx",
       4,
       {"line:abcd", "line:abcd", "too long", "line:x", "end"}},
      {"too long at the end of input", "abcdef", 4, {"too long", "end"}},
      {"invalid UTF-8 in a line",
       "ok\n\xC3(\nlater\n",
       100,
       {"line:ok", "error:stream did not contain valid UTF-8"}},
      {"invalid UTF-8 in a dropped line",
       "abcdef\xFF\nx\n",
       4,
       {"error:stream did not contain valid UTF-8"}},
      {"unfinished sequence ending a dropped line",
       "abcdef\xE2\x82\nx\n",
       4,
       {"error:stream did not contain valid UTF-8"}},
      // Lines that span several reads of the input.
      {"long line kept whole",
       at(200000, "\nz"),
       300000,
       {"line:" + std::string(200000, 'x'), "line:z", "end"}},
      {"long line dropped", at(200000, "\nz"), 100000, {"too long", "line:z", "end"}},
      {"character split between reads of a dropped line",
       at(65535, euro + "\nz"),
       1000,
       {"too long", "line:z", "end"}},
      {"invalid character split between reads of a dropped line",
       at(65535, "\xE2\x82(\nz"),
       1000,
       {"error:stream did not contain valid UTF-8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_all_lines(c.input, c.max_line), c.expected);
  }
}

TEST(SessionProtocolTest, TrimsUnicodeWhiteSpace) {
  // The no-break space takes two bytes and the ideographic space three, so trimming from either
  // end must remove whole characters. White space inside the text stays.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\xC2\xA0\xE3\x80\x80 a b\xE2\x80\xA8", "a b"},  // no-break space, ideographic space
      {"\xC2\xA0x\xC2\xA0", "x"},
      {"\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a"},  // a zero-width space is not white space
      {"\xED\x95\x9C", "\xED\x95\x9C"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(trim_unicode_white_space(input), expected);
  }
}

TEST(SessionProtocolTest, ReplyLineMembersAndKeyOrder) {
  // A reply without a payload leaves the member out instead of writing null.
  SessionReply closed{"7", "closed"};
  EXPECT_EQ(session_reply_line(closed), "{\"id\":\"7\",\"type\":\"closed\"}\n");

  // The id is empty when the request's own id is not known. The text is escaped, so a line feed in
  // it cannot split the reply into two lines.
  SessionReply failed = session_error_reply("", "bad \"x\"\n");
  EXPECT_EQ(session_reply_line(failed),
            "{\"id\":\"\",\"type\":\"error\",\"message\":\"bad \\\"x\\\"\\n\"}\n");

  JsonValue payload = JsonValue::empty_object();
  payload.set("b", JsonValue::unsigned_number(1));
  JsonValue inner = JsonValue::empty_object();
  inner.set("afterRow", JsonValue());
  inner.set("afterName", "한");
  // The comparison is false, which makes this a boolean member.
  inner.set("Z", 0.5 > 1);
  payload.set("a", JsonValue(JsonValue::Array{inner}));
  SessionReply result{"q", "result"};
  result.payload = payload;
  // id, type and payload keep a fixed order, while keys inside the payload are sorted by bytes at
  // each level, so "Z" comes before "afterName".
  EXPECT_EQ(session_reply_line(result),
            "{\"id\":\"q\",\"type\":\"result\",\"payload\":{\"a\":[{\"Z\":false,\"afterName\":"
            "\"한\",\"afterRow\":null}],\"b\":1}}\n");

  SessionReply text{"q", "changes"};
  // This text is JSON already and goes in as it stands, not as a quoted string.
  text.payload_text = "{\"rows\":[]}";
  EXPECT_EQ(session_reply_line(text),
            "{\"id\":\"q\",\"type\":\"changes\",\"payload\":{\"rows\":[]}}\n");
}

// A small request type to decode: "ping" with a required id and an optional count,
// "stop" with an id.
struct TestRequest {
  size_t variant = 0;
  std::string id;
  std::optional<uint32_t> count;
};

// The position of a name in this list is the `variant` number that the decoder receives, so
// reordering it would swap the two request kinds.
constexpr std::string_view kVariants[] = {"ping", "stop"};
// The flag says whether the field is required. A missing id is an error, a missing count is not.
constexpr JsonField kPingFields[] = {{"id", true}, {"count", false}};
constexpr JsonField kStopFields[] = {{"id", true}};
constexpr JsonStruct kPing{"struct variant Request::Ping", kPingFields};
constexpr JsonStruct kStop{"struct variant Request::Stop", kStopFields};

Result<TestRequest> decode_test_request(std::string_view line) {
  return read_tagged_request<TestRequest>(
      line, kVariants, [](size_t variant, JsonValueReader& body) -> Result<TestRequest> {
        TestRequest r;
        r.variant = variant;
        // The callback gets the index of the field in the chosen table. Index 0 is the id in both,
        // and index 1 exists only for ping, so "count" in a stop request is an unknown member and
        // its value is skipped without a type check.
        VEMORA_TRY(body.read_struct(variant == 0 ? kPing : kStop,
                                    [&](JsonValueReader& f, size_t i) -> Status {
                                      if (i == 0) return f.read_string(r.id);
                                      return read_optional_u32(f, r.count);
                                    }));
        return r;
      });
}

// Turns either result into one text, such as "ping 1 3" or the error message, so that a single
// table can hold good and bad requests.
std::string describe(const Result<TestRequest>& r) {
  if (!r.ok()) return r.error();
  std::string out = std::string(kVariants[r->variant]) + " " + r->id;
  if (r->count) out += " " + std::to_string(*r->count);
  return out;
}

TEST(SessionProtocolTest, DecodesRequestsByTheirTag) {
  // The tag may stand anywhere in the object, so members before it are set aside and decoded once
  // the variant is known. An array gives the tag and the fields by position. Columns count from 1:
  // the stop object has 24 characters, so whatever follows it directly is reported at column 25. A
  // no-break space counts as trailing text there, because it is not JSON white space. 4294967296
  // is one more than the largest 32-bit value.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"type":"ping","id":"1"})", "ping 1"},
      {R"({"count":3,"id":"1","x":{"y":[1]},"type":"ping"})", "ping 1 3"},
      {R"({"id":"1","type":"stop","count":"ignored"})", "stop 1"},
      {R"(  {"type":"ping","id":"1","count":null} )", "ping 1"},
      {R"(["ping","1",2])", "ping 1 2"},
      // Errors of the tag and of the JSON text carry the reader's position.
      {R"({"id":"1"})", "missing field `type` at line 1 column 10"},
      {R"({"type":"Ping","id":"1"})",
       "unknown variant `Ping`, expected `ping` or `stop` at line 1 column 14"},
      {R"(  {"type":7})",
       "invalid type: integer `7`, expected variant identifier at line 1 column 11"},
      {"5",
       "invalid type: integer `5`, expected internally tagged enum Request at line 1 column 1"},
      {R"({"type":"stop","id":"1"}{})", "trailing characters at line 1 column 25"},
      {"{\"type\":\"stop\",\"id\":\"1\"}\xC2\xA0", "trailing characters at line 1 column 25"},
      // Errors in the set-aside members are placed just after the closing brace.
      {R"({"type":"ping"})", "missing field `id` at line 1 column 15"},
      {R"({"type":"ping","id":"1","id":"2"}  )", "duplicate field `id` at line 1 column 33"},
      {R"(  {"count":-1,"type":"ping","id":"1"})",
       "invalid value: integer `-1`, expected u32 at line 1 column 37"},
      {R"({"type":"ping","id":"1","count":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 43"},
      {R"({"type":"ping","id":"1","count":1.0})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 36"},
      // A field error is reported before trailing characters.
      {R"({"type":"ping"} x)", "missing field `id` at line 1 column 15"},
  };
  for (const auto& [line, expected] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(describe(decode_test_request(line)), expected);
  }
}

TEST(SessionProtocolTest, NestingLimitCountsTheRequestObject) {
  auto nested = [](int levels) {
    // The request object is level 1; the "x" member adds levels - 1 arrays.
    std::string line = R"({"type":"stop","id":"1","x":)";
    line += std::string(static_cast<size_t>(levels - 1), '[');
    line += std::string(static_cast<size_t>(levels - 1), ']');
    return line + "}";
  };
  // 127 levels are the request object and 126 arrays, which is the deepest nesting accepted.
  EXPECT_EQ(describe(decode_test_request(nested(127))), "stop 1");
  // The text before the arrays has 28 characters, so the 127th bracket, which opens level 128,
  // stands at column 28 + 127 = 155.
  EXPECT_EQ(describe(decode_test_request(nested(128))),
            "recursion limit exceeded at line 1 column 155");
}

// Runs the loop over `input` with a handler that answers "ping" with its count as payload
// and "stop" by ending the session; a ping with count 13 is a fatal failure.
struct LoopRun {
  Status status;
  std::string output;
  // Counts the requests that reach the handler. Blank lines, undecodable requests and overlong
  // lines do not add to it.
  int handled = 0;
};

LoopRun run_test_loop(std::string_view input, size_t max_line = kMaxRequestLine) {
  MemoryFile in(input);
  MemoryFile out;
  LoopRun run;
  constexpr SessionTexts kTexts{"test request read failed: ", "invalid test request: "};
  run.status = run_session_loop<TestRequest>(
      kTexts, SessionStreams{in.fd(), out.fd(), max_line}, decode_test_request,
      [&](TestRequest& r) -> Result<SessionOutcome> {
        ++run.handled;
        // The second member ends the session, but the reply that goes with it is still written.
        if (r.variant == 1) return SessionOutcome{SessionReply{r.id, "stopped"}, true};
        // A returned error is fatal: it becomes the status of the loop and no reply is written.
        // The error reply on the next line is an ordinary answer, after which the loop continues.
        // A missing count equals neither 13 nor 0.
        if (r.count == 13) return error("unlucky");
        if (r.count == 0) return SessionOutcome{session_error_reply(r.id, "zero")};
        SessionReply reply{r.id, "pong"};
        // A missing count gives a null payload, which is written, unlike a payload that was not
        // set.
        reply.payload = JsonValue::optional_unsigned(r.count);
        return SessionOutcome{std::move(reply)};
      });
  run.output = out.contents();
  return run;
}

TEST(SessionProtocolTest, LoopAnswersEachRequestInOrder) {
  // The leading lines hold white space alone, partly no-break spaces, and get no answer. The
  // unknown variant is answered with an empty id, and its column 16 includes the two spaces before
  // the brace.
  LoopRun run = run_test_loop(
      "\n   \t\n\xC2\xA0\xC2\xA0\n"
      "{\"type\":\"ping\",\"id\":\"a\",\"count\":2}\r\n"
      "  {\"type\":\"pong\"}\n"
      "{\"type\":\"ping\",\"id\":\"b\",\"count\":0}\n"
      "{\"id\":\"c\",\"type\":\"ping\"}\n"
      "{\"type\":\"stop\",\"id\":\"d\"}\n"
      "{\"type\":\"ping\",\"id\":\"never\"}\n");
  ASSERT_OK(run.status);
  // These are a, b, c and d: "pong" fails to decode, and the line after the stop request is not
  // handled.
  EXPECT_EQ(run.handled, 4);
  EXPECT_EQ(run.output,
            "{\"id\":\"a\",\"type\":\"pong\",\"payload\":2}\n"
            "{\"id\":\"\",\"type\":\"error\",\"message\":\"invalid test request: unknown variant "
            "`pong`, expected `ping` or `stop` at line 1 column 16\"}\n"
            "{\"id\":\"b\",\"type\":\"error\",\"message\":\"zero\"}\n"
            "{\"id\":\"c\",\"type\":\"pong\",\"payload\":null}\n"
            "{\"id\":\"d\",\"type\":\"stopped\"}\n");
}

TEST(SessionProtocolTest, LoopEndsAtEndOfInputAndOnFatalFailures) {
  // This request has no line feed after it and is answered all the same; the end of input is then
  // a normal end.
  LoopRun ended = run_test_loop("{\"type\":\"ping\",\"id\":\"a\"}");
  ASSERT_OK(ended.status);
  EXPECT_EQ(ended.output, "{\"id\":\"a\",\"type\":\"pong\",\"payload\":null}\n");

  LoopRun not_text =
      run_test_loop("{\"type\":\"ping\",\"id\":\"a\"}\n\xFF\n{\"type\":\"stop\",\"id\":\"b\"}\n");
  ASSERT_FALSE(not_text.status.ok());
  EXPECT_EQ(not_text.status.error(),
            "test request read failed: stream did not contain valid UTF-8");
  // The request before the bad line was handled. The stop request after it was not, as a read
  // error cannot be passed over.
  EXPECT_EQ(not_text.handled, 1);

  LoopRun fatal = run_test_loop(
      "{\"type\":\"ping\",\"id\":\"a\",\"count\":13}\n{\"type\":\"stop\",\"id\":\"b\"}\n");
  ASSERT_FALSE(fatal.status.ok());
  EXPECT_EQ(fatal.status.error(), "unlucky");
  EXPECT_EQ(fatal.output, "");
}

TEST(SessionProtocolTest, OverlongLineIsAnsweredAndPassedOver) {
  // This line has 21 + 100 + 2 = 123 bytes, well over the limit of 64 used below, while the stop
  // request has 24.
  std::string input = "{\"type\":\"ping\",\"id\":\"" + std::string(100, 'x') + "\"}\n";
  input += "{\"type\":\"stop\",\"id\":\"s\"}\n";
  LoopRun run = run_test_loop(input, 64);
  ASSERT_OK(run.status);
  EXPECT_EQ(run.handled, 1);
  // The long line is not decoded, so the id it contains cannot be given back and the reply carries
  // an empty one.
  EXPECT_EQ(run.output,
            "{\"id\":\"\",\"type\":\"error\",\"message\":\"invalid test request: request line is "
            "longer than 64 bytes\"}\n"
            "{\"id\":\"s\",\"type\":\"stopped\"}\n");
}

TEST(SessionProtocolTest, FailedReplyWriteEndsTheLoop) {
  struct sigaction ignore {
  }, previous{};
  // By default a write to a pipe without a reader kills the process. Ignoring the signal makes the
  // write fail with an error instead, and the previous action is put back at the end so that other
  // tests are not affected.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  int pipe_fds[2];
  // The read end is closed before the loop starts, so the very first reply fails.
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[0]);
  MemoryFile in("{\"type\":\"ping\",\"id\":\"a\"}\n{\"type\":\"ping\",\"id\":\"b\"}\n");
  int handled = 0;
  Status status = run_session_loop<TestRequest>(
      SessionTexts{"r: ", "i: "}, SessionStreams{in.fd(), pipe_fds[1]}, decode_test_request,
      [&](TestRequest& r) -> Result<SessionOutcome> {
        ++handled;
        return SessionOutcome{SessionReply{r.id, "pong"}};
      });
  ::close(pipe_fds[1]);
  ::sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Broken pipe (os error 32)");
  // The second request is left alone, since its answer could not be delivered either.
  EXPECT_EQ(handled, 1);
}

}  // namespace
}  // namespace vemora
