/*
 * Checks how comparison rules are read from JSON text, from an already parsed tree and from a file
 * on disk. For valid input the text and tree readers must give the same rules, compared through a
 * one-line dump; for faulty input each must give a fixed message, to which the text reader adds a
 * line and column. Further tests cover the nesting limit, key lookup and the readers of single
 * list members. The file tests work in a temporary directory that the fixture creates before each
 * test and removes after it.
 */
#include "xlsx_compare/comparison_rules.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "main/rules_file.hpp"
#include "support/json_reader.hpp"
#include "testing/assert_ok.hpp"

namespace vemora {
namespace {

// A readable dump of every option, so that two readings can be compared whole.
std::string dump(const ComparisonRules& r) {
  // Joins the eight options with `|` in declared order. An unset option prints as `-`, while a
  // list that is set but empty prints as nothing, so `{}` and `{"excludedSheets":[]}` stay apart
  // in the fifth place.
  std::string s;
  // std::to_string prints six decimals: 2.5e-3 appears as 0.002500, and differences too small to
  // change the sixth decimal do not show.
  auto opt_f = [&](const std::optional<double>& v) {
    s += v ? std::to_string(*v) : "-";
    s += "|";
  };
  auto opt_b = [&](const std::optional<bool>& v) {
    s += v ? (*v ? "true" : "false") : "-";
    s += "|";
  };
  // Bounds end in a comma because four of them make up one entry: a range with only a sheet S
  // gives `S:-,-,-,-,;`.
  auto opt_u = [&](const std::optional<uint32_t>& v) {
    s += v ? std::to_string(*v) : "-";
    s += ",";
  };
  opt_f(r.absolute_tolerance);
  opt_f(r.relative_tolerance);
  opt_b(r.ignore_case);
  opt_b(r.ignore_whitespace);
  if (r.excluded_sheets) {
    for (const auto& n : *r.excluded_sheets) s += n + ",";
  } else {
    s += "-";
  }
  s += "|";
  if (r.excluded_ranges) {
    for (const auto& e : *r.excluded_ranges) {
      s += e.sheet + ":";
      opt_u(e.start_row);
      opt_u(e.end_row);
      opt_u(e.start_column);
      opt_u(e.end_column);
      s += ";";
    }
  } else {
    s += "-";
  }
  s += "|";
  if (r.sheet_mappings) {
    for (const auto& m : *r.sheet_mappings) s += m.before + ">" + m.after + ";";
  } else {
    s += "-";
  }
  s += "|";
  if (r.manual_mappings) {
    for (const auto& m : *r.manual_mappings)
      s += m.sheet + "/" + m.axis + "/" + std::to_string(m.before) + ">" + std::to_string(m.after) +
           ";";
  } else {
    s += "-";
  }
  return s;
}

// Reads `text` as a rules file and as a buffered value; both must give the same rules.
std::string read_both(const std::string& text) {
  // Yields the common dump when the readers agree and otherwise a text that matches no expected
  // dump, so a single comparison in the caller covers both success and agreement.
  Result<ComparisonRules> from_text = read_comparison_rules_text(text);
  Result<JsonValue> tree = parse_json(text);
  if (!from_text.ok() || !tree.ok()) return "error";
  Result<ComparisonRules> from_value = read_comparison_rules_content(*tree);
  if (!from_value.ok()) return "content error: " + from_value.error();
  std::string a = dump(*from_text);
  std::string b = dump(*from_value);
  return a == b ? a : "readers differ: " + a + " / " + b;
}

// A missing option and one set to null read the same. Structs are accepted as objects or as arrays
// in declared order, and one list may mix both forms.
TEST(ComparisonRulesTest, ValidDocuments) {
  struct Case {
    std::string text;
    std::string rules;
  };
  // The axis is read as plain text, so `diagonal` passes here, and a row bound may go up to
  // 4294967295.
  const Case cases[] = {
      {"{}", "-|-|-|-|-|-|-|-"},
      {R"({"absoluteTolerance":null,"relativeTolerance":null,"ignoreCase":null,
           "ignoreWhitespace":null,"excludedSheets":null,"excludedRanges":null,
           "sheetMappings":null,"manualMappings":null})",
       "-|-|-|-|-|-|-|-"},
      {R"( {"absoluteTolerance": 1, "relativeTolerance": 2.5e-3, "ignoreCase": false,
            "ignoreWhitespace": true} )",
       "1.000000|0.002500|false|true|-|-|-|-"},
      {R"({"excludedSheets":["A","시트"],"excludedRanges":[{"sheet":"S"},
           {"sheet":"T","startRow":0,"endRow":4294967295,"startColumn":null,"endColumn":2}],
           "sheetMappings":[{"before":"a","after":"b"},["c","d"]],
           "manualMappings":[{"sheet":"S","axis":"diagonal","before":3,"after":0},
                             ["S","row",1,2]]})",
       "-|-|-|-|A,시트,|S:-,-,-,-,;T:0,4294967295,-,2,;|a>b;c>d;|S/diagonal/3>0;S/row/1>2;"},
      // Keys the rules do not declare are skipped whatever their values.
      {R"({"comment":"x","nested":{"a":[1,{"b":null}],"c":-2.5e10},"ignoreCase":true,
           "IgnoreCase":"not this one","list":[[],{}]})",
       "-|-|true|-|-|-|-|-"},
      // The array form takes the members in declared order.
      {R"([0.5,null,true,null,["X"],[["S",1,null,null,3]],null,[]])",
       "0.500000|-|true|-|X,|S:1,-,-,3,;|-|"},
      {R"({"excludedSheets":[],"sheetMappings":[]})", "-|-|-|-||-||-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_both(c.text), c.rules);
  }
}

