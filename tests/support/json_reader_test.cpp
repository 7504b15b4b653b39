/*
 * Checks JSON reading by pairing input texts with the exact value or error text expected, position
 * included. Typed reads go through two readers that share an interface: JsonReader works directly
 * on the text, while JsonValueReader walks a tree that parse_json built beforehand. Callbacks
 * therefore take their reader as auto&, so one callback serves both, and read_both compares the
 * two outcomes. A streaming read consumes a single value, so finish() has to follow it where text
 * after the value must be refused. Parsed values are mostly checked by writing them back with
 * to_json_text.
 */
#include "support/json_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/json_writer.hpp"
#include "testing/assert_ok.hpp"

namespace vemora {
namespace {

// An unexpected success comes back as "ok: " plus the value written out, so a failing comparison
// shows what the parser made of the input.
std::string parse_error(std::string_view text) {
  Result<JsonValue> r = parse_json(text);
  return r.ok() ? "ok: " + to_json_text(*r) : r.error();
}

struct ErrorCase {
  std::string input;
  std::string expected;
};

TEST(JsonReaderTest, SyntaxErrorsAndTheirPositions) {
  const ErrorCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\n\n", "EOF while parsing a value at line 3 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"1 x", "trailing characters at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"[-]", "invalid number at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1.5e400]", "number out of range at line 1 column 9"},
      {"1e99999999999", "number out of range at line 1 column 12"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 "
       "column 0"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.input);
    // The whole text is compared, so wording and position are both part of what callers may rely
    // on.
    EXPECT_EQ(parse_error(c.input), c.expected);
  }
}

TEST(JsonReaderTest, RecursionLimitCountsTheOutermostLevelAsOne) {
  // 127 levels are the deepest accepted nesting. One more is refused at its opening bracket, which
  // is byte 128.
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_OK(parse_json(ok));
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 128");
  // Objects and arrays count alike.
  std::string mixed;
  // Each round adds two levels in six bytes, so 64 rounds reach level 128 with the last `[`, at
  // byte 64 * 6 = 384.
  for (int i = 0; i < 64; ++i) mixed += "{\"a\":[";
  EXPECT_EQ(parse_error(mixed), "recursion limit exceeded at line 1 column 384");
  // A hostile depth fails at the limit without reading further.
  std::string hostile(1000000, '[');
  EXPECT_EQ(parse_error(hostile), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReaderTest, NumbersKeepTheirKind) {
  // `written` is the value after a round trip through to_json_text, which shows whether digits,
  // sign and kind survived.
  struct Case {
    std::string input;
    JsonValue::Kind kind;
    std::string written;
  };
  // Without a fraction or exponent, a number is unsigned if it fits 64 bits, or signed if negative
  // and in range; one step past either limit it becomes a float and loses precision. `-0` is a
  // float because an integer cannot hold the sign. Exponents that are too small give zero with the
  // sign kept, whereas too large ones are errors, unless the digits are zero as in
  // `0e99999999999`.
  const Case cases[] = {
      {"0", JsonValue::Kind::kUnsigned, "0"},
      {"18446744073709551615", JsonValue::Kind::kUnsigned, "18446744073709551615"},
      {"18446744073709551616", JsonValue::Kind::kFloat, "1.8446744073709552e+19"},
      {"-5", JsonValue::Kind::kSigned, "-5"},
      {"-9223372036854775808", JsonValue::Kind::kSigned, "-9223372036854775808"},
      {"-9223372036854775809", JsonValue::Kind::kFloat, "-9.223372036854776e+18"},
      {"-0", JsonValue::Kind::kFloat, "-0.0"},
      {"2.0", JsonValue::Kind::kFloat, "2.0"},
      {"1E2", JsonValue::Kind::kFloat, "100.0"},
      {"0.1", JsonValue::Kind::kFloat, "0.1"},
      {"1e-400", JsonValue::Kind::kFloat, "0.0"},
      {"-1e-99999999999", JsonValue::Kind::kFloat, "-0.0"},
      {"0e99999999999", JsonValue::Kind::kFloat, "0.0"},
      {"123456789012345678901234567890", JsonValue::Kind::kFloat, "1.2345678901234568e+29"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Result<JsonValue> v = parse_json(c.input);
    ASSERT_OK(v);
    EXPECT_EQ(v->kind(), c.kind);
    EXPECT_EQ(to_json_text(*v), c.written);
  }
}

TEST(JsonReaderTest, StringsDecodeEscapes) {
  // A raw literal, so the backslashes reach the parser and are decoded there rather than by the
  // C++ compiler.
  Result<JsonValue> v =
      parse_json(R"(["a\"b\\c\/d\b\f\n\r\t", "\u00e9\uD83D\uDE00\u0000", "한글"])");
  ASSERT_OK(v);
  const JsonValue::Array& a = v->as_array();
  EXPECT_EQ(a[0].as_string(), "a\"b\\c/d\b\f\n\r\t");
  // The length is given because the text ends in a NUL, which would otherwise be dropped. Two
  // bytes encode U+00E9, four encode the single character formed by the surrogate pair, and one is
  // the NUL: 7 in total.
  EXPECT_EQ(a[1].as_string(), std::string("\xC3\xA9\xF0\x9F\x98\x80\0", 7));
  EXPECT_EQ(a[2].as_string(), "한글");
}

TEST(JsonReaderTest, ObjectsKeepOrderAndRepeatedKeys) {
  Result<JsonValue> v = parse_json(R"( { "b" : 1 , "a" : [ true , false , null ] , "b" : {} } )");
  ASSERT_OK(v);
  // An object is a sequence of entries, not a lookup table, so both "b" members stay, in the order
  // of the text.
  const JsonValue::Object& o = v->as_object();
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].key, "b");
  EXPECT_EQ(o[1].key, "a");
  EXPECT_EQ(o[2].key, "b");
  // find returns the first of the repeated keys: 1, not the later empty object.
  EXPECT_EQ(v->find("b")->as_unsigned(), 1u);
  EXPECT_EQ(to_json_text(*v), R"({"b":1,"a":[true,false,null],"b":{}})");
}

