/*
 * Keeps the change records of a comparison in one of three forms: whole records, packed bytes, or
 * bare totals. A record added goes first through the totals and then, if it is kept, into the
 * vector or through the packer, which measures it, reserves that many bytes and writes them in the
 * order the unpacker reads. Long before and after texts go into a pool owned by the list, found
 * again by hash, and packed records hold only their addresses. So the packed blocks and the pool
 * must be moved, read and cleared together. Reading walks the blocks from front to back, either
 * leaving them in place or freeing blocks and pooled texts as the last record needing them is
 * passed.
 */
#include "xlsx_compare/change_list.hpp"

#include <cstring>
#include <string>
#include <utility>

#include "support/check.hpp"
#include "support/json_writer.hpp"

namespace vemora {

namespace {

constexpr uint8_t kKindCount = static_cast<uint8_t>(kChangeKindCount);

// The code of a kind in a packed record: its place in the kind table; kKindCount for a
// text that is no kind.
uint8_t kind_code(std::string_view kind) {
  // A known kind gives a code from 0 to 14, so kKindCount, 15, can stand for "no such kind"; pack
  // checks for it before anything is stored.
  std::optional<ChangeKind> known = change_kind_of(kind);
  return known ? static_cast<uint8_t>(*known) : kKindCount;
}

// Flag bits of a packed record: the six positions, then the alignment and its fallback.
enum : uint8_t { kHasAlignment = 1 << 6, kFallback = 1 << 7 };

// A packed record, all fields little-endian as the machine holds them:
//   kind code (1), flags (1), then
//   description: address (8) and length (varint),
//   with an alignment: reason address (8) and length, mode address (8) and length,
//   confidence (8),
//   each present position (4),
//   sheet and cell: length (varint) and bytes,
//   before and after: twice the length (varint) and bytes, or 1 and the address (8) of a
//   text the list holds shared.
// Fixed texts are kept by address: they live as long as the process.

size_t varint_size(size_t n) {
  // Counts the bytes put_varint writes for the same n, seven bits to a byte: 127 takes one byte,
  // 128 takes two. The two loops must stay in step, since pack reserves by this count.
  size_t k = 1;
  while (n >= 0x80) {
    n >>= 7;
    ++k;
  }
  return k;
}

// Writes n with its lowest seven bits first, the top bit of a byte saying that another follows.
// For 300 the low bits are 0x2C, written as 0xAC, and then the remaining 2 is written as 0x02.
// Zero still takes one byte.
char* put_varint(char* w, size_t n) {
  while (n >= 0x80) {
    *w++ = static_cast<char>((n & 0x7F) | 0x80);
    n >>= 7;
  }
  *w++ = static_cast<char>(n);
  return w;
}

// Undoes put_varint and returns the position after the number: 0xAC 0x02 gives 0x2C + (2 << 7) =
// 300. It has no end to check against, so r must stand at a number that put_varint wrote.
const char* get_varint(const char* r, size_t& n) {
  n = 0;
  for (int shift = 0;; shift += 7) {
    auto byte = static_cast<unsigned char>(*r++);
    n |= static_cast<size_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return r;
  }
}

template <class T>
char* put(char* w, const T& value) {
  // Fields follow one another without padding, so an address or a double may lie at any offset;
  // memcpy writes it there without needing alignment. T must be trivially copyable, and get must
  // be called with the same type.
  std::memcpy(w, &value, sizeof value);
  return w + sizeof value;
}

template <class T>
const char* get(const char* r, T& value) {
  std::memcpy(&value, r, sizeof value);
  return r + sizeof value;
}

size_t fixed_text_size(std::string_view text) {
  return sizeof(const char*) + varint_size(text.size());
}

// Stores the address, not the characters, so the text must outlive the list. A description or
// alignment text built at run time in a temporary string must not come this way.
char* put_fixed_text(char* w, std::string_view text) {
  w = put(w, text.data());
  return put_varint(w, text.size());
}

const char* get_fixed_text(const char* r, std::string_view& text) {
  const char* data = nullptr;
  r = get(r, data);
  size_t n = 0;
  r = get_varint(r, n);
  text = std::string_view(data, n);
  return r;
}

size_t text_size(std::string_view text) {
  return varint_size(text.size()) + text.size();
}

char* put_text(char* w, std::string_view text) {
  w = put_varint(w, text.size());
  if (!text.empty()) std::memcpy(w, text.data(), text.size());
  return w + text.size();
}

// The view points into the packed block itself, so it holds only as long as that block does.
const char* get_text(const char* r, std::string_view& text) {
  size_t n = 0;
  r = get_varint(r, n);
  text = std::string_view(r, n);
  return r + n;
}

// An inline text needs its doubled length and its bytes; a shared one needs the tag byte and an
// address, 9 bytes where addresses have 8, however long the text is.
size_t value_text_size(std::string_view text, const SharedText* shared) {
  if (shared) return 1 + sizeof shared;
  return varint_size(text.size() << 1) + text.size();
}

char* put_value_text(char* w, std::string_view text, const SharedText* shared) {
  if (shared) {
    *w++ = 1;
    return put(w, shared);
  }
  // Doubling the length keeps the tag even, so it can't be taken for the 1 that marks a shared
  // text. A text of 5 bytes gets tag 10, an empty one tag 0.
  w = put_varint(w, text.size() << 1);
  if (!text.empty()) std::memcpy(w, text.data(), text.size());
  return w + text.size();
}

const char* get_value_text(const char* r, std::string_view& text, const SharedText*& shared) {
  size_t tag = 0;
  r = get_varint(r, tag);
  // Tag 1 is followed by the address of a SharedText, whose text must not have been freed yet. Any
  // other tag is halved to give the length of the bytes that follow, so 10 gives 5.
  if (tag == 1) {
    r = get(r, shared);
    text = shared->text();
    return r;
  }
  shared = nullptr;
  text = std::string_view(r, tag >> 1);
  return r + (tag >> 1);
}

// A hash of a long text: four independent lanes of eight bytes, so that hashing keeps
// pace with copying. Equal texts are still compared in full.
uint64_t long_text_hash(std::string_view text) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  // The length seeds the first lane, so that texts differing only in zero bytes at the end, which
  // the padding below would make alike, still start from different states.
  uint64_t lane[4] = {text.size(), kMul, kMul << 1, kMul << 2};
  const char* p = text.data();
  size_t n = text.size();
  auto mix = [](uint64_t h, uint64_t w) {
    h = (h ^ w) * kMul;
    return h ^ (h >> 31);
  };
  for (; n >= 32; p += 32, n -= 32) {
    for (int i = 0; i < 4; ++i) {
      uint64_t w = 0;
      std::memcpy(&w, p + 8 * i, 8);
      lane[i] = mix(lane[i], w);
    }
  }
  // The last 0 to 31 bytes go to the lanes in turn, eight at a time, with a short piece padded by
  // zeros. A text of 300 bytes takes nine full rounds (288 bytes), then 8 bytes into lane 0 and 4
  // into lane 1.
  for (int i = 0; n > 0; i = (i + 1) & 3) {
    uint64_t w = 0;
    size_t k = n < 8 ? n : 8;
    std::memcpy(&w, p, k);
    lane[i] = mix(lane[i], w);
    p += k;
    n -= k;
  }
  uint64_t h = lane[0];
  for (int i = 1; i < 4; ++i) h = mix(h, lane[i]);
  return h;
}

// The positions of a view, in their flag order.
std::optional<uint32_t>* positions(CellChangeView& view, size_t i) {
  // Index i here is flag bit i. pack lists the same six fields in the same order; changing one
  // list alone would put values into the wrong fields on reading.
  std::optional<uint32_t>* all[] = {&view.before_row,   &view.before_column, &view.after_row,
                                    &view.after_column, &view.row,           &view.column};
  return all[i];
}

// Reads the packed record at `r` into `view`; the end of the record.
const char* unpack(const char* r, CellChangeView& view) {
  uint8_t code = 0, flags = 0;
  r = get(r, code);
  r = get(r, flags);
  // The code indexes the kind table next, so a value outside it must be stopped here.
  VEMORA_CHECK(code < kKindCount, "packed change record has a known kind");
  view.kind = kChangeKindTexts[code];
  r = get_fixed_text(r, view.description);
  // Callers reuse one view for many records, so the alignment and each position are emptied before
  // the flags are looked at; otherwise a value would carry over from the record before.
  view.alignment.reset();
  if (flags & kHasAlignment) {
    ChangeAlignment a;
    r = get_fixed_text(r, a.reason);
    r = get_fixed_text(r, a.mode);
    r = get(r, a.confidence);
    a.fallback = (flags & kFallback) != 0;
    view.alignment = a;
  }
  for (size_t i = 0; i < 6; ++i) {
    std::optional<uint32_t>& position = *positions(view, i);
    position.reset();
    // Absent positions take no bytes, so only the flags tell which field the next four bytes
    // belong to. Flags of 5 (bits 0 and 2) mean that before_row and after_row follow, and nothing
    // else.
    if (flags & (1u << i)) {
      uint32_t value = 0;
      r = get(r, value);
      position = value;
    }
  }
  r = get_text(r, view.sheet);
  r = get_text(r, view.cell);
  r = get_value_text(r, view.before, view.shared_before);
  r = get_value_text(r, view.after, view.shared_after);
  return r;
}

uint64_t fixed_texts_bytes(const CellChangeView& c) {
  uint64_t n = c.kind.size() + c.description.size();
  if (c.alignment) n += c.alignment->mode.size() + c.alignment->reason.size();
  return n;
}

}  // namespace

