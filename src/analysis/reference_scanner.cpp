#include "analysis/reference_scanner.hpp"

#include <re2/re2.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "support/check.hpp"
#include "support/utf8.hpp"

namespace vemora {

namespace {

constexpr size_t npos = std::string_view::npos;

constexpr const char* kReferencePattern =
    R"re((?i)(?:(?:'(?:[^']|'')+'|[\p{L}_][\p{L}\p{M}\p{N}_.]*)!)?\$?[A-Z]{1,3}\$?\p{Nd}+)re";

// Classes of one code point, as the pattern's parts see it.
enum : uint8_t {
  kNameStart = 1,  // (?i)[\p{L}_]
  kName = 2,       // (?i)[\p{L}\p{M}\p{N}_.]
  kLetter = 4,     // (?i)[A-Z]
  kDigit = 8,      // \p{Nd}
};

constexpr std::array<uint8_t, 128> kAsciiClasses = [] {
  std::array<uint8_t, 128> classes{};
  for (int c = 'A'; c <= 'Z'; ++c) {
    classes[static_cast<size_t>(c)] = kNameStart | kName | kLetter;
    classes[static_cast<size_t>(c - 'A' + 'a')] = kNameStart | kName | kLetter;
  }
  for (int c = '0'; c <= '9'; ++c) classes[static_cast<size_t>(c)] = kName | kDigit;
  classes['_'] = kNameStart | kName;
  classes['.'] = kName;
  return classes;
}();

// The classes of code points above ASCII, asked of the pattern's engine one block of 256
// code points at a time, on first use of the block, and kept for the process.
constexpr size_t kBlocks = 0x110000 / 256;
std::array<std::atomic<const uint8_t*>, kBlocks> g_blocks{};

struct ClassPatterns {
  re2::RE2 name_start{R"((?i)[\p{L}_])"};
  re2::RE2 name{R"((?i)[\p{L}\p{M}\p{N}_.])"};
  re2::RE2 letter{R"((?i)[A-Z])"};
  re2::RE2 digit{R"(\p{Nd})"};
};

const ClassPatterns& class_patterns() {
  static const ClassPatterns* const patterns = [] {
    auto* p = new ClassPatterns;
    VEMORA_CHECK(p->name_start.ok() && p->name.ok() && p->letter.ok() && p->digit.ok(),
                 "valid formula reference class regex");
    return p;
  }();
  return *patterns;
}

const uint8_t* build_block(size_t block) {
  const ClassPatterns& patterns = class_patterns();
  auto table = std::make_unique<uint8_t[]>(256);
  std::string text;
  for (size_t i = 0; i < 256; ++i) {
    char32_t cp = static_cast<char32_t>(block * 256 + i);
    uint8_t classes = 0;
    if (cp >= 0x80 && (cp < 0xD800 || cp > 0xDFFF)) {
      text.clear();
      append_code_point(text, cp);
      re2::StringPiece piece(text);
      if (re2::RE2::FullMatch(piece, patterns.name_start)) classes |= kNameStart;
      if (re2::RE2::FullMatch(piece, patterns.name)) classes |= kName;
      if (re2::RE2::FullMatch(piece, patterns.letter)) classes |= kLetter;
      if (re2::RE2::FullMatch(piece, patterns.digit)) classes |= kDigit;
    }
    table[i] = classes;
  }
  const uint8_t* expected = nullptr;
  const uint8_t* built = table.get();
  if (g_blocks[block].compare_exchange_strong(expected, built, std::memory_order_acq_rel)) {
    table.release();
    return built;
  }
  return expected;  // another thread published the same table first
}

uint8_t code_point_classes(char32_t cp) {
  if (cp < 0x80) return kAsciiClasses[cp];
  size_t block = cp / 256;
  if (block >= kBlocks) return 0;
  const uint8_t* table = g_blocks[block].load(std::memory_order_acquire);
  if (!table) table = build_block(block);
  return table[cp % 256];
}

// The code point at `p` of valid UTF-8 text and its length in bytes.
inline char32_t decode_at(std::string_view text, size_t p, size_t& length) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b = byte(p);
  if (b < 0x80) {
    length = 1;
    return b;
  }
  if (b < 0xE0) {
    length = 2;
    return (char32_t(b & 0x1F) << 6) | (byte(p + 1) & 0x3F);
  }
  if (b < 0xF0) {
    length = 3;
    return (char32_t(b & 0x0F) << 12) | (char32_t(byte(p + 1) & 0x3F) << 6) | (byte(p + 2) & 0x3F);
  }
  length = 4;
  return (char32_t(b & 0x07) << 18) | (char32_t(byte(p + 1) & 0x3F) << 12) |
         (char32_t(byte(p + 2) & 0x3F) << 6) | (byte(p + 3) & 0x3F);
}

inline uint8_t classes_at(std::string_view text, size_t p, size_t& length) {
  unsigned char b = static_cast<unsigned char>(text[p]);
  if (b < 0x80) {
    length = 1;
    return kAsciiClasses[b];
  }
  return code_point_classes(decode_at(text, p, length));
}

}  // namespace

const re2::RE2& analysis_reference_pattern() {
  static const re2::RE2* const pattern = [] {
    // Quiet: the engine writes nothing on standard error but its one error line.
    re2::RE2::Options options;
    options.set_log_errors(false);
    auto* re = new re2::RE2(kReferencePattern, options);
    VEMORA_CHECK(re->ok(), "valid formula reference regex");
    return re;
  }();
  return *pattern;
}

