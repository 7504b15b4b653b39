// Writes the seed corpora of the fuzz targets, one folder per target, from the fixture
// builders of the tests:
//
//   fuzz_make_corpus <corpus-dir>
//
// Seeds are small well-formed inputs (plus a few that reach the limits) from which the
// fuzzer mutates its way into the error paths. Package parts are mostly stored, so that
// their XML stays visible to the mutations.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "testing/compound_file_writer.hpp"
#include "testing/office_encryptor.hpp"
#include "testing/package_builder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vemora;
using namespace vemora::testing;

// Set once by main before the first seed function runs; write_seed builds every path from it,
// which is why the seed functions take no arguments.
fs::path g_root;
// Counts seeds that could not be written. A failed seed does not stop the run: the others are
// still written and main turns a count above zero into exit status 1.
int g_failures = 0;

// Writes one seed as <root>/<target>/<name>, creating the folder when it is missing. The contents
// come as a string_view with its own length, so zero bytes inside a seed are written like any
// others. Names must differ within one target, as a second seed of the same name replaces the
// first.
void write_seed(std::string_view target, std::string_view name, std::string_view bytes) {
  fs::path dir = g_root / target;
  fs::create_directories(dir);
  // Binary mode keeps "\n" and "\r\n" exactly as the seeds spell them, and truncation removes the
  // tail of a longer seed left by an earlier run.
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A stream that failed to open ignores the write and stays failed, so this one test covers both
  // opening and writing.
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", (dir / name).c_str());
    ++g_failures;
  }
}

// Appends the low byte first: 0x1000 becomes 00 10 00 00. The align target's u32_le reads the
// counts back in the same order, whatever the byte order of the machine that builds the corpus.
void put_le32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// ---------------------------------------------------------------------------------------
// Workbook parts

const char* kStyles =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<numFmts count="2"><numFmt numFmtId="164" formatCode="0.000"/>)"
    R"(<numFmt numFmtId="165" formatCode="&quot;₩&quot;#,##0;[Red]\-&quot;₩&quot;#,##0"/></numFmts>)"
    R"(<fonts count="2"><font><sz val="11"/><name val="맑은 고딕"/><family val="2"/></font>)"
    R"(<font><b/><i/><u val="double"/><color rgb="FFFF0000"/><sz val="9"/></font></fonts>)"
    R"(<fills count="3"><fill><patternFill patternType="none"/></fill>)"
    R"(<fill><patternFill patternType="gray125"/></fill>)"
    R"(<fill><patternFill patternType="solid"><fgColor theme="4" tint="0.39997558519241921"/>)"
    R"(<bgColor indexed="64"/></patternFill></fill></fills>)"
    R"(<borders count="2"><border><left/><right/><top/><bottom/><diagonal/></border>)"
    R"(<border diagonalUp="1"><left style="thin"><color auto="1"/></left><right/><top/>)"
    R"(<bottom style="double"/><diagonal/></border></borders>)"
    R"(<cellStyleXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>)"
    R"(<xf numFmtId="9" fontId="1" fillId="2" borderId="1" applyFont="1"/></cellStyleXfs>)"
    R"(<cellXfs count="5"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
    R"(<xf numFmtId="164" fontId="1" fillId="2" borderId="1" xfId="1" applyNumberFormat="1">)"
    R"(<alignment horizontal="center" wrapText="1"/><protection locked="0"/></xf>)"
    R"(<xf numFmtId="165" fontId="7" fillId="0" borderId="0" xfId="0"/>)"
    R"(<xf numFmtId="38" fontId="0" fillId="9" borderId="0" xfId="5"/>)"
    R"(<xf numFmtId="200" fontId="0" fillId="0" borderId="3"/></cellXfs>)"
    R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)"
    R"(<dxfs count="0"/></styleSheet>)";

// Cells name these items by position from 0, so inserting one shifts the strings that kSheet1 and
// the second sheet point at. Item 2 is split into rich text runs with a phonetic part, item 3
// decodes to a&b<cAB" and the self-closed item still takes position 4, leaving the CDATA item at
// 5.
const char* kSharedStrings =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="6" uniqueCount="5">)"
    R"(<si><t>alpha</t></si><si><t xml:space="preserve"> 공백 </t></si>)"
    R"(<si><r><rPr><b/></rPr><t>rich</t></r><r><t> text</t></r><rPh><t>ルビ</t></rPh></si>)"
    R"(<si><t>a&amp;b&lt;c&#x41;&#66;&quot;</t></si><si/><si><t><![CDATA[<raw>]]></t></si></sst>)";

