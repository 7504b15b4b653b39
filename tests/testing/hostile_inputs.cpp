/*
 * Builds workbooks, change lists and request sessions whose shape can make a reader's work grow
 * far faster than the input, and registers each as a named case. A case pairs a command and
 * default sizes with a function that writes its inputs into a directory and returns the arguments,
 * outputs or standard input of a run. Package writers put XML strings together and send them
 * through PackageFile, which writes to a temporary file, checks the compression ratio and renames.
 * Noise has fixed seeds, so equal sizes give equal content. Errors travel up as Status or Result,
 * and a package that fails midway leaves no file under its final name.
 */
#include "testing/hostile_inputs.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <tuple>
#include <utility>

#include "support/zip_reader.hpp"
#include "support/zip_writer.hpp"
#include "testing/compound_file_writer.hpp"
#include "workbook/cell_reference.hpp"
#include "workbook/package.hpp"

namespace vemora::testing {
namespace {

constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// Sheets named S0, S1, ... (S1, S2, ... from `first_name` 1), each naming its own part or
// all naming the first.
std::string workbook_xml(uint64_t sheets, bool own_parts, uint64_t first_name = 0) {
  // The sheet ids and relationship ids count from 1 whatever `first_name` is. With two sheets,
  // `own_parts` and `first_name` 1 the result is S1 with rId1 and S2 with rId2. Without
  // `own_parts` both sheets carry rId1, so one relationship is enough for any number of sheets.
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"" + std::string(kMainNs) +
      "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
  for (uint64_t i = 0; i < sheets; ++i) {
    xml += "<sheet name=\"S" + std::to_string(first_name + i) + "\" sheetId=\"" +
           std::to_string(i + 1) + "\" r:id=\"rId" + std::to_string(own_parts ? i + 1 : 1) + "\"/>";
  }
  return xml + "</sheets></workbook>";
}

// The ids run from rId1 to rId<worksheets> and must cover each id that workbook_xml() wrote. The
// targets are relative to xl/, so a caller has to add xl/worksheets/sheet1.xml and so on under
// exactly these names.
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

// Leaves the worksheet and sheetData elements open. Writers that stream a sheet send this first,
// then the rows, then kWorksheetTail; worksheet() does the same for rows held in memory.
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
  // This is the SplitMix64 generator: the state advances by a fixed odd constant and the mixing
  // works on a copy, so the sequence depends on the seed alone. Changing a seed or the number of
  // calls changes the bytes of the generated files.
  explicit Noise(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::string bytes(uint64_t n) {
    std::string out(n, '\0');
    // Each byte takes one whole step of the generator and keeps its top eight bits.
    for (uint64_t i = 0; i < n; ++i) out[i] = static_cast<char>(next() >> 56);
    return out;
  }
  // 2n hexadecimal digits (n random bytes), fit for XML text and comments.
  std::string hex(uint64_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(2 * n, '\0');
    for (uint64_t i = 0; i < n; ++i) {
      // Uses the low eight bits of one step, low digit first: a value ending in 0x3A gives "a3".
      // The digits contain no "-", "<" or "&", so the text can neither end an XML comment nor
      // start markup.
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
  // Deflate cannot shrink random bytes, so the noise sets a floor under the compressed size. For
  // 16 MiB this gives 16777216 / 1500 + 64 = 11248 bytes. Even if the run itself shrank to
  // nothing, the ratio would stay near 1500, and with the run at about 1000 to 1 it comes to about
  // 600. The added 64 matters for short runs, where the quotient is near zero.
  return expanded / 1500 + 64;
}

// One package being written: parts whole or streamed, then checked against the ratio
// guard and renamed into place.
class PackageFile {
 public:
  // The calls must come in the order open(), then add() or begin(), write() or repeat(), and end()
  // for each part, then finish(). `writer_` is empty before open() and after finish(), and the
  // methods in between use it without a test. The temporary file lies beside the final one, so the
  // rename stays within one directory, and the process id keeps parallel runs apart.
  PackageFile(std::string path, int level) : path_(std::move(path)), level_(level) {
    temporary_ = path_ + ".part" + std::to_string(::getpid());
  }
  ~PackageFile() {
    // Covers each early return after open(), including a failed ratio check or rename in finish():
    // the partial file goes away with the object. After a successful rename there is nothing left
    // to remove.
    if (!done_) ::unlink(temporary_.c_str());
  }

  Status open() {
    ::unlink(temporary_.c_str());
    // The level given to the constructor applies to the whole package, and each writer below picks
    // its own.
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
    // Writes go out in blocks of whole units, at most 1 MiB each unless one unit is longer. For
    // the nine bytes of "<si></si>" a block holds 1048576 / 9 = 116508 units, so 50000000 units
    // take 430 writes. The inner max avoids a division by zero for an empty unit; the outer one
    // keeps `n` above zero for a unit over 1 MiB, without which the loop would not end.
    const uint64_t per_block = std::max<uint64_t>(1, (1u << 20) / std::max<size_t>(unit.size(), 1));
    std::string block;
    // The block never holds more units than are asked for, so a small count does not build a full
    // mebibyte. The last write takes a prefix of the block when fewer units remain.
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
    // The archive is completed and the writer destroyed before the file is opened again for
    // reading, so the check sees the finished directory with its final sizes.
    VEMORA_TRY(writer_->finish());
    writer_.reset();
    VEMORA_TRY_ASSIGN(zip::Archive archive, zip::Archive::open_file(temporary_));
    for (const zip::EntryInfo& e : archive.entries()) {
      // Entries without compressed bytes are skipped because the ratio divides by that size. The
      // division drops the fraction, so a part is refused only when the whole quotient exceeds the
      // limit. A refusal here means that the writer added too little noise for the sizes it was
      // given.
      if (e.compressed_size != 0 &&
          e.uncompressed_size / e.compressed_size > kMaxCompressionRatio) {
        return error("the generated part " + e.name + " compresses beyond the ratio guard");
      }
    }
    // The file appears under its final name in one step, replacing an earlier one, so a reader
    // never finds a half-written package there. On failure `done_` stays false and the destructor
    // removes the temporary file.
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
  // Passing false makes each sheet name the same relationship, so sheet1.xml serves them all
  // however large `sheets` is. Callers can still add more parts, and must call finish()
  // themselves.
  VEMORA_TRY(p.add("xl/workbook.xml", workbook_xml(sheets, false)));
  VEMORA_TRY(p.add("xl/_rels/workbook.xml.rels", workbook_relationships(1)));
  return p.add("xl/worksheets/sheet1.xml", worksheet(sheet_data));
}

// A shared-string table of one item of `mib` mebibytes of "a", with noise after its end.
Status add_long_shared_string(PackageFile& p, uint64_t mib) {
  // The string is exactly `mib` << 20 characters, 16777216 for 16. The noise stands in a comment
  // behind the root element, so it adds nothing to the string. The seed is fixed, so two packages
  // built with the same `mib` hold identical tables.
  const uint64_t length = mib << 20;
  VEMORA_TRY(p.begin("xl/sharedStrings.xml"));
  VEMORA_TRY(p.write("<sst xmlns=\"" + std::string(kMainNs) + "\"><si><t>"));
  VEMORA_TRY(p.repeat("a", length));
  VEMORA_TRY(p.write("</t></si></sst><!--" + Noise(1).hex(noise_for(length)) + "-->"));
  return p.end();
}

// Builds one shared formula and many cells that use it. With `refs` 2 and `last` "A1" the master
// reads "A1+A1+A1", and in general its text is 3 * refs + 2 bytes for a two-letter `last`. The
// children hold no text, only the group index 0, and all carry the address B2. The writer
// therefore spends 36 bytes on a child whose formula may be hundreds of kilobytes long once
// expanded.
std::string shared_formula_sheet(uint64_t refs, std::string_view last, uint64_t children) {
  std::string data = "<row r=\"1\"><c r=\"A1\"><f t=\"shared\" ref=\"A1:A2\" si=\"0\">";
  data.reserve(data.size() + 3 * refs + 40 * children + 64);
  for (uint64_t i = 0; i < refs; ++i) data += "A1+";
  data += std::string(last) + "</f></c></row><row r=\"2\">";
  for (uint64_t i = 0; i < children; ++i) data += "<c r=\"B2\"><f t=\"shared\" si=\"0\"/></c>";
  return data + "</row>";
}

void append_le(std::string& out, uint64_t value, int bytes) {
  // The low byte goes first and higher bytes beyond `bytes` are dropped: 1252 is 0x04E4, so two
  // bytes give E4 04. `bytes` must not exceed 8, because the shift has to stay below 64.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// One record of a macro project's dir stream: id, payload size, payload.
std::string dir_record(uint16_t id, std::string_view payload) {
  std::string r;
  append_le(r, id, 2);
  // The size field is four bytes even for an empty payload, so dir_record(0x002B, "") is 2B 00
  // followed by four zero bytes.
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
  // The stream name "M" is the same for all modules and has to match the stream that
  // write_macro_workbook() adds as VBA/M. `offset` is where the compressed source begins within
  // that stream. The four records take 29 bytes plus the name.
  return dir_record(0x0019, name) + dir_record(0x001A, "M") +
         dir_record(0x0031, u32_payload(offset)) + dir_record(0x002B, "");
}

// The code page record comes before the module records, whose names are bytes in that code page.
std::string dir_head() {
  std::string code_page;
  append_le(code_page, 1252, 2);
  return dir_record(0x0003, code_page);
}

// A compressed container of uncompressed chunks: 4096 bytes each, the last one padded.
std::string raw_container(std::string_view data) {
  // The first byte marks a compressed container, and each chunk follows with a two-byte header.
  // The low twelve bits of 0x3FFF hold the chunk's full size minus 3, 4098 - 3 = 0xFFF, and the
  // clear top bit says that the data is stored raw. Data of 5000 bytes gives two chunks, the
  // second with 904 bytes of data and 3192 zeros, 8197 bytes in all. Empty data gives the first
  // byte alone.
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
  // A zero flag byte declares the next eight tokens to be literals, hence the limit of eight
  // bytes. The header holds the chunk size minus 3; the chunk is two header bytes plus the tokens,
  // so that is tokens.size() - 1. For "x" there are two token bytes, the header is 0xB001 and the
  // container is 01 01 B0 00 78.
  std::string tokens = std::string(1, '\0') + std::string(text);
  std::string out(1, '\x01');
  append_le(out, (tokens.size() - 1) | 0xB000, 2);
  return out + tokens;
}

// A workbook whose macro project holds the dir stream `dir` (uncompressed) and the module
// stream "M".
Status write_macro_workbook(const std::string& path, std::string dir, std::string module) {
  // The storage and stream names here must agree with the records in `dir`: "VBA/dir" holds the
  // records and "VBA/M" the stream that the modules name.
  CompoundFileWriter project(4);
  project.add_stream("VBA/dir", raw_container(dir));
  dir = {};
  project.add_stream("VBA/M", std::move(module));
  std::string bytes = project.build();
  // The project can be mostly zeros or repeated letters, so noise is appended to keep its ratio
  // down. It follows the built compound file and leaves its sectors and their numbers as they
  // were. Raw bytes will do here because the part is binary, not XML.
  bytes += Noise(3).bytes(noise_for(bytes.size()));
  PackageFile p(path, 9);
  VEMORA_TRY(open_workbook(p, ""));
  VEMORA_TRY(p.add("xl/vbaProject.bin", bytes));
  return p.finish();
}

std::string join(const std::string& dir, std::string_view name) {
  return dir + "/" + std::string(name);
}

// The sizes arrive as a plain list, so each read is checked against its length. Sizes beyond those
// a case reads are ignored.
uint64_t size_at(std::span<const uint64_t> sizes, size_t i) {
  VEMORA_CHECK(i < sizes.size(), "a hostile case was given too few sizes");
  return sizes[i];
}

// Writes a whole file under a temporary name and renames it into place.
Status write_whole_file(const std::string& path, std::string_view bytes) {
  const std::string temporary = path + ".part" + std::to_string(::getpid());
  FILE* f = std::fopen(temporary.c_str(), "wb");
  if (f == nullptr) return error("cannot create " + temporary);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose() comes first in the condition so that the file is closed even after a short write. Its
  // result counts too, since buffered bytes may reach the disk only here and a full disk would
  // otherwise go unnoticed.
  if (std::fclose(f) != 0 || !written) {
    ::unlink(temporary.c_str());
    return error("cannot write " + temporary);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return error("cannot rename " + temporary + " to " + path);
  }
  return {};
}

// A styles part of one font, border and format and the two fills every styles part has,
// `extra_fills` (raw text) after them.
std::string minimal_styles(std::string_view extra_fills) {
  // `extra_fills` goes in as it is, so a caller can pass markup that is not balanced. The count
  // attribute stays 2 whatever is added.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><styleSheet xmlns=\"" + std::string(kMainNs) +
         "\"><fonts count=\"1\"><font/></fonts><fills count=\"2\"><fill><patternFill "
         "patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill>" +
         std::string(extra_fills) +
         "</fills><borders count=\"1\"><border/></borders><cellStyleXfs count=\"1\"><xf/>"
         "</cellStyleXfs><cellXfs count=\"1\"><xf/></cellXfs></styleSheet>";
}

// The changes file of one entered change at S0!A1.
constexpr std::string_view kOneChange =
    "{\"changes\":[{\"sheet\":\"S0\",\"address\":\"A1\",\"kind\":\"entered\"}]}";

// The column letters of a 0-based column number.
std::string column_letters(uint64_t column) {
  std::string letters;
  // Column letters have no digit for zero, so one is taken off before each division. Column 0
  // gives A and 25 gives Z. For 27, c is 28: 27 % 26 = 1 gives B, then c = 27 / 26 = 1 gives A in
  // front, so the result is AB.
  for (uint64_t c = column + 1; c > 0; c = (c - 1) / 26) {
    letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
  }
  return letters;
}

// The inputs of a run given only arguments.
EngineInputs with_arguments(std::vector<std::string> arguments) {
  // The other fields keep their defaults; cases that write an output file set `outputs`
  // afterwards.
  EngineInputs in;
  in.arguments = std::move(arguments);
  return in;
}

}  // namespace

Status write_shared_formula_master(const std::string& path, uint64_t refs, uint64_t children) {
  // No noise is added for this shape, so the ratio check in finish() is what tells whether the
  // chosen sizes still fit at this deflate level.
  PackageFile p(path, 1);
  VEMORA_TRY(open_workbook(p, shared_formula_sheet(refs, "A1", children)));
  return p.finish();
}

Status write_shared_string_cells(const std::string& path, uint64_t mib, uint64_t cells) {
  // All cells share the address A1 and point at string 0. The sheet stays small, about 29 bytes a
  // cell, while each cell stands for the whole `mib` mebibytes of text.
  std::string row = "<row r=\"1\">";
  for (uint64_t i = 0; i < cells; ++i) row += "<c r=\"A1\" t=\"s\"><v>0</v></c>";
  PackageFile p(path, 9);
  VEMORA_TRY(open_workbook(p, row + "</row>"));
  VEMORA_TRY(add_long_shared_string(p, mib));
  return p.finish();
}

Status write_long_font_styles(const std::string& before, const std::string& after, uint64_t kib,
                              uint64_t cells) {
  // Both packages get this same styles part. Format 0 uses the short font and format 1 the one
  // whose name is `kib` * 1024 characters, so moving the cells from format 0 to format 1 is the
  // entire difference between the two files.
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
  // The two masters agree in all but the last reference, so a comparison from the front has to
  // pass `refs` equal terms before it meets the difference.
  for (const auto& [path, last] : {std::pair{&before, "A1"}, std::pair{&after, "A2"}}) {
    PackageFile p(*path, 1);
    VEMORA_TRY(open_workbook(p, shared_formula_sheet(refs, last, children)));
    VEMORA_TRY(p.finish());
  }
  return {};
}

Status write_shared_formula_distances(const std::string& before, const std::string& after,
                                      uint64_t kib, uint64_t children, bool changed) {
  // With `kib` 300 there are 300 * 1024 / 8 = 38400 units, and the final reference makes the text
  // 307202 bytes. In each unit A1 is relative and $B$2 absolute, so moving the formula changes one
  // half and must leave the other alone.
  const uint64_t units = (kib << 10) / 8;  // "A1+$B$2+" is 8 bytes
  for (const auto& [path, last] :
       {std::pair{&before, "A1"}, std::pair{&after, changed ? "A2" : "A1"}}) {
    std::string data = "<row r=\"1\"><c r=\"A1\"><f t=\"shared\" ref=\"A1:A" +
                       std::to_string(children + 1) + "\" si=\"0\">";
    data.reserve(data.size() + 8 * units + 60 * children + 64);
    for (uint64_t i = 0; i < units; ++i) data += "A1+$B$2+";
    data += std::string(last) + "</f></c></row>";
    // Each child stands on its own row, from 2 to `children` + 1, so no two lie at the same
    // distance from the master in A1. The expanded texts therefore differ from row to row and
    // cannot be shared as they stand. The ref attribute above ends at the same last row.
    for (uint64_t i = 2; i < children + 2; ++i) {
      const std::string row = std::to_string(i);
      data += "<row r=\"" + row + "\"><c r=\"A" + row + "\"><f t=\"shared\" si=\"0\"/></c></row>";
    }
    PackageFile p(*path, 1);
    VEMORA_TRY(open_workbook(p, data));
    VEMORA_TRY(p.finish());
  }
  return {};
}

Status write_modules_sharing_a_stream(const std::string& path, uint64_t modules, uint64_t mib) {
  const std::string source = tiny_container("x");
  // The source is placed at the very end, so the stream is exactly `mib` mebibytes and the offset
  // is that size less the five bytes of the container: 67108859 for 64. `mib` must be at least 1
  // for the subtraction, and at most 4096 for the offset to fit its 32 bits.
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
  // This record ends the dir stream and has to follow the last module. raw_container() may add
  // zeros behind it.
  dir += dir_record(0x0010, "");
  return write_macro_workbook(path, std::move(dir), std::move(stream));
}

Status write_alike_module_names(const std::string& path, uint64_t modules, uint64_t name_bytes) {
  // The first bound keeps the subtraction that sizes the run of "a" below from wrapping. The
  // second makes 999999 the highest index, so the digits stay six wide and fit the buffer with
  // their terminator.
  VEMORA_CHECK(name_bytes >= 6 && modules <= 1000000, "module names end in six digits");
  const std::string source = tiny_container("x");
  std::string stream(4096 - source.size(), '\0');
  const auto offset = static_cast<uint32_t>(stream.size());
  stream += source;
  std::string dir = dir_head();
  dir.reserve(dir.size() + modules * (name_bytes + 40) + 8);
  // All names have the same length and the same first bytes and differ only in the last six: with
  // `name_bytes` 8, module 42 is "aa000042". Comparing two of them has to run nearly to the end,
  // and neither the length nor a short prefix tells them apart.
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
  // An empty cell takes 11 bytes, so a million of them make a part of about 11 MB before
  // compression. With 1000 sheets naming that part, a reader that parses it once per sheet walks a
  // thousand million cells.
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
    // XFD1048576 is the last cell of the grid, 16384 columns by 1048576 rows, so two cells stretch
    // the used area over the whole sheet. Both values change between the files, 1 and 2 before
    // against 2 and 3 after, so both corners differ on each sheet.
    const std::string data = "<row r=\"1\"><c r=\"A1\"><v>" + std::to_string(first) +
                             "</v></c><c r=\"XFD1048576\"><v>" + std::to_string(first + 1) +
                             "</v></c></row>";
    // The number of relationships must follow the number of parts written. With own parts each
    // sheet gets its own copy of the same data; otherwise all of them read sheet1.xml.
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
  // Both rows have the same columns, but the inserted cells all point at string 0. With 2 MiB and
  // 200 cells, a record that spells out the text of each cell would reach 400 MiB.
  for (uint64_t i = 0; i < cells; ++i) {
    const std::string column = column_letters(static_cast<uint32_t>(i));
    first += "<c r=\"" + column + "1\"><v>" + std::to_string(i) + "</v></c>";
    inserted += "<c r=\"" + column + "2\" t=\"s\"><v>0</v></c>";
  }
  first += "</row>";
  inserted += "</row>";
  // The closing row holds the same value on both sides and differs only in its number: row 2
  // before, row 3 after the insertion.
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
  // The loop compares addresses rather than contents to tell the sides apart. The shared strings,
  // the padding and the rows are the same in both packages, so the blank elements are all that
  // differs.
  for (const std::string* path : {&before, &after}) {
    PackageFile p(*path, 9);
    VEMORA_TRY(p.open());
    VEMORA_TRY(p.add("xl/workbook.xml", workbook_xml(1, false)));
    VEMORA_TRY(p.add("xl/_rels/workbook.xml.rels", workbook_relationships(1)));
    VEMORA_TRY(add_long_shared_string(p, mib));
    VEMORA_TRY(p.add("xl/media/pad.bin", pad, zip::kMethodStored));
    // The sheet is written piece by piece, because the blank elements can come to more than a
    // gigabyte of text that should not be held in memory at once.
    VEMORA_TRY(p.begin("xl/worksheets/sheet1.xml"));
    VEMORA_TRY(p.write(worksheet_head()));
    // The blanks stand before the first row, so a reader of the after side has to pass them before
    // it delivers any row, while the before side delivers at once. For 1536 this makes 1536 << 18
    // = 402653184 elements.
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
  // The sheet uses only string 0, so the remaining items are there for the table reader alone.
  VEMORA_TRY(open_workbook(p, "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"));
  VEMORA_TRY(p.begin("xl/sharedStrings.xml"));
  VEMORA_TRY(p.write("<sst xmlns=\"" + std::string(kMainNs) + "\">"));
  VEMORA_TRY(p.repeat("<si></si>", items));
  // Each item is nine bytes, so 50000000 items expand to 450000000 bytes and get 300064 bytes of
  // noise as twice as many digits. The comment stands inside the table, before its end tag.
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
  // Here the noise is part of the element's text rather than a comment. No relationship in the
  // package names this part, so it is reached through the list of entries and not through the
  // workbook.
  VEMORA_TRY(p.write(Noise(7).hex(noise_for(length)) + "</c:t></c:chartSpace>"));
  VEMORA_TRY(p.end());
  return p.finish();
}

Status write_cell_tags_without_end_tags(const std::string& path, const std::string& changes,
                                        uint64_t count) {
  // "<c:a>x</c:a>" is 12 bytes. The elements begin with the same "<c" as a cell but belong to
  // another namespace prefix, and no "</c>" follows the one real cell. A text search for that end
  // tag starting at any of them runs to the end of the part, so `count` searches cost about
  // `count` times the part's length.
  const uint64_t length = 12 * count;
  PackageFile p(path, 9);
  VEMORA_TRY(p.open());
  VEMORA_TRY(p.add("xl/workbook.xml", workbook_xml(1, false)));
  VEMORA_TRY(p.add("xl/_rels/workbook.xml.rels", workbook_relationships(1)));
  VEMORA_TRY(p.add("xl/styles.xml", minimal_styles("")));
  VEMORA_TRY(p.begin("xl/worksheets/sheet1.xml"));
  VEMORA_TRY(p.write(worksheet_head() +
                     "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData><extLst><ext "
                     "uri=\"{00000000-0000-0000-0000-000000000000}\" xmlns:c=\"urn:example:c\">"));
  VEMORA_TRY(p.repeat("<c:a>x</c:a>", count));
  VEMORA_TRY(p.write("</ext></extLst><!--" + Noise(8).hex(noise_for(length)) + "--></worksheet>"));
  VEMORA_TRY(p.end());
  VEMORA_TRY(p.finish());
  // The change names S0!A1, which the workbook has as its one real cell. The list is written last,
  // so it is there only when the package was finished.
  return write_whole_file(changes, kOneChange);
}

Status write_unclosed_fills(const std::string& path, const std::string& changes, uint64_t count) {
  // These start tags land after the two complete fills and are never closed before "</fills>", so
  // the styles part is not well formed. A search for the end of each one meets none in the rest of
  // the part.
  std::string fills;
  fills.reserve(6 * count);
  for (uint64_t i = 0; i < count; ++i) fills += "<fill>";
  PackageFile p(path, 9);
  VEMORA_TRY(open_workbook(p, "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"));
  VEMORA_TRY(p.add("xl/styles.xml",
                   minimal_styles(fills) + "<!--" + Noise(9).hex(noise_for(fills.size())) + "-->"));
  VEMORA_TRY(p.finish());
  return write_whole_file(changes, kOneChange);
}

namespace {

// A worksheet whose root binds the spreadsheet namespace to `p` and names every element
// with it, holding `rows` (written with the prefix by the caller).
std::string prefixed_worksheet(const std::string& p, std::string_view rows) {
  // The frame spells the prefix six times, in the namespace declaration and in each start and end
  // tag, and prefixed_row() adds six more per row. A prefix of 360000 bytes with one row thus
  // makes over 4 MB. The noise is a fixed 65536 digits here, not scaled with the prefix.
  const std::string P = p + ":";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + P + "worksheet xmlns:" + p + "=\"" +
         std::string(kMainNs) + "\"><!--" + Noise(12).hex(32768) + "--><" + P +
         "dimension ref=\"A1\"/><" + P + "sheetData>" + std::string(rows) + "</" + P +
         "sheetData></" + P + "worksheet>";
}

std::string prefixed_row(const std::string& p, int r, int v) {
  const std::string P = p + ":";
  const std::string n = std::to_string(r);
  return "<" + P + "row r=\"" + n + "\"><" + P + "c r=\"A" + n + "\"><" + P + "v>" +
         std::to_string(v) + "</" + P + "v></" + P + "c></" + P + "row>";
}

Status write_prefixed_package(const std::string& path, const std::string& p,
                              std::string_view rows, bool prefixed_styles) {
  PackageFile p_file(path, 6);
  VEMORA_TRY(p_file.open());
  VEMORA_TRY(p_file.add("xl/workbook.xml", workbook_xml(1, false)));
  VEMORA_TRY(p_file.add("xl/_rels/workbook.xml.rels", workbook_relationships(1)));
  std::string styles = minimal_styles("");
  if (prefixed_styles) {
    const std::string P = p + ":";
    std::string named;
    named.reserve(styles.size() + 24 * P.size());
    for (size_t i = 0; i < styles.size(); ++i) {
      named.push_back(styles[i]);
      // Characters are copied one by one and the prefix goes in after each "<", except before "?"
      // in the XML declaration. For an end tag the "/" is copied first, so "<fonts" becomes
      // "<p:fonts" and "</fonts>" becomes "</p:fonts>" for the prefix "p". This relies on
      // minimal_styles() having no comments and no "<" inside attribute values.
      if (styles[i] != '<' || i + 1 >= styles.size() || styles[i + 1] == '?') continue;
      if (styles[i + 1] == '/') named.push_back(styles[++i]);
      named.append(P);
    }
    // The tags now carry the prefix, so the default namespace declaration has to bind that prefix
    // instead. The search cannot fail, as minimal_styles() writes this text in its root element.
    const std::string plain_ns = "xmlns=\"";
    named.replace(named.find(plain_ns), plain_ns.size(), "xmlns:" + p + "=\"");
    styles = std::move(named);
  }
  VEMORA_TRY(p_file.add("xl/styles.xml", styles));
  VEMORA_TRY(p_file.add("xl/worksheets/sheet1.xml", prefixed_worksheet(p, rows)));
  return p_file.finish();
}

}  // namespace

Status write_long_prefix_workbook(const std::string& path, const std::string& changes,
                                  uint64_t prefix) {
  const std::string p(prefix, 'p');
  // The styles part is prefixed as well, so an annotator that adds formats there meets the long
  // prefix a second time.
  VEMORA_TRY(write_prefixed_package(path, p, prefixed_row(p, 1, 1), true));
  return write_whole_file(changes, kOneChange);
}

Status write_long_prefix_versions(const std::string& base, const std::string& ours,
                                  const std::string& theirs, uint64_t prefix) {
  const std::string p(prefix, 'p');
  // Base has row 1 alone. Ours and theirs both add row 2, with 2 and 3 in A2, so both sides touch
  // the same new cell with different values. The styles part keeps the plain namespace in all
  // three.
  VEMORA_TRY(write_prefixed_package(base, p, prefixed_row(p, 1, 1), false));
  VEMORA_TRY(write_prefixed_package(ours, p, prefixed_row(p, 1, 1) + prefixed_row(p, 2, 2), false));
  return write_prefixed_package(theirs, p, prefixed_row(p, 1, 1) + prefixed_row(p, 2, 3), false);
}

Status write_repeated_range_formula(const std::string& path, uint64_t repeats) {
  std::string formula;
  // Writes 65 overlapping ranges, from A1:CV100 to A65:CV164, each moved down one row from the
  // last. CV is column 100, so each range covers 10000 cells.
  for (int i = 1; i <= 65; ++i) {
    if (i > 1) formula += '+';
    formula.append("A").append(std::to_string(i)).append(":CV").append(std::to_string(i + 99));
  }
  formula.reserve(formula.size() + 10 * repeats);
  // Repeats the last range of the loop above, where 65 + 99 = 164, so these add no new area to the
  // 65 distinct ranges. Each copy takes the 10 bytes reserved for it.
  for (uint64_t i = 0; i < repeats; ++i) formula += "+A65:CV164";
  PackageFile p(path, 9);
  VEMORA_TRY(open_workbook(p, "<row r=\"1\"><c r=\"A1\"><f>" + formula + "</f></c></row><!--" +
                                  Noise(10).hex(noise_for(formula.size())) + "-->"));
  return p.finish();
}

Status write_long_shared_master(const std::string& path, uint64_t repeats, uint64_t children) {
  PackageFile p(path, 9);
  VEMORA_TRY(p.open());
  VEMORA_TRY(p.add("xl/workbook.xml", workbook_xml(1, false)));
  VEMORA_TRY(p.add("xl/_rels/workbook.xml.rels", workbook_relationships(1)));
  VEMORA_TRY(p.begin("xl/worksheets/sheet1.xml"));
  VEMORA_TRY(p.write(worksheet_head() +
                     "<row r=\"1\"><c r=\"B1\"><f t=\"shared\" si=\"0\" ref=\"B1:B" +
                     std::to_string(children + 1) + "\">"));
  // The formula is 3 * repeats + 2 bytes, 8102 for 2700, and the children below refer to it by its
  // index alone.
  VEMORA_TRY(p.repeat("A1+", repeats));
  VEMORA_TRY(p.write("A1</f></c></row>"));
  std::string rows;
  for (uint64_t r = 2; r <= children + 1; ++r) {
    const std::string n = std::to_string(r);
    rows += "<row r=\"" + n + "\"><c r=\"B" + n + "\"><f t=\"shared\" si=\"0\"/></c></row>";
    // Rows are handed on whenever a mebibyte has gathered, which bounds the memory for any number
    // of children. What remains is written together with the tail.
    if (rows.size() >= (1u << 20)) {
      VEMORA_TRY(p.write(rows));
      rows.clear();
    }
  }
  VEMORA_TRY(p.write(rows + std::string(kWorksheetTail)));
  VEMORA_TRY(p.end());
  return p.finish();
}

// Three versions of a sheet whose column B is one shared formula: a master of `terms`
// references and `children` cells below it. Ours changes the value of A2, theirs that of A3,
// so the sheet is merged row by row.
Status write_shared_master_versions(const std::string& base, const std::string& ours,
                                    const std::string& theirs, uint64_t terms,
                                    uint64_t children) {
  // The references run from C1 to C1000 and then start again, so 3000 terms name each of them
  // three times. "+C1000" is the longest term, which is why 6 bytes each are reserved.
  std::string master;
  master.reserve(terms * 6);
  for (uint64_t i = 0; i < terms; ++i) {
    if (i > 0) master += '+';
    master.append("C").append(std::to_string(i % 1000 + 1));
  }
  const std::string last = std::to_string(children + 1);
  // Row 0 stands for no change: the loop over the children starts at 2, so base keeps the row
  // number as the value of each A cell. `children` must be at least 2, or theirs has no row 3 to
  // change.
  for (const auto& [path, changed_row, value] :
       {std::tuple<const std::string&, uint64_t, int64_t>{base, 0, 0}, {ours, 2, -20},
        {theirs, 3, -30}}) {
    PackageFile p(path, 6);
    VEMORA_TRY(p.open());
    VEMORA_TRY(p.add("xl/workbook.xml", workbook_xml(1, false)));
    VEMORA_TRY(p.add("xl/_rels/workbook.xml.rels", workbook_relationships(1)));
    VEMORA_TRY(p.begin("xl/worksheets/sheet1.xml"));
    VEMORA_TRY(p.write(worksheet_head() +
                       "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><f t=\"shared\" "
                       "ref=\"B1:B" + last + "\" si=\"0\">" + master +
                       "</f><v>0</v></c></row>"));
    std::string rows;
    for (uint64_t r = 2; r <= children + 1; ++r) {
      const std::string n = std::to_string(r);
      const std::string a = r == changed_row ? std::to_string(value) : n;
      rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + a + "</v></c><c r=\"B" + n +
              "\"><f t=\"shared\" si=\"0\"/><v>0</v></c></row>";
      if (rows.size() >= (1u << 20)) {
        VEMORA_TRY(p.write(rows));
        rows.clear();
      }
    }
    VEMORA_TRY(p.write(rows + std::string(kWorksheetTail)));
    VEMORA_TRY(p.end());
    VEMORA_TRY(p.finish());
  }
  return {};
}

namespace {

// "A1+C1+D1+E1+A1+..." of `count` references to row `row`, each column followed by `zeros`
// leading zeros.
std::string cost_terms(uint64_t count, uint64_t row, uint64_t zeros = 0) {
  // Column B is left out because the callers put the formula there, so it never refers to itself.
  // Three terms for row 2 with one zero give "A02+C02+D02".
  static constexpr char kColumns[] = {'A', 'C', 'D', 'E'};
  const std::string tail = std::string(zeros, '0') + std::to_string(row);
  std::string text;
  text.reserve(count * (tail.size() + 2));
  for (uint64_t i = 0; i < count; ++i) {
    if (i > 0) text += '+';
    text += kColumns[i % 4];
    text += tail;
  }
  return text;
}

std::string value_cell(const std::string& ref, uint64_t value) {
  return "<c r=\"" + ref + "\"><v>" + std::to_string(value) + "</v></c>";
}

// The group index is fixed at 0, so a sheet can hold only one group built this way. child_cell()
// joins it by that index, and its cell should lie within `area`.
std::string master_cell(const std::string& ref, std::string_view text, const std::string& area) {
  return "<c r=\"" + ref + "\"><f t=\"shared\" ref=\"" + area + "\" si=\"0\">" + std::string(text) +
         "</f><v>0</v></c>";
}

std::string child_cell(const std::string& ref) {
  return "<c r=\"" + ref + "\"><f t=\"shared\" si=\"0\"/><v>0</v></c>";
}

std::string row_of(uint64_t r, std::string_view cells) {
  return "<row r=\"" + std::to_string(r) + "\">" + std::string(cells) + "</row>";
}

// The sheet data of base, ours and theirs where ours made B2 the master of B.
std::array<std::string, 3> compared_masters_sheets() {
  constexpr uint64_t kRefs = 6000;
  constexpr uint64_t kRows = 1100;
  const std::string area = "B1:B" + std::to_string(kRows);
  const std::string base_master = cost_terms(kRefs, 1);
  // The first reference, "A2", is cut off and "F2" put in its place. Base's master moved down one
  // row reads "A2+C2+D2...", so ours differs from it in the first term alone, out of 17999
  // characters.
  const std::string ours_master = "F2" + cost_terms(kRefs, 2).substr(2);
  std::array<std::string, 3> sheets;
  for (size_t side = 0; side < 3; ++side) {
    const bool ours = side == 1;
    const bool theirs = side == 2;
    for (uint64_t r = 1; r <= kRows; ++r) {
      const std::string n = std::to_string(r);
      std::string cells = value_cell("A" + n, r);
      // Ours turns B1 into the plain value 5 and starts its group one row lower, in B2, with the
      // area shortened to match. Base and theirs keep the master in B1, so the rows below have the
      // same index but another master.
      if (r == 1) {
        cells += ours ? value_cell("B1", 5) : master_cell("B1", base_master, area);
      } else if (r == 2 && ours) {
        cells += master_cell("B2", ours_master, "B2:B" + std::to_string(kRows));
      } else {
        cells += child_cell("B" + n);
      }
      // Theirs leaves the formulas alone and adds a value in C on each row, which makes the two
      // sides change the same rows.
      if (theirs) cells += value_cell("C" + n, r * 3);
      sheets[side] += row_of(r, cells);
    }
  }
  return sheets;
}

// The sheet data of base (row 1) and of ours and theirs, which both append `rows` rows
// under a master in B2, theirs' values in A 100000 higher.
std::array<std::string, 3> appended_group_sheets(uint64_t refs, uint64_t rows, uint64_t zeros) {
  const std::string base =
      row_of(1, value_cell("A1", 1) + value_cell("B1", 2) + value_cell("C1", 3));
  // Both sides get the same master and area; only the values in A set their rows apart, for
  // example 2 in ours and 100002 in theirs for A2. With 200 references and 2000 zeros the text is
  // 200 * 2002 + 199 = 400599 characters, although it names just four cells.
  const std::string master =
      master_cell("B2", cost_terms(refs, 2, zeros), "B2:B" + std::to_string(rows + 1));
  std::array<std::string, 3> sheets{base, base, base};
  // Sheet 0 is left out and stays the single row of base.
  for (const auto& [side, shift] : {std::pair<size_t, uint64_t>{1, 0}, {2, 100000}}) {
    for (uint64_t r = 2; r <= rows + 1; ++r) {
      const std::string n = std::to_string(r);
      sheets[side] +=
          row_of(r, value_cell("A" + n, r + shift) + (r == 2 ? master : child_cell("B" + n)) +
                        value_cell("C" + n, 7));
    }
  }
  return sheets;
}

}  // namespace

Status write_formula_cost_versions(const std::string& base, const std::string& ours,
                                   const std::string& theirs, FormulaCostShape shape,
                                   uint64_t size) {
  std::array<std::string, 3> sheets;
  // `size` counts sheets for the first two shapes. For kLeadingZeros it is the number of appended
  // rows instead, so the sheet count is set back to 1 there.
  uint64_t count = size;
  switch (shape) {
    case FormulaCostShape::kComparedMasters:
      sheets = compared_masters_sheets();
      break;
    case FormulaCostShape::kKeptGroups:
      sheets = appended_group_sheets(3000, 2000, 0);
      break;
    case FormulaCostShape::kLeadingZeros:
      sheets = appended_group_sheets(200, size, 2000);
      count = 1;
      break;
  }
  const std::array<const std::string*, 3> paths{&base, &ours, &theirs};
  for (size_t side = 0; side < 3; ++side) {
    const std::string text = worksheet(sheets[side]);
    PackageFile p(*paths[side], 6);
    VEMORA_TRY(p.open());
    // Names start at S1, to agree with the part numbers. Each sheet has a part of its own, and all
    // parts of one version hold the same text, so the cost of one sheet is multiplied by `count`.
    VEMORA_TRY(p.add("xl/workbook.xml", workbook_xml(count, true, 1)));
    VEMORA_TRY(p.add("xl/_rels/workbook.xml.rels", workbook_relationships(count)));
    for (uint64_t i = 1; i <= count; ++i) {
      VEMORA_TRY(p.add("xl/worksheets/sheet" + std::to_string(i) + ".xml", text));
    }
    VEMORA_TRY(p.finish());
  }
  return {};
}

Status write_whole_row_range_children(const std::string& before, const std::string& after,
                                      uint64_t rows, uint64_t length) {
  // In $1:1 the first row is fixed and the second moves with the cell, so the child in row r sums
  // rows 1 to r, and the one in row 90000 covers 90000 whole rows. The terms after it are five
  // bytes each: a `length` of 8000 adds 1600 of them, and the last "+" is taken off again.
  std::string master = "SUM($1:1)+";
  master.reserve(master.size() + length);
  for (uint64_t i = 0; i < length / 5; ++i) master += "A1*2+";
  if (length / 5 > 0) master.pop_back();
  const std::string area = "B1:B" + std::to_string(rows);
  // A1 is the only cell whose value differs between the books. It lies in row 1, which the range
  // of each formula in B includes.
  for (const auto& [path, first] :
       {std::pair<const std::string*, uint64_t>{&before, 1}, {&after, 2}}) {
    std::string data;
    data.reserve(master.size() + 100 * rows + 64);
    data += row_of(1, value_cell("A1", first) + master_cell("B1", master, area));
    for (uint64_t r = 2; r <= rows; ++r) {
      const std::string n = std::to_string(r);
      data += row_of(r, value_cell("A" + n, r) + child_cell("B" + n));
    }
    PackageFile p(*path, 9);
    VEMORA_TRY(open_workbook(p, data));
    VEMORA_TRY(p.finish());
  }
  return {};
}

Status write_one_large_key_session(const std::string& requests, uint64_t big, uint64_t lone) {
  std::string text =
      "{\"type\":\"begin\",\"id\":\"b\",\"beforeColumns\":[\"k\",\"v\"],"
      "\"beforeRenamedColumns\":[],\"afterColumns\":[\"k\",\"v\"],\"afterRenamedColumns\":[],"
      "\"keyColumns\":[\"k\"]}\n";
  constexpr uint64_t kRowsPerRequest = 5000;
  // On each side the first `big` rows share one key and differ in their value, and the `lone` rows
  // that follow have keys of their own. Those keys start with "b" or "a" after the side, so none
  // of them has a partner on the other side.
  for (std::string_view side : {"before", "after"}) {
    const std::string prefix(side.substr(0, 1));
    const uint64_t total = big + lone;
    // Rows are sent in requests of at most 5000: 200000 big and 200000 lone rows make 80 requests
    // per side. The inner bound cuts the last request short when the total is not a multiple, and
    // the two kinds may meet within one request.
    for (uint64_t start = 0; start < total; start += kRowsPerRequest) {
      text += "{\"type\":\"rows\",\"id\":\"r\",\"side\":\"" + std::string(side) + "\",\"rows\":[";
      for (uint64_t i = start; i < std::min(total, start + kRowsPerRequest); ++i) {
        if (i > start) text += ',';
        text += i < big ? "[\"\",\"" + std::to_string(i) + "\"]"
                        : "[\"" + prefix + std::to_string(i - big) + "\",\"x\"]";
      }
      text += "]}\n";
    }
  }
  text += "{\"type\":\"finish\",\"id\":\"f\"}\n{\"type\":\"close\",\"id\":\"c\"}\n";
  return write_whole_file(requests, text);
}

Status write_long_text_viewport(const std::string& path, const std::string& requests,
                                uint64_t chars) {
  // These two numbers appear again as rowLimit and columnLimit in the viewport request below and
  // have to be changed together. All 100000 cells show string 0, so at 50000 characters a reply
  // that repeats the text for each cell would hold 5000000000 of them.
  constexpr uint64_t kRows = 500;
  constexpr uint64_t kColumns = 200;
  std::string rows;
  for (uint64_t r = 1; r <= kRows; ++r) {
    const std::string n = std::to_string(r);
    rows += "<row r=\"" + n + "\">";
    for (uint64_t c = 0; c < kColumns; ++c) {
      rows += "<c r=\"" + column_letters(c) + n + "\" t=\"s\"><v>0</v></c>";
    }
    rows += "</row>";
  }
  // Letters from the noise, so that the text does not compress away.
  std::string text = Noise(11).hex((chars + 1) / 2).substr(0, chars);
  // Maps each hexadecimal digit into a to z, for example "0" (48) to 48 % 26 = 22, which is "w".
  // The digits were rounded up to an even number before the cut, so an odd `chars` also gets its
  // exact length.
  for (char& ch : text) ch = static_cast<char>('a' + (static_cast<unsigned char>(ch) % 26));
  PackageFile p(path, 9);
  VEMORA_TRY(open_workbook(p, rows));
  VEMORA_TRY(p.add("xl/sharedStrings.xml", "<sst xmlns=\"" + std::string(kMainNs) +
                                               "\" count=\"1\" uniqueCount=\"1\"><si><t>" + text +
                                               "</t></si></sst>"));
  VEMORA_TRY(p.finish());
  // The requests go in the order compare, viewport, changes, close, as the later ones need the
  // comparison to be open. The paths are put into the JSON without escaping, so they must not
  // contain quotes or backslashes.
  return write_whole_file(
      requests, "{\"type\":\"compare\",\"id\":\"c\",\"beforePath\":\"" + path +
                    "\",\"afterPath\":\"" + path +
                    "\"}\n{\"type\":\"viewport\",\"id\":\"v\",\"sheet\":\"S0\",\"rowOffset\":0,"
                    "\"rowLimit\":500,\"columnOffset\":0,\"columnLimit\":200}\n"
                    "{\"type\":\"changes\",\"id\":\"after\",\"offset\":0,\"limit\":1}\n"
                    "{\"type\":\"close\",\"id\":\"end\"}\n");
}

namespace {

// Runs a writer that takes two sizes and names its one file twice, so the run compares the book
// with itself and the cost comes from reading it, not from differences.
Result<EngineInputs> self_pair(const std::string& dir, std::string_view name,
                               Status (*write)(const std::string&, uint64_t, uint64_t),
                               std::span<const uint64_t> sizes) {
  const std::string path = join(dir, name);
  VEMORA_TRY(write(path, size_at(sizes, 0), size_at(sizes, 1)));
  return with_arguments({path, path});
}

// The counterpart of self_pair() for writers that make two files. The before book is always the
// first argument, which the cases that rearrange the arguments rely on.
Result<EngineInputs> two_books(const std::string& dir, std::string_view stem,
                               Status (*write)(const std::string&, const std::string&, uint64_t,
                                               uint64_t),
                               std::span<const uint64_t> sizes) {
  const std::string before = join(dir, std::string(stem) + "_a.xlsx");
  const std::string after = join(dir, std::string(stem) + "_b.xlsx");
  VEMORA_TRY(write(before, after, size_at(sizes, 0), size_at(sizes, 1)));
  return with_arguments({before, after});
}

Result<EngineInputs> shared_formula_distances(const std::string& dir,
                                              std::span<const uint64_t> sizes) {
  const std::string before = join(dir, "sfm_a.xlsx");
  const std::string after = join(dir, "sfm_b.xlsx");
  // The third size is a switch: zero writes two books with the same cells, anything else changes
  // the last reference of the after master.
  VEMORA_TRY(write_shared_formula_distances(before, after, size_at(sizes, 0), size_at(sizes, 1),
                                            size_at(sizes, 2) != 0));
  return with_arguments({before, after});
}

Result<EngineInputs> formula_cost_versions(const std::string& dir, FormulaCostShape shape,
                                           std::span<const uint64_t> sizes) {
  EngineInputs in = with_arguments({join(dir, "mcb.xlsx"), join(dir, "mco.xlsx"),
                                    join(dir, "mct.xlsx"), join(dir, "mc_out.xlsx")});
  // The fourth argument is the merged file, which the run itself writes; it is listed as an output
  // and not created here.
  in.outputs = {in.arguments[3]};
  VEMORA_TRY(write_formula_cost_versions(in.arguments[0], in.arguments[1], in.arguments[2], shape,
                                         size_at(sizes, 0)));
  return in;
}

const std::vector<HostileCase>& cases() {
  // The table is built on the first call and lives until the program ends, so spans and pointers
  // into it stay valid. In each entry the words of the size description, the default numbers and
  // the indexes its function reads must keep the same order. File names are fixed per case, so two
  // cases that use the same stem overwrite each other's files in one directory.
  static const std::vector<HostileCase> all = {
      {"shared-formula-master-copied-per-child",
       "compare-xlsx",
       "REFS CHILDREN",
       {100000, 10000},
       [](const std::string& dir, std::span<const uint64_t> s) {
         // At the default sizes the master is 300002 bytes and has 10000 children, so copying its
         // text for each child would take about 3 GB.
         return self_pair(dir, "sf.xlsx", write_shared_formula_master, s);
       }},
      {"shared-string-copied-per-cell",
       "compare-xlsx",
       "MIB CELLS",
       {16, 5000},
       [](const std::string& dir, std::span<const uint64_t> s) {
         // 5000 cells that each copied the 16 MiB string would need about 78 GiB.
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
      {"shared-formula-children-at-many-distances",
       "compare-xlsx",
       "KIB CHILDREN CHANGED",
       {300, 1000, 0},
       shared_formula_distances},
      {"shared-formula-children-at-many-distances-aligned",
       "compare-xlsx-smart",
       "KIB CHILDREN CHANGED",
       {300, 1000, 0},
       shared_formula_distances},
      {"vba-modules-naming-one-large-stream",
       "compare-xlsx",
       "MODULES MIB",
       {2000, 64},
       [](const std::string& dir, std::span<const uint64_t> s) {
         // Decoding the module stream anew for each module would pass 2000 times over 64 MiB, 125
         // GiB in all, for one byte of source per module.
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
         EngineInputs in = with_arguments({join(dir, "grid_a.xlsx"), join(dir, "grid_b.xlsx")});
         VEMORA_TRY(write_far_cell_sheets(in.arguments[0], in.arguments[1], size_at(s, 0),
                                          size_at(s, 1) != 0));
         return in;
       }},
      {"long-text-in-inserted-row",
       "compare-xlsx-smart",
       "MIB CELLS",
       {2, 200},
       [](const std::string& dir, std::span<const uint64_t> s) -> Result<EngineInputs> {
         EngineInputs in = with_arguments({join(dir, "row_a.xlsx"), join(dir, "row_b.xlsx")});
         VEMORA_TRY(write_long_text_in_inserted_row(in.arguments[0], in.arguments[1], size_at(s, 0),
                                                    size_at(s, 1)));
         return in;
       }},
      {"streamed-channel-of-long-cells",
       "compare-xlsx",
       "MIB CELLS BLANK_MIB",
       {16, 300, 1536},
       [](const std::string& dir, std::span<const uint64_t> s) -> Result<EngineInputs> {
         EngineInputs in = with_arguments({join(dir, "stream_a.xlsx"), join(dir, "stream_b.xlsx")});
         VEMORA_TRY(write_streamed_long_cells(in.arguments[0], in.arguments[1], size_at(s, 0),
                                              size_at(s, 1), size_at(s, 2)));
         return in;
       }},
      {"shared-string-table-of-empty-items",
       "compare-xlsx",
       "ITEMS",
       {50000000},
       [](const std::string& dir, std::span<const uint64_t> s) -> Result<EngineInputs> {
         const std::string path = join(dir, "sst.xlsx");
         VEMORA_TRY(write_empty_shared_strings(path, size_at(s, 0)));
         return with_arguments({path, path});
       }},
      {"one-huge-part-fingerprinted",
       "compare-xlsx",
       "MIB",
       {512},
       [](const std::string& dir, std::span<const uint64_t> s) -> Result<EngineInputs> {
         const std::string path = join(dir, "chart.xlsx");
         VEMORA_TRY(write_huge_part(path, "xl/charts/chart1.xml", size_at(s, 0)));
         return with_arguments({path, path});
       }},
      {"annotate-cell-tags-without-end-tags",
       "annotate-xlsx",
       "COUNT",
       {100000},
       [](const std::string& dir, std::span<const uint64_t> s) -> Result<EngineInputs> {
         EngineInputs in = with_arguments(
             {join(dir, "at.xlsx"), join(dir, "at_out.xlsx"), join(dir, "at_changes.json")});
         in.outputs = {in.arguments[1]};
         VEMORA_TRY(
             write_cell_tags_without_end_tags(in.arguments[0], in.arguments[2], size_at(s, 0)));
         return in;
       }},
      {"annotate-unclosed-fills",
       "annotate-xlsx",
       "COUNT",
       {100000},
       [](const std::string& dir, std::span<const uint64_t> s) -> Result<EngineInputs> {
         EngineInputs in = with_arguments(
             {join(dir, "af.xlsx"), join(dir, "af_out.xlsx"), join(dir, "af_changes.json")});
         in.outputs = {in.arguments[1]};
         VEMORA_TRY(write_unclosed_fills(in.arguments[0], in.arguments[2], size_at(s, 0)));
         return in;
       }},
      {"annotate-namespace-prefix",
       "annotate-xlsx",
       "PREFIX",
       {360000},
       [](const std::string& dir, std::span<const uint64_t> s) -> Result<EngineInputs> {
         EngineInputs in = with_arguments(
             {join(dir, "lp.xlsx"), join(dir, "lp_out.xlsx"), join(dir, "lp_changes.json")});
         in.outputs = {in.arguments[1]};
         VEMORA_TRY(write_long_prefix_workbook(in.arguments[0], in.arguments[2], size_at(s, 0)));
         return in;
       }},
      {"merge-namespace-prefix",
       "merge-xlsx-three-way",
       "PREFIX",
       {700000},
       [](const std::string& dir, std::span<const uint64_t> s) -> Result<EngineInputs> {
         EngineInputs in = with_arguments({join(dir, "lpb.xlsx"), join(dir, "lpo.xlsx"),
                                           join(dir, "lpt.xlsx"), join(dir, "lp_out.xlsx")});
         in.outputs = {in.arguments[3]};
         VEMORA_TRY(write_long_prefix_versions(in.arguments[0], in.arguments[1], in.arguments[2],
                                               size_at(s, 0)));
         return in;
       }},
      {"merge-long-shared-master",
       "merge-xlsx-three-way",
       "TERMS CHILDREN",
       {3000, 200000},
       [](const std::string& dir, std::span<const uint64_t> s) -> Result<EngineInputs> {
         EngineInputs in = with_arguments({join(dir, "msb.xlsx"), join(dir, "mso.xlsx"),
                                           join(dir, "mst.xlsx"), join(dir, "ms_out.xlsx")});
         in.outputs = {in.arguments[3]};
         VEMORA_TRY(write_shared_master_versions(in.arguments[0], in.arguments[1],
                                                 in.arguments[2], size_at(s, 0), size_at(s, 1)));
         return in;
       }},
      {"merge-comparing-two-long-masters",
       "merge-xlsx-three-way",
       "SHEETS",
       {64},
       [](const std::string& dir, std::span<const uint64_t> s) {
         return formula_cost_versions(dir, FormulaCostShape::kComparedMasters, s);
       }},
      {"merge-keeping-long-groups",
       "merge-xlsx-three-way",
       "SHEETS",
       {16},
       [](const std::string& dir, std::span<const uint64_t> s) {
         return formula_cost_versions(dir, FormulaCostShape::kKeptGroups, s);
       }},
      {"merge-of-references-with-leading-zeros",
       "merge-xlsx-three-way",
       "ROWS",
       {8000},
       [](const std::string& dir, std::span<const uint64_t> s) {
         return formula_cost_versions(dir, FormulaCostShape::kLeadingZeros, s);
       }},
      {"analyze-repeated-range",
       "analyze-xlsx",
       "REPEATS",
       {10000},
       [](const std::string& dir, std::span<const uint64_t> s) -> Result<EngineInputs> {
         const std::string path = join(dir, "ar.xlsx");
         VEMORA_TRY(write_repeated_range_formula(path, size_at(s, 0)));
         return with_arguments({path});
       }},
      {"analyze-long-shared-master",
       "analyze-xlsx",
       "REPEATS CHILDREN",
       {2700, 199999},
       [](const std::string& dir, std::span<const uint64_t> s) -> Result<EngineInputs> {
         const std::string path = join(dir, "as.xlsx");
         VEMORA_TRY(write_long_shared_master(path, size_at(s, 0), size_at(s, 1)));
         return with_arguments({path});
       }},
      {"smart-compare-of-a-long-master-moving-a-whole-row-range",
       "compare-xlsx-smart",
       "ROWS LENGTH",
       {90000, 8000},
       [](const std::string& dir, std::span<const uint64_t> s) {
         return two_books(dir, "rc", write_whole_row_range_children, s);
       }},
      {"smart-three-way-of-a-long-master-moving-a-whole-row-range",
       "compare-xlsx-three-way-smart",
       "ROWS LENGTH",
       {90000, 8000},
       [](const std::string& dir, std::span<const uint64_t> s) -> Result<EngineInputs> {
         VEMORA_TRY_ASSIGN(EngineInputs in,
                           two_books(dir, "rc", write_whole_row_range_children, s));
         // Base and ours alike; theirs changes A1.
         const std::string base = in.arguments[0];
         // The two books [a, b] become [a, a, b], the order of base, ours and theirs.
         in.arguments.insert(in.arguments.begin(), base);
         return in;
       }},
      {"analyze-a-long-master-moving-a-whole-row-range",
       "analyze-xlsx",
       "ROWS LENGTH",
       {90000, 8000},
       [](const std::string& dir, std::span<const uint64_t> s) -> Result<EngineInputs> {
         VEMORA_TRY_ASSIGN(EngineInputs in,
                           two_books(dir, "rc", write_whole_row_range_children, s));
         // Only one workbook is analyzed, so the after book is dropped from the arguments although
         // it was written as well.
         in.arguments.pop_back();
         return in;
       }},
      {"table-finish-after-one-large-key",
       "serve-table",
       "BIG LONE",
       {200000, 200000},
       [](const std::string& dir, std::span<const uint64_t> s) -> Result<EngineInputs> {
         EngineInputs in;
         // The run takes no arguments; the whole session is read from this file as standard input.
         in.standard_input = join(dir, "tk.ndjson");
         VEMORA_TRY(write_one_large_key_session(in.standard_input, size_at(s, 0), size_at(s, 1)));
         return in;
       }},
      {"viewport-of-one-long-text",
       "serve-xlsx",
       "CHARS",
       {50000},
       [](const std::string& dir, std::span<const uint64_t> s) -> Result<EngineInputs> {
         EngineInputs in;
         // The workbook is named inside the requests rather than in the arguments, so its path
         // must be the one passed to the writer here.
         in.standard_input = join(dir, "vp.ndjson");
         VEMORA_TRY(
             write_long_text_viewport(join(dir, "vp.xlsx"), in.standard_input, size_at(s, 0)));
         return in;
       }},
  };
  return all;
}

}  // namespace

std::span<const HostileCase> hostile_cases() {
  return cases();
}

const HostileCase* find_hostile_case(std::string_view name) {
  // Compares the full name, case included. The pointer refers into the static table, so it stays
  // valid, and an unknown name gives null, which the caller has to test for.
  for (const HostileCase& c : cases()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace vemora::testing
