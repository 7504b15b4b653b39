// Shared formulas of long masters, moved to their children lazily: a child names its
// master's text and its distance from the master, and the moved text is only written when
// something asks for it. Comparisons that need only sameness or the relative form answer
// from the master and the distance (see TranslatedFormula::keeps_relative_form).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/shared_formula.hpp"

namespace vemora {

// The text of a shared-formula master and the cell it stands in, shared read-only by the
// translations made from it. Never changed once made (the reach of its references is
// worked out once, on first use), so it may be read from several threads.
class SharedFormulaMaster {
 public:
  // With `may_shape` the moved texts are written through a template of the text, made
  // when the first one is written; otherwise each is written by scanning the text.
  SharedFormulaMaster(std::string text, uint32_t row, uint32_t column, bool may_shape);

  const std::string& text() const { return text_; }
  uint32_t row() const { return row_; }
  uint32_t column() const { return column_; }
  uint64_t id() const { return id_; }  // unique in the process and never reused
  // The most bytes the template may hold, for callers that bound the memory of templates.
  size_t shape_bytes() const {
    return may_shape_ ? FormulaTemplate::max_memory_bytes(text_.size()) : 0;
  }

  // Appends the text moved by the distances, as append_translated_formula writes it.
  void append_moved(std::string& out, int64_t rows, int64_t columns) const;

  // Whether the text moved by the distances has every relative reference rebuilt inside
  // the grid's shapes: columns A to ZZZ and rows from 1 up, none raised to 1 or cut off by
  // saturation; and no relative column end of a whole-column range moved past ZZZ. Then
  // every reference and every range end of the moved text is found where the master's
  // was, each reference at the same offsets from the moved cell, and the text between
  // them is the master's: the moved text written relative to its own cell is the
  // master's written relative to the master's cell with the range ends moved
  // (append_moved_range_end).
  bool keeps_relative_form(int64_t rows, int64_t columns) const;
  // The ends of the text's whole-column and whole-row ranges, in order: how many there are,
  // and one of them appended as the moved text writes it (its "$", if any, included).
  size_t range_end_count() const { return reach().range_ends.size(); }
  void append_moved_range_end(std::string& out, size_t index, int64_t rows, int64_t columns) const;
  // Whether moving the text by the distances writes any range end otherwise.
  bool rewrites_range_ends(int64_t rows, int64_t columns) const {
    return reach().range_summary.rewritten_by(rows, columns);
  }

 private:
  // An end of a whole-column or whole-row range, kept small: a master may hold many.
  struct RangeEnd {
    uint32_t begin;  // of its "$", if any
    uint32_t end;
    int64_t number;  // the column or row number
    MovablePiece::Kind kind;
    bool absolute;
  };
  // The smallest and largest column and row numbers of the references' relative parts (a
  // row whose digits do not fit reads as 1 here as in the translation and the hash), the
  // largest relative column end, and the range ends with what they hold.
  struct Reach {
    int64_t min_column = INT64_MAX, max_column = INT64_MIN;
    int64_t min_row = INT64_MAX, max_row = INT64_MIN;
    int64_t max_column_end = INT64_MIN;
    std::vector<RangeEnd> range_ends;
    RangeEnds range_summary;
  };
  const Reach& reach() const;

  std::string text_;
  uint32_t row_;
  uint32_t column_;
  uint64_t id_;
  bool may_shape_;
  mutable std::once_flag shape_once_;
  mutable FormulaTemplate shape_;
  mutable std::once_flag reach_once_;
  mutable Reach reach_;
};

// A long shared formula moved to a child at `rows`, `columns` from its master. The cell
// stream hands one to every child at the same distance; cells keep the ones they show
// alive. The moved text and its hash are made on first request, once, so a cell passed to
// another thread may ask for them.
class TranslatedFormula {
 public:
  TranslatedFormula(std::shared_ptr<const SharedFormulaMaster> master, int64_t rows,
                    int64_t columns);

  const SharedFormulaMaster& master() const { return *master_; }
  int64_t rows() const { return rows_; }
  int64_t columns() const { return columns_; }
  uint64_t id() const { return id_; }  // unique in the process and never reused

  // The moved text, written on first call and kept.
  std::string_view text() const;
  // The FNV-1a hash of the moved text (the formula hash of a cell showing it), made on
  // first call; the text is written and kept then, as a record of the cell will want it.
  uint64_t hash() const;
  // Appends the moved text to `out`: the kept one, or one written afresh and not kept.
  void append_text(std::string& out) const;

 private:
  std::shared_ptr<const SharedFormulaMaster> master_;
  int64_t rows_;
  int64_t columns_;
  uint64_t id_;
  mutable std::once_flag text_once_;
  mutable std::string text_;
  mutable std::atomic<bool> text_made_{false};
  mutable std::once_flag hash_once_;
  mutable uint64_t hash_ = 0;
};

}  // namespace vemora
