#include "three_way/structural_shift.hpp"

#include <algorithm>
#include <map>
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
    for_each_match(WorksheetPattern::cell, renumbered,
                   [&](const PatternMatch& cell) { signature.append(cell.text); });
    if (signature.find(kContent) != std::string::npos) {
      axis.signatures.emplace_back(number, std::move(signature));
    }
  }
  return axis;
}

Result<AxisSignatures> column_signatures(const SheetParts& sheet) {
  std::map<uint32_t, std::vector<std::string>> pieces;
  std::optional<std::string> failure;
  for (uint32_t number : sorted_row_numbers(sheet)) {
    const std::string row_number = std::to_string(number);
    for_each_match(WorksheetPattern::cell, sheet.rows.at(number), [&](const PatternMatch& cell) {
      if (failure) return;
      std::optional<PatternMatch> address = find_match(WorksheetPattern::address, cell.text);
      if (!address) {
        failure = "worksheet cell has no address";
        return;
      }
      std::vector<std::string>& column = pieces[parse_cell_ref(*address->groups[0]).column];
      if (cell.text.find(kContent) == std::string_view::npos) return;
      std::string piece;
      piece.reserve(row_number.size() + 1 + cell.text.size());
      piece.append(row_number);
      piece.push_back('\x1F');
      piece.append(cell.text.substr(0, address->begin));
      piece.append(cell.text.substr(address->end));
      column.push_back(std::move(piece));
    });
    if (failure) return error(*failure);
  }
  AxisSignatures axis;
  axis.positions.reserve(pieces.size());
  for (auto& [column, texts] : pieces) {
    axis.positions.push_back(column);
    if (texts.empty()) continue;
    std::sort(texts.begin(), texts.end());
    std::string signature;
    for (size_t i = 0; i < texts.size(); ++i) {
      if (i > 0) signature.push_back('\x1E');
      signature.append(texts[i]);
    }
    axis.signatures.emplace_back(column, std::move(signature));
  }
  return axis;
}

Result<std::optional<StructuralShift>> detect_structural_shift(std::string_view part,
                                                               const SheetParts& base,
                                                               const SheetParts& side,
                                                               std::string_view side_label) {
  for (const Axis& axis : kAxes) {
    VEMORA_TRY_ASSIGN(AxisSignatures base_axis, axis.build(base));
    VEMORA_TRY_ASSIGN(AxisSignatures side_axis, axis.build(side));
    if (std::optional<uint32_t> at = find_shift(base_axis, side_axis, axis.threshold)) {
      return std::optional<StructuralShift>(
          StructuralShift{std::string(part), std::string(side_label), axis.name, *at});
    }
  }
  return std::optional<StructuralShift>();
}

}  // namespace vemora
