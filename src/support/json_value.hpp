// Buffered JSON values: a parsed document held whole, with object members in document
// order (repeated keys kept) and numbers in the kind they were read as, and the reader
// that takes typed values out of such a tree with the JSON reader's own messages.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/result.hpp"

namespace vemora {

struct JsonMember;

class JsonValue {
 public:
  enum class Kind : uint8_t { kNull, kBool, kUnsigned, kSigned, kFloat, kString, kArray, kObject };
  using Array = std::vector<JsonValue>;
  using Object = std::vector<JsonMember>;

  JsonValue();  // null
  template <class B>
  requires std::same_as<B, bool> JsonValue(B b);
  JsonValue(std::string s);
  JsonValue(std::string_view s);
  JsonValue(const char* s);
  JsonValue(Array a);
  JsonValue(Object o);
  // Numbers are built through these so that their kind is always explicit.
  static JsonValue unsigned_number(uint64_t n);
  static JsonValue signed_number(int64_t n);
  static JsonValue float_number(double d);
  // A float that is not finite becomes null, as the writer would write it.
  static JsonValue finite_or_null(double d);
  // An optional index: the unsigned number, or null when absent.
  static JsonValue optional_unsigned(std::optional<uint64_t> n);
  static JsonValue empty_array();
  static JsonValue empty_object();

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_bool() const { return kind() == Kind::kBool; }
  bool is_string() const { return kind() == Kind::kString; }
  bool is_array() const { return kind() == Kind::kArray; }
  bool is_object() const { return kind() == Kind::kObject; }
  bool is_number() const {
    return kind() == Kind::kUnsigned || kind() == Kind::kSigned || kind() == Kind::kFloat;
  }

  bool as_bool() const { return get<bool>(); }
  uint64_t as_unsigned() const { return get<uint64_t>(); }
  int64_t as_signed() const { return get<int64_t>(); }
  double as_float() const { return get<double>(); }
  // Any number as a 64-bit float.
  double as_f64() const;
  const std::string& as_string() const { return get<std::string>(); }
  std::string& as_string() { return get<std::string>(); }
  const Array& as_array() const { return get<Array>(); }
  Array& as_array() { return get<Array>(); }
  const Object& as_object() const { return get<Object>(); }
  Object& as_object() { return get<Object>(); }

  // Appends an element to an array.
  void push_back(JsonValue v);
  // Appends a member to an object, keeping an earlier member of the same key.
  void push_member(std::string key, JsonValue v);
  // Sets the member `key` of an object: replaces the value of the first member with that
  // key, or appends a member. Meant for small objects being built (a linear search).
  JsonValue& set(std::string_view key, JsonValue v);
  // The value of the first member `key` of an object; nullptr when absent or not an object.
  const JsonValue* find(std::string_view key) const;

  // How the reader's messages name this value: null, boolean `true`, integer `5`,
  // integer `-5`, floating point `2.0`, string "x", sequence, map.
  std::string describe() const;

  // Structural equality; object members are compared regardless of their order.
  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  struct Tag {};
  template <class T>
  JsonValue(Tag, T v);
  template <class T>
  const T& get() const {
    VEMORA_CHECK(std::holds_alternative<T>(data_), "JSON value is not of the kind asked for");
    return std::get<T>(data_);
  }
  template <class T>
  T& get() {
    VEMORA_CHECK(std::holds_alternative<T>(data_), "JSON value is not of the kind asked for");
    return std::get<T>(data_);
  }

