// The fingerprint alignment engine: pairs the rows (or columns) of a before sheet with
// those of an after sheet by their fingerprints, so that inserted and deleted rows do not
// shift every later comparison. Also reads fingerprint records from binary frames and
// turns alignments into their reported form with the Korean reason texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "xlsx_compare/comparison_types.hpp"

namespace vemora {

// Reason codes of an AlignmentRow.
namespace reason {
inline constexpr uint8_t kUniqueAnchor = 1;
inline constexpr uint8_t kGapInserted = 2;
inline constexpr uint8_t kGapDeleted = 3;
inline constexpr uint8_t kPositional = 4;
inline constexpr uint8_t kPositionalDeleted = 5;
inline constexpr uint8_t kPositionalInserted = 6;
inline constexpr uint8_t kEditEqual = 7;
inline constexpr uint8_t kEditChanged = 8;
inline constexpr uint8_t kEditInserted = 9;
inline constexpr uint8_t kEditDeleted = 10;
inline constexpr uint8_t kManualAnchor = 11;
}  // namespace reason

// Size of one fingerprint record in a request frame: u32 little-endian, occupied byte.
inline constexpr size_t kFingerprintRecordSize = 5;

// Gaps with at most this many index pairs are aligned by edit distance, larger ones by
// position.
inline constexpr uint64_t kEditDistanceLimit = 250000;

// Reads `count` fingerprint records from `payload` starting at `cursor`. On success the
// cursor stands just past the last record; on failure it is unspecified.
Result<FingerprintList> parse_fingerprint_list(std::span<const uint8_t> payload, size_t& cursor,
                                               uint64_t count);

// The number of occurrences of each fingerprint among the occupied indexes of a list,
// held as (fingerprint, count) pairs in ascending fingerprint order.
class FingerprintCounts {
 public:
  struct Entry {
    uint32_t fingerprint;
    uint32_t count;
  };
  explicit FingerprintCounts(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  // 0 for a fingerprint that no occupied index holds.
  uint32_t count(uint32_t fingerprint) const;
  size_t size() const { return entries_.size(); }
  std::span<const Entry> entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

FingerprintCounts count_fingerprints(const FingerprintList& list);

// Aligns two whole lists: unique fingerprints shared by both sides anchor the longest
// chain that increases on both sides, and the gaps between anchors go to align_gap.
// Both lists must be shorter than 2^32 entries. Cannot fail.
Alignment align_rows(const FingerprintList& before, const FingerprintList& after);

// Reusable working memory of align_gap, so that many small gaps cost no allocation each.
struct GapScratch {
  std::vector<uint32_t> costs;
};

// Appends the rows of the gap [bs, be) x [as, ae) in display order: inserted or deleted
// when one side is empty, by edit distance when the gap has at most kEditDistanceLimit
// index pairs, otherwise by position. An end at or below its start is an empty side.
void align_gap(Alignment& output, const FingerprintList& before, const FingerprintList& after,
               size_t bs, size_t be, size_t as, size_t ae);
void align_gap(Alignment& output, const FingerprintList& before, const FingerprintList& after,
               size_t bs, size_t be, size_t as, size_t ae, GapScratch& scratch);

// The text of a reason code for the row or the column axis (from the catalogue of record
// texts).
std::string_view alignment_reason_text(uint8_t reason_code, bool row_axis);

// The reported form of an alignment, same length and order.
AlignmentList alignment_entries(std::span<const AlignmentRow> rows, bool row_axis);

}  // namespace vemora
