// The key-column comparison of two uploaded tables: excluded, common and compared
// columns, the key of every row, the overlap test, fuzzy pairing of keys, the pairing of
// rows within each key, the classification of every pair and unpaired row, and the
// result that the table session keeps and pages.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "support/result.hpp"
#include "table_session/table_upload.hpp"

namespace vemora {

inline constexpr double kLowOverlapRatio = 0.1;
inline constexpr uint64_t kFuzzyMaxUnmatchedKeys = 2000;
inline constexpr uint64_t kDuplicatePairingLimit = 64;

enum class RowStatus : uint8_t { added = 0, removed = 1, modified = 2, formatted = 3 };
enum class CellKind : uint8_t { changed = 0, formatted = 1 };

std::string_view row_status_name(RowStatus status);

// One differing cell: the compared column (an index into TableComparison::compared_columns)
// and the two cell texts as ids of TableComparison::texts.
struct TableCellChange {
  uint32_t column = 0;
  uint32_t before = 0;
  uint32_t after = 0;
  CellKind kind = CellKind::changed;
};

// One reported row; rows are 1-based positions among the side's uploaded rows, and the
// key is an index into the comparison's keys.
struct TableRowChange {
  std::optional<uint64_t> before_row;
  std::optional<uint64_t> after_row;
  uint64_t key = 0;
  std::vector<TableCellChange> cells;
  RowStatus status = RowStatus::added;
};

struct DuplicateGroup {
  uint64_t key = 0;
  uint64_t before_count = 0;
  uint64_t after_count = 0;
  bool approximate = false;
};

struct TableCounts {
  uint64_t added = 0;
  uint64_t removed = 0;
  uint64_t modified = 0;
  uint64_t formatted = 0;
  uint64_t unchanged = 0;
  uint64_t duplicate_groups = 0;
  uint64_t change_count = 0;
};

struct LowOverlap {
  uint64_t shared_keys = 0;
  uint64_t before_keys = 0;
  uint64_t after_keys = 0;
};

struct ColumnReport {
  std::vector<std::string> common;
  std::vector<std::string> added_columns;
  std::vector<std::string> removed_columns;
  std::vector<std::string> renamed_by_collision;
};

struct TableComparison {
  TableCounts counts;
  std::optional<LowOverlap> low_overlap;
  std::vector<TableRowChange> rows;
  uint64_t first_page_count = 0;  // the first page is rows[0, first_page_count)
  std::vector<DuplicateGroup> duplicates;
  ColumnReport columns;
  std::vector<std::string> notices;

  // What the row changes refer to.
  TextTable texts;
  std::vector<std::string> compared_columns;
  size_t key_width = 0;
  TextTable key_parts;
  std::vector<uint32_t> key_part_ids;  // key_width ids per key, in key order

  std::string_view key_part(uint64_t key, size_t part) const {
    return key_parts.text(key_part_ids[key * key_width + part]);
  }
  // The key's parts joined by " / ".
  std::string key_label(uint64_t key) const;
};

// The position a column reference names in `header`: the first exact name, else column
// letters (A = first, AA = 27th, either case) inside the header; nothing otherwise.
std::optional<size_t> resolve_column_position(std::span<const std::string> header,
                                              std::string_view reference);

// Compares the two tables of a finished upload, which it takes over.
Result<TableComparison> compare_tables(TableUpload upload);

}  // namespace vemora
