/*
 * Finds the VBA storage in a compound file, unpacks and parses its dir stream into a module list,
 * and unpacks module sources on request. Project::open must run first: it fills the module list,
 * the code page and the sorted stream index that the look-ups search. A look-up by name resolves
 * to an index, the index to a stream, and the stream bytes from the module's text offset go
 * through decompress. The directory, the module streams and the sources all draw on the one
 * allowance_, so a look-up can fail because earlier ones used it up. Sources come back as raw
 * bytes; decode_code_page turns such bytes into UTF-8.
 */
#include "support/vba_project.hpp"

#include <unicode/ucnv.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <type_traits>

#include "support/bytes.hpp"
#include "support/utf8.hpp"

namespace vemora::vba {
namespace {

// Records of the project directory that the reader uses.
constexpr uint16_t kRecordCodePage = 0x0003;
constexpr uint16_t kRecordVersion = 0x0009;  // its size field lies: six bytes follow
constexpr uint16_t kRecordDirTerminator = 0x0010;
constexpr uint16_t kRecordModuleName = 0x0019;
constexpr uint16_t kRecordModuleStreamName = 0x001A;
constexpr uint16_t kRecordModuleTerminator = 0x002B;
constexpr uint16_t kRecordModuleOffset = 0x0031;
constexpr uint16_t kRecordModuleStreamNameUnicode = 0x0032;
constexpr uint16_t kRecordModuleNameUnicode = 0x0047;

// Surrogates are passed through unchecked, and an odd last byte is dropped: 5 bytes give 2 units.
std::u16string utf16le(std::string_view b) {
  std::u16string out;
  out.reserve(b.size() / 2);
  for (size_t i = 0; i + 1 < b.size(); i += 2) out.push_back(static_cast<char16_t>(u16_at(b, i)));
  return out;
}

// Smallest n with 2^n >= value, for 1 <= value <= 4096.
unsigned ceil_log2(size_t value) {
  // 16 gives 4, 17 gives 5, and 1 gives 0 without entering the loop.
  unsigned n = 0;
  while ((size_t{1} << n) < value) ++n;
  return n;
}

// The module being assembled from its records.
// Byte texts are views into the dir stream, which outlives the pending list.
struct PendingModule {
  std::string_view name_bytes;
  // The optionals tell a missing record from an empty one: an empty Unicode name that is present
  // still wins over name_bytes.
  std::optional<std::u16string> name_unicode;
  std::optional<std::string_view> stream_name_bytes;
  std::optional<std::u16string> stream_name_unicode;
  std::optional<uint32_t> text_offset;
};

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// The ICU converter for a Windows code page number. "cpNNN" is not tried: ICU gives
// that alias to IBM tables that differ from the Windows ones (949 among them).
std::unique_ptr<UConverter, ConverterCloser> open_converter(uint16_t code_page) {
  std::vector<std::string> names;
  // The number's distance from 28590 is the part number: 28592 gives "ISO-8859-2". These names go
  // first in the list, and the first one ICU opens wins.
  if (code_page >= 28591 && code_page <= 28599) {
    names.push_back(cat("ISO-8859-", code_page - 28590));
  } else if (code_page == 28603) {
    names.push_back("ISO-8859-13");
  } else if (code_page == 28605) {
    names.push_back("ISO-8859-15");
  }
  names.push_back(cat("windows-", code_page));
  names.push_back(cat("ibm-", code_page));
  for (const std::string& name : names) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = ucnv_open(name.c_str(), &err);
    if (U_SUCCESS(err) && c != nullptr) return std::unique_ptr<UConverter, ConverterCloser>(c);
    if (c != nullptr) ucnv_close(c);
  }
  return nullptr;
}

}  // namespace

