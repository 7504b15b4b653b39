// UTF-8 checking with the engine's fixed error texts, and lossy decoding in which every
// maximal invalid subpart becomes U+FFFD.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vemora {

// The first UTF-8 fault of `bytes`: "invalid utf-8 sequence of {n} bytes from index {i}"
// or "incomplete utf-8 byte sequence from index {i}"; nothing when the bytes are UTF-8.
std::optional<std::string> utf8_error(std::string_view bytes);

// The UTF-8 check of utf8_error over bytes that arrive in pieces: the same first fault,
// with its index counted from the start of the first piece.
class Utf8Checker {
 public:
  void feed(std::string_view bytes);
  bool failed() const { return fault_.has_value(); }
  // The first fault once every piece has been fed; nothing when all of it is UTF-8.
  std::optional<std::string> finish() const;

 private:
  size_t offset_ = 0;     // bytes fed before the current piece
  char pending_[4] = {};  // a sequence cut by the end of the last piece
  size_t pending_size_ = 0;
  std::optional<std::string> fault_;
};

inline bool is_utf8(std::string_view bytes) {
  return !utf8_error(bytes).has_value();
}

// Appends `bytes` to `out` with every invalid sequence replaced by U+FFFD.
void append_utf8_lossy(std::string& out, std::string_view bytes);

inline std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  append_utf8_lossy(out, bytes);
  return out;
}

// Whether the code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// The length in bytes of the White_Space character at the start of `s`, or 0 (also for
// an empty `s`).
size_t white_space_length(std::string_view s);

// `text` with every Unicode White_Space character left out.
std::string remove_white_space(std::string_view text);

// `text` without Unicode White_Space at either end. `text` must be valid UTF-8.
std::string_view trim_unicode_white_space(std::string_view text);

// Appends the UTF-8 encoding of a Unicode scalar value.
void append_code_point(std::string& out, char32_t cp);

}  // namespace vemora
