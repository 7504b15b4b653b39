#include "testing/hostile_inputs.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "support/zip_reader.hpp"
#include "support/zip_writer.hpp"
#include "testing/compound_file_writer.hpp"
#include "workbook/cell_reference.hpp"
#include "workbook/package.hpp"

namespace vemora::testing {
namespace {

constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

std::string workbook_xml(uint64_t sheets, bool own_parts) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"" + std::string(kMainNs) +
      "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
  for (uint64_t i = 0; i < sheets; ++i) {
    xml += "<sheet name=\"S" + std::to_string(i) + "\" sheetId=\"" + std::to_string(i + 1) +
           "\" r:id=\"rId" + std::to_string(own_parts ? i + 1 : 1) + "\"/>";
  }
  return xml + "</sheets></workbook>";
}

std::string workbook_relationships(uint64_t worksheets) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (uint64_t i = 1; i <= worksheets; ++i) {
    xml += "<Relationship Id=\"rId" + std::to_string(i) +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
           "worksheet\" Target=\"worksheets/sheet" +
           std::to_string(i) + ".xml\"/>";
  }
  return xml + "</Relationships>";
}

std::string worksheet_head() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"" + std::string(kMainNs) +
         "\"><sheetData>";
}

constexpr std::string_view kWorksheetTail = "</sheetData></worksheet>";

std::string worksheet(std::string_view sheet_data) {
  return worksheet_head() + std::string(sheet_data) + std::string(kWorksheetTail);
}

// Incompressible bytes from a fixed seed, so that every run writes the same inputs.
class Noise {
 public:
  explicit Noise(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::string bytes(uint64_t n) {
    std::string out(n, '\0');
    for (uint64_t i = 0; i < n; ++i) out[i] = static_cast<char>(next() >> 56);
    return out;
  }
  // 2n hexadecimal digits (n random bytes), fit for XML text and comments.
  std::string hex(uint64_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(2 * n, '\0');
    for (uint64_t i = 0; i < n; ++i) {
      uint64_t v = next();
      out[2 * i] = kDigits[v & 15];
      out[2 * i + 1] = kDigits[(v >> 4) & 15];
    }
    return out;
  }

 private:
  uint64_t state_;
};

// Random bytes to follow `expanded` bytes of one repeated pattern so that the part stays
// well under the compression-ratio guard (deflate shrinks such a run about 1000 times).
uint64_t noise_for(uint64_t expanded) {
  return expanded / 1500 + 64;
}

// One package being written: parts whole or streamed, then checked against the ratio
// guard and renamed into place.
class PackageFile {
 public:
  PackageFile(std::string path, int level) : path_(std::move(path)), level_(level) {
    temporary_ = path_ + ".part" + std::to_string(::getpid());
  }
  ~PackageFile() {
    if (!done_) ::unlink(temporary_.c_str());
  }

  Status open() {
    ::unlink(temporary_.c_str());
    zip::WriterOptions options;
    options.deflate_level = level_;
    VEMORA_TRY_ASSIGN(zip::ZipWriter writer, zip::ZipWriter::create(temporary_, options));
    writer_.emplace(std::move(writer));
    return {};
  }
  Status add(std::string_view name, std::string_view bytes,
             uint16_t method = zip::kMethodDeflated) {
    return writer_->add_entry(name, bytes, method);
  }
  Status begin(std::string_view name) { return writer_->begin_entry(name); }
  Status write(std::string_view bytes) { return writer_->write(bytes); }
  // Writes `unit` `count` times.
  Status repeat(std::string_view unit, uint64_t count) {
    const uint64_t per_block = std::max<uint64_t>(1, (1u << 20) / std::max<size_t>(unit.size(), 1));
    std::string block;
    for (uint64_t i = 0; i < std::min(per_block, count); ++i) block += unit;
    while (count > 0) {
      const uint64_t n = std::min(per_block, count);
      VEMORA_TRY(writer_->write(std::string_view(block).substr(0, n * unit.size())));
      count -= n;
    }
    return {};
  }
  Status end() { return writer_->end_entry(); }