// Reads `text` as one value through `read`, streaming and from the parsed tree; the two
// must agree, the streaming one with a position appended.
template <class F>
std::string read_both(std::string_view text, F&& read) {
  JsonReader reader(text);
  Status streamed = read(reader);
  // finish() runs just after a successful read, so an error from the read itself is not replaced
  // by one about trailing text.
  if (streamed.ok()) streamed = reader.finish();
  std::string streamed_text = streamed.ok() ? "ok" : streamed.error();

  Result<JsonValue> tree = parse_json(text);
  // Text that does not parse yields no tree to compare with. The streaming result is returned
  // alone, and the "syntax: " prefix marks that the second reader never ran.
  if (!tree.ok()) return "syntax: " + streamed_text;
  JsonValueReader value_reader(*tree);
  Status buffered = read(value_reader);
  std::string buffered_text = buffered.ok() ? "ok" : buffered.error();
  // rfind with position 0 is a prefix test: the streamed text must start with the buffered one,
  // and the rest is the position. It also catches one reader succeeding where the other fails, as
  // "ok" and an error share no prefix.
  if (streamed_text.rfind(buffered_text, 0) != 0)
    return "readers differ: " + streamed_text + " / " + buffered_text;
  return streamed_text;
}

TEST(JsonReaderTest, TypedValuesNameWhatWasFound) {
  // A scalar is consumed before its type or range is judged, so the column is that of its last
  // byte: 10 for `4294967296`. A list or object is refused before it is entered, so `[1]` gives
  // column 0 and `  {}` column 2, the blanks. Columns count bytes: the quoted Korean letter takes
  // 3 + 2 = 5. Strings are quoted in the message with invisible and combining characters escaped,
  // and floats are written without an exponent.
  const ErrorCase cases[] = {
      {"4294967295", "ok"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"-1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {"2.0", "invalid type: floating point `2.0`, expected u32 at line 1 column 3"},
      {"1e3", "invalid type: floating point `1000.0`, expected u32 at line 1 column 3"},
      {"-0", "invalid type: floating point `-0.0`, expected u32 at line 1 column 2"},
      {"1e20",
       "invalid type: floating point `100000000000000000000.0`, expected u32 at line 1 "
       "column 4"},
      {"null", "invalid type: null, expected u32 at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected u32 at line 1 column 4"},
      {" false", "invalid type: boolean `false`, expected u32 at line 1 column 6"},
      {"\"7\"", "invalid type: string \"7\", expected u32 at line 1 column 3"},
      {R"("a\"b\\\n\u00a0\u0301\u0007")",
       R"(invalid type: string "a\"b\\\n\u{a0}\u{301}\u{7}", expected u32 at line 1 column 28)"},
      {"\"한\"", "invalid type: string \"한\", expected u32 at line 1 column 5"},
      {"[1]", "invalid type: sequence, expected u32 at line 1 column 0"},
      {"  {}", "invalid type: map, expected u32 at line 1 column 2"},
      {"x", "syntax: expected value at line 1 column 1"},
      {"", "syntax: EOF while parsing a value at line 1 column 0"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(read_both(c.input,
                        [](auto& r) {
                          // The value read is dropped, since just the status is compared here.
                          uint32_t v = 0;
                          return r.read_u32(v);
                        }),
              c.expected);
  }
}

TEST(JsonReaderTest, OtherTypedValues) {
  struct Case {
    std::string input;
    int type;  // 0 string, 1 bool, 2 f64, 3 u64, 4 optional bool, 5 list of strings
    std::string expected;
  };
  // The f64 read also takes integers such as `-7`, but the u64 read refuses 18446744073709551616,
  // which is one past its range and has already become a float. An optional accepts null and
  // otherwise keeps the wording of its inner type, "a boolean". In a list, the error of the
  // failing element is passed on with that element's position: column 9 is the end of the null.
  const Case cases[] = {
      {"\"x\"", 0, "ok"},
      {"5", 0, "invalid type: integer `5`, expected a string at line 1 column 1"},
      {"-5", 0, "invalid type: integer `-5`, expected a string at line 1 column 2"},
      {"true", 1, "ok"},
      {"1", 1, "invalid type: integer `1`, expected a boolean at line 1 column 1"},
      {"-7", 2, "ok"},
      {"1.5e3", 2, "ok"},
      {"\"1\"", 2, "invalid type: string \"1\", expected f64 at line 1 column 3"},
      {"18446744073709551615", 3, "ok"},
      {"18446744073709551616", 3,
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column "
       "20"},
      {"null", 4, "ok"},
      {"false", 4, "ok"},
      {"\"no\"", 4, "invalid type: string \"no\", expected a boolean at line 1 column 4"},
      {"[]", 5, "ok"},
      {"[\"a\",\"b\"]", 5, "ok"},
      {"{}", 5, "invalid type: map, expected a sequence at line 1 column 0"},
      {"[\"a\",null]", 5, "invalid type: null, expected a string at line 1 column 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(read_both(c.input,
                        [&](auto& r) -> Status {
                          std::string s;
                          bool b;
                          double d;
                          uint64_t u;
                          std::optional<bool> ob;
                          std::vector<std::string> list;
                          // The number picks the read to run. The helpers for optionals and lists
                          // are free functions that take either reader, while the other reads are
                          // members.
                          switch (c.type) {
                            case 0:
                              return r.read_string(s);
                            case 1:
                              return r.read_bool(b);
                            case 2:
                              return r.read_f64(d);
                            case 3:
                              return r.read_u64(u);
                            case 4:
                              return read_optional_bool(r, ob);
                            default:
                              return read_string_list(r, list);
                          }
                        }),
              c.expected);
  }
}

