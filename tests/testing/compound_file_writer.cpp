/*
 * Builds compound files and VBA projects in memory for tests. add_storage and add_stream collect
 * nodes in a flat list whose index becomes the directory id, and build turns that list into
 * sectors: streams, mini stream, mini FAT, directory, FAT and DIFAT, with the header put in front
 * at the end. The returned layout tells where each part landed, so a test can find a field and
 * change it with the put functions. build_vba_project sits on top: it writes the project streams,
 * compresses the dir stream and the module sources, and hands everything to the writer.
 */
#include "testing/compound_file_writer.hpp"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include "support/bytes.hpp"

namespace vemora::testing {
namespace {

constexpr uint32_t kEnd = 0xFFFFFFFE;
constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kFatSect = 0xFFFFFFFD;
constexpr uint32_t kDifSect = 0xFFFFFFFC;
// Same bits as kFree, but used for directory ids: no sibling or no child.
constexpr uint32_t kNone = 0xFFFFFFFF;
// Streams of this size or more get regular sectors; a stream of 4095 bytes still goes to the mini
// stream, as 64 mini sectors.
constexpr size_t kCutoff = 4096;
constexpr size_t kMini = 64;

// UTF-8 to UTF-16 code units; the writer is only given valid text.
std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    size_t n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if (c < 0xE0) {
      cp = c & 0x1F;
      n = 2;
    } else if (c < 0xF0) {
      cp = c & 0x0F;
      n = 3;
    } else {
      cp = c & 0x07;
      n = 4;
    }
    // Each continuation byte adds six bits: EB 85 84 starts as 0xB, becomes 0x2C5, then 0xB144.
    // The size check keeps a cut-off sequence from reading past the end.
    for (size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      // Code points above the 16-bit range become a surrogate pair: 0x1F600 leaves 0xF600, which
      // gives D83D and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// Adds no terminator; callers that need one append two zero bytes.
std::string utf16le_bytes(std::string_view utf8) {
  std::string out;
  for (char16_t u : to_utf16(utf8)) append_le16(out, u);
  return out;
}

// Folds a to z only; other code units enter the name order as they are.
char16_t upper(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

// The format's order of sibling names: shorter first, then by upper-cased code units.
bool name_less(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  for (size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return upper(a[i]) < upper(b[i]);
  }
  // Names that differ only in case are equivalent, so neither is less, as std::sort requires of
  // its ordering.
  return false;
}

// Gives 2 for 513 bytes in sectors of 512 and 0 for no bytes, so empty data takes no sector.
size_t div_ceil(size_t a, size_t b) {
  return (a + b - 1) / b;
}

}  // namespace

// The root is found under the empty path. The reference points into entries and holds only while
// that vector is left alone.
const PlacedEntry& CompoundFileLayout::find(std::string_view path) const {
  for (const PlacedEntry& e : entries) {
    if (e.path == path) return e;
  }
  throw std::out_of_range("no such entry in the layout: " + std::string(path));
}

// Entries are 128 bytes, four to a 512-byte sector, so id 5 lies 128 bytes into the second
// directory sector. An id past the last directory sector makes at() throw.
size_t CompoundFileLayout::directory_entry_offset(uint32_t id) const {
  const size_t per = sector_size / 128;
  return sector_offset(directory_sectors.at(id / per)) + (id % per) * 128;
}

// A 512-byte FAT sector holds 128 entries, so the entry for sector 130 is 8 bytes into the second
// one.
size_t CompoundFileLayout::fat_entry_offset(uint32_t sector) const {
  const size_t per = sector_size / 4;
  return sector_offset(fat_sectors.at(sector / per)) + (sector % per) * 4;
}

// Counts in mini sectors, not regular ones, and throws when the file has no mini FAT.
size_t CompoundFileLayout::mini_fat_entry_offset(uint32_t mini_sector) const {
  const size_t per = sector_size / 4;
  return sector_offset(mini_fat_sectors.at(mini_sector / per)) + (mini_sector % per) * 4;
}

// Overwrites bytes in place and cannot grow the string, so at + 2 must not exceed its size. The
// wider variants need 4 and 8 bytes in the same way.
void put_u16(std::string& b, size_t at, uint16_t v) {
  store_le16(b.data() + at, v);
}

void put_u32(std::string& b, size_t at, uint32_t v) {
  store_le32(b.data() + at, v);
}

void put_u64(std::string& b, size_t at, uint64_t v) {
  store_le64(b.data() + at, v);
}

uint32_t get_u32(std::string_view b, size_t at) {
  return u32_at(b, at);
}

// Returns the index of the node for this path, creating missing ancestors first: "A/B" adds "A"
// and then "B". Indexes are used rather than pointers because the recursive call may reallocate
// nodes_.
int CompoundFileWriter::ensure_storage(std::string_view path) {
  if (path.empty()) return 0;
  for (size_t i = 1; i < nodes_.size(); ++i) {
    if (nodes_[i].path == path) return static_cast<int>(i);
  }
  size_t slash = path.rfind('/');
  int parent = slash == std::string_view::npos ? 0 : ensure_storage(path.substr(0, slash));
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  nodes_.push_back(Node{std::string(path), name, true, {}, parent});
  return static_cast<int>(nodes_.size() - 1);
}

void CompoundFileWriter::add_storage(std::string_view path) {
  ensure_storage(path);
}

// Creates missing parent storages, then appends without looking for the same path, so each call
// adds one directory entry.
void CompoundFileWriter::add_stream(std::string_view path, std::string bytes) {
  size_t slash = path.rfind('/');
  int parent = slash == std::string_view::npos ? 0 : ensure_storage(path.substr(0, slash));
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  nodes_.push_back(Node{std::string(path), name, false, std::move(bytes), parent});
}

std::string CompoundFileWriter::build(CompoundFileLayout* out_layout) const {
  CompoundFileLayout layout;
  const size_t ss = major_version_ == 4 ? 4096 : 512;
  layout.sector_size = static_cast<uint32_t>(ss);
  const size_t n = nodes_.size();
  layout.entries.resize(n);
  // The index is the sector number, so fat and body must grow in step: each sector added to one
  // needs its counterpart in the other, in the same order.
  std::vector<uint32_t> fat;  // successor of every regular sector
  std::string body;           // every regular sector, in order

  // Appends data as consecutive sectors and returns their numbers. With 512-byte sectors, 1000
  // bytes take two: the first links to the second, the second holds kEnd and is padded with 24
  // zeros.
  auto place = [&](std::string_view data) {
    std::vector<uint32_t> chain;
    const size_t count = div_ceil(data.size(), ss);
    for (size_t i = 0; i < count; ++i) {
      uint32_t s = static_cast<uint32_t>(fat.size());
      chain.push_back(s);
      fat.push_back(i + 1 < count ? s + 1 : kEnd);
      std::string sector(data.substr(i * ss, ss));
      sector.resize(ss, '\0');
      body += sector;
    }
    return chain;
  };

  // Regular streams first, then the mini stream holding every short stream.
  std::string mini_stream;
  std::vector<uint32_t> mini_fat;
  for (size_t i = 1; i < n; ++i) {
    const Node& node = nodes_[i];
    PlacedEntry& e = layout.entries[i];
    e.path = node.path;
    e.id = static_cast<uint32_t>(i);
    e.storage = node.storage;
    // Stays in place for storages and empty streams, which own no sectors.
    e.start_sector = kEnd;
    if (node.storage || node.data.empty()) continue;
    if (node.data.size() >= kCutoff) {
      e.chain = place(node.data);
    } else {
      e.mini = true;
      const size_t count = div_ceil(node.data.size(), kMini);
      for (size_t k = 0; k < count; ++k) {
        uint32_t m = static_cast<uint32_t>(mini_fat.size());
        e.chain.push_back(m);
        mini_fat.push_back(k + 1 < count ? m + 1 : kEnd);
      }
      std::string data = node.data;
      // Padding to whole mini sectors keeps mini sector m at byte m * 64 of the mini stream.
      data.resize(count * kMini, '\0');
      mini_stream += data;
    }
    e.start_sector = e.chain.front();
  }
  layout.entries[0].path = "";
  layout.entries[0].storage = true;
  layout.entries[0].start_sector = kEnd;
  if (!mini_stream.empty()) {
    layout.mini_stream_sectors = place(mini_stream);
    // The root entry has no data of its own; its chain is where readers find the mini stream.
    layout.entries[0].start_sector = layout.mini_stream_sectors.front();
    layout.entries[0].chain = layout.mini_stream_sectors;
    // Filled up with kFree before placing, because the zeros that place pads with would read as
    // links to mini sector 0.
    std::string table;
    for (uint32_t v : mini_fat) append_le32(table, v);
    while (table.size() % ss != 0) append_le32(table, kFree);
    layout.mini_fat_sectors = place(table);
  }

  // Directory: sibling trees balanced by picking the middle name.
  std::vector<std::u16string> names(n);
  for (size_t i = 0; i < n; ++i) names[i] = to_utf16(nodes_[i].name);
  std::vector<uint32_t> left(n, kNone), right(n, kNone), child(n, kNone);
  for (size_t s = 0; s < n; ++s) {
    if (!nodes_[s].storage) continue;
    std::vector<uint32_t> kids;
    for (size_t i = 1; i < n; ++i) {
      if (nodes_[i].parent == static_cast<int>(s)) kids.push_back(static_cast<uint32_t>(i));
    }
    std::sort(kids.begin(), kids.end(),
              [&](uint32_t a, uint32_t b) { return name_less(names[a], names[b]); });
    // The lambda receives itself as an argument in order to recurse. Four sorted names give the
    // third as root, the second on its left with the first below it, and the fourth on its right.
    // Walking the tree in order yields the sorted names, which a reader's search by name relies
    // on.
    auto build_tree = [&](auto&& self, size_t lo, size_t hi) -> uint32_t {
      if (lo >= hi) return kNone;
      size_t mid = lo + (hi - lo) / 2;
      uint32_t id = kids[mid];
      left[id] = self(self, lo, mid);
      right[id] = self(self, mid + 1, hi);
      return id;
    };
    child[s] = build_tree(build_tree, 0, kids.size());
  }
  std::string dir;
  for (size_t i = 0; i < n; ++i) {
    std::string entry(128, '\0');
    std::string name = utf16le_bytes(nodes_[i].name);
    // The name field has 64 bytes; cutting at 62 leaves room for the two-byte terminator, which
    // the length below counts too: "dir" gives 6 + 2 = 8.
    name.resize(std::min<size_t>(name.size(), 62));
    entry.replace(0, name.size(), name);
    put_u16(entry, 64, static_cast<uint16_t>(name.size() + 2));
    entry[66] = static_cast<char>(i == 0 ? 5 : nodes_[i].storage ? 1 : 2);
    entry[67] = 1;  // black
    put_u32(entry, 68, left[i]);
    put_u32(entry, 72, right[i]);
    put_u32(entry, 76, child[i]);
    put_u32(entry, 116, layout.entries[i].start_sector);
    // The root records the size of the mini stream, padding included; other streams record their
    // unpadded size.
    put_u64(entry, 120, i == 0 ? mini_stream.size() : nodes_[i].data.size());
    dir += entry;
  }
  while (dir.size() % ss != 0) {
    std::string unused(128, '\0');
    put_u32(unused, 68, kNone);
    put_u32(unused, 72, kNone);
    put_u32(unused, 76, kNone);
    dir += unused;
  }
  // Comes after all stream data because the entries hold start sectors that are known only once
  // the streams are placed.
  layout.directory_sectors = place(dir);

  // FAT and DIFAT sectors describe themselves too: grow them until they fit.
  const size_t per = ss / 4;
  // Taken before the tables add their own sectors, so the loop can add those counts separately.
  const size_t data_sectors = fat.size();
  size_t fat_count = 0, difat_count = 0;
  while (true) {
    // With 128 entries per sector, 128 data sectors first need one FAT sector, but that makes 129
    // sectors and so needs two; 130 still fit in two and the loop stops.
    size_t need = div_ceil(data_sectors + fat_count + difat_count, per);
    // The header lists 109 FAT sectors. Each DIFAT sector lists per - 1 more and keeps its last
    // slot for the link to the next, so the 110th FAT sector brings in the first DIFAT sector.
    size_t difat_need = need > 109 ? div_ceil(need - 109, per - 1) : 0;
    if (need == fat_count && difat_need == difat_count) break;
    fat_count = need;
    difat_count = difat_need;
  }
  for (size_t i = 0; i < fat_count; ++i) {
    layout.fat_sectors.push_back(static_cast<uint32_t>(fat.size()));
    fat.push_back(kFatSect);
  }
  for (size_t i = 0; i < difat_count; ++i) {
    layout.difat_sectors.push_back(static_cast<uint32_t>(fat.size()));
    fat.push_back(kDifSect);
  }
  std::string fat_bytes;
  for (uint32_t v : fat) append_le32(fat_bytes, v);
  fat_bytes.resize(fat_count * ss, '\0');
  // Slots past the last sector must say free; a zero left there would be a link to sector 0.
  for (size_t i = fat.size(); i < fat_count * per; ++i) put_u32(fat_bytes, i * 4, kFree);
  body += fat_bytes;
  for (size_t d = 0; d < difat_count; ++d) {
    std::string sector;
    for (size_t k = 0; k < per - 1; ++k) {
      // With 512-byte sectors, the first DIFAT sector starts at FAT sector index 109 and the
      // second at 109 + 127 = 236.
      size_t index = 109 + d * (per - 1) + k;
      append_le32(sector, index < fat_count ? layout.fat_sectors[index] : kFree);
    }
    append_le32(sector, d + 1 < difat_count ? layout.difat_sectors[d + 1] : kEnd);
    body += sector;
  }

  // The header fills one whole sector, so sector s starts at (s + 1) * ss in the result.
  std::string header(ss, '\0');
  const unsigned char sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  for (int i = 0; i < 8; ++i) header[i] = static_cast<char>(sig[i]);
  put_u16(header, 24, 0x003E);
  put_u16(header, 26, static_cast<uint16_t>(major_version_));
  put_u16(header, 28, 0xFFFE);
  // Sector sizes are stored as powers of two: 9 for 512, 12 for 4096, and below 6 for the 64-byte
  // mini sectors.
  put_u16(header, 30, major_version_ == 4 ? 12 : 9);
  put_u16(header, 32, 6);
  put_u32(header, 40,
          major_version_ == 4 ? static_cast<uint32_t>(layout.directory_sectors.size()) : 0);
  put_u32(header, 44, static_cast<uint32_t>(fat_count));
  put_u32(header, 48, layout.directory_sectors.front());
  put_u32(header, 56, static_cast<uint32_t>(kCutoff));
  put_u32(header, 60, layout.mini_fat_sectors.empty() ? kEnd : layout.mini_fat_sectors.front());
  put_u32(header, 64, static_cast<uint32_t>(layout.mini_fat_sectors.size()));
  put_u32(header, 68, layout.difat_sectors.empty() ? kEnd : layout.difat_sectors.front());
  put_u32(header, 72, static_cast<uint32_t>(difat_count));
  // The 109 slots run from byte 76 to byte 512, exactly the end of a version 3 header.
  for (size_t i = 0; i < 109; ++i) {
    put_u32(header, 76 + 4 * i, i < fat_count ? layout.fat_sectors[i] : kFree);
  }
  // The layout is moved out only now because the header fields above read from it.
  if (out_layout) *out_layout = std::move(layout);
  return header + body;
}

// Writes a signature byte, then one chunk for each 4096 bytes of input. Empty input gives just the
// signature byte. Without use_matches each byte becomes a literal.
std::string vba_compress(std::string_view data, bool use_matches) {
  std::string out(1, '\x01');
  for (size_t start = 0; start < data.size(); start += 4096) {
    const size_t end = std::min(data.size(), start + 4096);
    std::string chunk;
    // New for each chunk, since a copy may only reach back to the start of its own chunk.
    std::unordered_map<uint32_t, std::vector<uint32_t>> seen;  // 3-byte prefix -> positions
    auto key = [&](size_t p) {
      return static_cast<uint32_t>(static_cast<unsigned char>(data[p])) |
             (static_cast<uint32_t>(static_cast<unsigned char>(data[p + 1])) << 8) |
             (static_cast<uint32_t>(static_cast<unsigned char>(data[p + 2])) << 16);
    };
    size_t p = start;
    auto remember = [&](size_t from, size_t to) {
      for (size_t q = from; q < to; ++q) {
        // A position is kept only if three bytes remain in the chunk, which also keeps key within
        // the data.
        if (q + 3 <= end) seen[key(q)].push_back(static_cast<uint32_t>(q));
      }
    };
    while (p < end) {
      // The flag byte comes before its up to eight tokens but is known only after them, so its
      // place is reserved and filled in later.
      const size_t flag_at = chunk.size();
      chunk.push_back('\0');
      unsigned flags = 0;
      for (int bit = 0; bit < 8 && p < end; ++bit) {
        const size_t diff = p - start;
        size_t best_len = 0, best_off = 0;
        unsigned bits = 4;
        if (use_matches && diff > 0 && p + 3 <= end) {
          while ((size_t{1} << bits) < diff) ++bits;
          // The offset and length fields share 16 bits, split by the distance from the chunk
          // start: 20 bytes in, the offset takes 5 bits and the length 11, allowing 2047 + 3 =
          // 2050 bytes.
          const size_t max_len = (0xFFFFu >> bits) + 3;
          const size_t max_off = size_t{1} << (16 - bits);
          auto it = seen.find(key(p));
          if (it != seen.end()) {
            const auto& cands = it->second;
            size_t tried = 0;
            for (auto c = cands.rbegin(); c != cands.rend() && tried < 64; ++c, ++tried) {
              size_t off = p - *c;
              if (off > max_off) break;
              // The match may run past p into the bytes it produces, because a decoder copies byte
              // by byte. In "aaaaaa" the second a starts a match with offset 1 and length 5.
              size_t len = 0;
              while (p + len < end && len < max_len && data[p + len] == data[*c + len]) ++len;
              if (len > best_len) {
                best_len = len;
                best_off = off;
              }
            }
          }
        }
        if (best_len >= 3) {
          uint16_t token = static_cast<uint16_t>(((best_off - 1) << (16 - bits)) | (best_len - 3));
          append_le16(chunk, token);
          flags |= 1u << bit;
          // Positions inside the match are recorded too, so later matches can start there.
          // Recording after the search keeps p from matching itself at offset 0.
          remember(p, p + best_len);
          p += best_len;
        } else {
          chunk.push_back(data[p]);
          remember(p, p + 1);
          ++p;
        }
      }
      chunk[flag_at] = static_cast<char>(flags);
    }
    // 4096 literals need 512 flag bytes as well, 4608 in all, which the size field cannot hold;
    // such a chunk is stored raw at its fixed length.
    if (chunk.size() > 4096) {
      append_le16(out, 0x3FFF);  // stored: size field 4095, signature 3, flag 0
      std::string raw(data.substr(start, end - start));
      raw.resize(4096, '\0');
      out += raw;
    } else {
      // The size is stored less one, so 4096 fits in 12 bits. "aaaaaa" packs into a flag byte, a
      // literal and a two-byte token: 4 bytes, header 0xB003.
      append_le16(out, static_cast<uint16_t>(0xB000 | (chunk.size() - 1)));
      out += chunk;
    }
  }
  return out;
}

namespace {

// Layout of a record: two-byte id, four-byte size, then the data.
void record(std::string& dir, uint16_t id, std::string_view data) {
  append_le16(dir, id);
  append_le32(dir, static_cast<uint32_t>(data.size()));
  dir += data;
}

std::string u32_bytes(uint32_t v) {
  std::string s;
  append_le32(s, v);
  return s;
}

std::string u16_bytes(uint16_t v) {
  std::string s;
  append_le16(s, v);
  return s;
}

}  // namespace

std::string vba_dir_stream(const VbaProjectPlan& plan) {
  std::string dir;
  record(dir, 0x0001, u32_bytes(1));  // system kind
  record(dir, 0x0002, u32_bytes(0x409));
  record(dir, 0x0014, u32_bytes(0x409));
  record(dir, 0x0003, u16_bytes(plan.code_page));
  record(dir, 0x0004, "VBAProject");
  record(dir, 0x0005, "");
  record(dir, 0x0040, "");
  record(dir, 0x0006, "");
  record(dir, 0x003D, "");
  record(dir, 0x0007, u32_bytes(0));
  record(dir, 0x0008, u32_bytes(0));
  // The version record declares 4 bytes and carries 6.
  append_le16(dir, 0x0009);
  // Written by hand because record() would put the real length of 6 here.
  append_le32(dir, 4);
  append_le32(dir, 1);
  append_le16(dir, 2);
  record(dir, 0x000C, "");
  record(dir, 0x003C, "");
  // One registered reference with its name.
  record(dir, 0x0016, "stdole");
  record(dir, 0x003E, utf16le_bytes("stdole"));
  const std::string libid = "*\\G{00020430-0000-0000-C000-000000000046}#2.0#0#stdole2.tlb#OLE";
  // The text carries its own length inside the record, followed by six zero bytes that the outer
  // size also counts.
  record(dir, 0x000D,
         u32_bytes(static_cast<uint32_t>(libid.size())) + libid + u32_bytes(0) + u16_bytes(0));
  record(dir, 0x000F, u16_bytes(static_cast<uint16_t>(plan.modules.size())));
  record(dir, 0x0013, u16_bytes(0xFFFF));
  for (const VbaModulePlan& m : plan.modules) {
    const std::string& name_bytes = m.name_bytes.empty() ? m.name : m.name_bytes;
    record(dir, 0x0019, name_bytes);
    // The Unicode names come from m.name even when name_bytes replaces it in the records beside
    // them.
    if (m.unicode_records) record(dir, 0x0047, utf16le_bytes(m.name));
    record(dir, 0x001A, name_bytes);
    if (m.unicode_records) record(dir, 0x0032, utf16le_bytes(m.name));
    record(dir, 0x001C, "");
    record(dir, 0x0048, "");
    // Tells a reader where the compressed source starts in the module stream, so it must match the
    // cache that build_vba_project puts in front.
    record(dir, 0x0031, u32_bytes(static_cast<uint32_t>(m.cache.size())));
    record(dir, 0x001E, u32_bytes(0));
    record(dir, 0x002C, u16_bytes(0xFFFF));
    record(dir, 0x0021, "");
    record(dir, 0x002B, "");
  }
  record(dir, 0x0010, "");
  return dir;
}

std::string build_vba_project(const VbaProjectPlan& plan, CompoundFileLayout* layout) {
  const std::string root = plan.under_project_cur ? "_VBA_PROJECT_CUR/" : "";
  CompoundFileWriter w;
  std::string project_text = "ID=\"{00000000-0000-0000-0000-000000000000}\"\r\n";
  for (const VbaModulePlan& m : plan.modules) {
    project_text += "Module=" + (m.name_bytes.empty() ? m.name : m.name_bytes) + "\r\n";
  }
  project_text += "Name=\"VBAProject\"\r\n";
  // The order of these calls sets the directory ids: without the prefix, PROJECT is 1, PROJECTwm
  // 2, the VBA storage 3, and the modules start at 6.
  w.add_stream(root + "PROJECT", project_text);
  std::string wm;
  for (const VbaModulePlan& m : plan.modules) {
    // Each module adds its name bytes with one zero, then its UTF-16 name with two; two more zeros
    // after the loop end the list.
    wm += (m.name_bytes.empty() ? m.name : m.name_bytes) + '\0';
    wm += utf16le_bytes(m.name) + std::string(2, '\0');
  }
  wm += std::string(2, '\0');
  w.add_stream(root + "PROJECTwm", wm);
  // The explicit length keeps the three zero bytes, at which a plain C string would end.
  w.add_stream(root + "VBA/_VBA_PROJECT", std::string("\xCC\x61\xFF\xFF\x00\x00\x00", 7));
  w.add_stream(root + "VBA/dir", vba_compress(vba_dir_stream(plan), plan.use_matches));
  for (const VbaModulePlan& m : plan.modules) {
    w.add_stream(root + "VBA/" + m.name, m.cache + vba_compress(m.source, plan.use_matches));
  }
  return w.build(layout);
}

}  // namespace vemora::testing