// Each value type has a cell here, and the s attributes 1 to 4 index the five formats in kStyles.
// A2 is the master of shared formula 0; A3 and A4 carry only its number, once self-closed and once
// as an empty pair, so their formulas have to be derived: A3 gives B2*2+$C$1. XFD is the last
// column a worksheet can have.
const char* kSheet1 =
    R"(<row r="1" spans="1:6"><c r="A1" t="s"><v>0</v></c><c r="B1" s="1"><v>3.14</v></c>)"
    R"(<c r="C1" t="b"><v>1</v></c><c r="D1" t="e"><v>#DIV/0!</v></c>)"
    R"(<c r="E1" t="str"><f>CONCAT(A1,"x""y")</f><v>alphax"y</v></c>)"
    R"(<c r="F1" t="inlineStr" s="2"><is><t>inline &amp; text</t></is></c></row>)"
    R"(<row r="2"><c r="A2"><f t="shared" ref="A2:A4" si="0">B1*2+$C$1</f><v>6.28</v></c>)"
    R"(<c r="B2" t="d"><v>2024-01-31T00:00:00</v></c>)"
    R"(<c r="C2"><f t="array" ref="C2:C3">SUM(B1:B2*1)</f><v>3</v></c></row>)"
    R"(<row r="3"><c r="A3"><f t="shared" si="0"/><v>1</v></c><c r="B3" s="3" t="s"><v>3</v></c></row>)"
    R"(<row r="4"><c r="A4"><f t="shared" si="0"></f><v>2</v></c><c r="AA4" t="n"><v>-1E-3</v></c>)"
    R"(<c r="XFD4" s="4"/></row>)";

// Used by the second sheet of sample_workbook and by the "worksheet" seed of xml_seeds, so a
// change here alters both corpora.
const char* kSheet2After = R"(<mergeCells count="1"><mergeCell ref="A1:B2"/></mergeCells>)"
                           R"(<sheetProtection sheet="1" objects="1"/>)";

// Returns the builder, not the finished bytes, so that package_seeds can build the same content
// with two storage methods. The second sheet's name holds an ampersand and Korean letters, and its
// formula names the first sheet both with and without quotes.
WorkbookBuilder sample_workbook() {
  WorkbookBuilder w;
  w.sheet("Sheet1", kSheet1, "", R"(<dimension ref="A1:XFD4"/>)");
  w.sheet("데이터 & 표",
          R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1" t="s"><v>2</v></c></row>)"
          R"(<row r="7"><c r="C7"><f>'Sheet1'!A1+Sheet1!$B$1</f><v>4.14</v></c></row>)",
          kSheet2After);
  w.sheet_attributes(R"(state="hidden")");
  w.shared_strings_xml(kSharedStrings);
  w.styles(kStyles);
  return w;
}

