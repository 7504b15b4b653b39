/*
 * Parses JSON in one forward pass: a reader method peeks at the first byte after white space,
 * chooses the kind of value from it, and hands over to a parse or skip step that moves `index_`
 * past the bytes it takes. Containers go through `enter`, then `next_element` or `next_key` before
 * each value, then `end_array` or `end_object`, which give the nesting level back. Decoded strings
 * share the single buffer `scratch_`, so a borrowed view must be used or copied before another
 * string is decoded. `read_tagged_value` and `parse_json` are built on the public steps alone.
 */
#include "support/json_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "support/byte_scan.hpp"
#include "support/utf8.hpp"

namespace vemora {
namespace {

// Fixed message texts without a position; `error_here` or `error_at_peek` appends it. The
// end-of-text messages depend on what was due next: `[1` ends in a list, but `[1,` ends where a
// value was due.
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr const char* kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kKeyMustBeString = "key must be a string";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingCharacters = "trailing characters";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kNumberOutOfRange = "number out of range";
constexpr const char* kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
constexpr const char* kRecursionLimitExceeded = "recursion limit exceeded";

// Compares with ASCII digits directly, so the result depends on no locale and a negative `char` is
// simply not a digit.
inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The value 0 to 15 of a hex digit in either case, or -1 for any other byte, which the caller must
// test before it shifts the result in.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Converts validated JSON number text to a float. Magnitudes beyond the float range are
// an error; magnitudes below it become zero.
std::optional<double> to_double(std::string_view text) {
  double value = 0.0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both conditions are needed: no error, and the whole text consumed. On a range error
  // `from_chars` leaves `value` unchanged, so it can't tell too large from too small.
  if (res.ec == std::errc() && res.ptr == text.data() + text.size()) return value;
  // Out of range either way: let strtod tell overflow from underflow.
  std::string copy(text);
  // The copy supplies the terminating zero that `strtod` needs and a `string_view` doesn't
  // promise. `1e999` comes back infinite and is refused, while `1e-999` comes back as zero and is
  // accepted.
  value = std::strtod(copy.c_str(), nullptr);
  if (std::isinf(value)) return std::nullopt;
  return value;
}

}  // namespace

std::string JsonReader::Number::describe() const {
  // Only the field that matches `kind` holds the number; the other two keep their zero defaults.
  switch (kind) {
    case kUnsigned:
      return "integer `" + std::to_string(u) + "`";
    case kSigned:
      return "integer `" + std::to_string(i) + "`";
    case kFloat:
      return json_describe_float(f);
  }
  return {};
}

JsonPosition JsonReader::position_of(size_t index) const {
  size_t start_of_line = 0;
  uint64_t line = 1;
  for (size_t i = 0; i < index; ++i) {
    if (text_[i] == '\n') {
      ++line;
      start_of_line = i + 1;
    }
  }
  return JsonPosition{line, index - start_of_line};
}

// Used once the faulty bytes have been taken, or when the fault belongs to a whole value already
// read. At index 0 the column is 0.
Error JsonReader::error_here(std::string_view message) const {
  JsonPosition p = position();
  std::string s(message);
  s.append(" at line ").append(std::to_string(p.line));
  s.append(" column ").append(std::to_string(p.column));
  return error(std::move(s));
}

Error JsonReader::error_at_peek(std::string_view message) const {
  // Counts the peeked byte as read without moving `index_`. The minimum keeps the position inside
  // the text when the fault is that nothing is left.
  JsonPosition p = position_of(std::min(text_.size(), index_ + 1));
  std::string s(message);
  s.append(" at line ").append(std::to_string(p.line));
  s.append(" column ").append(std::to_string(p.column));
  return error(std::move(s));
}

// The skipped white space stays skipped, so a second call returns the same byte at no cost.
// Callers take the byte with `++index_`.
std::optional<char> JsonReader::peek_token() {
  while (index_ < text_.size() && is_blank(text_[index_])) ++index_;
  if (index_ >= text_.size()) return std::nullopt;
  return text_[index_];
}

Status JsonReader::finish() {
  // For `1 x` the peek stops at index 2, and the error names column 3, the `x` itself.
  if (peek_token()) return error_at_peek(kTrailingCharacters);
  return {};
}

// Turns the end of the text into an error, so the typed readers can switch on a plain byte.
Result<char> JsonReader::peek_value_start() {
  std::optional<char> c = peek_token();
  if (!c) return error_at_peek(kEofValue);
  return *c;
}

// Takes the opening bracket and uses up one level. The counter starts at 128 and fails on reaching
// 0, so 127 nested containers pass and the next is refused. This also bounds the recursion of
// `read_value` and `skip_value`. Each success must be paired with one `leave`.
Status JsonReader::enter() {
  if (--remaining_depth_ == 0) return error_at_peek(kRecursionLimitExceeded);
  ++index_;
  return {};
}

// Matches the letters after the first, which the caller has already taken. A wrong letter is
// consumed before the error, so `nulx` fails at column 4. What follows the word isn't looked at:
// the `x` in `nullx` is left for the next step to reject.
Status JsonReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (at_end()) return error_here(kEofValue);
    if (text_[index_++] != expected) return error_here(kExpectedIdent);
  }
  return {};
}