// Builds the JSON form at the first call and returns the kept string afterwards. That first call
// writes to mutable members although the method is const, so threads sharing a text must not make
// it at the same time. The two extra bytes reserved are for the quotation marks.
const std::string& SharedText::json() const {
  if (!has_json_) {
    json_.reserve(text_.size() + 2);
    append_json_string(json_, text_);
    has_json_ = true;
  }
  return json_;
}

// Borrows the record's strings, so the view must not outlive the record or be read after its texts
// are changed or moved. Both shared texts stay null, as a CellChange has none.
CellChangeView view_of(const CellChange& change) {
  CellChangeView view;
  view.sheet = change.sheet;
  view.cell = change.cell;
  view.before = change.before;
  view.after = change.after;
  view.alignment = change.alignment;
  view.before_row = change.before_row;
  view.before_column = change.before_column;
  view.after_row = change.after_row;
  view.after_column = change.after_column;
  view.row = change.row;
  view.column = change.column;
  view.kind = change.kind;
  view.description = change.description;
  return view;
}

// Copies the four variable texts into strings of its own, including a before or after text that
// the list holds shared: ten records sharing a text become ten copies. The shared addresses are
// dropped.
CellChange to_cell_change(const CellChangeView& view) {
  CellChange change;
  change.sheet = std::string(view.sheet);
  change.cell = std::string(view.cell);
  change.before = std::string(view.before);
  change.after = std::string(view.after);
  change.alignment = view.alignment;
  change.before_row = view.before_row;
  change.before_column = view.before_column;
  change.after_row = view.after_row;
  change.after_column = view.after_column;
  change.row = view.row;
  change.column = view.column;
  change.kind = view.kind;
  change.description = view.description;
  return change;
}