  Status finish() {
    VEMORA_TRY(writer_->finish());
    writer_.reset();
    VEMORA_TRY_ASSIGN(zip::Archive archive, zip::Archive::open_file(temporary_));
    for (const zip::EntryInfo& e : archive.entries()) {
      if (e.compressed_size != 0 &&
          e.uncompressed_size / e.compressed_size > kMaxCompressionRatio) {
        return error("the generated part " + e.name + " compresses beyond the ratio guard");
      }
    }
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
      return error("cannot rename " + temporary_ + " to " + path_);
    }
    done_ = true;
    return {};
  }

 private:
  std::string path_;
  std::string temporary_;
  int level_;
  std::optional<zip::ZipWriter> writer_;
  bool done_ = false;
};

// A package of the workbook, its relationships and one worksheet (opened, not finished).
Status open_workbook(PackageFile& p, std::string_view sheet_data, uint64_t sheets = 1) {
  VEMORA_TRY(p.open());
  VEMORA_TRY(p.add("xl/workbook.xml", workbook_xml(sheets, false)));
  VEMORA_TRY(p.add("xl/_rels/workbook.xml.rels", workbook_relationships(1)));
  return p.add("xl/worksheets/sheet1.xml", worksheet(sheet_data));
}

// A shared-string table of one item of `mib` mebibytes of "a", with noise after its end.
Status add_long_shared_string(PackageFile& p, uint64_t mib) {
  const uint64_t length = mib << 20;
  VEMORA_TRY(p.begin("xl/sharedStrings.xml"));
  VEMORA_TRY(p.write("<sst xmlns=\"" + std::string(kMainNs) + "\"><si><t>"));
  VEMORA_TRY(p.repeat("a", length));
  VEMORA_TRY(p.write("</t></si></sst><!--" + Noise(1).hex(noise_for(length)) + "-->"));
  return p.end();
}

std::string shared_formula_sheet(uint64_t refs, std::string_view last, uint64_t children) {
  std::string data = "<row r=\"1\"><c r=\"A1\"><f t=\"shared\" ref=\"A1:A2\" si=\"0\">";
  data.reserve(data.size() + 3 * refs + 40 * children + 64);
  for (uint64_t i = 0; i < refs; ++i) data += "A1+";
  data += std::string(last) + "</f></c></row><row r=\"2\">";
  for (uint64_t i = 0; i < children; ++i) data += "<c r=\"B2\"><f t=\"shared\" si=\"0\"/></c>";
  return data + "</row>";
}

void append_le(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// One record of a macro project's dir stream: id, payload size, payload.
std::string dir_record(uint16_t id, std::string_view payload) {
  std::string r;
  append_le(r, id, 2);
  append_le(r, payload.size(), 4);
  r += payload;
  return r;
}

std::string u32_payload(uint32_t value) {
  std::string s;
  append_le(s, value, 4);
  return s;
}

// The record of one module (name, stream "M", source offset) and its terminator.
std::string module_records(std::string_view name, uint32_t offset) {
  return dir_record(0x0019, name) + dir_record(0x001A, "M") +
         dir_record(0x0031, u32_payload(offset)) + dir_record(0x002B, "");
}

std::string dir_head() {
  std::string code_page;
  append_le(code_page, 1252, 2);
  return dir_record(0x0003, code_page);
}

// A compressed container of uncompressed chunks: 4096 bytes each, the last one padded.
std::string raw_container(std::string_view data) {
  std::string out(1, '\x01');
  out.reserve(1 + (data.size() / 4096 + 1) * 4098);
  for (size_t at = 0; at < data.size(); at += 4096) {
    append_le(out, 0x3FFF, 2);
    std::string_view chunk = data.substr(at, 4096);
    out += chunk;
    out.append(4096 - chunk.size(), '\0');
  }
  return out;
}

// A container of one compressed chunk holding `text` (at most eight bytes) as literals.
std::string tiny_container(std::string_view text) {
  std::string tokens = std::string(1, '\0') + std::string(text);
  std::string out(1, '\x01');
  append_le(out, (tokens.size() - 1) | 0xB000, 2);
  return out + tokens;
}

// A workbook whose macro project holds the dir stream `dir` (uncompressed) and the module
// stream "M".
Status write_macro_workbook(const std::string& path, std::string dir, std::string module) {
  CompoundFileWriter project(4);
  project.add_stream("VBA/dir", raw_container(dir));
  dir = {};
  project.add_stream("VBA/M", std::move(module));
  std::string bytes = project.build();
  bytes += Noise(3).bytes(noise_for(bytes.size()));
  PackageFile p(path, 9);
  VEMORA_TRY(open_workbook(p, ""));
  VEMORA_TRY(p.add("xl/vbaProject.bin", bytes));
  return p.finish();
}

std::string join(const std::string& dir, std::string_view name) {
  return dir + "/" + std::string(name);
}

uint64_t size_at(std::span<const uint64_t> sizes, size_t i) {
  VEMORA_CHECK(i < sizes.size(), "a hostile case was given too few sizes");
  return sizes[i];
}

}  // namespace

