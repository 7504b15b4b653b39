/*
 * Compares two tables row by row and collects the differences, counts and notices in one
 * TableComparison. compare_tables drives the work: KeyBuilder turns the key cells of both sides
 * into shared key numbers, group_rows gathers the rows of each key, fuzzy_pairs may join keys
 * found on one side, and RowPairer pairs the rows under each key and records what differs. The
 * before side must be numbered first, because the key count taken between the two sides is the
 * number of before keys. Cells are handled as text ids of the upload's table, which moves into the
 * result only after the last comparison.
 */
#include "table_session/table_compare.hpp"

#include <algorithm>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "support/check.hpp"
#include "table_session/similar_keys.hpp"

namespace vemora {

namespace {

// Pieces of user-facing messages. Key labels, column lists or file names' headers are inserted
// between them, so the quotation marks and spaces at their edges belong to the finished sentence.
constexpr std::string_view kNoCommonColumns = "두 파일에 공통된 열이 없습니다. 이전 파일: ";
constexpr std::string_view kFuzzyPairNotice1 = "키 '";
constexpr std::string_view kFuzzyPairNotice2 = "'와 '";
constexpr std::string_view kFuzzyPairNotice3 =
    "'를 같은 행으로 짝지었습니다. 값이 완전히 같지는 않습니다.";
constexpr std::string_view kFileOrderNotice1 = "키 '";
constexpr std::string_view kFileOrderNotice2 =
    "'의 행이 너무 많아 파일 순서대로 짝지었습니다. 기준 열을 더 추가하면 정확해집니다.";
constexpr std::string_view kRenamedNotice =
    "헤더에 같은 이름의 열이 있어 두 번째부터 번호를 붙였습니다.";

std::string join(std::span<const std::string> names, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out.append(separator);
    out.append(names[i]);
  }
  return out;
}

std::string missing_key_column(std::string_view reference) {
  return "기준 열 '" + std::string(reference) + "'을(를) 파일에서 찾을 수 없습니다.";
}

// The first position of each header name.
std::unordered_map<std::string_view, size_t> first_positions(std::span<const std::string> header) {
  // The views point into `header`, which must outlive the map. emplace leaves an existing entry
  // alone, so a header of a, b, a gives a at 0 and b at 1.
  std::unordered_map<std::string_view, size_t> out;
  out.reserve(header.size());
  for (size_t i = 0; i < header.size(); ++i) out.emplace(header[i], i);
  return out;
}

// The keys of both sides: each distinct key once, numbered in key order (the before
// side's keys in first-appearance order, then the after side's new ones), and the key of
// every row.
class KeyBuilder {
 public:
  KeyBuilder(TableComparison& result, const TextTable& texts, size_t width)
      : result_(result), texts_(texts), width_(width) {
    // key_label and fuzzy_text loop up to this width, so it is set before any key is added or
    // labelled.
    result_.key_width = width;
  }

  uint64_t key_count() const { return key_count_; }

  // The key of every row of `side`, from the cells at `positions`.
  std::vector<uint64_t> key_rows(const TableSide& side, std::span<const size_t> positions) {
    std::vector<uint64_t> keys(side.row_count());
    // One buffer reused for all rows; its width_ slots are overwritten before each lookup.
    std::vector<uint32_t> parts(width_);
    for (uint64_t r = 0; r < side.row_count(); ++r) {
      for (size_t k = 0; k < width_; ++k) {
        // Keys match on trimmed text, so " A1" and "A1" are one key. The trimmed texts go into
        // key_parts, a different table from the cell texts, and ids of the two must not be mixed.
        std::string_view text = trim_white_space(texts_.text(side.cell(r, positions[k])));
        std::optional<uint32_t> id = result_.key_parts.intern(text);
        VEMORA_CHECK(id.has_value(), "key texts are fewer than cell texts");
        parts[k] = *id;
      }
      keys[r] = find_or_add(parts);
    }
    return keys;
  }