Result<std::string> decompress(std::string_view in, uint64_t limit) {
  // The signature byte alone is a valid container and unpacks to an empty string; an input of no
  // bytes is an error.
  if (in.empty() || static_cast<unsigned char>(in[0]) != 0x01) {
    return error("VBA compressed container has a bad signature");
  }
  std::string out;
  // Most containers hold stored chunks or compress little: room for the input's size
  // saves the copies of growing (the input is held already, so this is no amplification).
  out.reserve(static_cast<size_t>(std::min<uint64_t>(in.size(), limit)));
  size_t pos = 1;
  while (pos < in.size()) {
    if (in.size() - pos < 2) return error("VBA compressed chunk header is truncated");
    uint16_t header = u16_at(in, pos);
    // The low 12 bits hold the chunk's whole size, header included, less 3. Header 0xB005 means 8
    // bytes, 6 of them after the header; bits 12 to 14 are the signature 3, and the set top bit
    // marks the chunk as compressed.
    size_t chunk_size = (header & 0x0FFF) + 3;
    if (((header >> 12) & 0x7) != 0x3) return error("VBA compressed chunk has a bad signature");
    if (chunk_size > in.size() - pos) return error("VBA compressed chunk is truncated");
    const size_t chunk_end = pos + chunk_size;
    // Copy tokens reach back only within their own chunk, so positions are counted from here and
    // not from the start of the output.
    const size_t chunk_start = out.size();
    size_t p = pos + 2;

    if ((header & 0x8000) == 0) {
      // A chunk stored without compression always holds a full 4096 bytes.
      if (chunk_size != kChunkSize + 2) return error("VBA uncompressed chunk has a bad size");
      out.append(in, p, kChunkSize);
    } else {
      while (p < chunk_end) {
        const unsigned char flags = static_cast<unsigned char>(in[p++]);
        // Flag bits are used from the lowest up, a clear bit for a literal byte and a set bit for
        // a two-byte token. The chunk may end before all eight are used, and the left-over bits
        // are ignored.
        for (int bit = 0; bit < 8 && p < chunk_end; ++bit) {
          const size_t produced = out.size() - chunk_start;
          if ((flags & (1u << bit)) == 0) {
            if (produced >= kChunkSize)
              return error("VBA compressed chunk expands beyond 4096 bytes");
            out.push_back(in[p++]);
            continue;
          }
          if (chunk_end - p < 2) return error("VBA compressed chunk ends inside a copy token");
          const uint16_t token = u16_at(in, p);
          p += 2;
          // ceil_log2 needs a value of at least 1, so a token with nothing before it is refused
          // here.
          if (produced == 0) return error("VBA copy token refers before the start of its chunk");
          // The split of a token's 16 bits moves as the chunk fills: the offset gets just enough
          // high bits to reach back over what is produced, at least 4, and the length gets the
          // rest. After 3 bytes, token 0x2001 splits 4 and 12: length 1 + 3 = 4, offset 2 + 1 = 3,
          // so "abc" grows by "abca". After 17 bytes the split is 5 and 11.
          const unsigned bit_count = std::max(ceil_log2(produced), 4u);
          const size_t length = (token & (0xFFFFu >> bit_count)) + 3;
          const size_t offset = (static_cast<size_t>(token) >> (16 - bit_count)) + 1;
          if (offset > produced)
            return error("VBA copy token refers before the start of its chunk");
          if (produced + length > kChunkSize) {
            return error("VBA compressed chunk expands beyond 4096 bytes");
          }
          // Source and destination may overlap: copy byte by byte, front to back.
          size_t from = out.size() - offset;
          // resize may move the buffer, so the source is kept as an index and data() is taken only
          // afterwards. from + offset is the old end of the output.
          out.resize(out.size() + length);
          char* d = out.data();
          for (size_t i = 0; i < length; ++i) d[from + offset + i] = d[from + i];
        }
      }
    }
    // Checked once per chunk, so the output can pass the limit by at most 4096 bytes before the
    // error.
    if (out.size() > limit) {
      return error("VBA project sources exceed the decompression limit");
    }
    pos = chunk_end;
  }
  return out;
}

