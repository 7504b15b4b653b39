#include "three_way/structural_shift.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "support/background_task.hpp"
#include "support/check.hpp"

namespace vemora {

namespace {

constexpr size_t kRowThreshold = 1;
constexpr size_t kColumnThreshold = 2;

static_assert(std::endian::native == std::endian::little, "StreamHash reads words little-endian");

// A hash of a byte sequence that does not depend on how the bytes are cut into pieces.
class StreamHash {
 public:
  void add(std::string_view bytes) {
    const char* p = bytes.data();
    size_t k = bytes.size();
    length_ += k;
    while (filled_ != 0 && k > 0) {
      take(static_cast<unsigned char>(*p++));
      --k;
    }
    while (k >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      mix(word);
      p += 8;
      k -= 8;
    }
    while (k > 0) {
      take(static_cast<unsigned char>(*p++));
      --k;
    }
  }
  uint64_t value() const {
    uint64_t h = state_ ^ (pending_ * 0xff51afd7ed558ccdULL) ^ length_;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
  }

 private:
  void take(unsigned char byte) {
    pending_ |= uint64_t{byte} << (8 * filled_);
    if (++filled_ == 8) {
      mix(pending_);
      pending_ = 0;
      filled_ = 0;
    }
  }
  void mix(uint64_t word) {
    state_ ^= word * 0x9E3779B97F4A7C15ULL;
    state_ = (state_ << 27 | state_ >> 37) * 0xbf58476d1ce4e5b9ULL;
  }
  uint64_t state_ = 0x243F6A8885A308D3ULL;
  uint64_t pending_ = 0;
  unsigned filled_ = 0;
  uint64_t length_ = 0;
};

struct TextSink {
  std::string& out;
  void add(std::string_view bytes) { out.append(bytes); }
};

// The signature bytes of one row go to `sink`: every cell of the row, left to right, its
// address moved to row 1 (as renumber_row moves it). A cell with content goes as written; a
// cell without content is spelled one way however it is written, as its start tag closed
// by "/>", so that `<c r="D5" s="1"/>`, `<c r="D5" s="1"></c>` and `<c r="D5" s="1"> </c>`
// sign alike. Whether a cell has content.
template <class Sink>
Result<bool> row_signature(std::string_view row, Sink& sink) {
  VEMORA_TRY_ASSIGN(uint32_t number, worksheet_row_number(row));
  bool content = false;
  ElementScan cells(row, "c");
  for (std::optional<Element> cell = cells.element(0); cell; cell = cells.element(cell->end)) {
    const std::string_view text = cell->text(row);
    // What of the cell goes into the signature (a prefix of its text), and what follows it.
    std::string_view piece = text;
    std::string_view close;
    if (cell_body_has_content(cell->body(row))) {
      content = true;
    } else {
      piece = cell->open_tag(row);
      if (piece.ends_with('/')) piece.remove_suffix(1);
      close = "/>";
    }
    std::optional<TagAttribute> r;
    if (number != 1) r = address_attribute(text);
    if (!r) {
      sink.add(piece);
      sink.add(close);
      continue;
    }
    // The trailing digits of the address become the row number 1. The address lies in the
    // start tag, which the piece holds whole.
    const std::string_view value = r->value;
    size_t keep = value.size();
    while (keep > 0 && value[keep - 1] >= '0' && value[keep - 1] <= '9') --keep;
    const size_t value_at = static_cast<size_t>(value.data() - text.data());
    VEMORA_CHECK(value_at + value.size() <= piece.size(), "the address lies in the start tag");
    sink.add(piece.substr(0, value_at + keep));
    sink.add("1");
    sink.add(piece.substr(value_at + value.size()));
    sink.add(close);
  }
  return content;
}

using HashedSignature = std::pair<uint32_t, uint64_t>;  // position, hash of the signature

// The base's signatures by hash, then position.
std::vector<std::pair<uint64_t, uint32_t>> by_hash(const std::vector<HashedSignature>& sigs) {
  std::vector<std::pair<uint64_t, uint32_t>> index;
  index.reserve(sigs.size());
  for (const auto& [position, hash] : sigs) index.emplace_back(hash, position);
  std::sort(index.begin(), index.end());
  return index;
}

}  // namespace

struct HashedRows {
  std::vector<uint32_t> positions;
  std::vector<HashedSignature> signatures;
  std::vector<std::pair<uint64_t, uint32_t>> index;
};

namespace {

Result<HashedRows> hash_rows(const SheetParts& sheet) {
  HashedRows axis;
  axis.positions.reserve(sheet.rows.size());
  for (const auto& [number, row] : sheet.rows) {
    axis.positions.push_back(number);
    StreamHash hash;
    VEMORA_TRY_ASSIGN(bool content, row_signature(row, hash));
    if (content) axis.signatures.emplace_back(number, hash.value());
  }
  return axis;
}

// Whether a row of one sheet and a row of another have byte-equal signatures.
class RowComparer {
 public:
  Result<bool> same(std::string_view x, std::string_view y) {
    // The signature is made of the row's text alone.
    if (x == y) return true;
    first_.clear();
    second_.clear();
    TextSink a{first_};
    TextSink b{second_};
    VEMORA_TRY(row_signature(x, a));
    VEMORA_TRY(row_signature(y, b));
    return first_ == second_;
  }