 private:
  // Numbers a key by its part ids. A single-column key uses its id directly as an index into
  // single_, which avoids hashing; wider keys look up the byte image of their ids in multi_.
  uint64_t find_or_add(const std::vector<uint32_t>& parts) {
    if (width_ == 1) {
      uint32_t id = parts[0];
      if (id >= single_.size()) single_.resize(static_cast<size_t>(id) + 1, kNone);
      if (single_[id] == kNone) single_[id] = add(parts);
      return single_[id];
    }
    // Each id takes a fixed four bytes, so different id lists cannot give the same string: parts
    // 1, 23 and parts 12, 3 stay apart.
    std::string bytes(reinterpret_cast<const char*>(parts.data()), parts.size() * sizeof(uint32_t));
    // The value stored is the number add is about to hand out, so add must run exactly when the
    // insertion took place; otherwise the map and key_part_ids drift apart.
    auto [it, inserted] = multi_.try_emplace(std::move(bytes), key_count_);
    if (inserted) add(parts);
    return it->second;
  }

  // Appends the parts in key order, so the ids of key k start at k * width_ in key_part_ids.
  // Returns the number held before the increment.
  uint64_t add(const std::vector<uint32_t>& parts) {
    result_.key_part_ids.insert(result_.key_part_ids.end(), parts.begin(), parts.end());
    return key_count_++;
  }

  // Marks a part id in single_ that has no key yet.
  static constexpr uint64_t kNone = UINT64_MAX;
  TableComparison& result_;
  const TextTable& texts_;
  size_t width_;
  uint64_t key_count_ = 0;
  std::vector<uint64_t> single_;
  std::unordered_map<std::string, uint64_t> multi_;
};

// Rows grouped by key: the rows of key k are positions[starts[k], starts[k + 1]), in
// ascending order.
struct KeyedRows {
  std::vector<uint64_t> starts;
  std::vector<uint64_t> positions;

  // `key` must be below the key count given to group_rows, as the entry after it is read too. A
  // key absent from this side has equal starts and counts 0.
  uint64_t count(uint64_t key) const { return starts[key + 1] - starts[key]; }
  std::span<const uint64_t> rows(uint64_t key) const {
    return std::span<const uint64_t>(positions).subspan(starts[key], count(key));
  }
};

// A counting sort in time linear in rows and keys. For keys 0, 1, 0 the counts become 0, 2, 1, the
// running sums 0, 2, 3, and the positions 0, 2, 1.
KeyedRows group_rows(std::span<const uint64_t> keys, uint64_t key_count) {
  KeyedRows out;
  out.starts.assign(key_count + 1, 0);
  // Counts are stored one slot to the right so that the running sum turns them into start offsets
  // in place.
  for (uint64_t k : keys) ++out.starts[k + 1];
  for (uint64_t k = 0; k < key_count; ++k) out.starts[k + 1] += out.starts[k];
  out.positions.resize(keys.size());
  // A write cursor per key; the final end offset belongs to no key and is left out.
  std::vector<uint64_t> next(out.starts.begin(), out.starts.end() - 1);
  // Walking rows upward keeps each key's positions ascending, which pair_key relies on when it
  // sorts indices instead of positions.
  for (uint64_t r = 0; r < keys.size(); ++r) out.positions[next[keys[r]]++] = r;
  return out;
}

// Where one compared column sits on each side. Its index in the list is the column number stored
// with a cell change.
struct ComparedColumn {
  size_t before = 0;
  size_t after = 0;
};

// Compares rows and records their changes under one comparison.
class RowPairer {
 public:
  // Keeps references to the result and upload and a view of the columns, so all three must outlive
  // the pairer. With `record` false, counts and duplicate groups are still filled but no row
  // changes are stored.
  RowPairer(TableComparison& result, const TableUpload& upload,
            std::span<const ComparedColumn> columns, bool record)
      : result_(result), upload_(upload), columns_(columns), record_(record) {
    for (uint32_t c = 0; c < columns.size(); ++c) {
      by_before_.push_back(c);
      by_after_.push_back(c);
    }
    // Sorting by position lets the row walks stop at the first column beyond the cells a row
    // carries.
    std::stable_sort(by_before_.begin(), by_before_.end(),
                     [&](uint32_t x, uint32_t y) { return columns[x].before < columns[y].before; });
    std::stable_sort(by_after_.begin(), by_after_.end(),
                     [&](uint32_t x, uint32_t y) { return columns[x].after < columns[y].after; });
    std::optional<uint32_t> empty = upload.texts.find("");
    empty_id_ = empty ? *empty : kNoId;
  }