Status write_shared_formula_master(const std::string& path, uint64_t refs, uint64_t children) {
  PackageFile p(path, 1);
  VEMORA_TRY(open_workbook(p, shared_formula_sheet(refs, "A1", children)));
  return p.finish();
}

Status write_shared_string_cells(const std::string& path, uint64_t mib, uint64_t cells) {
  std::string row = "<row r=\"1\">";
  for (uint64_t i = 0; i < cells; ++i) row += "<c r=\"A1\" t=\"s\"><v>0</v></c>";
  PackageFile p(path, 9);
  VEMORA_TRY(open_workbook(p, row + "</row>"));
  VEMORA_TRY(add_long_shared_string(p, mib));
  return p.finish();
}

Status write_long_font_styles(const std::string& before, const std::string& after, uint64_t kib,
                              uint64_t cells) {
  const std::string styles = "<styleSheet xmlns=\"" + std::string(kMainNs) +
                             "\"><fonts><font><name val=\"A\"/></font><font><name val=\"" +
                             std::string(kib * 1024, 'x') +
                             "\"/></font></fonts><cellXfs><xf fontId=\"0\"/><xf fontId=\"1\"/>"
                             "</cellXfs></styleSheet>";
  for (const auto& [path, style] : {std::pair{&before, 0}, std::pair{&after, 1}}) {
    std::string row = "<row r=\"1\">";
    for (uint64_t i = 0; i < cells; ++i) {
      row += "<c r=\"A" + std::to_string(i + 1) + "\" s=\"" + std::to_string(style) +
             "\"><v>1</v></c>";
    }
    PackageFile p(*path, 9);
    VEMORA_TRY(open_workbook(p, row + "</row>"));
    VEMORA_TRY(p.add("xl/styles.xml", styles));
    VEMORA_TRY(p.finish());
  }
  return {};
}

Status write_differing_shared_formulas(const std::string& before, const std::string& after,
                                       uint64_t refs, uint64_t children) {
  for (const auto& [path, last] : {std::pair{&before, "A1"}, std::pair{&after, "A2"}}) {
    PackageFile p(*path, 1);
    VEMORA_TRY(open_workbook(p, shared_formula_sheet(refs, last, children)));
    VEMORA_TRY(p.finish());
  }
  return {};
}

Status write_modules_sharing_a_stream(const std::string& path, uint64_t modules, uint64_t mib) {
  const std::string source = tiny_container("x");
  std::string stream((mib << 20) - source.size(), '\0');
  const auto offset = static_cast<uint32_t>(stream.size());
  stream += source;
  std::string dir = dir_head();
  std::string name;
  for (uint64_t i = 0; i < modules; ++i) {
    name.assign(1, 'M');
    name += std::to_string(i);
    dir += module_records(name, offset);
  }
  dir += dir_record(0x0010, "");
  return write_macro_workbook(path, std::move(dir), std::move(stream));
}

