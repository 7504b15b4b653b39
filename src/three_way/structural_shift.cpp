#include "three_way/structural_shift.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "support/check.hpp"

namespace vemora {

namespace {

constexpr std::string_view kContent = "</c>";

struct Axis {
  const char* name;
  Result<AxisSignatures> (*build)(const SheetParts&);
  size_t threshold;
};

constexpr Axis kAxes[] = {
    {"row", row_signatures, 1},
    {"column", column_signatures, 2},
};

// The shift position of one axis, or nothing.
std::optional<uint32_t> find_shift(const AxisSignatures& base, const AxisSignatures& side,
                                   size_t threshold) {
  if (base.positions.empty()) return std::nullopt;
  const uint32_t last = base.positions.back();

  // Signature text to the base positions that hold it, ascending.
  std::unordered_map<std::string_view, std::vector<uint32_t>> index;
  index.reserve(base.signatures.size());
  for (const auto& [position, signature] : base.signatures) index[signature].push_back(position);

  std::optional<uint32_t> first_changed;
  std::optional<uint32_t> first_moved;
  size_t moved = 0;
  auto base_sig = base.signatures.begin();
  auto side_sig = side.signatures.begin();
  for (uint32_t p : side.positions) {
    if (p > last) break;
    while (base_sig != base.signatures.end() && base_sig->first < p) ++base_sig;
    while (side_sig != side.signatures.end() && side_sig->first < p) ++side_sig;
    const std::string* b =
        base_sig != base.signatures.end() && base_sig->first == p ? &base_sig->second : nullptr;
    const std::string* s =
        side_sig != side.signatures.end() && side_sig->first == p ? &side_sig->second : nullptr;
    bool differ = (b == nullptr) != (s == nullptr) || (b != nullptr && *b != *s);
    if (differ && !first_changed) first_changed = p;
    if (s != nullptr) {
      auto it = index.find(*s);
      if (it != index.end() && !std::binary_search(it->second.begin(), it->second.end(), p)) {
        if (!first_moved) first_moved = p;
        ++moved;
      }
    }
  }

  std::optional<uint32_t> first_missing;
  if (side.positions.empty()) {
    first_missing = base.positions.front();
  } else {
    for (uint32_t p : base.positions) {
      if (!std::binary_search(side.positions.begin(), side.positions.end(), p)) {
        first_missing = p;
        break;
      }
    }
  }
  const bool appended = !side.positions.empty() && side.positions.back() > last;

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
  for (uint32_t number : axis.positions) {
    VEMORA_TRY_ASSIGN(std::string renumbered, renumber_row(sheet.rows.at(number), 1));
    std::string signature;
    signature.reserve(renumbered.size());
    for_each_match(WorksheetPattern::cell, renumbered,
                   [&](const PatternMatch& cell) { signature.append(cell.text); });
    if (signature.find(kContent) != std::string::npos) {
      axis.signatures.emplace_back(number, std::move(signature));
    }
  }
  return axis;
}

namespace {

// One piece of a column signature, held as views: the row number in decimal and 0x1F,
// then the cell's text before and after its address.
struct ColumnPiece {
  uint32_t column;
  uint8_t head_size;
  char head[11];
  std::string_view before;
  std::string_view after;

