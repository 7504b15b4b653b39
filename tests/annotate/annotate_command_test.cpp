// annotate-xlsx end to end: the real binary on packages from the test builder, the copy
// read back entry by entry, the document, the error lines and the files left behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "annotate/highlight_styles.hpp"
#include "support/bytes.hpp"
#include "support/zip_reader.hpp"
#include "testing/assert_ok.hpp"
#include "testing/package_builder.hpp"
#include "testing/public_shapes.hpp"
#include "testing/run_engine.hpp"
#include "testing/start_tags.hpp"

namespace vemora {
namespace {

using testing::EngineRun;
using testing::PackageBuilder;
using testing::run_engine;
using testing::TempDir;
using testing::WorkbookBuilder;

// Formats: 0 General, 1 a date, 2 bold.
constexpr const char* kStyles = testing::kThreeFormatStyles;

// A1 dated, B1 a shared string, C1 self-closing; B2 a self-closing styled blank right
// before C2; D2 an inline string whose text looks like attributes.
constexpr const char* kRows =
    R"(<row r="1"><c r="A1" s="1"><v>45000</v></c><c r="B1" t="s"><v>0</v></c><c r="C1"/></row>)"
    R"(<row r="2"><c r="B2" s="2"/><c r="C2" s="1"><v>1</v></c>)"
    R"(<c r="D2" t="inlineStr"><is><t> s="7" r="B2"</t></is></c></row>)";

WorkbookBuilder sample_workbook() {
  WorkbookBuilder w;
  w.sheet("Sheet1", kRows)
      .sheet("Data", R"(<row r="1"><c r="A1"><v>2</v></c></row>)")
      .shared_strings({"text"})
      .styles(kStyles);
  return w;
}

std::string change(std::string_view sheet, std::string_view address, std::string_view kind) {
  return R"({"sheet":")" + std::string(sheet) + R"(","address":")" + std::string(address) +
         R"(","kind":")" + std::string(kind) + R"("})";
}

std::string changes_json(const std::vector<std::string>& changes) {
  std::string out = R"({"changes":[)";
  for (size_t i = 0; i < changes.size(); ++i) out += (i ? "," : "") + changes[i];
  return out + "]}";
}

struct Entry {
  std::string name;
  uint16_t method;
  uint16_t dos_time;
  uint16_t dos_date;
  std::string content;
};

