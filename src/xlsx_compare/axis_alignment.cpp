/*
 * Pairs the rows or columns of two sheets and turns the result into a lookup for one side.
 * align_axis collects the manual anchors of its sheet and axis through find_by_name_value; with
 * none it hands both whole lists to align_rows, otherwise it checks the anchors and fills the
 * stretches around them with align_gap. build_axis_map then inverts a finished alignment, so that
 * a source index leads to its display position.
 */
#include "xlsx_compare/axis_alignment.hpp"

#include <algorithm>

#include "xlsx_compare/alignment_engine.hpp"

namespace vemora {

std::optional<std::pair<uint32_t, uint32_t>> find_by_name_value(
    std::span<const ManualMapping> mappings, size_t& position, std::string_view name,
    std::string_view value) {
  while (position < mappings.size()) {
    // The position moves on before the test, so a match leaves it one past the hit and the next
    // call resumes there.
    const ManualMapping& mapping = mappings[position++];
    if (mapping.sheet == name && mapping.axis == value)
      return std::pair{mapping.before, mapping.after};
  }
  return std::nullopt;
}

Result<Alignment> align_axis(const FingerprintList& before, const FingerprintList& after,
                             std::string_view sheet, std::string_view axis,
                             const ComparisonRules* rules) {
  std::vector<std::pair<uint32_t, uint32_t>> anchors;
  if (rules != nullptr && rules->manual_mappings) {
    const std::span<const ManualMapping> mappings = *rules->manual_mappings;
    size_t position = 0;
    while (auto anchor = find_by_name_value(mappings, position, sheet, axis))
      anchors.push_back(*anchor);
  }
  if (anchors.empty()) return align_rows(before, after);

  // After sorting by before index, duplicates and crossings show between neighbours: (5,2) and
  // (3,4) become (3,4), (5,2), and 2 <= 4 is refused.
  std::sort(anchors.begin(), anchors.end());
  const size_t nb = before.size();
  const size_t na = after.size();
  for (size_t k = 0; k < anchors.size(); ++k) {
    const auto [b, a] = anchors[k];
    if (b >= nb || a >= na) return error(std::string(kManualOutOfBounds));
    if (k > 0 && (b <= anchors[k - 1].first || a <= anchors[k - 1].second))
      return error(std::string(kManualOutOfOrder));
  }

  Alignment out;
  out.reserve(std::max(nb, na));
  GapScratch scratch;
  size_t bs = 0, as = 0;
  for (const auto& [b, a] : anchors) {
    // Gap ends are exclusive: a first anchor (2,3) aligns before 0..1 with after 0..2, and the
    // next gap starts at 3 and 4.
    align_gap(out, before, after, bs, b, as, a, scratch);
    out.push_back(AlignmentRow{b, a, 0, 100, reason::kManualAnchor});
    bs = size_t{b} + 1;
    as = size_t{a} + 1;
  }
  align_gap(out, before, after, bs, nb, as, na, scratch);
  return out;
}

AxisMap build_axis_map(std::span<const AlignmentRow> alignment, Side side) {
  auto index_of = [side](const AlignmentRow& row) {
    return side == Side::before ? row.before : row.after;
  };
  std::optional<uint32_t> largest;
  for (const AlignmentRow& row : alignment) {
    if (auto i = index_of(row); i && (!largest || *i > *largest)) largest = *i;
  }
  if (!largest) return {};
  // Every index of the side up to its largest stands in the alignment, so the map is no
  // longer than the alignment itself.
  VEMORA_CHECK(*largest < alignment.size(), "alignment leaves out indexes of one side");
  // Slots that no row fills keep fallback 2 and so read as unmapped.
  AxisMap map(size_t{*largest} + 1);
  for (size_t p = 0; p < alignment.size(); ++p) {
    const AlignmentRow& row = alignment[p];
    if (auto i = index_of(row))
      map[*i] = AxisMapEntry{static_cast<uint32_t>(p), row.confidence, row.reason, row.fallback};
  }
  return map;
}

}  // namespace vemora