Status write_alike_module_names(const std::string& path, uint64_t modules, uint64_t name_bytes) {
  VEMORA_CHECK(name_bytes >= 6 && modules <= 1000000, "module names end in six digits");
  const std::string source = tiny_container("x");
  std::string stream(4096 - source.size(), '\0');
  const auto offset = static_cast<uint32_t>(stream.size());
  stream += source;
  std::string dir = dir_head();
  dir.reserve(dir.size() + modules * (name_bytes + 40) + 8);
  std::string name(name_bytes - 6, 'a');
  for (uint64_t i = 0; i < modules; ++i) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(i));
    dir += module_records(name + digits, offset);
  }
  dir += dir_record(0x0010, "");
  return write_macro_workbook(path, std::move(dir), std::move(stream));
}

Status write_sheets_naming_one_part(const std::string& path, uint64_t sheets, uint64_t cells) {
  std::string row = "<row r=\"1\">";
  row.reserve(row.size() + 11 * cells + 8);
  for (uint64_t i = 0; i < cells; ++i) row += "<c r=\"A1\"/>";
  PackageFile p(path, 1);
  VEMORA_TRY(open_workbook(p, row + "</row>", sheets));
  return p.finish();
}

Status write_far_cell_sheets(const std::string& before, const std::string& after, uint64_t sheets,
                             bool own_parts) {
  for (const auto& [path, first] : {std::pair{&before, 1}, std::pair{&after, 2}}) {
    const std::string data = "<row r=\"1\"><c r=\"A1\"><v>" + std::to_string(first) +
                             "</v></c><c r=\"XFD1048576\"><v>" + std::to_string(first + 1) +
                             "</v></c></row>";
    const uint64_t parts = own_parts ? sheets : 1;
    PackageFile p(*path, 9);
    VEMORA_TRY(p.open());
    VEMORA_TRY(p.add("xl/workbook.xml", workbook_xml(sheets, own_parts)));
    VEMORA_TRY(p.add("xl/_rels/workbook.xml.rels", workbook_relationships(parts)));
    for (uint64_t i = 1; i <= parts; ++i) {
      VEMORA_TRY(p.add("xl/worksheets/sheet" + std::to_string(i) + ".xml", worksheet(data)));
    }
    VEMORA_TRY(p.finish());
  }
  return {};
}

Status write_long_text_in_inserted_row(const std::string& before, const std::string& after,
                                       uint64_t mib, uint64_t cells) {
  // Row 1 of numbers on both sides, then the inserted row of the long string (after side
  // only), then a row of its own that both sides hold, so that the rows around the
  // inserted one anchor.
  std::string first = "<row r=\"1\">", inserted = "<row r=\"2\">";
  for (uint64_t i = 0; i < cells; ++i) {
    const std::string column = column_letters(static_cast<uint32_t>(i));
    first += "<c r=\"" + column + "1\"><v>" + std::to_string(i) + "</v></c>";
    inserted += "<c r=\"" + column + "2\" t=\"s\"><v>0</v></c>";
  }
  first += "</row>";
  inserted += "</row>";
  auto last = [](int row) {
    const std::string r = std::to_string(row);
    return "<row r=\"" + r + "\"><c r=\"A" + r + "\"><v>-1</v></c></row>";
  };
  PackageFile b(before, 9);
  VEMORA_TRY(open_workbook(b, first + last(2)));
  VEMORA_TRY(b.finish());
  PackageFile a(after, 9);
  VEMORA_TRY(open_workbook(a, first + inserted + last(3)));
  VEMORA_TRY(add_long_shared_string(a, mib));
  return a.finish();
}

