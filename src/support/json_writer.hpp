// Compact JSON output: strings escaped the engine's way, integers, floats in their
// shortest form, value trees (as stored or with keys in ascending byte order), a writer
// that builds documents key by key straight into a growing text buffer, and a counter of
// the bytes that writer would write.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "support/json_value.hpp"

namespace vemora {

// Appends `text` as a JSON string, quotation marks included: `"` and `\` escaped with a
// backslash; backspace, tab, line feed, form feed and carriage return as \b \t \n \f \r;
// other characters below U+0020 as \u00xx (lower-case hex); all else as its bytes.
void append_json_string(std::string& out, std::string_view text);
// The same without the quotation marks: a long text may be escaped piece by piece, cut
// anywhere, since every byte is escaped on its own.
void append_json_string_content(std::string& out, std::string_view text);

// The number of bytes append_json_string writes for `text`, quotation marks included.
uint64_t json_string_size(std::string_view text);

void append_json_uint(std::string& out, uint64_t n);
void append_json_int(std::string& out, int64_t n);

// Appends a 64-bit float in its shortest round-trip digits: positional for decimal
// exponents -5 to 15 with at least one digit after the point (1.0, 0.85, 0.00001),
// otherwise scientific with a signed exponent (1e+16, 2.5e-6). Not finite: null.
void append_json_float(std::string& out, double value);
std::string json_float_text(double value);

// Appends a float as plain decimal digits without exponent, ".0" when integral
// (2.0, 0.0000001, 100000000000000000000.0): the form of floats in reader messages.
void append_plain_float(std::string& out, double value);

enum class JsonKeyOrder {
  kAsStored,   // object members in the order they are held, repeated keys included
  kAscending,  // object keys in ascending byte order; a repeated key writes its last value
};

void append_json_value(std::string& out, const JsonValue& value,
                       JsonKeyOrder order = JsonKeyOrder::kAsStored);
std::string to_json_text(const JsonValue& value, JsonKeyOrder order = JsonKeyOrder::kAsStored);

// Builds compact JSON into a caller's buffer, adding the "," between members and elements.
// Inside an object, call key() before each value, or use the *_field shorthands.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(&out) {}

  std::string& buffer() { return *out_; }
  // Whether the innermost open object or array already holds a member or element.
  bool has_members() const { return depth_ > 0 && nonempty_[depth_]; }

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // Starts a member: "," when the object already holds one, then the key and ":".
  void key(std::string_view k);

  void string(std::string_view s) {
    before_value();
    append_json_string(*out_, s);
  }
  void uint(uint64_t n) {
    before_value();
    append_json_uint(*out_, n);
  }
  void int64(int64_t n) {
    before_value();
    append_json_int(*out_, n);
  }
  void float64(double d) {
    before_value();
    append_json_float(*out_, d);
  }
  void boolean(bool b) {
    before_value();
    out_->append(b ? "true" : "false");
  }
  void null() {
    before_value();
    out_->append("null");
  }
  void value(const JsonValue& v, JsonKeyOrder order = JsonKeyOrder::kAsStored) {
    before_value();
    append_json_value(*out_, v, order);
  }
  // Text that is already JSON, written as one value.
  void raw(std::string_view json) {
    before_value();
    out_->append(json);
  }

  void string_field(std::string_view k, std::string_view s) {
    key(k);
    string(s);
  }
  void uint_field(std::string_view k, uint64_t n) {
    key(k);
    uint(n);
  }
  void int_field(std::string_view k, int64_t n) {
    key(k);
    int64(n);
  }
  void float_field(std::string_view k, double d) {
    key(k);
    float64(d);
  }
  void bool_field(std::string_view k, bool b) {
    key(k);
    boolean(b);
  }
  void null_field(std::string_view k) {
    key(k);
    null();
  }
  // The number, or null when absent.
  template <class T>
  void optional_uint_field(std::string_view k, const std::optional<T>& n) {
    key(k);
    if (n)
      uint(static_cast<uint64_t>(*n));
    else
      null();
  }
  // The string, or null when absent.
  template <class S>
  void optional_string_field(std::string_view k, const std::optional<S>& s) {
    key(k);
    if (s)
      string(std::string_view(*s));
    else
      null();
  }

 private:
  static constexpr size_t kMaxDepth = 256;

  void before_value();
  void open(char c);
  void close(char c);

  std::string* out_;
  size_t depth_ = 0;
  bool after_key_ = false;
  std::bitset<kMaxDepth> nonempty_;
};

// Counts the bytes a JsonWriter makes of the same calls, without writing them, so that a
// document too large to build can be refused before it is built. Long texts are measured
// once per view (the same bytes at the same address), since a document may show one text
// in many places: the texts counted must not change while the counter lives.
class JsonSizeCounter {
 public:
  uint64_t size() const { return size_; }

  void begin_object() { open(); }
  void end_object() { close(); }
  void begin_array() { open(); }
  void end_array() { close(); }

  void key(std::string_view k);
  void string(std::string_view s) {
    before_value();
    size_ += text_size(s);
  }
  void uint(uint64_t n);
  void null() {
    before_value();
    size_ += 4;
  }

  void string_field(std::string_view k, std::string_view s) {
    key(k);
    string(s);
  }
  void uint_field(std::string_view k, uint64_t n) {
    key(k);
    uint(n);
  }

 private:
  static constexpr size_t kMaxDepth = 256;
  static constexpr size_t kRememberedText = 256;  // shorter texts are measured each time

  uint64_t text_size(std::string_view s);
  void before_value();
  void open();
  void close();

  uint64_t size_ = 0;
  size_t depth_ = 0;
  bool after_key_ = false;
  std::bitset<kMaxDepth> nonempty_;
  // Written size of each long text measured, by its first byte's address and its length.
  std::unordered_map<const char*, std::pair<size_t, uint64_t>> measured_;
};

}  // namespace vemora