// A small struct read through a field table: one required and one optional field.
struct Pair {
  std::string name;
  std::optional<uint32_t> count;
};

// The position in this table is the index handed to the callback in read_pair, and also the place
// of the field in the array form. Reordering the entries means changing that callback too. The
// flag tells whether a field must be present in an object.
constexpr JsonField kPairFields[] = {{"name", true}, {"count", false}};
// The text is used as it stands in messages, as in "expected struct Pair".
constexpr JsonStruct kPairStruct{"struct Pair", kPairFields};

template <class R>
Status read_pair(R& reader, Pair& out) {
  // The reader matches keys, skips unknown ones and notices missing or repeated fields; the
  // callback just reads the value of the field it is given. It has its own `auto& r` parameter and
  // reads from that, not from the outer reader.
  return reader.read_struct(kPairStruct, [&](auto& r, size_t field) -> Status {
    if (field == 0) return r.read_string(out.name);
    return read_optional_u32(r, out.count);
  });
}

TEST(JsonReaderTest, StructsFromObjectsAndArrays) {
  // A missing field is known once the object closes, so `{"count":1} ` reports column 11, the
  // brace. Repeats are judged by key and not by stored value: a null count followed by another
  // count is still a duplicate, reported at the end of the second key. The array form has no
  // names, so it needs every element, even the optional one: `["a"]` is too short while `["a",
  // null]` is accepted.
  const ErrorCase cases[] = {
      {R"({"name":"a"})", "ok"},
      {R"({"count":null,"name":"a","other":{"x":[1,{"y":null}]}})", "ok"},
      {R"(["a", 3])", "ok"},
      {R"(["a", null])", "ok"},
      {R"({})", "missing field `name` at line 1 column 2"},
      {R"({"count":1} )", "missing field `name` at line 1 column 11"},
      {R"({"count":null,"count":1})", "duplicate field `count` at line 1 column 21"},
      {R"({"name":"a", "name" :"b"})", "duplicate field `name` at line 1 column 20"},
      {R"({"name":1})", "invalid type: integer `1`, expected a string at line 1 column 9"},
      {R"(["a"])", "invalid length 1, expected struct Pair with 2 elements at line 1 column 5"},
      {R"([])", "invalid length 0, expected struct Pair with 2 elements at line 1 column 2"},
      {"5", "invalid type: integer `5`, expected struct Pair at line 1 column 1"},
      {"null", "invalid type: null, expected struct Pair at line 1 column 4"},
      {"\"s\"", "invalid type: string \"s\", expected struct Pair at line 1 column 3"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.input);
    // A fresh Pair for each reader, so nothing from the streaming run carries over into the
    // buffered one.
    std::string got = read_both(c.input, [](auto& r) {
      Pair p;
      return read_pair(r, p);
    });
    EXPECT_EQ(got, c.expected);
  }
}

