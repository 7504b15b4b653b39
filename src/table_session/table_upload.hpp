// The upload of a table session: the distinct cell texts of both tables, numbered in
// order of first appearance, and the two tables as rows of text ids, filled row by row by
// the application before the comparison takes the whole upload over.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/comparison_side.hpp"
#include "support/result.hpp"
#include "table_session/table_values.hpp"

namespace vemora {

// Every distinct cell text once, addressed by a 32-bit id (its index in order of first
// appearance). Texts live in large blocks that never move; the lookup is an
// open-addressing table of ids tagged with a 32-bit hash of their text.
class TextTable {
 public:
  // The most texts a table holds: every id fits 32 bits.
  static constexpr uint64_t kMaxTexts = 0xFFFFFFFFull;

  explicit TextTable(uint64_t max_texts = kMaxTexts) : max_texts_(max_texts) {}

  uint64_t size() const { return spans_.size(); }
  std::string_view text(uint32_t id) const { return spans_[id]; }
  // The id of `text`, adding it when new; nothing when the table is full.
  std::optional<uint32_t> intern(std::string_view text) { return intern(text, hash(text)); }
  // The same with the text's hash already computed (see hash()); prefetch() beforehand
  // lets the lookups of a batch of texts wait for memory together.
  std::optional<uint32_t> intern(std::string_view text, uint32_t tag);
  void prefetch(uint32_t tag) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[home(tag)]);
  }
  static uint32_t hash(std::string_view text);
  // The id of `text`, or nothing when the table does not hold it.
  std::optional<uint32_t> find(std::string_view text) const;
  // Forgets the texts from id `count` on (the latest ones), as if never added.
  void truncate(uint64_t count);

 private:
  struct Slot {
    uint32_t id_plus_one = 0;  // 0 for a free slot
    uint32_t tag = 0;          // the hash of the slot's text
  };

  size_t home(uint32_t tag) const {
    return static_cast<size_t>((uint64_t{tag} * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  size_t probe(std::string_view text, uint32_t tag) const;
  void grow();
  std::string_view store(std::string_view text);

  uint64_t max_texts_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t block_used_ = 0;
  size_t block_size_ = 0;
  std::vector<std::string_view> spans_;
  std::vector<Slot> slots_;
  int shift_ = 64;
};

// One table: its header, the header names the application renamed, and its rows. Row r
// holds the ids of its first cells (at most one per header column); a cell past what
// the row holds is the empty text.
struct TableSide {
  std::vector<std::string> columns;
  std::vector<std::string> renamed_columns;
  std::vector<uint32_t> ids;
  std::vector<uint64_t> row_ends = {};  // end of each row in ids
  uint32_t empty_id = 0;                // the id of the empty text, once a row is short
  bool has_empty_id = false;

  uint64_t row_count() const { return row_ends.size(); }
  // How many cells the row holds; the others are the empty text.
  uint64_t carried(uint64_t row) const {
    return row_ends[row] - (row == 0 ? 0 : row_ends[row - 1]);
  }
  uint32_t cell(uint64_t row, size_t column) const {
    uint64_t start = row == 0 ? 0 : row_ends[row - 1];
    uint64_t end = row_ends[row];
    if (start + column < end) return ids[start + column];
    return empty_id;
  }
};

// A begin request's settings and the two tables being filled.
struct TableUpload {
  ValueRules rules;
  std::vector<std::string> key_columns;
  std::vector<std::string> ignored_columns;
  uint64_t first_page_size = 1000;
  bool allow_low_overlap = false;
  bool fuzzy_keys = false;
  TextTable texts;
  TableSide before;
  TableSide after;
};

// Uploaded rows held flat: every cell's bytes in one buffer, the end of each cell, and
// the end of each row in cells.
struct UploadedRows {
  std::string bytes;
  std::vector<uint64_t> cell_ends;
  std::vector<uint64_t> row_ends;

  void clear() {
    bytes.clear();
    cell_ends.clear();
    row_ends.clear();
  }
  uint64_t row_count() const { return row_ends.size(); }
  void add_cell(std::string_view text) {
    bytes.append(text);
    cell_ends.push_back(bytes.size());
  }
  void end_row() { row_ends.push_back(cell_ends.size()); }
  std::string_view cell_text(uint64_t cell) const {
    uint64_t start = cell == 0 ? 0 : cell_ends[cell - 1];
    return std::string_view(bytes).substr(start, cell_ends[cell] - start);
  }
};

// Appends `rows` to `side` as ids, completing short rows with the empty text and cutting
// long ones at the header's width, and adding new texts to `texts`. When the texts would
// outgrow the table, nothing of the request is kept and the error says so.
Status intern_rows(TableSide& side, const UploadedRows& rows, TextTable& texts);

}  // namespace vemora