Status write_streamed_long_cells(const std::string& before, const std::string& after, uint64_t mib,
                                 uint64_t cells, uint64_t blank_mib) {
  // Stored noise that takes the pair over the streamed comparison's size threshold.
  const std::string pad = Noise(4).bytes(1100 * 1024);
  std::string rows;
  for (uint64_t i = 1; i <= cells; ++i) {
    const std::string n = std::to_string(i);
    rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"s\"><v>0</v></c></row>";
  }
  for (const std::string* path : {&before, &after}) {
    PackageFile p(*path, 9);
    VEMORA_TRY(p.open());
    VEMORA_TRY(p.add("xl/workbook.xml", workbook_xml(1, false)));
    VEMORA_TRY(p.add("xl/_rels/workbook.xml.rels", workbook_relationships(1)));
    VEMORA_TRY(add_long_shared_string(p, mib));
    VEMORA_TRY(p.add("xl/media/pad.bin", pad, zip::kMethodStored));
    VEMORA_TRY(p.begin("xl/worksheets/sheet1.xml"));
    VEMORA_TRY(p.write(worksheet_head()));
    if (path == &after) {
      // Four bytes per element: blank_mib mebibytes of elements the reader must walk.
      VEMORA_TRY(p.repeat("<a/>", blank_mib << 18));
      VEMORA_TRY(p.write("<!--" + Noise(5).hex(noise_for(blank_mib << 20)) + "-->"));
    }
    VEMORA_TRY(p.write(rows));
    VEMORA_TRY(p.write(kWorksheetTail));
    VEMORA_TRY(p.end());
    VEMORA_TRY(p.finish());
  }
  return {};
}

Status write_empty_shared_strings(const std::string& path, uint64_t items) {
  PackageFile p(path, 9);
  VEMORA_TRY(open_workbook(p, "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"));
  VEMORA_TRY(p.begin("xl/sharedStrings.xml"));
  VEMORA_TRY(p.write("<sst xmlns=\"" + std::string(kMainNs) + "\">"));
  VEMORA_TRY(p.repeat("<si></si>", items));
  VEMORA_TRY(p.write("<!--" + Noise(6).hex(noise_for(items * 9)) + "--></sst>"));
  VEMORA_TRY(p.end());
  return p.finish();
}

Status write_huge_part(const std::string& path, std::string_view part_name, uint64_t mib) {
  const uint64_t length = mib << 20;
  PackageFile p(path, 9);
  VEMORA_TRY(open_workbook(p, ""));
  VEMORA_TRY(p.begin(part_name));
  VEMORA_TRY(p.write("<c:chartSpace xmlns:c=\"x\"><c:t>"));
  VEMORA_TRY(p.repeat("a", length));
  VEMORA_TRY(p.write(Noise(7).hex(noise_for(length)) + "</c:t></c:chartSpace>"));
  VEMORA_TRY(p.end());
  return p.finish();
}