  // Pairs and classifies the before rows `b` and after rows `a` of one key. The work is
  // proportional to the key's rows: what is kept between keys is only emptied, never
  // walked whole.
  void pair_key(uint64_t key, std::span<const uint64_t> b, std::span<const uint64_t> a) {
    if (b.size() == 1 && a.size() == 1) {
      record_pair(key, b[0], a[0]);  // one row on each side always pair
      return;
    }
    // Several rows on one side are enough: two before rows with no after row also make a duplicate
    // group.
    bool duplicate = b.size() >= 2 || a.size() >= 2;
    pairs_.clear();
    taken_b_.assign(b.size(), 0);
    taken_a_.assign(a.size(), 0);
    bool approximate = pair_group(key, b, a);
    // Rows are ascending within a key, so their indices sort as their positions do.
    std::sort(pairs_.begin(), pairs_.end());
    // Changes of a key come out as pairs in before order, then removed rows, then added rows.
    for (auto [bi, ai] : pairs_) record_pair(key, b[bi], a[ai]);
    for (size_t i = 0; i < b.size(); ++i) {
      if (!taken_b_[i]) record_unpaired(key, b[i], RowStatus::removed);
    }
    for (size_t i = 0; i < a.size(); ++i) {
      if (!taken_a_[i]) record_unpaired(key, a[i], RowStatus::added);
    }
    if (duplicate) {
      ++result_.counts.duplicate_groups;
      result_.duplicates.push_back(DuplicateGroup{key, b.size(), a.size(), approximate});
    }
  }

 private:
  uint32_t before_cell(uint64_t row, const ComparedColumn& c) const {
    return upload_.before.cell(row, c.before);
  }
  uint32_t after_cell(uint64_t row, const ComparedColumn& c) const {
    return upload_.after.cell(row, c.after);
  }
  // Both sides share one text table, so equal ids settle the matter without reading the texts.
  // Different texts can still be judged equal or merely reformatted under the upload's rules.
  ValueVerdict verdict(uint32_t before, uint32_t after) const {
    if (before == after) return ValueVerdict::equal;
    return compare_values(upload_.texts.text(before), upload_.texts.text(after), upload_.rules);
  }

  // The compared columns whose before position is below `before_cells` (in before
  // order) or whose after position is below `after_cells`: past both, the two cells are
  // the empty text. `all` is set instead when that is every compared column.
  std::span<const uint32_t> held_columns(uint64_t before_cells, uint64_t after_cells, bool& all) {
    auto nb = static_cast<size_t>(
        std::partition_point(by_before_.begin(), by_before_.end(),
                             [&](uint32_t c) { return columns_[c].before < before_cells; }) -
        by_before_.begin());
    auto na = static_cast<size_t>(
        std::partition_point(by_after_.begin(), by_after_.end(),
                             [&](uint32_t c) { return columns_[c].after < after_cells; }) -
        by_after_.begin());
    // A column held on both sides is counted twice, so this can choose the full walk early. With
    // 10 columns, rows holding 6 and 5 of them give 11 and visit all; rows holding 3 and 2 visit
    // at most 5. Extra visits meet two empty texts and change nothing.
    all = nb + na >= columns_.size();
    if (all) return {};
    held_.assign(by_before_.begin(), by_before_.begin() + static_cast<std::ptrdiff_t>(nb));
    held_.insert(held_.end(), by_after_.begin(),
                 by_after_.begin() + static_cast<std::ptrdiff_t>(na));
    // Merges the two position orders back into compared order, and brings repeated columns
    // together for unique to drop.
    std::sort(held_.begin(), held_.end());
    held_.erase(std::unique(held_.begin(), held_.end()), held_.end());
    return held_;
  }

  // Calls `f(compared column index)` for every column where the before row `bp` or the
  // after row `ap` may hold a text other than the empty one, in compared order.
  template <class F>
  void for_held_columns(uint64_t bp, uint64_t ap, F&& f) {
    bool all = false;
    // The span points into held_, which the next held_columns call overwrites, so `f` must not
    // start another walk of this kind.
    std::span<const uint32_t> held =
        held_columns(upload_.before.carried(bp), upload_.after.carried(ap), all);
    if (all) {
      for (size_t c = 0; c < columns_.size(); ++c) f(c);
    } else {
      for (uint32_t c : held) f(c);
    }
  }

  // Compares ids rather than verdicts: two texts that the rules call equal but that are spelled
  // differently do not make identical rows.
  bool identical(uint64_t bp, uint64_t ap) {
    bool same = true;
    for_held_columns(bp, ap, [&](size_t c) {
      same = same && before_cell(bp, columns_[c]) == after_cell(ap, columns_[c]);
    });
    return same;
  }