 private:
  std::string first_;
  std::string second_;
};

// The shift position of one axis, or nothing. `same(q, p)` tells whether base position q
// and side position p (both with a signature of one hash) hold byte-equal signatures.
template <class Same>
Result<std::optional<uint32_t>> find_shift(const std::vector<uint32_t>& base_positions,
                                           const std::vector<HashedSignature>& base_sigs,
                                           const std::vector<std::pair<uint64_t, uint32_t>>& index,
                                           const std::vector<uint32_t>& side_positions,
                                           const std::vector<HashedSignature>& side_sigs,
                                           size_t threshold, Same same) {
  if (base_positions.empty()) return std::optional<uint32_t>();
  const uint32_t last = base_positions.back();

  std::optional<uint32_t> first_changed;
  std::optional<uint32_t> first_moved;
  size_t moved = 0;
  auto base_sig = base_sigs.begin();
  auto side_sig = side_sigs.begin();
  for (uint32_t p : side_positions) {
    if (p > last) break;
    while (base_sig != base_sigs.end() && base_sig->first < p) ++base_sig;
    while (side_sig != side_sigs.end() && side_sig->first < p) ++side_sig;
    const bool b = base_sig != base_sigs.end() && base_sig->first == p;
    const bool s = side_sig != side_sigs.end() && side_sig->first == p;
    // Whether the base's signature at p is the side's.
    bool same_here = false;
    if (b && s && base_sig->second == side_sig->second) {
      VEMORA_TRY_ASSIGN(same_here, same(p, p));
    }
    const bool differ = b != s || (b && !same_here);
    if (differ && !first_changed) first_changed = p;
    // Past the threshold the count of moved positions no longer matters.
    if (s && moved < threshold && !same_here) {
      const uint64_t hash = side_sig->second;
      auto it = std::lower_bound(index.begin(), index.end(), std::make_pair(hash, uint32_t{0}));
      bool found = false;
      for (; it != index.end() && it->first == hash && !found; ++it) {
        if (it->second == p) continue;  // not equal: same_here is false
        VEMORA_TRY_ASSIGN(found, same(it->second, p));
      }
      if (found) {
        if (!first_moved) first_moved = p;
        ++moved;
      }
    }
  }

  std::optional<uint32_t> first_missing;
  if (side_positions.empty()) {
    first_missing = base_positions.front();
  } else {
    for (uint32_t p : base_positions) {
      if (!std::binary_search(side_positions.begin(), side_positions.end(), p)) {
        first_missing = p;
        break;
      }
    }
  }
  const bool appended = !side_positions.empty() && side_positions.back() > last;

  std::optional<uint32_t> at;
  auto consider = [&](std::optional<uint32_t> p) {
    if (p && (!at || *p < *at)) at = p;
  };
  if (moved > 0 && moved >= threshold) consider(first_moved);
  int signals = int(appended) + int(first_missing.has_value()) + int(first_changed.has_value());
  if (signals >= 2) {
    consider(first_changed);
    consider(first_missing);
  }
  return at;
}

}  // namespace

Result<AxisSignatures> row_signatures(const SheetParts& sheet) {
  AxisSignatures axis;
  axis.positions = sorted_row_numbers(sheet);
  for (const auto& [number, row] : sheet.rows) {
    std::string signature;
    TextSink sink{signature};
    VEMORA_TRY_ASSIGN(bool content, row_signature(row, sink));
    if (content) axis.signatures.emplace_back(number, std::move(signature));
  }
  return axis;
}

namespace {

// One cell with content of a column, borrowed from its row: its signature piece is the row
// number in decimal and 0x1F, then the cell's text before and after its address.
struct ColumnPiece {
  const char* cell;
  uint32_t size;
  uint32_t address_begin;
  uint32_t address_end;
  uint32_t row;
  uint32_t column;
};

// The bytes of one piece as three runs.
struct PieceRuns {
  char head[12];
  std::string_view runs[3];

