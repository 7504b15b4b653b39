/*
 * Writes JSON text without whitespace, from a whole value tree or piece by piece through
 * JsonWriter, and counts the bytes of such text through JsonSizeCounter. Strings are escaped and
 * measured from one table, so both sides agree on every byte. The writer and the counter keep the
 * same state: the current depth, whether each open container already has an entry, and whether a
 * key awaits its value. A change to commas, escapes or nesting in one must be matched in the
 * other. Floats pass through shortest_digits() and are then laid out with or without an exponent.
 */
#include "support/json_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "support/check.hpp"

namespace vemora {
namespace {

// 0: written as is; otherwise the letter after the backslash, or 'u' for \u00xx.
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> t{};
  // This loop has to run first, since the short escapes below overwrite some of its entries. Bytes
  // from 0x7F up stay 0, so UTF-8 text passes through unchanged and unchecked.
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}
constexpr std::array<char, 256> kEscape = make_escape_table();

// The shortest round-trip digits of a finite, non-zero magnitude and the decimal
// exponent of the first digit: value = 0.d1d2d3... * 10^(exponent + 1).
struct Digits {
  char digits[20];
  int count = 0;
  int exponent = 0;
};

// Formats in scientific form and takes the text apart: 1234.5 becomes "1.2345e+03", which gives
// the digits 12345 and exponent 3. Without a precision argument, to_chars picks the fewest digits
// that read back as the same double, at most 17.
Digits shortest_digits(double magnitude) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  VEMORA_CHECK(res.ec == std::errc(), "float formatting fits its buffer");
  Digits d;
  const char* p = buf;
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') d.digits[d.count++] = *p;
  }
  VEMORA_CHECK(p < res.ptr && d.count > 0, "scientific float text has an exponent");
  ++p;  // 'e'
  bool negative = *p == '-';
  // to_chars puts a sign after the 'e' for positive exponents too, so one character is skipped in
  // either case.
  ++p;
  int e = 0;
  for (; p < res.ptr; ++p) e = e * 10 + (*p - '0');
  d.exponent = negative ? -e : e;
  // to_chars gives no trailing zeros in the shortest form; guard anyway.
  while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
  return d;
}

// Positional notation of the digits, at least one digit after the point.
void append_positional(std::string& out, const Digits& d) {
  // Below 1, the exponent sets the zeros after the point: 0.00125 has digits 125 and exponent -3,
  // so two zeros precede them.
  if (d.exponent < 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-d.exponent - 1), '0');
    out.append(d.digits, d.count);
    return;
  }
  int int_digits = d.exponent + 1;
  // With no digits left for the fraction, zeros fill up the integer part: 1200 has digits 12 and
  // four integer places, giving "1200.0". Otherwise the digits are split, as in 1234.5 after the
  // fourth.
  if (d.count <= int_digits) {
    out.append(d.digits, d.count);
    out.append(static_cast<size_t>(int_digits - d.count), '0');
    out.append(".0");
  } else {
    out.append(d.digits, int_digits);
    out.push_back('.');
    out.append(d.digits + int_digits, d.count - int_digits);
  }
}

// Appends the sign and returns true for zero (already written in full).
bool append_sign_or_zero(std::string& out, double value) {
  // signbit also sees the sign of negative zero, which becomes "-0.0". Callers deal with NaN and
  // infinities beforehand and pass only the magnitude on afterwards.
  if (std::signbit(value)) out.push_back('-');
  if (value == 0.0) {
    out.append("0.0");
    return true;
  }
  return false;
}

// Declared ahead because objects and values write each other recursively.
void append_value(std::string& out, const JsonValue& v, JsonKeyOrder order,
                  std::vector<const JsonMember*>& scratch);

