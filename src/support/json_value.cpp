/*
 * Looks up, edits, compares and words the values of a buffered JSON tree, and takes typed values
 * out of it. The accessors such as as_string() insist on the right kind by a check, so the read
 * functions test the kind first and turn a mismatch into an error. Such an error joins the words
 * describe() gives for the value found with the caller's expected words. Struct reading runs in
 * the header's template, which comes back here for field positions, missing fields and length
 * messages. A failed scalar read leaves its output argument as it was.
 */
#include "support/json_value.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "support/json_writer.hpp"

namespace vemora {
namespace {

// Whether a code point is shown as itself inside a quoted string of a message; the
// others are shown as \u{hex}: controls, format characters, separators other than the
// space, private-use, unassigned and combining (grapheme-extending) code points.
bool shown_as_is(UChar32 c) {
  if (c >= 0x20 && c < 0x7F) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      break;
  }
  // Grapheme-extending marks would merge on screen with the character before them, even with the
  // opening quote, so they are escaped although their category passed the switch.
  return !u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
}

void append_hex_escape(std::string& out, uint32_t c) {
  static constexpr char kHex[] = "0123456789abcdef";
  char buf[8];
  int n = 0;
  do {
    buf[n++] = kHex[c & 0xF];
    c >>= 4;
  } while (c != 0);
  out.append("\\u{");
  while (n > 0) out.push_back(buf[--n]);
  out.push_back('}');
}

// Decodes one UTF-8 sequence at `p`; returns its length, or 0 for an invalid byte.
size_t decode_utf8(const unsigned char* p, size_t n, UChar32& cp) {
  // Needs n >= 1, since the first byte is read before n is looked at. When the result is 0, cp may
  // be unset or half built and must not be used.
  unsigned char b = p[0];
  size_t len;
  if (b < 0x80) {
    cp = b;
    return 1;
  } else if (b >= 0xC2 && b < 0xE0) {
    len = 2;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b < 0xF0) {
    len = 3;
    cp = b & 0x0F;
  } else if (b >= 0xF0 && b < 0xF5) {
    len = 4;
    cp = b & 0x07;
  } else {
    // Continuation bytes cannot lead a sequence, 0xC0 and 0xC1 could only begin overlong forms,
    // and 0xF5 and above would pass 0x10FFFF.
    return 0;
  }
  if (len > n) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // The lead byte alone does not rule out overlong forms, surrogates or values past the Unicode
  // range: E0 80 80 would decode to 0, and ED A0 80 to 0xD800.
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
      (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return len;
}

bool members_equal(const JsonValue::Object& a, const JsonValue::Object& b) {
  if (a.size() != b.size()) return false;
  std::vector<const JsonMember*> sa, sb;
  for (const JsonMember& m : a) sa.push_back(&m);
  for (const JsonMember& m : b) sb.push_back(&m);
  auto by_key = [](const JsonMember* x, const JsonMember* y) { return x->key < y->key; };
  // The stable sort keeps repeated keys in document order, so their order still counts:
  // {"a":1,"a":2} differs from {"a":2,"a":1}, while {"a":1,"b":2} equals {"b":2,"a":1}. Only
  // pointers are sorted; the objects stay untouched.
  std::stable_sort(sa.begin(), sa.end(), by_key);
  std::stable_sort(sb.begin(), sb.end(), by_key);
  for (size_t i = 0; i < sa.size(); ++i) {
    if (sa[i]->key != sb[i]->key || !(sa[i]->value == sb[i]->value)) return false;
  }
  return true;
}

}  // namespace

JsonValue JsonValue::finite_or_null(double d) {
  return std::isfinite(d) ? float_number(d) : JsonValue();
}

// Integers beyond 2^53 in magnitude may be rounded. A value that is no number ends in as_float(),
// whose check fails.
double JsonValue::as_f64() const {
  switch (kind()) {
    case Kind::kUnsigned:
      return static_cast<double>(as_unsigned());
    case Kind::kSigned:
      return static_cast<double>(as_signed());
    default:
      return as_float();
  }
}

void JsonValue::push_member(std::string key, JsonValue v) {
  as_object().push_back(JsonMember{std::move(key), std::move(v)});
}

// The returned reference points into the member vector, so a later append to the same object may
// invalidate it.
JsonValue& JsonValue::set(std::string_view key, JsonValue v) {
  Object& members = as_object();
  for (JsonMember& m : members) {
    if (m.key == key) {
      m.value = std::move(v);
      return m.value;
    }
  }
  members.push_back(JsonMember{std::string(key), std::move(v)});
  return members.back().value;
}

const JsonValue* JsonValue::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const JsonMember& m : as_object()) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