void package_seeds() {
  WorkbookBuilder stored = sample_workbook();
  stored.method(zip::kMethodStored);
  write_seed("package", "workbook_stored.xlsx", stored.build());
  // Starts from a fresh builder because the one above has already been switched to stored entries.
  write_seed("package", "workbook_deflated.xlsx", sample_workbook().build());

  // Absolute relationship target, no shared strings or styles, an empty sheet.
  WorkbookBuilder absolute;
  absolute.method(zip::kMethodStored);
  absolute.sheet("Only", "");
  // The leading slash makes the target relative to the package root instead of to xl/, and the
  // "./" step has to be dropped before it names xl/worksheets/sheet1.xml.
  absolute.part(
      "xl/_rels/workbook.xml.rels",
      R"(<?xml version="1.0" encoding="UTF-8"?>)"
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/xl/worksheets/./sheet1.xml"/>)"
      R"(</Relationships>)");
  write_seed("package", "absolute_target.xlsx", absolute.build());

  // Hostile packages: each one ends in an error (or an odd but valid result) somewhere.
  auto hostile = [](std::string name, std::string sheet_data) {
    WorkbookBuilder w;
    w.method(zip::kMethodStored);
    w.sheet("S", std::move(sheet_data));
    // With a single shared string, index 0 is the only valid one, so index 1 is already out of
    // range.
    w.shared_strings({"only"});
    write_seed("package", "hostile_" + name + ".xlsx", w.build());
  };
  // The second index is 2^32: cut to 32 bits it would become 0 and wrongly find the string "only".
  hostile("string_index",
          R"(<row r="1"><c r="A1" t="s"><v>1</v></c><c r="B1" t="s"><v>4294967296</v></c></row>)");
  // The cell asks for shared formula 3, but no cell in the sheet defines it.
  hostile("no_master", R"(<row r="2"><c r="A2"><f t="shared" si="3"/></c></row>)");
  // Each reference is just outside the grid: XFE is column 16385, one past XFD, row 0 does not
  // exist and row 1048577 is one past the last. The final cell has no reference at all.
  hostile("bad_reference",
          R"(<row r="1"><c r="XFE1"><v>1</v></c><c r="A0"/><c r="A1048577"/><c/></row>)");
  // The references name, in turn, a zero character, a surrogate, the number one past the last code
  // point 0x10FFFF, an unknown entity, a negative number, a hexadecimal form with a capital X (XML
  // allows only the small one) and an entity without its semicolon.
  hostile(
      "entities",
      R"(<row r="1"><c r="A1" t="str"><v>&#0;&#xD800;&#x110000;&bogus;&#-5;&#X41;&amp</v></c></row>)");
  std::string nesting;
  // Each row opens inside the one before and none is closed, so the depth grows by 300 below the
  // elements around them.
  for (int i = 0; i < 300; ++i) nesting += "<row>";
  hostile("nesting", nesting);
  // The end tags cross: </c> arrives while v is still open.
  hostile("mismatched", R"(<row r="1"><c r="A1"><v>1</c></v></row>)");
  // One start tag repeats r, repeats s with the other kind of quote and leaves the value of t
  // unquoted.
  hostile("attributes", R"(<row r="1"><c r="A1" r="B1" s="1" s='2' t=s><v>1</v></c></row>)");

  WorkbookBuilder climbing;
  climbing.method(zip::kMethodStored);
  climbing.sheet("S", "");
  // Resolved from xl/, the first ".." already reaches the package root and the other two climb
  // above it.
  climbing.part(
      "xl/_rels/workbook.xml.rels",
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Target="../../../etc/passwd"/></Relationships>)");
  write_seed("package", "hostile_climbing_target.xlsx", climbing.build());

  WorkbookBuilder unnamed;
  unnamed.method(zip::kMethodStored);
  unnamed.sheet("S", "");
  // Each sheet record lacks something different: the first has no name, the second no relationship
  // id, and the third names rId9 although only one sheet was added.
  unnamed.part(
      "xl/workbook.xml",
      R"(<workbook xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
      R"(<sheets><sheet sheetId="1" r:id="rId1"/><sheet name="x" sheetId="2"/>)"
      R"(<sheet name="y" r:id="rId9"/></sheets></workbook>)");
  write_seed("package", "hostile_sheet_records.xlsx", unnamed.build());

  WorkbookBuilder invalid_utf8;
  invalid_utf8.method(zip::kMethodStored);
  // FF and C0 never occur in valid UTF-8, and ED A0 80 is an encoded surrogate, which UTF-8
  // forbids. These are ordinary literals because a raw string would keep the \x escapes as text.
  invalid_utf8.sheet(
      "S\xFF\xC0",
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>\xED\xA0\x80</t></is></c></row>");
  // The styles text stops inside the alignment start tag, so a reader meets the end of the part in
  // the middle of a tag.
  invalid_utf8.styles("<styleSheet><cellXfs><xf numFmtId=\"1\"><alignment");
  write_seed("package", "hostile_utf8_and_truncated_styles.xlsx", invalid_utf8.build());

  // A part that expands more than a thousandfold: refused by the compression-ratio guard.
  WorkbookBuilder bomb;
  // Deflate can shrink data by little more than 1000 to 1, so the run of eight million equal
  // spaces is what brings the part close to that bound.
  bomb.sheet("S", "<row r=\"1\">" + std::string(8000000, ' ') + "</row>");
  RawArchive bomb_archive;
  // Kept in a named variable for the loop below: if parts() gives a reference, a temporary package
  // would be destroyed before the first pass.
  const PackageBuilder bomb_package = bomb.package();
  for (const PackageBuilder::Part& part : bomb_package.parts()) {
    bomb_archive.entries.push_back(raw_entry(part.name, part.bytes));
    // Taken after push_back and renewed on every pass, because the next push_back may move the
    // entries and leave an older reference dangling.
    RawEntry& entry = bomb_archive.entries.back();
    entry.data = deflate_raw(part.bytes, 9);
    // The size is a field of its own and does not follow the data, so it has to be set again
    // whenever the data is replaced.
    entry.compressed_size = entry.data.size();
  }
  write_seed("package", "hostile_ratio.xlsx", bomb_archive.build());
}

// ---------------------------------------------------------------------------------------
// Zip containers

void zip_seeds() {
  // One archive with a stored entry, a folder entry (its name ends in a slash), a compressible
  // entry and an empty one.
  PackageBuilder mixed;
  mixed.add_stored("[Content_Types].xml", "<Types/>")
      .add("xl/", "")
      .add("xl/data.bin", std::string(300, 'z') + "tail")
      .add_stored("empty", "");
  write_seed("zip", "mixed.zip", mixed.build());

  // Uses the zip64 records for tiny entries, so that those fields are read without gigabytes of
  // data. The format needs them only when a value outgrows the ordinary fields.
  RawArchive zip64;
  zip64.entries.push_back(raw_entry("a.txt", "zip64 sizes in the extra field", zip::kMethodStored));
  zip64.entries.back().zip64 = true;
  zip64.entries.push_back(raw_entry("b.xml", "<b>deflated</b><b>deflated</b>"));
  zip64.entries.back().zip64 = true;
  zip64.zip64_end = true;
  write_seed("zip", "zip64.zip", zip64.build());

  // The two "dup" entries differ in content, so the result shows which one a lookup by name
  // returns. The archive comment follows the end record, so a reader has to search backwards for
  // that record instead of expecting it in the last 22 bytes.
  RawArchive commented;
  commented.entries.push_back(raw_entry("../escape.txt", "unsafe path", zip::kMethodStored));
  commented.entries.push_back(raw_entry("dup", "first"));
  commented.entries.push_back(raw_entry("dup", "second"));
  commented.comment = "archive comment";
  commented.gap = "between";
  write_seed("zip", "commented.zip", commented.build());

  // An entry that expands a long way from a little data.
  write_seed("zip", "expanding.zip",
             PackageBuilder().add("zeros", std::string(200000, '\0')).build());

  WorkbookBuilder w;
  w.sheet("S", R"(<row r="1"><c r="A1"><v>1</v></c></row>)");
  write_seed("zip", "workbook.xlsx", w.build());

  // Hostile containers.
  RawArchive lying;
  RawEntry big = raw_entry("claims_2GiB", "short", zip::kMethodStored);
  // Claims 2^31 + 1 bytes for an entry holding the five bytes of "short". In a stored entry the
  // compressed and uncompressed sizes should be equal, so the two fields also contradict each
  // other.
  big.uncompressed_size = 0x80000001ULL;
  lying.entries.push_back(big);
  RawEntry bad_crc = raw_entry("bad_crc", "checksum does not match");
  // Flipping one bit guarantees a checksum different from the right one, whatever the data.
  bad_crc.crc32 ^= 1;
  lying.entries.push_back(bad_crc);
  RawEntry far = raw_entry("far_offset", "x", zip::kMethodStored);
  // Still below 0xFFFFFFFF, the value that sends a reader to the zip64 field, so this counts as an
  // ordinary offset far past the end of the file.
  far.declared_offset = 0xFFFFFFF0ULL;
  lying.entries.push_back(far);
  RawEntry broken = raw_entry("broken_header", "x", zip::kMethodStored);
  // Only the local header is spoiled, so the fault shows when a reader follows the directory
  // record to the entry itself.
  broken.local_signature = 0;
  lying.entries.push_back(broken);
  RawEntry method = raw_entry("method_99", "x", zip::kMethodStored);
  method.method = 99;
  lying.entries.push_back(method);
  RawEntry truncated = raw_entry("truncated_deflate", std::string(500, 'q'));
  // Half of the deflate stream is dropped and the size adjusted to match, so the container stays
  // consistent and only inflating the entry finds that its data ends too soon.
  truncated.data.resize(truncated.data.size() / 2);
  truncated.compressed_size = truncated.data.size();
  lying.entries.push_back(truncated);
  write_seed("zip", "hostile_entries.zip", lying.build());

  RawArchive overlapping;
  overlapping.entries.push_back(raw_entry("/absolute", std::string(4000, 'o')));
  RawEntry again = raw_entry("same_data", std::string(4000, 'o'));
  // Offset 0 is where the first entry's local header stands, so both directory records lead to the
  // same bytes, under a name that differs from the local header's.
  again.declared_offset = 0;
  overlapping.entries.push_back(again);
  write_seed("zip", "hostile_overlapping.zip", overlapping.build());
  // Changed only after the seed above was built from the same archive. The count is false for two
  // entries and also more than the 65535 that the ordinary 16-bit field can hold.
  overlapping.entry_count = 70000;
  write_seed("zip", "hostile_entry_count.zip", overlapping.build());

  RawArchive zip64_lies;
  zip64_lies.entries.push_back(raw_entry("z", "zip64", zip::kMethodStored));
  zip64_lies.entries.back().zip64 = true;
  zip64_lies.zip64_end = true;
  // This is 2^64 - 256: adding 256 or more wraps round to a small number, so a bounds check has to
  // compare without such an addition.
  zip64_lies.directory_offset = 0xFFFFFFFFFFFFFF00ULL;
  write_seed("zip", "hostile_zip64_offset.zip", zip64_lies.build());
}

// ---------------------------------------------------------------------------------------
// XML documents: one option byte, then the text.

void xml_seeds() {
  // Raw literals carry the quoted markup, and ordinary ones supply the line ends, which need
  // escapes. The same text serves three seeds that differ only in their option byte.
  const std::string doc = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                          "\n<!DOCTYPE root [<!ENTITY e \"x\">]>\n"
                          R"(<x:root xmlns:x="urn:x" a="1" x:b='two &amp; "3"'>)"
                          "<!-- comment -- inside -->\r\n"
                          R"(<?pi target data?><child/><child a="&#x41;&#66;"></child>)"
                          "text &amp; &lt;&gt; &#xAC00;&#44032; &nbsp; <![CDATA[<not>markup]]>"
                          R"(<deep><deeper><deepest k=""/></deeper></deep></x:root>)";
  // The count-and-character constructor keeps a zero option byte; a string made from a literal
  // would stop at it.
  write_seed("xml", "document_default", std::string(1, '\x00') + doc);
  write_seed("xml", "document_small_buffer", std::string(1, '\x85') + doc);
  write_seed("xml", "document_limits", std::string(1, '\xE3') + doc);
  // After the option byte come EF BB BF, the UTF-8 byte order mark, so the XML declaration does
  // not start at the first byte of the text.
  write_seed("xml", "shared_strings_bom", std::string("\x81\xEF\xBB\xBF") + kSharedStrings);
  write_seed("xml", "worksheet", std::string(1, '\x00') + worksheet_xml(kSheet1, kSheet2After));
  write_seed("xml", "styles", std::string(1, '\x9F') + kStyles);

  std::string deep;
  // Forty elements, each inside the last and none closed, with a different attribute value at
  // every level.
  for (int i = 0; i < 40; ++i) deep += "<d a='" + std::to_string(i) + "'>";
  write_seed("xml", "hostile_depth", std::string(1, '\x23') + deep);
  std::string many = "<many";
  // The names run from a0 to a29 and then a0 to a9 again, so the tag has 40 attributes and its
  // last ten are duplicates.
  for (int i = 0; i < 40; ++i) many += " a" + std::to_string(i % 30) + "=\"v\"";
  write_seed("xml", "hostile_attributes", std::string(1, '\x10') + many + "/>");
  write_seed("xml", "hostile_unterminated",
             std::string(1, '\xC4') + "<a><!-- open comment <![CDATA[ x <?pi &#x41 </b>");
  // Long runs of repeated markup, stepped over by comparing bytes, ending in faults.
  std::string runs = "<w>";
  for (int i = 0; i < 40; ++i) runs += "<a/>";
  for (int i = 0; i < 20; ++i) runs += "<a><b/>x</a>";
  for (int i = 0; i < 10; ++i) runs += "<!--c-->&amp;<?p?>";
  // Starts like the twenty equal elements before it and differs only in the end tag, </b> where a
  // is open. Stepping over repeated bytes must not hide that.
  runs += "<a><b/>x</b></w>";
  write_seed("xml", "hostile_repeated_runs", std::string(1, '\x8F') + runs);
  // Packs many small faults together, among them an attribute without a value, two attributes with
  // no space between them, an unquoted value, an end tag with an attribute and empty character
  // references.
  write_seed("xml", "hostile_markup",
             std::string(1, '\x90') +
                 "<a b c='1'd=\"2\" e=3 f= 'g'></a x><!DOCTYPE><?xml?></>"
                 "<\xFF\xFE/>]]>&;&#;&#x;");
}

// ---------------------------------------------------------------------------------------
// Comparison rules documents

void json_seeds() {
  write_seed("json", "full.json", R"({
  "absoluteTolerance": 0.001,
  "relativeTolerance": 1e-9,
  "ignoreCase": true,
  "ignoreWhitespace": false,
  "excludedSheets": ["Notes", "\ub370\uc774\ud130", "tab\tand \"quote\""],
  "excludedRanges": [
    {"sheet": "Sheet1", "startRow": 0, "endRow": 10, "startColumn": null, "endColumn": 4294967295},
    ["Sheet2", 1, null, 2, 3]
  ],
  "sheetMappings": [{"before": "Old", "after": "New"}, ["A", "B"]],
  "manualMappings": [{"sheet": "Sheet1", "axis": "row", "before": 3, "after": 5},
                     ["Sheet1", "column", 0, 1]],
  "unknown": {"nested": [1, 2.5, -3e+2, true, null, "\ud83d\ude00"]}
})");
  write_seed("json", "nulls.json",
             R"({"absoluteTolerance":null,"ignoreCase":null,"excludedSheets":null,)"
             R"("excludedRanges":null,"sheetMappings":null,"manualMappings":null})");
  // The eight positions follow the order of the known members in full.json, from absoluteTolerance
  // to manualMappings.
  write_seed("json", "array_form.json", R"([1.5, 0, false, true, ["x"], [], [], []])");
  write_seed("json", "empty.json", "{}");
  // The same member comes twice, first null and then true. The json target traps if its two
  // readers disagree on such a text.
  write_seed("json", "repeated.json", R"({"ignoreCase": null, "ignoreCase": true})");
  write_seed("json", "deep.json",
             R"({"unknown": )" + std::string(130, '[') + std::string(130, ']') + "}");
  // Resolutions and changes documents.
  write_seed("json", "resolutions.json",
             R"({"choices":{"xl/worksheets/sheet1.xml|B7":"theirs",)"
             R"("xl/worksheets/sheet2.xml|row:12":"base","xl/styles.xml|*":"ours","k":"ours"}})");
  // Changes come as an object, as an array, and as an object with its members in another order and
  // one extra member to skip.
  write_seed("json", "changes.json",
             R"({"changes":[{"sheet":"Sheet1","address":"B7","kind":"entered"},)"
             R"(["Sheet1","A3","rowInserted"],{"kind":"format","sheet":"\uc2dc\ud2b8",)"
             R"("address":"$A$1","extra":[1,{"a":null}]}]})");
}

