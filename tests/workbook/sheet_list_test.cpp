/*
 * Checks how a workbook's sheets are listed by name and part path, by joining the sheet elements
 * of the workbook part with the relationships part through their ids. The list reader gets
 * packages assembled in memory from small XML snippets, while the loader of the path map is run on
 * files in a temporary folder. The cases settle how names and paths are matched, which of two
 * faults is reported and what repeated sheet names lead to.
 */
#include "workbook/sheet_list.hpp"

#include <gtest/gtest.h>

#include "testing/assert_ok.hpp"
#include "testing/package_builder.hpp"
#include "workbook/package.hpp"

namespace vemora {
namespace {

std::string workbook_xml(const std::string& sheets) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
         "<sheets>" +
         sheets + "</sheets></workbook>";
}

std::string rels_xml(const std::string& relationships) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
         relationships + "</Relationships>";
}

// The type is a fixed "t" and sheets still resolve, so the reader does not depend on it. The extra
// text goes straight after the target's closing quote and must start with a space.
std::string rel(const std::string& id, const std::string& target, const std::string& extra = "") {
  return "<Relationship Id=\"" + id + "\" Type=\"t\" Target=\"" + target + "\"" + extra + "/>";
}

// These two parts are all the package holds. Sheets are still listed with the paths their
// relationships name, so listing does not check that those parts exist.
zip::Archive package_of(const std::string& workbook, const std::string& rels) {
  testing::PackageBuilder builder;
  builder.add("xl/workbook.xml", workbook).add("xl/_rels/workbook.xml.rels", rels);
  auto archive = zip::Archive::open_memory(builder.build());
  EXPECT_OK(archive);
  return std::move(archive).value();
}

TEST(SheetList, ReadsSheetsInWorkbookOrder) {
  // If the lowercase "relationship" or the external one were resolved like the rest, its target
  // would climb out of the package and fail the whole read, as the error cases show.
  zip::Archive archive = package_of(
      workbook_xml("<sheet name=\"R&amp;D\" sheetId=\"1\" r:id=\"rId2\"/>"
                   "<sheet name=\"Plain\" sheetId=\"2\" id=\"rId1\"></sheet>"
                   "<x:sheet x:name=\"Styles\" r:id=\"rId3\" xmlns:x=\"urn:x\"/>"),
      rels_xml(rel("rId1", "worksheets/sheet1.xml") + rel("rId2", "/xl/worksheets/sheet2.xml") +
               rel("rId3", "styles.xml") +
               // The later relationship of an id wins; a prefixed element counts.
               "<pr:Relationship xmlns:pr=\"urn:p\" Id=\"rId1\" Target=\"worksheets/one.xml\"/>" +
               // Skipped: wrong letter case, no target, no id, external.
               "<relationship Id=\"rId9\" Target=\"../../bad\"/><Relationship Id=\"rId8\"/>" +
               "<Relationship Target=\"x\"/>" +
               rel("rId7", "../../../elsewhere.xlsx", " TargetMode=\"External\"")));
  auto sheets = read_sheet_list(archive);
  ASSERT_OK(sheets);
  ASSERT_EQ(sheets->size(), 3u);
  EXPECT_EQ((*sheets)[0].name, "R&amp;D");  // references are not decoded
  // A target with a leading slash counts from the package root, and the others count from the xl
  // folder, so "worksheets/one.xml" becomes "xl/worksheets/one.xml".
  EXPECT_EQ((*sheets)[0].path, "xl/worksheets/sheet2.xml");
  EXPECT_EQ((*sheets)[1].name, "Plain");
  EXPECT_EQ((*sheets)[1].path, "xl/worksheets/one.xml");
  EXPECT_EQ((*sheets)[2].name, "Styles");
  EXPECT_EQ((*sheets)[2].path, "xl/styles.xml");
}

