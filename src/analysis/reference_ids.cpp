#include "analysis/reference_ids.hpp"

#include <algorithm>
#include <functional>

#include "support/check.hpp"

namespace vemora {

namespace {

size_t hash_text(std::string_view text) {
  return std::hash<std::string_view>{}(text);
}

size_t mix(uint64_t key) {
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdULL;
  key ^= key >> 33;
  key *= 0xc4ceb9fe1a85ec53ULL;
  key ^= key >> 33;
  return static_cast<size_t>(key);
}

constexpr size_t kInitialSlots = 1024;

// "{sheet}!{address}" split at its last "!": the address part of a reference never holds
// one, so a split there is the same for every way of writing the same text.
void split_at_last_bang(std::string_view& sheet, std::string_view& address, std::string& joined) {
  size_t bang = address.rfind('!');
  if (bang == std::string_view::npos) return;
  joined.assign(sheet);
  joined.push_back('!');
  joined.append(address.substr(0, bang));
  sheet = joined;
  address = address.substr(bang + 1);
}

}  // namespace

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
  for (size_t n = 0; n < spans_.size(); ++n) {
    size_t i = spans_[n].hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = static_cast<uint32_t>(n + 1);
  }
}

uint32_t TextPool::intern(std::string_view text) {
  if ((spans_.size() + 1) * 2 > slots_.size()) grow();
  size_t hash = hash_text(text);
  size_t slot = slot_of(text, hash);
  if (slots_[slot] != 0) return slots_[slot] - 1;
  VEMORA_CHECK(spans_.size() < UINT32_MAX, "text pool below 2^32 texts");
  spans_.push_back(Span{bytes_.size(), text.size(), hash});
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

void ReferenceIds::grow() {
  size_t size = slots_.empty() ? kInitialSlots : slots_.size() * 2;
  slots_.assign(size, 0);
  size_t mask = size - 1;
  for (size_t n = 0; n < parts_.size(); ++n) {
    size_t i = mix((uint64_t{parts_[n].sheet} << 32) | parts_[n].address) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = static_cast<uint32_t>(n + 1);
  }
}

std::optional<uint32_t> ReferenceIds::find_parts(uint32_t sheet, uint32_t address) const {
  if (slots_.empty()) return std::nullopt;
  size_t mask = slots_.size() - 1;
  size_t i = mix((uint64_t{sheet} << 32) | address) & mask;
  while (slots_[i] != 0) {
    const Parts& p = parts_[slots_[i] - 1];
    if (p.sheet == sheet && p.address == address) return slots_[i] - 1;
    i = (i + 1) & mask;
  }
  return std::nullopt;
}

uint32_t ReferenceIds::intern_parts(uint32_t sheet, uint32_t address) {
  if ((parts_.size() + 1) * 2 > slots_.size()) grow();
  size_t mask = slots_.size() - 1;
  size_t i = mix((uint64_t{sheet} << 32) | address) & mask;
  while (slots_[i] != 0) {
    const Parts& p = parts_[slots_[i] - 1];
    if (p.sheet == sheet && p.address == address) return slots_[i] - 1;
    i = (i + 1) & mask;
  }
  VEMORA_CHECK(parts_.size() < UINT32_MAX, "reference ids below 2^32");
  parts_.push_back(Parts{sheet, address});
  slots_[i] = static_cast<uint32_t>(parts_.size());
  return static_cast<uint32_t>(parts_.size() - 1);
}

uint32_t ReferenceIds::intern(std::string_view sheet, std::string_view address) {
  std::string joined;
  split_at_last_bang(sheet, address, joined);
  return intern_parts(sheets_.intern(sheet), addresses_.intern(address));
}

std::optional<uint32_t> ReferenceIds::find(std::string_view sheet,
                                           std::string_view address) const {
  std::string joined;
  split_at_last_bang(sheet, address, joined);
  std::optional<uint32_t> s = sheets_.find(sheet);
  if (!s) return std::nullopt;
  std::optional<uint32_t> a = addresses_.find(address);
  if (!a) return std::nullopt;
  return find_parts(*s, *a);
}

std::string ReferenceIds::text(uint32_t id) const {
  std::string out(sheet(id));
  out.push_back('!');
  out.append(address(id));
  return out;
}

bool ReferenceIds::less(uint32_t a, uint32_t b) const {
  const Parts& pa = parts_[a];
  const Parts& pb = parts_[b];
  if (pa.sheet == pb.sheet) return addresses_.text(pa.address) < addresses_.text(pb.address);
  return compare_id_texts(sheets_.text(pa.sheet), addresses_.text(pa.address),
                          sheets_.text(pb.sheet), addresses_.text(pb.address)) < 0;
}

int compare_id_texts(std::string_view sheet_a, std::string_view address_a,
                     std::string_view sheet_b, std::string_view address_b) {
  size_t common = std::min(sheet_a.size(), sheet_b.size());
  auto [ia, ib] = std::mismatch(sheet_a.begin(), sheet_a.begin() + common, sheet_b.begin());
  if (ia != sheet_a.begin() + common) {
    return static_cast<unsigned char>(*ia) < static_cast<unsigned char>(*ib) ? -1 : 1;
  }
  if (sheet_a.size() == sheet_b.size()) return address_a.compare(address_b);
  // One sheet name begins the other: the rest decides, "!" included.
  std::string a(sheet_a);
  a.push_back('!');
  a.append(address_a);
  std::string b(sheet_b);
  b.push_back('!');
  b.append(address_b);
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace vemora
