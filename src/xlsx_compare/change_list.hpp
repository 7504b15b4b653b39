// Where a comparison puts its change records, in production order: as CellChange records
// for callers that work on them, packed into large blocks for a document written once
// the comparison ends (a few dozen bytes per record besides its texts, no allocation per
// record, and a long before or after text held once however many records carry it), or
// not at all when only the number of records of each kind is wanted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/block_buffer.hpp"
#include "xlsx_compare/comparison_types.hpp"

namespace vemora {

enum class ChangeStorage : uint8_t {
  records,  // CellChange records
  compact,  // packed records, read back as views
  counts,   // nothing but the number of records of each kind
};

// A long before or after text that a packed list holds once for all the records that
// carry it, with its JSON form (quotation marks included) made the first time it is asked
// for, so that writing it again and again is a plain copy.
class SharedText {
 public:
  explicit SharedText(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  const std::string& json() const;
  // The number of records that carry the text.
  size_t uses() const { return uses_; }

 private:
  friend class ChangeList;

  std::string text_;
  mutable std::string json_;
  mutable bool has_json_ = false;
  size_t uses_ = 0;
  size_t drained_ = 0;
};

// A change record seen through views of its texts, which live in a CellChange or in a
// packed record. `kind`, `description` and the alignment's texts are fixed texts. A
// before or after text that the list holds shared is also given as that SharedText.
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
  const SharedText* shared_before = nullptr;
  const SharedText* shared_after = nullptr;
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
  // Adds the record that `change` shows; its texts are copied (only views are needed to
  // build it, so a producer need not build the texts as strings first).
  void push_back(const CellChangeView& change);
  // Drops every record and count.
  void clear();
  // Moves every record of `other` (of the same storage) to the end of this list.
  void append(ChangeList&& other);

  // Records added, and their number by kind; kept by every storage.
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const DifferenceSummary& kinds() const { return kinds_; }
  // The bytes of the texts of every record added (fixed texts included, a shared text
  // counted at each record that carries it): with size(), a bound of any text form of
  // the records.
  uint64_t text_bytes() const { return text_bytes_; }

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

  // Texts at least this long are shared by the records of a packed list.
  static constexpr size_t kSharedTextBytes = 256;

 private:
  void count(const CellChangeView& change);
  // A long text of `owner`, the record `change` views when given, moves into the list
  // rather than being copied.
  void pack(const CellChangeView& change, CellChange* owner = nullptr);
  const SharedText* share(std::string_view text, std::string* owner);
  // Counts one drained record that carries `text`, freeing the text after its last one.
  void drained(const SharedText* text);

  ChangeStorage storage_;
  size_t count_ = 0;
  uint64_t text_bytes_ = 0;
  DifferenceSummary kinds_;
  std::vector<CellChange> records_;
  BlockBuffer packed_;
  // The shared texts of the packed records, and an index of them by hash.
  std::vector<std::unique_ptr<SharedText>> shared_;
  std::unordered_multimap<uint64_t, SharedText*> shared_index_;
};

}  // namespace vemora