TEST(SheetList, Errors) {
  struct Case {
    std::string label;
    std::string sheets;
    std::string relationships;
    std::string expected;
  };
  const std::string ok_rel = rel("rId1", "worksheets/sheet1.xml");
  // The name is checked before the id, so a sheet with neither is reported for its name. From xl,
  // "../../outside.xml" goes one level above the package root, and it fails although no sheet uses
  // it. Repeated parts are found by resolved path, where "worksheets/sheet1.xml" and
  // "/xl/worksheets/sheet1.xml" are the same.
  const Case cases[] = {
      {"no sheets", "", ok_rel, ""},
      {"no name", "<sheet r:id=\"rId1\"/>", ok_rel, "worksheet is missing a name"},
      {"neither name nor id", "<sheet/>", ok_rel, "worksheet is missing a name"},
      {"no id", "<sheet name=\"A\"/>", ok_rel, "worksheet is missing a relationship"},
      {"unknown id", "<sheet name=\"A\" r:id=\"rId5\"/>", ok_rel,
       "worksheet relationship not found: rId5"},
      {"an external relationship is not a part", "<sheet name=\"A\" r:id=\"rId2\"/>",
       ok_rel + rel("rId2", "http://example.com/", " TargetMode=\"External\""),
       "worksheet relationship not found: rId2"},
      {"an unused unsafe target still fails", "", ok_rel + rel("rId2", "../../outside.xml"),
       "unsafe workbook relationship target"},
      // Two sheets, through one relationship or two, naming one part.
      {"two sheets of one relationship",
       "<sheet name=\"A\" r:id=\"rId1\"/><sheet name=\"B\" r:id=\"rId1\"/>", ok_rel,
       "worksheet part is named by more than one sheet: xl/worksheets/sheet1.xml"},
      {"two relationships to one part",
       "<sheet name=\"A\" r:id=\"rId1\"/><sheet name=\"B\" r:id=\"rId2\"/>",
       ok_rel + rel("rId2", "/xl/worksheets/sheet1.xml"),
       "worksheet part is named by more than one sheet: xl/worksheets/sheet1.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    zip::Archive archive = package_of(workbook_xml(c.sheets), rels_xml(c.relationships));
    auto sheets = read_sheet_list(archive);
    EXPECT_EQ(sheets.ok() ? "" : sheets.error(), c.expected);
    if (sheets.ok()) {
      EXPECT_TRUE(sheets->empty());
    }
  }
}

TEST(SheetList, PartFailuresPassThrough) {
  testing::PackageBuilder only_workbook;
  // Even a workbook without sheets can't be listed when its relationships part is absent.
  only_workbook.add("xl/workbook.xml", workbook_xml(""));
  auto archive = zip::Archive::open_memory(only_workbook.build());
  ASSERT_OK(archive);
  auto sheets = read_sheet_list(*archive);
  ASSERT_FALSE(sheets.ok());
  EXPECT_EQ(sheets.error(), "specified file not found in archive");

  zip::Archive not_utf8 = package_of(workbook_xml("<sheet name=\"\xFF\"/>"), rels_xml(""));
  // The workbook part is read first; its UTF-8 fault wins before anything is parsed.
  auto bad = read_sheet_list(not_utf8);
  ASSERT_FALSE(bad.ok());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // index that follows in the message depends on the length of the wrapper and is left open.
  EXPECT_EQ(bad.error().rfind("invalid utf-8 sequence of 1 bytes from index", 0), 0u);

  zip::Archive malformed =
      package_of(workbook_xml("<sheet name=\"A\" r:id=\"rId1\">"), rels_xml(rel("rId1", "a.xml")));
  EXPECT_FALSE(read_sheet_list(malformed).ok());

  // rId1 is defined here, so the failure comes from the repeated name attribute and not from an
  // unknown relationship.
  zip::Archive repeated = package_of(workbook_xml("<sheet name=\"A\" name=\"B\" r:id=\"rId1\"/>"),
                                     rels_xml(rel("rId1", "a.xml")));
  EXPECT_FALSE(read_sheet_list(repeated).ok());
}

TEST(SheetList, LoadSheetPaths) {
  testing::TempDir dir;
  testing::WorkbookBuilder workbook;
  workbook.sheet("First", "").sheet("Second", "").sheet("First", "");
  std::string path = dir.file("book.xlsx");
  ASSERT_TRUE(workbook.write(path));
  auto map = load_sheet_paths(path);
  ASSERT_OK(map);
  // The later sheet of a repeated name wins.
  EXPECT_EQ(*map, (SheetPathMap{{"First", "xl/worksheets/sheet3.xml"},
                                {"Second", "xl/worksheets/sheet2.xml"}}));

  auto missing = load_sheet_paths(dir.file("missing.xlsx"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  auto not_zip = load_sheet_paths(dir.write_file("text.xlsx", "just text"));
  EXPECT_FALSE(not_zip.ok());

  // The package is the good workbook plus one entry whose path climbs out of it. No sheet refers
  // to that entry, so the refusal rests on the entry names of the archive alone.
  testing::PackageBuilder unsafe = workbook.package();
  unsafe.add("../evil", "x");
  std::string unsafe_path = dir.file("unsafe.xlsx");
  ASSERT_TRUE(unsafe.write(unsafe_path));
  auto guarded = load_sheet_paths(unsafe_path);
  ASSERT_FALSE(guarded.ok());
  EXPECT_EQ(guarded.error(), "archive contains an unsafe entry path");
}

}  // namespace
}  // namespace vemora
