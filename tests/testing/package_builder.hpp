// Test fixtures for workbook packages: XML strings in, .xlsx bytes or files out.
//
//   PackageBuilder    any zip package, part by part, in the order added.
//   WorkbookBuilder   a valid minimal workbook from sheets given as sheetData rows.
//   TempDir           a fresh directory that removes itself with everything in it.
//   RawArchive        hand-made archives whose every header field is written as given,
//                     for tests of hostile input.
//
// Example:
//
//   vemora::testing::TempDir dir;
//   vemora::testing::WorkbookBuilder w;
//   w.sheet("Sheet1", R"(<row r="1"><c r="A1"><v>1</v></c></row>)")
//    .shared_strings({"alpha", "beta"});
//   std::string path = dir.file("before.xlsx");
//   w.write(path);
//
// Nothing here fails silently: a file that cannot be written or read is reported as a
// (non-fatal) test failure, and write() then returns false.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/zip_reader.hpp"

namespace vemora::testing {

// ---------------------------------------------------------------------------------------
// PackageBuilder: a zip package whose entries are the given parts, in the order added.
class PackageBuilder {
 public:
  // Adds a part; a second part with the same name is a second entry of that name.
  PackageBuilder& add(std::string name, std::string bytes, uint16_t method = zip::kMethodDeflated);
  // Adds a stored (uncompressed) part.
  PackageBuilder& add_stored(std::string name, std::string bytes) {
    return add(std::move(name), std::move(bytes), zip::kMethodStored);
  }
  // Replaces the bytes of the first part with this name, or adds it when there is none.
  PackageBuilder& set(std::string name, std::string bytes, uint16_t method = zip::kMethodDeflated);
  // Removes every part with this name.
  PackageBuilder& remove(std::string_view name);
  bool has(std::string_view name) const;

  // The package as zip bytes.
  std::string build() const;
  // Writes the package to `path`; a failure is reported as a test failure and gives false.
  bool write(const std::string& path) const;

  struct Part {
    std::string name;
    std::string bytes;
    uint16_t method = zip::kMethodDeflated;
  };
  const std::vector<Part>& parts() const { return parts_; }

 private:
  std::vector<Part> parts_;
};

// ---------------------------------------------------------------------------------------
// WorkbookBuilder: a minimal valid workbook.
//
// The package holds, in this order:
//   [Content_Types].xml, _rels/.rels, xl/workbook.xml, xl/_rels/workbook.xml.rels,
//   xl/worksheets/sheet1.xml .. sheetN.xml (one per sheet, in the order given),
//   xl/sharedStrings.xml (only when shared strings were given),
//   xl/styles.xml (only when styles were given),
//   then every extra part in the order added.
// Sheets get relationship ids rId1..rIdN and sheetId 1..N; the shared strings part gets
// rId(N+1) and the styles part the next free id. An extra part whose name is one of the
// generated ones replaces the generated part in its place (use this to hand-write
// xl/workbook.xml, a relationships part or a worksheet).
//
// Texts are written as given: sheet names go into the name attribute unescaped (the
// reader takes attribute values raw, so "A&amp;B" reads back as "A&amp;B"), and sheet
// data is pasted inside <sheetData>. Only shared_strings() escapes its items.
class WorkbookBuilder {
 public:
  // A sheet whose <sheetData> holds `sheet_data` (rows as XML). `after_data` is pasted
  // after </sheetData> (for sheetProtection, mergeCells, hyperlinks, ...), `before_data`
  // before <sheetData> (for sheetPr, dimension, sheetViews, cols, ...).
  WorkbookBuilder& sheet(std::string name, std::string sheet_data, std::string after_data = "",
                         std::string before_data = "");
  // A sheet whose whole worksheet part is `worksheet_xml`.
  WorkbookBuilder& sheet_xml(std::string name, std::string worksheet_xml);
  // Extra attributes for the <sheet> element of the most recent sheet, pasted as given,
  // e.g. R"(state="hidden")".
  WorkbookBuilder& sheet_attributes(std::string attributes);

  // The shared-string table from plain texts: each item becomes <si><t>text</t></si>
  // with &, < and > escaped (and xml:space="preserve" when the text has outer spaces).
  WorkbookBuilder& shared_strings(const std::vector<std::string>& items);
  // The whole shared-strings part as given.
  WorkbookBuilder& shared_strings_xml(std::string xml);
  // The whole styles part as given.
  WorkbookBuilder& styles(std::string xml);

  // XML pasted into xl/workbook.xml before <sheets> (workbookPr, workbookProtection,
  // bookViews) and after </sheets> (definedNames, calcPr).
  WorkbookBuilder& workbook_before_sheets(std::string xml);
  WorkbookBuilder& workbook_after_sheets(std::string xml);

  // Relationships of the i-th sheet (1-based), written as xl/worksheets/_rels/sheetI.xml.rels
  // around the given <Relationship .../> elements.
  WorkbookBuilder& sheet_relationships(int sheet_number, std::string relationships);