std::string JsonValue::describe() const {
  switch (kind()) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::kUnsigned:
      return "integer `" + std::to_string(as_unsigned()) + "`";
    case Kind::kSigned:
      return "integer `" + std::to_string(as_signed()) + "`";
    case Kind::kFloat:
      return json_describe_float(as_float());
    case Kind::kString:
      return json_describe_string(as_string());
    case Kind::kArray:
      return "sequence";
    case Kind::kObject:
      return "map";
  }
  return "null";
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  // Numbers of different kinds are unequal even when their values agree: unsigned 1, signed 1 and
  // float 1.0 all differ from each other.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case JsonValue::Kind::kObject:
      return members_equal(a.as_object(), b.as_object());
    case JsonValue::Kind::kArray: {
      const auto& x = a.as_array();
      const auto& y = b.as_array();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!(x[i] == y[i])) return false;
      }
      return true;
    }
    case JsonValue::Kind::kNull:
      return true;
    case JsonValue::Kind::kBool:
      return a.as_bool() == b.as_bool();
    case JsonValue::Kind::kUnsigned:
      return a.as_unsigned() == b.as_unsigned();
    case JsonValue::Kind::kSigned:
      return a.as_signed() == b.as_signed();
    case JsonValue::Kind::kFloat:
      // Plain floating-point comparison: NaN is unequal to itself, and 0.0 equals -0.0.
      return a.as_float() == b.as_float();
    case JsonValue::Kind::kString:
      return a.as_string() == b.as_string();
  }
  return false;
}

std::string json_invalid_type(std::string_view found, std::string_view expected) {
  std::string s = "invalid type: ";
  s.append(found).append(", expected ").append(expected);
  return s;
}

std::string json_invalid_value(std::string_view found, std::string_view expected) {
  std::string s = "invalid value: ";
  s.append(found).append(", expected ").append(expected);
  return s;
}

std::string json_invalid_length(uint64_t n, std::string_view expected) {
  std::string s = "invalid length ";
  s.append(std::to_string(n)).append(", expected ").append(expected);
  return s;
}

std::string json_unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string s = "unknown variant `";
  s.append(name).append("`, ");
  if (names.empty()) return s + "there are no variants";
  s.append("expected ");
  // One name reads "expected `a`", two read "expected `a` or `b`", and three or more become a
  // comma-separated list after "one of".
  if (names.size() == 1) {
    s.append("`").append(names[0]).append("`");
  } else if (names.size() == 2) {
    s.append("`").append(names[0]).append("` or `").append(names[1]).append("`");
  } else {
    s.append("one of ");
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) s.append(", ");
      s.append("`").append(names[i]).append("`");
    }
  }
  return s;
}

std::string json_missing_field(std::string_view key) {
  std::string s = "missing field `";
  return s.append(key).append("`");
}

std::string json_duplicate_field(std::string_view key) {
  std::string s = "duplicate field `";
  return s.append(key).append("`");
}

std::string json_describe_string(std::string_view text) {
  std::string out = "string \"";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    UChar32 c;
    size_t len = decode_utf8(p + i, n - i, c);
    if (len == 0) {
      append_hex_escape(out, 0xFFFD);
      ++i;
      continue;
    }
    // The quote and the backslash are printable ASCII and would pass shown_as_is(), so they have
    // to be caught here first.
    switch (c) {
      case 0:
        out.append("\\0");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '"':
        out.append("\\\"");
        break;
      default:
        if (shown_as_is(c))
          out.append(text.substr(i, len));
        else
          append_hex_escape(out, static_cast<uint32_t>(c));
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

std::string json_describe_float(double value) {
  std::string s = "floating point `";
  // The plain form has no exponent, so 1e20 is shown as 100000000000000000000.0.
  append_plain_float(s, value);
  s.push_back('`');
  return s;
}

size_t JsonStruct::field_index(std::string_view key) const {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key == key) return i;
  }
  return fields.size();
}

