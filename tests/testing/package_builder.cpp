/*
 * Makes test packages and archives, and gives tests a directory to keep them in. WorkbookBuilder
 * collects XML fragments and, in package(), surrounds them with content types, relationships and
 * the workbook part; the resulting PackageBuilder writes its parts in order through ZipWriter.
 * RawArchive instead lays out the zip records field by field, so that declared values can disagree
 * with the data. TempDir owns a directory for its lifetime. Failures to write a package or to read
 * or write a file are reported as gtest failures, not thrown.
 */
#include "testing/package_builder.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/bytes.hpp"
#include "support/zip_writer.hpp"

namespace vemora::testing {

// ---------------------------------------------------------------------------------------
// PackageBuilder

PackageBuilder& PackageBuilder::add(std::string name, std::string bytes, uint16_t method) {
  // Appends without looking for the name, so a package may hold two entries of the same name; set
  // is the call that replaces.
  parts_.push_back(Part{std::move(name), std::move(bytes), method});
  return *this;
}

PackageBuilder& PackageBuilder::set(std::string name, std::string bytes, uint16_t method) {
  // Replacing in place keeps the order of the parts. If a name occurs more than once only the
  // first is changed, whereas remove drops them all.
  for (Part& p : parts_) {
    if (p.name == name) {
      p.bytes = std::move(bytes);
      p.method = method;
      return *this;
    }
  }
  return add(std::move(name), std::move(bytes), method);
}

PackageBuilder& PackageBuilder::remove(std::string_view name) {
  std::erase_if(parts_, [&](const Part& p) { return p.name == name; });
  return *this;
}

bool PackageBuilder::has(std::string_view name) const {
  return std::any_of(parts_.begin(), parts_.end(), [&](const Part& p) { return p.name == name; });
}

std::string PackageBuilder::build() const {
  // The builder itself is left unchanged, so a test can build, edit the parts and build again.
  zip::ZipWriter writer = zip::ZipWriter::in_memory();
  for (const Part& p : parts_) {
    Status s = writer.add_entry(p.name, p.bytes, p.method);
    VEMORA_CHECK(s.ok(), "test package entry could not be added");
  }
  Status s = writer.finish();
  VEMORA_CHECK(s.ok(), "test package could not be finished");
  return writer.take_bytes();
}

// Stops at the first failure. ADD_FAILURE lets the test run on, so the caller has the returned
// false to decide whether to continue.
bool PackageBuilder::write(const std::string& path) const {
  Result<zip::ZipWriter> writer = zip::ZipWriter::create(path);
  if (!writer.ok()) {
    ADD_FAILURE() << "cannot create " << path << ": " << writer.error();
    return false;
  }
  for (const Part& p : parts_) {
    Status s = writer->add_entry(p.name, p.bytes, p.method);
    if (!s.ok()) {
      ADD_FAILURE() << "cannot write " << p.name << " to " << path << ": " << s.error();
      return false;
    }
  }
  Status s = writer->finish();
  if (!s.ok()) {
    ADD_FAILURE() << "cannot finish " << path << ": " << s.error();
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// WorkbookBuilder

namespace {

constexpr const char* kXmlDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kPackageRelNs =
    "http://schemas.openxmlformats.org/package/2006/relationships";

// The type is only the last segment of the relationship URI, such as "styles". The target is
// relative to the folder of the part that owns the relationships.
std::string relationship(const std::string& id, const std::string& type,
                         const std::string& target) {
  return "<Relationship Id=\"" + id + "\" Type=\"" + kRelNs + "/" + type + "\" Target=\"" + target +
         "\"/>";
}

// Takes the part name as the zip entry has it, without a slash, and adds the leading slash that
// PartName requires.
std::string override_type(const std::string& part, const std::string& type) {
  return "<Override PartName=\"/" + part + "\" ContentType=\"" + type + "\"/>";
}

const std::string kSheetType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";

}  // namespace

// Apostrophes are left alone, so the result fits element text and double-quoted attributes but not
// single-quoted ones. UTF-8 bytes pass through unchanged.
std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// The three fragments are pasted in as raw XML. The r prefix is declared on the root so that they
// can use r:id.
std::string worksheet_xml(std::string_view sheet_data, std::string_view after_data,
                          std::string_view before_data) {
  std::string xml = kXmlDeclaration;
  xml += "<worksheet xmlns=\"";
  xml += kMainNs;
  xml += "\" xmlns:r=\"";
  xml += kRelNs;
  xml += "\">";
  xml += before_data;
  xml += "<sheetData>";
  xml += sheet_data;
  xml += "</sheetData>";
  xml += after_data;
  xml += "</worksheet>";
  return xml;
}

std::string WorkbookBuilder::sheet_path(int sheet_number) {
  return "xl/worksheets/sheet" + std::to_string(sheet_number) + ".xml";
}

WorkbookBuilder& WorkbookBuilder::sheet(std::string name, std::string sheet_data,
                                        std::string after_data, std::string before_data) {
  return sheet_xml(std::move(name), worksheet_xml(sheet_data, after_data, before_data));
}

// A sheet's number is its position in the order of these calls, counted from 1; paths and
// relationship ids are made from it.
WorkbookBuilder& WorkbookBuilder::sheet_xml(std::string name, std::string worksheet) {
  sheets_.push_back(Sheet{std::move(name), std::move(worksheet), ""});
  return *this;
}

// Applies to the sheet added last, so it must follow that sheet's call; a second call replaces the
// first.
WorkbookBuilder& WorkbookBuilder::sheet_attributes(std::string attributes) {
  VEMORA_CHECK(!sheets_.empty(), "sheet_attributes before any sheet");
  sheets_.back().attributes = std::move(attributes);
  return *this;
}

// Sets the same field as shared_strings_xml, so the later call wins. Both counts are the number of
// items, even if some are equal.
WorkbookBuilder& WorkbookBuilder::shared_strings(const std::vector<std::string>& items) {
  std::string xml = kXmlDeclaration;
  std::string n = std::to_string(items.size());
  xml += "<sst xmlns=\"";
  xml += kMainNs;
  xml += "\" count=\"" + n + "\" uniqueCount=\"" + n + "\">";
  for (const std::string& item : items) {
    // Whitespace at either end may be dropped by a reader unless it is marked as preserved: " a"
    // gets the attribute, "a b" does not.
    bool outer_space =
        !item.empty() && (item.front() == ' ' || item.back() == ' ' || item.front() == '\n' ||
                          item.back() == '\n' || item.front() == '\t' || item.back() == '\t');
    xml += outer_space ? "<si><t xml:space=\"preserve\">" : "<si><t>";
    xml += xml_escape(item);
    xml += "</t></si>";
  }
  xml += "</sst>";
  shared_strings_ = std::move(xml);
  return *this;
}

WorkbookBuilder& WorkbookBuilder::shared_strings_xml(std::string xml) {
  shared_strings_ = std::move(xml);
  return *this;
}

WorkbookBuilder& WorkbookBuilder::styles(std::string xml) {
  styles_ = std::move(xml);
  return *this;
}

// Repeated calls add up here and in workbook_after_sheets, unlike styles, where the last call
// wins.
WorkbookBuilder& WorkbookBuilder::workbook_before_sheets(std::string xml) {
  before_sheets_ += xml;
  return *this;
}

WorkbookBuilder& WorkbookBuilder::workbook_after_sheets(std::string xml) {
  after_sheets_ += xml;
  return *this;
}

// Wraps bare Relationship elements and stores them as an extra part. It needs no content type of
// its own, as the default for the rels extension covers it.
WorkbookBuilder& WorkbookBuilder::sheet_relationships(int sheet_number, std::string relationships) {
  std::string xml = kXmlDeclaration;
  xml += "<Relationships xmlns=\"";
  xml += kPackageRelNs;
  xml += "\">" + relationships + "</Relationships>";
  return part("xl/worksheets/_rels/sheet" + std::to_string(sheet_number) + ".xml.rels",
              std::move(xml));
}

WorkbookBuilder& WorkbookBuilder::part(std::string name, std::string bytes,
                                       std::string content_type) {
  // Must come before the next line, which moves name away.
  if (!content_type.empty()) content_types_.emplace_back(name, std::move(content_type));
  extra_.emplace_back(std::move(name), std::move(bytes));
  return *this;
}

WorkbookBuilder& WorkbookBuilder::method(uint16_t method) {
  method_ = method;
  return *this;
}

// Generates everything anew from the stored fragments on each call. Shared strings and styles are
// optional: when unset, their part, content type and relationship are all left out together.
PackageBuilder WorkbookBuilder::package() const {
  const int n = static_cast<int>(sheets_.size());
  std::vector<std::pair<std::string, std::string>> parts;

  std::string types = kXmlDeclaration;
  types +=
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
  types += override_type("xl/workbook.xml",
                         "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet."
                         "main+xml");
  for (int i = 1; i <= n; ++i) types += override_type(sheet_path(i), kSheetType);
  if (shared_strings_)
    types += override_type(
        "xl/sharedStrings.xml",
        "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml");
  if (styles_)
    types += override_type("xl/styles.xml",
                           "application/vnd.openxmlformats-officedocument.spreadsheetml."
                           "styles+xml");
  for (const auto& [name, type] : content_types_) types += override_type(name, type);
  types += "</Types>";
  parts.emplace_back("[Content_Types].xml", std::move(types));

  std::string root_rels = kXmlDeclaration;
  root_rels += "<Relationships xmlns=\"";
  root_rels += kPackageRelNs;
  root_rels +=
      "\">" + relationship("rId1", "officeDocument", "xl/workbook.xml") + "</Relationships>";
  parts.emplace_back("_rels/.rels", std::move(root_rels));

  std::string workbook = kXmlDeclaration;
  workbook += "<workbook xmlns=\"";
  workbook += kMainNs;
  workbook += "\" xmlns:r=\"";
  workbook += kRelNs;
  workbook += "\">" + before_sheets_ + "<sheets>";
  for (int i = 1; i <= n; ++i) {
    const Sheet& s = sheets_[i - 1];
    // Name and attributes go in unescaped, so a name containing & must be passed in already
    // escaped. The rId written here has to match the one given to the same sheet in the
    // relationships below.
    workbook += "<sheet name=\"" + s.name + "\" sheetId=\"" + std::to_string(i) + "\"";
    if (!s.attributes.empty()) workbook += " " + s.attributes;
    workbook += " r:id=\"rId" + std::to_string(i) + "\"/>";
  }
  workbook += "</sheets>" + after_sheets_ + "</workbook>";
  parts.emplace_back("xl/workbook.xml", std::move(workbook));

  std::string rels = kXmlDeclaration;
  rels += "<Relationships xmlns=\"";
  rels += kPackageRelNs;
  rels += "\">";
  // Sheets are numbered first so that sheet i gets rId i. With two sheets, strings and styles, the
  // sheets take rId1 and rId2, the strings rId3 and the styles rId4.
  int next_id = 1;
  for (int i = 1; i <= n; ++i)
    rels += relationship("rId" + std::to_string(next_id++), "worksheet",
                         "worksheets/sheet" + std::to_string(i) + ".xml");
  if (shared_strings_)
    rels += relationship("rId" + std::to_string(next_id++), "sharedStrings", "sharedStrings.xml");
  if (styles_) rels += relationship("rId" + std::to_string(next_id++), "styles", "styles.xml");
  rels += "</Relationships>";
  parts.emplace_back("xl/_rels/workbook.xml.rels", std::move(rels));

  for (int i = 1; i <= n; ++i) parts.emplace_back(sheet_path(i), sheets_[i - 1].xml);
  if (shared_strings_) parts.emplace_back("xl/sharedStrings.xml", *shared_strings_);
  if (styles_) parts.emplace_back("xl/styles.xml", *styles_);

  // The generated names are all distinct, so plain add is enough for them. The same method_
  // applies to the extra parts too.
  PackageBuilder package;
  for (auto& [name, bytes] : parts) package.add(std::move(name), std::move(bytes), method_);
  // Extra parts replace generated parts of the same name in place.
  for (const auto& [name, bytes] : extra_) package.set(name, bytes, method_);
  return package;
}

// ---------------------------------------------------------------------------------------
// Files

TempDir::TempDir() {
  // An empty TMPDIR counts as unset.
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vemora-test-XXXXXX";
  // mkdtemp replaces the X characters inside the buffer it is given, so path_ must be taken from
  // pattern after the call.
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot create a temporary directory from " << pattern;
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor; what
  // remains is left behind silently.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

std::string TempDir::write_file(std::string_view name, std::string_view bytes) const {
  std::string p = file(name);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed before the check so that an error in flushing buffered bytes is noticed too. The path
  // is returned even after a failure.
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << p;
  return p;
}

// A file that cannot be opened gives the same empty string as an empty file; only the recorded
// test failure tells them apart.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Hidden files are included. The names are sorted because readdir promises no order, and a
// directory that cannot be opened gives an empty list without a test failure.
std::vector<std::string> directory_names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool path_exists(const std::string& path) {
  struct stat st;
  // lstat looks at a symbolic link itself, so a link whose target is gone still counts as
  // existing.
  return ::lstat(path.c_str(), &st) == 0;
}

// ---------------------------------------------------------------------------------------
// Hand-made archives

std::string deflate_raw(std::string_view bytes, int level) {
  z_stream z{};
  // Negative window bits select raw deflate without the zlib header and checksum, which is the
  // form zip entries hold.
  VEMORA_CHECK(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK,
               "deflateInit2 failed");
  // deflateBound gives room for the worst case, so a single Z_FINISH call can complete; the string
  // is cut to the real length afterwards.
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int ret = deflate(&z, Z_FINISH);
  VEMORA_CHECK(ret == Z_STREAM_END, "deflate did not finish in one call");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

uint32_t crc32_of(std::string_view bytes) {
  return static_cast<uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// Fills in an entry whose fields agree with its data, for a test to falsify afterwards. Any method
// but deflate stores the content as it is while keeping the method number given. The CRC covers
// the uncompressed content.
RawEntry raw_entry(std::string name, std::string_view content, uint16_t method) {
  RawEntry e;
  e.name = std::move(name);
  e.method = method;
  e.data = method == zip::kMethodDeflated ? deflate_raw(content) : std::string(content);
  e.crc32 = crc32_of(content);
  e.compressed_size = e.data.size();
  e.uncompressed_size = content.size();
  return e;
}

namespace {

// Raw fields are written as given, cut to their width: fixtures declare lying sizes on
// purpose.
void put16(std::string& out, uint64_t v) {
  // A value of 0x12345 is written as 0x2345.
  append_le16(out, static_cast<uint16_t>(v));
}
void put32(std::string& out, uint64_t v) {
  append_le32(out, static_cast<uint32_t>(v));
}
void put64(std::string& out, uint64_t v) {
  append_le64(out, v);
}

}  // namespace

// Writes local headers with data, the gap, the central directory and the end records, in that
// order. Optional overrides replace only the number written in a field; they never move any bytes.
std::string RawArchive::build() const {
  std::string out;
  std::vector<uint64_t> offsets;
  for (const RawEntry& e : entries) {
    // The true start is kept here, even if the directory later declares another offset.
    offsets.push_back(out.size());
    put32(out, e.local_signature.value_or(0x04034b50));
    put16(out, e.zip64 ? 45 : 20);
    put16(out, e.flags);
    put16(out, e.method);
    put16(out, 0);
    // The DOS date of 1 January 1980: day 1 plus month 1 shifted left by five is 0x21. A fixed
    // date keeps the bytes reproducible.
    put16(out, 0x21);
    put32(out, e.crc32);
    // In zip64 form these all-ones values tell the reader to take the sizes from the extra field.
    put32(out, e.zip64 ? 0xFFFFFFFF : e.compressed_size);
    put32(out, e.zip64 ? 0xFFFFFFFF : e.uncompressed_size);
    put16(out, e.name.size());
    // The zip64 field takes 20 bytes: four for its id and length, sixteen for two sizes. They must
    // be counted here, or a reader would look for the data too early.
    put16(out, (e.zip64 ? 20 : 0) + e.local_extra.size());
    out += e.name;
    if (e.zip64) {
      put16(out, 1);
      put16(out, 16);
      // The uncompressed size comes first in the extra field, the reverse of the order in the
      // header.
      put64(out, e.uncompressed_size);
      put64(out, e.compressed_size);
    }
    out += e.local_extra;
    out += e.data;
  }
  out += gap;

  // Taken after the gap, so the directory offset is right by default whatever the gap's length.
  const uint64_t dir_offset = out.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    const RawEntry& e = entries[i];
    uint64_t offset = e.declared_offset.value_or(offsets[i]);
    put32(out, 0x02014b50);
    put16(out, e.zip64 ? 45 : 20);
    put16(out, e.zip64 ? 45 : 20);
    put16(out, e.flags);
    put16(out, e.method);
    put16(out, 0);
    put16(out, 0x21);
    put32(out, e.crc32);
    put32(out, e.zip64 ? 0xFFFFFFFF : e.compressed_size);
    put32(out, e.zip64 ? 0xFFFFFFFF : e.uncompressed_size);
    put16(out, e.name.size());
    // The directory's zip64 field also carries the offset, so it takes 4 + 24 = 28 bytes instead
    // of 20.
    put16(out, (e.zip64 ? 28 : 0) + e.central_extra.size());
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, 0);
    put32(out, e.zip64 ? 0xFFFFFFFF : offset);
    out += e.name;
    if (e.zip64) {
      put16(out, 1);
      put16(out, 24);
      put64(out, e.uncompressed_size);
      put64(out, e.compressed_size);
      put64(out, offset);
    }
    out += e.central_extra;
  }
  const uint64_t dir_size = out.size() - dir_offset;
  const uint64_t count = entry_count.value_or(entries.size());
  const uint64_t offset_field = directory_offset.value_or(dir_offset);
  const uint64_t size_field = directory_size.value_or(dir_size);

  if (zip64_end) {
    // Remembered for the locator written after this record, through which a reader finds it.
    uint64_t record = out.size();
    put32(out, 0x06064b50);
    // The record's size without its signature and this field: two 2-byte, two 4-byte and four
    // 8-byte fields make 4 + 8 + 32 = 44.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, size_field);
    put64(out, offset_field);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, record);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // The count is written twice, for this disk and for the whole archive. With a zip64 end,
  // all-ones values send the reader to the larger record for counts, size and offset.
  put16(out, zip64_end ? 0xFFFF : count);
  put16(out, zip64_end ? 0xFFFF : count);
  put32(out, zip64_end ? 0xFFFFFFFF : size_field);
  put32(out, zip64_end ? 0xFFFFFFFF : offset_field);
  put16(out, comment.size());
  out += comment;
  return out;
}

}  // namespace vemora::testing