void count_change_kind(DifferenceSummary& s, std::string_view kind) {
  if (std::optional<ChangeKind> known = change_kind_of(kind)) ++s[*known];
}

ChangeList::ChangeList(ChangeStorage storage) : storage_(storage), packed_(size_t{1} << 20) {}

void ChangeList::count(const CellChangeView& change) {
  // The record is counted whether or not its kind is known, so with an unknown kind size() can be
  // greater than the sum of kinds().
  ++count_;
  count_change_kind(kinds_, change.kind);
  text_bytes_ += change.sheet.size() + change.cell.size() + change.before.size() +
                 change.after.size() + fixed_texts_bytes(change);
}

// Each overload finishes the storage it handles best and passes the others on: this one keeps
// whole records and lets pack take long strings over, while the view overload handles counts. The
// record is counted before its texts are moved, since the count reads their lengths.
void ChangeList::push_back(CellChange change) {
  if (storage_ == ChangeStorage::compact) {
    const CellChangeView view = view_of(change);
    count(view);
    pack(view, &change);
    return;
  }
  if (storage_ != ChangeStorage::records) return push_back(view_of(change));
  count(view_of(change));
  records_.push_back(std::move(change));
}

void ChangeList::push_back(const CellChangeView& change) {
  switch (storage_) {
    case ChangeStorage::records:
      // The other overload does the counting for this storage; counting here too would enter the
      // record twice.
      push_back(to_cell_change(change));
      return;
    case ChangeStorage::compact:
      count(change);
      pack(change);
      return;
    case ChangeStorage::counts:
      count(change);
      return;
  }
}

