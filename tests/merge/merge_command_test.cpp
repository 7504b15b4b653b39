// merge-xlsx-three-way end to end: the real binary on three small workbooks, its document,
// the merged package read back (by the engine's own readers, and once by another reader),
// the output path left alone while conflicts are open, and every refusal and error line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/zip_reader.hpp"
#include "testing/assert_ok.hpp"
#include "testing/merge_readback.hpp"
#include "testing/package_builder.hpp"
#include "testing/public_shapes.hpp"
#include "testing/run_engine.hpp"
#include "testing/same_document.hpp"
#include "testing/start_tags.hpp"

namespace vemora {
namespace {

using testing::another_reader;
using testing::directory_names;
using testing::EngineRun;
using testing::PackageBuilder;
using testing::parsed_by_another_reader;
using testing::part_of;
using testing::path_exists;
using testing::read_file;
using testing::run_engine;
using testing::run_program;
using testing::RunOptions;
using testing::sheet_formulas;
using testing::sheet_values;
using testing::value_lines;
using testing::Values;
using testing::WorkbookBuilder;

// The part that holds Sheet1. A conflict key is a part name, a bar, and either a cell reference or
// "*" for the whole part, such as "xl/worksheets/sheet1.xml|A2".
constexpr const char* kSheet = "xl/worksheets/sheet1.xml";

// Builds the document a merge is expected to print, with its closing newline. `conflicts` are bare
// keys that get their quotes here, without escaping; `structural` is pasted as ready JSON, so a
// caller passes a whole object or nothing. doc(true, 2, 2, 0) means an output was written with two
// parts and two cells taken over by the merge and no choice applied.
std::string doc(bool written, int parts, int cells, int resolved,
                const std::vector<std::string>& conflicts = {},
                const std::string& structural = "") {
  std::string out = std::string("{\"written\":") + (written ? "true" : "false") +
                    ",\"autoMergedParts\":" + std::to_string(parts) +
                    ",\"autoMergedCells\":" + std::to_string(cells) +
                    ",\"resolvedConflicts\":" + std::to_string(resolved) + ",\"conflicts\":[";
  for (size_t i = 0; i < conflicts.size(); ++i) out += (i ? ",\"" : "\"") + conflicts[i] + "\"";
  return out + "],\"structuralConflicts\":[" + structural + "]}\n";
}

// The value goes in unescaped and the cell has no type, so it is a number to a reader. Text cells
// are made by shared().
std::string cell(const std::string& ref, const std::string& value) {
  return "<c r=\"" + ref + "\"><v>" + value + "</v></c>";
}

// `index` counts in the string table of the version the cell is written for. The same text may
// have different indexes in base, ours and theirs, and the tests rely on that to see whether the
// merge compares texts instead of numbers.
std::string shared(const std::string& ref, int index) {
  return "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(index) + "</v></c>";
}

// Rows 1 to 4 with numbers in A to C; `replaced` swaps whole rows.
std::string rows(const std::map<int, std::string>& replaced = {}) {
  // Row r holds r, r * 10 and r * 100, so row 3 is A3 = 3, B3 = 30, C3 = 300 and a value read back
  // tells which row it came from. A replacement is pasted as it stands: its own r attribute has to
  // match the key, and keys outside 1 to 4 have no effect.
  std::string out;
  for (int r = 1; r <= 4; ++r) {
    auto it = replaced.find(r);
    if (it != replaced.end()) {
      out += it->second;
      continue;
    }
    std::string n = std::to_string(r);
    out += "<row r=\"" + n + "\">" + cell("A" + n, n) + cell("B" + n, n + "0") +
           cell("C" + n, n + "00") + "</row>";
  }
  return out;
}

std::string row(int r, const std::string& cells) {
  return "<row r=\"" + std::to_string(r) + "\">" + cells + "</row>";
}

// Adds nothing to the base fixture; it gives the suite its name and is the class that
// MergeSpellingTest below extends. The tests reach merge(), merge_packages(), book(), write(),
// out() and dir_ through it.
class MergeCommandTest : public testing::MergeRunTest {};

// Row 1 is changed on both sides but in different cells, A1 by ours and B1 by theirs, so it has to
// be merged cell by cell without a conflict. The counts cover what came over from theirs: A1,
// which ours changed itself, is not among the two cells.
TEST_F(MergeCommandTest, EachSideKeepsItsOwnChanges) {
  WorkbookBuilder base, ours, theirs;
  base.sheet("Sheet1", rows()).shared_strings({"a"}).styles("<styleSheet/>");
  ours.sheet("Sheet1", rows({{1, row(1, cell("A1", "11") + cell("B1", "10") + cell("C1", "100"))}}))
      .shared_strings({"a"})
      .styles("<styleSheet/>");
  theirs
      .sheet("Sheet1", rows({{1, row(1, cell("A1", "1") + cell("B1", "99") + cell("C1", "100"))},
                             {3, row(3, cell("A3", "3") + shared("B3", 0) + cell("C3", "300"))}}))
      .shared_strings({"a"})
      .styles("<styleSheet x=\"1\"/>");
  EngineRun r = merge(base, ours, theirs);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The styles part and the string table; B1 and B3 from theirs.
  EXPECT_SAME_DOCUMENT(r.out, doc(true, 2, 2, 0));
  // sheet_values gives the text behind a shared string, so B3 reads "a" and not its index 0. C4
  // stands for the cells no side touched.
  std::map<std::string, std::string> values = sheet_values(out());
  EXPECT_EQ(values["A1"], "11");
  EXPECT_EQ(values["B1"], "99");
  EXPECT_EQ(values["B3"], "a");
  EXPECT_EQ(values["C4"], "400");
  EXPECT_EQ(part_of(out(), "xl/styles.xml"), "<styleSheet x=\"1\"/>");

  // Entries in ascending byte order of their names, all dated 1980-01-01 00:00:00.
  std::string bytes = read_file(out());
  Result<zip::Archive> archive = zip::Archive::open_memory(bytes);
  ASSERT_OK(archive);
  std::vector<std::string> names;
  for (const zip::EntryInfo& e : archive->entries()) names.push_back(e.name);
  // Byte order puts "[" (0x5B) before "_" (0x5F) and both before lower-case letters, which is why
  // [Content_Types].xml leads and xl/_rels comes before xl/sharedStrings.xml.
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels",
                                             "xl/_rels/workbook.xml.rels", "xl/sharedStrings.xml",
                                             "xl/styles.xml", "xl/workbook.xml", kSheet}));
  // The dates are checked in the raw bytes. In a central directory record the time and date are
  // the four bytes at offset 12. The date packs year - 1980, month and day as 0 * 512 + 1 * 32 + 1
  // = 0x0021, little-endian 21 00, after two zero bytes for midnight.
  size_t headers = 0;
  for (size_t at = bytes.find("PK\x01\x02"); at != std::string::npos;
       at = bytes.find("PK\x01\x02", at + 4)) {
    ++headers;
    EXPECT_EQ(bytes.substr(at + 12, 4), std::string("\0\0\x21\0", 4))
        << "central record " << headers;
  }
  // The local header in front of an entry's data repeats the time and date, two bytes earlier than
  // the central record does: at offset 10.
  for (size_t at = bytes.find("PK\x03\x04"); at != std::string::npos;
       at = bytes.find("PK\x03\x04", at + 4))
    EXPECT_EQ(bytes.substr(at + 10, 4), std::string("\0\0\x21\0", 4));
  // One central record was found for each entry the reader listed, so the date loop above did not
  // pass by finding nothing.
  EXPECT_EQ(headers, names.size());
}

