/*
 * Checks the readers of two JSON inputs, the list of changes to annotate and the choices for a
 * merge. Tables of texts go through read_annotation_input and read_merge_resolutions; accepted
 * ones are flattened by dump and compared as one string, and refused ones must give the exact
 * message with its line and column. The last test goes through the file-reading forms, where a
 * failure can come from the file or its encoding before any JSON is looked at.
 */
#include "three_way/input_documents.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "testing/assert_ok.hpp"
#include "testing/package_builder.hpp"

namespace vemora {
namespace {

// The changes keep their order from the document, so the expected text also checks that order.
std::string dump(const AnnotationInput& input) {
  std::string s;
  for (const AnnotationChange& c : input.changes)
    s += c.sheet + "/" + c.address + "/" + c.kind + ";";
  return s;
}

std::string dump(const MergeResolutions& r) {
  // Sorting by key makes the text independent of the order in which choices is iterated.
  std::map<std::string, std::string> sorted(r.choices.begin(), r.choices.end());
  std::string s;
  for (const auto& [k, v] : sorted) s += k + "=" + v + ";";
  return s;
}

TEST(AnnotationInput, ReadsBothFormsAndSkipsUnknownKeys) {
  struct Case {
    const char* text;
    const char* changes;
  } cases[] = {
      {R"({"changes":[]})", ""},
      {" \t\r\n{\"changes\":[]}\n", ""},
      {R"({"changes":[{"sheet":"Sheet1","address":"B7","kind":"entered"},)"
       R"({"kind":"rowInserted","address":"A3","sheet":"Sheet1"}]})",
       "Sheet1/B7/entered;Sheet1/A3/rowInserted;"},
      {R"({"changes":[["Sheet1","B7","entered"]]})", "Sheet1/B7/entered;"},
      {R"([[["S","A1","k"]]])", "S/A1/k;"},
      {R"({"comment":"x","changes":[{"sheet":"","address":"","kind":"odd","x":[1,{"y":null}]}],)"
       R"("extra":{"a":[1,2]}})",
       "//odd;"},
      {R"({"changes":[{"sheet":"\uD55C\n","address":"\u0041\/1","kind":"format"}]})",
       "\xED\x95\x9C\n/A/1/format;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<AnnotationInput> r = read_annotation_input(c.text);
    ASSERT_OK(r);
    EXPECT_EQ(dump(*r), c.changes);
  }
}

// Lines count from 1, and a column is the number of bytes of that line read when the fault is
// noticed. A wrong scalar is reported at its last byte, so null after {"changes": gives column 15,
// but a wrong opening bracket is reported one column before itself, at 11. A repeated field is
// reported at the end of its second name, before its value is looked at.
TEST(AnnotationInput, ErrorsInTheReadersWords) {
  struct Case {
    std::string text;
    // The recursion case shows that skipped values count towards the depth too. The object is one
    // level and the 127 brackets bring it to 128, so the last opening bracket is refused, at
    // column 5 + 127 = 132.
    const char* message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{\"changes\":[]}", "expected value at line 1 column 1"},
      {"{}", "missing field `changes` at line 1 column 2"},
      {"[]", "invalid length 0, expected struct AnnotationInput with 1 element at line 1 column 2"},
      {R"({"changes":[{"sheet":"S","address":"A1"}]})", "missing field `kind` at line 1 column 40"},
      {R"({"changes":[{"kind":"k"}]})", "missing field `sheet` at line 1 column 24"},
      {R"({"changes":[],"changes":[]})", "duplicate field `changes` at line 1 column 23"},
      {R"({"changes":[{"sheet":"a","sheet":null}]})",
       "duplicate field `sheet` at line 1 column 32"},
      {R"({"changes":[["Sheet1","B7"]]})",
       "invalid length 2, expected struct AnnotationChange with 3 elements at line 1 column 27"},
      {R"({"changes":[["S","B7","k","x"]]})", "trailing characters at line 1 column 27"},
      {R"([[],1])", "trailing characters at line 1 column 5"},
      {R"({"changes":{}})", "invalid type: map, expected a sequence at line 1 column 11"},
      {R"({"changes":null})", "invalid type: null, expected a sequence at line 1 column 15"},
      {"5", "invalid type: integer `5`, expected struct AnnotationInput at line 1 column 1"},
      {R"({"changes":[5]})",
       "invalid type: integer `5`, expected struct AnnotationChange at line 1 column 13"},
      {R"({"changes":[{"sheet":2.0,"address":"A1","kind":"k"}]})",
       "invalid type: floating point `2.0`, expected a string at line 1 column 24"},
      {R"({"changes":[{"sheet":"S","address":true,"kind":"k"}]})",
       "invalid type: boolean `true`, expected a string at line 1 column 39"},
      {R"({"changes":[]} {})", "trailing characters at line 1 column 16"},
      {R"({"changes":[],})", "trailing comma at line 1 column 15"},
      {R"({"changes" []})", "expected `:` at line 1 column 12"},
      {R"({"changes":[)", "EOF while parsing a list at line 1 column 12"},
      {R"({"x":)" + std::string(127, '[') + std::string(127, ']') + R"(,"changes":[]})",
       "recursion limit exceeded at line 1 column 132"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<AnnotationInput> r = read_annotation_input(c.text);
    // The assertion stops here on an unexpected success, since there would be no error text to
    // compare.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.message);
  }
}

TEST(MergeResolutions, ReadsChoicesLaterValueWins) {
  struct Case {
    const char* text;
    const char* choices;
  } cases[] = {
      {"{}", ""},
      {"[]", ""},
      {"[{}]", ""},
      {R"({"choices":{}})", ""},
      {R"([{"k":"ours"}])", "k=ours;"},
      {R"({"choices":{"xl/worksheets/sheet1.xml|B7":"theirs","xl/worksheets/sheet2.xml|row:12":)"
       R"("base","xl/styles.xml|*":"ours"},"other":[1]})",
       "xl/styles.xml|*=ours;xl/worksheets/sheet1.xml|B7=theirs;xl/worksheets/sheet2.xml|row:12="
       "base;"},
      {R"({"choices":{"xl/styles.xml|*":"Theirs"}})", "xl/styles.xml|*=Theirs;"},
      {R"({"choices":{"k":"ours","k":"base"}})", "k=base;"},
      {R"({"choices":{"\u006b":"ours"}})", "k=ours;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<MergeResolutions> r = read_merge_resolutions(c.text);
    ASSERT_OK(r);
    EXPECT_EQ(dump(*r), c.choices);
  }
}

TEST(MergeResolutions, ErrorsInTheReadersWords) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"5", "invalid type: integer `5`, expected struct MergeResolutions at line 1 column 1"},
      {"\"x\"", "invalid type: string \"x\", expected struct MergeResolutions at line 1 column 3"},
      {R"({"choices":null})", "invalid type: null, expected a map at line 1 column 15"},
      {R"({"choices":[]})", "invalid type: sequence, expected a map at line 1 column 11"},
      {R"({"choices":{"k":1}})",
       "invalid type: integer `1`, expected a string at line 1 column 17"},
      {R"({"choices":{},"choices":{}})", "duplicate field `choices` at line 1 column 23"},
      {"[{},{}]", "trailing characters at line 1 column 5"},
      {"[null]", "invalid type: null, expected a map at line 1 column 5"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"{\n\"choices\":{\"k\" \"v\"}}", "expected `:` at line 2 column 16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<MergeResolutions> r = read_merge_resolutions(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.message);
  }
}

TEST(InputDocumentFiles, ReadWholeFilesAsUtf8) {
  testing::TempDir dir;
  std::string changes = dir.write_file("changes.json", R"({"changes":[["S","A1","k"]]})");
  // The byte E9 opens a three-byte sequence in UTF-8, and the quote after it cannot continue one,
  // so the file is not valid UTF-8 although its JSON structure is complete.
  std::string latin1 = dir.write_file("latin1.json", "{\"choices\":{\"k\":\"\xE9\"}}");
  Result<AnnotationInput> input = read_annotation_input_file(changes);
  ASSERT_OK(input);
  EXPECT_EQ(dump(*input), "S/A1/k;");

  Result<MergeResolutions> bad = read_merge_resolutions_file(latin1);
  ASSERT_FALSE(bad.ok());
  // The message has no line or column, because the bytes are refused before the JSON is read.
  EXPECT_EQ(bad.error(), "stream did not contain valid UTF-8");
  // Nothing was written under this name, so opening the file fails and the system's own error text
  // is passed on.
  Result<AnnotationInput> missing = read_annotation_input_file(dir.file("absent.json"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vemora
