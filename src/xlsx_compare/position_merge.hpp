// The merge of two ordered cell sides by position, for every comparison that walks two
// sheets side by side: the positional one on the calling thread, the streamed one fed by
// producer threads, and the aligned one in display order.
#pragma once

#include "support/result.hpp"
#include "xlsx_compare/comparison_types.hpp"

namespace vemora {

// Runs the merge of two ordered cell sides to the end of both.
//
// A side has `current()`, a pointer to its current cell or nullptr once it has ended, and
// `Status advance()`, which moves to its next cell (the first one on the first call).
// The merge has `order(before, after)`, negative when the before cell comes first,
// positive when the after cell does and 0 for one position; `one_sided(cell, side)` for a
// cell at a position that the other side does not hold; and `compared(before, after)` for
// two cells at one position. Every cell goes through exactly one of the two, in order.
//
// The first error of either side, in merge order, is returned unchanged: the before side
// is read first where both move.
template <class CellSide, class Merge>
Status merge_positions(CellSide& before, CellSide& after, Merge& merge) {
  VEMORA_TRY(before.advance());
  VEMORA_TRY(after.advance());
  while (true) {
    const auto* b = before.current();
    const auto* a = after.current();
    if (!b && !a) return {};
    const int order = !a ? -1 : !b ? 1 : merge.order(*b, *a);
    if (order < 0) {
      merge.one_sided(*b, Side::before);
      VEMORA_TRY(before.advance());
    } else if (order > 0) {
      merge.one_sided(*a, Side::after);
      VEMORA_TRY(after.advance());
    } else {
      merge.compared(*b, *a);
      VEMORA_TRY(before.advance());
      VEMORA_TRY(after.advance());
    }
  }
}

}  // namespace vemora
