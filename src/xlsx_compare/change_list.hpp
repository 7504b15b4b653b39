// Where a comparison puts its change records, in production order: as CellChange records
// for callers that work on them, packed into large blocks for a document written once
// the comparison ends (a few dozen bytes per record besides its texts, no allocation per
// record), or not at all when only the number of records of each kind is wanted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "support/block_buffer.hpp"
#include "xlsx_compare/comparison_types.hpp"

namespace vemora {

enum class ChangeStorage : uint8_t {
  records,  // CellChange records
  compact,  // packed records, read back as views
  counts,   // nothing but the number of records of each kind
};

// A change record seen through views of its texts, which live in a CellChange or in a
// packed record. `kind`, `description` and the alignment's texts are fixed texts.
struct CellChangeView {
  std::string_view sheet;
  std::string_view cell;
  std::string_view before;
  std::string_view after;
  std::optional<ChangeAlignment> alignment;
  std::optional<uint32_t> before_row;
  std::optional<uint32_t> before_column;
  std::optional<uint32_t> after_row;
  std::optional<uint32_t> after_column;
  std::optional<uint32_t> row;
  std::optional<uint32_t> column;
  std::string_view kind;
  std::string_view description;
};

CellChangeView view_of(const CellChange& change);
CellChange to_cell_change(const CellChangeView& view);

// Adds one record of `kind` to the count of its kind (kinds outside the fifteen count
// nowhere).
void count_change_kind(DifferenceSummary& summary, std::string_view kind);

class ChangeList {
 public:
  explicit ChangeList(ChangeStorage storage = ChangeStorage::records);
  ChangeList(ChangeList&&) noexcept = default;
  ChangeList& operator=(ChangeList&&) noexcept = default;
  ChangeList(const ChangeList&) = delete;
  ChangeList& operator=(const ChangeList&) = delete;

  ChangeStorage storage() const { return storage_; }

  void push_back(CellChange change);
  // Drops every record and count.
  void clear();
  // Moves every record of `other` (of the same storage) to the end of this list.
  void append(ChangeList&& other);

  // Records added, and their number by kind; kept by every storage.
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const DifferenceSummary& kinds() const { return kinds_; }

  // The records of a list with records storage.
  std::vector<CellChange>& records();
  const std::vector<CellChange>& records() const;
  CellChange& operator[](size_t i) { return records()[i]; }
  const CellChange& operator[](size_t i) const { return records()[i]; }
  CellChange& back() { return records().back(); }
  const CellChange& back() const { return records().back(); }
  std::vector<CellChange>::iterator begin() { return records().begin(); }
  std::vector<CellChange>::iterator end() { return records().end(); }
  std::vector<CellChange>::const_iterator begin() const { return records().begin(); }
  std::vector<CellChange>::const_iterator end() const { return records().end(); }

  // Visits every record in order (records and compact storage); a view lasts for its call.
  void for_each(const std::function<void(const CellChangeView&)>& visit) const;
  // As for_each, giving the memory of the records back as they are passed; the list is
  // empty afterwards.
  void drain(const std::function<void(const CellChangeView&)>& visit);
  // The records as CellChange records (records and compact storage); the list is empty
  // afterwards.
  std::vector<CellChange> take_records();

 private:
  void pack(const CellChange& change);

  ChangeStorage storage_;
  size_t count_ = 0;
  DifferenceSummary kinds_;
  std::vector<CellChange> records_;
  BlockBuffer packed_;
};

}  // namespace vemora