// Used when the array form of a struct is too short: one item for two fields gives "invalid length
// 1, expected struct SheetMapping with 2 elements".
std::string JsonStruct::expected_with_length() const {
  std::string s(expected);
  s.append(" with ").append(std::to_string(fields.size()));
  s.append(fields.size() == 1 ? " element" : " elements");
  return s;
}

Status JsonValueReader::read_string(std::string& out, std::string_view expected) {
  if (!value_->is_string()) return error(json_invalid_type(value_->describe(), expected));
  out = value_->as_string();
  return {};
}

Status JsonValueReader::read_bool(bool& out, std::string_view expected) {
  if (!value_->is_bool()) return error(json_invalid_type(value_->describe(), expected));
  out = value_->as_bool();
  return {};
}

Status JsonValueReader::read_f64(double& out, std::string_view expected) {
  if (!value_->is_number()) return error(json_invalid_type(value_->describe(), expected));
  out = value_->as_f64();
  return {};
}

namespace {

template <class T>
Status read_unsigned(const JsonValue& v, T& out, std::string_view expected) {
  // Held as 64 bits so that the comparisons below happen before any narrowing.
  constexpr uint64_t kMax = std::numeric_limits<T>::max();
  switch (v.kind()) {
    case JsonValue::Kind::kUnsigned:
      if (v.as_unsigned() > kMax) return error(json_invalid_value(v.describe(), expected));
      out = static_cast<T>(v.as_unsigned());
      return {};
    case JsonValue::Kind::kSigned:
      // The sign is tested before the cast, because -1 cast to uint64_t is the largest value and
      // would pass the limit for a 64-bit target.
      if (v.as_signed() < 0 || static_cast<uint64_t>(v.as_signed()) > kMax)
        return error(json_invalid_value(v.describe(), expected));
      out = static_cast<T>(v.as_signed());
      return {};
    // Floats land here even when whole: 2.0 is an invalid type, whereas 4294967296 read as u32 is
    // an invalid value.
    default:
      return error(json_invalid_type(v.describe(), expected));
  }
}

}  // namespace

Status JsonValueReader::read_u32(uint32_t& out, std::string_view expected) {
  return read_unsigned(*value_, out, expected);
}

Status JsonValueReader::read_u64(uint64_t& out, std::string_view expected) {
  return read_unsigned(*value_, out, expected);
}

// Checks go from the outer shape to the name and then the payload, so an unknown name is reported
// before a bad payload. The payload pointer stays null for the string form.
Result<size_t> JsonValueReader::read_unit_variant(std::span<const std::string_view> names) {
  const std::string* name = nullptr;
  const JsonValue* payload = nullptr;
  if (value_->is_string()) {
    name = &value_->as_string();
  } else if (value_->is_object()) {
    const JsonValue::Object& members = value_->as_object();
    if (members.size() != 1) return error(json_invalid_value("map", "map with a single key"));
    name = &members[0].key;
    payload = &members[0].value;
  } else {
    return error(json_invalid_type(value_->describe(), "string or map"));
  }
  auto it = std::find(names.begin(), names.end(), std::string_view(*name));
  if (it == names.end()) return error(json_unknown_variant(*name, names));
  // An empty object counts as a unit payload just as null does: {"a":null} and {"a":{}} are
  // accepted, and {"a":[]} is an invalid type.
  if (payload != nullptr && !payload->is_null() &&
      !(payload->is_object() && payload->as_object().empty()))
    return error(json_invalid_type(payload->describe(), "unit"));
  return static_cast<size_t>(it - names.begin());
}

// Bit i of `seen` stands for field i, as read_struct sets it; its limit of 64 fields keeps the
// shift in range. The first gap in declared order is reported. Absent optional fields pass, and as
// their callback never ran, their targets keep the values they had.
Status JsonValueReader::check_missing(const JsonStruct& shape, uint64_t seen) {
  for (size_t i = 0; i < shape.fields.size(); ++i) {
    if (shape.fields[i].required && !(seen & (uint64_t{1} << i)))
      return error(json_missing_field(shape.fields[i].key));
  }
  return {};
}

// Called once all declared fields have been read and items are left over: three items for two
// fields give "invalid length 3, expected 2 elements in sequence".
std::string JsonValueReader::too_many_elements(size_t found, size_t expected) {
  std::string e = std::to_string(expected);
  e.append(expected == 1 ? " element in sequence" : " elements in sequence");
  return json_invalid_length(found, e);
}

}  // namespace vemora