// ---------------------------------------------------------------------------------------
// Table session request lines

void table_seeds() {
  // Adjacent literals join into one string without a line break, since a request has to stay on
  // one line. The column order differs between the sides (id first before, amount first after), so
  // cells have to be paired by column name, not by position.
  const std::string begin =
      R"({"type":"begin","id":"b","beforeColumns":["id","name","amount"],)"
      R"("beforeRenamedColumns":["name"],"afterColumns":["amount","id","name"],)"
      R"("afterRenamedColumns":[],"keyColumns":["id"],"ignoredColumns":["zz"],)"
      R"("rules":{"absoluteTolerance":0.5,"relativeTolerance":null,"ignoreCase":true,)"
      R"("ignoreWhitespace":true},"allowLowOverlap":true,"fuzzyKeys":true,"firstPageSize":2})";
  // On the before side key 1 occurs twice, and ABCDEFG differs from the after side's ABCDEFX in
  // one letter while fuzzyKeys is on. One row is shorter than its header and another has a fourth
  // cell.
  write_seed("table", "session.txt",
             begin + "\n" +
                 R"({"type":"rows","id":"1","side":"before","rows":[["1","Kim","1,000"],)"
                 R"(["1","Kim","2"],["ABCDEFG","x","2024-1-5"],[""]]})" "\n"
                 R"({"type":"rows","id":"2","side":"after","rows":[["1000","1","kim"],)"
                 R"(["2","1"," Kim "],["2024년 1월 5일","ABCDEFX","y","extra"]]})" "\n"
                 R"({"type":"finish","id":"f"})" "\n"
                 R"({"type":"page","id":"p","offset":0,"limit":5,)"
                 R"("filter":{"statuses":["modified","added"],"query":"KIM","columns":["name"]}})" "\n"
                 R"({"type":"close","id":"c"})" "\n");
  // The same requests in array form, where position replaces the member name: the twelve items of
  // "begin" follow the order of the members in the object above, with null for those left out. One
  // object puts its type last, so the kind of request is known only after its contents.
  write_seed("table", "forms.txt",
             R"(["begin","b",["k"],[],["k"],[],["k"],null,[1,null,false,null],null,null,null])" "\n"
             R"({"rows":[["a"]],"side":{"before":null},"id":"r","type":"rows"})" "\n"
             R"(["rows","r","after",[["a"],["b"]]])" "\n"
             R"(["finish","f"])" "\n"
             R"(["page","p",0,1,[null,"a",null]])" "\n");
}