  // A hash of the row's compared cells that two rows with the same texts share, whichever
  // side they come from: a sum over the columns holding something other than the empty
  // text, so that only the cells a row holds are visited.
  uint64_t row_hash(const TableSide& side, uint64_t row, bool before) const {
    // The two orders visit columns differently, so the terms are added: a sum does not depend on
    // order. The hash only narrows the search, and pair_group confirms each hit by comparing
    // cells.
    const std::vector<uint32_t>& order = before ? by_before_ : by_after_;
    uint64_t cells = side.carried(row);
    uint64_t h = 0;
    for (uint32_t c : order) {
      size_t position = before ? columns_[c].before : columns_[c].after;
      if (position >= cells) break;
      uint32_t id = side.cell(row, position);
      // An empty cell that is present must hash like one past the row's end, or rows of equal
      // content but different carried lengths would miss each other.
      if (id == empty_id_) continue;
      // Mixes in the compared column's index, not its position, because positions can differ
      // between the sides. The same text in another column thus gives another term.
      uint64_t x = (uint64_t{c} << 32 | id) * 0x9E3779B97F4A7C15ull;
      x ^= x >> 29;
      x *= 0xBF58476D1CE4E5B9ull;
      h += x ^ (x >> 32);
    }
    return h;
  }

  // Pairs rows `bi` of `b` and `ai` of `a` (indices into the key's rows).
  void take(size_t bi, size_t ai) {
    pairs_.emplace_back(bi, ai);
    taken_b_[bi] = 1;
    taken_a_[ai] = 1;
  }

  // Pairs the rows of a key with several rows on a side; true when paired in file order.
  bool pair_group(uint64_t key, std::span<const uint64_t> b, std::span<const uint64_t> a) {
    // Identical rows first: each before row, last to first, takes the first free after
    // row with the very same texts. After rows are grouped by their texts, so each group
    // is a queue taken from its front.
    if (!b.empty() && !a.empty()) {
      // After rows with equal texts. first_row is the row position used to compare against the
      // group, and `next` is the front of the queue in `rows`.
      struct Group {
        uint64_t first_row;
        std::vector<size_t> rows;  // indices into `a`
        size_t next = 0;
      };
      std::vector<Group> groups;
      // Maps a hash to indices into `groups` rather than pointers, since growing the vector moves
      // its elements. A multimap lets groups with colliding hashes coexist.
      std::unordered_multimap<uint64_t, size_t> by_hash;
      by_hash.reserve(a.size());
      auto find_group = [&](uint64_t h, auto&& same) -> Group* {
        auto range = by_hash.equal_range(h);
        for (auto it = range.first; it != range.second; ++it) {
          if (same(groups[it->second].first_row)) return &groups[it->second];
        }
        return nullptr;
      };
      for (size_t ai = 0; ai < a.size(); ++ai) {
        uint64_t ap = a[ai];
        uint64_t h = row_hash(upload_.after, ap, false);
        Group* g = find_group(h, [&](uint64_t other) { return same_after(other, ap); });
        if (!g) {
          groups.push_back(Group{ap, {}, 0});
          by_hash.emplace(h, groups.size() - 1);
          // The push may have moved the groups, so the pointer is taken only afterwards.
          g = &groups.back();
        }
        g->rows.push_back(ai);
      }
      // The index is tested before it is decremented, so the unsigned loop ends after row 0. With
      // two identical before rows and one such after row, the later before row gets it and the
      // earlier one goes on to the next step.
      for (size_t bi = b.size(); bi-- > 0;) {
        uint64_t bp = b[bi];
        uint64_t h = row_hash(upload_.before, bp, true);
        Group* g = find_group(h, [&](uint64_t other) { return identical(bp, other); });
        if (g && g->next < g->rows.size()) take(bi, g->rows[g->next++]);
      }
    }
    rest_b_.clear();
    rest_a_.clear();
    for (size_t bi = 0; bi < b.size(); ++bi) {
      if (!taken_b_[bi]) rest_b_.push_back(bi);
    }
    for (size_t ai = 0; ai < a.size(); ++ai) {
      if (!taken_a_[ai]) rest_a_.push_back(ai);
    }
    // The limit applies to the key's full row counts, not to what is left after identical rows. It
    // caps the combinations below at the square of the limit.
    if (b.size() <= kDuplicatePairingLimit && a.size() <= kDuplicatePairingLimit) {
      combinations_.clear();
      for (size_t bi : rest_b_) {
        uint64_t bp = b[bi];
        for (size_t ai : rest_a_) {
          uint64_t ap = a[ai];
          // The cost is the number of compared columns whose verdict is not equal; a cell that
          // differs only in format counts as much as a changed one.
          uint64_t cost = 0;
          for_held_columns(bp, ap, [&](size_t c) {
            if (verdict(before_cell(bp, columns_[c]), after_cell(ap, columns_[c])) !=
                ValueVerdict::equal)
              ++cost;
          });
          combinations_.push_back(Combination{cost, bi, ai});
        }
      }
      std::sort(combinations_.begin(), combinations_.end());
      // Greedy from the cheapest pairing. With costs b1-a1 0, b0-a1 1, b0-a0 2 and b1-a0 3, b1-a1
      // is taken, b0-a1 is skipped because a1 is gone, and b0-a0 follows.
      for (const Combination& c : combinations_) {
        if (taken_b_[c.b] || taken_a_[c.a]) continue;
        take(c.b, c.a);
      }
      return false;
    }
    // Above the limit the remaining rows pair by rank, and the surplus of the longer side stays
    // untaken for pair_key to record as removed or added.
    size_t n = std::min(rest_b_.size(), rest_a_.size());
    for (size_t i = 0; i < n; ++i) take(rest_b_[i], rest_a_[i]);
    std::string notice(kFileOrderNotice1);
    notice.append(result_.key_label(key));
    notice.append(kFileOrderNotice2);
    result_.notices.push_back(std::move(notice));
    return true;
  }

