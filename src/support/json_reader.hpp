// The JSON reader: a byte cursor over one UTF-8 text that reads typed values, structs,
// lists and maps straight from the text, or whole values into buffered trees, and fails
// with the reader's own messages followed by " at line {} column {}". The line counts
// from 1; the column is the number of bytes of that line read when the fault was seen.
//
// Reading {"absoluteTolerance":0.5,"excludedSheets":["A","B"]}, other keys ignored:
//
//   JsonReader reader(text);
//   double tolerance = 0;
//   std::vector<std::string> sheets;
//   VEMORA_TRY(reader.read_map("a rules object", [&](std::string_view key,
//                                                    JsonReader& r) -> Status {
//     if (key == "absoluteTolerance") return r.read_f64(tolerance);
//     if (key != "excludedSheets") return r.skip_value();
//     return r.read_seq("a list of sheet names", [&](JsonReader& e) -> Status {
//       return e.read_string(sheets.emplace_back());
//     });
//   }));
//   VEMORA_TRY(reader.finish());  // only white space may follow
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json_value.hpp"
#include "support/result.hpp"

namespace vemora {

struct JsonPosition {
  uint64_t line = 1;
  uint64_t column = 0;
};

class JsonReader {
 public:
  // Arrays and objects nest at most this many levels less one; the outermost is level 1.
  static constexpr int kRecursionLimit = 128;

  explicit JsonReader(std::string_view text) : text_(text) {}

  // The position after the bytes read so far.
  JsonPosition position() const { return position_of(index_); }
  // `message` with the current position appended.
  Error error_here(std::string_view message) const;
  // `message` with the position that includes the next byte (the one looked at).
  Error error_at_peek(std::string_view message) const;

  // Skips white space (space, tab, line feed, carriage return) and returns the next byte
  // without taking it; nothing at the end of the text.
  std::optional<char> peek_token();

  // After the document: only white space may follow, else "trailing characters".
  Status finish();

  // --- Typed values. Each skips white space before the value. ------------------------

  // True when the value is null, which is then taken: an absent optional.
  Result<bool> take_null();
  Status read_string(std::string& out, std::string_view expected = "a string");
  // A string, borrowed from the text or the reader's buffer until the next read.
  Result<std::string_view> read_str(std::string_view expected = "a string");
  Status read_bool(bool& out, std::string_view expected = "a boolean");
  // Any number.
  Status read_f64(double& out, std::string_view expected = "f64");
  // A JSON integer in range; a fraction or exponent is a wrong type.
  Status read_u32(uint32_t& out, std::string_view expected = "u32");
  Status read_u64(uint64_t& out, std::string_view expected = "u64");
  // Any value, kept whole: members in order, repeated keys kept.
  Status read_value(JsonValue& out);
  // Any value, checked for well-formedness and dropped.
  Status skip_value();
  // The "invalid type" error for the value that follows, naming what it is; a scalar is
  // read to be named, an array or object is not entered.
  Error invalid_type(std::string_view expected);

  // --- Containers. --------------------------------------------------------------------

  // An array; `element(JsonReader&)` reads each element.
  template <class F>
  Status read_seq(std::string_view expected, F&& element) {
    VEMORA_TRY(begin_array(expected));
    bool first = true;
    for (;;) {
      VEMORA_TRY_ASSIGN(bool more, next_element(first));
      if (!more) break;
      VEMORA_TRY(element(*this));
    }
    return end_array();
  }

  // An object as a map; `entry(std::string_view key, JsonReader&)` reads each value.
  template <class F>
  Status read_map(std::string_view expected, F&& entry) {
    VEMORA_TRY(begin_object(expected));
    bool first = true;
    std::string key;
    for (;;) {
      VEMORA_TRY_ASSIGN(std::optional<std::string_view> k, next_key(first));
      if (!k) break;
      key.assign(*k);
      VEMORA_TRY(member_colon());
      VEMORA_TRY(entry(std::string_view(key), *this));
    }
    return end_object();
  }

  // A struct from an object or from an array of its field values; see JsonValueReader.
  template <class F>
  Status read_struct(const JsonStruct& shape, F&& field) {
    VEMORA_CHECK(shape.fields.size() <= 64, "a JSON struct has at most 64 fields");
    VEMORA_TRY_ASSIGN(char c, peek_value_start());
    size_t n = shape.fields.size();
    if (c == '{') {
      VEMORA_TRY(enter());
      uint64_t seen = 0;
      bool first = true;
      for (;;) {
        VEMORA_TRY_ASSIGN(std::optional<std::string_view> key, next_key(first));
        if (!key) break;
        size_t index = shape.field_index(*key);
        if (index >= n) {
          VEMORA_TRY(member_colon());
          VEMORA_TRY(skip_value());
          continue;
        }
        if (seen & (uint64_t{1} << index)) return duplicate_field(shape.fields[index].key);
        seen |= uint64_t{1} << index;
        VEMORA_TRY(member_colon());
        VEMORA_TRY(field(*this, index));
      }
      VEMORA_TRY(end_object());
      return check_missing(shape, seen);
    }
    if (c == '[') {
      VEMORA_TRY(enter());
      bool first = true;
      for (size_t i = 0; i < n; ++i) {
        VEMORA_TRY_ASSIGN(bool more, next_element(first));
        if (!more) {
          VEMORA_TRY(end_array());
          return error_here(json_invalid_length(i, shape.expected_with_length()));
        }
        VEMORA_TRY(field(*this, i));
      }
      return end_array();
    }
    return invalid_type(shape.expected);
  }

