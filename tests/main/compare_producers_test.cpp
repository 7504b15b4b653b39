// Workbooks as other producers write them, end to end through the binary: parts in
// UTF-16 or holding a NUL byte, phonetic runs and indented string items, shared against
// inline strings, shared formulas over function names that look like references, and a
// comparison that runs out of memory.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "testing/package_builder.hpp"
#include "testing/run_engine.hpp"

namespace vemora {
namespace {

using testing::EngineRun;
using testing::PackageBuilder;
using testing::run_engine;
using testing::WorkbookBuilder;

class CompareProducersTest : public testing::WorkbookFilesTest {
 protected:
  std::string write_package(const char* name, const PackageBuilder& package) {
    std::string path = dir_.file(name);
    EXPECT_TRUE(package.write(path));
    return path;
  }
};

// `text` (ASCII) in UTF-16, little- or big-endian, with or without a byte order mark.
std::string utf16(std::string_view text, bool little_endian, bool mark) {
  std::string out;
  if (mark) out = little_endian ? "\xFF\xFE" : "\xFE\xFF";
  for (char c : text) {
    if (little_endian) {
      out.push_back(c);
      out.push_back('\0');
    } else {
      out.push_back('\0');
      out.push_back(c);
    }
  }
  return out;
}

std::string part_of(const PackageBuilder& package, std::string_view name) {
  for (const auto& part : package.parts()) {
    if (part.name == name) return part.bytes;
  }
  ADD_FAILURE() << "no part " << name;
  return {};
}

// The change count of a compare document.
std::string change_count(const std::string& document) {
  std::string count;
  re2::RE2::PartialMatch(document, R"re("changeCount":(\d+))re", &count);
  return count;
}

constexpr const char* kNotUtf8 =
    R"(vemora-engine: [^\n]*(NUL character|UTF-16 byte order mark) at position \d+ )"
    R"(\(XML text must be UTF-8; a part in UTF-16 is not supported\)\n)";

TEST_F(CompareProducersTest, PartsInUtf16OrWithNulFailWithOneLine) {
  WorkbookBuilder w;
  w.sheet("Data", R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>2</v></c></row>)")
      .shared_strings({"name"});
  const PackageBuilder base = w.package();
  const std::string good = write_package("good.xlsx", base);
  struct Case {
    const char* name;
    const char* part;
    std::string bytes;
    std::string error = kNotUtf8;  // the error line, as a pattern
  };
  const std::string workbook = part_of(base, "xl/workbook.xml");
  const std::string sheet = part_of(base, "xl/worksheets/sheet1.xml");
  const std::string strings = part_of(base, "xl/sharedStrings.xml");
  std::string nul_in_tag = sheet;
  nul_in_tag.replace(nul_in_tag.find("<c r=\"B1\""), 9, std::string("<c r=\"B1\"\0", 10));
  const std::vector<Case> cases = {
      // The workbook part is read as UTF-8 text before its XML.
      {"workbook, UTF-16 with its mark", "xl/workbook.xml", utf16(workbook, true, true),
       R"(vemora-engine: invalid utf-8 sequence of 1 bytes from index 0\n)"},
      {"workbook, UTF-16 without a mark", "xl/workbook.xml", utf16(workbook, true, false)},
      {"sheet, UTF-16 big-endian", "xl/worksheets/sheet1.xml", utf16(sheet, false, true)},
      {"sheet, UTF-16 without a mark", "xl/worksheets/sheet1.xml", utf16(sheet, true, false)},
      {"shared strings, UTF-16", "xl/sharedStrings.xml", utf16(strings, true, false)},
      {"NUL inside a tag", "xl/worksheets/sheet1.xml", nul_in_tag},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackageBuilder spoiled = base;
    spoiled.set(c.part, c.bytes);
    const std::string path = write_package("spoiled.xlsx", spoiled);
    for (const char* command : {"compare-xlsx", "compare-xlsx-smart-summary"}) {
      SCOPED_TRACE(command);
      for (bool spoiled_first : {true, false}) {
        EngineRun r =
            run_engine({command, spoiled_first ? path : good, spoiled_first ? good : path});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(re2::RE2::FullMatch(r.err, c.error)) << r.err;
        EXPECT_TRUE(re2::RE2::FullMatch(r.err, R"(vemora-engine: [^\n]+\n)")) << r.err;
      }
    }
  }
}

// The same texts written as indented shared strings with phonetic runs, and as inline
// strings: no change, by position or aligned.
TEST_F(CompareProducersTest, PhoneticRunsIndentationAndStringKindsAreNoChange) {
  const std::string kanji =
      "\xE8\xAA\xB2\xE3\x81\x8D\xE3\x81\x8F\xE3\x80\x80\xE6\xAF\x9B\xE3\x81\x93";
  WorkbookBuilder shared;
  shared
      .sheet("Data", R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c>)"
                     R"(<c r="C1" t="s"><v>2</v></c></row>)"
                     R"(<row r="2"><c r="A2"><v>1</v></c><c r="B2" t="s"><v>3</v></c></row>)")
      .shared_strings_xml(
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">\n"
          "  <si>\n    <t>Date</t>\n  </si>\n"
          "  <si>\n    <t>" +
          kanji +
          "</t>\n"
          "    <rPh sb=\"0\" eb=\"1\">\n      <t>\xE3\x82\xAB</t>\n    </rPh>\n"
          "    <rPh sb=\"4\" eb=\"5\"><t>\xE3\x82\xB1</t></rPh>\n"
          "    <phoneticPr fontId=\"1\" type=\"noConversion\"/>\n  </si>\n"
          "  <si>\n    <r>\n      <rPr><b/></rPr>\n      <t>bold</t>\n    </r>\n"
          "    <r><t xml:space=\"preserve\"> and plain</t></r>\n  </si>\n"
          "  <si><t>kept</t></si>\n"
          "</sst>");
  WorkbookBuilder inline_strings;
  inline_strings.sheet(
      "Data",
      R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Date</t></is></c>)"
      R"(<c r="B1" t="inlineStr"><is><t>)" +
          kanji +
          R"(</t><rPh sb="0" eb="1"><t>カ</t></rPh></is></c>)"
          R"(<c r="C1" t="inlineStr"><is><r><t>bold</t></r><r><t> and plain</t></r></is></c>)"
          R"(</row><row r="2"><c r="A2"><v>1</v></c><c r="B2" t="str"><v>kept</v></c></row>)");
  const std::string b = write("shared.xlsx", shared);
  const std::string a = write("inline.xlsx", inline_strings);
  for (const char* command : {"compare-xlsx", "compare-xlsx-smart"}) {
    SCOPED_TRACE(command);
    EngineRun r = run_engine({command, b, a});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(change_count(r.out), "0") << r.out;
  }
  // A changed text shows without its reading.
  WorkbookBuilder changed;
  changed
      .sheet("Data", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Date</t></is></c>)"
                     R"(<c r="B1" t="inlineStr"><is><t>x</t></is></c>)"
                     R"(<c r="C1" t="s"><v>0</v></c></row>)"
                     R"(<row r="2"><c r="A2"><v>1</v></c><c r="B2" t="s"><v>1</v></c></row>)")
      .shared_strings({"bold and plain", "kept"});
  EngineRun r = run_engine({"compare-xlsx", b, write("changed.xlsx", changed)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(change_count(r.out), "1") << r.out;
  EXPECT_NE(r.out.find(R"("cell":"B1","before":")" + kanji + R"(","after":"x")"), std::string::npos)
      << r.out;
}

// Shared formulas over LOG10 and HEX2DEC against the same formulas written out cell by
// cell, as a program that re-saves the file writes them: no change.
TEST_F(CompareProducersTest, SharedFormulasOverFunctionNamesAreNoChange) {
  WorkbookBuilder shared;
  shared.sheet(
      "Calc",
      R"(<row r="1"><c r="A1"><v>10</v></c><c r="B1"><f t="shared" ref="B1:B3" si="0">LOG10(A1)</f><v>1</v></c>)"
      R"(<c r="C1" t="str"><v>A</v></c><c r="D1"><f t="shared" ref="D1:D3" si="1">HEX2DEC(C1)+ATAN2(A1,1)</f><v>11</v></c></row>)"
      R"(<row r="2"><c r="A2"><v>100</v></c><c r="B2"><f t="shared" si="0"/><v>2</v></c>)"
      R"(<c r="C2" t="str"><v>B</v></c><c r="D2"><f t="shared" si="1"/><v>12</v></c></row>)"
      R"(<row r="3"><c r="A3"><v>1000</v></c><c r="B3"><f t="shared" si="0"/><v>3</v></c>)"
      R"(<c r="C3" t="str"><v>C</v></c><c r="D3"><f t="shared" si="1"/><v>13</v></c></row>)");
  WorkbookBuilder written_out;
  written_out.sheet(
      "Calc",
      R"(<row r="1"><c r="A1"><v>10</v></c><c r="B1"><f>LOG10(A1)</f><v>1</v></c>)"
      R"(<c r="C1" t="str"><v>A</v></c><c r="D1"><f>HEX2DEC(C1)+ATAN2(A1,1)</f><v>11</v></c></row>)"
      R"(<row r="2"><c r="A2"><v>100</v></c><c r="B2"><f>LOG10(A2)</f><v>2</v></c>)"
      R"(<c r="C2" t="str"><v>B</v></c><c r="D2"><f>HEX2DEC(C2)+ATAN2(A2,1)</f><v>12</v></c></row>)"
      R"(<row r="3"><c r="A3"><v>1000</v></c><c r="B3"><f>LOG10(A3)</f><v>3</v></c>)"
      R"(<c r="C3" t="str"><v>C</v></c><c r="D3"><f>HEX2DEC(C3)+ATAN2(A3,1)</f><v>13</v></c></row>)");
  const std::string b = write("shared.xlsx", shared);
  const std::string a = write("written.xlsx", written_out);
  for (const char* command : {"compare-xlsx", "compare-xlsx-smart"}) {
    SCOPED_TRACE(command);
    EngineRun r = run_engine({command, b, a});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(change_count(r.out), "0") << r.out;
  }
}

// Under a limit on the address space, a comparison that needs more memory ends with one
// error line and status 1, not with an abort. The sanitizers' allocator reserves far more
// address space than any such limit and never throws, so only a plain build runs this.
TEST_F(CompareProducersTest, RunningOutOfMemoryEndsWithTheErrorLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "address space limits do not apply under the address sanitizer";
#else
  // A long text in every cell of a column, and every cell changed: the records' texts
  // and the document need far more memory than the limit allows. The parts compress well
  // (within the package's ratio guard), so the files stay small.
  auto rows = [](char fill) {
    std::string out;
    const std::string text(64 * 1024, fill);
    for (int r = 1; r <= 2000; ++r) {
      out += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
             "\" t=\"inlineStr\"><is><t>" + text + std::to_string(r) + "</t></is></c></row>";
    }
    return out;
  };
  WorkbookBuilder before, after;
  before.sheet("Big", rows('x'));
  after.sheet("Big", rows('y'));
  const std::string b = write("before.xlsx", before);
  const std::string a = write("after.xlsx", after);
  for (const char* command : {"compare-xlsx", "compare-xlsx-smart"}) {
    SCOPED_TRACE(command);
    EngineRun r = testing::run_program("/usr/bin/prlimit", {"--as=" + std::to_string(120 << 20),
                                                            testing::engine_path(), command, b, a});
    EXPECT_FALSE(r.signaled);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(re2::RE2::FullMatch(r.err, R"(vemora-engine: [^\n]+\n)")) << r.err;
  }
#endif
}

}  // namespace
}  // namespace vemora