// Too many values in the array form: the streaming reader meets the text after the last
// field, the buffered reader counts the elements.
TEST(JsonReaderTest, StructArraysWithTooManyValues) {
  Pair p;
  // This goes around read_both, which would report the two differing messages as a disagreement.
  JsonReader reader(R"(["a",1,2])");
  Status streamed = read_pair(reader, p);
  ASSERT_FALSE(streamed.ok());
  EXPECT_EQ(streamed.error(), "trailing characters at line 1 column 8");
  // Here the bracket right after the comma shows that no third value follows, so the message names
  // the comma instead of trailing text.
  JsonReader comma(R"(["a",1,])");
  Status trailing = read_pair(comma, p);
  ASSERT_FALSE(trailing.ok());
  EXPECT_EQ(trailing.error(), "trailing comma at line 1 column 8");

  Result<JsonValue> tree = parse_json(R"(["a",1,2])");
  ASSERT_OK(tree);
  JsonValueReader buffered(*tree);
  Status s = read_pair(buffered, p);
  ASSERT_FALSE(s.ok());
  // The tree knows its full length, so the count 3 can be given, but it keeps no positions, so
  // none is appended.
  EXPECT_EQ(s.error(), "invalid length 3, expected 2 elements in sequence");
}

TEST(JsonReaderTest, StructValuesAreRead) {
  Pair p;
  // The members come in the opposite order to the field table, so the values must be placed by
  // name. U+D55C lies below the surrogate range, so this one escape is a complete character.
  JsonReader reader(R"({"count": 7, "name": "\uD55C"})");
  ASSERT_OK(read_pair(reader, p));
  EXPECT_EQ(p.name, "한");
  EXPECT_EQ(p.count, 7u);

  Result<JsonValue> tree = parse_json(R"(["b", null])");
  ASSERT_OK(tree);
  JsonValueReader vr(*tree);
  Pair q;
  // Set beforehand so that the check below proves that a null clears the optional rather than
  // leaving the old value.
  q.count = 3;
  ASSERT_OK(read_pair(vr, q));
  EXPECT_EQ(q.name, "b");
  EXPECT_FALSE(q.count.has_value());
}