// Each row: the document, the rules file's message (with its position) and the message
// of the buffered reader (empty when the document does not parse at all).
TEST(ComparisonRulesTest, Faults) {
  // The two messages can differ by more than the position: for a three-element mapping array the
  // text reader stops at the third element with `trailing characters`, while the buffered reader
  // reports `invalid length 3`.
  struct Case {
    std::string text;
    std::string file_message;
    std::string content_message;
  };
  // Columns count from 1, and a wrong scalar is reported at its last character: in
  // `{"ignoreCase":1}` the key takes columns 2 to 13, the colon 14 and the value 15. A wrong map
  // is reported just before its opening brace, a missing field at the closing brace of its object.
  const std::string pos = " at line 1 column ";
  // Null still marks a key as seen, so a second `ignoreCase` after a null one is a duplicate. Null
  // is refused where a value is required, as for `before` in a manual mapping.
  const Case cases[] = {
      {"5", "invalid type: integer `5`, expected struct ComparisonRules" + pos + "1",
       "invalid type: integer `5`, expected struct ComparisonRules"},
      {"null", "invalid type: null, expected struct ComparisonRules" + pos + "4",
       "invalid type: null, expected struct ComparisonRules"},
      {R"("rules")", R"(invalid type: string "rules", expected struct ComparisonRules)" + pos + "7",
       R"(invalid type: string "rules", expected struct ComparisonRules)"},
      {R"({"ignoreCase":1})", "invalid type: integer `1`, expected a boolean" + pos + "15",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"ignoreCase":null,"ignoreCase":true})", "duplicate field `ignoreCase`" + pos + "31",
       "duplicate field `ignoreCase`"},
      // The repeat fails before its value is looked at.
      {R"({"ignoreCase":true,"ignoreCase" : "x"})", "duplicate field `ignoreCase`" + pos + "32",
       "duplicate field `ignoreCase`"},
      {R"({"absoluteTolerance":"1"})", R"(invalid type: string "1", expected f64)" + pos + "24",
       R"(invalid type: string "1", expected f64)"},
      {R"({"excludedSheets":[1]})", "invalid type: integer `1`, expected a string" + pos + "20",
       "invalid type: integer `1`, expected a string"},
      {R"({"excludedSheets":"A"})", R"(invalid type: string "A", expected a sequence)" + pos + "21",
       R"(invalid type: string "A", expected a sequence)"},
      {R"({"excludedRanges":[5]})",
       "invalid type: integer `5`, expected struct ExcludedRange" + pos + "20",
       "invalid type: integer `5`, expected struct ExcludedRange"},
      {R"({"excludedRanges":[{"startRow":1}]})", "missing field `sheet`" + pos + "33",
       "missing field `sheet`"},
      {R"({"excludedRanges":[{"sheet":"S","endRow":1.5}]})",
       "invalid type: floating point `1.5`, expected u32" + pos + "44",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"sheetMappings":[{"before":"a"}]})", "missing field `after`" + pos + "32",
       "missing field `after`"},
      {R"({"sheetMappings":{}})", "invalid type: map, expected a sequence" + pos + "17",
       "invalid type: map, expected a sequence"},
      {R"({"sheetMappings":[["a"]]})",
       "invalid length 1, expected struct SheetMapping with 2 elements" + pos + "23",
       "invalid length 1, expected struct SheetMapping with 2 elements"},
      {R"({"sheetMappings":[["a","b","c"]]})", "trailing characters" + pos + "28",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"manualMappings":[{"sheet":"S","axis":"row","before":-1,"after":0}]})",
       "invalid value: integer `-1`, expected u32" + pos + "56",
       "invalid value: integer `-1`, expected u32"},
      {R"({"manualMappings":[{"sheet":"S","axis":"row","before":2.0,"after":0}]})",
       "invalid type: floating point `2.0`, expected u32" + pos + "57",
       "invalid type: floating point `2.0`, expected u32"},
      {R"({"manualMappings":[{"sheet":"S","axis":"row","before":4294967296,"after":0}]})",
       "invalid value: integer `4294967296`, expected u32" + pos + "64",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"manualMappings":[{"sheet":"S","axis":"row","before":null,"after":0}]})",
       "invalid type: null, expected u32" + pos + "58", "invalid type: null, expected u32"},
      {R"({"manualMappings":[{"sheet":"S","before":1,"after":2}]})",
       "missing field `axis`" + pos + "53", "missing field `axis`"},
      {"[]", "invalid length 0, expected struct ComparisonRules with 8 elements" + pos + "2",
       "invalid length 0, expected struct ComparisonRules with 8 elements"},
      {"[null,null,null,null,null,null,null,null,null]", "trailing characters" + pos + "42",
       "invalid length 9, expected 8 elements in sequence"},
      // Faults of the text itself.
      {"", "EOF while parsing a value" + pos + "0", ""},
      {"  \n ", "EOF while parsing a value at line 2 column 1", ""},
      {"{} {}", "trailing characters" + pos + "4", ""},
      {R"({"ignoreCase":true,})", "trailing comma" + pos + "20", ""},
      {R"({"ignoreCase" true})", "expected `:`" + pos + "15", ""},
      {R"({"ignoreCase":true)", "EOF while parsing an object" + pos + "18", ""},
      {"{\n\"ignoreCase\":\ntrue,\n\"x\":[1,]}", "expected value at line 4 column 8", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<ComparisonRules> from_text = read_comparison_rules_text(c.text);
    ASSERT_FALSE(from_text.ok());
    EXPECT_EQ(from_text.error(), c.file_message);
    Result<JsonValue> tree = parse_json(c.text);
    // With no tree there is nothing to hand to the buffered reader, and going on would dereference
    // a failed result.
    if (c.content_message.empty()) {
      EXPECT_FALSE(tree.ok());
      continue;
    }
    ASSERT_OK(tree);
    Result<ComparisonRules> from_value = read_comparison_rules_content(*tree);
    ASSERT_FALSE(from_value.ok());
    EXPECT_EQ(from_value.error(), c.content_message);
  }
}