  explicit PieceRuns(const ColumnPiece& piece) {
    char* end = std::to_chars(head, head + 10, piece.row).ptr;
    *end++ = '\x1F';
    runs[0] = std::string_view(head, static_cast<size_t>(end - head));
    runs[1] = std::string_view(piece.cell, piece.address_begin);
    runs[2] = std::string_view(piece.cell + piece.address_end, piece.size - piece.address_end);
  }
};

// A column's signature bytes, one run at a time: the pieces joined by 0x1E.
class ColumnBytes {
 public:
  ColumnBytes(const ColumnPiece* begin, const ColumnPiece* end) : next_(begin), end_(end) {}
  // The next run (empty ones included), or nothing at the end.
  std::optional<std::string_view> run() {
    for (;;) {
      if (current_ && run_ < 3) return current_->runs[run_++];
      if (next_ == end_) return std::nullopt;
      bool first = !current_.has_value();
      current_.emplace(*next_++);
      run_ = 0;
      if (!first) return std::string_view("\x1E", 1);
    }
  }

 private:
  const ColumnPiece* next_;
  const ColumnPiece* end_;
  std::optional<PieceRuns> current_;
  int run_ = 0;
};

// Compares two byte streams given as runs: <0, 0 or >0.
template <class Runs>
int compare_runs(Runs& x, Runs& y) {
  std::string_view a, b;
  bool a_end = false, b_end = false;
  for (;;) {
    while (!a_end && a.empty()) {
      std::optional<std::string_view> r = x.run();
      if (r)
        a = *r;
      else
        a_end = true;
    }
    while (!b_end && b.empty()) {
      std::optional<std::string_view> r = y.run();
      if (r)
        b = *r;
      else
        b_end = true;
    }
    if (a_end || b_end) return a_end == b_end ? 0 : (a_end ? -1 : 1);
    size_t n = std::min(a.size(), b.size());
    int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c;
    a.remove_prefix(n);
    b.remove_prefix(n);
  }
}

bool piece_less(const ColumnPiece& a, const ColumnPiece& b) {
  ColumnBytes x(&a, &a + 1);
  ColumnBytes y(&b, &b + 1);
  return compare_runs(x, y) < 0;
}

}  // namespace

struct HashedColumns {
  std::vector<uint32_t> positions;
  std::vector<HashedSignature> signatures;
  // The pieces of each column with content, together, in signature order.
  std::vector<ColumnPiece> pieces;
  // For each signature, its pieces: [first, second).
  std::vector<std::pair<size_t, size_t>> ranges;
  std::vector<std::pair<uint64_t, uint32_t>> index;