namespace {

// Windows single-byte code pages whose first 128 characters are ASCII: text of ASCII bytes
// alone decodes to itself.
bool ascii_compatible_code_page(uint16_t code_page) {
  return code_page == 874 || (code_page >= 1250 && code_page <= 1258);
}

// The bytes are OR-ed together, so one byte of 0x80 or above leaves the high bit set. Empty input
// counts as ASCII.
bool all_ascii(std::string_view bytes) {
  unsigned char any = 0;
  for (char c : bytes) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

}  // namespace

Result<std::string> decode_code_page(std::string_view bytes, uint16_t code_page) {
  if (code_page == 65001) return utf8_lossy(bytes);
  if (ascii_compatible_code_page(code_page) && all_ascii(bytes)) return std::string(bytes);
  auto conv = open_converter(code_page);
  if (!conv) return error(cat("VBA project code page ", code_page, " is not supported"));
  UErrorCode err = U_ZERO_ERROR;
  ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &err);

  std::string out;
  out.reserve(bytes.size());
  UChar buf[2048];
  const char* src = bytes.data();
  const char* const end = src + bytes.size();
  char16_t lead = 0;  // a high surrogate waiting for its pair across buffer refills
  while (true) {
    UChar* target = buf;
    // ICU calls return at once when handed a failed status, so the overflow of the last round has
    // to be cleared.
    err = U_ZERO_ERROR;
    // The flush argument is true in every round because the whole input is there from the start. A
    // full buffer reports an overflow; src and the converter keep their place, and the next round
    // goes on from there.
    ucnv_toUnicode(conv.get(), &target, buf + std::size(buf), &src, end, nullptr, true, &err);
    const bool more = err == U_BUFFER_OVERFLOW_ERROR;
    if (U_FAILURE(err) && !more) {
      return error(
          cat("VBA project code page ", code_page, " could not be decoded: ", u_errorName(err)));
    }
    for (UChar* u = buf; u < target; ++u) {
      char16_t c = *u;
      if (lead != 0) {
        if (c >= 0xDC00 && c <= 0xDFFF) {
          // Each half of the pair gives 10 bits: 0xD83D and 0xDE00 make 0x10000 + 0xF400 + 0x200 =
          // U+1F600.
          append_code_point(out, 0x10000 + ((char32_t{lead} - 0xD800) << 10) + (c - 0xDC00));
          lead = 0;
          continue;
        }
        // The waiting surrogate had no partner and is replaced; the current unit has not been used
        // yet and is handled below, where it may itself become the new lead.
        append_code_point(out, 0xFFFD);
        lead = 0;
      }
      if (c >= 0xD800 && c <= 0xDBFF) {
        lead = c;
      } else if (c >= 0xDC00 && c <= 0xDFFF) {
        append_code_point(out, 0xFFFD);
      } else {
        append_code_point(out, c);
      }
    }
    if (!more) break;
  }
  if (lead != 0) append_code_point(out, 0xFFFD);
  return out;
}

Result<Project> Project::open(std::string bytes, uint64_t decompression_limit) {
  VEMORA_TRY_ASSIGN(cfb::CompoundFile file, cfb::CompoundFile::open(std::move(bytes)));
  Project project(std::move(file));
  project.allowance_ = decompression_limit;
  const cfb::CompoundFile& f = project.file_;

  // The VBA storage sits at the root of a project part; a document that embeds its
  // project keeps it one storage deeper.
  VEMORA_TRY_ASSIGN(std::optional<uint32_t> vba, f.find_path("VBA"));
  if (!vba) {
    VEMORA_TRY_ASSIGN(vba, f.find_path("_VBA_PROJECT_CUR/VBA"));
  }
  if (!vba || f.entry(*vba).type != cfb::EntryType::kStorage) {
    return error("VBA project has no VBA storage");
  }
  project.vba_storage_ = *vba;

  VEMORA_TRY_ASSIGN(std::optional<uint32_t> dir_id, f.find_child(*vba, std::string_view("dir")));
  if (!dir_id || f.entry(*dir_id).type != cfb::EntryType::kStream) {
    return error("VBA project has no dir stream");
  }
  std::string dir;
  {
    // The compressed bytes live only in this block and are freed before the directory is parsed.
    VEMORA_TRY_ASSIGN(std::string compressed, f.read_stream(*dir_id));
    VEMORA_TRY_ASSIGN(dir, decompress(compressed, project.allowance_));
  }
  // Cannot wrap below zero: decompress has already refused more than allowance_ bytes.
  project.allowance_ -= dir.size();
  VEMORA_TRY(project.read_directory(dir));
  VEMORA_TRY(project.index_streams());
  return project;
}