// ---------------------------------------------------------------------------------------
// Session request lines: the first byte sets the line limit (16 + its value).

void session_seeds() {
  // 0xF0 is 240, which gives a limit of 256 bytes; every line of the seed that uses it fits.
  const std::string limit(1, '\xF0');
  // In the viewport request rowOffset is 2^32, one more than 32 bits hold, and columnOffset plus
  // columnLimit gives 4294967300, so that sum passes 32 bits too. Blank lines stand between
  // requests, and the last request has no line end.
  write_seed(
      "session", "requests.txt",
      limit +
          R"({"type":"compare","id":"1","beforePath":"a.xlsx","afterPath":"b.xlsx",)"
          R"("alignmentMode":"smart","rules":{"ignoreCase":true,"excludedRanges":[["S",1,null,2,3]]}})"
          "\n"
          R"({"id":"2","type":"changes","offset":1000,"limit":1000,"kinds":["entered"],"query":"x","sheet":null})"
          "\r\n"
          R"({"type":"viewport","id":"3","sheet":"S","rowOffset":4294967296,"rowLimit":500,)"
          R"("columnOffset":4294967290,"columnLimit":10,"onlyDifferences":true,"kinds":[]})"
          "\n\n  \t\n"
          R"(["close","4"])");
  // One fault to a line: a type in the wrong case, two documents on one line, a missing id, a
  // no-break space (which JSON does not count as white space), and a negative offset with a
  // fractional limit.
  write_seed("session", "faults.txt",
             std::string(1, '\x40') + R"({"type":"Compare"})" + "\n" +
                 R"({"type":"close","id":"1"}{"x":1})" + "\n" + R"(  {"type":"close"})" +
                 "\n\xC2\xA0\n" + R"({"type":"changes","id":"c","offset":-1,"limit":1.5})" + "\n");
  // The zero byte sets the smallest limit, 16 bytes. Both lines exceed it, with 64 and 25 bytes,
  // and the second ends without a line break.
  write_seed("session", "long_line.txt",
             std::string(1, '\x00') + R"({"type":"close","id":")" + std::string(40, 'x') + "\"}\n" +
                 R"({"type":"close","id":"z"})");
}

