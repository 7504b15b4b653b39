/*
 * Checks, repairs, encodes and trims UTF-8 text. Validation rests on one scanner, find_fault,
 * which reports where the first bad sequence starts and how many of its bytes to pass over; the
 * one-shot check, the piecewise Utf8Checker and the lossy copy all build on it, so they agree on
 * what is valid. The white space functions work in two ways: trimming decodes code points and
 * needs valid text, while removal matches byte patterns and takes any bytes.
 */
#include "support/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vemora {
namespace {

struct Fault {
  size_t valid_up_to;
  // Otherwise 1 to 3: the bytes that began a possible sequence, without the byte that broke it. E2
  // 82 41 gives 2, so a scan can resume at 41.
  int error_len;  // 0: the input ended inside a sequence
};

inline bool is_cont(uint8_t b) {
  return (b & 0xC0) == 0x80;
}

// Scans from `pos`; returns true and leaves `fault` untouched when the rest is valid.
bool find_fault(const uint8_t* p, size_t n, size_t pos, Fault& fault) {
  size_t i = pos;
  while (i < n) {
    // Fast path over ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      // Copying avoids an unaligned read; the mask then tests the high bit of all eight bytes at
      // once, whatever the byte order.
      std::memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    uint8_t first = p[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    size_t start = i;
    auto at = [&](size_t k, uint8_t& b) {
      if (start + k >= n) return false;
      b = p[start + k];
      return true;
    };
    uint8_t b1, b2, b3;
    if (first >= 0xC2 && first <= 0xDF) {
      // The comma expression stores the fault and then returns false.
      if (!at(1, b1)) return fault = {start, 0}, false;
      if (!is_cont(b1)) return fault = {start, 1}, false;
      i = start + 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
      if (!at(1, b1)) return fault = {start, 0}, false;
      // The second byte has a narrower range after two leads: E0 80 80 would be an overlong form
      // of U+0000, and ED A0 80 would be the surrogate U+D800.
      bool ok = (first == 0xE0 && b1 >= 0xA0 && b1 <= 0xBF) ||
                (first >= 0xE1 && first <= 0xEC && is_cont(b1)) ||
                (first == 0xED && b1 >= 0x80 && b1 <= 0x9F) || (first >= 0xEE && is_cont(b1));
      if (!ok) return fault = {start, 1}, false;
      if (!at(2, b2)) return fault = {start, 0}, false;
      if (!is_cont(b2)) return fault = {start, 2}, false;
      i = start + 3;
    } else if (first >= 0xF0 && first <= 0xF4) {
      if (!at(1, b1)) return fault = {start, 0}, false;
      // F0 needs 90 or more to exclude overlong forms, and F4 at most 8F, because F4 90 80 80
      // would be U+110000, past the last code point.
      bool ok = (first == 0xF0 && b1 >= 0x90 && b1 <= 0xBF) ||
                (first >= 0xF1 && first <= 0xF3 && is_cont(b1)) ||
                (first == 0xF4 && b1 >= 0x80 && b1 <= 0x8F);
      if (!ok) return fault = {start, 1}, false;
      if (!at(2, b2)) return fault = {start, 0}, false;
      if (!is_cont(b2)) return fault = {start, 2}, false;
      if (!at(3, b3)) return fault = {start, 0}, false;
      if (!is_cont(b3)) return fault = {start, 3}, false;
      i = start + 4;
    } else {
      // A stray continuation byte, C0 or C1 (overlong forms only), or F5 and above.
      return fault = {start, 1}, false;
    }
  }
  return true;
}

std::string incomplete_text(size_t index) {
  return "incomplete utf-8 byte sequence from index " + std::to_string(index);
}

std::string fault_text(size_t index, int error_len) {
  if (error_len == 0) return incomplete_text(index);
  return "invalid utf-8 sequence of " + std::to_string(error_len) + " bytes from index " +
         std::to_string(index);
}

// The length of the sequence that `lead` starts, for a lead byte that passed the check.
size_t sequence_length(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

}  // namespace

std::optional<std::string> utf8_error(std::string_view bytes) {
  Fault f{};
  if (find_fault(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0, f)) {
    return std::nullopt;
  }
  return fault_text(f.valid_up_to, f.error_len);
}

// Pieces must come in stream order. offset_ counts the bytes of earlier pieces, pending_ holds a
// sequence cut at the end of the last one, and the first fault is kept while later pieces are
// ignored.
void Utf8Checker::feed(std::string_view bytes) {
  if (fault_) return;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t pos = 0;
  if (pending_size_) {
    // Complete the cut sequence with the first bytes of this piece and check it alone.
    uint8_t joined[8];
    std::memcpy(joined, pending_, pending_size_);
    size_t taken = std::min(bytes.size(), 4 - pending_size_);
    std::memcpy(joined + pending_size_, p, taken);
    // The cut sequence began in an earlier piece: with offset_ 10 and 2 bytes pending, it starts
    // at index 8.
    size_t start = offset_ - pending_size_;
    Fault f{};
    // A fault further on than 0 means that the cut sequence is now complete; the borrowed bytes
    // after it are scanned again below, with their right index.
    if (!find_fault(joined, pending_size_ + taken, 0, f) && f.valid_up_to == 0) {
      if (f.error_len != 0) {
        fault_ = fault_text(start, f.error_len);
        return;
      }
      // Still cut: the piece is shorter than the rest of the sequence.
      std::memcpy(pending_ + pending_size_, p, taken);
      pending_size_ += taken;
      offset_ += bytes.size();
      return;
    }
    // Skips only the bytes that completed the sequence: with E2 82 pending and a piece starting AC
    // 41, the scan goes on at 3 - 2 = 1.
    pos = sequence_length(joined[0]) - pending_size_;
    pending_size_ = 0;
  }
  Fault f{};
  if (!find_fault(p, bytes.size(), pos, f)) {
    if (f.error_len != 0) {
      fault_ = fault_text(offset_ + f.valid_up_to, f.error_len);
      return;
    }
    // At most three bytes, since a sequence with all four present is either valid or a fault with
    // a length.
    pending_size_ = bytes.size() - f.valid_up_to;
    std::memcpy(pending_, p + f.valid_up_to, pending_size_);
  }
  offset_ += bytes.size();
}

std::optional<std::string> Utf8Checker::finish() const {
  if (fault_) return fault_;
  // Only here is a cut sequence an error, because until now another piece could have completed it.
  if (pending_size_) return incomplete_text(offset_ - pending_size_);
  return std::nullopt;
}

// Puts one U+FFFD in place of each faulty stretch, so E2 82 41 becomes U+FFFD followed by "A". A
// sequence cut by the end of the input also gives just one.
void append_utf8_lossy(std::string& out, std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size();
  size_t pos = 0;
  while (true) {
    Fault f{};
    if (find_fault(p, n, pos, f)) {
      out.append(bytes.data() + pos, n - pos);
      return;
    }
    out.append(bytes.data() + pos, f.valid_up_to - pos);
    out.append("\xEF\xBF\xBD");
    if (f.error_len == 0) return;
    // error_len is at least 1 here, so the loop always moves forward.
    pos = f.valid_up_to + static_cast<size_t>(f.error_len);
  }
}

// The output is valid UTF-8 only if `cp` is neither a surrogate nor above U+10FFFF; neither is
// tested. U+20AC takes the three-byte branch: E0|02, 80|02, 80|2C give E2 82 AC.
void append_code_point(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

bool continuation_byte(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// The code point that starts at `i` of valid UTF-8 text, and its length.
char32_t decode_valid_at(std::string_view text, size_t i, size_t& length) {
  // Reads without a bounds check, relying on valid text and on `i` being the start of a sequence.
  // C3 A9 gives (03 << 6) | 29 = U+00E9.
  auto b = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
  unsigned char first = b(0);
  if (first < 0x80) {
    length = 1;
    return first;
  }
  if (first < 0xE0) {
    length = 2;
    return (char32_t{first & 0x1Fu} << 6) | (b(1) & 0x3Fu);
  }
  if (first < 0xF0) {
    length = 3;
    return (char32_t{first & 0x0Fu} << 12) | (char32_t{b(1) & 0x3Fu} << 6) | (b(2) & 0x3Fu);
  }
  length = 4;
  return (char32_t{first & 0x07u} << 18) | (char32_t{b(1) & 0x3Fu} << 12) |
         (char32_t{b(2) & 0x3Fu} << 6) | (b(3) & 0x3Fu);
}

}  // namespace

// The same set is spelled out as bytes in white_space_length; a change to one must be made in
// both.
bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Needs valid UTF-8 and returns a view into `text`, empty if all of it is white space.
std::string_view trim_unicode_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t length = 0;
    if (!is_unicode_white_space(decode_valid_at(text, begin, length))) break;
    begin += length;
  }
  size_t end = text.size();
  while (end > begin) {
    // Steps back to the lead byte: in " a" followed by U+3000 (5 bytes), `start` goes from 4 to 2,
    // and `end` becomes 2.
    size_t start = end - 1;
    while (start > begin && continuation_byte(static_cast<unsigned char>(text[start]))) --start;
    size_t length = 0;
    if (!is_unicode_white_space(decode_valid_at(text, start, length))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string remove_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t w = white_space_length(text.substr(i));
    if (w) {
      i += w;
    } else {
      // Copying single bytes is enough: no white space pattern starts with a continuation byte, so
      // none can match inside another character.
      out.push_back(text[i]);
      ++i;
    }
  }
  return out;
}

size_t white_space_length(std::string_view s) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  if (s.empty()) return 0;
  unsigned char c = b(0);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  if (c == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // U+0085, U+00A0
  // The remaining forms all take three bytes, so this one test covers the reads of b(1) and b(2)
  // below.
  if (s.size() < 3) return 0;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && b(1) == 0x80) {
    unsigned char d = b(2);
    // U+2000..U+200A, U+2028, U+2029, U+202F
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
    return 0;
  }
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

}  // namespace vemora
