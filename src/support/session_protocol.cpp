/*
 * Splits a descriptor's bytes into request lines under a size limit and turns replies into single
 * JSON lines. next() pulls chunks through fill() into buffer_ and returns a view of that buffer
 * when a line lies in it whole; a line that spans reads is gathered in line_. Once a line outgrows
 * the limit its bytes go through drop(), which still checks them as UTF-8, with partial_ carrying
 * a cut sequence from one call to the next. A reply is built complete before it is written.
 */
#include "support/session_protocol.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/fd_io.hpp"
#include "support/io_error.hpp"
#include "support/json_writer.hpp"
#include "support/utf8.hpp"

namespace vemora {
namespace {

inline bool is_continuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

constexpr size_t kReadChunk = size_t{64} << 10;

// The length of the sequence that a lead byte announces; 0 for a byte that is no lead.
size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  // With 0, drop() leaves the bad byte in place and is_utf8 rejects it there.
  return 0;
}

}  // namespace

SessionLineReader::SessionLineReader(int fd, size_t max_line)
    : fd_(fd), max_line_(max_line), buffer_(kReadChunk) {}

// Overwrites the buffer from its start, so next() calls this only once begin_ has reached end_.
Result<size_t> SessionLineReader::fill() {
  begin_ = 0;
  end_ = 0;
  ssize_t got = read_some(fd_, buffer_.data(), buffer_.size());
  if (got < 0) return error(io_error_message(errno));
  end_ = static_cast<size_t>(got);
  // Stays set, so that a later next() reports the end without reading again.
  if (got == 0) eof_ = true;
  return end_;
}

Status SessionLineReader::drop(std::string_view bytes) {
  if (!partial_.empty()) {
    // Complete the sequence left over from the previous bytes first.
    size_t need = sequence_length(static_cast<unsigned char>(partial_[0]));
    while (partial_.size() < need && !bytes.empty()) {
      partial_.push_back(bytes.front());
      bytes.remove_prefix(1);
    }
    // Still cut: the piece is used up, and the next call goes on from here.
    if (partial_.size() < need) return {};
    if (!is_utf8(partial_)) return error(kStreamNotUtf8);
    partial_.clear();
  }
  // Keep back an unfinished sequence at the end, to be checked with the bytes after it.
  size_t start = bytes.size();
  size_t back = 0;
  // A cut sequence has at most three bytes present. With a tail of E2 82, the second step back
  // finds E2, which needs 3 bytes where only 2 are there, so both move to partial_.
  while (start > 0 && back < 3) {
    --start;
    ++back;
    unsigned char b = static_cast<unsigned char>(bytes[start]);
    if (!is_continuation(b)) {
      size_t need = sequence_length(b);
      if (need > back) {
        partial_.assign(bytes.substr(start));
        bytes = bytes.substr(0, start);
      }
      break;
    }
  }
  if (!is_utf8(bytes)) return error(kStreamNotUtf8);
  return {};
}

Status SessionLineReader::end_drop() {
  dropping_ = false;
  // A sequence still open when the line ends cannot be completed by the next line, so it counts as
  // invalid.
  bool unfinished = !partial_.empty();
  partial_.clear();
  if (unfinished) return error(kStreamNotUtf8);
  return {};
}

Result<SessionLineReader::Line> SessionLineReader::next() {
  // Give back the memory of a long line once it has been handled.
  if (line_.capacity() > kReadChunk * 16) {
    std::string().swap(line_);
  } else {
    line_.clear();
  }
  // A line of up to `max_line_` bytes may be followed by one carriage return before its
  // line feed; only a longer run of bytes is dropped.
  const size_t keep = max_line_ + 1;
  bool started = false;
  for (;;) {
    if (begin_ == end_) {
      if (eof_) break;
      VEMORA_TRY_ASSIGN(size_t got, fill());
      if (got == 0) break;
    }
    started = true;
    const char* data = buffer_.data() + begin_;
    size_t available = end_ - begin_;
    const void* found = std::memchr(data, '\n', available);
    size_t take = found ? static_cast<size_t>(static_cast<const char*>(found) - data) : available;
    begin_ += take + (found ? 1 : 0);
    std::string_view piece(data, take);
    if (!dropping_) {
      if (found && line_.empty()) {
        // The usual case: the whole line lies in the buffer.
        std::string_view text = piece;
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (text.size() <= max_line_) {
          if (!is_utf8(text)) return error(kStreamNotUtf8);
          return Line{Kind::kLine, text};
        }
      }
      // With a limit of 4, "abcde" still fits the 5 bytes kept, since the fifth could have been a
      // carriage return; the check after the loop then finds it too long. "abcdef" goes straight
      // to dropping.
      if (line_.size() + piece.size() <= keep) {
        line_.append(piece);
        piece = {};
      } else {
        dropping_ = true;
        // The held start is checked before the current piece, so that a sequence cut between the
        // two is joined in order.
        VEMORA_TRY(drop(line_));
        line_.clear();
        std::string().swap(line_);
      }
    }
    if (dropping_) VEMORA_TRY(drop(piece));
    if (found) break;
  }
  // No byte was seen, not even a line feed; an empty line sets `started` and comes back as a line.
  if (!started) return Line{Kind::kEnd, {}};
  if (dropping_) {
    VEMORA_TRY(end_drop());
    return Line{Kind::kTooLong, {}};
  }
  std::string_view text(line_);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (text.size() > max_line_) {
    if (!is_utf8(line_)) return error(kStreamNotUtf8);
    line_.clear();
    return Line{Kind::kTooLong, {}};
  }
  if (!is_utf8(text)) return error(kStreamNotUtf8);
  return Line{Kind::kLine, text};
}

SessionReply session_error_reply(std::string id, std::string message) {
  SessionReply reply;
  reply.id = std::move(id);
  reply.type = "error";
  reply.message = std::move(message);
  return reply;
}

std::string session_reply_line(const SessionReply& reply) {
  std::string out;
  out.reserve(64 + (reply.payload_text ? reply.payload_text->size() : 0));
  out.append("{\"id\":");
  append_json_string(out, reply.id);
  out.append(",\"type\":");
  append_json_string(out, reply.type);
  if (reply.payload) {
    out.append(",\"payload\":");
    append_json_value(out, *reply.payload, JsonKeyOrder::kAscending);
  } else if (reply.payload_text) {
    out.append(",\"payload\":");
    // Copied unchecked: a line feed in this text would split the reply into two lines.
    out.append(*reply.payload_text);
  }
  if (reply.message) {
    out.append(",\"message\":");
    append_json_string(out, *reply.message);
  }
  out.append("}\n");
  return out;
}

Status write_session_reply(int fd, const SessionReply& reply) {
  return write_all(fd, session_reply_line(reply));
}

std::string request_line_too_long(size_t max_line) {
  return "request line is longer than " + std::to_string(max_line) + " bytes";
}

}  // namespace vemora