  // Equality of two after rows by text id. Columns past the longer row are empty in both, and
  // since by_after_ is sorted by position the walk can stop there.
  bool same_after(uint64_t x, uint64_t y) const {
    uint64_t cells = std::max(upload_.after.carried(x), upload_.after.carried(y));
    for (uint32_t c : by_after_) {
      if (columns_[c].after >= cells) break;
      if (after_cell(x, columns_[c]) != after_cell(y, columns_[c])) return false;
    }
    return true;
  }

  void record_pair(uint64_t key, uint64_t bp, uint64_t ap) {
    cells_.clear();
    bool changed = false;
    // Collects the differing cells in compared order. One changed cell makes the row modified; a
    // row whose differences are all of format is formatted.
    for_held_columns(bp, ap, [&](size_t i) {
      uint32_t before = before_cell(bp, columns_[i]);
      uint32_t after = after_cell(ap, columns_[i]);
      ValueVerdict v = verdict(before, after);
      if (v == ValueVerdict::equal) return;
      CellKind kind = v == ValueVerdict::formatted ? CellKind::formatted : CellKind::changed;
      changed = changed || kind == CellKind::changed;
      cells_.push_back(TableCellChange{static_cast<uint32_t>(i), before, after, kind});
    });
    // Unchanged pairs are counted but leave no row change.
    if (cells_.empty()) {
      ++result_.counts.unchanged;
      return;
    }
    RowStatus status = changed ? RowStatus::modified : RowStatus::formatted;
    ++(changed ? result_.counts.modified : result_.counts.formatted);
    // Counts rows, not cells: a row with three changed cells adds one. Counting comes before the
    // record_ test so that totals are complete even when rows are withheld.
    ++result_.counts.change_count;
    if (!record_) return;
    TableRowChange row;
    // Positions count from 0 inside the comparison and from 1 in the recorded rows.
    row.before_row = bp + 1;
    row.after_row = ap + 1;
    row.key = key;
    // Copied, because cells_ is emptied and refilled for the next pair.
    row.cells = cells_;
    row.status = status;
    result_.rows.push_back(std::move(row));
  }

  void record_unpaired(uint64_t key, uint64_t position, RowStatus status) {
    ++(status == RowStatus::removed ? result_.counts.removed : result_.counts.added);
    ++result_.counts.change_count;
    if (!record_) return;
    TableRowChange row;
    // Sets the row number of the side the row exists on and leaves the other at its default.
    if (status == RowStatus::removed) {
      row.before_row = position + 1;
    } else {
      row.after_row = position + 1;
    }
    row.key = key;
    row.status = status;
    result_.rows.push_back(std::move(row));
  }