bool next_reference_match_by_pattern(std::string_view text, size_t from, ReferenceMatch& match) {
  if (from > text.size()) return false;
  re2::StringPiece found;
  re2::StringPiece whole(text.data(), text.size());
  if (!analysis_reference_pattern().Match(whole, from, text.size(), re2::RE2::UNANCHORED, &found,
                                          1)) {
    return false;
  }
  match.begin = static_cast<size_t>(found.data() - text.data());
  match.end = match.begin + found.size();
  return true;
}

ReferenceScanner::ReferenceScanner(std::string_view text) : text_(text), utf8_(is_utf8(text)) {}

bool ReferenceScanner::next(ReferenceMatch& match) {
  if (!utf8_) {
    if (!next_reference_match_by_pattern(text_, pos_, match)) {
      pos_ = text_.size();
      return false;
    }
    VEMORA_CHECK(match.end > match.begin, "formula reference pattern never matches the empty text");
    pos_ = match.end;
    return true;
  }
  const size_t n = text_.size();
  size_t length = 1;
  for (size_t p = pos_; p < n; p += length) {
    unsigned char b = static_cast<unsigned char>(text_[p]);
    if (b < 0x80) {
      length = 1;
      if (kAsciiClasses[b] == 0 && b != '\'' && b != '$') continue;
    } else {
      decode_at(text_, p, length);
    }
    size_t end = match_at(p);
    if (end != npos) {
      match.begin = p;
      match.end = end;
      pos_ = end;
      return true;
    }
  }
  pos_ = n;
  return false;
}

size_t ReferenceScanner::match_at(size_t p) {
  char c = text_[p];
  if (c == '\'') return match_quoted(p);
  if (c == '$') return match_cell(p);
  size_t length;
  uint8_t classes = classes_at(text_, p, length);
  if (!(classes & kNameStart)) return npos;
  size_t end = match_unquoted(p);
  if (end != npos) return end;
  return (classes & kLetter) ? match_cell(p) : npos;
}

// "$"? letters{1,3} "$"? digits+ at `p`. Every part is taken greedily and giving any of it
// back cannot help the part after it, so one pass decides.
size_t ReferenceScanner::match_cell(size_t p) const {
  const size_t n = text_.size();
  size_t i = p;
  if (i < n && text_[i] == '$') ++i;
  size_t letters = 0;
  size_t length;
  while (letters < 3 && i < n && (classes_at(text_, i, length) & kLetter)) {
    i += length;
    ++letters;
  }
  if (letters == 0) return npos;
  if (i < n && text_[i] == '$') ++i;
  size_t digits_start = i;
  while (i < n && (classes_at(text_, i, length) & kDigit)) i += length;
  return i > digits_start ? i : npos;
}

// An unquoted sheet name at `p` (a name-start character), "!" and a cell. "!" is no name
// character, so only the end of the longest name can be followed by it.
size_t ReferenceScanner::match_unquoted(size_t p) {
  const size_t n = text_.size();
  size_t end;
  if (name_from_ <= p && p < name_end_) {
    end = name_end_;  // p lies inside the name scanned before
  } else {
    size_t length;
    classes_at(text_, p, length);
    end = p + length;
    while (end < n && (classes_at(text_, end, length) & kName)) end += length;
    name_from_ = p;
    name_end_ = end;
  }
  if (end < n && text_[end] == '!') return match_cell(end + 1);
  return npos;
}

// A quoted sheet name at `p` (a quote), "!" and a cell. The name's body is one or more of
// a non-quote character or a doubled quote; taken as far as it goes it stops at a quote
// that is not doubled. Any shorter body stops before a doubled quote, whose next character
// is a quote and not the "!" that must follow, so only the longest body can succeed.
size_t ReferenceScanner::match_quoted(size_t p) {
  const size_t n = text_.size();
  size_t stop = body_stop(p + 1);
  if (stop == p + 1 || stop + 1 >= n) return npos;
  if (text_[stop + 1] != '!') return npos;
  return match_cell(stop + 2);
}

// Where the longest body that starts at `i` stops: a quote that closes it, or the end.
size_t ReferenceScanner::body_stop(size_t i) {
  const size_t n = text_.size();
  if (i >= n) return n;
  size_t q = text_.find('\'', i);
  if (q == npos) return n;
  size_t run_end = quote_run_end(q);
  // Doubled quotes are taken in pairs from q; an odd count leaves the last one to close.
  if ((run_end - q) % 2 == 1) return run_end - 1;
  return next_odd_run_stop(run_end);
}

size_t ReferenceScanner::quote_run_end(size_t q) {
  if (quotes_from_ <= q && q < quotes_end_) return quotes_end_;
  size_t i = q;
  while (i < text_.size() && text_[i] == '\'') ++i;
  quotes_from_ = q;
  quotes_end_ = i;
  return i;
}

// The last quote of the first run of an odd number of quotes at or after `x`, which is
// never inside a run of quotes; the end of the text when there is none. Runs of an even
// number are taken whole by the body.
size_t ReferenceScanner::next_odd_run_stop(size_t x) {
  if (odd_from_ <= x && x <= odd_start_) return odd_stop_;
  const size_t n = text_.size();
  const size_t from = x;
  while (true) {
    size_t q = x < n ? text_.find('\'', x) : npos;
    if (q == npos) {
      odd_from_ = from;
      odd_start_ = n;
      odd_stop_ = n;
      return n;
    }
    size_t run_end = quote_run_end(q);
    if ((run_end - q) % 2 == 1) {
      odd_from_ = from;
      odd_start_ = q;
      odd_stop_ = run_end - 1;
      return odd_stop_;
    }
    x = run_end;
  }
}

}  // namespace vemora
