/*
 * Turns uploaded cells into 32-bit text ids, so that equal texts share one id across both tables.
 * intern_rows hashes all cells first, then interns them row by row into the side's flat id list.
 * TextTable looks a text up by linear probing in slots_ and copies a new one into blocks_. An id
 * is an index into spans_, whose views point into those blocks, so block memory must stay put
 * while the table lives.
 */
#include "table_session/table_upload.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

namespace vemora {

namespace {

// Texts are stored in blocks of this size; a text longer than a quarter of it gets a
// block of its own.
constexpr size_t kBlockSize = size_t{1} << 20;

}  // namespace

// Folds the high half into the low one so that both halves shape the tag. std::hash is only stable
// within one run, so tags must not be stored beyond it.
uint32_t TextTable::hash(std::string_view text) {
  uint64_t h = std::hash<std::string_view>{}(text);
  return static_cast<uint32_t>(h ^ (h >> 32));
}

// Gives the slot holding `text`, or the free slot where it belongs. The loop ends only at a match
// or a free slot, so slots_ needs at least one free slot. Tags are compared first, which spares
// reading the text on most mismatches.
size_t TextTable::probe(std::string_view text, uint32_t tag) const {
  size_t mask = slots_.size() - 1;
  size_t i = home(tag);
  for (;;) {
    const Slot& s = slots_[i];
    if (s.id_plus_one == 0) return i;
    if (s.tag == tag && spans_[s.id_plus_one - 1] == text) return i;
    i = (i + 1) & mask;
  }
}

std::optional<uint32_t> TextTable::find(std::string_view text) const {
  if (slots_.empty()) return std::nullopt;
  uint32_t s = slots_[probe(text, hash(text))].id_plus_one;
  if (s == 0) return std::nullopt;
  return s - 1;
}

void TextTable::grow() {
  std::vector<Slot> old;
  old.swap(slots_);
  size_t capacity = old.empty() ? 1024 : old.size() * 2;
  // The capacity is a power of two, so home() can take the top bits of its product: 1024 slots
  // give a shift of 54 and a 10-bit index.
  shift_ = 64 - std::countr_zero(capacity);
  slots_.assign(capacity, Slot{});
  size_t mask = capacity - 1;
  if (old.empty() && !spans_.empty()) {
    // Rebuilt after a truncation: the tags are computed again.
    for (uint64_t id = 0; id < spans_.size(); ++id) {
      uint32_t tag = hash(spans_[id]);
      size_t i = home(tag);
      while (slots_[i].id_plus_one != 0) i = (i + 1) & mask;
      slots_[i] = Slot{static_cast<uint32_t>(id + 1), tag};
    }
    return;
  }
  // The stored tags give the new places, so no text is read or hashed again.
  for (const Slot& s : old) {
    if (s.id_plus_one == 0) continue;
    size_t i = home(s.tag);
    while (slots_[i].id_plus_one != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

std::string_view TextTable::store(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > kBlockSize / 4) {
    // Goes to the front so that the back block stays the one block_used_ describes. Shifting the
    // pointers does not move the bytes, so earlier views stay valid.
    blocks_.insert(blocks_.begin(), std::make_unique_for_overwrite<char[]>(text.size()));
    char* p = blocks_.front().get();
    std::memcpy(p, text.data(), text.size());
    return std::string_view(p, text.size());
  }
  // The unused tail of the old block is given up; it is shorter than the text, so under a quarter
  // of a block.
  if (blocks_.empty() || block_size_ - block_used_ < text.size()) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
    block_size_ = kBlockSize;
    block_used_ = 0;
  }
  char* p = blocks_.back().get() + block_used_;
  std::memcpy(p, text.data(), text.size());
  block_used_ += text.size();
  return std::string_view(p, text.size());
}

std::optional<uint32_t> TextTable::intern(std::string_view text, uint32_t tag) {
  // The table stays at most three quarters full.
  if (slots_.empty() || (spans_.size() + 1) * 4 > slots_.size() * 3) grow();
  // Probed only after any growth, because growing moves the slots.
  size_t i = probe(text, tag);
  if (slots_[i].id_plus_one != 0) return slots_[i].id_plus_one - 1;
  // Tested after the lookup, so a full table still gives the id of a text it knows.
  if (spans_.size() >= max_texts_) return std::nullopt;
  auto id = static_cast<uint32_t>(spans_.size());
  spans_.push_back(store(text));
  slots_[i] = Slot{id + 1, tag};
  return id;
}

void TextTable::truncate(uint64_t count) {
  if (count >= spans_.size()) return;
  // The bytes of the forgotten texts stay in their blocks until the table goes.
  spans_.resize(count);
  slots_.clear();
  grow();
}

Status intern_rows(TableSide& side, const UploadedRows& rows, TextTable& texts) {
  const uint64_t width = side.columns.size();
  const uint64_t texts_before = texts.size();
  const size_t ids_before = side.ids.size();
  const size_t rows_before = side.row_ends.size();
  const bool had_empty_id = side.has_empty_id;
  const uint32_t empty_id_before = side.empty_id;
  auto undo = [&]() {
    texts.truncate(texts_before);
    side.ids.resize(ids_before);
    side.row_ends.resize(rows_before);
    side.has_empty_id = had_empty_id;
    side.empty_id = empty_id_before;
    return error("table upload holds more distinct cell texts than the session can number (" +
                 std::to_string(TextTable::kMaxTexts) + "); the rows were not stored");
  };
  // Every cell's hash first; each lookup then prefetches the slot of a cell a little
  // further on, so that lookups wait for memory together rather than one by one.
  constexpr uint64_t kAhead = 16;
  const uint64_t cells = rows.cell_ends.size();
  std::vector<uint32_t> tags(cells);
  for (uint64_t c = 0; c < cells; ++c) tags[c] = TextTable::hash(rows.cell_text(c));
  for (uint64_t c = 0; c < kAhead && c < cells; ++c) texts.prefetch(tags[c]);
  uint64_t cell = 0;
  for (uint64_t r = 0; r < rows.row_count(); ++r) {
    uint64_t end = rows.row_ends[r];
    uint64_t carried = end - cell;
    // With a width of 3, a row of 5 cells keeps its first 3, and a row of 2 keeps both and relies
    // on empty_id for the third.
    uint64_t kept = carried < width ? carried : width;
    for (uint64_t k = 0; k < kept; ++k) {
      uint64_t c = cell + k;
      if (c + kAhead < cells) texts.prefetch(tags[c + kAhead]);
      std::optional<uint32_t> id = texts.intern(rows.cell_text(c), tags[c]);
      if (!id) return undo();
      side.ids.push_back(*id);
    }
    if (kept < width && !side.has_empty_id) {
      std::optional<uint32_t> id = texts.intern("");
      if (!id) return undo();
      side.empty_id = *id;
      side.has_empty_id = true;
    }
    side.row_ends.push_back(side.ids.size());
    // Steps over the cells cut off at the width, so the next row starts at its own first cell.
    cell = end;
  }
  return {};
}

}  // namespace vemora
