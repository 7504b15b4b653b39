// The records that the workbook package reader hands to the rest of the engine: one
// worksheet cell, one shared string and one sheet of the sheet list.
#pragma once

#include <cstdint>
#include <string>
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

// One entry of the shared-string table.
struct SharedString {
  std::string text;
  uint64_t hash = kFnvOffsetBasis;
};

using SharedStringTable = std::vector<SharedString>;

// One sheet of the workbook, in workbook order.
struct SheetEntry {
  std::string name;
  std::string path;  // package path of the sheet's part, e.g. "xl/worksheets/sheet1.xml"
};

}  // namespace vemora