// Every entry of a package as the zip reader sees it, with the local header's date.
std::vector<Entry> read_entries(const std::string& path) {
  std::vector<Entry> out;
  std::string bytes = testing::read_file(path);
  Result<zip::Archive> archive = zip::Archive::open_memory(bytes);
  EXPECT_OK(archive);
  if (!archive.ok()) return out;
  for (size_t i = 0; i < archive->size(); ++i) {
    const zip::EntryInfo& info = archive->entry(i);
    Entry e{info.name, info.method, u16_at(bytes, info.local_header_offset + 10),
            u16_at(bytes, info.local_header_offset + 12), ""};
    Result<zip::EntryReader> reader = archive->open(i);
    EXPECT_OK(reader);
    if (reader.ok()) {
      Status s = zip::read_to_end(*reader, e.content);
      EXPECT_OK(s);
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::string content_of(const std::vector<Entry>& entries, std::string_view name) {
  for (const Entry& e : entries) {
    if (e.name == name) return e.content;
  }
  ADD_FAILURE() << "no entry " << name;
  return "";
}

// The names in a directory, sorted.
std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class AnnotateTest : public testing::WorkbookFilesTest {
 protected:
  std::string changes(const std::vector<std::string>& list) {
    return dir_.write_file("changes.json", changes_json(list));
  }

  // Annotates `book` with A1's format changed, B1 moved and A2 entered, into `output`.
  EngineRun annotate_three_changes(const WorkbookBuilder& book, const std::string& output) {
    std::string source = write("book.xlsx", book);
    std::filesystem::remove(output);
    std::string list =
        changes({change("Sheet1", "A1", "format"), change("Sheet1", "B1", "rowInserted"),
                 change("Sheet1", "A2", "entered")});
    return run_engine({"annotate-xlsx", source, output, list});
  }
};

TEST_F(AnnotateTest, HighlightsNamedCellsAndCopiesEverythingElse) {
  PackageBuilder package = sample_workbook().package();
  // A stored part, a directory entry and two entries of one name.
  package.add_stored("docProps/app.xml", "<Properties>stored</Properties>");
  package.add("xl/", "", zip::kMethodStored);
  package.add("customXml/item1.xml", "<first/>");
  package.add("customXml/item1.xml", "<second one/>", zip::kMethodStored);
  std::string source = dir_.file("book.xlsx");
  ASSERT_TRUE(package.write(source));
  std::string output = dir_.file("out.xlsx");
  std::string list = changes({
      change("Sheet1", "A1", "format"),
      change("Sheet1", "A1", "rowInserted"),  // with a format change: yellow
      change("Sheet1", "B1", "rowInserted"),  // only moved: green
      change("Sheet1", "C1", "entered"),
      change("Sheet1", "C1", "formula"),  // the same cell twice: skipped once
      change("Sheet1", "B2", "columnInserted"), change("Sheet1", "D2", "entered"),
      change("Nope", "A1", "entered"),    // unknown sheet
      change("Sheet1", "", "entered"),    // no address
      change("Sheet1", "a1", "entered"),  // addresses are taken as written
      change("Sheet1", "$A$1", "entered"), change("Sheet1", "Z99", "entered"),  // no such cell
  });

  EngineRun r = run_engine({"annotate-xlsx", source, output, list});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "{\"written\":true,\"highlightedCells\":5,\"skippedChanges\":7}\n");
  EXPECT_EQ(listing(dir_.path()),
            (std::vector<std::string>{"book.xlsx", "changes.json", "out.xlsx"}));

  // Keys in order (0, green), (0, yellow), (1, yellow), (2, green) after 3 formats.
  std::vector<Entry> copy = read_entries(output);
  EXPECT_EQ(content_of(copy, "xl/worksheets/sheet1.xml"),
            testing::worksheet_xml(
                R"(<row r="1"><c r="A1" s="5"><v>45000</v></c><c r="B1" t="s" s="3"><v>0</v></c>)"
                R"(<c r="C1" s="4"/></row><row r="2"><c r="B2" s="6"/><c r="C2" s="1"><v>1</v></c>)"
                R"(<c r="D2" t="inlineStr" s="4"><is><t> s="7" r="B2"</t></is></c></row>)"));
  std::string styles = content_of(copy, "xl/styles.xml");
  std::string fills =
      std::string(R"(<fills count="4"><fill><patternFill patternType="none"/></fill>)"
                  R"(<fill><patternFill patternType="gray125"/></fill>)") +
      std::string(kMovedCellFill) + std::string(kChangedCellFill) + "</fills>";
  EXPECT_NE(styles.find(fills), std::string::npos) << styles;
  EXPECT_NE(
      styles.find(
          R"(<cellXfs count="7"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
          R"(<xf numFmtId="14" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>)"
          R"(<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/>)"
          R"(<xf numFmtId="0" fontId="0" fillId="2" borderId="0" xfId="0" applyFill="1"/>)"
          R"(<xf numFmtId="0" fontId="0" fillId="3" borderId="0" xfId="0" applyFill="1"/>)"
          R"(<xf numFmtId="14" fontId="0" fillId="3" borderId="0" xfId="0" applyNumberFormat="1" applyFill="1"/>)"
          R"(<xf numFmtId="0" fontId="1" fillId="2" borderId="0" xfId="0" applyFont="1" applyFill="1"/></cellXfs>)"),
      std::string::npos)
      << styles;

  // Every file entry in its place, with its method and the fixed date; the unchanged ones
  // byte for byte, each of the two same-named entries with its own data.
  std::vector<Entry> original = read_entries(source);
  original.erase(std::remove_if(original.begin(), original.end(),
                                [](const Entry& e) { return e.name == "xl/"; }),
                 original.end());
  ASSERT_EQ(copy.size(), original.size());
  for (size_t i = 0; i < copy.size(); ++i) {
    SCOPED_TRACE(original[i].name);
    EXPECT_EQ(copy[i].name, original[i].name);
    EXPECT_EQ(copy[i].method, original[i].method);
    EXPECT_EQ(copy[i].dos_time, 0);
    EXPECT_EQ(copy[i].dos_date, 0x0021);
    if (copy[i].name != "xl/worksheets/sheet1.xml" && copy[i].name != "xl/styles.xml") {
      EXPECT_EQ(copy[i].content, original[i].content);
    }
  }
  EXPECT_EQ(copy.back().content, "<second one/>");
  EXPECT_EQ(copy[copy.size() - 2].content, "<first/>");
}

TEST_F(AnnotateTest, EmptyChangeListStillAddsTheFills) {
  std::string source = write("book.xlsx", sample_workbook().method(zip::kMethodStored));
  std::string output = dir_.file("out.xlsx");
  EngineRun r = run_engine({"annotate-xlsx", source, output, changes({})});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"written\":true,\"highlightedCells\":0,\"skippedChanges\":0}\n");
  std::vector<Entry> copy = read_entries(output);
  std::vector<Entry> original = read_entries(source);
  ASSERT_EQ(copy.size(), original.size());
  for (size_t i = 0; i < copy.size(); ++i) {
    SCOPED_TRACE(copy[i].name);
    EXPECT_EQ(copy[i].method, zip::kMethodStored);
    if (copy[i].name != "xl/styles.xml") {
      EXPECT_EQ(copy[i].content, original[i].content);
    }
  }
  std::string styles = content_of(copy, "xl/styles.xml");
  EXPECT_NE(styles.find(R"(<fills count="4">)"), std::string::npos);
  EXPECT_NE(styles.find(std::string(kChangedCellFill) + "</fills>"), std::string::npos);
  EXPECT_NE(styles.find(R"(<cellXfs count="3">)"), std::string::npos);

  // A second run replaces the earlier output.
  std::string second = changes({change("Data", "A1", "entered")});
  EngineRun again = run_engine({"annotate-xlsx", source, output, second});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "{\"written\":true,\"highlightedCells\":1,\"skippedChanges\":0}\n");
  EXPECT_EQ(content_of(read_entries(output), "xl/worksheets/sheet2.xml"),
            testing::worksheet_xml(R"(<row r="1"><c r="A1" s="3"><v>2</v></c></row>)"));
}