namespace {

Result<EngineInputs> self_pair(const std::string& dir, std::string_view name,
                               Status (*write)(const std::string&, uint64_t, uint64_t),
                               std::span<const uint64_t> sizes) {
  const std::string path = join(dir, name);
  VEMORA_TRY(write(path, size_at(sizes, 0), size_at(sizes, 1)));
  return EngineInputs{path, path};
}

Result<EngineInputs> two_books(const std::string& dir, std::string_view stem,
                               Status (*write)(const std::string&, const std::string&, uint64_t,
                                               uint64_t),
                               std::span<const uint64_t> sizes) {
  EngineInputs in{join(dir, std::string(stem) + "_a.xlsx"),
                  join(dir, std::string(stem) + "_b.xlsx")};
  VEMORA_TRY(write(in.before, in.after, size_at(sizes, 0), size_at(sizes, 1)));
  return in;
}

const std::vector<HostileCase>& cases() {
  static const std::vector<HostileCase> all = {
      {"shared-formula-master-copied-per-child",
       "compare-xlsx",
       "REFS CHILDREN",
       {100000, 10000},
       [](const std::string& dir, std::span<const uint64_t> s) {
         return self_pair(dir, "sf.xlsx", write_shared_formula_master, s);
       }},
      {"shared-string-copied-per-cell",
       "compare-xlsx",
       "MIB CELLS",
       {16, 5000},
       [](const std::string& dir, std::span<const uint64_t> s) {
         return self_pair(dir, "sstc.xlsx", write_shared_string_cells, s);
       }},
      {"long-font-in-every-format-record",
       "compare-xlsx",
       "KIB CELLS",
       {1024, 1500},
       [](const std::string& dir, std::span<const uint64_t> s) {
         return two_books(dir, "style", write_long_font_styles, s);
       }},
      {"long-shared-formulas-in-every-record",
       "compare-xlsx",
       "REFS CHILDREN",
       {25000, 4000},
       [](const std::string& dir, std::span<const uint64_t> s) {
         return two_books(dir, "sfd", write_differing_shared_formulas, s);
       }},
      {"vba-modules-naming-one-large-stream",
       "compare-xlsx",
       "MODULES MIB",
       {2000, 64},
       [](const std::string& dir, std::span<const uint64_t> s) {
         return self_pair(dir, "vba.xlsx", write_modules_sharing_a_stream, s);
       }},
      {"vba-module-names-alike",
       "compare-xlsx",
       "MODULES NAME_BYTES",
       {5000, 20000},
       [](const std::string& dir, std::span<const uint64_t> s) {
         return self_pair(dir, "vban.xlsx", write_alike_module_names, s);
       }},
      {"many-sheets-naming-one-part",
       "compare-xlsx",
       "SHEETS CELLS",
       {1000, 1000000},
       [](const std::string& dir, std::span<const uint64_t> s) {
         return self_pair(dir, "dup.xlsx", write_sheets_naming_one_part, s);
       }},
      {"aligned-far-cell-on-many-sheets",
       "compare-xlsx-smart",
       "SHEETS OWN_PARTS",
       {20, 1},
       [](const std::string& dir, std::span<const uint64_t> s) -> Result<EngineInputs> {
         EngineInputs in{join(dir, "grid_a.xlsx"), join(dir, "grid_b.xlsx")};
         VEMORA_TRY(write_far_cell_sheets(in.before, in.after, size_at(s, 0), size_at(s, 1) != 0));
         return in;
       }},
      {"long-text-in-inserted-row",
       "compare-xlsx-smart",
       "MIB CELLS",
       {2, 200},
       [](const std::string& dir, std::span<const uint64_t> s) -> Result<EngineInputs> {
         EngineInputs in{join(dir, "row_a.xlsx"), join(dir, "row_b.xlsx")};
         VEMORA_TRY(
             write_long_text_in_inserted_row(in.before, in.after, size_at(s, 0), size_at(s, 1)));
         return in;
       }},
      {"streamed-channel-of-long-cells",
       "compare-xlsx",
       "MIB CELLS BLANK_MIB",
       {16, 300, 1536},
       [](const std::string& dir, std::span<const uint64_t> s) -> Result<EngineInputs> {
         EngineInputs in{join(dir, "stream_a.xlsx"), join(dir, "stream_b.xlsx")};
         VEMORA_TRY(write_streamed_long_cells(in.before, in.after, size_at(s, 0), size_at(s, 1),
                                              size_at(s, 2)));
         return in;
       }},
      {"shared-string-table-of-empty-items",
       "compare-xlsx",
       "ITEMS",
       {50000000},
       [](const std::string& dir, std::span<const uint64_t> s) -> Result<EngineInputs> {
         const std::string path = join(dir, "sst.xlsx");
         VEMORA_TRY(write_empty_shared_strings(path, size_at(s, 0)));
         return EngineInputs{path, path};
       }},
      {"one-huge-part-fingerprinted",
       "compare-xlsx",
       "MIB",
       {512},
       [](const std::string& dir, std::span<const uint64_t> s) -> Result<EngineInputs> {
         const std::string path = join(dir, "chart.xlsx");
         VEMORA_TRY(write_huge_part(path, "xl/charts/chart1.xml", size_at(s, 0)));
         return EngineInputs{path, path};
       }},
  };
  return all;
}

}  // namespace

std::span<const HostileCase> hostile_cases() {
  return cases();
}

const HostileCase* find_hostile_case(std::string_view name) {
  for (const HostileCase& c : cases()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace vemora::testing