  TableComparison& result_;
  const TableUpload& upload_;
  std::span<const ComparedColumn> columns_;
  bool record_;
  // One pairing of a before and an after row of a key (indices into its rows), by cost.
  struct Combination {
    uint64_t cost;
    size_t b, a;
    // Ties go to the earlier before row, then the earlier after row. No two combinations share
    // both indices, so the order, and with it the pairing, is fully determined.
    bool operator<(const Combination& o) const {
      return std::tie(cost, b, a) < std::tie(o.cost, o.b, o.a);
    }
  };
  // The key being paired, as indices into its before rows and its after rows.
  std::vector<std::pair<size_t, size_t>> pairs_;
  // Bytes, not bits: assigning a shorter bit vector clears its whole storage.
  std::vector<uint8_t> taken_b_;
  std::vector<uint8_t> taken_a_;
  std::vector<size_t> rest_b_;
  std::vector<size_t> rest_a_;
  std::vector<Combination> combinations_;
  std::vector<TableCellChange> cells_;
  static constexpr uint32_t kNoId = UINT32_MAX;
  uint32_t empty_id_ = kNoId;        // the id of the empty text, if any cell holds it
  std::vector<uint32_t> by_before_;  // compared columns by before position
  std::vector<uint32_t> by_after_;   // compared columns by after position
  // Scratch for held_columns; its contents last until the next call.
  std::vector<uint32_t> held_;
};

// The key's parts joined with U+0001, as the similarity search reads them.
KeyText fuzzy_text(const TableComparison& result, uint64_t key) {
  std::string bytes;
  for (size_t p = 0; p < result.key_width; ++p) {
    // The separator keeps the part boundary in the text, so parts "ab", "c" and "a", "bc" do not
    // read alike.
    if (p) bytes.push_back('\x01');
    bytes.append(result.key_part(key, p));
  }
  return make_key_text(std::move(bytes));
}

// Pairs keys found on one side only by similarity; gives each before key's partner.
std::unordered_map<uint64_t, uint64_t> fuzzy_pairs(TableComparison& result, const KeyedRows& before,
                                                   const KeyedRows& after, uint64_t key_count) {
  std::unordered_map<uint64_t, uint64_t> partner;
  std::vector<uint64_t> lone_before, lone_after;
  for (uint64_t k = 0; k < key_count; ++k) {
    bool b = before.count(k) > 0;
    bool a = after.count(k) > 0;
    if (b && !a) lone_before.push_back(k);
    if (a && !b) lone_after.push_back(k);
  }
  // Each lone before key is searched against all lone after keys, so the work grows with the
  // product of the two counts. Above the limit no fuzzy pairs are made and no notice is added.
  if (lone_before.empty() || lone_after.empty() || lone_before.size() > kFuzzyMaxUnmatchedKeys ||
      lone_after.size() > kFuzzyMaxUnmatchedKeys)
    return partner;
  // Both lists run parallel to the lone key lists, so a position returned by the search is also an
  // index into the matching key list.
  std::vector<KeyText> before_texts, after_texts;
  for (uint64_t k : lone_before) before_texts.push_back(fuzzy_text(result, k));
  for (uint64_t k : lone_after) after_texts.push_back(fuzzy_text(result, k));
  for (size_t i = 0; i < lone_before.size(); ++i) {
    std::optional<SimilarKey> j = best_similar_key(before_texts[i], after_texts);
    if (!j) continue;
    // The choice must be mutual. As an after key has at most one best before key, this also keeps
    // two before keys from claiming the same partner.
    std::optional<SimilarKey> back = best_similar_key(after_texts[j->position], before_texts);
    if (!back || back->position != i) continue;
    uint64_t b = lone_before[i];
    uint64_t a = lone_after[j->position];
    partner.emplace(b, a);
    std::string notice(kFuzzyPairNotice1);
    notice.append(result.key_label(b));
    notice.append(kFuzzyPairNotice2);
    notice.append(result.key_label(a));
    notice.append(kFuzzyPairNotice3);
    result.notices.push_back(std::move(notice));
  }
  return partner;
}

// Added and removed columns are found by name and listed in the header order of the file that has
// them. The sets hold views into the upload, while the report receives copies.
ColumnReport column_report(const TableUpload& upload, std::vector<std::string> common) {
  ColumnReport report;
  report.common = std::move(common);
  std::unordered_set<std::string_view> before_names(upload.before.columns.begin(),
                                                    upload.before.columns.end());
  std::unordered_set<std::string_view> after_names(upload.after.columns.begin(),
                                                   upload.after.columns.end());
  for (const std::string& name : upload.after.columns) {
    if (!before_names.count(name)) report.added_columns.push_back(name);
  }
  for (const std::string& name : upload.before.columns) {
    if (!after_names.count(name)) report.removed_columns.push_back(name);
  }
  std::unordered_set<std::string_view> seen;
  for (const auto* list : {&upload.before.renamed_columns, &upload.after.renamed_columns}) {
    for (const std::string& name : *list) {
      // A name renamed in both files is reported once, at its first appearance.
      if (seen.insert(name).second) report.renamed_by_collision.push_back(name);
    }
  }
  return report;
}

}  // namespace

