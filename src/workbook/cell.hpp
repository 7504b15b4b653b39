// The records that the workbook package reader hands to the rest of the engine: one
// worksheet cell, the shared-string table and one sheet of the sheet list.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "support/fnv.hpp"

namespace vemora {

// Value type codes from a cell's "t" attribute.
enum : uint8_t {
  kValueTypeOther = 0,   // absent or any other text
  kValueTypeBool = 1,    // "b"
  kValueTypeNumber = 2,  // "n"
  kValueTypeShared = 3,  // "s"
  kValueTypeString = 4,  // "str" or "inlineStr"
  kValueTypeDate = 5,    // "d"
  kValueTypeError = 6,   // "e"
};

// The value type a code counts as when values are compared: a shared string and an inline
// or formula string with the same text hold the same value, so "s" counts as "str". Every
// other code is its own class (absent and "n" are told apart here; comparisons that treat
// them as one number type do so themselves).
inline uint8_t value_type_class(uint8_t code) {
  return code == kValueTypeString ? static_cast<uint8_t>(kValueTypeShared) : code;
}

// One worksheet cell from the cell stream.
struct Cell {
  std::string value;
  std::string formula;
  std::string formula_attributes;
  uint64_t value_hash = kFnvOffsetBasis;
  uint64_t formula_hash = kFnvOffsetBasis;
  uint32_t row = 0;     // 0-based
  uint32_t column = 0;  // 0-based
  uint32_t style = 0;
  bool has_value = false;
  bool has_formula = false;
  uint8_t value_type = kValueTypeOther;
};

// One entry of the shared-string table: its text and the FNV-1a hash of the bytes
// collected for it (the text may differ from them where invalid UTF-8 was replaced).
struct SharedString {
  std::string_view text;
  uint64_t hash = kFnvOffsetBasis;
};

// The shared-string table. Tables of millions of entries are common and hostile ones can
// hold tens of millions of empty entries, so every text lives in one arena and an empty
// entry costs a bit: an entry with a text or a hash other than that of no bytes takes its
// 8-byte hash and its text in the arena and its start in `starts_`; a bit per entry tells
// which entries have one, and a count per 64 entries finds their place in `starts_`.
// Views returned by operator[] stay valid until the table is changed or dropped.
class SharedStringTable {
 public:
  SharedStringTable() = default;
  // `count` empty entries.
  explicit SharedStringTable(size_t count) {
    for (size_t i = 0; i < count; ++i) push_back({}, kFnvOffsetBasis);
  }
  SharedStringTable(std::initializer_list<SharedString> entries) {
    for (const SharedString& entry : entries) push_back(entry.text, entry.hash);
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  SharedString operator[](size_t index) const {
    uint64_t bits = stored_[index >> 6];
    uint64_t bit = uint64_t{1} << (index & 63);
    if ((bits & bit) == 0) return SharedString{};
    size_t k = stored_before_[index >> 6] + static_cast<size_t>(std::popcount(bits & (bit - 1)));
    size_t begin = starts_[k];
    size_t end = k + 1 < starts_.size() ? starts_[k + 1] : arena_.size();
    uint64_t hash;
    std::memcpy(&hash, arena_.data() + begin, sizeof hash);
    begin += sizeof hash;
    return SharedString{std::string_view(arena_.data() + begin, end - begin), hash};
  }
  SharedString back() const { return (*this)[size() - 1]; }

  void push_back(std::string_view text, uint64_t hash);
  // Gives back the slack left by growth once the table is complete.
  void shrink_to_fit();
  // Bytes held on the heap, slack included.
  size_t memory_usage() const {
    return arena_.capacity() + starts_.capacity() * sizeof(uint64_t) +
           stored_.capacity() * sizeof(uint64_t) + stored_before_.capacity() * sizeof(uint64_t);
  }

 private:
  std::string arena_;
  std::vector<uint64_t> starts_;         // arena start of each entry stored there, in order
  std::vector<uint64_t> stored_;         // bit i % 64 of word i / 64: entry i is stored
  std::vector<uint64_t> stored_before_;  // per word: entries stored before its first entry
  size_t size_ = 0;
};

// One sheet of the workbook, in workbook order.
struct SheetEntry {
  std::string name;
  std::string path;  // package path of the sheet's part, e.g. "xl/worksheets/sheet1.xml"
};

}  // namespace vemora
