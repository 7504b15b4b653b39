// Alignment of one axis (rows or columns) of a sheet pair: the user's manual anchors when
// the comparison rules hold any for that sheet and axis, the automatic fingerprint
// alignment otherwise; and the lookup from a source index to its place in an alignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.hpp"
#include "xlsx_compare/comparison_rules.hpp"
#include "xlsx_compare/comparison_types.hpp"

namespace vemora {

inline constexpr std::string_view kManualOutOfBounds =
    "manual alignment is outside the worksheet bounds";
inline constexpr std::string_view kManualOutOfOrder =
    "manual alignment anchors must be unique and keep row or column order";

// Where one source index of one side stands in an alignment.
struct AxisMapEntry {
  uint32_t display_index = 0;
  uint8_t confidence = 0;
  uint8_t reason = 0;
  uint8_t fallback = 2;  // 0 or 1 from the alignment row; 2 marks an unmapped index
  bool mapped() const { return fallback != 2; }
};

using AxisMap = std::vector<AxisMapEntry>;

// Returns the (before, after) pair of the next mapping, from `position` on, whose sheet
// equals `name` and whose axis equals `value` (exact byte equality), and moves `position`
// past it; nothing when the list is exhausted.
std::optional<std::pair<uint32_t, uint32_t>> find_by_name_value(
    std::span<const ManualMapping> mappings, size_t& position, std::string_view name,
    std::string_view value);

// Aligns one axis of a sheet pair. `axis` is "row" or "column"; `sheet` is the name under
// which the pair is reported. Fails only on bad manual anchors.
Result<Alignment> align_axis(const FingerprintList& before, const FingerprintList& after,
                             std::string_view sheet, std::string_view axis,
                             const ComparisonRules* rules);

// The lookup from each source index of one side to its alignment row. Indexes that the
// alignment leaves out are unmapped. The alignment must come from align_rows or align_axis
// (every index of the side below its largest one present).
AxisMap build_axis_map(std::span<const AlignmentRow> alignment, Side side);

}  // namespace vemora