// Works in two passes. The first walks the records and keeps names as raw bytes; the second
// decodes them, because the code page is certain only after the walk. If a record is repeated, the
// last one counts.
Status Project::read_directory(std::string_view dir) {
  std::optional<uint16_t> code_page;
  std::vector<PendingModule> pending;
  bool in_module = false;
  size_t pos = 0;
  while (pos < dir.size()) {
    if (dir.size() - pos < 6) return error("VBA dir stream ends inside a record header");
    const uint16_t id = u16_at(dir, pos);
    uint32_t size = u32_at(dir, pos + 2);
    // Set before the bounds check below, so that the check covers the size really used.
    if (id == kRecordVersion) size = 6;
    pos += 6;
    // Comparing with the bytes left, rather than adding size to pos, rules out overflow.
    if (size > dir.size() - pos) {
      return error(cat("VBA dir stream record ", id, " runs past the end of the stream"));
    }
    std::string_view data = dir.substr(pos, size);
    pos += size;

    if (id == kRecordDirTerminator) break;
    switch (id) {
      case kRecordCodePage:
        if (size != 2) return error("VBA dir stream has a malformed code page record");
        code_page = u16_at(data, 0);
        break;
      case kRecordModuleName:
        if (pending.size() == kMaxModules) {
          return error(cat("VBA project has more than ", kMaxModules, " modules"));
        }
        pending.emplace_back();
        pending.back().name_bytes = data;
        // While this is set, pending is not empty, which the back() calls below rely on. Module
        // records outside a module are skipped.
        in_module = true;
        break;
      case kRecordModuleNameUnicode:
        if (in_module) pending.back().name_unicode = utf16le(data);
        break;
      case kRecordModuleStreamName:
        if (in_module) pending.back().stream_name_bytes = data;
        break;
      case kRecordModuleStreamNameUnicode:
        if (in_module) pending.back().stream_name_unicode = utf16le(data);
        break;
      case kRecordModuleOffset:
        if (!in_module) break;
        if (size != 4) return error("VBA dir stream has a malformed module offset record");
        pending.back().text_offset = u32_at(data, 0);
        break;
      case kRecordModuleTerminator:
        in_module = false;
        break;
      default:
        break;
    }
  }
  if (!code_page) return error("VBA dir stream has no code page record");
  code_page_ = *code_page;

  modules_.reserve(pending.size());
  for (PendingModule& p : pending) {
    ModuleEntry m;
    // The Unicode record is preferred, as it needs no code page; the byte form is decoded only
    // when that record is missing.
    if (p.name_unicode) {
      m.name = cfb::utf16_to_utf8(*p.name_unicode);
    } else {
      VEMORA_TRY_ASSIGN(m.name, decode_code_page(p.name_bytes, code_page_));
    }
    if (p.stream_name_unicode) {
      m.stream_name = std::move(*p.stream_name_unicode);
    } else if (p.stream_name_bytes) {
      VEMORA_TRY_ASSIGN(std::string decoded, decode_code_page(*p.stream_name_bytes, code_page_));
      m.stream_name = cfb::utf8_to_utf16(decoded);
    } else {
      return error(cat("VBA module ", m.name, " has no stream name"));
    }
    if (!p.text_offset) return error(cat("VBA module ", m.name, " has no text offset"));
    m.text_offset = *p.text_offset;
    modules_.push_back(std::move(m));
  }
  return {};
}