  ColumnBytes bytes(size_t signature) const {
    const auto& [begin, end] = ranges[signature];
    return ColumnBytes(pieces.data() + begin, pieces.data() + end);
  }
};

namespace {

Result<HashedColumns> hash_columns(const SheetParts& sheet) {
  // Rows in the byte order of their pieces' heads ("{row}" and 0x1F), so that the pieces
  // of each column come out sorted but for pieces of one row.
  struct Head {
    std::string_view row;
    uint32_t number;
    uint8_t size;
    char text[11];
  };
  std::vector<Head> heads;
  heads.reserve(sheet.rows.size());
  for (const auto& [number, row] : sheet.rows) {
    Head h;
    h.row = row;
    h.number = number;
    char* end = std::to_chars(h.text, h.text + 10, number).ptr;
    *end++ = '\x1F';
    h.size = static_cast<uint8_t>(end - h.text);
    heads.push_back(h);
  }
  std::sort(heads.begin(), heads.end(), [](const Head& a, const Head& b) {
    return std::string_view(a.text, a.size) < std::string_view(b.text, b.size);
  });

  HashedColumns axis;
  // Every column met; small column numbers are counted in place, others in the map.
  constexpr uint32_t kDense = 1u << 16;
  std::vector<uint8_t> dense_seen;
  std::unordered_map<uint32_t, bool> sparse_seen;
  std::vector<ColumnPiece> flat;
  {
    // Each piece is a cell with an end tag, which ends in "c>": counting those sizes the
    // list once.
    size_t end_tags = 0;
    for (const Head& h : heads) {
      for (size_t at = h.row.find('>'); at != std::string_view::npos; at = h.row.find('>', at + 1)) {
        if (at > 0 && h.row[at - 1] == 'c') ++end_tags;
      }
    }
    flat.reserve(end_tags);
  }
  for (const Head& h : heads) {
    ElementScan cells(h.row, "c");
    for (std::optional<Element> found = cells.element(0); found; found = cells.element(found->end)) {
      const std::string_view cell = found->text(h.row);
      std::optional<TagAttribute> address = address_attribute(cell);
      if (!address) return error("worksheet cell has no address");
      uint32_t column = parse_cell_ref(address->value).column;
      if (column < kDense) {
        if (column >= dense_seen.size()) {
          dense_seen.resize(std::max<size_t>(column + 1, std::min<size_t>(kDense, 64)));
        }
        dense_seen[column] = 1;
      } else {
        sparse_seen[column] = true;
      }
      if (!cell_body_has_content(found->body(h.row))) continue;
      VEMORA_CHECK(cell.size() <= UINT32_MAX, "a cell is smaller than 4 GiB");
      flat.push_back(ColumnPiece{cell.data(), static_cast<uint32_t>(cell.size()),
                                 static_cast<uint32_t>(address->begin),
                                 static_cast<uint32_t>(address->end), h.number, column});
    }
  }
  for (uint32_t c = 0; c < dense_seen.size(); ++c) {
    if (dense_seen[c]) axis.positions.push_back(c);
  }
  for (const auto& [column, seen] : sparse_seen) axis.positions.push_back(column);
  std::sort(axis.positions.begin(), axis.positions.end());

  // The pieces by column, each column's in the order met: a counting sort that moves the
  // pieces in place.
  auto slot = [&](uint32_t column) {
    return static_cast<size_t>(
        std::lower_bound(axis.positions.begin(), axis.positions.end(), column) -
        axis.positions.begin());
  };
  std::vector<size_t> starts(axis.positions.size() + 1, 0);
  for (const ColumnPiece& piece : flat) ++starts[slot(piece.column) + 1];
  for (size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
  {
    VEMORA_CHECK(flat.size() <= UINT32_MAX, "fewer than 2^32 pieces");
    std::vector<uint32_t> destination(flat.size());
    std::vector<size_t> next(starts.begin(), starts.end() - 1);
    for (size_t k = 0; k < flat.size(); ++k) {
      destination[k] = static_cast<uint32_t>(next[slot(flat[k].column)]++);
    }
    for (size_t i = 0; i < flat.size(); ++i) {
      while (destination[i] != i) {
        uint32_t j = destination[i];
        std::swap(flat[i], flat[j]);
        std::swap(destination[i], destination[j]);
      }
    }
  }
  axis.pieces = std::move(flat);

  for (size_t k = 0; k < axis.positions.size(); ++k) {
    size_t begin = starts[k];
    size_t end = starts[k + 1];
    if (begin == end) continue;
    // Pieces of one row (a row that names a column twice) by their bytes.
    for (size_t i = begin; i < end;) {
      size_t j = i + 1;
      while (j < end && axis.pieces[j].row == axis.pieces[i].row) ++j;
      if (j - i > 1) {
        std::sort(axis.pieces.begin() + static_cast<ptrdiff_t>(i),
                  axis.pieces.begin() + static_cast<ptrdiff_t>(j), piece_less);
      }
      i = j;
    }
    axis.ranges.emplace_back(begin, end);
    StreamHash hash;
    ColumnBytes bytes = axis.bytes(axis.ranges.size() - 1);
    while (std::optional<std::string_view> run = bytes.run()) hash.add(*run);
    axis.signatures.emplace_back(axis.positions[k], hash.value());
  }
  return axis;
}

// The signature number of a position that has one.
size_t signature_at(const std::vector<HashedSignature>& sigs, uint32_t position) {
  auto it = std::lower_bound(sigs.begin(), sigs.end(), HashedSignature{position, 0});
  VEMORA_CHECK(it != sigs.end() && it->first == position, "position has a signature");
  return static_cast<size_t>(it - sigs.begin());
}

}  // namespace

Result<AxisSignatures> column_signatures(const SheetParts& sheet) {
  VEMORA_TRY_ASSIGN(HashedColumns hashed, hash_columns(sheet));
  AxisSignatures axis;
  axis.positions = hashed.positions;
  for (size_t k = 0; k < hashed.signatures.size(); ++k) {
    std::string signature;
    ColumnBytes bytes = hashed.bytes(k);
    while (std::optional<std::string_view> run = bytes.run()) signature.append(*run);
    axis.signatures.emplace_back(hashed.signatures[k].first, std::move(signature));
  }
  return axis;
}

BaseSheetShifts::BaseSheetShifts(const SheetParts& base) : base_(base) {}
BaseSheetShifts::~BaseSheetShifts() = default;

Result<std::optional<StructuralShift>> BaseSheetShifts::detect(std::string_view part,
                                                               const SheetParts& side,
                                                               std::string_view side_label) {
  return detect_with(part, side, side_label, nullptr);
}

Result<std::pair<std::optional<StructuralShift>, std::optional<StructuralShift>>>
BaseSheetShifts::detect_both(std::string_view part, const SheetParts& ours,
                             const SheetParts& theirs) {
  // Theirs' rows are reduced while ours is looked at.
  BackgroundTask<Result<HashedRows>> theirs_rows([&] { return hash_rows(theirs); });
  VEMORA_TRY_ASSIGN(std::optional<StructuralShift> ours_shift,
                    detect_with(part, ours, "ours", nullptr));
  Result<HashedRows> rows = theirs_rows.take();
  VEMORA_TRY_ASSIGN(std::optional<StructuralShift> theirs_shift,
                    detect_with(part, theirs, "theirs", &rows));
  return std::make_pair(std::move(ours_shift), std::move(theirs_shift));
}

Result<std::optional<StructuralShift>> BaseSheetShifts::detect_with(
    std::string_view part, const SheetParts& side, std::string_view side_label,
    Result<HashedRows>* side_rows_ready) {
  auto shift = [&](const char* axis, uint32_t at) {
    return std::optional<StructuralShift>(
        StructuralShift{std::string(part), std::string(side_label), axis, at});
  };
  {
    Result<HashedRows> side_result = HashedRows{};
    if (!rows_) {
      // The base is reduced beside the side; its faults come first.
      BackgroundTask<Result<HashedRows>> base_task([&] {
        Result<HashedRows> built = hash_rows(base_);
        if (built.ok()) built->index = by_hash(built->signatures);
        return built;
      });
      side_result = side_rows_ready ? std::move(*side_rows_ready) : hash_rows(side);
      VEMORA_TRY_ASSIGN(HashedRows built, base_task.take());
      rows_ = std::make_unique<HashedRows>(std::move(built));
    } else {
      side_result = side_rows_ready ? std::move(*side_rows_ready) : hash_rows(side);
    }
    VEMORA_TRY_ASSIGN(HashedRows side_rows, std::move(side_result));
    RowComparer rows;
    auto same = [&](uint32_t q, uint32_t p) {
      return rows.same(base_.rows.at(q), side.rows.at(p));
    };
    VEMORA_TRY_ASSIGN(std::optional<uint32_t> at,
                      find_shift(rows_->positions, rows_->signatures, rows_->index,
                                 side_rows.positions, side_rows.signatures, kRowThreshold, same));
    if (at) return shift("row", *at);
  }
  Result<HashedColumns> side_result = HashedColumns{};
  if (!columns_) {
    BackgroundTask<Result<HashedColumns>> base_task([&] {
      Result<HashedColumns> built = hash_columns(base_);
      if (built.ok()) built->index = by_hash(built->signatures);
      return built;
    });
    side_result = hash_columns(side);
    VEMORA_TRY_ASSIGN(HashedColumns built, base_task.take());
    columns_ = std::make_unique<HashedColumns>(std::move(built));
  } else {
    side_result = hash_columns(side);
  }
  VEMORA_TRY_ASSIGN(HashedColumns side_columns, std::move(side_result));
  auto same = [&](uint32_t q, uint32_t p) -> Result<bool> {
    ColumnBytes x = columns_->bytes(signature_at(columns_->signatures, q));
    ColumnBytes y = side_columns.bytes(signature_at(side_columns.signatures, p));
    return compare_runs(x, y) == 0;
  };
  VEMORA_TRY_ASSIGN(
      std::optional<uint32_t> at,
      find_shift(columns_->positions, columns_->signatures, columns_->index, side_columns.positions,
                 side_columns.signatures, kColumnThreshold, same));
  if (at) return shift("column", *at);
  return std::optional<StructuralShift>();
}

Result<std::optional<StructuralShift>> detect_structural_shift(std::string_view part,
                                                               const SheetParts& base,
                                                               const SheetParts& side,
                                                               std::string_view side_label) {
  return BaseSheetShifts(base).detect(part, side, side_label);
}

}  // namespace vemora