// Reads a number whose first byte ('-' or a digit) is next. Integers stay integers while
// they fit: non-negative ones as unsigned, negative ones as signed; everything else
// (fractions, exponents, -0, integers too large) becomes a float.
Result<JsonReader::Number> JsonReader::parse_number() {
  // Remembered because a float is converted from the whole number text, sign included, not from
  // the digits gathered below. The caller must have peeked, since the first byte is read without
  // an end check.
  size_t start = index_;
  bool positive = true;
  if (text_[index_] == '-') {
    ++index_;
    positive = false;
  }
  if (at_end()) return error_here(kEofValue);
  char first = text_[index_++];
  uint64_t significand = 0;
  bool fits = true;      // the integer part fits 64 bits unsigned
  bool nonzero = false;  // some digit is not zero
  if (first == '0') {
    // A leading zero must stand alone in the integer part, so `01` is refused at the second digit.
    if (!at_end() && is_digit(text_[index_])) return error_at_peek(kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<uint64_t>(first - '0');
    nonzero = true;
    while (!at_end() && is_digit(text_[index_])) {
      uint64_t digit = static_cast<uint64_t>(text_[index_] - '0');
      // Tests before multiplying, so the product can't wrap. With 1844674407370955161 gathered, a
      // next digit 5 gives the 64-bit maximum and fits, while 6 doesn't. Once false, `fits` stays
      // false and the remaining digits are only stepped over.
      if (fits && significand > (std::numeric_limits<uint64_t>::max() - digit) / 10) fits = false;
      if (fits) significand = significand * 10 + digit;
      ++index_;
    }
  } else {
    return error_here(kInvalidNumber);
  }
  bool is_float = !fits;
  if (!at_end() && text_[index_] == '.') {
    is_float = true;
    ++index_;
    size_t digits = 0;
    while (!at_end() && is_digit(text_[index_])) {
      if (text_[index_] != '0') nonzero = true;
      ++index_;
      ++digits;
    }
    // A point needs at least one digit after it: `1.` at the end of the text reports the end,
    // `1.x` an invalid number.
    if (digits == 0) return error_at_peek(at_end() ? kEofValue : kInvalidNumber);
  }
  if (!at_end() && (text_[index_] == 'e' || text_[index_] == 'E')) {
    is_float = true;
    ++index_;
    bool positive_exp = true;
    if (!at_end() && (text_[index_] == '+' || text_[index_] == '-')) {
      positive_exp = text_[index_] == '+';
      ++index_;
    }
    if (at_end()) return error_here(kEofValue);
    // The byte is taken before it is judged, so the error position includes it, and the next line
    // reads it back from `index_ - 1`.
    if (!is_digit(text_[index_++])) return error_here(kInvalidNumber);
    int64_t exp = text_[index_ - 1] - '0';
    while (!at_end() && is_digit(text_[index_])) {
      int digit = text_[index_++] - '0';
      // `exp` is 64 bits wide, so this sum can't overflow while `exp` itself is kept within 32
      // bits. The exponent is gathered only for this test; the conversion reads the text again.
      if (exp * 10 + digit > std::numeric_limits<int32_t>::max()) {
        // An exponent beyond 32 bits: infinite for a non-zero value, else zero.
        if (nonzero && positive_exp) return error_here(kNumberOutOfRange);
        while (!at_end() && is_digit(text_[index_])) ++index_;
        // Reached by `0e99999999999` and `1e-99999999999`. The remaining digits are taken first so
        // that the cursor ends after the number, and the sign survives as -0.0.
        Number n{Number::kFloat};
        n.f = positive ? 0.0 : -0.0;
        return n;
      }
      exp = exp * 10 + digit;
    }
  }
  Number n{Number::kUnsigned};
  if (!is_float) {
    if (positive) {
      n.u = significand;
      return n;
    }
    // Zero is left out so that `-0` goes on to become the float -0.0, since an integer can't hold
    // that sign. The upper bound is the magnitude of the smallest `int64_t`.
    if (significand != 0 && significand <= uint64_t{1} << 63) {
      n.kind = Number::kSigned;
      // Negates in unsigned arithmetic, where wrapping is defined. For a magnitude of 2^63 the
      // result is again 2^63, which converts to the smallest `int64_t`; negating it as a signed
      // value would overflow.
      n.i = static_cast<int64_t>(0 - significand);
      return n;
    }
  }
  n.kind = Number::kFloat;
  std::optional<double> d = to_double(text_.substr(start, index_ - start));
  if (!d) return error_here(kNumberOutOfRange);
  n.f = *d;
  return n;
}

Result<uint32_t> JsonReader::decode_hex_escape() {
  if (text_.size() - index_ < 4) {
    // Moves to the end so that the error position covers the whole text, even if fewer than four
    // digits were left.
    index_ = text_.size();
    return error_here(kEofString);
  }
  uint32_t n = 0;
  for (int k = 0; k < 4; ++k) {
    int v = hex_value(text_[index_++]);
    if (v < 0) return error_here(kInvalidEscape);
    // Each digit shifts the earlier ones up by four bits: `00e9` builds 0, 0, 0xE, then 0xE9.
    n = (n << 4) | static_cast<uint32_t>(v);
  }
  return n;
}

// One escape after its backslash, decoded into the scratch buffer.
Status JsonReader::parse_escape() {
  if (at_end()) return error_here(kEofString);
  char c = text_[index_++];
  switch (c) {
    case '"':
    case '\\':
    case '/':
      scratch_.push_back(c);
      return {};
    case 'b':
      scratch_.push_back('\b');
      return {};
    case 'f':
      scratch_.push_back('\f');
      return {};
    case 'n':
      scratch_.push_back('\n');
      return {};
    case 'r':
      scratch_.push_back('\r');
      return {};
    case 't':
      scratch_.push_back('\t');
      return {};
    case 'u':
      break;
    default:
      return error_here(kInvalidEscape);
  }
  VEMORA_TRY_ASSIGN(uint32_t n1, decode_hex_escape());
  // A trailing surrogate can't come first; a code unit outside both surrogate ranges is a complete
  // code point and is appended at once.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return error_here(kLoneSurrogate);
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    append_code_point(scratch_, static_cast<char32_t>(n1));
    return {};
  }
  // A leading surrogate must be followed by an escaped trailing one.
  if (at_end()) return error_here(kEofString);
  if (text_[index_++] != '\\') return error_here(kUnexpectedEndOfHexEscape);
  if (at_end()) return error_here(kEofString);
  if (text_[index_++] != 'u') return error_here(kUnexpectedEndOfHexEscape);
  VEMORA_TRY_ASSIGN(uint32_t n2, decode_hex_escape());
  if (n2 < 0xDC00 || n2 > 0xDFFF) return error_here(kLoneSurrogate);
  char32_t cp = static_cast<char32_t>((((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  append_code_point(scratch_, cp);
  return {};
}

// The rest of a string after its opening quotation mark. Without escapes the result is a
// view of the text; with escapes it is built in the scratch buffer.
Result<std::string_view> JsonReader::parse_string_body() {
  // Start of the run of plain bytes not yet copied. It moves past each escape, so `a\tb` is built
  // from the run `a`, the decoded tab and the run `b`.
  size_t start = index_;
  bool escaped = false;
  const char* data = text_.data();
  size_t size = text_.size();
  for (;;) {
    while (index_ < size) {
      unsigned char c = static_cast<unsigned char>(data[index_]);
      // The comparison is made on an unsigned byte so that UTF-8 bytes from 0x80 up aren't
      // mistaken for control characters where `char` is signed.
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++index_;
    }
    if (index_ == size) return error_here(kEofString);
    char c = data[index_];
    if (c == '"') {
      if (!escaped) {
        std::string_view s = text_.substr(start, index_ - start);
        ++index_;
        return s;
      }
      scratch_.append(data + start, index_ - start);
      ++index_;
      return std::string_view(scratch_);
    }
    if (c == '\\') {
      if (!escaped) {
        // Cleared at the first escape only; later escapes of the same string add to what is
        // already decoded.
        scratch_.clear();
        escaped = true;
      }
      scratch_.append(data + start, index_ - start);
      ++index_;
      VEMORA_TRY(parse_escape());
      start = index_;
      continue;
    }
    // Takes the control character first, so the reported column includes it.
    ++index_;
    return error_here(kControlCharacter);
  }
}

// A string after its opening quotation mark, checked and dropped. Escapes are checked
// for form only; the control-character fault is reported before the character is taken.
Status JsonReader::skip_string_body() {
  const char* data = text_.data();
  size_t size = text_.size();
  for (;;) {
    while (index_ < size) {
      unsigned char c = static_cast<unsigned char>(data[index_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++index_;
    }
    if (index_ == size) return error_here(kEofString);
    char c = data[index_];
    if (c == '"') {
      ++index_;
      return {};
    }
    if (c != '\\') return error_here(kControlCharacter);
    ++index_;
    if (at_end()) return error_here(kEofString);
    switch (text_[index_++]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u': {
        auto n = decode_hex_escape();
        if (!n.ok()) return std::move(n).take_error();
        break;
      }
      default:
        return error_here(kInvalidEscape);
    }
  }
}

// A number checked for form only and dropped; no range applies.
Status JsonReader::skip_number() {
  // Follows the grammar of `parse_number` without converting, so `1e999` is accepted here although
  // reading it would be out of range.
  if (text_[index_] == '-') ++index_;
  // A zero byte stands for the end of the text. It is no digit, so a number cut off after `-` or
  // `e` fails as an invalid number.
  char first = at_end() ? '\0' : text_[index_];
  if (!at_end()) ++index_;
  if (first == '0') {
    if (!at_end() && is_digit(text_[index_])) return error_at_peek(kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    while (!at_end() && is_digit(text_[index_])) ++index_;
  } else {
    return error_here(kInvalidNumber);
  }
  if (!at_end() && text_[index_] == '.') {
    ++index_;
    size_t digits = 0;
    while (!at_end() && is_digit(text_[index_])) {
      ++index_;
      ++digits;
    }
    if (digits == 0) return error_at_peek(kInvalidNumber);
  }
  if (!at_end() && (text_[index_] == 'e' || text_[index_] == 'E')) {
    ++index_;
    if (!at_end() && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
    char c = at_end() ? '\0' : text_[index_];
    if (!at_end()) ++index_;
    if (!is_digit(c)) return error_here(kInvalidNumber);
    while (!at_end() && is_digit(text_[index_])) ++index_;
  }
  return {};
}

// Reading the scalar moves the cursor past it, so the error position lies after the value; for an
// array or object it lies before the bracket. If the scalar is itself malformed, its own error is
// returned instead. At the end of the text the default case applies.
Error JsonReader::invalid_type(std::string_view expected) {
  std::optional<char> c = peek_token();
  std::string found;
  switch (c.value_or('\0')) {
    case 'n': {
      ++index_;
      if (auto s = parse_ident("ull"); !s.ok()) return std::move(s).take_error();
      found = "null";
      break;
    }
    case 't': {
      ++index_;
      if (auto s = parse_ident("rue"); !s.ok()) return std::move(s).take_error();
      found = "boolean `true`";
      break;
    }
    case 'f': {
      ++index_;
      if (auto s = parse_ident("alse"); !s.ok()) return std::move(s).take_error();
      found = "boolean `false`";
      break;
    }
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      auto n = parse_number();
      if (!n.ok()) return std::move(n).take_error();
      found = n->describe();
      break;
    }
    case '"': {
      ++index_;
      auto s = parse_string_body();
      if (!s.ok()) return std::move(s).take_error();
      found = json_describe_string(*s);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      return error_at_peek(kExpectedValue);
  }
  return error_here(json_invalid_type(found, expected));
}

Result<bool> JsonReader::take_null() {
  // An `n` commits to null, so `nul` is an error and not false. At the end of the text the answer
  // is false, and the next read reports the end.
  if (peek_token() != 'n') return false;
  ++index_;
  VEMORA_TRY(parse_ident("ull"));
  return true;
}

Result<std::string_view> JsonReader::read_str(std::string_view expected) {
  VEMORA_TRY_ASSIGN(char c, peek_value_start());
  if (c != '"') return invalid_type(expected);
  ++index_;
  return parse_string_body();
}

Status JsonReader::read_string(std::string& out, std::string_view expected) {
  VEMORA_TRY_ASSIGN(std::string_view s, read_str(expected));
  // Copies the text, because the view may point into `scratch_`. On failure `out` keeps its old
  // content.
  out.assign(s);
  return {};
}

Status JsonReader::read_bool(bool& out, std::string_view expected) {
  VEMORA_TRY_ASSIGN(char c, peek_value_start());
  if (c == 't') {
    ++index_;
    VEMORA_TRY(parse_ident("rue"));
    out = true;
    return {};
  }
  if (c == 'f') {
    ++index_;
    VEMORA_TRY(parse_ident("alse"));
    out = false;
    return {};
  }
  return invalid_type(expected);
}

Status JsonReader::read_f64(double& out, std::string_view expected) {
  VEMORA_TRY_ASSIGN(char c, peek_value_start());
  if (c != '-' && !is_digit(c)) return invalid_type(expected);
  VEMORA_TRY_ASSIGN(Number n, parse_number());
  switch (n.kind) {
    case Number::kUnsigned:
      // Integers above 2^53 may be rounded here, as a double has 53 bits of precision.
      out = static_cast<double>(n.u);
      break;
    case Number::kSigned:
      out = static_cast<double>(n.i);
      break;
    case Number::kFloat:
      out = n.f;
      break;
  }
  return {};
}

// Shared by `read_u32` and `read_u64`. For `u32`, 4294967296 and -1 are integers with an invalid
// value, while `1.0` is an invalid type. `-0` and integers beyond 64 bits arrive as floats, so
// they count as invalid types too.
template <class T>
Status JsonReader::read_unsigned(T& out, std::string_view expected) {
  VEMORA_TRY_ASSIGN(char c, peek_value_start());
  if (c != '-' && !is_digit(c)) return invalid_type(expected);
  VEMORA_TRY_ASSIGN(Number n, parse_number());
  switch (n.kind) {
    case Number::kUnsigned:
      if (n.u > std::numeric_limits<T>::max())
        return error_here(json_invalid_value(n.describe(), expected));
      out = static_cast<T>(n.u);
      return {};
    case Number::kSigned:
      return error_here(json_invalid_value(n.describe(), expected));
    case Number::kFloat:
      break;
  }
  return error_here(json_invalid_type(n.describe(), expected));
}

Status JsonReader::read_u32(uint32_t& out, std::string_view expected) {
  return read_unsigned(out, expected);
}

Status JsonReader::read_u64(uint64_t& out, std::string_view expected) {
  return read_unsigned(out, expected);
}

Status JsonReader::read_value(JsonValue& out) {
  VEMORA_TRY_ASSIGN(char c, peek_value_start());
  switch (c) {
    case 'n':
      ++index_;
      VEMORA_TRY(parse_ident("ull"));
      out = JsonValue();
      return {};
    case 't':
      ++index_;
      VEMORA_TRY(parse_ident("rue"));
      out = JsonValue(true);
      return {};
    case 'f':
      ++index_;
      VEMORA_TRY(parse_ident("alse"));
      out = JsonValue(false);
      return {};
    case '"': {
      ++index_;
      VEMORA_TRY_ASSIGN(std::string_view s, parse_string_body());
      out = JsonValue(s);
      return {};
    }
    case '[': {
      VEMORA_TRY(enter());
      // Elements gather in a local list, and `out` is assigned only after the closing bracket, so
      // a failure inside leaves `out` as it was.
      JsonValue::Array items;
      bool first = true;
      for (;;) {
        VEMORA_TRY_ASSIGN(bool more, next_element(first));
        if (!more) break;
        items.emplace_back();
        // The reference stays valid during the recursive call, because this list grows only in
        // this loop.
        VEMORA_TRY(read_value(items.back()));
      }
      VEMORA_TRY(end_array());
      out = JsonValue(std::move(items));
      return {};
    }
    case '{': {
      VEMORA_TRY(enter());
      JsonValue::Object members;
      bool first = true;
      for (;;) {
        VEMORA_TRY_ASSIGN(std::optional<std::string_view> key, next_key(first));
        if (!key) break;
        // The key is copied before the value is read, since a string with escapes in the value
        // would overwrite the buffer the key may point into.
        members.push_back(JsonMember{std::string(*key), JsonValue()});
        VEMORA_TRY(member_colon());
        VEMORA_TRY(read_value(members.back().value));
      }
      VEMORA_TRY(end_object());
      out = JsonValue(std::move(members));
      return {};
    }
    default:
      break;
  }
  if (c == '-' || is_digit(c)) {
    VEMORA_TRY_ASSIGN(Number n, parse_number());
    switch (n.kind) {
      case Number::kUnsigned:
        out = JsonValue::unsigned_number(n.u);
        break;
      case Number::kSigned:
        out = JsonValue::signed_number(n.i);
        break;
      case Number::kFloat:
        out = JsonValue::float_number(n.f);
        break;
    }
    return {};
  }
  return error_at_peek(kExpectedValue);
}

// Walks the same grammar as `read_value` but builds nothing, and its messages can differ. After a
// comma it goes straight to the next value or key, so `[1,]` gives "expected value" and `{"a":1,}`
// gives "key must be a string", where the reading path gives "trailing comma".
Status JsonReader::skip_value() {
  VEMORA_TRY_ASSIGN(char c, peek_value_start());
  switch (c) {
    case 'n':
      ++index_;
      return parse_ident("ull");
    case 't':
      ++index_;
      return parse_ident("rue");
    case 'f':
      ++index_;
      return parse_ident("alse");
    case '"':
      ++index_;
      return skip_string_body();
    case '[': {
      VEMORA_TRY(enter());
      std::optional<char> next = peek_token();
      if (!next) return error_at_peek(kEofList);
      if (*next != ']') {
        for (;;) {
          VEMORA_TRY(skip_value());
          next = peek_token();
          if (!next) return error_at_peek(kEofList);
          if (*next == ']') break;
          if (*next != ',') return error_at_peek(kExpectedListCommaOrEnd);
          ++index_;
        }
      }
      ++index_;
      leave();
      return {};
    }
    case '{': {
      VEMORA_TRY(enter());
      std::optional<char> next = peek_token();
      if (!next) return error_at_peek(kEofObject);
      if (*next != '}') {
        for (;;) {
          next = peek_token();
          if (!next) return error_at_peek(kEofObject);
          if (*next != '"') return error_at_peek(kKeyMustBeString);
          ++index_;
          VEMORA_TRY(skip_string_body());
          next = peek_token();
          if (!next) return error_at_peek(kEofObject);
          if (*next != ':') return error_at_peek(kExpectedColon);
          ++index_;
          VEMORA_TRY(skip_value());
          next = peek_token();
          if (!next) return error_at_peek(kEofObject);
          if (*next == '}') break;
          if (*next != ',') return error_at_peek(kExpectedObjectCommaOrEnd);
          ++index_;
        }
      }
      ++index_;
      leave();
      return {};
    }
    default:
      break;
  }
  if (c == '-' || is_digit(c)) return skip_number();
  return error_at_peek(kExpectedValue);
}

Status JsonReader::begin_array(std::string_view expected) {
  VEMORA_TRY_ASSIGN(char c, peek_value_start());
  if (c != '[') return invalid_type(expected);
  return enter();
}

Status JsonReader::begin_object(std::string_view expected) {
  VEMORA_TRY_ASSIGN(char c, peek_value_start());
  if (c != '{') return invalid_type(expected);
  return enter();
}

Result<bool> JsonReader::next_element(bool& first) {
  std::optional<char> c = peek_token();
  if (!c) return error_at_peek(kEofList);
  // The bracket is left in place; `end_array` must take it and give the level back.
  if (*c == ']') return false;
  // The first element needs no comma before it. In `[,` this returns true, and the element's
  // reader then meets the comma and fails.
  if (first) {
    first = false;
    return true;
  }
  if (*c != ',') return error_at_peek(kExpectedListCommaOrEnd);
  ++index_;
  c = peek_token();
  if (!c) return error_at_peek(kEofValue);
  if (*c == ']') return error_at_peek(kTrailingComma);
  return true;
}

Result<std::optional<std::string_view>> JsonReader::next_key(bool& first) {
  std::optional<char> c = peek_token();
  if (!c) return error_at_peek(kEofObject);
  if (*c == '}') return std::optional<std::string_view>();
  if (first) {
    first = false;
  } else {
    if (*c != ',') return error_at_peek(kExpectedObjectCommaOrEnd);
    ++index_;
    c = peek_token();
  }
  // Only reached with nothing when the text ends right after a comma, as the first peek has
  // already been checked.
  if (!c) return error_at_peek(kEofValue);
  if (*c == '}') return error_at_peek(kTrailingComma);
  if (*c != '"') return error_at_peek(kKeyMustBeString);
  ++index_;
  VEMORA_TRY_ASSIGN(std::string_view key, parse_string_body());
  return std::optional<std::string_view>(key);
}

// Leaves `scratch_` alone, so a key borrowed from `next_key` is still readable afterwards.
Status JsonReader::member_colon() {
  std::optional<char> c = peek_token();
  if (!c) return error_at_peek(kEofObject);
  if (*c != ':') return error_at_peek(kExpectedColon);
  ++index_;
  return {};
}

Status JsonReader::end_array() {
  std::optional<char> c = peek_token();
  if (!c) return error_at_peek(kEofList);
  if (*c == ']') {
    ++index_;
    leave();
    return {};
  }
  if (*c == ',') {
    ++index_;
    // Reached when the caller stops before the array does, as `read_struct` can after its last
    // field. With two fields, `[1,2,]` gives "trailing comma" and `[1,2,3]` "trailing characters".
    // The peek also skips white space, so the position is that of the byte after the comma.
    return error_at_peek(peek_token() == ']' ? kTrailingComma : kTrailingCharacters);
  }
  return error_at_peek(kTrailingCharacters);
}

Status JsonReader::end_object() {
  std::optional<char> c = peek_token();
  if (!c) return error_at_peek(kEofObject);
  if (*c == '}') {
    ++index_;
    leave();
    return {};
  }
  // The comma isn't taken here, so the position is that of the comma itself.
  return error_at_peek(*c == ',' ? kTrailingComma : kTrailingCharacters);
}

Error JsonReader::duplicate_field(std::string_view key) {
  // Called only to skip white space, so that the error position lies just before the colon.
  peek_token();
  return error_here(json_duplicate_field(key));
}

Status JsonReader::check_missing(const JsonStruct& shape, uint64_t seen) const {
  for (size_t i = 0; i < shape.fields.size(); ++i) {
    // Bit i of `seen` stands for field i, so the shape may have at most 64 fields, which
    // `read_struct` checks. The first missing field in the shape's order is reported: with three
    // required fields and bits 0 and 2 set, that is field 1.
    if (shape.fields[i].required && !(seen & (uint64_t{1} << i)))
      return error_here(json_missing_field(shape.fields[i].key));
  }
  return {};
}

namespace {

// Returns the index of the matching name. The borrowed name is compared and put into the error
// before anything else is read.
Result<size_t> read_variant_name(JsonReader& reader, std::span<const std::string_view> variants) {
  VEMORA_TRY_ASSIGN(std::string_view name, reader.read_str("variant identifier"));
  for (size_t i = 0; i < variants.size(); ++i) {
    if (variants[i] == name) return i;
  }
  return reader.error_here(json_unknown_variant(name, variants));
}

}  // namespace

Result<TaggedValue> read_tagged_value(JsonReader& reader, std::string_view tag,
                                      std::span<const std::string_view> variants,
                                      std::string_view expected) {
  std::optional<char> c = reader.peek_token();
  if (!c) return reader.error_at_peek(kEofValue);
  TaggedValue out;
  if (*c == '[') {
    VEMORA_TRY(reader.begin_array(expected));
    bool first = true;
    VEMORA_TRY_ASSIGN(bool has_tag, reader.next_element(first));
    if (!has_tag) {
      // Closes the empty array first, so the missing tag is reported at the position after the
      // bracket.
      VEMORA_TRY(reader.end_array());
      return reader.error_here(json_missing_field(tag));
    }
    VEMORA_TRY_ASSIGN(out.variant, read_variant_name(reader, variants));
    JsonValue::Array rest;
    for (;;) {
      // `first` was already turned false by the tag, so a comma is required before each further
      // element.
      VEMORA_TRY_ASSIGN(bool more, reader.next_element(first));
      if (!more) break;
      rest.emplace_back();
      VEMORA_TRY(reader.read_value(rest.back()));
    }
    VEMORA_TRY(reader.end_array());
    out.rest = JsonValue(std::move(rest));
    return out;
  }
  if (*c != '{') return reader.invalid_type(expected);
  VEMORA_TRY(reader.begin_object(expected));
  bool first = true;
  bool seen_tag = false;
  JsonValue::Object rest;
  for (;;) {
    VEMORA_TRY_ASSIGN(std::optional<std::string_view> key, reader.next_key(first));
    if (!key) break;
    if (*key == tag) {
      if (seen_tag) {
        // Skips white space before the position is taken, as `duplicate_field` does for structs.
        reader.peek_token();
        return reader.error_here(json_duplicate_field(tag));
      }
      seen_tag = true;
      VEMORA_TRY(reader.member_colon());
      VEMORA_TRY_ASSIGN(out.variant, read_variant_name(reader, variants));
      // The tag is kept out of `rest`. With the tag `op` and variants `a` and `b`,
      // `{"x":1,"op":"b","y":2}` gives variant 1 and the members `x` and `y`.
      continue;
    }
    rest.push_back(JsonMember{std::string(*key), JsonValue()});
    VEMORA_TRY(reader.member_colon());
    VEMORA_TRY(reader.read_value(rest.back().value));
  }
  VEMORA_TRY(reader.end_object());
  // Can be decided only after the closing brace, because the tag may be the last member.
  if (!seen_tag) return reader.error_here(json_missing_field(tag));
  out.rest = JsonValue(std::move(rest));
  return out;
}

Result<JsonValue> parse_json(std::string_view text) {
  JsonValue value;
  // The lambda fills the local `value`, which is returned only if nothing but white space follows
  // it; `1 2` therefore fails although its first value was read.
  VEMORA_TRY(read_json_document(text, [&](JsonReader& r) { return r.read_value(value); }));
  return value;
}

}  // namespace vemora