Status Project::index_streams() {
  VEMORA_TRY_ASSIGN(std::vector<uint32_t> ids, file_.children(vba_storage_));
  streams_.reserve(ids.size());
  for (uint32_t id : ids) {
    if (file_.entry(id).type == cfb::EntryType::kStream) {
      streams_.emplace_back(cfb::upper_name(file_.entry(id).name), id);
    }
  }
  // Sorted for the binary search in raw_module_source. Among equal upper-cased names the stable
  // sort keeps the storage's order, so the search finds the first.
  std::stable_sort(streams_.begin(), streams_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return {};
}

Result<std::string> Project::raw_module_source(size_t index) {
  VEMORA_CHECK(index < modules_.size(), "module index lies within the module list");
  const ModuleEntry& m = modules_[index];
  // The index holds upper-cased names, so the key must go through the same function to match.
  const std::u16string key = cfb::upper_name(m.stream_name);
  auto it =
      std::lower_bound(streams_.begin(), streams_.end(), key,
                       [](const auto& entry, const std::u16string& k) { return entry.first < k; });
  if (it == streams_.end() || it->first != key) {
    return error(cat("VBA module stream not found: ", cfb::utf16_to_utf8(m.stream_name)));
  }
  VEMORA_TRY_ASSIGN(const std::string* stream, module_stream(it->second));
  // An offset equal to the stream size passes here, but leaves no bytes, which decompress then
  // reports as a bad signature.
  if (m.text_offset > stream->size()) {
    return error(cat("VBA module ", m.name, " has a text offset of ", m.text_offset,
                     " beyond its stream of ", stream->size(), " bytes"));
  }
  // allowance_ may just have been lowered by module_stream, so the source is limited to what
  // remains after the stream's own bytes.
  VEMORA_TRY_ASSIGN(std::string source,
                    decompress(std::string_view(*stream).substr(m.text_offset), allowance_));
  allowance_ -= source.size();
  return source;
}

Result<const std::string*> Project::module_stream(uint32_t id) {
  auto found = stream_bytes_.find(id);
  if (found != stream_bytes_.end()) return &found->second;
  // The compound file never gives more than the file holds; what it gives counts.
  VEMORA_TRY_ASSIGN(std::string bytes, file_.read_stream(id));
  if (bytes.size() > allowance_) return error("VBA project sources exceed the decompression limit");
  allowance_ -= bytes.size();
  // Map nodes do not move when others are added, so the returned pointer stays valid as more
  // streams are read.
  return &stream_bytes_.emplace(id, std::move(bytes)).first->second;
}

Result<std::string> Project::raw_module_source(std::string_view name) {
  // The index is built on the first look-up, and again after take_module_name has cleared it.
  if (by_name_.size() != modules_.size()) {
    by_name_.resize(modules_.size());
    for (size_t i = 0; i < by_name_.size(); ++i) by_name_[i] = i;
    // Equal names stay in directory order, so lower_bound lands on the first of them: modules B,
    // A, B give the order 1, 0, 2, and a search for B finds module 0.
    std::stable_sort(by_name_.begin(), by_name_.end(),
                     [&](size_t a, size_t b) { return modules_[a].name < modules_[b].name; });
  }
  auto it = std::lower_bound(by_name_.begin(), by_name_.end(), name,
                             [&](size_t i, std::string_view n) { return modules_[i].name < n; });
  if (it == by_name_.end() || modules_[*it].name != name) {
    return error(cat("VBA module not found: ", name));
  }
  return raw_module_source(*it);
}

}  // namespace vemora::vba