// Returns the pooled text equal to `text`, adding one use, or pools it with a first use. `text`
// may be a view of *owner, so hashing and comparing come before the move, and it isn't read after
// it. When an equal text is already pooled, *owner is left as it was.
const SharedText* ChangeList::share(std::string_view text, std::string* owner) {
  const uint64_t hash = long_text_hash(text);
  auto [first, last] = shared_index_.equal_range(hash);
  for (auto it = first; it != last; ++it) {
    // Different texts can have the same hash, so only a full comparison decides that this entry is
    // the one wanted.
    if (it->second->text() == text) {
      ++it->second->uses_;
      return it->second;
    }
  }
  shared_.push_back(
      std::make_unique<SharedText>(owner != nullptr ? std::move(*owner) : std::string(text)));
  SharedText* added = shared_.back().get();
  added->uses_ = 1;
  shared_index_.emplace(hash, added);
  return added;
}

// Takes null for a text stored inline. Uses are counted per side, so a record with the same long
// text before and after adds two in share and is drained twice here. The swaps free the buffers at
// once, while the emptied SharedText stays in the pool until clear.
void ChangeList::drained(const SharedText* text) {
  if (text == nullptr) return;
  // The list owns its shared texts; the records only see them as constant.
  auto* owned = const_cast<SharedText*>(text);
  if (++owned->drained_ == owned->uses_) {
    std::string().swap(owned->text_);
    std::string().swap(owned->json_);
  }
}

void ChangeList::pack(const CellChangeView& change, CellChange* owner) {
  uint8_t code = kind_code(change.kind);
  VEMORA_CHECK(code < kKindCount, "a change record has one of the fifteen kinds");
  const std::optional<uint32_t>* const all[] = {&change.before_row, &change.before_column,
                                                &change.after_row,  &change.after_column,
                                                &change.row,        &change.column};
  // A text moved out of `owner` is read from its shared text only from here on.
  const SharedText* shared_before =
      change.before.size() >= kSharedTextBytes
          ? share(change.before, owner != nullptr ? &owner->before : nullptr)
          : nullptr;
  const SharedText* shared_after =
      change.after.size() >= kSharedTextBytes
          ? share(change.after, owner != nullptr ? &owner->after : nullptr)
          : nullptr;
  uint8_t flags = 0;
  // Adds up the exact size before writing. With 8-byte addresses, a 20-character description, two
  // positions, sheet "Sheet1", cell "B2" and the texts "5" and "7" give 2 + 9 + 8 + 7 + 3 + 2 + 2
  // = 33 bytes, with no alignment.
  size_t size = 2 + fixed_text_size(change.description);
  if (change.alignment) {
    flags |= kHasAlignment;
    if (change.alignment->fallback) flags |= kFallback;
    size += fixed_text_size(change.alignment->reason) + fixed_text_size(change.alignment->mode) +
            sizeof(double);
  }
  for (size_t i = 0; i < 6; ++i) {
    if (all[i]->has_value()) {
      flags |= static_cast<uint8_t>(1u << i);
      size += sizeof(uint32_t);
    }
  }
  size += text_size(change.sheet) + text_size(change.cell) +
          value_text_size(change.before, shared_before) +
          value_text_size(change.after, shared_after);

  // The whole record is reserved in one piece, because unpack reads straight on and can't cross
  // from one block into the next.
  char* const start = packed_.reserve(size);
  char* w = start;
  w = put(w, code);
  w = put(w, flags);
  w = put_fixed_text(w, change.description);
  if (change.alignment) {
    w = put_fixed_text(w, change.alignment->reason);
    w = put_fixed_text(w, change.alignment->mode);
    w = put(w, change.alignment->confidence);
  }
  for (size_t i = 0; i < 6; ++i) {
    if (all[i]->has_value()) w = put(w, **all[i]);
  }
  w = put_text(w, change.sheet);
  w = put_text(w, change.cell);
  w = put_value_text(w, change.before, shared_before);
  w = put_value_text(w, change.after, shared_after);
  // Confirms that the sizes added up above and the writes agree before the bytes are committed. A
  // field added to one must be added to the other and to unpack.
  VEMORA_CHECK(static_cast<size_t>(w - start) == size, "packed change record has its size");
  packed_.commit(size);
}