// ---------------------------------------------------------------------------------------
// Fingerprint frames: before count, after count, then 5-byte records.

std::string frame(const std::vector<std::pair<uint32_t, bool>>& before,
                  const std::vector<std::pair<uint32_t, bool>>& after) {
  // Builds both counts from the real list sizes, then the records of before followed by those of
  // after, the order in which the target reads them with one cursor. Each record is four
  // fingerprint bytes and one occupied byte, so two lists of 12 give 8 + 24 * 5 = 128 bytes, and
  // two empty lists give the 8 bytes the target needs at least.
  std::string out;
  put_le32(out, static_cast<uint32_t>(before.size()));
  put_le32(out, static_cast<uint32_t>(after.size()));
  for (const auto* list : {&before, &after}) {
    for (const auto& [fingerprint, occupied] : *list) {
      put_le32(out, fingerprint);
      out.push_back(occupied ? '\x01' : '\x00');
    }
  }
  return out;
}

void align_seeds() {
  std::vector<std::pair<uint32_t, bool>> same;
  for (uint32_t i = 0; i < 12; ++i) same.push_back({0x1000 + i, true});
  write_seed("align", "identical", frame(same, same));

  // Inserted, deleted, changed and duplicated rows around unique anchors; empty rows.
  std::vector<std::pair<uint32_t, bool>> before = {{1, true},  {2, true}, {7, true}, {7, true},
                                                   {0, false}, {3, true}, {4, true}, {5, true}};
  // Against the list above, 9 and 8 are new, 3 is gone, 7 occurs once instead of twice and the
  // empty row twice instead of once. 4 and 5 have changed places, so they cannot both be matched
  // while the indexes of each side keep rising.
  std::vector<std::pair<uint32_t, bool>> after = {{1, true}, {9, true},  {2, true},
                                                  {7, true}, {0, false}, {0, false},
                                                  {8, true}, {5, true},  {4, true}};
  write_seed("align", "edits", frame(before, after));
  write_seed("align", "empty", frame({}, {}));
  write_seed("align", "inserted_only", frame({}, same));

  // A gap of 501 x 501 with no anchor: paired by position.
  std::vector<std::pair<uint32_t, bool>> left, right;
  // The left values run from 0 to 500 and the right ones from 100000 to 100500, so no fingerprint
  // is shared. Comparing every pair would take 251,001 steps.
  for (uint32_t i = 0; i < 501; ++i) {
    left.push_back({i, true});
    right.push_back({100000 + i, true});
  }
  write_seed("align", "large_gap", frame(left, right));
}