  std::variant<std::monostate, bool, uint64_t, int64_t, double, std::string, Array, Object> data_;
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

// Defined here, where JsonMember is complete, so that every compiler accepts the
// recursive storage.
inline JsonValue::JsonValue() = default;
template <class B>
requires std::same_as<B, bool>
inline JsonValue::JsonValue(B b) : data_(b) {}
inline JsonValue::JsonValue(std::string s) : data_(std::move(s)) {}
inline JsonValue::JsonValue(std::string_view s) : data_(std::string(s)) {}
inline JsonValue::JsonValue(const char* s) : data_(std::string(s)) {}
inline JsonValue::JsonValue(Array a) : data_(std::move(a)) {}
inline JsonValue::JsonValue(Object o) : data_(std::move(o)) {}
template <class T>
inline JsonValue::JsonValue(Tag, T v) : data_(v) {}
inline JsonValue JsonValue::unsigned_number(uint64_t n) {
  return JsonValue(Tag{}, n);
}
inline JsonValue JsonValue::signed_number(int64_t n) {
  return JsonValue(Tag{}, n);
}
inline JsonValue JsonValue::float_number(double d) {
  return JsonValue(Tag{}, d);
}
inline JsonValue JsonValue::optional_unsigned(std::optional<uint64_t> n) {
  return n ? unsigned_number(*n) : JsonValue();
}
inline JsonValue JsonValue::empty_array() {
  return JsonValue(Array{});
}
inline JsonValue JsonValue::empty_object() {
  return JsonValue(Object{});
}
inline void JsonValue::push_back(JsonValue v) {
  as_array().push_back(std::move(v));
}

// ---------------------------------------------------------------------------------------
// Messages shared by both readers.

// "invalid type: {found}, expected {expected}"
std::string json_invalid_type(std::string_view found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
std::string json_invalid_value(std::string_view found, std::string_view expected);
// "invalid length {n}, expected {expected}"
std::string json_invalid_length(uint64_t n, std::string_view expected);
// "unknown variant `{name}`, expected `a` or `b`" / "expected one of `a`, `b`, `c`"
std::string json_unknown_variant(std::string_view name, std::span<const std::string_view> names);
std::string json_missing_field(std::string_view key);
std::string json_duplicate_field(std::string_view key);
// The found-value words for a string: string "x", quoted and escaped for display.
std::string json_describe_string(std::string_view text);
// The found-value words for a float: floating point `2.0`.
std::string json_describe_float(double value);

// How a struct is read: its description in messages ("struct SheetMapping") and its keys
// in declared order, which is also the order of the array form.
struct JsonField {
  std::string_view key;
  bool required = false;
};

struct JsonStruct {
  std::string_view expected;
  std::span<const JsonField> fields;

  // The position of `key` among the fields, or fields.size() for a key not declared.
  size_t field_index(std::string_view key) const;
  // "struct SheetMapping with 2 elements" (or "with 1 element").
  std::string expected_with_length() const;
};

// ---------------------------------------------------------------------------------------
// Reading typed values out of a buffered value. Messages carry no position. The member
// functions mirror those of the streaming reader (JsonReader), so that one templated
// reading function serves both.

class JsonValueReader {
 public:
  explicit JsonValueReader(const JsonValue& value) : value_(&value) {}

  const JsonValue& value() const { return *value_; }

  // True (and the value is taken) when the value is null: an absent optional.
  Result<bool> take_null() { return value_->is_null(); }
  Status read_string(std::string& out, std::string_view expected = "a string");
  Status read_bool(bool& out, std::string_view expected = "a boolean");
  Status read_f64(double& out, std::string_view expected = "f64");
  Status read_u32(uint32_t& out, std::string_view expected = "u32");
  Status read_u64(uint64_t& out, std::string_view expected = "u64");
  // Any value, kept whole.
  Status read_value(JsonValue& out) {
    out = *value_;
    return {};
  }
  // An ignored value.
  Status skip_value() { return {}; }

  // A unit enumeration value: a string equal to one of `names`, or an object whose one key
  // is such a string and whose value is null. Gives the index of the name.
  Result<size_t> read_unit_variant(std::span<const std::string_view> names);

  // An array; `element(JsonValueReader&)` reads each element in order.
  template <class F>
  Status read_seq(std::string_view expected, F&& element) {
    if (!value_->is_array()) return error(json_invalid_type(value_->describe(), expected));
    for (const JsonValue& item : value_->as_array()) {
      JsonValueReader sub(item);
      VEMORA_TRY(element(sub));
    }
    return {};
  }

  // An object as a map; `entry(std::string_view key, JsonValueReader&)` reads each member.
  template <class F>
  Status read_map(std::string_view expected, F&& entry) {
    if (!value_->is_object()) return error(json_invalid_type(value_->describe(), expected));
    for (const JsonMember& m : value_->as_object()) {
      JsonValueReader sub(m.value);
      VEMORA_TRY(entry(std::string_view(m.key), sub));
    }
    return {};
  }

  // A struct from an object or from an array of its field values. `field(JsonValueReader&,
  // size_t index)` reads the value of the field at `index`; optional fields must accept
  // null. A missing required field, a repeated field and a wrong length are reported here.
  template <class F>
  Status read_struct(const JsonStruct& shape, F&& field) {
    VEMORA_CHECK(shape.fields.size() <= 64, "a JSON struct has at most 64 fields");
    if (value_->is_object()) {
      uint64_t seen = 0;
      for (const JsonMember& m : value_->as_object()) {
        size_t index = shape.field_index(m.key);
        if (index >= shape.fields.size()) continue;
        if (seen & (uint64_t{1} << index)) return error(json_duplicate_field(m.key));
        seen |= uint64_t{1} << index;
        JsonValueReader sub(m.value);
        VEMORA_TRY(field(sub, index));
      }
      return check_missing(shape, seen);
    }
    if (value_->is_array()) {
      const JsonValue::Array& items = value_->as_array();
      size_t n = shape.fields.size();
      for (size_t i = 0; i < n; ++i) {
        if (i >= items.size()) return error(json_invalid_length(i, shape.expected_with_length()));
        JsonValueReader sub(items[i]);
        VEMORA_TRY(field(sub, i));
      }
      if (items.size() > n) return error(too_many_elements(items.size(), n));
      return {};
    }
    return error(json_invalid_type(value_->describe(), shape.expected));
  }

 private:
  static Status check_missing(const JsonStruct& shape, uint64_t seen);
  static std::string too_many_elements(size_t found, size_t expected);

  const JsonValue* value_;
};

}  // namespace vemora
