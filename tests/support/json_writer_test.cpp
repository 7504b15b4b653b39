/*
 * Checks the JSON text layer from its smallest pieces upwards: string escapes and number forms
 * first, then the streaming writer, the size counter and finally value trees. Expected results are
 * written out as exact text, so a change of one byte in the output fails a test. The writer
 * appends to a string that the caller owns, and its begin, key, value and end calls must come in
 * document order. The size counter takes the same calls as the writer and is compared with the
 * real length, while the trees from one shared builder are printed in stored order and in sorted
 * order.
 */
#include "support/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vemora {
namespace {

TEST(JsonWriterTest, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string text;
    std::string json;
  };
  // The control character case passes an explicit length of 4, because building a string from a
  // plain literal would stop at its leading zero byte.
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      // DEL, the solidus and non-ASCII text pass unchanged.
      {"\x7f/ \xEB\xB3\x80\xEA\xB2\xBD", "\"\x7f/ \xEB\xB3\x80\xEA\xB2\xBD\""},
      {"line1\nline2\ttab", R"("line1\nline2\ttab")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::string out;
    append_json_string(out, c.text);
    EXPECT_EQ(out, c.json);
    // The predicted size includes the quotes and the escapes: the empty text gives 2, and the four
    // control characters give 4 * 6 + 2 = 26.
    EXPECT_EQ(json_string_size(c.text), c.json.size());
  }
}

TEST(JsonWriterTest, FloatsInShortestForm) {
  struct Case {
    double value;
    const char* text;
  };
  // The table pins both switches to exponent form: 0.00001 is still written out but 0.0000099
  // becomes 9.9e-6, and 9999999999999998.0 is written out but 1e16 becomes 1e+16. Infinities and
  // NaN become null, since JSON has no number for them.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {100.0, "100.0"},
      {0.85, "0.85"},
      {0.25, "0.25"},
      {1.0 / 3.0, "0.3333333333333333"},
      {-2.5, "-2.5"},
      {123.456, "123.456"},
      {0.00001, "0.00001"},
      {0.0000123, "0.0000123"},
      {0.0000099, "9.9e-6"},
      {0.0000025, "2.5e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1.5e15, "1500000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.2345678901234568e17, "1.2345678901234568e+17"},
      {1e100, "1e+100"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json_float_text(c.value), c.text);
  }
}

TEST(JsonWriterTest, PlainFloatsForMessages) {
  struct Case {
    double value;
    const char* text;
  };
  // This form has no exponent at any size. 2^64 prints as 18446744073709552000.0, because the 17
  // digits that identify the double are followed by zeros instead of its exact decimal value.
  const Case cases[] = {
      {2.0, "2.0"},
      {-0.0, "-0.0"},
      {0.5, "0.5"},
      {1e-7, "0.0000001"},
      {1e20, "100000000000000000000.0"},
      {18446744073709551616.0, "18446744073709552000.0"},
      {1.5e300 / 1e299, "15.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out;
    append_plain_float(out, c.value);
    EXPECT_EQ(out, c.text);
  }
}

TEST(JsonWriterTest, WriterPlacesCommasAndKeys) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  EXPECT_FALSE(w.has_members());
  w.float_field("seconds", 0.5);
  EXPECT_TRUE(w.has_members());
  // This is the largest 64-bit unsigned value; passing it through a signed type would print -1.
  w.uint_field("cells", 18446744073709551615ull);
  w.int_field("delta", -3);
  w.key("sheets");
  w.begin_array();
  w.begin_object();
  w.string_field("name", "S\"1");
  // An empty optional still writes its member, with null as the value, so the set of keys does not
  // depend on the data.
  w.optional_string_field("beforeName", std::optional<std::string>());
  w.optional_string_field("afterName", std::optional<std::string_view>("x"));
  w.optional_uint_field("row", std::optional<uint32_t>(7));
  w.optional_uint_field("column", std::optional<uint32_t>());
  w.bool_field("fallback", true);
  w.end_object();
  w.begin_object();
  w.end_object();
  w.end_array();
  w.key("empty");
  w.begin_array();
  w.end_array();
  w.null_field("none");
  w.key("list");
  w.begin_array();
  w.uint(1);
  w.string("two");
  w.float64(3.0);
  w.boolean(false);
  w.null();
  // Raw text goes in unescaped but still counts as an array element, so the comma before it comes
  // from the writer.
  w.raw("{}");
  w.end_array();
  w.end_object();
  EXPECT_EQ(out,
            R"({"seconds":0.5,"cells":18446744073709551615,"delta":-3,"sheets":[{"name":"S\"1",)"
            R"("beforeName":null,"afterName":"x","row":7,"column":null,"fallback":true},{}],)"
            R"("empty":[],"none":null,"list":[1,"two",3.0,false,null,{}]})");
}