TEST_F(AnnotateTest, LargePartRewrittenWhole) {
  // Stretches between named cells longer than any buffer on the way.
  auto rows = [](int highlighted_style) {
    std::string out;
    for (int i = 1; i <= 30000; ++i) {
      bool named = i == 1 || i == 15000 || i == 29999;
      std::string n = std::to_string(i);
      out += "<row r=\"" + n + "\"><c r=\"A" + n + "\" s=\"" +
             std::to_string(named ? highlighted_style : 1) + "\"><v>" + n + "</v></c></row>";
    }
    return out;
  };
  WorkbookBuilder w;
  w.sheet("Sheet1", rows(1)).styles(kStyles);
  std::string source = write("book.xlsx", w);
  std::string output = dir_.file("out.xlsx");
  std::string list = changes({change("Sheet1", "A29999", "entered"),
                              change("Sheet1", "A15000", "format"), change("Sheet1", "A1", "x")});
  EngineRun r = run_engine({"annotate-xlsx", source, output, list});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"written\":true,\"highlightedCells\":3,\"skippedChanges\":0}\n");
  EXPECT_TRUE(content_of(read_entries(output), "xl/worksheets/sheet1.xml") ==
              testing::worksheet_xml(rows(3)));
}

TEST_F(AnnotateTest, AnotherReaderSeesTheFillsAndTheKeptFormats) {
  const char* python = "/usr/bin/python3";
  EngineRun probe = testing::run_program(python, {"-c", "import openpyxl"});
  if (probe.status != 0) GTEST_SKIP() << "no openpyxl for " << python;

  std::string source = write("book.xlsx", sample_workbook());
  std::string output = dir_.file("out.xlsx");
  std::string list =
      changes({change("Sheet1", "A1", "format"), change("Sheet1", "B1", "rowInserted"),
               change("Sheet1", "B2", "structure")});
  EngineRun r = run_engine({"annotate-xlsx", source, output, list});
  ASSERT_EQ(r.status, 0) << r.err;

  const char* script = R"(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1])["Sheet1"]
for ref in ("A1", "B1", "C1", "B2", "C2"):
    c = ws[ref]
    print(ref, c.fill.fill_type, c.fill.fgColor.rgb if c.fill.fill_type else "-",
          c.number_format, c.font.b)
)";
  EngineRun read = testing::run_program(python, {"-c", script, output});
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out,
            "A1 solid FFFFEB9C mm-dd-yy False\n"
            "B1 solid FFC6EFCE General False\n"
            "C1 None - General False\n"
            "B2 solid FFC6EFCE General True\n"
            "C2 None - mm-dd-yy False\n");
}

