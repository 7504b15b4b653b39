#include "table_session/table_upload.hpp"

#include <functional>

namespace vemora {

uint64_t TextTable::hash(std::string_view text) {
  return std::hash<std::string_view>{}(text);
}

size_t TextTable::probe(std::string_view text, uint64_t h) const {
  size_t mask = slots_.size() - 1;
  size_t i = static_cast<size_t>(h) & mask;
  auto upper = static_cast<uint32_t>(h >> 32);
  for (;;) {
    const Slot& s = slots_[i];
    if (s.id_plus_one == 0) return i;
    if (s.hash_high == upper && this->text(s.id_plus_one - 1) == text) return i;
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
  size_t capacity = slots_.empty() ? 1024 : slots_.size() * 2;
  std::vector<Slot> slots(capacity);
  size_t mask = capacity - 1;
  for (uint64_t id = 0; id < ends_.size(); ++id) {
    uint64_t h = hash(text(static_cast<uint32_t>(id)));
    size_t i = static_cast<size_t>(h) & mask;
    while (slots[i].id_plus_one != 0) i = (i + 1) & mask;
    slots[i] = Slot{static_cast<uint32_t>(id + 1), static_cast<uint32_t>(h >> 32)};
  }
  slots_.swap(slots);
}

std::optional<uint32_t> TextTable::intern(std::string_view text) {
  // The table stays at most three quarters full.
  if (slots_.empty() || (ends_.size() + 1) * 4 > slots_.size() * 3) grow();
  uint64_t h = hash(text);
  size_t i = probe(text, h);
  if (slots_[i].id_plus_one != 0) return slots_[i].id_plus_one - 1;
  if (ends_.size() >= max_texts_) return std::nullopt;
  auto id = static_cast<uint32_t>(ends_.size());
  bytes_.append(text);
  ends_.push_back(bytes_.size());
  slots_[i] = Slot{id + 1, static_cast<uint32_t>(h >> 32)};
  return id;
}

void TextTable::truncate(uint64_t count) {
  if (count >= ends_.size()) return;
  ends_.resize(count);
  bytes_.resize(count == 0 ? 0 : ends_.back());
  // Rebuilt from the texts that remain.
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
  uint64_t cell = 0;
  for (uint64_t r = 0; r < rows.row_count(); ++r) {
    uint64_t end = rows.row_ends[r];
    uint64_t carried = end - cell;
    uint64_t kept = carried < width ? carried : width;
    for (uint64_t k = 0; k < kept; ++k) {
      std::optional<uint32_t> id = texts.intern(rows.cell_text(cell + k));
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
    cell = end;
  }
  return {};
}

}  // namespace vemora
