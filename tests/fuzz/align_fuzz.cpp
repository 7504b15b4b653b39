// Fuzz target: fingerprint records as a request frame carries them, then the alignment.
//
// Input: the before and after record counts (u32 little-endian each, as in the frame
// header), then the payload of 5-byte records. Counts above what the payload holds are
// passed on unchanged (the parser must refuse them without reserving for them); lists
// are capped so that one input stays fast.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "xlsx_compare/alignment_engine.hpp"

namespace {

constexpr size_t kMaxListLength = 20000;

uint32_t u32_le(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Every index of each side appears exactly once, in increasing order, and every row
// carries the confidence and fallback of its reason.
void check_alignment(const vemora::Alignment& rows, size_t before_size, size_t after_size) {
  size_t next_before = 0, next_after = 0;
  for (const vemora::AlignmentRow& row : rows) {
    if (!row.before && !row.after) __builtin_trap();
    if (row.before) {
      if (*row.before != next_before) __builtin_trap();
      ++next_before;
    }
    if (row.after) {
      if (*row.after != next_after) __builtin_trap();
      ++next_after;
    }
    // Confidence and fallback by reason code 1 to 10 (11 is only for manual anchors).
    static constexpr uint8_t kConfidence[] = {0, 100, 100, 100, 25, 25, 25, 85, 65, 80, 80};
    if (row.reason < 1 || row.reason > 10) __builtin_trap();
    if (row.confidence != kConfidence[row.reason]) __builtin_trap();
    if (row.fallback != (row.reason >= 4 && row.reason <= 6 ? 1 : 0)) __builtin_trap();
  }
  if (next_before != before_size || next_after != after_size) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vemora;
  if (size < 8) return 0;
  const uint32_t before_count = u32_le(data);
  const uint32_t after_count = u32_le(data + 4);
  std::span<const uint8_t> payload(data + 8, size - 8);

  size_t cursor = 0;
  Result<FingerprintList> before = parse_fingerprint_list(payload, cursor, before_count);
  if (!before.ok()) return 0;
  Result<FingerprintList> after = parse_fingerprint_list(payload, cursor, after_count);
  if (!after.ok()) return 0;
  if (before->size() > kMaxListLength || after->size() > kMaxListLength) return 0;

  const Alignment rows = align_rows(*before, *after);
  check_alignment(rows, before->size(), after->size());
  (void)alignment_entries(rows, (data[0] & 1) != 0);
  return 0;
}