void append_object(std::string& out, const JsonValue::Object& members, JsonKeyOrder order,
                   std::vector<const JsonMember*>& scratch) {
  out.push_back('{');
  if (order == JsonKeyOrder::kAsStored) {
    bool first = true;
    for (const JsonMember& m : members) {
      if (!first) out.push_back(',');
      first = false;
      append_json_string(out, m.key);
      out.push_back(':');
      append_value(out, m.value, order, scratch);
    }
  } else {
    // Sort pointers to the members; the scratch vector is shared down the tree, each
    // level using the part above where its parent's entries end.
    size_t base = scratch.size();
    for (const JsonMember& m : members) scratch.push_back(&m);
    // Stability keeps equal keys in stored order, so the last of a run is the last one stored:
    // {"b":1,"a":2,"b":3} is written as {"a":2,"b":3}.
    std::stable_sort(scratch.begin() + base, scratch.end(),
                     [](const JsonMember* a, const JsonMember* b) { return a->key < b->key; });
    // The end is fixed before any child is written, as nested objects push their own entries above
    // it. The loop goes by index because that growth may reallocate the vector and invalidate
    // iterators.
    size_t end = scratch.size();
    bool first = true;
    for (size_t i = base; i < end; ++i) {
      // Of a run of equal keys only the last is written, as a map would keep it.
      if (i + 1 < end && scratch[i + 1]->key == scratch[i]->key) continue;
      if (!first) out.push_back(',');
      first = false;
      append_json_string(out, scratch[i]->key);
      out.push_back(':');
      append_value(out, scratch[i]->value, order, scratch);
    }
    // Drops this level's entries so that the parent finds the vector as it left it.
    scratch.resize(base);
  }
  out.push_back('}');
}

void append_value(std::string& out, const JsonValue& v, JsonKeyOrder order,
                  std::vector<const JsonMember*>& scratch) {
  switch (v.kind()) {
    case JsonValue::Kind::kNull:
      out.append("null");
      return;
    case JsonValue::Kind::kBool:
      out.append(v.as_bool() ? "true" : "false");
      return;
    case JsonValue::Kind::kUnsigned:
      append_json_uint(out, v.as_unsigned());
      return;
    case JsonValue::Kind::kSigned:
      append_json_int(out, v.as_signed());
      return;
    case JsonValue::Kind::kFloat:
      append_json_float(out, v.as_float());
      return;
    case JsonValue::Kind::kString:
      append_json_string(out, v.as_string());
      return;
    case JsonValue::Kind::kArray: {
      out.push_back('[');
      bool first = true;
      for (const JsonValue& item : v.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        append_value(out, item, order, scratch);
      }
      out.push_back(']');
      return;
    }
    case JsonValue::Kind::kObject:
      append_object(out, v.as_object(), order, scratch);
      return;
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  append_json_string_content(out, text);
  out.push_back('"');
}

// Adds no quotes. `run` marks the first byte not yet copied, so stretches without escapes are
// appended in one go.
void append_json_string_content(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* p = text.data();
  const char* end = p + text.size();
  const char* run = p;
  for (; p < end; ++p) {
    // The cast matters where char is signed: bytes from 0x80 up would otherwise index below the
    // table.
    char esc = kEscape[static_cast<unsigned char>(*p)];
    if (esc == 0) continue;
    out.append(run, p);
    if (esc == 'u') {
      unsigned char c = static_cast<unsigned char>(*p);
      const char seq[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(seq, 6);
    } else {
      const char seq[2] = {'\\', esc};
      out.append(seq, 2);
    }
    // The next run starts after the escaped byte, which has already been written in its escaped
    // form.
    run = p + 1;
  }
  out.append(run, end);
}

uint64_t json_string_size(std::string_view text) {
  uint64_t size = 2 + text.size();
  for (char c : text) {
    char esc = kEscape[static_cast<unsigned char>(c)];
    if (esc != 0) size += esc == 'u' ? 5 : 1;
  }
  return size;
}

void append_json_uint(std::string& out, uint64_t n) {
  // Ample room: the longest 64-bit number takes 20 characters, so the conversion cannot run out of
  // space.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, res.ptr);
}

void append_json_int(std::string& out, int64_t n) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, res.ptr);
}

void append_json_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  if (append_sign_or_zero(out, value)) return;
  Digits d = shortest_digits(std::fabs(value));
  // 1e15 is still written as 1000000000000000.0, but 1e16 as 1e+16; likewise 0.00001 stays
  // positional and 0.000001 becomes 1e-6.
  if (d.exponent >= -5 && d.exponent <= 15) {
    append_positional(out, d);
    return;
  }
  out.push_back(d.digits[0]);
  if (d.count > 1) {
    out.push_back('.');
    out.append(d.digits + 1, d.count - 1);
  }
  out.push_back('e');
  out.push_back(d.exponent < 0 ? '-' : '+');
  append_json_int(out, d.exponent < 0 ? -d.exponent : d.exponent);
}