  // The piece's bytes compared with another's, as if each were one text.
  static bool less(const ColumnPiece& a, const ColumnPiece& b) {
    std::string_view x[3] = {std::string_view(a.head, a.head_size), a.before, a.after};
    std::string_view y[3] = {std::string_view(b.head, b.head_size), b.before, b.after};
    size_t i = 0, j = 0, xi = 0, yj = 0;
    for (;;) {
      while (i < 3 && xi == x[i].size()) ++i, xi = 0;
      while (j < 3 && yj == y[j].size()) ++j, yj = 0;
      if (i == 3 || j == 3) return i == 3 && j != 3;
      size_t n = std::min(x[i].size() - xi, y[j].size() - yj);
      int c = std::memcmp(x[i].data() + xi, y[j].data() + yj, n);
      if (c != 0) return c < 0;
      xi += n;
      yj += n;
    }
  }
};

}  // namespace

Result<AxisSignatures> column_signatures(const SheetParts& sheet) {
  // The pieces of each column, in the order the rows are visited.
  std::unordered_map<uint32_t, std::vector<ColumnPiece>> by_column;
  std::optional<std::string> failure;
  // Rows in the byte order of their pieces' heads ("{row}" and 0x1F), so that the pieces
  // of each column come out sorted but for pieces of one row.
  struct Head {
    const std::string* row;
    uint8_t size;
    char text[11];
  };
  std::vector<Head> heads;
  heads.reserve(sheet.rows.size());
  for (const auto& [number, row] : sheet.rows) {
    Head h;
    h.row = &row;
    char* end = std::to_chars(h.text, h.text + 10, number).ptr;
    *end++ = '\x1F';
    h.size = static_cast<uint8_t>(end - h.text);
    heads.push_back(h);
  }
  std::sort(heads.begin(), heads.end(), [](const Head& a, const Head& b) {
    return std::string_view(a.text, a.size) < std::string_view(b.text, b.size);
  });
  for (const Head& h : heads) {
    const char* head = h.text;
    const uint8_t head_size = h.size;
    for_each_match(WorksheetPattern::cell, *h.row, [&](const PatternMatch& cell) {
      if (failure) return;
      std::optional<PatternMatch> address = find_match(WorksheetPattern::address, cell.text);
      if (!address) {
        failure = "worksheet cell has no address";
        return;
      }
      uint32_t column = parse_cell_ref(*address->groups[0]).column;
      std::vector<ColumnPiece>& pieces = by_column[column];
      if (cell.text.find(kContent) == std::string_view::npos) return;
      ColumnPiece piece;
      piece.column = column;
      piece.head_size = head_size;
      std::memcpy(piece.head, head, head_size);
      piece.before = cell.text.substr(0, address->begin);
      piece.after = cell.text.substr(address->end);
      pieces.push_back(piece);
    });
    if (failure) return error(*failure);
  }
  AxisSignatures axis;
  axis.positions.reserve(by_column.size());
  for (const auto& [column, pieces] : by_column) axis.positions.push_back(column);
  std::sort(axis.positions.begin(), axis.positions.end());

  for (uint32_t column : axis.positions) {
    std::vector<ColumnPiece>& pieces = by_column[column];
    if (pieces.empty()) continue;
    // Pieces of one row (a row that names a column twice) by their bytes.
    size_t bytes = 0;
    for (size_t i = 0; i < pieces.size();) {
      size_t end = i + 1;
      while (end < pieces.size() && std::string_view(pieces[end].head, pieces[end].head_size) ==
                                        std::string_view(pieces[i].head, pieces[i].head_size)) {
        ++end;
      }
      if (end - i > 1) std::sort(pieces.begin() + i, pieces.begin() + end, ColumnPiece::less);
      i = end;
    }
    for (const ColumnPiece& piece : pieces) {
      bytes += piece.head_size + piece.before.size() + piece.after.size() + 1;
    }
    std::string signature;
    signature.reserve(bytes);
    for (size_t k = 0; k < pieces.size(); ++k) {
      if (k > 0) signature.push_back('\x1E');
      signature.append(pieces[k].head, pieces[k].head_size);
      signature.append(pieces[k].before);
      signature.append(pieces[k].after);
    }
    axis.signatures.emplace_back(column, std::move(signature));
    std::vector<ColumnPiece>().swap(pieces);
  }
  return axis;
}

BaseSheetShifts::BaseSheetShifts(const SheetParts& base) : base_(base) {}
BaseSheetShifts::~BaseSheetShifts() = default;

Result<std::optional<StructuralShift>> BaseSheetShifts::detect(std::string_view part,
                                                               const SheetParts& side,
                                                               std::string_view side_label) {
  for (size_t i = 0; i < std::size(kAxes); ++i) {
    const Axis& axis = kAxes[i];
    if (!axes_[i]) {
      VEMORA_TRY_ASSIGN(AxisSignatures built, axis.build(base_));
      axes_[i] = std::move(built);
    }
    VEMORA_TRY_ASSIGN(AxisSignatures side_axis, axis.build(side));
    if (std::optional<uint32_t> at = find_shift(*axes_[i], side_axis, axis.threshold)) {
      return std::optional<StructuralShift>(
          StructuralShift{std::string(part), std::string(side_label), axis.name, *at});
    }
  }
  return std::optional<StructuralShift>();
}

Result<std::optional<StructuralShift>> detect_structural_shift(std::string_view part,
                                                               const SheetParts& base,
                                                               const SheetParts& side,
                                                               std::string_view side_label) {
  return BaseSheetShifts(base).detect(part, side, side_label);
}

}  // namespace vemora
