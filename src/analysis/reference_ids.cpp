/*
 * Numbers reference ids densely from 0 and orders them by the bytes of their whole texts. The
 * address of an id becomes a 64-bit key, either a packed position with the top bit set or a number
 * in the address pool, and is paired with the number of its sheet name. That pair is looked up in
 * an open-addressing table whose slots are filled in the order of interning and are not emptied
 * again, so a number stays valid as the tables grow. Texts are rebuilt from the pair on demand.
 */
#include "analysis/reference_ids.hpp"

#include <algorithm>
#include <functional>

#include "support/check.hpp"
#include "workbook/cell_reference.hpp"

namespace vemora {

namespace {

size_t hash_text(std::string_view text) {
  return std::hash<std::string_view>{}(text);
}

// Slots are picked by the low bits alone, while a position key holds its column from bit 32 up;
// without this mixing, equal rows of different columns would crowd together.
size_t mix(uint64_t key) {
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdULL;
  key ^= key >> 33;
  key *= 0xc4ceb9fe1a85ec53ULL;
  key ^= key >> 33;
  return static_cast<size_t>(key);
}

// A power of two, because size - 1 serves as the probe mask; doubling keeps it so.
constexpr size_t kInitialSlots = 1024;

// "{sheet}!{address}" split at its last "!": the address part of a reference never holds
// one, so a split there is the same for every way of writing the same text.
void split_at_last_bang(std::string_view& sheet, std::string_view& address, std::string& joined) {
  // Sheet "A" with address "B!C1" becomes sheet "A!B" with address "C1". The new sheet view points
  // into `joined`, which the caller must keep alive while using it.
  size_t bang = address.rfind('!');
  if (bang == std::string_view::npos) return;
  joined.assign(sheet);
  joined.push_back('!');
  joined.append(address.substr(0, bang));
  sheet = joined;
  address = address.substr(bang + 1);
}

}  // namespace

// Returns the slot that holds the text, or else the empty slot where it belongs. The table must
// have an empty slot, or the probe would not end; intern() keeps it at most half full.
size_t TextPool::slot_of(std::string_view text, size_t hash) const {
  size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  while (true) {
    uint32_t entry = slots_[i];
    if (entry == 0) return i;
    const Span& s = spans_[entry - 1];
    if (s.hash == hash && std::string_view(bytes_.data() + s.offset, s.length) == text) return i;
    i = (i + 1) & mask;
  }
}

void TextPool::grow() {
  size_t size = slots_.empty() ? kInitialSlots : slots_.size() * 2;
  slots_.assign(size, 0);
  size_t mask = size - 1;
  // The stored hashes spare rehashing the texts, and as the texts are distinct, the first empty
  // slot will do without comparing.
  for (size_t n = 0; n < spans_.size(); ++n) {
    size_t i = spans_[n].hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = static_cast<uint32_t>(n + 1);
  }
}

uint32_t TextPool::intern(std::string_view text) {
  // Must come before the slot is searched, since growing moves the slots. It also makes the first
  // allocation: 1024 slots take 512 texts, and the 513th doubles them.
  if ((spans_.size() + 1) * 2 > slots_.size()) grow();
  size_t hash = hash_text(text);
  size_t slot = slot_of(text, hash);
  if (slots_[slot] != 0) return slots_[slot] - 1;
  VEMORA_CHECK(spans_.size() < UINT32_MAX, "text pool below 2^32 texts");
  spans_.push_back(Span{bytes_.size(), text.size(), hash});
  // May move the bytes, so views from text() do not outlive a later intern().
  bytes_.append(text);
  slots_[slot] = static_cast<uint32_t>(spans_.size());
  return static_cast<uint32_t>(spans_.size() - 1);
}

std::optional<uint32_t> TextPool::find(std::string_view text) const {
  if (slots_.empty()) return std::nullopt;
  size_t slot = slot_of(text, hash_text(text));
  if (slots_[slot] == 0) return std::nullopt;
  return slots_[slot] - 1;
}

namespace {

size_t slot_hash(uint32_t sheet, uint64_t address) {
  return mix(address ^ (uint64_t{sheet} * 0x9E3779B97F4A7C15ULL));
}

}  // namespace

void ReferenceIds::grow() {
  size_t size = slots_.empty() ? kInitialSlots : slots_.size() * 2;
  slots_.assign(size, Slot{0, 0, 0});
  size_t mask = size - 1;
  for (size_t n = 0; n < parts_.size(); ++n) {
    size_t i = slot_hash(parts_[n].sheet, parts_[n].address) & mask;
    while (slots_[i].id != 0) i = (i + 1) & mask;
    slots_[i] = Slot{parts_[n].address, parts_[n].sheet, static_cast<uint32_t>(n + 1)};
  }
}

// Packs a 1-based column and row: "AB12" gives column 1 * 26 + 2 = 28 and row 12. Only spellings
// that write_address() reproduces exactly are accepted, so different texts cannot share a key.
std::optional<uint64_t> ReferenceIds::position_key(std::string_view address) {
  size_t letters = 0;
  uint64_t column = 0;
  while (letters < address.size() && address[letters] >= 'A' && address[letters] <= 'Z') {
    column = column * 26 + static_cast<uint64_t>(address[letters] - 'A' + 1);
    ++letters;
  }
  // "A01" is refused because it would be written back as "A1", which is a different id.
  if (letters == 0 || letters > 3 || letters == address.size() || address[letters] == '0') {
    return std::nullopt;
  }
  uint64_t row = 0;
  for (size_t i = letters; i < address.size(); ++i) {
    char c = address[i];
    if (c < '0' || c > '9') return std::nullopt;
    row = row * 10 + static_cast<uint64_t>(c - '0');
    // Checked at each digit, so the row cannot overflow or spill into the column bits.
    if (row > UINT32_MAX) return std::nullopt;
  }
  return kPosition | (column << 32) | row;
}

size_t ReferenceIds::write_address(uint64_t key, char* out) const {
  uint64_t column = (key & ~kPosition) >> 32;
  uint64_t row = key & 0xFFFFFFFFu;
  char letters[4];
  size_t n = 0;
  // There is no zero digit, hence the column - 1: 28 yields "B", then 1 yields "A", and the
  // letters are reversed below.
  for (; column > 0; column = (column - 1) / 26)
    letters[n++] = static_cast<char>('A' + (column - 1) % 26);
  size_t length = 0;
  while (n > 0) out[length++] = letters[--n];
  char digits[12];
  size_t d = 0;
  do {
    digits[d++] = static_cast<char>('0' + row % 10);
    row /= 10;
  } while (row > 0);
  while (d > 0) out[length++] = digits[--d];
  return length;
}

// Pool numbers stay below 2^32, so they cannot be mistaken for keys with the position bit.
uint64_t ReferenceIds::address_key(std::string_view address) {
  if (std::optional<uint64_t> key = position_key(address)) return *key;
  return addresses_.intern(address);
}

std::optional<uint32_t> ReferenceIds::find_parts(uint32_t sheet, uint64_t address) const {
  if (slots_.empty()) return std::nullopt;
  size_t mask = slots_.size() - 1;
  // An empty slot proves absence, as entries are not removed.
  for (size_t i = slot_hash(sheet, address) & mask; slots_[i].id != 0; i = (i + 1) & mask) {
    if (slots_[i].address == address && slots_[i].sheet == sheet) return slots_[i].id - 1;
  }
  return std::nullopt;
}

uint32_t ReferenceIds::intern_parts(uint32_t sheet, uint64_t address) {
  if ((parts_.size() + 1) * 2 > slots_.size()) grow();
  size_t mask = slots_.size() - 1;
  size_t i = slot_hash(sheet, address) & mask;
  for (; slots_[i].id != 0; i = (i + 1) & mask) {
    if (slots_[i].address == address && slots_[i].sheet == sheet) return slots_[i].id - 1;
  }
  VEMORA_CHECK(parts_.size() < UINT32_MAX, "reference ids below 2^32");
  parts_.push_back(Parts{sheet, address});
  slots_[i] = Slot{address, sheet, static_cast<uint32_t>(parts_.size())};
  return static_cast<uint32_t>(parts_.size() - 1);
}

uint32_t ReferenceIds::intern(std::string_view sheet, std::string_view address) {
  std::string joined;
  split_at_last_bang(sheet, address, joined);
  return intern_parts(sheets_.intern(sheet), address_key(address));
}

// An address with a "!" would bypass the split and could give one text two ids.
uint32_t ReferenceIds::intern_in_sheet(uint32_t sheet, std::string_view address) {
  return intern_parts(sheet, address_key(address));
}

uint32_t ReferenceIds::intern_position(uint32_t sheet, uint32_t row, uint32_t column) {
  // Columns past three letters and rows past 32 bits are written out as text.
  if (column < 18278 && row < UINT32_MAX) {
    // Column 18277 is "ZZZ", the last of three letters. The largest row is excluded because adding
    // 1 would carry into the column.
    return intern_parts(sheet, kPosition | (uint64_t{column + 1} << 32) | (uint64_t{row} + 1));
  }
  std::string text;
  append_column_number_letters(text, uint64_t{column} + 1);
  text.append(std::to_string(uint64_t{row} + 1));
  // position_key() refuses such addresses as well, so they are held as text whichever way they
  // arrive.
  return intern_parts(sheet, addresses_.intern(text));
}

// Interns nothing; an unknown sheet or address already means that the id does not exist.
std::optional<uint32_t> ReferenceIds::find(std::string_view sheet, std::string_view address) const {
  std::string joined;
  split_at_last_bang(sheet, address, joined);
  std::optional<uint32_t> s = sheets_.find(sheet);
  if (!s) return std::nullopt;
  std::optional<uint64_t> key = position_key(address);
  if (!key) {
    std::optional<uint32_t> a = addresses_.find(address);
    if (!a) return std::nullopt;
    key = *a;
  }
  return find_parts(*s, *key);
}

std::string ReferenceIds::address(uint32_t id) const {
  uint64_t key = parts_[id].address;
  if (key & kPosition) {
    char buffer[24];
    return std::string(buffer, write_address(key, buffer));
  }
  return std::string(addresses_.text(static_cast<uint32_t>(key)));
}

std::string ReferenceIds::text(uint32_t id) const {
  std::string out(sheet(id));
  out.push_back('!');
  out.append(address(id));
  return out;
}

ReferenceIds::OrderKey ReferenceIds::order_key(uint32_t id) const {
  const Parts& p = parts_[id];
  OrderKey key{id, p.sheet, (p.address & kPosition) != 0, 0, 0};
  if (key.position) {
    // The zeros are the padding that sorts "A1" before "A10".
    char buffer[24] = {};
    size_t length = write_address(p.address, buffer);
    VEMORA_CHECK(length <= 16, "a position address fits 16 bytes");
    for (size_t i = 0; i < 8; ++i) {
      key.high = (key.high << 8) | static_cast<unsigned char>(buffer[i]);
      key.low = (key.low << 8) | static_cast<unsigned char>(buffer[8 + i]);
    }
  }
  return key;
}

bool ReferenceIds::less(uint32_t a, uint32_t b) const {
  const Parts& pa = parts_[a];
  const Parts& pb = parts_[b];
  char buffer_a[24];
  char buffer_b[24];
  auto view = [&](uint64_t key, char* buffer) {
    if (key & kPosition) return std::string_view(buffer, write_address(key, buffer));
    return addresses_.text(static_cast<uint32_t>(key));
  };
  std::string_view address_a = view(pa.address, buffer_a);
  std::string_view address_b = view(pb.address, buffer_b);
  // Equal sheet numbers mean equal names, so the addresses decide.
  if (pa.sheet == pb.sheet) return address_a < address_b;
  return compare_id_texts(sheets_.text(pa.sheet), address_a, sheets_.text(pb.sheet), address_b) < 0;
}

int compare_id_texts(std::string_view sheet_a, std::string_view address_a, std::string_view sheet_b,
                     std::string_view address_b) {
  size_t common = std::min(sheet_a.size(), sheet_b.size());
  auto [ia, ib] = std::mismatch(sheet_a.begin(), sheet_a.begin() + common, sheet_b.begin());
  if (ia != sheet_a.begin() + common) {
    // Compared unsigned, so that UTF-8 bytes from 0x80 up sort after ASCII even where char is
    // signed.
    return static_cast<unsigned char>(*ia) < static_cast<unsigned char>(*ib) ? -1 : 1;
  }
  if (sheet_a.size() == sheet_b.size()) return address_a.compare(address_b);
  // One sheet name begins the other: the rest decides, "!" included.
  std::string a(sheet_a);
  // The "!" can sort after a character of the longer name: "A b!A1" comes before "A!A1", because a
  // space is 0x20 and "!" is 0x21.
  a.push_back('!');
  a.append(address_a);
  std::string b(sheet_b);
  b.push_back('!');
  b.append(address_b);
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace vemora