// ---------------------------------------------------------------------------------------
// Compound files and VBA projects

void vba_seeds() {
  VbaProjectPlan basic;
  basic.module("Module1",
               "Attribute VB_Name = \"Module1\"\r\nSub Hello()\r\n  MsgBox \"hi\"\r\nEnd Sub\r\n");
  basic.module("ThisWorkbook", "Attribute VB_Name = \"ThisWorkbook\"\rOption Explicit\n").cache =
      std::string(40, '\xCC');
  write_seed("vba", "project_1252.bin", build_vba_project(basic));

  VbaProjectPlan korean;
  korean.code_page = 949;
  VbaModulePlan& module =
      korean.module("모듈", "' \xC7\xD1\xB1\xDB \xC1\xD6\xBC\xAE\r\nSub A()\r\nEnd Sub\r\n");
  // The module name is needed twice: as the UTF-8 text given above and here as bytes in the
  // project's code page. The source text is likewise already in that code page.
  module.name_bytes = "\xB8\xF0\xB5\xE2";
  korean.under_project_cur = true;
  korean.use_matches = false;
  write_seed("vba", "project_949.bin", build_vba_project(korean));

  VbaProjectPlan ansi;
  ansi.code_page = 932;
  ansi.module("Sheet1", std::string(5000, 'a') + "\r\n").unicode_records = false;
  write_seed("vba", "project_932_ansi_records.bin", build_vba_project(ansi));

  // A plain file system: nested storages, a mini stream and a regular one, version 4.
  CompoundFileWriter v4(4);
  // The format keeps streams below 4096 bytes in the mini stream, so the 12-byte and 200-byte
  // streams go there and the 5000-byte one gets sectors of its own.
  v4.add_stream("Storage/Small", "small stream");
  v4.add_stream("Storage/Inner/Large", std::string(5000, 'L'));
  v4.add_stream("EncryptionInfo", std::string(200, '\x04'));
  write_seed("vba", "file_v4.bin", v4.build());

  // Hostile compound files, each spoiled in one place.
  CompoundFileLayout layout;
  VbaProjectPlan big;
  // With copy matches, thousands of equal letters would compress to almost nothing and the stream
  // would fall below 4096 bytes, into the mini stream. The loop seed needs a stream with its own
  // chain of sectors.
  big.use_matches = false;
  big.module("Big", std::string(6000, 'b') + "\r\n");
  // Also fills in layout, whose offsets hold for exactly these bytes. Each seed below therefore
  // patches a fresh copy in place and never changes its length.
  const std::string project = build_vba_project(big, &layout);
  const PlacedEntry& big_module = layout.find("VBA/Big");
  // Without a second sector there is no link to bend back, and chain[1] would read past the end of
  // the chain. The seed is then left out without counting as a failure.
  if (!big_module.mini && big_module.chain.size() > 1) {
    std::string looping = project;
    // Makes the second sector point back to the first, so that following the chain never reaches
    // its end mark.
    put_u32(looping, layout.fat_entry_offset(big_module.chain[1]), big_module.chain[0]);
    write_seed("vba", "hostile_fat_loop.bin", looping);
  }
  std::string outside = project;
  // Byte 116 of a directory entry holds the stream's first sector; the new number lies far beyond
  // a file of this size.
  put_u32(outside, layout.directory_entry_offset(big_module.id) + 116, 0x00FFFFFF);
  write_seed("vba", "hostile_start_outside.bin", outside);
  std::string forged = project;
  // Byte 120 holds the stream size. It now claims 2^47 - 1 bytes while the sector chain keeps its
  // real, short length.
  put_u64(forged, layout.directory_entry_offset(big_module.id) + 120, 0x7FFFFFFFFFFFULL);
  write_seed("vba", "hostile_forged_size.bin", forged);
  const PlacedEntry& dir = layout.find("VBA/dir");
  std::string sibling = project;
  // Byte 68 holds the left sibling's entry number, and 5000 is far more entries than this
  // directory has.
  put_u32(sibling, layout.directory_entry_offset(dir.id) + 68, 5000);
  write_seed("vba", "hostile_sibling_outside.bin", sibling);
}