// Skipped members are checked for form with their own wording: an ignored value is
// scanned, not built.
TEST(JsonReaderTest, SkippedMembersAreCheckedForForm) {
  // The same slips read differently when a value is built: `[1,]` is then a "trailing comma",
  // while here the closing bracket is simply not a value. Likewise `1.` is an invalid number at
  // the brace that follows it, column 8.
  const ErrorCase cases[] = {
      {R"({"x":[1,],"name":"a"})", "expected value at line 1 column 9"},
      {R"({"x":{"a":1,},"name":"a"})", "key must be a string at line 1 column 13"},
      {R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
      {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
      {R"({"x":{"a":1 "b":2}})", "expected `,` or `}` at line 1 column 13"},
      {"{\"x\":\"a\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at "
       "line 1 column 7"},
      {R"({"x":"\q"})", "invalid escape at line 1 column 8"},
      {R"({"x":-})", "invalid number at line 1 column 7"},
      {R"({"x":1.})", "invalid number at line 1 column 8"},
      {R"({"x":1e})", "invalid number at line 1 column 8"},
      {R"({"x":[)", "EOF while parsing a list at line 1 column 6"},
      {R"({"x":{)", "EOF while parsing an object at line 1 column 6"},
      // Accepted when skipped: no range, no surrogate pairing.
      {R"({"x":[1e999,"\uDC00"],"name":"a"})", "ok"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.input);
    // Streaming alone, because a JsonValueReader needs a tree from parse_json, which builds every
    // member and so reports in the other wording.
    JsonReader reader(c.input);
    Pair p;
    Status s = read_pair(reader, p);
    EXPECT_EQ(s.ok() ? "ok" : s.error(), c.expected);
  }
}

TEST(JsonReaderTest, RecursionLimitAppliesInsideSkippedMembers) {
  // The struct is level 1, so the value of "x" may hold 126 more levels.
  std::string ok = R"({"name":"a","x":)" + std::string(126, '[') + std::string(126, ']') + "}";
  // The prefix is 16 bytes long and its object is level 1, so the 127th bracket opens level 128 at
  // byte 16 + 127 = 143. Skipping a value thus counts levels just as building one does.
  std::string deep = R"({"name":"a","x":)" + std::string(127, '[') + std::string(127, ']') + "}";
  JsonReader r1(ok);
  Pair p;
  EXPECT_OK(read_pair(r1, p));
  JsonReader r2(deep);
  Status s = read_pair(r2, p);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "recursion limit exceeded at line 1 column 143");
}

TEST(JsonReaderTest, MapsAndVariantsFromValues) {
  // The result of read_unit_variant is an index into the list passed in, so "after" gives 1. The
  // lists differ in length because the message does: two names are joined by "or", four are
  // introduced by "one of".
  constexpr std::string_view kSides[] = {"before", "after"};
  constexpr std::string_view kStatuses[] = {"added", "removed", "modified", "formatted"};
  // `three` selects kStatuses instead of kSides. A variant may be a plain string or an object with
  // one key whose value is null; names are matched with case, so "Before" is unknown.
  const struct {
    std::string input;
    bool three;
    std::string expected;
  } cases[] = {
      {R"("after")", false, "1"},
      {R"({"before":null})", false, "0"},
      {R"("Before")", false, "unknown variant `Before`, expected `before` or `after`"},
      {R"("changed")", true,
       "unknown variant `changed`, expected one of `added`, `removed`, `modified`, `formatted`"},
      {"5", false, "invalid type: integer `5`, expected string or map"},
      {"{}", false, "invalid value: map, expected map with a single key"},
      {R"({"before":null,"after":null})", false,
       "invalid value: map, expected map with a single key"},
      {R"({"before":1})", false, "invalid type: integer `1`, expected unit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Result<JsonValue> v = parse_json(c.input);
    ASSERT_OK(v);
    // Errors carry no position here, since these reads start from a parsed tree.
    JsonValueReader r(*v);
    Result<size_t> got = c.three ? r.read_unit_variant(kStatuses) : r.read_unit_variant(kSides);
    EXPECT_EQ(got.ok() ? std::to_string(*got) : got.error(), c.expected);
  }
}

TEST(JsonReaderTest, MapEntriesInDocumentOrder) {
  const std::string text = R"({"k":"ours","j":"base","k":"theirs"})";
  std::string seen;
  auto collect = [&](auto& r) {
    // read_both runs this once for each reader, so the text is cleared at the start; otherwise the
    // second run would append to the first.
    seen.clear();
    return r.read_map("a map", [&](std::string_view key, auto& value) -> Status {
      std::string v;
      // A failure inside the callback ends the map read and becomes its result, as the `{"k":1}`
      // case below shows.
      VEMORA_TRY(value.read_string(v));
      seen += std::string(key) + "=" + v + ";";
      return {};
    });
  };
  EXPECT_EQ(read_both(text, collect), "ok");
  // Holds what the buffered run collected, as that one comes last. Both "k" entries are delivered,
  // each at its place, and none is merged.
  EXPECT_EQ(seen, "k=ours;j=base;k=theirs;");
  EXPECT_EQ(read_both("null", collect), "invalid type: null, expected a map at line 1 column 4");
  EXPECT_EQ(read_both(R"({"k":1})", collect),
            "invalid type: integer `1`, expected a string at line 1 column 6");
}

TEST(JsonReaderTest, TaggedValues) {
  constexpr std::string_view kRequests[] = {"compare", "changes", "viewport", "close"};
  // The first number is the index of the tag in kRequests, followed by the members left once the
  // tag is taken out. The tag may come anywhere in an object, so members before it are kept; in an
  // array it is the first element. Those members are built, not skipped, so `[1,]` gives "trailing
  // comma". A repeated tag is reported at the end of its second key, column 22, before its value
  // is read.
  const ErrorCase cases[] = {
      {R"({"type":"close","id":"1"})", R"(3 {"id":"1"})"},
      {R"({"id":"1","extra":[1,{}],"type":"changes"})", R"(1 {"id":"1","extra":[1,{}]})"},
      {R"(["close","1",null])", R"(3 ["1",null])"},
      {R"({"id":"1"})", "missing field `type` at line 1 column 10"},
      {"[]", "missing field `type` at line 1 column 2"},
      {R"({"type":"close","type":"close"})", "duplicate field `type` at line 1 column 22"},
      {R"({"type":"Compare"})",
       "unknown variant `Compare`, expected one of `compare`, "
       "`changes`, `viewport`, `close` at line 1 column 17"},
      {R"(  {"type":"x"})",
       "unknown variant `x`, expected one of `compare`, `changes`, "
       "`viewport`, `close` at line 1 column 13"},
      {R"({"type":5})",
       "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"("close")",
       "invalid type: string \"close\", expected internally tagged enum Request at line 1 "
       "column 7"},
      {R"({"type":"close","id":[1,]})", "trailing comma at line 1 column 25"},
      {R"({"type":"close"} {})", "trailing characters at line 1 column 18"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.input);
    JsonReader reader(c.input);
    Result<TaggedValue> v =
        read_tagged_value(reader, "type", kRequests, "internally tagged enum Request");
    std::string got;
    if (!v.ok()) {
      got = v.error();
    } else if (Status end = reader.finish(); !end.ok()) {
      // The tagged value itself was fine, but text follows it: in `{"type":"close"} {}` the second
      // object starts at column 18.
      got = end.error();
    } else {
      // Variant and remaining content are joined into one text so that a single comparison covers
      // both, with the order of the members.
      got = std::to_string(v->variant) + " " + to_json_text(v->rest);
    }
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace
}  // namespace vemora