  // --- Steps, for readers that take an object or array apart themselves. -------------

  // '[' (or '{'), counted against the recursion limit; anything else: invalid type.
  Status begin_array(std::string_view expected);
  Status begin_object(std::string_view expected);
  // Whether another element follows; handles the "," between elements. `first` starts
  // true for each array and is kept by the caller.
  Result<bool> next_element(bool& first);
  // The next member's key, or nothing at the closing brace; borrowed until the next read.
  Result<std::optional<std::string_view>> next_key(bool& first);
  // The ":" between a key and its value.
  Status member_colon();
  // The closing bracket or brace; too many elements or members give the reader's errors.
  Status end_array();
  Status end_object();

 private:
  struct Number {
    enum Kind { kUnsigned, kSigned, kFloat } kind;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0.0;
    std::string describe() const;
  };

  JsonPosition position_of(size_t index) const;
  bool at_end() const { return index_ >= text_.size(); }
  Result<char> peek_value_start();
  Status enter();
  void leave() { ++remaining_depth_; }
  Status parse_ident(std::string_view rest);
  Result<Number> parse_number();
  Result<std::string_view> parse_string_body();
  Status parse_escape();
  Result<uint32_t> decode_hex_escape();
  Status skip_number();
  Status skip_string_body();
  Error duplicate_field(std::string_view key);
  Status check_missing(const JsonStruct& shape, uint64_t seen) const;
  template <class T>
  Status read_unsigned(T& out, std::string_view expected);

  std::string_view text_;
  size_t index_ = 0;
  int remaining_depth_ = kRecursionLimit;
  std::string scratch_;
};

// A value whose member `tag` names its variant, such as a session request.
struct TaggedValue {
  size_t variant = 0;  // index into the variant names
  // The other members, in document order (an object), or for the array form the elements
  // after the tag (an array); the variant's fields are read from it with JsonValueReader.
  JsonValue rest;
};

// Reads an object whose member `tag` (anywhere among its keys) is a string equal to one of
// `variants`; every other member is kept whole. Also accepted: an array whose first
// element is the tag. `expected` names the whole ("internally tagged enum Request") in the
// invalid-type error for any other value. The tag fails with "missing field", "duplicate
// field", the unknown-variant error or an invalid type expecting "variant identifier".
// Errors met later, while reading the variant's fields from `rest`, carry no position;
// error_here() on the reader gives them the position after the value.
Result<TaggedValue> read_tagged_value(JsonReader& reader, std::string_view tag,
                                      std::span<const std::string_view> variants,
                                      std::string_view expected);

// Parses `text` as exactly one JSON value with only white space around it.
Result<JsonValue> parse_json(std::string_view text);

// Reads one document: `read(JsonReader&)` reads the value, then only white space may
// follow it.
template <class F>
Status read_json_document(std::string_view text, F&& read) {
  JsonReader reader(text);
  VEMORA_TRY(read(reader));
  return reader.finish();
}

// --- Field helpers that work with both readers (JsonReader and JsonValueReader). ------

// An optional value: null gives absent, anything else is read by `read(reader, T&)`.
template <class R, class T, class F>
Status read_optional(R& reader, std::optional<T>& out, F&& read) {
  VEMORA_TRY_ASSIGN(bool is_null, reader.take_null());
  if (is_null) {
    out.reset();
    return {};
  }
  T value{};
  VEMORA_TRY(read(reader, value));
  out = std::move(value);
  return {};
}

// A list: each element is read by `read(reader, T&)`.
template <class R, class T, class F>
Status read_list(R& reader, std::vector<T>& out, F&& read,
                 std::string_view expected = "a sequence") {
  out.clear();
  return reader.read_seq(expected, [&](auto& element) -> Status {
    out.emplace_back();
    return read(element, out.back());
  });
}

template <class R>
Status read_optional_string(R& reader, std::optional<std::string>& out) {
  return read_optional(reader, out, [](auto& r, std::string& v) { return r.read_string(v); });
}
template <class R>
Status read_optional_bool(R& reader, std::optional<bool>& out) {
  return read_optional(reader, out, [](auto& r, bool& v) { return r.read_bool(v); });
}
template <class R>
Status read_optional_f64(R& reader, std::optional<double>& out) {
  return read_optional(reader, out, [](auto& r, double& v) { return r.read_f64(v); });
}
template <class R>
Status read_optional_u32(R& reader, std::optional<uint32_t>& out) {
  return read_optional(reader, out, [](auto& r, uint32_t& v) { return r.read_u32(v); });
}
template <class R>
Status read_optional_u64(R& reader, std::optional<uint64_t>& out) {
  return read_optional(reader, out, [](auto& r, uint64_t& v) { return r.read_u64(v); });
}
template <class R>
Status read_string_list(R& reader, std::vector<std::string>& out) {
  return read_list(reader, out, [](auto& r, std::string& v) { return r.read_string(v); });
}
template <class R>
Status read_optional_string_list(R& reader, std::optional<std::vector<std::string>>& out) {
  return read_optional(reader, out,
                       [](auto& r, std::vector<std::string>& v) { return read_string_list(r, v); });
}

}  // namespace vemora