// Encrypted files under the fuzz target's password, with short spin counts so that the
// mutations reach the decryption itself; and a few whose descriptors lie.
void decrypt_seeds() {
  PackageBuilder small;
  small.add_stored("[Content_Types].xml", "<Types/>").add_stored("xl/workbook.xml", "<workbook/>");
  const std::string package = small.build();
  // The base that the other agile seeds copy. The password has to stay the one the decrypt target
  // uses, and 16 is under that target's cap of 64, so these files are also decrypted in place.
  AgileOptions agile;
  agile.password = "password";
  agile.spin_count = 16;
  write_seed("decrypt", "agile_sha512.bin", encrypt_agile(package, agile));
  AgileOptions sha1 = agile;
  sha1.hash = "SHA1";
  sha1.key_bits = 128;
  sha1.integrity = false;
  // Agile encryption works in segments of 4096 bytes, so 9000 bytes make two full segments and a
  // last one of 808.
  write_seed("decrypt", "agile_sha1_segments.bin", encrypt_agile(std::string(9000, 'p'), sha1));
  StandardOptions standard;
  standard.password = "password";
  write_seed("decrypt", "standard.bin", encrypt_standard(package, standard));
  AgileOptions lying = agile;
  // Declares 2^40 bytes for a package that is tiny, so the declared size must not decide how much
  // memory is reserved.
  lying.declared_size = uint64_t{1} << 40;
  write_seed("decrypt", "hostile_declared_size.bin", encrypt_agile(package, lying));
  AgileOptions spin = agile;
  // The spin count fits an unsigned 32-bit number but not a signed one, and the salt size is one
  // more than 65536.
  spin.encrypted_key_attributes = {{"spinCount", "4000000000"}, {"saltSize", "65537"}};
  write_seed("decrypt", "hostile_spin_count.bin", encrypt_agile(package, spin));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_corpus <corpus-dir>\n");
    return 2;
  }
  g_root = argv[1];
  // The calls can stand in any order, since each writes only into its own target's folder and they
  // share nothing but the root and the failure count.
  zip_seeds();
  package_seeds();
  xml_seeds();
  json_seeds();
  table_seeds();
  align_seeds();
  vba_seeds();
  decrypt_seeds();
  session_seeds();
  return g_failures == 0 ? 0 : 1;
}
