// The change kinds of a comparison, in one table: a record's kind is the text of one of
// its entries, and the difference summary counts the records of each kind under that same
// text as its key, in the table's order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vemora {

// The kinds by their place in the table (also their code in a packed record).
enum class ChangeKind : uint8_t {
  kEntered,
  kCalculated,
  kFormula,
  kStructure,
  kRowInserted,
  kRowDeleted,
  kColumnInserted,
  kColumnDeleted,
  kName,
  kComment,
  kHyperlink,
  kMacro,
  kConnection,
  kFormat,
  kProtection,
};
inline constexpr size_t kChangeKindCount = 15;

// The text of each kind, by ChangeKind: the record's "kind" and its difference-summary key.
inline constexpr std::array<std::string_view, kChangeKindCount> kChangeKindTexts = {
    "entered",    "calculated",     "formula",       "structure", "rowInserted",
    "rowDeleted", "columnInserted", "columnDeleted", "name",      "comment",
    "hyperlink",  "macro",          "connection",    "format",    "protection",
};

constexpr std::string_view change_kind_text(ChangeKind kind) {
  return kChangeKindTexts[static_cast<size_t>(kind)];
}

// The kind whose text is `text`; nothing for any other text.
constexpr std::optional<ChangeKind> change_kind_of(std::string_view text) {
  for (size_t i = 0; i < kChangeKindCount; ++i) {
    if (kChangeKindTexts[i] == text) return static_cast<ChangeKind>(i);
  }
  return std::nullopt;
}

// The kinds as the texts that records carry.
namespace kind {
inline constexpr std::string_view kEntered = change_kind_text(ChangeKind::kEntered);
inline constexpr std::string_view kCalculated = change_kind_text(ChangeKind::kCalculated);
inline constexpr std::string_view kFormula = change_kind_text(ChangeKind::kFormula);
inline constexpr std::string_view kFormat = change_kind_text(ChangeKind::kFormat);
inline constexpr std::string_view kStructure = change_kind_text(ChangeKind::kStructure);
inline constexpr std::string_view kRowInserted = change_kind_text(ChangeKind::kRowInserted);
inline constexpr std::string_view kRowDeleted = change_kind_text(ChangeKind::kRowDeleted);
inline constexpr std::string_view kColumnInserted = change_kind_text(ChangeKind::kColumnInserted);
inline constexpr std::string_view kColumnDeleted = change_kind_text(ChangeKind::kColumnDeleted);
inline constexpr std::string_view kProtection = change_kind_text(ChangeKind::kProtection);
inline constexpr std::string_view kComment = change_kind_text(ChangeKind::kComment);
inline constexpr std::string_view kHyperlink = change_kind_text(ChangeKind::kHyperlink);
inline constexpr std::string_view kMacro = change_kind_text(ChangeKind::kMacro);
inline constexpr std::string_view kName = change_kind_text(ChangeKind::kName);
inline constexpr std::string_view kConnection = change_kind_text(ChangeKind::kConnection);
}  // namespace kind

// The number of records of each kind.
struct DifferenceSummary {
  std::array<uint64_t, kChangeKindCount> counts{};

  uint64_t& operator[](ChangeKind kind) { return counts[static_cast<size_t>(kind)]; }
  uint64_t operator[](ChangeKind kind) const { return counts[static_cast<size_t>(kind)]; }

  DifferenceSummary& operator+=(const DifferenceSummary& other) {
    for (size_t i = 0; i < kChangeKindCount; ++i) counts[i] += other.counts[i];
    return *this;
  }
};

}  // namespace vemora
