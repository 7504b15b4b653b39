#include "workbook/translated_formula.hpp"

#include <atomic>
#include <utility>

#include "support/check.hpp"
#include "support/fnv.hpp"

namespace vemora {

namespace {

// Masters and translations draw their ids from one counter, starting at 1.
std::atomic<uint64_t> next_id{1};

uint64_t take_id() {
  return next_id.fetch_add(1, std::memory_order_relaxed);
}

// Far below where the moved rows saturate, far above any row of the grid.
constexpr int64_t kLastKeptRow = int64_t{1} << 53;

// Whether [low, high] moved by `distance` lies in [1, last]. The numbers of a reference
// run up to the 64-bit limit, so the distance (one of two 32-bit positions) moves the
// bounds instead.
bool within(int64_t low, int64_t high, int64_t distance, int64_t last) {
  return low >= 1 - distance && high <= last - distance;
}

}  // namespace

SharedFormulaMaster::SharedFormulaMaster(std::string text, uint32_t row, uint32_t column,
                                         bool may_shape)
    : text_(std::move(text)), row_(row), column_(column), id_(take_id()), may_shape_(may_shape) {}

void SharedFormulaMaster::append_moved(std::string& out, int64_t rows, int64_t columns) const {
  if (may_shape_) {
    std::call_once(shape_once_, [this] { shape_ = FormulaTemplate(text_); });
    shape_.append_translated(out, text_, rows, columns);
  } else {
    append_translated_formula(out, text_, rows, columns);
  }
}

const SharedFormulaMaster::Reach& SharedFormulaMaster::reach() const {
  std::call_once(reach_once_, [this] {
    Reach r;
    MovablePieceWalker walker(text_);
    MovablePiece piece;
    while (walker.next(piece)) {
      if (piece.kind != MovablePiece::Kind::cell) {
        if (piece.kind == MovablePiece::Kind::column_end && !piece.column_absolute) {
          r.max_column_end = std::max(r.max_column_end, piece.column_number);
        }
        r.range_summary.add(piece);
        VEMORA_CHECK(piece.end <= UINT32_MAX, "range end of a formula below 4 GiB");
        r.range_ends.push_back(RangeEnd{
            static_cast<uint32_t>(piece.begin), static_cast<uint32_t>(piece.end),
            piece.has_column() ? piece.column_number : piece.row_number, piece.kind,
            piece.has_column() ? piece.column_absolute : piece.row_absolute});
        continue;
      }
      if (!piece.column_absolute) {
        r.min_column = std::min(r.min_column, piece.column_number);
        r.max_column = std::max(r.max_column, piece.column_number);
      }
      if (!piece.row_absolute) {
        r.min_row = std::min(r.min_row, piece.row_number);
        r.max_row = std::max(r.max_row, piece.row_number);
      }
    }
    r.range_ends.shrink_to_fit();
    reach_ = std::move(r);
  });
  return reach_;
}

void SharedFormulaMaster::append_moved_range_end(std::string& out, size_t index, int64_t rows,
                                                 int64_t columns) const {
  const RangeEnd& end = reach().range_ends[index];
  MovablePiece piece;
  piece.kind = end.kind;
  piece.begin = end.begin;
  piece.end = end.end;
  const std::string_view body =
      std::string_view(text_).substr(end.begin + end.absolute, end.end - end.begin - end.absolute);
  if (piece.has_column()) {
    piece.letters = body;
    piece.column_absolute = end.absolute;
    piece.column_number = end.number;
  } else {
    piece.digits = body;
    piece.row_absolute = end.absolute;
    piece.row_number = end.number;
  }
  append_moved_piece(out, text_, piece, rows, columns);
}

bool SharedFormulaMaster::keeps_relative_form(int64_t rows, int64_t columns) const {
  const Reach& r = reach();
  if (columns != 0) {
    // Columns not moved keep their letters as written.
    if (r.min_column <= r.max_column &&
        !within(r.min_column, r.max_column, columns, kLastThreeLetterColumn)) {
      return false;
    }
    // A column end moved past ZZZ is written with four letters, which end no range; one
    // moved below A is written A, which still does.
    if (r.max_column_end != INT64_MIN && r.max_column_end > kLastThreeLetterColumn - columns) {
      return false;
    }
  }
  // Rows are rebuilt even when not moved: a row 0 becomes 1.
  return r.min_row > r.max_row || within(r.min_row, r.max_row, rows, kLastKeptRow);
}

TranslatedFormula::TranslatedFormula(std::shared_ptr<const SharedFormulaMaster> master,
                                     int64_t rows, int64_t columns)
    : master_(std::move(master)), rows_(rows), columns_(columns), id_(take_id()) {}

std::string_view TranslatedFormula::text() const {
  std::call_once(text_once_, [this] {
    master_->append_moved(text_, rows_, columns_);
    text_made_.store(true, std::memory_order_release);
  });
  return text_;
}

uint64_t TranslatedFormula::hash() const {
  std::call_once(hash_once_, [this] { hash_ = fnv1a(text()); });
  return hash_;
}

void TranslatedFormula::append_text(std::string& out) const {
  if (text_made_.load(std::memory_order_acquire)) {
    out.append(text_);
  } else {
    master_->append_moved(out, rows_, columns_);
  }
}

}  // namespace vemora
