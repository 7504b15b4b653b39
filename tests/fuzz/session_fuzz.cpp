// Fuzz target: session request lines. The input is read as a session's standard input
// would be, by the line reader with a small line limit (its first byte), and checked
// against a plain split at line feeds; every line it gives is decoded as a workbook
// session request, whose errors must carry the reader's position on line 1.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/session_protocol.hpp"
#include "support/utf8.hpp"
#include "xlsx_session/workbook_session_request.hpp"

namespace {

using namespace vemora;

void check_decoding(std::string_view line) {
  Result<WorkbookSessionRequest> request = read_xlsx_session_request(line);
  if (request.ok()) {
    (void)request_id(*request);
    return;
  }
  // "... at line 1 column N" with N at most the line's length.
  const std::string& message = request.error();
  constexpr std::string_view kAt = " at line 1 column ";
  size_t at = message.rfind(kAt);
  if (at == std::string::npos) __builtin_trap();
  std::string digits = message.substr(at + kAt.size());
  if (digits.empty() || digits.size() > 20) __builtin_trap();
  uint64_t column = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') __builtin_trap();
    column = column * 10 + static_cast<uint64_t>(c - '0');
  }
  if (column > line.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t max_line = 16 + data[0];
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  int fd = ::memfd_create("session", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size()) ||
      ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return 0;
  }

  SessionLineReader reader(fd, max_line);
  size_t start = 0;
  for (;;) {
    Result<SessionLineReader::Line> line = reader.next();
    if (start >= input.size()) {
      // Past the last line only the end remains.
      if (!line.ok() || line->kind != SessionLineReader::Kind::kEnd) __builtin_trap();
      break;
    }
    size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view expected = input.substr(start, end - start);
    if (!expected.empty() && expected.back() == '\r') expected.remove_suffix(1);
    const bool valid = is_utf8(input.substr(start, end - start));
    start = end + 1;
    if (!valid) {
      if (line.ok()) __builtin_trap();
      break;
    }
    if (!line.ok()) __builtin_trap();
    if (expected.size() > max_line) {
      if (line->kind != SessionLineReader::Kind::kTooLong) __builtin_trap();
      continue;
    }
    if (line->kind != SessionLineReader::Kind::kLine || line->text != expected) __builtin_trap();
    if (!trim_unicode_white_space(line->text).empty()) check_decoding(line->text);
  }
  ::close(fd);

  // The whole input as one line too, without the limit.
  if (is_utf8(input) && input.find('\n') == std::string_view::npos) check_decoding(input);
  return 0;
}