  // Any further part (comments, drawings, vbaProject.bin, ...). With a content type, an
  // Override for it is added to [Content_Types].xml.
  WorkbookBuilder& part(std::string name, std::string bytes, std::string content_type = "");

  // Compression method for every generated and extra part (deflated by default).
  WorkbookBuilder& method(uint16_t method);

  // The package path of the i-th sheet (1-based): xl/worksheets/sheetI.xml.
  static std::string sheet_path(int sheet_number);

  PackageBuilder package() const;
  std::string build() const { return package().build(); }
  bool write(const std::string& path) const { return package().write(path); }

 private:
  struct Sheet {
    std::string name;
    std::string xml;
    std::string attributes;
  };
  std::vector<Sheet> sheets_;
  std::optional<std::string> shared_strings_;
  std::optional<std::string> styles_;
  std::string before_sheets_;
  std::string after_sheets_;
  std::vector<std::pair<std::string, std::string>> extra_;
  std::vector<std::pair<std::string, std::string>> content_types_;
  uint16_t method_ = zip::kMethodDeflated;
};

// A styles part of three cell formats: 0 General, 1 a date, 2 bold; two fills, as every
// workbook has.
inline constexpr const char* kThreeFormatStyles =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font>)"
    R"(<font><b/><sz val="11"/><name val="Calibri"/></font></fonts>)"
    R"(<fills count="2"><fill><patternFill patternType="none"/></fill>)"
    R"(<fill><patternFill patternType="gray125"/></fill></fills>)"
    R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
    R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
    R"(<cellXfs count="3"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
    R"(<xf numFmtId="14" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>)"
    R"(<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/></cellXfs>)"
    R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)"
    R"(</styleSheet>)";

// The worksheet part around `sheet_data`, as WorkbookBuilder::sheet writes it.
std::string worksheet_xml(std::string_view sheet_data, std::string_view after_data = "",
                          std::string_view before_data = "");

// &, <, > (and " in attributes) escaped for XML text.
std::string xml_escape(std::string_view text);

// ---------------------------------------------------------------------------------------
// TempDir: a new directory under $TMPDIR (or /tmp), removed with its contents on
// destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside the directory (nothing is created).
  std::string file(std::string_view name) const;
  // Writes `bytes` to `name` inside the directory and returns its path.
  std::string write_file(std::string_view name, std::string_view bytes) const;

 private:
  std::string path_;
};

// Reads a whole file; a failure is a test failure and gives an empty string.
std::string read_file(const std::string& path);

// The names in directory `dir`, sorted ("." and ".." left out; none when it cannot be
// opened).
std::vector<std::string> directory_names(const std::string& dir);

// Whether anything stands at `path`, a dangling symbolic link included.
bool path_exists(const std::string& path);

// A test that writes workbooks into a scratch directory of its own.
class WorkbookFilesTest : public ::testing::Test {
 protected:
  // Writes `w` to `name` in the directory and returns its path; a failure is a test failure.
  std::string write(const char* name, const WorkbookBuilder& w) {
    std::string path = dir_.file(name);
    EXPECT_TRUE(w.write(path));
    return path;
  }
  TempDir dir_;
};

// ---------------------------------------------------------------------------------------
// Hand-made archives. Build an entry with raw_entry(), spoil any field, then build the
// archive: every header field is written exactly as held here.

// Raw deflate (no zlib header) of `bytes`.
std::string deflate_raw(std::string_view bytes, int level = 6);
uint32_t crc32_of(std::string_view bytes);

struct RawEntry {
  std::string name;  // written in both headers as these bytes
  std::string data;  // the bytes after the local header (compressed already)
  uint16_t method = zip::kMethodStored;
  uint16_t flags = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  // Writes the sizes (and the offset, in the central record) in zip64 extra fields.
  bool zip64 = false;
  // Overrides the local-header offset that the central record declares.
  std::optional<uint64_t> declared_offset;
  // Overrides the local header's signature (e.g. 0 for a broken header).
  std::optional<uint32_t> local_signature;
  std::string central_extra;  // appended after any zip64 field
  std::string local_extra;
};

// An entry holding `content`, compressed with `method`, with its true CRC and sizes.
RawEntry raw_entry(std::string name, std::string_view content,
                   uint16_t method = zip::kMethodDeflated);

struct RawArchive {
  std::vector<RawEntry> entries;
  std::string comment;
  // zip64 end record and locator (the 32-bit end fields then hold their maximum values).
  bool zip64_end = false;
  // Overrides of the end record's fields (the zip64 record's when zip64_end).
  std::optional<uint64_t> entry_count;
  std::optional<uint64_t> directory_offset;
  std::optional<uint64_t> directory_size;
  // Bytes between the last entry and the central directory.
  std::string gap;

  std::string build() const;
};

}  // namespace vemora::testing