std::string_view row_status_name(RowStatus status) {
  switch (status) {
    case RowStatus::added:
      return "added";
    case RowStatus::removed:
      return "removed";
    case RowStatus::modified:
      return "modified";
    case RowStatus::formatted:
      return "formatted";
  }
  // Reached only by a value outside the enumerators handled above.
  return "added";
}

// Joins the parts for display. Different keys can read the same when a part itself contains the
// separator, so keys are told apart by number, not by label.
std::string TableComparison::key_label(uint64_t key) const {
  std::string out;
  for (size_t p = 0; p < key_width; ++p) {
    if (p) out.append(" / ");
    out.append(key_part(key, p));
  }
  return out;
}

std::optional<size_t> resolve_column_position(std::span<const std::string> header,
                                              std::string_view reference) {
  // An exact header name wins over the letter reading: a column titled "B" is found by name even
  // if it is not the second one.
  for (size_t i = 0; i < header.size(); ++i) {
    if (header[i] == reference) return i;
  }
  // Without a letter `number` would stay 0, and the subtraction at the end would wrap around.
  if (reference.empty()) return std::nullopt;
  uint64_t number = 0;
  for (char c : reference) {
    uint64_t place;
    if (c >= 'A' && c <= 'Z') {
      // Letters count from 1, as in spreadsheet columns, in either case. "AB" gives 1 * 26 + 2 =
      // 28, which is position 27.
      place = static_cast<uint64_t>(c - 'A') + 1;
    } else if (c >= 'a' && c <= 'z') {
      place = static_cast<uint64_t>(c - 'a') + 1;
    } else {
      return std::nullopt;
    }
    // Tests before multiplying that number * 26 + place still fits in 64 bits; a longer reference
    // resolves to nothing.
    if (number > (UINT64_MAX - place) / 26) return std::nullopt;
    number = number * 26 + place;
  }
  if (number - 1 < header.size()) return static_cast<size_t>(number - 1);
  return std::nullopt;
}