// The same calls made on a writer and on a size counter.
template <class Out>
void counted_document(Out& out, std::string_view long_text) {
  out.begin_object();
  out.key("texts");
  out.begin_array();
  out.string(long_text);
  out.string(long_text);                 // measured once, counted twice
  out.string(long_text.substr(0, 300));  // the same first byte, a shorter text
  out.string(long_text.substr(1));       // another first byte
  out.string("short \"one\"");
  out.end_array();
  out.key("numbers");
  out.begin_array();
  out.uint(0);
  out.uint(18446744073709551615ull);
  out.null();
  out.begin_object();
  out.end_object();
  out.begin_array();
  out.end_array();
  out.end_array();
  out.uint_field("n", 42);
  out.string_field("s", "\x01");
  out.end_object();
}

TEST(JsonWriterTest, SizeCounterCountsWhatTheWriterWrites) {
  // The text has 804 bytes, and its four middle ones need escapes of 2, 2, 2 and 6 bytes, so its
  // JSON form takes 814 with quotes. The 300-byte prefix holds no escapes and takes 302, so a size
  // remembered for the whole text must not be reused for it.
  const std::string long_text = std::string(400, 'a') + "\"\\\n\x02" + std::string(400, 'b');
  std::string out;
  JsonWriter writer(out);
  counted_document(writer, long_text);
  JsonSizeCounter counter;
  counted_document(counter, long_text);
  EXPECT_EQ(counter.size(), out.size());
}

// Text already in the string is neither cleared nor taken for an earlier value that would need a
// comma.
TEST(JsonWriterTest, WriterAppendsToExistingText) {
  std::string out = "prefix ";
  JsonWriter w(out);
  w.begin_array();
  w.uint(1);
  w.end_array();
  EXPECT_EQ(out, "prefix [1]");
}

// Keys go in out of order at both levels, so that stored and sorted output differ in the outer and
// in the inner object.
JsonValue sample_tree() {
  JsonValue inner = JsonValue::empty_object();
  inner.set("mode", "smart");
  inner.set("confidence", JsonValue::float_number(1.0));
  inner.set("fallback", true);
  JsonValue v = JsonValue::empty_object();
  v.set("kind", "entered");
  v.set("beforeRow", JsonValue());
  v.set("afterRow", JsonValue::unsigned_number(3));
  v.set("after", "\xED\x95\x9C");
  v.set("alignment", std::move(inner));
  v.set("Zeta", JsonValue::signed_number(-4));
  JsonValue list = JsonValue::empty_array();
  list.push_back(JsonValue::float_number(2.5e-6));
  list.push_back(JsonValue::finite_or_null(std::nan("")));
  v.set("list", std::move(list));
  return v;
}

TEST(JsonWriterTest, ValueTreeInStoredOrder) {
  EXPECT_EQ(to_json_text(sample_tree()),
            "{\"kind\":\"entered\",\"beforeRow\":null,\"afterRow\":3,\"after\":\"\xED\x95\x9C\","
            "\"alignment\":{\"mode\":\"smart\",\"confidence\":1.0,\"fallback\":true},"
            "\"Zeta\":-4,\"list\":[2.5e-6,null]}");
}

TEST(JsonWriterTest, ValueTreeWithAscendingKeysAtEveryLevel) {
  // Sorting compares bytes, so "Zeta" precedes the lower-case keys and "after" precedes the longer
  // "afterRow". Array elements keep their order.
  EXPECT_EQ(to_json_text(sample_tree(), JsonKeyOrder::kAscending),
            "{\"Zeta\":-4,\"after\":\"\xED\x95\x9C\",\"afterRow\":3,"
            "\"alignment\":{\"confidence\":1.0,\"fallback\":true,\"mode\":\"smart\"},"
            "\"beforeRow\":null,\"kind\":\"entered\",\"list\":[2.5e-6,null]}");
}

TEST(JsonWriterTest, RepeatedKeysKeptAsStoredAndCollapsedWhenSorted) {
  JsonValue v = JsonValue::empty_object();
  // push_member appends without looking for an equal key. Sorted output then keeps the last value
  // stored, here 3 for "b".
  v.push_member("b", JsonValue::unsigned_number(1));
  v.push_member("a", JsonValue::unsigned_number(2));
  v.push_member("b", JsonValue::unsigned_number(3));
  EXPECT_EQ(to_json_text(v), R"({"b":1,"a":2,"b":3})");
  EXPECT_EQ(to_json_text(v, JsonKeyOrder::kAscending), R"({"a":2,"b":3})");
  // set() replaces the first member of the key.
  v.set("b", "x");
  EXPECT_EQ(to_json_text(v), R"({"b":"x","a":2,"b":3})");
}

TEST(JsonWriterTest, WriterEmbedsValueTrees) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.string_field("id", "7");
  w.key("payload");
  w.value(sample_tree(), JsonKeyOrder::kAscending);
  w.end_object();
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
  EXPECT_EQ(out.rfind(R"({"id":"7","payload":{"Zeta":-4,)", 0), 0u);
}

}  // namespace
}  // namespace vemora