TEST_F(AnnotateTest, RefusesToOverwriteTheSource) {
  std::string data = dir_.path() + "/data";
  std::filesystem::create_directory(data);
  std::string source = write("data/book.xlsx", sample_workbook());
  std::filesystem::create_symlink(source, dir_.file("link.xlsx"));
  std::filesystem::create_hard_link(source, dir_.file("hard.xlsx"));
  std::string list = changes({change("Sheet1", "A1", "format")});
  const std::string before = testing::read_file(source);
  struct Case {
    std::string source;
    std::string output;
  } cases[] = {
      {source, source},
      {"./data//book.xlsx", "./data/book.xlsx"},
      {"data/book.xlsx", "data/./book.xlsx/"},
      {"data/book.xlsx", "data/../data/book.xlsx"},  // another spelling of the same file
      {"data/book.xlsx", "link.xlsx"},               // a link to it
      {"link.xlsx", "hard.xlsx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.output);
    testing::RunOptions options;
    options.working_directory = dir_.path();
    EngineRun r = run_engine({"annotate-xlsx", c.source, c.output, list}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vemora-engine: annotated output must not overwrite the source workbook\n");
  }
  EXPECT_TRUE(testing::read_file(source) == before);
  EXPECT_EQ(listing(dir_.path()),
            (std::vector<std::string>{"changes.json", "data", "hard.xlsx", "link.xlsx"}));

  // "book.xlsx" and "./book.xlsx" differ as paths, but name one file.
  testing::RunOptions options;
  options.working_directory = data;
  EngineRun r = run_engine({"annotate-xlsx", "book.xlsx", "./book.xlsx", list}, options);
  EXPECT_EQ(r.err, "vemora-engine: annotated output must not overwrite the source workbook\n");
}

TEST_F(AnnotateTest, RefusesToOverwriteTheChangesFile) {
  std::string source = write("book.xlsx", sample_workbook());
  std::string list = changes({change("Sheet1", "A1", "format")});
  std::filesystem::create_symlink(list, dir_.file("link.json"));
  std::filesystem::create_hard_link(list, dir_.file("hard.json"));
  const std::string before = testing::read_file(list);
  const std::vector<std::string> files = listing(dir_.path());
  const char* outputs[] = {
      "changes.json",    // the changes file itself
      "./changes.json",  // another spelling
      "link.json",       // a link to it
      "hard.json",       // a second name of it
  };
  for (const char* output : outputs) {
    SCOPED_TRACE(output);
    testing::RunOptions options;
    options.working_directory = dir_.path();
    EngineRun r = run_engine({"annotate-xlsx", "book.xlsx", output, "changes.json"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vemora-engine: annotated output must not overwrite the changes file\n");
    EXPECT_TRUE(testing::read_file(list) == before);
    EXPECT_EQ(listing(dir_.path()), files);
  }
  // The changes file reached through a link is refused as well.
  EngineRun r = run_engine({"annotate-xlsx", source, list, dir_.file("link.json")});
  EXPECT_EQ(r.err, "vemora-engine: annotated output must not overwrite the changes file\n");
  EXPECT_TRUE(testing::read_file(list) == before);
}

TEST_F(AnnotateTest, EveryFailureIsOneErrorLineAndLeavesNoFile) {
  auto with_sheet = [](std::string rows) {
    WorkbookBuilder w;
    w.sheet("Sheet1", std::move(rows)).styles(kStyles);
    return w.package();
  };
  const std::string plain = R"(<row r="1"><c r="A1"><v>1</v></c></row>)";
  const std::string a1 = changes_json({change("Sheet1", "A1", "entered")});
  const std::string bad_row = "<row r=\"1\"><c r=\"A1\"><v>\xC3</v></c></row>";

  struct Case {
    const char* what;
    PackageBuilder package;
    std::string changes;
    std::string error;
  };
  std::vector<Case> cases = {
      {"changes not JSON", with_sheet(plain), "", "EOF while parsing a value at line 1 column 0"},
      {"changes without the list", with_sheet(plain), "{}",
       "missing field `changes` at line 1 column 2"},
      {"changes not UTF-8", with_sheet(plain), "{\"changes\":[\xFF]}",
       "stream did not contain valid UTF-8"},
      {"unsafe entry path", with_sheet(plain).add("../evil.xml", "x"), a1,
       "archive contains an unsafe entry path"},
      {"worksheet part missing", with_sheet(plain).remove("xl/worksheets/sheet1.xml"), a1,
       "worksheet part is missing: xl/worksheets/sheet1.xml"},
      {"worksheet not UTF-8", with_sheet(bad_row), a1,
       "invalid utf-8 sequence of 1 bytes from index " +
           std::to_string(testing::worksheet_xml(bad_row).find('\xC3'))},
      {"a cell without address, even one not named",
       with_sheet(plain + R"(<row r="2"><c t="inlineStr"><is><t>r="B2"</t></is></c></row>)"), a1,
       "worksheet cell has no address"},
      {"no styles part", with_sheet(plain).remove("xl/styles.xml"), a1,
       "workbook has no xl/styles.xml"},
      {"styles without fills", with_sheet(plain).set("xl/styles.xml", "<styleSheet/>"), a1,
       "styles.xml has no fills collection"},
      {"style index beyond the formats",
       with_sheet(R"(<row r="1"><c r="A1" s="9"><v>1</v></c></row>)"), a1,
       "cell style index 9 is outside styles.xml"},
      {"no workbook part", PackageBuilder().add("x", "y"), a1,
       "specified file not found in archive"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string source = dir.file("book.xlsx");
    ASSERT_TRUE(c.package.write(source));
    std::string list = dir.write_file("changes.json", c.changes);
    std::string output = dir.write_file("out.xlsx", "earlier output");
    EngineRun r = run_engine({"annotate-xlsx", source, output, list});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vemora-engine: " + c.error + "\n");
    EXPECT_EQ(testing::read_file(output), "earlier output");
    EXPECT_EQ(listing(dir.path()),
              (std::vector<std::string>{"book.xlsx", "changes.json", "out.xlsx"}));
  }
}

TEST_F(AnnotateTest, FilesThatCannotBeReadOrWritten) {
  std::string source = write("book.xlsx", sample_workbook());
  std::string list = changes({change("Sheet1", "A1", "format")});
  struct Case {
    std::string source, output, changes, error;
  } cases[] = {
      {source, dir_.file("out.xlsx"), dir_.file("missing.json"),
       "No such file or directory (os error 2)"},
      {dir_.file("missing.xlsx"), dir_.file("out.xlsx"), list,
       "No such file or directory (os error 2)"},
      {source, dir_.file("no/such/dir/out.xlsx"), list, "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EngineRun r = run_engine({"annotate-xlsx", c.source, c.output, c.changes});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vemora-engine: " + c.error + "\n");
  }
  EXPECT_EQ(listing(dir_.path()), (std::vector<std::string>{"book.xlsx", "changes.json"}));
}

TEST_F(AnnotateTest, FailureWhileWritingRemovesTheTemporaryFile) {
  // A part that cannot be written within the file size limit; the engine then sees the
  // write fail (the limit's signal is ignored).
  std::string noise;
  for (uint32_t x = 1; noise.size() < 200000; x = x * 1103515245 + 12345)
    noise.push_back(static_cast<char>(x >> 16));
  std::string source = write("book.xlsx", sample_workbook().part("xl/media/noise.bin", noise));
  std::string list = changes({change("Sheet1", "A1", "format")});
  std::string output = dir_.write_file("out.xlsx", "earlier output");
  std::string script = "trap '' XFSZ; ulimit -f 100; exec \"$0\" \"$@\"";
  EngineRun r = testing::run_program(
      "/bin/sh", {"-c", script, testing::engine_path(), "annotate-xlsx", source, output, list});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vemora-engine: File too large (os error 27)\n");
  EXPECT_EQ(testing::read_file(output), "earlier output");
  EXPECT_EQ(listing(dir_.path()),
            (std::vector<std::string>{"book.xlsx", "changes.json", "out.xlsx"}));
}

TEST_F(AnnotateTest, CorruptEntryFailsTheCopy) {
  // The copy checks the entries it passes on unchanged: a checksum that does not match
  // fails the command instead of spreading the fault.
  PackageBuilder built = sample_workbook().part("docProps/core.xml", "<core/>").package();
  testing::RawArchive raw;
  for (const PackageBuilder::Part& p : built.parts()) {
    raw.entries.push_back(testing::raw_entry(p.name, p.bytes, p.method));
    if (p.name == "docProps/core.xml") raw.entries.back().crc32 ^= 1;
  }
  std::string source = dir_.write_file("book.xlsx", raw.build());
  std::string list = changes({change("Sheet1", "A1", "format")});
  EngineRun r = run_engine({"annotate-xlsx", source, dir_.file("out.xlsx"), list});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vemora-engine: invalid Zip archive: checksum mismatch\n");
  EXPECT_EQ(listing(dir_.path()), (std::vector<std::string>{"book.xlsx", "changes.json"}));
}

}  // namespace
}  // namespace vemora

namespace vemora {
namespace {

// Shapes of public workbooks: every part naming the spreadsheet elements with a prefix,
// and attributes in apostrophes. The copy keeps each cell's format under its highlight,
// writes no attribute twice, and opens in another reader.

// What read_four_cells gives for the workbook of four cells whose A1 (a date) and A2 (bold)
// changed and whose B1 moved.
constexpr const char* kFourCellsHighlighted =
    "A1 2023-03-15 00:00:00 solid FFFFEB9C mm-dd-yy False\n"
    "B1 text solid FFC6EFCE General False\n"
    "A2 None solid FFFFEB9C General True\n"
    "B2 1 None - General False\n";

// A1, B1, A2 and B2 of Sheet1 as openpyxl reads them: value, fill, colour, number format,
// bold.
EngineRun read_four_cells(const char* python, const std::string& path) {
  const char* script = R"(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1])["Sheet1"]
for ref in ("A1", "B1", "A2", "B2"):
    c = ws[ref]
    print(ref, c.value, c.fill.fill_type, c.fill.fgColor.rgb if c.fill.fill_type else "-",
          c.number_format, c.font.b)
)";
  return testing::run_program(python, {"-c", script, path});
}

TEST_F(AnnotateTest, PrefixedPartsAndAttributesInApostrophes) {
  const char* python = "/usr/bin/python3";
  const bool other_reader = ::access(python, X_OK) == 0 &&
                            testing::run_program(python, {"-c", "import openpyxl"}).status == 0;
  struct Case {
    std::string name;
    WorkbookBuilder book;
    std::string expected_cell;  // the first named cell as the copy writes it
  };
  const Case cases[] = {
      {"every part prefixed",
       testing::prefixed_workbook(
           R"(<x:row r="1"><x:c r="A1" s="1"><x:v>45000</x:v></x:c><x:c r="B1" t="s"><x:v>0</x:v></x:c></x:row>)"
           R"(<x:row r="2"><x:c r="A2" s="2"/><x:c r="B2"><x:v>1</x:v></x:c></x:row>)",
           {"text"}),
       R"(<x:c r="A1" s="4"><x:v>45000</x:v></x:c>)"},
      {"attributes in apostrophes",
       WorkbookBuilder()
           .sheet("Sheet1",
                  "<row r='1'><c r='A1' s='1'><v>45000</v></c><c r=\"B1\" t='s'><v>0</v></c></row>"
                  "<row r='2'><c r='A2' s='2'/><c r='B2'><v>1</v></c></row>")
           .shared_strings({"text"})
           .styles(kStyles),
       R"(<c r='A1' s="4"><v>45000</v></c>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string output = dir_.file("out.xlsx");
    EngineRun r = annotate_three_changes(c.book, output);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"written\":true,\"highlightedCells\":3,\"skippedChanges\":0}\n");
    std::string sheet = content_of(read_entries(output), "xl/worksheets/sheet1.xml");
    EXPECT_NE(sheet.find(c.expected_cell), std::string::npos) << sheet;
    if (!other_reader) continue;
    EngineRun read = read_four_cells(python, output);
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, kFourCellsHighlighted);
  }
}

}  // namespace
}  // namespace vemora

namespace vemora {
namespace {

// The start tag of the cell at `address` in a worksheet part; empty (a test failure) when
// there is not exactly one.
std::string cell_tag(const std::string& sheet, const std::string& address) {
  std::vector<std::string> found;
  for (const std::string& tag : testing::start_tags(sheet, "c")) {
    if (testing::attribute_values(tag, "r") == std::vector<std::string>{address})
      found.push_back(tag);
  }
  EXPECT_EQ(found.size(), 1u) << address << " in " << sheet;
  return found.size() == 1 ? found[0] : "";
}

// White space around the equals signs of attributes, and a root that binds the spreadsheet
// namespace both as the default namespace and to a prefix: the copy highlights the named
// cells over their own formats, writes each attribute once, and opens in another reader.
TEST_F(AnnotateTest, SpacedAttributesAndANamespaceBoundTwice) {
  const char* python = "/usr/bin/python3";
  const bool other_reader = ::access(python, X_OK) == 0 &&
                            testing::run_program(python, {"-c", "import openpyxl"}).status == 0;
  std::string spaced_styles = kStyles;
  for (const char* collection : {"<fills count=", "<cellXfs count="}) {
    const size_t at = spaced_styles.find(collection);
    spaced_styles.replace(at, std::strlen(collection),
                          std::string(collection, std::strlen(collection) - 1) + " = ");
  }
  // A1 dated, B1 a shared string, A2 a bold blank, B2 a plain number.
  const std::string rows =
      R"(<row r="1"><c r="A1" s="1"><v>45000</v></c><c r="B1" t="s"><v>0</v></c></row>)"
      R"(<row r='2'><c r='A2' s='2'/><c r="B2"><v>1</v></c></row>)";
  struct Case {
    std::string name;
    WorkbookBuilder book;
    std::string styles_prefix;  // of the elements in the copy's styles part
  };
  const std::string spaced_styles_and_types =
      R"(<row r="1"><c r="A1" s = "1"><v>45000</v></c><c r="B1" t = "s"><v>0</v></c></row>)"
      R"(<row r='2'><c r='A2' s = '2'/><c r="B2"><v>1</v></c></row>)";
  const Case cases[] = {
      {"white space around the equals signs of s, t and count",
       WorkbookBuilder()
           .sheet("Sheet1", spaced_styles_and_types)
           .shared_strings({"text"})
           .styles(spaced_styles),
       ""},
      {"white space around every equals sign of the rows",
       WorkbookBuilder()
           .sheet("Sheet1", testing::with_spaced_equals(rows))
           .shared_strings({"text"})
           .styles(spaced_styles),
       ""},
      {"a worksheet root binding the namespace both as the default and to the prefix",
       WorkbookBuilder()
           .sheet_xml("Sheet1",
                      testing::prefixed_worksheet(testing::with_prefix(rows, "x"), {"x", true}))
           .shared_strings({"text"})
           .styles(kStyles),
       ""},
      {"every root binding the namespace both as the default and to the prefix",
       testing::prefixed_workbook(testing::with_prefix(rows, "x"), {"text"}, {"x", true}), "x:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string output = dir_.file("out.xlsx");
    EngineRun r = annotate_three_changes(c.book, output);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    if (r.status != 0) continue;
    EXPECT_EQ(r.out, "{\"written\":true,\"highlightedCells\":3,\"skippedChanges\":0}\n");

    // New formats after the three there are: (0, green) 3, (1, yellow) 4, (2, yellow) 5.
    std::vector<Entry> copy = read_entries(output);
    const std::string sheet = content_of(copy, "xl/worksheets/sheet1.xml");
    struct Styled {
      const char* address;
      std::vector<std::string> style;
    };
    for (const Styled& cell :
         {Styled{"A1", {"4"}}, Styled{"B1", {"3"}}, Styled{"A2", {"5"}}, Styled{"B2", {}}}) {
      EXPECT_EQ(testing::attribute_values(cell_tag(sheet, cell.address), "s"), cell.style)
          << cell.address;
    }
    const std::string styles = content_of(copy, "xl/styles.xml");
    struct Counted {
      const char* collection;
      const char* count;
    };
    for (const Counted& counted : {Counted{"fills", "4"}, Counted{"cellXfs", "6"}}) {
      std::vector<std::string> tags = testing::start_tags(styles, counted.collection);
      ASSERT_EQ(tags.size(), 1u) << styles;
      EXPECT_EQ(testing::attribute_values(tags[0], "count"),
                std::vector<std::string>{counted.count})
          << tags[0];
    }
    // The highlight of A1 copies its date format, that of A2 its bold font.
    EXPECT_NE(styles.find("<" + c.styles_prefix +
                          R"(xf numFmtId="14" fontId="0" fillId="3" borderId="0" xfId="0" )"
                          R"(applyNumberFormat="1" applyFill="1"/>)"),
              std::string::npos)
        << styles;

    if (!other_reader) continue;
    EngineRun read = read_four_cells(python, output);
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, kFourCellsHighlighted);
  }
}

}  // namespace
}  // namespace vemora

namespace vemora {
namespace {

// A1 dated, B1 a shared string, A2 a bold blank, B2 a plain number: the cells that
// read_four_cells reads.
constexpr const char* kFourCells =
    R"(<row r="1"><c r="A1" s="1"><v>45000</v></c><c r="B1" t="s"><v>0</v></c></row>)"
    R"(<row r="2"><c r="A2" s="2"/><c r="B2"><v>1</v></c></row>)";

// The parts of a package that do not parse as XML: one line "NAME: why" each, none when
// every part parses.
EngineRun ill_formed_parts(const char* python, const std::string& path) {
  const char* script = R"(
import sys, zipfile, xml.dom.minidom
with zipfile.ZipFile(sys.argv[1]) as z:
    for name in z.namelist():
        if name.endswith(('.xml', '.rels')):
            try: xml.dom.minidom.parseString(z.read(name))
            except Exception as e: print(name + ':', e)
)";
  return testing::run_program(python, {"-c", script, path});
}

// `text` with its start and end tags `<from ...>` and `</from>` named `to`.
std::string renamed(std::string text, const std::string& from, const std::string& to) {
  for (const std::string& lead : {std::string("<"), std::string("</")}) {
    for (const char* after : {" ", ">", "/"}) {
      const std::string tag = lead + from + after;
      for (size_t at = text.find(tag); at != std::string::npos;
           at = text.find(tag, at + lead.size() + to.size())) {
        text.replace(at, tag.size(), lead + to + after);
      }
    }
  }
  return text;
}

// The worksheet part that testing::worksheet_xml writes around `sheet_data`, with
// `declarations` (each with its leading space) added to the root's start tag.
std::string worksheet_declaring(std::string_view sheet_data, std::string_view declarations) {
  std::string xml = testing::worksheet_xml(sheet_data);
  xml.insert(xml.find("<worksheet") + std::strlen("<worksheet"), declarations);
  return xml;
}

// kStyles with `declarations` added to its root's start tag.
std::string styles_declaring(std::string_view declarations) {
  std::string xml = kStyles;
  xml.insert(xml.find("<styleSheet") + std::strlen("<styleSheet"), declarations);
  return xml;
}

// The part of kStyles from the start tag of `name` to its end tag, written with the prefix
// x.
std::string with_collection_prefixed(std::string styles, const std::string& name) {
  const size_t begin = styles.find("<" + name + " ");
  const std::string end_tag = "</" + name + ">";
  const size_t end = styles.find(end_tag) + end_tag.size();
  return styles.replace(begin, end - begin,
                        testing::with_prefix(styles.substr(begin, end - begin), "x"));
}

// What every annotation test below checks of a copy of the four cells highlighted by
// annotate_three_changes: the document, the texts each part holds, the count of each
// collection, every part parsing as XML, and another reader seeing the highlights over the
// cells' own formats.
struct Expected {
  std::vector<std::string> sheet;   // texts the copy's worksheet holds
  std::vector<std::string> styles;  // texts the copy's styles part holds
};

class AnnotateSpellingTest : public AnnotateTest {
 protected:
  void expect_four_cells_highlighted(const WorkbookBuilder& book, const Expected& expected) {
    const char* python = "/usr/bin/python3";
    const bool other_reader = ::access(python, X_OK) == 0 &&
                              testing::run_program(python, {"-c", "import openpyxl"}).status == 0;
    std::string output = dir_.file("out.xlsx");
    EngineRun r = annotate_three_changes(book, output);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    if (r.status != 0) return;
    EXPECT_EQ(r.out, "{\"written\":true,\"highlightedCells\":3,\"skippedChanges\":0}\n");
    std::vector<Entry> copy = read_entries(output);
    const std::string sheet = content_of(copy, "xl/worksheets/sheet1.xml");
    for (const std::string& text : expected.sheet)
      EXPECT_NE(sheet.find(text), std::string::npos) << text << "\n" << sheet;
    const std::string styles = content_of(copy, "xl/styles.xml");
    for (const std::string& text : expected.styles)
      EXPECT_NE(styles.find(text), std::string::npos) << text << "\n" << styles;
    for (const auto& [collection, count] : {std::pair{"fills", "4"}, std::pair{"cellXfs", "6"}}) {
      std::vector<std::string> tags = testing::start_tags(styles, collection);
      ASSERT_EQ(tags.size(), 1u) << styles;
      EXPECT_EQ(testing::attribute_values(tags[0], "count"), std::vector<std::string>{count})
          << tags[0];
    }
    if (!other_reader) return;
    EngineRun parsed = ill_formed_parts(python, output);
    EXPECT_EQ(parsed.status, 0) << parsed.err;
    EXPECT_EQ(parsed.out, "");
    EngineRun read = read_four_cells(python, output);
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, kFourCellsHighlighted);
  }
};

// Elements are found by their local name whatever prefix they are written with, as the
// workbook reader finds them; a rewritten element keeps its prefix, and an added one takes
// its parent's.
TEST_F(AnnotateSpellingTest, ElementsAreFoundByTheirLocalNameWhateverThePrefix) {
  const std::string ns(testing::kSpreadsheetNs);
  const std::string bind_x = " xmlns:x=\"" + ns + "\"";
  // The highlight of A2 (bold, changed) is the last format added.
  const std::string last_format =
      R"(xf numFmtId="0" fontId="1" fillId="3" borderId="0" xfId="0" applyFont="1" applyFill="1"/>)";
  const std::string fills = std::string(kMovedCellFill) + std::string(kChangedCellFill);
  struct Case {
    std::string name;
    WorkbookBuilder book;
    Expected expected;
  };
  const Case cases[] = {
      {"a styles root binding the namespace twice, its collections without the prefix",
       WorkbookBuilder()
           .sheet("Sheet1", kFourCells)
           .shared_strings({"text"})
           .styles(renamed(styles_declaring(bind_x), "styleSheet", "x:styleSheet")),
       {{}, {fills + "</fills>", "<" + last_format + "</cellXfs>"}}},
      {"an unprefixed styles root, its fills and formats with the prefix",
       WorkbookBuilder()
           .sheet("Sheet1", kFourCells)
           .shared_strings({"text"})
           .styles(with_collection_prefixed(
               with_collection_prefixed(styles_declaring(bind_x), "fills"), "cellXfs")),
       {{},
        {testing::with_prefix(fills, "x") + "</x:fills>", "<x:" + last_format + "</x:cellXfs>"}}},
      {"cells without the prefix in the prefixed rows of a root binding the namespace twice",
       WorkbookBuilder()
           .sheet_xml("Sheet1",
                      testing::prefixed_worksheet(renamed(kFourCells, "row", "x:row"), {"x", true}))
           .shared_strings({"text"})
           .styles(kStyles),
       {{R"(<x:row r="1"><c r="A1" s="4"><v>45000</v></c><c r="B1" t="s" s="3"><v>0</v></c></x:row>)",
         R"(<x:row r="2"><c r="A2" s="5"/>)"},
        {}}},
      {"an unprefixed worksheet root whose sheetData element has the prefix",
       WorkbookBuilder()
           .sheet_xml("Sheet1",
                      renamed(worksheet_declaring(kFourCells, bind_x), "sheetData", "x:sheetData"))
           .shared_strings({"text"})
           .styles(kStyles),
       {{R"(<x:sheetData><row r="1"><c r="A1" s="4"><v>45000</v></c>)"}, {}}},
      {"a prefixed worksheet root whose sheetData element has none",
       WorkbookBuilder()
           .sheet_xml("Sheet1", renamed(testing::prefixed_worksheet(kFourCells, {"x", true}),
                                        "x:sheetData", "sheetData"))
           .shared_strings({"text"})
           .styles(kStyles),
       {{R"(<sheetData><row r="1"><c r="A1" s="4"><v>45000</v></c>)"}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_four_cells_highlighted(c.book, c.expected);
  }
}

// A style index written with a character reference is refused as the comparison refuses
// it: the same error line and status, and no copy.
TEST_F(AnnotateSpellingTest, StyleIndexWithACharacterReferenceFailsAsTheComparisonDoes) {
  for (const char* one : {"&#49;", "&#x31;"}) {
    SCOPED_TRACE(one);
    std::string rows = kFourCells;
    rows.replace(rows.find("s=\"1\""), 5, std::string("s=\"") + one + "\"");
    WorkbookBuilder book;
    book.sheet("Sheet1", rows).shared_strings({"text"}).styles(kStyles);
    std::string output = dir_.file("out.xlsx");
    EngineRun r = annotate_three_changes(book, output);
    const std::string source = dir_.file("book.xlsx");
    EngineRun compared = run_engine({"compare-xlsx", source, source});
    EXPECT_EQ(compared.status, 1);
    EXPECT_EQ(compared.err, "vemora-engine: invalid digit found in string\n");
    EXPECT_EQ(r.status, compared.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, compared.err);
    EXPECT_EQ(listing(dir_.path()), (std::vector<std::string>{"book.xlsx", "changes.json"}));
  }
}

// A ">" inside a quoted attribute value does not end a start tag, and an element whose name
// only begins like a cell's (`<c-x>`, `<c.1>`) is no cell.
TEST_F(AnnotateSpellingTest, GreaterThanSignsInAttributeValuesAndElementsNamedLikeCells) {
  const std::string bind_y = " xmlns:y=\"urn:y\"";
  std::string gt_cells = kFourCells;
  gt_cells.replace(gt_cells.find(R"(<c r="B1" t="s">)"), 16, R"(<c r="B1" y:n="a>b" t="s">)");
  gt_cells.replace(gt_cells.find(R"(<c r="A2" s="2"/>)"), 17, R"(<c r="A2" y:n="a>b" s="2"/>)");
  std::string gt_format = styles_declaring(bind_y);
  const std::string date = R"(xfId="0" applyNumberFormat="1"/>)";
  gt_format.replace(gt_format.find(date), date.size(),
                    R"(xfId="0" y:n="a>b" applyNumberFormat="1"/>)");
  std::string named_like_cells = kFourCells;
  named_like_cells.insert(named_like_cells.find("</row>"), R"(<c.1 n="2"></c.1>)");
  named_like_cells.insert(named_like_cells.find(R"(<c r="B1")"), R"(<c-x n="1"/>)");
  struct Case {
    std::string name;
    WorkbookBuilder book;
    Expected expected;
  };
  const Case cases[] = {
      {"cell attributes holding > before the type and the style",
       WorkbookBuilder()
           .sheet_xml("Sheet1", worksheet_declaring(gt_cells, bind_y))
           .shared_strings({"text"})
           .styles(kStyles),
       {{R"(<c r="B1" y:n="a>b" t="s" s="3"><v>0</v></c>)", R"(<c r="A2" y:n="a>b" s="5"/>)"}, {}}},
      {"a cell format attribute holding >",
       WorkbookBuilder().sheet("Sheet1", kFourCells).shared_strings({"text"}).styles(gt_format),
       {{R"(<c r="A1" s="4"><v>45000</v></c>)"},
        {R"(<xf numFmtId="14" fontId="0" fillId="0" borderId="0" xfId="0" y:n="a>b" applyNumberFormat="1"/>)"}}},
      {"elements whose names begin like a cell's",
       WorkbookBuilder().sheet("Sheet1", named_like_cells).shared_strings({"text"}).styles(kStyles),
       {{R"(<c r="A1" s="4"><v>45000</v></c><c-x n="1"/><c r="B1" t="s" s="3"><v>0</v></c><c.1 n="2"></c.1></row>)"},
        {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_four_cells_highlighted(c.book, c.expected);
  }
}

}  // namespace
}  // namespace vemora