// Goes through the three-way decision for a part that is merged as a whole. A side that equals
// base gives way to the other, two equal sides agree, and two different changes are a conflict
// under "docProps/custom.xml|*". The first count rises when theirs' change is taken, deletions
// included, and stays 0 when ours' version stands.
TEST_F(MergeCommandTest, WholePartsAreTakenFromTheSideThatChangedThem) {
  constexpr const char* kPart = "docProps/custom.xml";
  using Part = std::optional<std::string>;
  // An empty Part means the package lacks the part, and empty `resolutions` means no resolutions
  // file is passed. An empty `written` has two readings, settled by `document`: the part is absent
  // from the output, or no output exists.
  struct Case {
    const char* name;
    Part base, ours, theirs;
    std::optional<std::string> resolutions;
    Part written;  // the part in the output, when an output is written
    std::string document;
  };
  const std::string key = std::string(kPart) + "|*";
  // The resolved cases show both accepted shapes of the resolutions: an object with "choices", and
  // an array of objects that map keys directly. Choosing a side that deleted the part removes it
  // from the output, and choosing base brings back "b", which neither side has any more. A choice
  // counts as a resolved conflict, not as an automatically merged part.
  const std::vector<Case> cases = {
      {"only theirs changed it", "b", "b", "t", {}, "t", doc(true, 1, 0, 0)},
      {"only ours changed it", "b", "o", "b", {}, "o", doc(true, 0, 0, 0)},
      {"only theirs deleted it", "b", "b", {}, {}, {}, doc(true, 1, 0, 0)},
      {"only ours deleted it", "b", {}, "b", {}, {}, doc(true, 0, 0, 0)},
      {"both deleted it", "b", {}, {}, {}, {}, doc(true, 0, 0, 0)},
      {"theirs added it", {}, {}, "t", {}, "t", doc(true, 1, 0, 0)},
      {"both added it alike", {}, "x", "x", {}, "x", doc(true, 0, 0, 0)},
      {"both added it differently", {}, "o", "t", {}, {}, doc(false, 0, 0, 0, {key})},
      {"ours changed and theirs deleted it", "b", "o", {}, {}, {}, doc(false, 0, 0, 0, {key})},
      {"the same resolved to theirs",
       "b",
       "o",
       {},
       "{\"choices\":{\"" + key + "\":\"theirs\"}}",
       {},
       doc(true, 0, 0, 1)},
      {"the same resolved to base",
       "b",
       "o",
       {},
       "{\"choices\":{\"" + key + "\":\"base\"}}",
       "b",
       doc(true, 0, 0, 1)},
      {"the same resolved to ours",
       "b",
       "o",
       {},
       "[{\"" + key + "\":\"ours\"}]",
       "o",
       doc(true, 0, 0, 1)},
      {"a choice in other letter case is no choice",
       "b",
       "o",
       {},
       "{\"choices\":{\"" + key + "\":\"Theirs\"}}",
       {},
       doc(false, 0, 0, 0, {key})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(out().c_str());
    // The three packages differ in this one part; the worksheet is the same in each, so the counts
    // of a case come from the part alone.
    auto with = [&](const Part& part) {
      PackageBuilder p = book(rows()).package();
      if (part) p.add(kPart, *part);
      return p;
    };
    EngineRun r = merge_packages(with(c.base), with(c.ours), with(c.theirs), c.resolutions);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_SAME_DOCUMENT(r.out, c.document);
    // The expected document decides what is checked. A written merge must hold the part exactly as
    // `written` says, where an empty optional matches a part that is not there, and an unchanged
    // worksheet. Otherwise no file may exist, which proves something because the previous case's
    // output was unlinked at the top of the loop.
    if (c.document.starts_with("{\"written\":true")) {
      EXPECT_EQ(part_of(out(), kPart), c.written);
      EXPECT_EQ(part_of(out(), kSheet), testing::worksheet_xml(rows()));
    } else {
      EXPECT_FALSE(path_exists(out()));
    }
  }
}

// Ours stores its entries uncompressed. The workbook part's content comes from theirs, yet it is
// written with the method of ours' entry of that name. The two docProps parts exist in theirs
// alone and keep the methods they have there: stored for app.xml, deflated for core.xml. These
// three are the merged parts counted.
TEST_F(MergeCommandTest, CompressionMethodComesFromOursThenTheirs) {
  PackageBuilder base = book(rows()).package();
  PackageBuilder ours = book(rows()).method(zip::kMethodStored).package();
  PackageBuilder theirs = book(rows()).package();
  theirs.set("xl/workbook.xml", "<workbook changed=\"1\"/>");
  theirs.add_stored("docProps/app.xml", "<app/>");
  theirs.add("docProps/core.xml", "<core/>");
  EngineRun r = merge_packages(base, ours, theirs);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_SAME_DOCUMENT(r.out, doc(true, 3, 0, 0));
  Result<zip::Archive> archive = zip::Archive::open_file(out());
  ASSERT_OK(archive);
  std::map<std::string, uint16_t> methods;
  for (const zip::EntryInfo& e : archive->entries()) methods[e.name] = e.method;
  EXPECT_EQ(methods,
            (std::map<std::string, uint16_t>{{"[Content_Types].xml", zip::kMethodStored},
                                             {"_rels/.rels", zip::kMethodStored},
                                             {"docProps/app.xml", zip::kMethodStored},
                                             {"docProps/core.xml", zip::kMethodDeflated},
                                             {"xl/_rels/workbook.xml.rels", zip::kMethodStored},
                                             {"xl/workbook.xml", zip::kMethodStored},
                                             {kSheet, zip::kMethodStored}}));
  EXPECT_EQ(part_of(out(), "xl/workbook.xml"), "<workbook changed=\"1\"/>");
}

TEST_F(MergeCommandTest, EntriesTakenWholeKeepTheirCompressedBytes) {
  // Deflated at level 1, which the writer's own level would not reproduce.
  std::string text;
  // Repetitive text, its numbers starting over after 37 items, so that it compresses and different
  // levels give different sizes.
  for (int i = 0; i < 2000; ++i) text += "<item n=\"" + std::to_string(i % 37) + "\"/>";
  auto package = [&](const std::string& changed) {
    testing::RawArchive a;
    for (const char* name : {"a.xml", "b.xml"}) {
      // Compares text, not pointers: b.xml gets the content passed in and a.xml the common text,
      // so theirs differs from the other two packages in b.xml alone.
      std::string content = name == std::string("b.xml") ? changed : text;
      testing::RawEntry e = testing::raw_entry(name, content);
      // Swaps the entry's data for a level 1 stream. The compressed size has to be set along with
      // it, since the headers would otherwise announce another length than the data has.
      e.data = testing::deflate_raw(content, 1);
      e.compressed_size = e.data.size();
      a.entries.push_back(e);
    }
    return a.build();
  };
  std::string base = dir_.write_file("base.xlsx", package(text));
  std::string ours = dir_.write_file("ours.xlsx", package(text));
  std::string theirs = dir_.write_file("theirs.xlsx", package(text + "<more/>"));
  EngineRun r = run_engine({"merge-xlsx-three-way", base, ours, theirs, out()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_SAME_DOCUMENT(r.out, doc(true, 1, 0, 0));
  Result<zip::Archive> merged = zip::Archive::open_file(out());
  Result<zip::Archive> theirs_archive = zip::Archive::open_file(theirs);
  ASSERT_OK(merged);
  ASSERT_OK(theirs_archive);
  ASSERT_EQ(merged->size(), 2u);
  // a.xml is the same in all three inputs and b.xml is taken from theirs, so theirs' entries can
  // stand as the expectation for both.
  for (size_t i = 0; i < 2; ++i) {
    const zip::EntryInfo& written = merged->entry(i);
    const zip::EntryInfo& source = theirs_archive->entry(i);
    SCOPED_TRACE(written.name);
    EXPECT_EQ(written.name, source.name);
    EXPECT_EQ(written.compressed_size, source.compressed_size);
    EXPECT_EQ(written.crc32, source.crc32);
    // Guards the test itself: compressing the content again at the default level gives another
    // size. The equal sizes above are therefore evidence that the stream was copied and not made
    // anew.
    EXPECT_NE(written.compressed_size, testing::deflate_raw(i ? text + "<more/>" : text).size());
  }
  EXPECT_EQ(part_of(out(), "b.xml"), text + "<more/>");
}

// With three equal inputs the output parts must equal the input parts byte for byte. That includes
// the string table, although the document counts it as one merged part: rebuilding it from equal
// tables gives the same bytes.
TEST_F(MergeCommandTest, UnchangedInputsAreCopied) {
  WorkbookBuilder w;
  w.sheet("Sheet1", rows({{2, row(2, shared("A2", 1) + shared("B2", 0))}}))
      .shared_strings({"x", "y"});
  EngineRun r = merge(w, w, w);
  ASSERT_EQ(r.status, 0) << r.err;
  // The rebuilt string table always counts.
  EXPECT_SAME_DOCUMENT(r.out, doc(true, 1, 0, 0));
  PackageBuilder package = w.package();
  for (const PackageBuilder::Part& p : package.parts()) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(part_of(out(), p.name), p.bytes);
  }
}

// Both sides change A2, to -1 and -2, while B2 is changed by theirs alone, to 21. One row thus
// holds a conflict and a cell that merges by itself.
TEST_F(MergeCommandTest, CellConflictsAndTheirResolutions) {
  WorkbookBuilder base = book(rows());
  WorkbookBuilder ours =
      book(rows({{2, row(2, cell("A2", "-1") + cell("B2", "20") + cell("C2", "200"))}}));
  WorkbookBuilder theirs =
      book(rows({{2, row(2, cell("A2", "-2") + cell("B2", "21") + cell("C2", "200"))}}));
  const std::string key = std::string(kSheet) + "|A2";
  {
    SCOPED_TRACE("open");
    // An earlier file stands at the output path, so the test can tell "left alone" from "not
    // created". The run still ends with status 0: an open conflict is a result and not an error,
    // and the mergeable cell B2 is counted even though nothing is written.
    dir_.write_file("out.xlsx", "earlier output");
    EngineRun r = merge(base, ours, theirs);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_SAME_DOCUMENT(r.out, doc(false, 0, 1, 0, {key}));
    EXPECT_EQ(read_file(out()), "earlier output");
  }
  struct Case {
    const char* choice;
    const char* a2;
  };
  // Each choice settles A2 and leaves B2 at theirs' 21, because a cell's resolution does not
  // decide its neighbours. The extra key "other|*" matches no conflict; it neither fails the run
  // nor raises the count of resolved conflicts above 1.
  for (const Case& c : {Case{"ours", "-1"}, Case{"theirs", "-2"}, Case{"base", "2"}}) {
    SCOPED_TRACE(c.choice);
    EngineRun r =
        merge(base, ours, theirs,
              "{\"choices\":{\"" + key + "\":\"" + c.choice + "\",\"other|*\":\"ours\"}}");
    EXPECT_EQ(r.status, 0);
    EXPECT_SAME_DOCUMENT(r.out, doc(true, 0, 1, 1));
    std::map<std::string, std::string> values = sheet_values(out());
    EXPECT_EQ(values["A2"], c.a2);
    EXPECT_EQ(values["B2"], "21");
  }
}

TEST_F(MergeCommandTest, ShiftedRowsMakeTheWorksheetOneConflict) {
  WorkbookBuilder base = book(rows());
  std::string inserted =
      row(1, cell("A1", "1") + cell("B1", "10") + cell("C1", "100")) + row(2, cell("A2", "new"));
  // Writes base rows 2 to 4 one row lower, below the inserted row 2. Base row 2 becomes row 3 with
  // A3 = 2, B3 = 20 and C3 = 200: the references move and the values stay.
  for (int r = 2; r <= 4; ++r) {
    std::string n = std::to_string(r), m = std::to_string(r + 1);
    inserted += row(r + 1, cell("A" + m, n) + cell("B" + m, n + "0") + cell("C" + m, n + "00"));
  }
  WorkbookBuilder ours = book(inserted);
  WorkbookBuilder theirs =
      book(rows({{4, row(4, cell("A4", "4") + cell("B4", "44") + cell("C4", "400"))}}));
  const std::string shift =
      std::string("{\"part\":\"") + kSheet + "\",\"side\":\"ours\",\"axis\":\"row\",\"at\":2}";
  // Once ours has moved its rows, theirs' B4 no longer names the same row in both versions, so the
  // conflict key covers the whole sheet and no cell is merged. The structural entry says which
  // side shifted and where: a row put in at 2.
  const std::string key = std::string(kSheet) + "|*";
  EngineRun r = merge(base, ours, theirs);
  EXPECT_EQ(r.status, 0);
  EXPECT_SAME_DOCUMENT(r.out, doc(false, 0, 0, 0, {key}, shift));
  EXPECT_FALSE(path_exists(out()));

  // The choice takes theirs' worksheet as a whole, so B4 is 44 and ours' inserted row is gone. The
  // shift is still reported, although the conflict it caused is resolved.
  r = merge(base, ours, theirs, "{\"choices\":{\"" + key + "\":\"theirs\"}}");
  EXPECT_SAME_DOCUMENT(r.out, doc(true, 0, 0, 1, {}, shift));
  EXPECT_EQ(sheet_values(out())["B4"], "44");
}

TEST_F(MergeCommandTest, SharedStringsAreUnitedAndRenumbered) {
  WorkbookBuilder base, ours, theirs;
  base.sheet("Sheet1", row(1, shared("A1", 0) + shared("B1", 1))).shared_strings({"A", "B"});
  // Ours changes B1 to C, theirs changes A1 to D; each numbers its table its own way.
  ours.sheet("Sheet1", row(1, shared("A1", 0) + shared("B1", 1))).shared_strings({"A", "C"});
  theirs.sheet("Sheet1", row(1, shared("A1", 1) + shared("B1", 0))).shared_strings({"B", "D"});
  EngineRun r = merge(base, ours, theirs);
  ASSERT_EQ(r.status, 0) << r.err;
  // One part for the rebuilt table and one cell, A1 from theirs. B1 was changed by ours and is not
  // counted.
  EXPECT_SAME_DOCUMENT(r.out, doc(true, 1, 1, 0));
  std::optional<std::string> table = part_of(out(), "xl/sharedStrings.xml");
  ASSERT_TRUE(table);
  // The merged table keeps base's items first, then those ours adds, then those theirs adds: A, B,
  // C, D. "B" stays although no cell of the merged sheet uses it. A1 therefore becomes index 3 and
  // B1 index 2, numbers that none of the inputs used for these cells.
  EXPECT_NE(table->find("count=\"4\" uniqueCount=\"4\"><si><t>A</t></si><si><t>B</t></si>"
                        "<si><t>C</t></si><si><t>D</t></si></sst>"),
            std::string::npos)
      << *table;
  EXPECT_EQ(part_of(out(), kSheet),
            testing::worksheet_xml(row(1, shared("A1", 3) + shared("B1", 2))));
  std::map<std::string, std::string> values = sheet_values(out());
  EXPECT_EQ(values, (std::map<std::string, std::string>{{"A1", "D"}, {"B1", "C"}}));
}

TEST_F(MergeCommandTest, OutputMustNotNameAnInput) {
  WorkbookBuilder w = book(rows());
  std::string base = write("base.xlsx", w);
  std::string ours = write("ours.xlsx", w);
  std::string theirs = write("theirs.xlsx", w);
  // A symbolic link to ours and a hard link to theirs: two output names that look unrelated to the
  // inputs but lead to their files. Comparing path text would miss both.
  ASSERT_EQ(::symlink(ours.c_str(), dir_.file("link.xlsx").c_str()), 0);
  ASSERT_EQ(::link(theirs.c_str(), dir_.file("hard.xlsx").c_str()), 0);
  const std::string before = read_file(base);
  struct Case {
    const char* name;
    std::vector<std::string> paths;  // base, ours, theirs, output
  };
  // In the case of the missing base there is no file whose identity could be compared, so equal
  // paths alone have to be enough. It also shows the order of the checks: this refusal comes
  // before the error for a base that cannot be opened.
  const std::vector<Case> cases = {
      {"the base path itself", {base, ours, theirs, base}},
      {"a doubled separator", {base, ours, theirs, dir_.path() + "//base.xlsx"}},
      {"a \".\" component", {base, ours, theirs, dir_.path() + "/./ours.xlsx"}},
      {"a missing base named twice",
       {dir_.file("none.xlsx"), ours, theirs, dir_.file("none.xlsx")}},
      {"a link to ours", {base, ours, theirs, dir_.file("link.xlsx")}},
      {"a second name of theirs", {base, ours, theirs, dir_.file("hard.xlsx")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"merge-xlsx-three-way"};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    EngineRun r = run_engine(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vemora-engine: merge output must not overwrite an input workbook\n");
  }
  // The three inputs hold the same bytes, so `before` serves for ours as well, read here through
  // the link. The refusals must leave both files untouched.
  EXPECT_EQ(read_file(base), before);
  EXPECT_EQ(read_file(dir_.file("link.xlsx")), before);
  // A leading "." names a different path but the same file.
  RunOptions in_dir;
  // Running inside the directory allows relative names, where "base.xlsx" and "./base.xlsx" differ
  // as text but lead to one file.
  in_dir.working_directory = dir_.path();
  EngineRun r = run_engine(
      {"merge-xlsx-three-way", "base.xlsx", "ours.xlsx", "theirs.xlsx", "./base.xlsx"}, in_dir);
  EXPECT_EQ(r.err, "vemora-engine: merge output must not overwrite an input workbook\n");
}

TEST_F(MergeCommandTest, OutputMustNotNameTheResolutionsFile) {
  WorkbookBuilder w = book(rows());
  write("base.xlsx", w);
  write("ours.xlsx", w);
  write("theirs.xlsx", w);
  std::string resolutions =
      dir_.write_file("resolutions.json", R"({"choices":{"xl/styles.xml|*":"ours"}})");
  ASSERT_EQ(::symlink(resolutions.c_str(), dir_.file("link.json").c_str()), 0);
  ASSERT_EQ(::link(resolutions.c_str(), dir_.file("hard.json").c_str()), 0);
  const std::string before = read_file(resolutions);
  // The listing is compared after each refusal. An equal listing shows that no output, temporary
  // file or replaced link was left in the directory.
  const std::vector<std::string> files = directory_names(dir_.path());
  const char* outputs[] = {
      "resolutions.json",     // the resolutions file itself
      ".//resolutions.json",  // another spelling
      "link.json",            // a link to it
      "hard.json",            // a second name of it
  };
  RunOptions in_dir;
  in_dir.working_directory = dir_.path();
  for (const char* output : outputs) {
    SCOPED_TRACE(output);
    EngineRun r = run_engine({"merge-xlsx-three-way", "base.xlsx", "ours.xlsx", "theirs.xlsx",
                              output, "resolutions.json"},
                             in_dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vemora-engine: merge output must not overwrite the resolutions file\n");
    // The file is read through its own name after each attempt, so a write that went through the
    // symbolic or the hard link would show here too.
    EXPECT_EQ(read_file(resolutions), before);
    EXPECT_EQ(directory_names(dir_.path()), files);
  }
}

TEST_F(MergeCommandTest, ErrorLines) {
  WorkbookBuilder plain = book(rows());
  WorkbookBuilder changed = book(rows({{1, row(1, cell("A1", "9"))}}));
  WorkbookBuilder changed_too = book(rows({{2, row(2, cell("A2", "9"))}}));
  // The expected text for a damaged archive is taken from the reader itself, so the test asks that
  // the command passes that message on and does not fix its wording.
  Result<zip::Archive> not_zip = zip::Archive::open_memory("not a zip");
  ASSERT_FALSE(not_zip.ok());
  struct Case {
    const char* name;
    PackageBuilder base, ours, theirs;
    std::optional<std::string> resolutions;
    std::string message;
  };
  // Four damaged packages: a string table whose root is not closed, a cell with index 7 against a
  // table of one item, a worksheet without sheetData, and a shared-string cell whose value is "x"
  // instead of a number.
  PackageBuilder bad_table = plain.package();
  bad_table.add("xl/sharedStrings.xml", "<sst><si><t>x</t></si>");
  PackageBuilder far_index = WorkbookBuilder(plain).package();
  far_index.set(kSheet, testing::worksheet_xml(row(1, shared("A1", 7))));
  far_index.add("xl/sharedStrings.xml", "<sst><si><t>x</t></si></sst>");
  PackageBuilder no_sheet_data = plain.package();
  no_sheet_data.set(kSheet, "<worksheet/>");
  PackageBuilder no_index = WorkbookBuilder(plain).package();
  no_index.set(kSheet, testing::worksheet_xml(row(1, "<c r=\"A1\" t=\"s\"><v>x</v></c>")));
  no_index.add("xl/sharedStrings.xml", "<sst><si><t>x</t></si></sst>");
  // Empty resolutions are a file with no bytes, unlike `{}`, which passes no file at all. In
  // {"choices":{"k":1}} the offending 1 is the 17th character, as its message says. The worksheet
  // without sheetData is paired with a theirs that changed the sheet too: both sides differ from
  // base, so neither can simply be taken whole and the sheet has to be split.
  const std::vector<Case> cases = {
      {"resolutions that are empty", plain.package(), plain.package(), plain.package(), "",
       "EOF while parsing a value at line 1 column 0"},
      {"resolutions that are not UTF-8", plain.package(), plain.package(), plain.package(),
       "{\"choices\":{\"\xff\":\"ours\"}}", "stream did not contain valid UTF-8"},
      {"resolutions of the wrong shape", plain.package(), plain.package(), plain.package(),
       "{\"choices\":{\"k\":1}}",
       "invalid type: integer `1`, expected a string at line 1 column 17"},
      {"a string table without its root",
       plain.package(),
       bad_table,
       plain.package(),
       {},
       "sharedStrings.xml has no sst root"},
      {"a string index past the table",
       plain.package(),
       plain.package(),
       far_index,
       {},
       "shared-string cell index 7 is outside the table"},
      {"a shared-string value that is no index",
       plain.package(),
       plain.package(),
       no_index,
       {},
       "shared-string cell A1 has no index"},
      {"a worksheet that cannot be split",
       plain.package(),
       no_sheet_data,
       changed.package(),
       {},
       "worksheet has no sheetData element"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineRun r = merge_packages(c.base, c.ours, c.theirs, c.resolutions);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vemora-engine: " + c.message + "\n");
    // The failures, including those met while parts are being merged, must leave no file at the
    // output path.
    EXPECT_FALSE(path_exists(out()));
  }

  // Files: a missing resolutions file, a missing input, an input that is no zip archive or
  // breaks a safety limit, an output in a missing directory, and an output that a rename
  // cannot replace.
  std::string base = write("base.xlsx", plain);
  std::string ours = write("ours.xlsx", changed);
  // Ours and theirs change different rows, 1 and 2, so these two merge without a conflict. The
  // output cases below depend on that: with an open conflict nothing would be written and the
  // failure of the write would not be reached.
  std::string theirs = write("theirs.xlsx", changed_too);
  std::string junk = dir_.write_file("junk.xlsx", "not a zip");
  testing::RawArchive huge;
  huge.entries.push_back(testing::raw_entry("xl/huge.bin", "x", zip::kMethodStored));
  // The header announces 3 GiB while the entry holds a single byte. The refusal thus has to come
  // from the announced size, without unpacking anything.
  huge.entries.back().uncompressed_size = uint64_t{3} << 30;
  std::string too_large = dir_.write_file("huge.xlsx", huge.build());
  // A directory at the output path can be found there but not replaced by renaming a file over it.
  ASSERT_EQ(::mkdir(dir_.file("a-directory").c_str(), 0777), 0);
  const std::string missing = "No such file or directory (os error 2)";
  struct FileCase {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<FileCase> file_cases = {
      {"missing resolutions", {base, ours, theirs, out(), dir_.file("none.json")}, missing},
      {"missing base", {dir_.file("none.xlsx"), ours, theirs, out()}, missing},
      {"theirs is no zip archive", {base, ours, junk, out()}, not_zip.error()},
      {"a package past a safety limit",
       {base, too_large, theirs, out()},
       "workbook part is too large: xl/huge.bin"},
      {"output in a missing directory", {base, ours, theirs, dir_.file("none/out.xlsx")}, missing},
      {"output is a directory",
       {base, ours, theirs, dir_.file("a-directory")},
       "Is a directory (os error 21)"},
  };
  for (const FileCase& c : file_cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"merge-xlsx-three-way"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EngineRun r = run_engine(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vemora-engine: " + c.message + "\n");
    // The failed runs must not leave a temporary output behind. This matters most for the
    // directory case, where the failure comes when the output is put in place.
    for (const std::string& name : directory_names(dir_.path()))
      EXPECT_FALSE(name.ends_with(".tmp")) << name;
  }
  EXPECT_FALSE(path_exists(out()));
}

// Another spreadsheet reader opens the merged package and sees the merged values.
TEST_F(MergeCommandTest, AnotherReaderOpensTheMergedPackage) {
  // Without the interpreter or its openpyxl module the test is skipped and not failed, since
  // neither belongs to the engine.
  const char* python = "/usr/bin/python3";
  if (::access(python, X_OK) != 0) GTEST_SKIP() << "no " << python;
  if (run_program(python, {"-c", "import openpyxl"}).status != 0)
    GTEST_SKIP() << python << " has no openpyxl";

  WorkbookBuilder base, ours, theirs;
  base.sheet("Sheet1", rows({{1, row(1, shared("A1", 0) + cell("B1", "10"))}}))
      .shared_strings({"title"});
  // Ours gives B2 a new text. Theirs replaces the title and sets C2 to 7, with "other" in front of
  // its table, so that its index 1 means another text than ours' index 1. Copying either side's
  // numbers without moving them would show a wrong text in A1 or B2.
  ours.sheet("Sheet1", rows({{1, row(1, shared("A1", 0) + cell("B1", "10"))},
                             {2, row(2, cell("A2", "2") + shared("B2", 1) + cell("C2", "200"))}}))
      .shared_strings({"title", "ours text"});
  theirs
      .sheet("Sheet1", rows({{1, row(1, shared("A1", 1) + cell("B1", "10"))},
                             {2, row(2, cell("A2", "2") + cell("B2", "20") + cell("C2", "7"))}}))
      .shared_strings({"other", "theirs title"});
  EngineRun r = merge(base, ours, theirs);
  ASSERT_EQ(r.status, 0) << r.err;
  // One part for the string table, and the cells A1 and C2 from theirs. B2 came from ours and is
  // not counted.
  ASSERT_SAME_DOCUMENT(r.out, doc(true, 1, 2, 0));

  const std::string script =
      "import sys, openpyxl\n"
      "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
      "for ref in ('A1', 'B1', 'A2', 'B2', 'C2', 'C4'):\n"
      "    print(ref, ws[ref].value)\n";
  // The script prints one line per reference. Strings must arrive as text and numbers as numbers,
  // and C4 shows that rows after the merged ones survive.
  EngineRun py = run_program(python, {"-c", script, out()});
  EXPECT_EQ(py.status, 0) << py.err;
  EXPECT_EQ(py.out, "A1 theirs title\nB1 10\nA2 2\nB2 ours text\nC2 7\nC4 400\n");
}

}  // namespace
}  // namespace vemora

namespace vemora {
namespace {

// `prefix` includes its colon: shared_in("B2", 2, "x:") gives <x:c r="B2"
// t="s"><x:v>2</x:v></x:c>, and an empty prefix gives the same text as shared(). The prefix has to
// be bound by the root around it.
std::string shared_in(const std::string& ref, int index, const std::string& prefix) {
  return "<" + prefix + "c r=\"" + ref + "\" t=\"s\"><" + prefix + "v>" + std::to_string(index) +
         "</" + prefix + "v></" + prefix + "c>";
}

std::string number_in(const std::string& ref, const std::string& value, const std::string& prefix) {
  return "<" + prefix + "c r=\"" + ref + "\"><" + prefix + "v>" + value + "</" + prefix + "v></" +
         prefix + "c>";
}

// Prefixes the row element alone. The cells come in ready made, so a test can put unprefixed cells
// into a prefixed row.
std::string row_in(int r, const std::string& cells, const std::string& prefix) {
  return "<" + prefix + "row r=\"" + std::to_string(r) + "\">" + cells + "</" + prefix + "row>";
}

// Shapes of public workbooks that the merge reads like any other: merged end to end, the
// values read back by the engine's reader and by another reader.
TEST_F(MergeCommandTest, PublicWorkbookShapes) {
  const char* python = "/usr/bin/python3";
  // Without the other reader its half of the checks is left out, and the test still runs with the
  // engine's own reader.
  const bool other_reader =
      ::access(python, X_OK) == 0 && run_program(python, {"-c", "import openpyxl"}).status == 0;
  const std::string ns(testing::kSpreadsheetNs);
  // A table with no items whose root is one self-closing element, so there is no end tag in front
  // of which new items could be put.
  const std::string empty_table = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"" + ns +
                                  "\" count=\"0\" uniqueCount=\"0\"/>";
  const std::string macro_part = "xl/macrosheets/sheet1.xml";
  // A macro sheet has its own root element and namespace, but its cells index the same string
  // table as the worksheets do.
  auto macro_sheet = [&](int index) {
    return "<xm:macrosheet xmlns=\"" + ns +
           "\" xmlns:xm=\"http://schemas.microsoft.com/office/excel/2006/main\"><sheetData>" +
           row(1, shared("A1", index)) + "</sheetData></xm:macrosheet>";
  };
  auto with_macro = [&](WorkbookBuilder w, int index) {
    return w.part(macro_part, macro_sheet(index), "application/vnd.ms-excel.macrosheet+xml");
  };
  auto x = [](const std::string& rows_text, const std::vector<std::string>& strings) {
    return testing::prefixed_workbook(rows_text, strings);
  };

  struct Value {
    std::string part;
    std::string ref;
    std::string value;
  };
  struct Case {
    std::string name;
    WorkbookBuilder base, ours, theirs;
    std::string document;
    std::vector<Value> values;  // as both readers see them (the other one: Sheet1 only)
    std::string kept;           // a text the merged worksheet holds as written
  };
  // Attribute values may stand in apostrophes as well as in quotes, and the merge has to find r
  // and s either way.
  const std::string apostrophes =
      "<row r='1'><c r='A1'><v>1</v></c><c r='B1' s='0'><v>2</v></c>"
      "</row>";
  std::vector<Case> cases;
  // The sheets use no strings, yet the table counts as the one merged part. The cell counted is
  // B1, which theirs changed to 6.
  cases.push_back({"an empty table as one element in every version",
                   WorkbookBuilder()
                       .sheet("Sheet1", row(1, cell("A1", "1") + cell("B1", "2")))
                       .shared_strings_xml(empty_table),
                   WorkbookBuilder()
                       .sheet("Sheet1", row(1, cell("A1", "5") + cell("B1", "2")))
                       .shared_strings_xml(empty_table),
                   WorkbookBuilder()
                       .sheet("Sheet1", row(1, cell("A1", "1") + cell("B1", "6")))
                       .shared_strings_xml(empty_table),
                   doc(true, 1, 1, 0),
                   {{kSheet, "A1", "5"}, {kSheet, "B1", "6"}},
                   ""});
  // Both sides put their first text at index 0 of their own table. After the merge the two cells
  // must read different texts, so one of the two indexes has to move.
  cases.push_back(
      {"an empty table in base only, texts added on both sides",
       WorkbookBuilder().sheet("Sheet1", row(1, cell("A1", "1"))).shared_strings_xml(empty_table),
       WorkbookBuilder()
           .sheet("Sheet1", row(1, cell("A1", "1") + shared("B1", 0)))
           .shared_strings({"ours text"}),
       WorkbookBuilder()
           .sheet("Sheet1", row(1, cell("A1", "1")) + row(2, shared("A2", 0)))
           .shared_strings({"theirs text"}),
       doc(true, 1, 1, 0),
       {{kSheet, "A1", "1"}, {kSheet, "B1", "ours text"}, {kSheet, "A2", "theirs text"}},
       ""});
  // The merged table is title, ours title, other. Theirs' B2 had index 0 for "other" and must come
  // out as 2, with its x: prefix kept on the cell and on the value. A1 in theirs has index 1 but
  // still reads "title", so ours' new title wins without a conflict.
  cases.push_back({"every part prefixed",
                   x(row_in(1, shared_in("A1", 0, "x:") + number_in("B1", "10", "x:"), "x:") +
                         row_in(2, number_in("A2", "2", "x:") + number_in("B2", "20", "x:"), "x:"),
                     {"title"}),
                   x(row_in(1, shared_in("A1", 1, "x:") + number_in("B1", "10", "x:"), "x:") +
                         row_in(2, number_in("A2", "2", "x:") + number_in("B2", "20", "x:"), "x:"),
                     {"title", "ours title"}),
                   x(row_in(1, shared_in("A1", 1, "x:") + number_in("B1", "10", "x:"), "x:") +
                         row_in(2, number_in("A2", "2", "x:") + shared_in("B2", 0, "x:"), "x:"),
                     {"other", "title"}),
                   doc(true, 1, 1, 0),
                   {{kSheet, "A1", "ours title"},
                    {kSheet, "B1", "10"},
                    {kSheet, "A2", "2"},
                    {kSheet, "B2", "other"}},
                   "<x:c r=\"B2\" t=\"s\"><x:v>2</x:v></x:c></x:row></x:sheetData>"});
  // B1 says it is a shared string but has no value element, so there is no index to move and the
  // cell must pass through as written. C1 still has to be moved: theirs' index 0 means "b", which
  // the other two tables hold at index 1.
  cases.push_back(
      {"a shared-string cell without a value",
       WorkbookBuilder()
           .sheet("Sheet1", row(1, cell("A1", "1") + "<c r=\"B1\" t=\"s\"/>"))
           .shared_strings({"a", "b"}),
       WorkbookBuilder()
           .sheet("Sheet1", row(1, cell("A1", "5") + "<c r=\"B1\" t=\"s\"/>"))
           .shared_strings({"a", "b"}),
       WorkbookBuilder()
           .sheet("Sheet1", row(1, cell("A1", "1") + "<c r=\"B1\" t=\"s\"/>" + shared("C1", 0)))
           .shared_strings({"b", "a"}),
       doc(true, 1, 1, 0),
       {{kSheet, "A1", "5"}, {kSheet, "C1", "b"}},
       "<c r=\"B1\" t=\"s\"/>"});
  // No version has a string table, so no part is counted. The kept text shows how B1 is put
  // together: r stays in apostrophes as it was written, while s is written anew in quotes.
  cases.push_back({"attributes in apostrophes",
                   WorkbookBuilder().sheet("Sheet1", apostrophes),
                   WorkbookBuilder().sheet("Sheet1",
                                           "<row r='1'><c r='A1'><v>5</v></c>"
                                           "<c r='B1' s='0'><v>2</v></c></row>"),
                   WorkbookBuilder().sheet("Sheet1",
                                           "<row r='1'><c r='A1'><v>1</v></c>"
                                           "<c r='B1' s='0'><v>6</v></c></row>"),
                   doc(true, 0, 1, 0),
                   {{kSheet, "A1", "5"}, {kSheet, "B1", "6"}},
                   "<c r='B1' s=\"0\"><v>6</v></c>"});
  // Theirs' table [b, a2] makes the macro sheet's "b" index 0 instead of 1, and theirs changes A1
  // to "a2". Ours equals base, so no cell is counted. The macro sheet must still read "b"
  // afterwards, which fails if worksheets alone follow the merged table.
  cases.push_back(
      {"a macro sheet under a renumbered table",
       with_macro(
           WorkbookBuilder().sheet("Sheet1", row(1, shared("A1", 0))).shared_strings({"a", "b"}),
           1),
       with_macro(
           WorkbookBuilder().sheet("Sheet1", row(1, shared("A1", 0))).shared_strings({"a", "b"}),
           1),
       with_macro(
           WorkbookBuilder().sheet("Sheet1", row(1, shared("A1", 1))).shared_strings({"b", "a2"}),
           0),
       doc(true, 2, 0, 0),
       {{kSheet, "A1", "a2"}, {macro_part, "A1", "b"}},
       ""});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's output, so that a merge that writes nothing cannot be judged by
    // an older file.
    std::filesystem::remove(out());
    EngineRun r = merge(c.base, c.ours, c.theirs);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_SAME_DOCUMENT(r.out, c.document);
    for (const Value& v : c.values) {
      EXPECT_EQ(sheet_values(out(), v.part)[v.ref], v.value) << v.part << " " << v.ref;
    }
    if (!c.kept.empty()) {
      std::optional<std::string> sheet = part_of(out(), kSheet);
      ASSERT_TRUE(sheet.has_value());
      EXPECT_NE(sheet->find(c.kept), std::string::npos) << *sheet;
    }
    if (!other_reader) continue;
    const std::string script =
        "import sys, openpyxl\n"
        "ws = openpyxl.load_workbook(sys.argv[1])['Sheet1']\n"
        "for row in ws.iter_rows():\n"
        "    for c in row:\n"
        "        if c.value is not None: print(c.coordinate, c.value)\n";
    EngineRun py = run_program(python, {"-c", script, out()});
    EXPECT_EQ(py.status, 0) << py.err;
    // Both lists are sorted because the script walks the sheet row by row while the expectations
    // stand in the order of the case. Values of the macro sheet are left out: the script opens
    // Sheet1 alone.
    std::vector<std::string> want, got;
    for (const Value& v : c.values)
      if (v.part == kSheet) want.push_back(v.ref + " " + v.value);
    std::string line;
    std::istringstream lines(py.out);
    while (std::getline(lines, line)) got.push_back(line);
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
  }
  // The empty table that took no items is carried over as it was.
  EngineRun r = merge(cases[0].base, cases[0].ours, cases[0].theirs);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(part_of(out(), "xl/sharedStrings.xml"), empty_table);
}

}  // namespace
}  // namespace vemora

namespace vemora {
namespace {

// What another reader sees in Sheet1 of a package: one line "REF value" for every cell with
// a value, sorted, then "dimension REF" for the range its dimension element names ("none"
// without one). Empty when the reader fails (a test failure).
std::vector<std::string> read_by_another_reader(const std::string& path) {
  // The workbook is loaded twice. The normal load gives the cells; the read-only load gives the
  // range from the dimension element, and the ValueError it raises for a sheet without one becomes
  // "dimension none".
  const std::string script =
      "import sys, openpyxl\n"
      "ws = openpyxl.load_workbook(sys.argv[1])['Sheet1']\n"
      "for row in ws.iter_rows():\n"
      "    for c in row:\n"
      "        if c.value is not None: print(c.coordinate, c.value)\n"
      "ro = openpyxl.load_workbook(sys.argv[1], read_only=True)['Sheet1']\n"
      "try:\n"
      "    print('dimension', ro.calculate_dimension())\n"
      "except ValueError:\n"
      "    print('dimension none')\n";
  // The interpreter is started without a check, so callers ask another_reader() first.
  EngineRun py = run_program("/usr/bin/python3", {"-c", script, path});
  EXPECT_EQ(py.status, 0) << py.err;
  if (py.status != 0) return {};
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(py.out);
  while (std::getline(in, line)) lines.push_back(line);
  // The last line is the dimension and is kept out of the sorting, so that it stays last, as
  // reader_lines() puts it.
  if (!lines.empty()) std::sort(lines.begin(), lines.end() - 1);
  return lines;
}

// The lines read_by_another_reader gives for these cells and this dimension.
std::vector<std::string> reader_lines(const Values& values, const std::string& dimension) {
  std::vector<std::string> lines;
  // Cells with no value must not be listed in `values`: the script skips them, and an extra line
  // here would make the lists differ.
  for (const auto& [ref, value] : values) lines.push_back(ref + " " + value);
  std::sort(lines.begin(), lines.end());
  lines.push_back("dimension " + dimension);
  return lines;
}

// White space is allowed around the equals sign of an attribute, so t = "s" means the same as
// t="s". A search for the exact text t="s" would take the cell for a number and leave its index
// where it was.
std::string spaced_shared(const std::string& ref, int index, char quote = '"') {
  return "<c r=\"" + ref + "\" t = " + quote + "s" + quote + "><v>" + std::to_string(index) +
         "</v></c>";
}

// A plain table whose root writes its counts as given (`count = '2' uniqueCount = '2'`).
std::string table_with_root(const std::vector<std::string>& items, const std::string& counts) {
  // `counts` is pasted into the root as written, spaces and apostrophes included. It is not
  // checked against the number of items, so the caller has to keep the two in step.
  std::string out = "<sst xmlns=\"" + std::string(testing::kSpreadsheetNs) + "\" " + counts + ">";
  for (const std::string& item : items) out += "<si><t>" + item + "</t></si>";
  return out + "</sst>";
}

// Parts written in other valid spellings merge as their plain twins do: the document, the
// values every reader sees, a dimension widened for the rows kept from both sides, and
// nothing written twice where a part is rewritten.
TEST_F(MergeCommandTest, OtherSpellingsOfTheSameParts) {
  struct Case {
    std::string name;
    WorkbookBuilder base, ours, theirs;
    std::string document;
    Values values;                  // every cell with a value in the merged Sheet1
    std::string dimension;          // what the merged dimension element names ("none": no element)
    std::vector<std::string> kept;  // texts the merged worksheet holds as written
    bool engine_reads = true;       // the engine's own reader reads the merged sheet
  };
  // Builds the same case around a given spelling of an empty value in B1; the caller fills in the
  // name. Theirs numbers its table [b, a], so C1 still reads "a" there and the new D1 reads "b".
  // B1 has no index to move and must come out exactly as it went in.
  auto empty_value = [&](const std::string& value) {
    const std::string b1 = "<c r=\"B1\" t=\"s\">" + value + "</c>";
    return Case{
        "",
        WorkbookBuilder()
            .sheet("Sheet1", row(1, cell("A1", "1") + b1 + shared("C1", 0)))
            .shared_strings({"a", "b"}),
        WorkbookBuilder()
            .sheet("Sheet1", row(1, cell("A1", "5") + b1 + shared("C1", 0)))
            .shared_strings({"a", "b"}),
        WorkbookBuilder()
            .sheet("Sheet1", row(1, cell("A1", "1") + b1 + shared("C1", 1) + shared("D1", 0)))
            .shared_strings({"b", "a"}),
        doc(true, 1, 1, 0),
        {{"A1", "5"}, {"C1", "a"}, {"D1", "b"}},
        "none",
        {b1}};
  };
  // Base rows 1 to 5 under the dimension `dimension`; ours and theirs each append a row 6.
  auto appended = [](const std::string& dimension) {
    // Five base rows with A = r and B = r * 10. The string passed in is the whole dimension
    // element, so that the two cases differ in nothing but its quotes.
    std::string data;
    for (int r = 1; r <= 5; ++r) {
      const std::string n = std::to_string(r);
      data += row(r, cell("A" + n, n) + cell("B" + n, n + "0"));
    }
    auto version = [&](const std::string& more) {
      return WorkbookBuilder().sheet("Sheet1", data + more, "", dimension);
    };
    Values values;
    for (int r = 1; r <= 5; ++r) {
      const std::string n = std::to_string(r);
      values.push_back({"A" + n, n});
      values.push_back({"B" + n, n + "0"});
    }
    // Both sides call their new row 6. Ours' stays there and theirs' lands on row 7, so A7 is 70,
    // and the dimension has to grow from A1:B5 to A1:B7. The document counts both appended cells.
    values.push_back({"A6", "60"});
    values.push_back({"A7", "70"});
    return Case{"",
                version(""),
                version(row(6, cell("A6", "60"))),
                version(row(6, cell("A6", "70"))),
                doc(true, 0, 2, 0),
                values,
                "A1:B7",
                {}};
  };
  // Mixes quotes and apostrophes with spaced equals signs, so that both spellings occur in one
  // row.
  const std::string spaced_rows =
      testing::with_spaced_equals(row(1, cell("A1", "1") + "<c r='B1'><v>2</v></c>") +
                                  row(2, cell("A2", "3") + cell("B2", "4")));
  // The spaced rows with values replaced.
  auto edited = [&](const std::vector<std::pair<std::string, std::string>>& edits) {
    std::string data = spaced_rows;
    // Replaces the first occurrence. The values 1 to 4 occur once each in the rows, so an edit
    // reaches exactly one cell; a text that is not found would make replace() throw.
    for (const auto& [from, to] : edits) data.replace(data.find(from), from.size(), to);
    return data;
  };
  // The root binds the spreadsheet namespace to x and also as the default, so prefixed and
  // unprefixed names both mean spreadsheet elements.
  const testing::NamespaceSpelling bound_twice{"x", true};
  auto x = [](const std::string& text) { return testing::with_prefix(text, "x"); };

  std::vector<Case> cases;
  cases.push_back(empty_value("<v/>"));
  cases.back().name = "a shared-string cell whose value is the empty element";
  cases.push_back(empty_value("<v></v>"));
  cases.back().name = "a shared-string cell whose value element holds nothing";
  // The engine's own reader refuses a shared-string value element without an index.
  cases.back().engine_reads = false;
  // The merged table is a, b, z, while theirs counts z, a, b. A cell whose spaced t went unnoticed
  // would keep its old number: theirs' new A3 would stay at 0 and read "a" instead of "z".
  cases.push_back(
      {"shared-string cells with white space around the equals sign of t",
       WorkbookBuilder()
           .sheet("Sheet1", row(1, spaced_shared("A1", 0) + cell("B1", "1")) +
                                row(2, spaced_shared("A2", 1, '\'')) + row(3, cell("A3", "3")))
           .shared_strings({"a", "b"}),
       WorkbookBuilder()
           .sheet("Sheet1", row(1, spaced_shared("A1", 0) + cell("B1", "10")) +
                                row(2, spaced_shared("A2", 1, '\'')) + row(3, cell("A3", "3")))
           .shared_strings({"a", "b"}),
       // Theirs' table has an item first that the others lack: every index reads otherwise.
       WorkbookBuilder()
           .sheet("Sheet1", row(1, spaced_shared("A1", 1) + cell("B1", "1")) +
                                row(2, spaced_shared("A2", 2, '\'')) +
                                row(3, spaced_shared("A3", 0)))
           .shared_strings({"z", "a", "b"}),
       doc(true, 1, 1, 0),
       {{"A1", "a"}, {"B1", "10"}, {"A2", "b"}, {"A3", "z"}},
       "none",
       {}});
  // The merged table has three items, so its root gets new counts. If the spaced attributes were
  // missed, a second pair would be added beside the old one, which is not well-formed XML; the
  // check of the table root in the loop below looks for that.
  cases.push_back(
      {"table roots with white space around the equals signs of their counts",
       WorkbookBuilder()
           .sheet("Sheet1", row(1, shared("A1", 0) + shared("B1", 1)))
           .shared_strings_xml(table_with_root({"a", "b"}, "count = \"2\" uniqueCount = \"2\"")),
       WorkbookBuilder()
           .sheet("Sheet1", row(1, shared("A1", 0) + cell("B1", "7")))
           .shared_strings_xml(table_with_root({"a", "b"}, "count = '2' uniqueCount = '2'")),
       WorkbookBuilder()
           .sheet("Sheet1", row(1, shared("A1", 1) + shared("B1", 0)) + row(2, shared("A2", 2)))
           .shared_strings_xml(
               table_with_root({"b", "a", "c"}, "count = \"3\" uniqueCount = \"3\"")),
       doc(true, 1, 1, 0),
       {{"A1", "a"}, {"B1", "7"}, {"A2", "c"}},
       "none",
       {}});
  // Ours changes A1, theirs B1 and B2, so the rows have to be taken apart and their cells matched
  // by references written with spaces. The two cells counted are theirs'.
  cases.push_back({"rows and cells with white space around the equals signs of r",
                   WorkbookBuilder().sheet("Sheet1", spaced_rows),
                   WorkbookBuilder().sheet("Sheet1", edited({{"<v>1</v>", "<v>5</v>"}})),
                   WorkbookBuilder().sheet(
                       "Sheet1", edited({{"<v>2</v>", "<v>6</v>"}, {"<v>4</v>", "<v>8</v>"}})),
                   doc(true, 0, 2, 0),
                   {{"A1", "5"}, {"B1", "6"}, {"A2", "3"}, {"B2", "8"}},
                   "none",
                   {}});
  cases.push_back(appended("<dimension ref=\"A1:B5\"/>"));
  cases.back().name = "a dimension widened for the rows kept from both sides";
  cases.push_back(appended("<dimension ref='A1:B5'/>"));
  cases.back().name = "a dimension in apostrophes widened for the rows kept from both sides";
  // The merged table is title, ours title, other, so theirs' B2 moves from index 0 to 2 and keeps
  // its prefix. The dimension stays A1:C3, since no row was added.
  cases.push_back({"every part binding the namespace both as the default and to the prefix",
                   testing::prefixed_workbook(x(row(1, shared("A1", 0) + cell("B1", "10")) +
                                                row(2, cell("A2", "2") + cell("B2", "20"))),
                                              {"title"}, bound_twice),
                   testing::prefixed_workbook(x(row(1, shared("A1", 1) + cell("B1", "10")) +
                                                row(2, cell("A2", "2") + cell("B2", "20"))),
                                              {"title", "ours title"}, bound_twice),
                   testing::prefixed_workbook(x(row(1, shared("A1", 1) + cell("B1", "10")) +
                                                row(2, cell("A2", "2") + shared("B2", 0))),
                                              {"other", "title"}, bound_twice),
                   doc(true, 1, 1, 0),
                   {{"A1", "ours title"}, {"B1", "10"}, {"A2", "2"}, {"B2", "other"}},
                   "A1:C3",
                   {"<x:c r=\"B2\" t=\"s\"><x:v>2</x:v></x:c></x:row></x:sheetData>"}});
  // The same namespace binding without a string table in play: ours' A1 and theirs' A2 are merged,
  // and no part is counted.
  cases.push_back(
      {"a worksheet binding the namespace both as the default and to the prefix",
       WorkbookBuilder().sheet_xml(
           "Sheet1", testing::prefixed_worksheet(
                         x(row(1, cell("A1", "1") + cell("B1", "2")) + row(2, cell("A2", "3"))),
                         bound_twice)),
       WorkbookBuilder().sheet_xml(
           "Sheet1", testing::prefixed_worksheet(
                         x(row(1, cell("A1", "5") + cell("B1", "2")) + row(2, cell("A2", "3"))),
                         bound_twice)),
       WorkbookBuilder().sheet_xml(
           "Sheet1", testing::prefixed_worksheet(
                         x(row(1, cell("A1", "1") + cell("B1", "2")) + row(2, cell("A2", "9"))),
                         bound_twice)),
       doc(true, 0, 1, 0),
       {{"A1", "5"}, {"B1", "2"}, {"A2", "9"}},
       "A1:C3",
       {}});

  // The error text is checked before the status, so a failed merge shows its reason, and the
  // remaining checks are skipped because there is no output to read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(out());
    EngineRun r = merge(c.base, c.ours, c.theirs);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    if (r.status != 0) continue;
    EXPECT_SAME_DOCUMENT(r.out, c.document);
    // Looks up the listed cells one by one; a cell that should not be there is caught by the other
    // reader's full list below.
    if (c.engine_reads) {
      std::map<std::string, std::string> values = sheet_values(out());
      for (const auto& [ref, value] : c.values) EXPECT_EQ(values[ref], value) << ref;
    }
    // The value checks cannot tell a rewritten cell from a copied one, so the raw worksheet is
    // searched for the texts that must survive as they were.
    std::optional<std::string> sheet = part_of(out(), kSheet);
    ASSERT_TRUE(sheet.has_value());
    for (const std::string& text : c.kept)
      EXPECT_NE(sheet->find(text), std::string::npos) << text << "\n" << *sheet;
    // A rewritten table root counts its items once.
    if (std::optional<std::string> table = part_of(out(), "xl/sharedStrings.xml")) {
      std::vector<std::string> roots = testing::start_tags(*table, "sst");
      ASSERT_EQ(roots.size(), 1u) << *table;
      EXPECT_EQ(testing::attribute_values(roots[0], "count").size(), 1u) << roots[0];
      EXPECT_EQ(testing::attribute_values(roots[0], "uniqueCount").size(), 1u) << roots[0];
    }
    if (another_reader()) {
      EXPECT_EQ(read_by_another_reader(out()), reader_lines(c.values, c.dimension));
    }
  }
}

// Versions that name the spreadsheet elements with different prefixes: a sheet that a side
// shifted stays one whole-part conflict, as it does when the prefixes agree, and the
// version chosen for it is written whole.
TEST_F(MergeCommandTest, ShiftedSheetsUnderDifferentPrefixesAreDecidedWhole) {
  // Base rows 1 to 6 with a shared string in A1; theirs inserts a row at 3 (base rows 3 to
  // 6 are its rows 4 to 7) and numbers its table otherwise; ours edits B5.
  auto data = [](int inserted_at, const std::string& b5, int a1) {
    // `r` counts base rows and `at` the rows as written. With inserted_at 3, row 3 gets the single
    // cell A3 = 999 and base row 3 goes to row 4, up to base row 6 on row 7. 0 matches no row and
    // inserts nothing. `b5` belongs to base row 5, wherever it lands.
    std::string out = row(1, shared("A1", a1) + cell("B1", "10"));
    for (int r = 2, at = 2; r <= 6; ++r, ++at) {
      if (r == inserted_at) {
        out += row(at, cell("A" + std::to_string(at), "999"));
        ++at;
      }
      const std::string n = std::to_string(r), m = std::to_string(at);
      out += row(at, cell("A" + m, n) + cell("B" + m, r == 5 ? b5 : n + "0"));
    }
    return out;
  };
  auto version = [](const std::string& rows_text, const std::vector<std::string>& strings,
                    const std::string& prefix) {
    // Rows, worksheet root and string table of a version share one prefix, bound once; an empty
    // prefix gives a plain version.
    const testing::NamespaceSpelling spelling{prefix, false};
    return WorkbookBuilder()
        .sheet_xml("Sheet1",
                   testing::prefixed_worksheet(testing::with_prefix(rows_text, prefix), spelling))
        .shared_strings_xml(testing::prefixed_shared_strings(strings, spelling));
  };
  // Theirs as a whole: 999 in row 3 and the later base rows one lower, so base B5 = 50 stands in
  // B6. Ours' 55 must not appear, since choosing theirs drops ours' edit.
  const Values theirs_values = {{"A1", "title"}, {"B1", "10"}, {"A2", "2"},  {"B2", "20"},
                                {"A3", "999"},   {"A4", "3"},  {"B4", "30"}, {"A5", "4"},
                                {"B5", "40"},    {"A6", "5"},  {"B6", "50"}, {"A7", "6"},
                                {"B7", "60"}};
  const std::string key = std::string(kSheet) + "|*";
  const std::string shift =
      std::string("{\"part\":\"") + kSheet + "\",\"side\":\"theirs\",\"axis\":\"row\",\"at\":3}";
  struct Case {
    std::string name;
    std::string base, ours, theirs;  // the prefixes
  };
  const Case cases[] = {
      {"one prefix", "x", "x", "x"},
      {"the prefixes a, b and none", "a", "b", ""},
      {"the prefixes a, x and none", "a", "x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkbookBuilder base = version(data(0, "50", 0), {"title"}, c.base);
    WorkbookBuilder ours = version(data(0, "55", 0), {"title"}, c.ours);
    // Theirs numbers its table [other, title], so its A1 has index 1 for the same title. Written
    // whole or not, the sheet's index has to be moved into the merged table for A1 to read
    // "title".
    WorkbookBuilder theirs = version(data(3, "50", 1), {"other", "title"}, c.theirs);
    std::filesystem::remove(out());
    EngineRun r = merge(base, ours, theirs);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // With one prefix the whole document is fixed, the shift at row 3 included. The count of 1 is
    // the string table, reported even though nothing is written.
    if (c.base == c.ours && c.ours == c.theirs) {
      EXPECT_SAME_DOCUMENT(r.out, doc(false, 1, 0, 0, {key}, shift));
    } else {
      // Whether the shift is named as well is not at issue here: the sheet is one conflict.
      const std::string open = doc(false, 1, 0, 0, {key});
      // Compares the document up to the name of its last field, so the counts and the one conflict
      // key are fixed and the list of shifts is left open.
      EXPECT_TRUE(r.out.starts_with(open.substr(0, open.find("\"structuralConflicts\"")))) << r.out;
    }
    EXPECT_FALSE(path_exists(out()));

    r = merge(base, ours, theirs, "{\"choices\":{\"" + key + "\":\"theirs\"}}");
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.status, 0);
    // The prefix ends after the empty conflict list, leaving the structural conflicts open here as
    // well.
    EXPECT_TRUE(
        r.out.starts_with("{\"written\":true,\"autoMergedParts\":1,\"autoMergedCells\":0,"
                          "\"resolvedConflicts\":1,\"conflicts\":[],"))
        << r.out;
    std::map<std::string, std::string> values = sheet_values(out());
    for (const auto& [ref, value] : theirs_values) EXPECT_EQ(values[ref], value) << ref;
    if (another_reader()) {
      // The dimension is still A1:C3 although the rows reach 7: a sheet that is chosen whole keeps
      // its dimension element as it was and is not widened.
      EXPECT_EQ(read_by_another_reader(out()), reader_lines(theirs_values, "A1:C3"));
    }
  }
}

}  // namespace
}  // namespace vemora

namespace vemora {
namespace {

// Formats: 0 General, 1 a date, 2 bold.
constexpr const char* kStyles = testing::kThreeFormatStyles;

// The worksheet part that testing::worksheet_xml writes around `sheet_data`, with
// `declarations` (each with its leading space) added to the root's start tag.
std::string worksheet_declaring(std::string_view sheet_data, std::string_view declarations) {
  std::string xml = testing::worksheet_xml(sheet_data);
  // Inserts right behind the element name, which is why the declarations bring their own leading
  // space.
  xml.insert(xml.find("<worksheet") + std::strlen("<worksheet"), declarations);
  return xml;
}

// A shared-string cell whose value element holds `value` as written, with `attributes`
// (each with its leading space) before its type.
std::string shared_spelled(const std::string& ref, const std::string& value,
                           const std::string& attributes = "") {
  // Nothing is escaped, so `value` can hold a character reference, a CDATA section or a comment.
  // With plain digits and no attributes the result equals shared().
  return "<c r=\"" + ref + "\"" + attributes + " t=\"s\"><v>" + value + "</v></c>";
}

struct Versions {
  WorkbookBuilder base, ours, theirs;
};

// A merge and what it wrote: the run, Sheet1's cells with a value as the engine reads them,
// the worksheet and string table as written, and what another reader reads.
struct Merged {
  // If the merge failed or wrote nothing, the fields after `run` stay empty. Callers look at the
  // status first, so that an empty sheet is not reported as a second failure.
  EngineRun run;
  std::map<std::string, std::string> values;
  std::string sheet;
  std::string table;
  std::vector<std::string> other_reader;
};

// The cells of `values` as a map, for comparison with Merged::values.
std::map<std::string, std::string> value_map(const Values& values) {
  return std::map<std::string, std::string>(values.begin(), values.end());
}

class MergeSpellingTest : public MergeCommandTest {
 protected:
  Merged merged(const Versions& v) {
    // The runs share one output path. Removing the file first makes path_exists() below speak
    // about this merge and not the one before.
    std::filesystem::remove(out());
    Merged m;
    m.run = merge(v.base, v.ours, v.theirs);
    if (m.run.status != 0 || !path_exists(out())) return m;
    // Cells that are present but empty are dropped, so the map can be compared with the expected
    // values as a whole: an unexpected cell with a value is a failure too.
    for (const auto& [ref, value] : sheet_values(out()))
      if (!value.empty()) m.values[ref] = value;
    // A workbook without a string table gives an empty text here, not a failure.
    m.sheet = part_of(out(), kSheet).value_or("");
    m.table = part_of(out(), "xl/sharedStrings.xml").value_or("");
    if (another_reader()) m.other_reader = parsed_by_another_reader(out());
    return m;
  }

  // A merge of versions spelled otherwise against the merge of their plainly written twins:
  // both are written, with one document, and Sheet1 reads `values` in every reader.
  Merged expect_merged_like_twin(const Versions& plain, const Versions& spelled,
                                 const Values& values) {
    // The twin is merged first and everything needed from it is read into `twin`, because the
    // second merge replaces the output file. Checking the twin as well tells a wrong expectation
    // or a general merge fault from one that depends on the spelling.
    Merged twin = merged(plain);
    {
      SCOPED_TRACE("the plainly written twin");
      EXPECT_EQ(twin.run.err, "");
      EXPECT_EQ(twin.run.status, 0);
      EXPECT_EQ(twin.values, value_map(values));
      if (another_reader()) {
        EXPECT_EQ(twin.other_reader, value_lines(values));
      }
    }
    Merged m = merged(spelled);
    EXPECT_EQ(m.run.err, "");
    EXPECT_EQ(m.run.status, 0);
    // Returns the failed run so that the caller can see its status and skip its own checks of the
    // output.
    if (m.run.status != 0) return m;
    // The twin's document is the expectation, so a case does not list counts: the spelling must
    // not change how many parts and cells are merged.
    EXPECT_SAME_DOCUMENT(m.run.out, twin.run.out);
    EXPECT_EQ(m.values, value_map(values));
    if (another_reader()) {
      EXPECT_EQ(m.other_reader, value_lines(values));
    }
    return m;
  }
};

// Elements are found by their local name whatever prefix they are written with, as the
// workbook reader finds them: cells without a prefix in prefixed rows, a sheetData element
// named otherwise than its root, and a string table whose items are written both ways are
// merged as their plain twins, every element keeping the prefix it was written with.
TEST_F(MergeSpellingTest, ElementsAreFoundByTheirLocalNameWhateverThePrefix) {
  const std::string ns(testing::kSpreadsheetNs);
  const std::string bind_x = " xmlns:x=\"" + ns + "\"";
  struct Case {
    std::string name;
    Versions plain, spelled;
    Values values;
    std::vector<std::string> kept_sheet;  // texts the merged worksheet holds as written
    std::vector<std::string> kept_table;  // texts the merged string table holds as written
  };
  std::vector<Case> cases;

  // Base A1 "title"; ours makes it "ours title"; theirs numbers its table otherwise and
  // makes B2 "other", so that its rows are renumbered into the merged table.
  {
    // The prefix goes to the rows alone. The cells inside stay unprefixed and belong to the same
    // namespace through the default binding of the root.
    auto data = [](const std::string& row_prefix, int a1, const std::string& b2) {
      return row_in(1, shared("A1", a1) + cell("B1", "10"), row_prefix) +
             row_in(2, cell("A2", "2") + b2, row_prefix);
    };
    auto versions = [&](const std::string& row_prefix, const testing::NamespaceSpelling& root) {
      auto version = [&](int a1, const std::string& b2, const std::vector<std::string>& strings) {
        return WorkbookBuilder()
            .sheet_xml("Sheet1", testing::prefixed_worksheet(data(row_prefix, a1, b2), root))
            .shared_strings(strings);
      };
      return Versions{version(0, cell("B2", "20"), {"title"}),
                      version(1, cell("B2", "20"), {"title", "ours title"}),
                      version(1, shared("B2", 0), {"other", "title"})};
    };
    // The merged table is title, ours title, other, so theirs' B2 moves from 0 to 2. The kept text
    // shows the renumbered cell still without a prefix inside a row that keeps its own.
    cases.push_back(
        {"cells without the prefix in the prefixed rows of a root binding the namespace twice",
         versions("", {"", false}),
         versions("x:", {"x", true}),
         {{"A1", "ours title"}, {"B1", "10"}, {"A2", "2"}, {"B2", "other"}},
         {"<x:row r=\"2\"><c r=\"A2\"><v>2</v></c><c r=\"B2\" t=\"s\"><v>2</v></c></x:row>"},
         {}});
  }

  // Base A1 "a" and A2 2; ours makes B1 5; theirs numbers its table otherwise and makes A2
  // "z". The sheetData element and the root differ in their prefixes.
  {
    const std::string base_rows =
        row(1, shared("A1", 0) + cell("B1", "1")) + row(2, cell("A2", "2"));
    const std::string ours_rows =
        row(1, shared("A1", 0) + cell("B1", "5")) + row(2, cell("A2", "2"));
    const std::string theirs_rows =
        row(1, shared("A1", 1) + cell("B1", "1")) + row(2, shared("A2", 0));
    auto sheet_data_with = [](std::string worksheet, const std::string& from,
                              const std::string& to) {
      // Renames the start tag and the end tag, the first match of each. Both are searched for with
      // their closing ">", so the element must be written without attributes.
      for (const char* lead : {"<", "</"}) {
        const std::string tag = lead + from + ">";
        worksheet.replace(worksheet.find(tag), tag.size(), lead + to + ">");
      }
      return worksheet;
    };
    // An unprefixed root binding x as well, with `<x:sheetData>`.
    auto x_sheet_data = [&](const std::string& rows_text, bool spelled) {
      // The twin declares x as well and differs from the spelled version in nothing but the name
      // of the sheetData element.
      std::string worksheet = worksheet_declaring(rows_text, bind_x);
      return spelled ? sheet_data_with(worksheet, "sheetData", "x:sheetData") : worksheet;
    };
    // A root `<x:worksheet>` binding the namespace twice, with `<sheetData>` and the rows
    // below it unprefixed.
    auto plain_sheet_data = [&](const std::string& rows_text, bool spelled) {
      return spelled ? sheet_data_with(testing::prefixed_worksheet(rows_text, {"x", true}),
                                       "x:sheetData", "sheetData")
                     : testing::prefixed_worksheet(rows_text, {"", false});
    };
    using Sheet = std::function<std::string(const std::string&, bool)>;
    // Takes the function that writes the worksheet, so the two mixtures of prefixes share one set
    // of edits and string tables.
    auto versions = [&](const Sheet& sheet, bool spelled) {
      auto version = [&](const std::string& rows_text, const std::vector<std::string>& strings) {
        return WorkbookBuilder()
            .sheet_xml("Sheet1", sheet(rows_text, spelled))
            .shared_strings(strings);
      };
      return Versions{version(base_rows, {"a"}), version(ours_rows, {"a"}),
                      version(theirs_rows, {"z", "a"})};
    };
    const Values values = {{"A1", "a"}, {"B1", "5"}, {"A2", "z"}};
    // The merged table is a, z. Ours' B1 is merged into row 1, and theirs' A2 moves from index 0
    // to 1, inside a sheetData element that keeps its prefix on both tags.
    cases.push_back({"an unprefixed root whose sheetData element has the prefix",
                     versions(x_sheet_data, false),
                     versions(x_sheet_data, true),
                     values,
                     {"<x:sheetData>" + row(1, shared("A1", 0) + cell("B1", "5")) +
                      row(2, shared("A2", 1)) + "</x:sheetData>"},
                     {}});
    cases.push_back({"a prefixed root whose sheetData element has none",
                     versions(plain_sheet_data, false),
                     versions(plain_sheet_data, true),
                     values,
                     {"<sheetData>" + row(1, shared("A1", 0) + cell("B1", "5")) +
                      row(2, shared("A2", 1)) + "</sheetData>"},
                     {}});
  }

  // A table whose root binds the namespace twice, with items written with and without the
  // prefix; theirs puts a new item first, so that every index of its sheet moves.
  {
    auto item = [](const std::string& text, bool prefixed) {
      const std::string p = prefixed ? "x:" : "";
      return "<" + p + "si><" + p + "t>" + text + "</" + p + "t></" + p + "si>";
    };
    // Only "b", and "z" when it is there, get the prefix in the spelled table, so prefixed and
    // unprefixed items alternate. With "z" in front, "a" moves from index 0 to 1; an item missed
    // because of its spelling would shift the indexes behind it.
    auto table = [&](bool spelled, bool with_z) {
      std::string items = with_z ? item("z", spelled) : "";
      items += item("a", false) + item("b", spelled) + item("c", false);
      const std::string n = with_z ? "4" : "3";
      const std::string counts = " count=\"" + n + "\" uniqueCount=\"" + n + "\">";
      return spelled ? "<x:sst xmlns=\"" + ns + "\"" + bind_x + counts + items + "</x:sst>"
                     : "<sst xmlns=\"" + ns + "\"" + counts + items + "</sst>";
    };
    auto versions = [&](bool spelled) {
      return Versions{
          WorkbookBuilder()
              .sheet("Sheet1",
                     row(1, shared("A1", 0) + shared("B1", 1) + shared("C1", 2) + cell("D1", "1")))
              .shared_strings_xml(table(spelled, false)),
          WorkbookBuilder()
              .sheet("Sheet1",
                     row(1, shared("A1", 0) + shared("B1", 1) + shared("C1", 2) + cell("D1", "5")))
              .shared_strings_xml(table(spelled, false)),
          WorkbookBuilder()
              .sheet("Sheet1",
                     row(1, shared("A1", 1) + shared("B1", 2) + shared("C1", 3) + cell("D1", "1")) +
                         row(2, shared("A2", 0)))
              .shared_strings_xml(table(spelled, true))};
    };
    // The new item goes behind base's three, written with the prefix it has in theirs and in front
    // of the root's own end tag. Items that were there already keep their spelling.
    cases.push_back(
        {"a table root binding the namespace twice, its items written both ways",
         versions(false),
         versions(true),
         {{"A1", "a"}, {"B1", "b"}, {"C1", "c"}, {"D1", "5"}, {"A2", "z"}},
         {},
         {item("a", false) + item("b", true) + item("c", false) + item("z", true) + "</x:sst>"}});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The twin comparison covers document and values; the texts below show that the elements kept
    // their prefixes, which no reader would report.
    Merged m = expect_merged_like_twin(c.plain, c.spelled, c.values);
    if (m.run.status != 0) continue;
    for (const std::string& text : c.kept_sheet)
      EXPECT_NE(m.sheet.find(text), std::string::npos) << text << "\n" << m.sheet;
    for (const std::string& text : c.kept_table)
      EXPECT_NE(m.table.find(text), std::string::npos) << text << "\n" << m.table;
  }
}

// A shared-string index written with a character reference, as character data, or beside
// a comment or a processing instruction is the index as written plainly; the merge moves it
// into the merged table and writes the moved index plainly.
TEST_F(MergeSpellingTest, SharedStringIndexesInOtherSpellings) {
  // Base: A1 "a", B1 "b". Ours numbers its table [b, c] and makes A1 "c" (its index 1,
  // spelled); theirs numbers its table [z, a, b] and adds A2 "a" (its index 1, spelled).
  // The merged table is [a, b, c, z].
  auto versions = [](const std::string& one) {
    // `one` spells the number 1 and stands once on each side: in ours' A1, where it means "c", and
    // in theirs' A2, where it means "a". With "1" itself the versions are their own plain twins.
    return Versions{
        WorkbookBuilder()
            .sheet("Sheet1", row(1, shared("A1", 0) + shared("B1", 1) + cell("C1", "10")))
            .shared_strings({"a", "b"}),
        WorkbookBuilder()
            .sheet("Sheet1", row(1, shared_spelled("A1", one) + shared("B1", 0) + cell("C1", "10")))
            .shared_strings({"b", "c"}),
        WorkbookBuilder()
            .sheet("Sheet1", row(1, shared("A1", 1) + shared("B1", 2) + cell("C1", "10")) +
                                 row(2, shared_spelled("A2", one)))
            .shared_strings({"z", "a", "b"})};
  };
  const Values values = {{"A1", "c"}, {"B1", "b"}, {"C1", "10"}, {"A2", "a"}};
  // Four spellings of the text 1: character 49 is the digit 1, a CDATA section is plain character
  // data, and a comment or a processing instruction adds nothing to the text around it.
  for (const char* one : {"&#49;", "<![CDATA[1]]>", "1<!-- c -->", "1<?pi?>"}) {
    SCOPED_TRACE(one);
    Merged m = expect_merged_like_twin(versions("1"), versions(one), values);
    if (m.run.status != 0) continue;
    // In the merged table a, b, c, z the two cells move to 2 and 0. An index that was not
    // understood would keep the spelling and the number 1, and both cells would read "b".
    for (const std::string& moved : {shared("A1", 2), shared("A2", 0)})
      EXPECT_NE(m.sheet.find(moved), std::string::npos) << moved << "\n" << m.sheet;
  }
}

// A ">" inside a quoted attribute value does not end a start tag, and an element whose name
// only begins like a cell's (`<c-x>`, `<c.1>`) is no cell: cells merged one by one, and
// shared-string cells renumbered, as their twins without such attributes and elements.
TEST_F(MergeSpellingTest, GreaterThanSignsInAttributeValuesAndElementsNamedLikeCells) {
  const std::string bind_y = " xmlns:y=\"urn:y\"";
  // The attribute is in a namespace of its own, bound by bind_y, so the sheet stays well-formed. A
  // scan that stops at the first ">" would cut the start tag inside this value and miss the
  // attributes after it.
  const std::string gt = " y:n=\"a>b\"";
  struct Case {
    std::string name;
    Versions plain, spelled;
    Values values;
    std::vector<std::string> kept;  // texts the merged worksheet holds as written
  };
  auto book_of = [&](const std::string& data) {
    return WorkbookBuilder().sheet_xml("Sheet1", worksheet_declaring(data, bind_y)).styles(kStyles);
  };
  std::vector<Case> cases;
  {
    // Ours makes A1 5 and B1 bold, theirs makes B1 6: B1 is merged from ours' style and
    // theirs' value.
    auto versions = [&](const std::string& attribute) {
      // The extra attribute stands between r and s, so s can only be found by a scan that gets
      // past the quoted ">".
      auto b1 = [&](const std::string& style, const std::string& value) {
        return "<c r=\"B1\"" + attribute + " s=\"" + style + "\"><v>" + value + "</v></c>";
      };
      return Versions{book_of(row(1, cell("A1", "1") + b1("1", "2") + cell("C1", "3"))),
                      book_of(row(1, cell("A1", "5") + b1("2", "2") + cell("C1", "3"))),
                      book_of(row(1, cell("A1", "1") + b1("1", "6") + cell("C1", "3")))};
    };
    // B1 joins style 2 from ours with the value 6 from theirs, and the foreign attribute stays
    // where it was.
    cases.push_back({"a cell merged from both sides",
                     versions(""),
                     versions(gt),
                     {{"A1", "5"}, {"B1", "6"}, {"C1", "3"}},
                     {"<c r=\"B1\"" + gt + " s=\"2\"><v>6</v></c>"}});
  }
  {
    // Base A1 "a"; ours makes C1 5; theirs numbers its table [z, a, b] and adds A2 "z".
    auto versions = [&](const std::string& attribute) {
      // Here the attribute stands in front of t, the attribute that marks the cell as a shared
      // string. In the merged table a, b, z theirs' "z" moves from index 0 to 2.
      return Versions{book_of(row(1, shared_spelled("A1", "0", attribute) + cell("C1", "3")))
                          .shared_strings({"a", "b"}),
                      book_of(row(1, shared_spelled("A1", "0", attribute) + cell("C1", "5")))
                          .shared_strings({"a", "b"}),
                      book_of(row(1, shared_spelled("A1", "1", attribute) + cell("C1", "3")) +
                              row(2, shared_spelled("A2", "0", attribute)))
                          .shared_strings({"z", "a", "b"})};
    };
    cases.push_back({"shared-string cells renumbered",
                     versions(""),
                     versions(gt),
                     {{"A1", "a"}, {"C1", "5"}, {"A2", "z"}},
                     {shared_spelled("A2", "2", gt)}});
  }
  {
    // Ours makes A1 5 and theirs C1 6, so that the row is merged cell by cell.
    auto versions = [&](bool others) {
      // The two foreign elements stand between the cells. Taken for cells, they would have no
      // reference and upset the matching of A1, B1 and C1; they must come through unchanged.
      auto data = [&](const std::string& a1, const std::string& c1) {
        return row(1, cell("A1", a1) + (others ? "<c-x n=\"1\"/>" : "") + cell("B1", "2") +
                          (others ? "<c.1 n=\"2\"></c.1>" : "") + cell("C1", c1));
      };
      return Versions{book_of(data("1", "3")), book_of(data("5", "3")), book_of(data("1", "6"))};
    };
    cases.push_back({"elements whose names begin like a cell's",
                     versions(false),
                     versions(true),
                     {{"A1", "5"}, {"B1", "2"}, {"C1", "6"}},
                     {"<c-x n=\"1\"/>", "<c.1 n=\"2\"></c.1>"}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Merged m = expect_merged_like_twin(c.plain, c.spelled, c.values);
    if (m.run.status != 0) continue;
    for (const std::string& text : c.kept)
      EXPECT_NE(m.sheet.find(text), std::string::npos) << text << "\n" << m.sheet;
  }
}

// A cell without a value, a formula or an inline string is empty however it is written:
// theirs writing B3 with an end tag (`<c r="B3" s="1"></c>`) shifts nothing, and the merge
// is written as with the empty element, B3 keeping its format.
TEST_F(MergeSpellingTest, EmptyCellsWrittenWithAnEndTag) {
  // Rows 1 to 4 as rows() writes them but with B3 as given; ours makes A1 11, theirs
  // appends a row 5 (or not).
  auto versions = [](const std::string& base_b3, const std::string& theirs_b3, bool append) {
    // Row 3 is set last, so the B3 given here wins over a row 3 in `more`. The other rows come
    // from rows() or from the replacements.
    auto with_b3 = [](const std::string& b3, const std::map<int, std::string>& more) {
      std::map<int, std::string> replaced = more;
      replaced[3] = row(3, cell("A3", "3") + b3 + cell("C3", "300"));
      return rows(replaced);
    };
    std::string theirs = with_b3(theirs_b3, {});
    if (append) theirs += row(5, cell("A5", "5") + cell("B5", "50"));
    return Versions{
        WorkbookBuilder().sheet("Sheet1", with_b3(base_b3, {})).styles(kStyles),
        WorkbookBuilder()
            .sheet("Sheet1", with_b3(base_b3, {{1, row(1, cell("A1", "11") + cell("B1", "10") +
                                                              cell("C1", "100"))}}))
            .styles(kStyles),
        WorkbookBuilder().sheet("Sheet1", theirs).styles(kStyles)};
  };
  // Both have style 1, so that "blank" means without a value and not without a format.
  const std::string blank = "<c r=\"B3\" s=\"1\"/>";
  const std::string valued = "<c r=\"B3\" s=\"1\"><v>7</v></c>";
  struct Case {
    std::string name;
    Versions plain, spelled;
    bool appended;  // theirs appends row 5
  };
  // The spelled versions differ from their twins in theirs' B3 alone. The first two cases append a
  // row as well, which theirs can do without being reported as shifted only if the blank is
  // recognised as the same empty cell.
  const Case cases[] = {
      {"a blank written with an end tag, theirs appending a row", versions(blank, blank, true),
       versions(blank, "<c r=\"B3\" s=\"1\"></c>", true), true},
      {"a blank holding white space, theirs appending a row", versions(blank, blank, true),
       versions(blank, "<c r=\"B3\" s=\"1\">\n  </c>", true), true},
      {"a value emptied into a blank written with an end tag", versions(valued, blank, false),
       versions(valued, "<c r=\"B3\" s=\"1\"></c>", false), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected cells are those of rows() with A1 = 11 from ours. B3 is left out because it has
    // no value; its presence and format are checked in the raw sheet further down.
    Values values;
    for (int r = 1; r <= 4; ++r) {
      const std::string n = std::to_string(r);
      values.push_back({"A" + n, r == 1 ? "11" : n});
      if (r != 3) values.push_back({"B" + n, n + "0"});
      values.push_back({"C" + n, n + "00"});
    }
    if (c.appended) values.insert(values.end(), {{"A5", "5"}, {"B5", "50"}});
    // The documents may count B3, written otherwise by theirs, as a changed cell.
    Merged twin = merged(c.plain);
    EXPECT_EQ(twin.run.err, "");
    ASSERT_EQ(twin.run.status, 0);
    EXPECT_EQ(twin.values, value_map(values));
    Merged m = merged(c.spelled);
    EXPECT_EQ(m.run.err, "");
    EXPECT_EQ(m.run.status, 0);
    // The start and the end of the document are compared and the counts in between left open. The
    // end shows that neither a conflict nor a shift was reported.
    EXPECT_TRUE(m.run.out.starts_with("{\"written\":true,")) << m.run.out;
    EXPECT_TRUE(m.run.out.ends_with(",\"conflicts\":[],\"structuralConflicts\":[]}\n"))
        << m.run.out;
    if (m.run.status != 0 || !m.run.out.starts_with("{\"written\":true,")) continue;
    EXPECT_EQ(m.values, value_map(values));
    if (another_reader()) {
      EXPECT_EQ(m.other_reader, value_lines(values));
    }
    // The values say nothing about an empty cell, so the start tags are searched for the reference
    // B3. There must be exactly one, still with style 1: neither dropped nor written twice.
    std::vector<std::string> b3;
    for (const std::string& tag : testing::start_tags(m.sheet, "c"))
      if (testing::attribute_values(tag, "r") == std::vector<std::string>{"B3"}) b3.push_back(tag);
    ASSERT_EQ(b3.size(), 1u) << m.sheet;
    EXPECT_EQ(testing::attribute_values(b3[0], "s"), std::vector<std::string>{"1"}) << b3[0];
  }
}

// Rows that both sides appended past the base are all kept, theirs' after ours' of the same
// number, so that most of them land on other rows than they were written on. Each kept
// cell reads the formula it had on its own side, shared formulas included: its text is not
// moved with its row, and no two shared formulas of the sheet take one index.
TEST_F(MergeSpellingTest, SharedFormulasInRowsKeptFromBothSides) {
  // Base rows 1 and 2 of columns A to C. Ours appends rows 3 to 5 with A = r and C = A*2,
  // theirs rows 3 and 4 with A = 10r and C = A+100: no column is appended.
  const std::string base_rows = row(1, cell("A1", "1") + cell("B1", "10") + cell("C1", "100")) +
                                row(2, cell("A2", "2") + cell("B2", "20") + cell("C2", "200"));
  enum class Form { shared, plain };
  // "#" in `formula` stands for the row number. In plain form each row gets its own formula; in
  // shared form row 3 holds the text and the range, and the later rows refer to it by `si` alone.
  // Ours' three rows give the range C3:C5, theirs' two give C3:C4. `value_of` supplies the stored
  // result: theirs' row 4 has A4 = 40 and C4 = 140.
  auto appended = [](int rows_count, int factor, const std::string& formula, const std::string& si,
                     Form form, auto value_of) {
    std::string out;
    for (int r = 3; r < 3 + rows_count; ++r) {
      const std::string n = std::to_string(r);
      std::string f;
      if (form == Form::plain) {
        f = "<f>" + formula + "</f>";
        f.replace(f.find('#'), 1, n);
      } else if (r == 3) {
        f = "<f t=\"shared\" ref=\"C3:C" + std::to_string(2 + rows_count) + "\" si=\"" + si +
            "\">" + formula + "</f>";
        f.replace(f.find('#'), 1, "3");
      } else {
        f = "<f t=\"shared\" si=\"" + si + "\"/>";
      }
      out += row(r, cell("A" + n, std::to_string(r * factor)) + "<c r=\"C" + n + "\">" + f + "<v>" +
                        value_of(r * factor) + "</v></c>");
    }
    return out;
  };
  auto twice = [](int a) { return std::to_string(a * 2); };
  auto plus = [](int a) { return std::to_string(a + 100); };
  // Ours uses index 0 throughout and theirs the one passed in: "0" makes two different formulas
  // claim one index, "1" keeps them apart. In plain form the index is not used.
  auto versions = [&](Form form, const std::string& theirs_si) {
    return Versions{
        WorkbookBuilder().sheet("Sheet1", base_rows),
        WorkbookBuilder().sheet("Sheet1", base_rows + appended(3, 1, "A#*2", "0", form, twice)),
        WorkbookBuilder().sheet("Sheet1",
                                base_rows + appended(2, 10, "A#+100", theirs_si, form, plus))};
  };
  // Merged rows 3 to 7: ours' 3, theirs' 3, ours' 4, theirs' 4, ours' 5.
  const std::map<std::string, std::string> formulas = {
      {"C3", "A3*2"}, {"C4", "A3+100"}, {"C5", "A4*2"}, {"C6", "A4+100"}, {"C7", "A5*2"}};
  Values values = {{"A1", "1"},  {"B1", "10"},  {"C1", "100"}, {"A2", "2"},
                   {"B2", "20"}, {"C2", "200"}, {"A3", "3"},   {"A4", "30"},
                   {"A5", "4"},  {"A6", "40"},  {"A7", "5"}};
  // The other reader gives a formula as its text with a leading "=", not its stored result, so the
  // C cells are expected in that form.
  for (const auto& [ref, formula] : formulas) values.push_back({ref, "=" + formula});
  struct Case {
    std::string name;
    Versions versions;
  };
  const Case cases[] = {
      {"shared formulas of one index on both sides", versions(Form::shared, "0")},
      {"shared formulas of different indexes", versions(Form::shared, "1")},
      {"every formula written out", versions(Form::plain, "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Merged m = merged(c.versions);
    EXPECT_EQ(m.run.err, "");
    ASSERT_EQ(m.run.status, 0);
    // The four cells of rows 3 and 4 on each side.
    EXPECT_SAME_DOCUMENT(m.run.out, doc(true, 0, 8, 0));
    if (!path_exists(out())) continue;
    EXPECT_EQ(sheet_formulas(out()), formulas) << m.sheet;
    if (another_reader()) {
      EXPECT_EQ(m.other_reader, value_lines(values)) << m.sheet;
    }
    // A shared formula that has a range is a master; followers carry the index alone and are
    // skipped. Two masters with one index would make the followers ambiguous, so an index may turn
    // up here once. The case with plain formulas finds no masters and passes this check trivially.
    std::vector<std::string> masters;
    for (const std::string& tag : testing::start_tags(m.sheet, "f")) {
      if (testing::attribute_values(tag, "t") != std::vector<std::string>{"shared"}) continue;
      if (testing::attribute_values(tag, "ref").empty()) continue;
      for (const std::string& si : testing::attribute_values(tag, "si")) {
        EXPECT_EQ(std::count(masters.begin(), masters.end(), si), 0) << si << "\n" << m.sheet;
        masters.push_back(si);
      }
    }
  }
}

}  // namespace
}  // namespace vemora