std::string json_float_text(double value) {
  std::string out;
  append_json_float(out, value);
  return out;
}

// Unlike append_json_float(), this names NaN and infinities and never uses an exponent, so very
// large or small values give long texts.
void append_plain_float(std::string& out, double value) {
  if (std::isnan(value)) {
    out.append("NaN");
    return;
  }
  if (std::isinf(value)) {
    out.append(value < 0 ? "-inf" : "inf");
    return;
  }
  if (append_sign_or_zero(out, value)) return;
  append_positional(out, shortest_digits(std::fabs(value)));
}

void append_json_value(std::string& out, const JsonValue& value, JsonKeyOrder order) {
  std::vector<const JsonMember*> scratch;
  append_value(out, value, order, scratch);
}

std::string to_json_text(const JsonValue& value, JsonKeyOrder order) {
  std::string out;
  append_json_value(out, value, order);
  return out;
}

// Writes the comma itself and sets after_key_, so that the value that follows adds none.
void JsonWriter::key(std::string_view k) {
  VEMORA_CHECK(depth_ > 0 && !after_key_, "a JSON key is written inside an object");
  if (nonempty_[depth_]) out_->push_back(',');
  nonempty_[depth_] = true;
  append_json_string(*out_, k);
  out_->push_back(':');
  after_key_ = true;
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // Values at the top level get no separator.
  if (depth_ == 0) return;
  if (nonempty_[depth_]) out_->push_back(',');
  nonempty_[depth_] = true;
}

void JsonWriter::open(char c) {
  // Must come before the depth changes, so that the comma and the nonempty mark belong to the
  // parent.
  before_value();
  VEMORA_CHECK(depth_ + 1 < kMaxDepth, "JSON writer nesting stays within its limit");
  out_->push_back(c);
  ++depth_;
  // An earlier sibling at this depth may have left the mark set: in [[1],[2]] the 2 would
  // otherwise get a leading comma.
  nonempty_[depth_] = false;
}

void JsonWriter::close(char c) {
  // A key still waiting for its value blocks closing. The caller passes the bracket that matches
  // the opening one, as only the depth is kept.
  VEMORA_CHECK(depth_ > 0 && !after_key_, "a JSON container is closed after it was opened");
  out_->push_back(c);
  --depth_;
}

void JsonSizeCounter::key(std::string_view k) {
  VEMORA_CHECK(depth_ > 0 && !after_key_, "a JSON key is counted inside an object");
  if (nonempty_[depth_]) ++size_;
  nonempty_[depth_] = true;
  // The extra byte is the colon; text_size() already includes the quotes. Thus {"a":1} counts 1 +
  // 4 + 1 + 1 = 7.
  size_ += text_size(k) + 1;
  after_key_ = true;
}

void JsonSizeCounter::uint(uint64_t n) {
  before_value();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, n);
  size_ += static_cast<uint64_t>(res.ptr - buf);
}

// Sizes of long texts are remembered by start address, so a repeated text is scanned once. The
// bytes at that address must therefore stay unchanged for as long as the remembered size is used.
uint64_t JsonSizeCounter::text_size(std::string_view s) {
  if (s.size() < kRememberedText) return json_string_size(s);
  auto [it, added] = measured_.try_emplace(s.data(), s.size(), 0);
  if (added) {
    it->second.second = json_string_size(s);
  } else if (it->second.first != s.size()) {
    // The entry keeps the length first seen at this address; a text of another length is measured
    // afresh and not remembered.
    return json_string_size(s);  // another text starting at the same byte
  }
  return it->second.second;
}

void JsonSizeCounter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ == 0) return;
  if (nonempty_[depth_]) ++size_;
  nonempty_[depth_] = true;
}

// Follows the same order as JsonWriter::open(), with one byte for the bracket.
void JsonSizeCounter::open() {
  before_value();
  VEMORA_CHECK(depth_ + 1 < kMaxDepth, "JSON counter nesting stays within its limit");
  ++size_;
  ++depth_;
  nonempty_[depth_] = false;
}

void JsonSizeCounter::close() {
  VEMORA_CHECK(depth_ > 0 && !after_key_, "a JSON container is closed after it was opened");
  ++size_;
  --depth_;
}

}  // namespace vemora
