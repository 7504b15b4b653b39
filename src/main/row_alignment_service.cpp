#include "main/row_alignment_service.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "support/bytes.hpp"
#include "support/fd_io.hpp"
#include "support/io_error.hpp"
#include "xlsx_compare/alignment_engine.hpp"

namespace vemora {
namespace {

constexpr size_t kHeaderSize = 12;
constexpr size_t kReplyHeaderSize = 8;
constexpr size_t kReplyRowSize = 11;
constexpr size_t kReadChunk = size_t{1} << 20;
// A payload buffer larger than this is released after its frame rather than kept for
// the next one.
constexpr size_t kKeptPayloadCapacity = size_t{16} << 20;

// Reads exactly `size` bytes into `buffer`, growing it only with what has arrived, so
// that an announced size costs no memory until its bytes come.
Status read_payload(int fd, std::vector<uint8_t>& buffer, uint64_t size) {
  buffer.clear();
  if (size > kMaxRequestPayload) {
    // Accept nothing this large, but say so only once more than the limit has arrived:
    // a shorter input is a truncated request.
    std::vector<uint8_t> sink(kReadChunk);
    uint64_t received = 0;
    while (received <= kMaxRequestPayload) {
      const ssize_t got = read_some(fd, sink.data(), sink.size());
      if (got < 0) return error("truncated request payload: " + io_error_message(errno));
      if (got == 0)
        return error(std::string("truncated request payload: ") + kFailedToFillWholeBuffer);
      received += static_cast<uint64_t>(got);
    }
    return error("request payload is too large: " + std::to_string(size) + " bytes");
  }
  while (buffer.size() < size) {
    const size_t start = buffer.size();
    const size_t want = std::min<size_t>(kReadChunk, static_cast<size_t>(size) - start);
    buffer.resize(start + want);
    const ssize_t got = read_some(fd, buffer.data() + start, want);
    if (got < 0) return error("truncated request payload: " + io_error_message(errno));
    if (got == 0)
      return error(std::string("truncated request payload: ") + kFailedToFillWholeBuffer);
    buffer.resize(start + static_cast<size_t>(got));
  }
  return {};
}

uint8_t* put_u32_le(uint8_t* p, uint32_t v) {
  store_le32(p, v);
  return p + 4;
}

std::vector<uint8_t> encode_reply(const Alignment& rows) {
  std::vector<uint8_t> reply(kReplyHeaderSize + kReplyRowSize * rows.size());
  uint8_t* p = reply.data();
  std::memcpy(p, "VMR1", 4);
  p = put_u32_le(p + 4, static_cast<uint32_t>(rows.size()));
  constexpr uint32_t kAbsent = std::numeric_limits<uint32_t>::max();
  for (const AlignmentRow& row : rows) {
    p = put_u32_le(p, row.before.value_or(kAbsent));
    p = put_u32_le(p, row.after.value_or(kAbsent));
    p[0] = row.confidence;
    p[1] = row.reason;
    p[2] = row.fallback;
    p += 3;
  }
  return reply;
}

// Reads, answers and forgets one frame. Sets `ended` at a clean end of input.
Status serve_frame(int input_fd, int output_fd, std::vector<uint8_t>& payload, bool& ended) {
  uint8_t header[kHeaderSize] = {};
  const ssize_t first = read_some(input_fd, header, 4);
  if (first < 0) return error("request read failed: " + io_error_message(errno));
  if (first == 0) {
    ended = true;
    return {};
  }
  if (Status rest = read_exact(input_fd, header + first, kHeaderSize - static_cast<size_t>(first));
      !rest.ok())
    return error("truncated request header: " + rest.error());
  if (std::memcmp(header, "VMA1", 4) != 0) return error("invalid request header");

  const uint32_t before_count = u32_at(reinterpret_cast<const char*>(header + 4));
  const uint32_t after_count = u32_at(reinterpret_cast<const char*>(header + 8));
  const uint64_t payload_size =
      kFingerprintRecordSize * (uint64_t{before_count} + uint64_t{after_count});
  VEMORA_TRY(read_payload(input_fd, payload, payload_size));

  std::vector<uint8_t> reply;
  {
    size_t cursor = 0;
    VEMORA_TRY_ASSIGN(FingerprintList before,
                      parse_fingerprint_list(payload, cursor, before_count));
    VEMORA_TRY_ASSIGN(FingerprintList after, parse_fingerprint_list(payload, cursor, after_count));
    if (payload.capacity() > kKeptPayloadCapacity) std::vector<uint8_t>().swap(payload);

    const Alignment rows = align_rows(before, after);
    if (rows.size() > std::numeric_limits<uint32_t>::max()) return error("too many alignment rows");
    reply = encode_reply(rows);
  }
  if (Status written = write_all(output_fd, std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size())); !written.ok())
    return error("response write failed: " + written.error());
  // Replies go straight to the descriptor; there is nothing buffered to flush.
  return {};
}

}  // namespace

Status serve_row_alignment(int input_fd, int output_fd) {
  std::vector<uint8_t> payload;
  try {
    for (;;) {
      bool ended = false;
      VEMORA_TRY(serve_frame(input_fd, output_fd, payload, ended));
      if (ended) return {};
    }
  } catch (const std::bad_alloc&) {
    return error("request is too large to hold in memory");
  }
}

Status serve_row_alignment() {
  return serve_row_alignment(STDIN_FILENO, STDOUT_FILENO);
}

}  // namespace vemora