void ChangeList::append(ChangeList&& other) {
  VEMORA_CHECK(other.storage_ == storage_, "appended change lists keep records alike");
  // Appending a list to itself changes nothing; going on would end by clearing the very records it
  // holds.
  if (&other == this) return;
  switch (storage_) {
    case ChangeStorage::records:
      if (records_.empty()) {
        records_ = std::move(other.records_);
      } else {
        records_.insert(records_.end(), std::make_move_iterator(other.records_.begin()),
                        std::make_move_iterator(other.records_.end()));
      }
      break;
    case ChangeStorage::compact:
      packed_.splice(std::move(other.packed_));
      // The moved records keep their shared texts' addresses.
      shared_.reserve(shared_.size() + other.shared_.size());
      // Moving a unique_ptr leaves the SharedText where it is, so addresses in the packed records
      // stay good. A text that both lists pooled stays as two entries, each with its own use
      // count, which drained relies on.
      for (auto& text : other.shared_) shared_.push_back(std::move(text));
      shared_index_.insert(other.shared_index_.begin(), other.shared_index_.end());
      other.shared_.clear();
      other.shared_index_.clear();
      break;
    case ChangeStorage::counts:
      break;
  }
  count_ += other.count_;
  text_bytes_ += other.text_bytes_;
  kinds_ += other.kinds_;
  other.clear();
}

// Changes made through this reference don't reach size(), text_bytes() or kinds(), which are kept
// up by push_back, append and clear.
std::vector<CellChange>& ChangeList::records() {
  VEMORA_CHECK(storage_ == ChangeStorage::records, "change records are kept as records");
  return records_;
}

const std::vector<CellChange>& ChangeList::records() const {
  VEMORA_CHECK(storage_ == ChangeStorage::records, "change records are kept as records");
  return records_;
}

void ChangeList::for_each(const std::function<void(const CellChangeView&)>& visit) const {
  VEMORA_CHECK(storage_ != ChangeStorage::counts, "change records are kept");
  if (storage_ == ChangeStorage::records) {
    for (const CellChange& change : records_) visit(view_of(change));
    return;
  }
  CellChangeView view;
  for (size_t b = 0; b < packed_.block_count(); ++b) {
    std::string_view block = packed_.block(b);
    const char* r = block.data();
    const char* e = r + block.size();
    // A block holds whole records, so unpack lands exactly on its end after the last one. The same
    // view is refilled each time, which is why a visitor can't keep it.
    while (r < e) {
      r = unpack(r, view);
      visit(view);
    }
  }
}

void ChangeList::drain(const std::function<void(const CellChangeView&)>& visit) {
  VEMORA_CHECK(storage_ != ChangeStorage::counts, "change records are kept");
  if (storage_ == ChangeStorage::records) {
    for (CellChange& change : records_) {
      visit(view_of(change));
      change = CellChange{};
    }
  } else {
    CellChangeView view;
    for (size_t b = 0; b < packed_.block_count(); ++b) {
      std::string_view block = packed_.block(b);
      const char* r = block.data();
      const char* e = r + block.size();
      while (r < e) {
        r = unpack(r, view);
        visit(view);
        // Comes after the visit, because this may free the very text that the view shows.
        drained(view.shared_before);
        drained(view.shared_after);
      }
      packed_.release_block(b);
    }
  }
  clear();
}

// With records storage the vector is handed over without copying a record, and clear then resets
// the totals. Packed records are rebuilt one at a time while drain frees what has been passed.
std::vector<CellChange> ChangeList::take_records() {
  if (storage_ == ChangeStorage::records) {
    std::vector<CellChange> out = std::move(records_);
    clear();
    return out;
  }
  std::vector<CellChange> out;
  out.reserve(count_);
  drain([&](const CellChangeView& view) { out.push_back(to_cell_change(view)); });
  return out;
}

// Releases the packed records and the pool they point into together, and resets the totals with
// them. The storage kind stays, so the list can be filled again.
void ChangeList::clear() {
  records_.clear();
  records_.shrink_to_fit();
  packed_.clear();
  shared_index_.clear();
  shared_.clear();
  shared_.shrink_to_fit();
  count_ = 0;
  text_bytes_ = 0;
  kinds_ = DifferenceSummary{};
}

}  // namespace vemora
