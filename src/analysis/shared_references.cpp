/*
 * Scans the master formula once and reduces it to a sorted list of distinct steps, then replays
 * that list for a child with the moved parts written anew. A step names its sheet and cell by
 * index into tables of distinct prefixes and cells, which in turn point into the list of moved
 * references. collect() works out a child's texts when a step first asks for them and keeps them
 * for later steps of the same child. That cache and the scratch string are shared state, so calls
 * of collect() on one object must not overlap.
 */
#include "analysis/shared_references.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <tuple>
#include <unordered_map>

#include "analysis/reference_scanner.hpp"
#include "analysis/unicode_text.hpp"
#include "support/utf8.hpp"
#include "workbook/cell_reference.hpp"
#include "workbook/shared_formula.hpp"

namespace vemora {

namespace {

constexpr size_t npos = std::string_view::npos;

// A sum can only overflow when both operands have the same sign, so the sign of `b` alone tells
// which limit to return.
int64_t saturating_add(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

// Columns count in base 26 without a zero digit, hence the n - 1: 26 gives 25 / 26 = 0 and one
// letter (Z), while 27 gives 26 / 26 = 1, then 0, and two letters (AA).
uint64_t column_letter_count(int64_t column) {
  uint64_t count = 0;
  for (auto n = static_cast<uint64_t>(column); n > 0; n = (n - 1) / 26) ++count;
  return count;
}

uint64_t digit_count(int64_t value) {
  char digits[24];
  return static_cast<uint64_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
}

void append_number(std::string& out, int64_t value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Raw bytes of fixed width keep neighbouring numbers in a key from running together. Their order
// is the host's, so such keys only serve within the process.
void append_u32(std::string& key, uint32_t value) {
  key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void append_i64(std::string& key, int64_t value) {
  key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

SharedReferences::SharedReferences(std::string_view master, uint32_t own_sheet, ReferenceIds& ids)
    : own_sheet_(own_sheet), length_(master.size()) {
  // A failed build can stop halfway with the tables partly filled. They are emptied here, and
  // covers() then refuses every move.
  usable_ = build(master, ids);
  if (!usable_) {
    moved_.clear();
    length_groups_.clear();
    prefixes_.clear();
    prefix_bytes_.clear();
    cells_.clear();
    steps_.clear();
  }
}

// Finds the moved references as the translation does, then the matches of the reference
// pattern; false when a moved reference is not where the matches can follow it (then every
// child is translated and scanned).
bool SharedReferences::build(std::string_view master, ReferenceIds& ids) {
  // Offsets into the master are stored in 32 bits, so a longer text cannot be described.
  if (master.size() > UINT32_MAX || !is_utf8(master)) return false;
  auto offset = [&](std::string_view part) {
    return static_cast<uint32_t>(part.data() - master.data());
  };

  // The pieces the translation moves, grouped by what decides their moved length: the
  // references, and the ends of whole-column and whole-row ranges, which the matches below
  // take as text: an end changes a child's length only, unless it stands inside a match
  // (checked below).
  std::map<std::tuple<MovablePiece::Kind, int64_t, bool, int64_t, bool, uint32_t>, size_t> groups;
  std::vector<std::pair<size_t, size_t>> range_ends;  // where each end stands, "$" included
  MovablePieceWalker pieces(master);
  MovablePiece piece;
  while (pieces.next(piece)) {
    const Moved moved{static_cast<uint32_t>(piece.rewritten_begin(master)),
                      static_cast<uint32_t>(piece.end),
                      piece.column_absolute,
                      piece.row_absolute,
                      piece.column_number,
                      piece.row_number,
                      piece.kind};
    // The written length is part of the key because equal numbers can take up different numbers of
    // bytes, as with leading zeros. A1+A1+B1 makes two groups, with counts 2 and 1.
    auto [group, added] = groups.try_emplace(
        std::make_tuple(moved.kind, moved.column, moved.column_absolute, moved.row,
                        moved.row_absolute, moved.end - moved.begin),
        length_groups_.size());
    if (added) length_groups_.push_back(LengthGroup{moved, 0});
    ++length_groups_[group->second].count;
    if (piece.kind == MovablePiece::Kind::cell) {
      // An absolute column never moves, so only relative ones count towards the limit that
      // covers() checks.
      if (!moved.column_absolute) {
        last_relative_column_ = std::max(last_relative_column_, moved.column);
      }
      moved_.push_back(moved);
    } else {
      range_ends_.add(piece);
      range_ends.emplace_back(piece.begin, piece.end);
    }
  }

  std::unordered_map<std::string, uint32_t> prefix_index;
  std::unordered_map<std::string, uint32_t> cell_index;
  std::string key;
  std::string canonical;
  size_t next = 0;  // the first moved reference not yet inside a match
  size_t previous_end = 0;
  uint32_t previous_sheet = 0;
  uint32_t previous_cell = 0;
  bool has_previous = false;
  size_t next_end = 0;  // the first range end not wholly before the match
  ReferenceScanner scanner(master);
  ReferenceMatch match;
  while (scanner.next(match)) {
    // Both lists run left to right, so a moved reference that starts before this match and is
    // still pending was taken by no match.
    if (next < moved_.size() && moved_[next].begin < match.begin) return false;
    // A range end inside a match (a digit that is no ASCII right after a column end makes
    // a reference of it) moves what the match reads.
    while (next_end < range_ends.size() && range_ends[next_end].second <= match.begin) {
      ++next_end;
    }
    if (next_end < range_ends.size() && range_ends[next_end].first < match.end) {
      range_ends_read_ = true;
    }
    const bool colon = is_range_colon(master.substr(previous_end, match.begin - previous_end));
    const std::string_view text = master.substr(match.begin, match.end - match.begin);
    // The last "!" is the separator, since a quoted name may hold one itself: in 'a!b'!A1 it is at
    // offset 5, and the cell starts at 6.
    const size_t bang = text.rfind('!');
    uint32_t sheet;
    size_t cell_begin = match.begin;
    if (bang != npos) {
      const size_t prefix_end = match.begin + bang;
      const auto first = static_cast<uint32_t>(next);
      while (next < moved_.size() && moved_[next].end <= prefix_end) ++next;
      if (next < moved_.size() && moved_[next].begin < prefix_end) return false;
      const std::string_view prefix = text.substr(0, bang);
      // The same prefix text can hold moved references at different places, so their offsets
      // belong to the key. They are relative to the prefix, which lets repeats elsewhere in the
      // master share one entry.
      key.assign(prefix);
      key.push_back('\0');
      for (size_t i = first; i < next; ++i) append_u32(key, moved_[i].begin - offset(prefix));
      auto [entry, added] = prefix_index.try_emplace(key, static_cast<uint32_t>(prefixes_.size()));
      if (added) {
        Prefix p{prefix_bytes_.size(),
                 prefix.size(),
                 offset(prefix),
                 first,
                 static_cast<uint32_t>(next),
                 0};
        if (first == next) p.sheet = ids.intern_sheet(nfc_text(unquote_sheet(prefix)));
        prefix_bytes_.append(prefix);
        prefixes_.push_back(p);
      }
      sheet = entry->second + 1;
      cell_begin = prefix_end + 1;
    } else {
      // After a range colon an unprefixed cell stays on the sheet of the match before it: in
      // Data!A1:B2, B2 takes the source of Data.
      sheet = colon ? previous_sheet : 0;
    }

    Cell cell;
    if (next < moved_.size() && moved_[next].begin < match.end) {
      const Moved& moved = moved_[next];
      // The moved bytes must start exactly at the letters. For $A$1 that is one past cell_begin,
      // and the moved part is A$1.
      const size_t letters = cell_begin + (master[cell_begin] == '$' ? 1 : 0);
      if (moved.begin != letters || moved.end > match.end) return false;
      cell.moved = static_cast<uint32_t>(next);
      cell.text.assign(master.substr(moved.end, match.end - moved.end));
      // The leading "M" or "F" keeps moved and fixed cells apart in the one index. The numbers
      // have fixed width and come before the text, so two different cells cannot build the same
      // key.
      key.assign("M");
      append_i64(key, moved.column);
      append_i64(key, moved.row);
      key.push_back(static_cast<char>(moved.column_absolute));
      key.push_back(static_cast<char>(moved.row_absolute));
      key.append(cell.text);
      ++next;
      if (next < moved_.size() && moved_[next].begin < match.end) return false;
    } else {
      canonical_reference(master.substr(cell_begin, match.end - cell_begin), canonical);
      key.assign("F");
      key.append(canonical);
      cell.text = canonical;
    }
    auto [entry, added] = cell_index.try_emplace(key, static_cast<uint32_t>(cells_.size()));
    if (added) cells_.push_back(std::move(cell));
    const uint32_t cell_source = entry->second;

    // The previous match is recorded only where a colon makes it matter. In A1+B1+C1+B1 both B1
    // steps are therefore equal and collapse into one, although different cells precede them.
    Step step{sheet,
              cell_source,
              colon,
              colon && has_previous,
              colon ? previous_sheet : 0,
              colon && has_previous ? previous_cell : 0};
    steps_.push_back(step);
    previous_sheet = sheet;
    previous_cell = cell_source;
    has_previous = true;
    previous_end = match.end;
  }
  if (next < moved_.size()) return false;

  // std::unique drops only neighbouring duplicates, so the sort must come first. Steps are thus
  // replayed in index order, not in the order of the formula.
  std::sort(steps_.begin(), steps_.end());
  steps_.erase(std::unique(steps_.begin(), steps_.end()), steps_.end());
  steps_.shrink_to_fit();
  moved_.shrink_to_fit();
  // Stamp 0 means not worked out yet: collect() raises child_ to at least 1 before it reads a
  // stamp.
  sheet_stamps_.assign(prefixes_.size(), 0);
  sheet_values_.assign(prefixes_.size(), 0);
  cell_stamps_.assign(cells_.size(), 0);
  cell_values_.resize(cells_.size());
  return true;
}

bool SharedReferences::covers(int64_t rows, int64_t columns) const {
  if (!usable_ || (range_ends_read_ && range_ends_.rewritten_by(rows, columns))) return false;
  // The limit is compared by subtraction because adding a huge `columns` to the column could
  // overflow. Moves to the left pass this test.
  return columns == 0 || last_relative_column_ == 0 ||
         columns <= kLastThreeLetterColumn - last_relative_column_;
}

// As the translation writes it: the letters of the column, "$" for an absolute row, and
// the row; a moved number below 1 becomes 1.
void SharedReferences::append_moved(std::string& out, const Moved& moved, int64_t rows,
                                    int64_t columns) const {
  // A "$" before the letters is left to the caller. Column 3 moved by -5 gives -2, which is raised
  // to 1 and written as A.
  int64_t column = moved.column;
  if (!moved.column_absolute && columns != 0) {
    column = std::max<int64_t>(1, saturating_add(column, columns));
  }
  append_column_number_letters(out, static_cast<uint64_t>(column));
  if (moved.row_absolute) out.push_back('$');
  append_number(
      out, moved.row_absolute ? moved.row : std::max<int64_t>(1, saturating_add(moved.row, rows)));
}

uint64_t SharedReferences::moved_length(int64_t rows, int64_t columns) const {
  // Starts from the master's length and swaps each group's old bytes for its new ones. For A9+A9
  // moved one row down, 5 - 2 * 2 + 2 * 3 = 7, the length of A10+A10. The clamping must stay the
  // same as in append_moved().
  uint64_t length = length_;
  for (const LengthGroup& group : length_groups_) {
    const Moved& moved = group.moved;
    int64_t column = moved.column;
    if (!moved.column_absolute && columns != 0) {
      column = std::max<int64_t>(1, saturating_add(column, columns));
    }
    const int64_t row =
        moved.row_absolute ? moved.row : std::max<int64_t>(1, saturating_add(moved.row, rows));
    uint64_t written = 0;
    switch (moved.kind) {
      case MovablePiece::Kind::cell:
        written = column_letter_count(column) + (moved.row_absolute ? 1 : 0) + digit_count(row);
        break;
      case MovablePiece::Kind::column_end:
        written = column_letter_count(column);
        break;
      case MovablePiece::Kind::row_end:
        written = digit_count(row);  // a "$" before it is kept
        break;
    }
    length = length - group.count * (moved.end - moved.begin) + group.count * written;
  }
  return length;
}

uint32_t SharedReferences::sheet_of(uint32_t source, ReferenceIds& ids, int64_t rows,
                                    int64_t columns) {
  if (source == 0) return own_sheet_;
  const size_t index = source - 1;
  const Prefix& prefix = prefixes_[index];
  if (prefix.moved_begin == prefix.moved_end) return prefix.sheet;
  if (sheet_stamps_[index] == child_) return sheet_values_[index];
  const std::string_view text =
      std::string_view(prefix_bytes_).substr(prefix.offset, prefix.length);
  scratch_.clear();
  size_t pos = 0;
  for (uint32_t i = prefix.moved_begin; i < prefix.moved_end; ++i) {
    const Moved& moved = moved_[i];
    // Moved offsets count from the start of the master, so master_begin is taken off to index the
    // prefix text. Both belong to the prefix's first occurrence.
    scratch_.append(text.substr(pos, moved.begin - prefix.master_begin - pos));
    append_moved(scratch_, moved, rows, columns);
    pos = moved.end - prefix.master_begin;
  }
  scratch_.append(text.substr(pos));
  sheet_values_[index] = ids.intern_sheet(nfc_text(unquote_sheet(scratch_)));
  sheet_stamps_[index] = child_;
  return sheet_values_[index];
}

// The returned view points into cells_ or cell_values_, never into scratch_, so collect() can hold
// the views of both range ends at once.
std::string_view SharedReferences::cell_of(uint32_t source, int64_t rows, int64_t columns) {
  const Cell& cell = cells_[source];
  if (cell.moved == Cell::kFixed) return cell.text;
  if (cell_stamps_[source] != child_) {
    const Moved& moved = moved_[cell.moved];
    scratch_.clear();
    if (moved.column_absolute) scratch_.push_back('$');
    append_moved(scratch_, moved, rows, columns);
    scratch_.append(cell.text);
    canonical_reference(scratch_, cell_values_[source]);
    cell_stamps_[source] = child_;
  }
  return cell_values_[source];
}

bool SharedReferences::collect(ReferenceCollector& collector, ReferenceIds& ids, int64_t rows,
                               int64_t columns, uint64_t limit) {
  // A new child number makes every cached value stale without clearing anything.
  ++child_;
  collector.begin(limit);
  for (const Step& step : steps_) {
    const uint32_t sheet = sheet_of(step.sheet, ids, rows, columns);
    // A1:B2 gives two steps: A1 alone, then B2 with the colon, which adds the range. The resolved
    // sheet numbers are compared, not the sources, because differently written prefixes can name
    // one sheet. When the sheets differ, the cell is added as a single reference.
    if (step.colon && sheet == sheet_of(step.previous_sheet, ids, rows, columns)) {
      if (!step.has_previous) continue;
      const std::string_view first = cell_of(step.previous_cell, rows, columns);
      const std::string_view last = cell_of(step.cell, rows, columns);
      if (!collector.add_range(sheet, first, last, ids, limit)) return false;
    } else if (!collector.add_reference(sheet, cell_of(step.cell, rows, columns), ids, limit)) {
      return false;
    }
  }
  return collector.finish(ids, limit);
}

}  // namespace vemora