// The rules do not declare `x`, so its value is skipped, but skipping must count depth as well;
// otherwise ignored data could nest without limit.
TEST(ComparisonRulesTest, NestingLimitAlsoInsideIgnoredMembers) {
  auto doc = [](int levels) {
    // The rules object is level 1; "x" holds `levels - 1` more.
    return R"({"x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_OK(read_comparison_rules_text(doc(127)));
  // `{"x":` fills columns 1 to 5 and the 127 opening brackets columns 6 to 132, so column 132 is
  // the bracket that opens level 128.
  Result<ComparisonRules> deep = read_comparison_rules_text(doc(128));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 132");
  // The general parser has to refuse this depth too, or the two routes would accept different
  // documents.
  EXPECT_FALSE(parse_json(doc(128)).ok());
}

// The index is the member's place in declared order, and 8, the number of members, stands for an
// unknown key. Matching is exact: a capital letter or a trailing space makes the key unknown.
TEST(ComparisonRulesTest, KeyRecognizer) {
  const char* keys[] = {"absoluteTolerance", "relativeTolerance", "ignoreCase",
                        "ignoreWhitespace",  "excludedSheets",    "excludedRanges",
                        "sheetMappings",     "manualMappings"};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(comparison_rules_field_from_bytes(keys[i]), i);
  EXPECT_EQ(comparison_rules_field_from_bytes("IgnoreCase"), 8u);
  EXPECT_EQ(comparison_rules_field_from_bytes(""), 8u);
  EXPECT_EQ(comparison_rules_field_from_bytes("ignoreCase "), 8u);
}

// These readers return a result around an optional list, hence the double dereference: the outer
// layer tells a fault from a success, the inner one null from a list.
TEST(ComparisonRulesTest, MemberListReaders) {
  JsonReader null_reader("null");
  auto none = read_sheet_mapping_json(null_reader);
  ASSERT_OK(none);
  EXPECT_FALSE(none->has_value());

  // The members come in reverse order, which shows that fields are matched by key and not by
  // place.
  JsonReader list_reader(R"([{"after":"b","before":"a"}])");
  auto list = read_sheet_mapping_json(list_reader);
  ASSERT_OK(list);
  ASSERT_EQ((*list)->size(), 1u);
  EXPECT_EQ((**list)[0].before, "a");
  EXPECT_EQ((**list)[0].after, "b");

  // A quoted number is refused, not converted; column 28 is its closing quote.
  JsonReader range_reader(R"([{"sheet":"S","startRow":"1"}])");
  auto ranges = read_excluded_range_json(range_reader);
  ASSERT_FALSE(ranges.ok());
  EXPECT_EQ(ranges.error(), R"(invalid type: string "1", expected u32 at line 1 column 28)");

  JsonReader anchor_reader(R"([["S","column",0,1]])");
  auto anchors = read_manual_mapping_json(anchor_reader);
  ASSERT_OK(anchors);
  EXPECT_EQ((**anchors)[0].axis, "column");
  EXPECT_EQ((**anchors)[0].after, 1u);
}

// Gives each test its own directory under /tmp. Files made through `write` are remembered and
// deleted afterwards; a file created some other way would keep the directory from being removed.
class RulesFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the six X characters in place, so the template must be a writable array,
    // and the name is copied because the array ends with this function.
    char tmpl[] = "/tmp/vemora-rules-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // rmdir removes only empty directories, so the files have to go first.
    for (const std::string& f : files_) std::remove(f.c_str());
    rmdir(dir_.c_str());
  }
  std::string write(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before its path is handed out for reading.
    std::ofstream(path, std::ios::binary) << bytes;
    files_.push_back(path);
    return path;
  }

  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(RulesFileTest, ReadsTheFileWhole) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  // Bytes that are not UTF-8 are reported as such, without a position, ahead of the JSON fault in
  // the same text (a mapping given as a string). A byte order mark is not skipped but fails at
  // column 1, while blank space around the document is fine.
  const Case cases[] = {
      {"{}", "ok"},
      {"\n{\"ignoreCase\": true}\n", "ok"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{\"sheetMappings\":[\"\xFF\"]}", "stream did not contain valid UTF-8"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{}\n{}", "trailing characters at line 2 column 1"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Result<ComparisonRules> r = read_rules_file(write("rules" + std::to_string(n++), c.bytes));
    EXPECT_EQ(r.ok() ? "ok" : r.error(), c.expected);
  }
  // The rows above look only at success or the message; this one confirms that a value from the
  // file reaches the rules.
  Result<ComparisonRules> r = read_rules_file(write("case.json", R"({"ignoreCase":true})"));
  ASSERT_OK(r);
  EXPECT_EQ(r->ignore_case, true);
}

// The messages carry the system's error text and number, on Linux 2 for ENOENT and 21 for EISDIR.
// The fixture's own directory serves as a path that exists but is not a regular file.
TEST_F(RulesFileTest, FileSystemFaults) {
  Result<ComparisonRules> missing = read_rules_file(dir_ + "/absent.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  Result<ComparisonRules> directory = read_rules_file(dir_);
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace vemora