Result<TableComparison> compare_tables(TableUpload upload) {
  const TableSide& before = upload.before;
  const TableSide& after = upload.after;

  // Excluded set: key and ignored columns, resolved on the before header, by name.
  std::unordered_set<std::string_view> excluded;
  for (const auto* list : {&upload.key_columns, &upload.ignored_columns}) {
    for (const std::string& reference : *list) {
      // References that resolve to nothing are passed over here; for key columns the later lookup
      // turns that into an error. A letter reference excludes the name it finds, so with "id" as
      // the first before column, "A" leaves out "id" wherever the after file has it.
      if (std::optional<size_t> p = resolve_column_position(before.columns, reference))
        excluded.insert(before.columns[*p]);
    }
  }

  // Common and compared columns.
  std::unordered_map<std::string_view, size_t> before_first = first_positions(before.columns);
  std::unordered_map<std::string_view, size_t> after_first = first_positions(after.columns);
  std::vector<std::string> common;
  for (const std::string& name : before.columns) {
    if (after_first.count(name)) common.push_back(name);
  }
  if (common.empty()) {
    std::string message(kNoCommonColumns);
    message.append(join(before.columns, ", "));
    message.append(" / 새 파일: ");
    message.append(join(after.columns, ", "));
    return error(std::move(message));
  }
  TableComparison result;
  std::vector<ComparedColumn> compared;
  for (const std::string& name : common) {
    if (excluded.count(name)) continue;
    auto b = before_first.find(name);
    auto a = after_first.find(name);
    VEMORA_CHECK(b != before_first.end(), "common before column");
    VEMORA_CHECK(a != after_first.end(), "common after column");
    // Filled in step with result.compared_columns, so a cell change's column number also finds the
    // column's name.
    compared.push_back(ComparedColumn{b->second, a->second});
    result.compared_columns.push_back(name);
  }

  // Key columns on each side, before side first.
  std::vector<size_t> before_keys, after_keys;
  // Each side resolves the references against its own header, so one key column may sit at
  // different positions. The first reference missing on either side ends the comparison.
  for (const auto& [side, positions] :
       {std::pair{&before, &before_keys}, std::pair{&after, &after_keys}}) {
    for (const std::string& reference : upload.key_columns) {
      std::optional<size_t> p = resolve_column_position(side->columns, reference);
      if (!p) return error(missing_key_column(reference));
      positions->push_back(*p);
    }
  }

  KeyBuilder keys(result, upload.texts, upload.key_columns.size());
  std::vector<uint64_t> before_row_keys = keys.key_rows(before, before_keys);
  // Read between the two calls, this counts the distinct before keys; numbers from here up belong
  // to keys found only on the after side.
  uint64_t before_key_count = keys.key_count();
  std::vector<uint64_t> after_row_keys = keys.key_rows(after, after_keys);
  uint64_t key_count = keys.key_count();
  KeyedRows before_rows = group_rows(before_row_keys, key_count);
  KeyedRows after_rows = group_rows(after_row_keys, key_count);
  // The grouped rows replace these lists, so their memory is released before the pairing.
  before_row_keys = {};
  after_row_keys = {};

  // Overlap test.
  uint64_t after_key_count = 0, shared = 0;
  for (uint64_t k = 0; k < key_count; ++k) {
    if (after_rows.count(k) == 0) continue;
    ++after_key_count;
    if (before_rows.count(k) > 0) ++shared;
  }
  // Overlap is measured against the side with fewer distinct keys, before any fuzzy pairing.
  // Before keys 1, 2, 3 and after keys 3, 4 share 1 of 2.
  uint64_t smaller = std::min(before_key_count, after_key_count);
  bool low = static_cast<double>(shared) < static_cast<double>(smaller) * kLowOverlapRatio;
  // With no keys on one side there is nothing to overlap, and rows are recorded as usual.
  // Otherwise low overlap withholds the row changes unless the upload allows it.
  bool record = !(low && smaller > 0 && !upload.allow_low_overlap);

  std::unordered_map<uint64_t, uint64_t> partner;
  std::vector<bool> paired_after_key;
  if (upload.fuzzy_keys) {
    partner = fuzzy_pairs(result, before_rows, after_rows, key_count);
    paired_after_key.assign(key_count, false);
    for (const auto& [b, a] : partner) paired_after_key[a] = true;
  }

  RowPairer pairer(result, upload, compared, record);
  for (uint64_t k = 0; k < key_count; ++k) {
    // These rows were or will be compared under their before partner; visiting them here as well
    // would report them a second time as added.
    if (!paired_after_key.empty() && paired_after_key[k]) continue;
    uint64_t after_key = k;
    if (!partner.empty()) {
      auto it = partner.find(k);
      if (it != partner.end()) after_key = it->second;
    }
    // Changes of a fuzzy pair are filed under the before key. A key missing on one side passes an
    // empty span, so its rows become removed or added.
    pairer.pair_key(k, before_rows.rows(k), after_rows.rows(after_key));
  }

  result.columns = column_report(upload, std::move(common));
  if (!result.columns.renamed_by_collision.empty()) result.notices.emplace_back(kRenamedNotice);
  if (record) {
    if (upload.first_page_size < result.counts.change_count) {
      result.notices.push_back("변경 " + std::to_string(result.counts.change_count) +
                               "개 중 처음 " + std::to_string(upload.first_page_size) +
                               "개를 담았습니다. 나머지는 페이지 요청으로 읽습니다.");
    }
  } else {
    // `smaller` cannot be 0 here, since record is false only when it is positive. The division
    // truncates: 1 shared key of 30 shows as 3.
    uint64_t percent = shared * 100 / smaller;
    result.notices.push_back("두 파일에 겹치는 항목이 거의 없습니다(공통 " +
                             std::to_string(percent) +
                             "%). 기준 열을 잘못 고르셨거나 서로 다른 자료일 수 있습니다.");
    result.low_overlap = LowOverlap{shared, before_key_count, after_key_count};
  }
  // Bounded by the rows actually stored, so it is 0 when low overlap withheld them.
  result.first_page_count =
      std::min<uint64_t>(upload.first_page_size, static_cast<uint64_t>(result.rows.size()));
  // Moved last because the key builder and the pairer read this table by reference. The recorded
  // cell changes hold ids into it, so the result must carry it along.
  result.texts = std::move(upload.texts);
  return result;
}

}  // namespace vemora
