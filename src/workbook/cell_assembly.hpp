// What the cell stream's two ways of reading a cell share: the event path in
// cell_stream.cpp, which takes any markup, and the whole-cell reader in
// whole_cell_reader.cpp, which takes the usual shapes straight from the reader's buffer.
// Both read attributes through the plain scanners here and finish a cell through
// finish_cell, so a cell reads the same whichever way it is taken.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/result.hpp"
#include "support/xml_reader.hpp"
#include "workbook/cell.hpp"
#include "workbook/cell_stream.hpp"
#include "workbook/shared_strings.hpp"

namespace vemora::cell_assembly {

// The local name of an attribute key; keys of one byte are their own local name.
inline std::string_view attribute_local_name(std::string_view key) {
  return key.size() == 1 ? key : xml::local_name(key);
}

// Attributes of a plain "c" tag (the usual "r", "s", "t" and a few more) in one pass.
inline constexpr size_t kPlainCellAttributes = 8;

// Bytes of an attribute name of the usual shape: ASCII letters, digits, ':', '_', '-', '.'.
inline constexpr auto kKeyByte = [] {
  std::array<bool, 256> table{};
  for (int c = 'a'; c <= 'z'; ++c) table[static_cast<size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<size_t>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) table[static_cast<size_t>(c)] = true;
  for (char c : {':', '_', '-', '.'}) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

// 1 to 9 ASCII digits without a sign; false for anything else.
inline bool parse_plain_u32(const char* p, const char* e, uint32_t& value) {
  size_t n = static_cast<size_t>(e - p);
  if (n == 0 || n > 9) return false;
  uint32_t v = 0;
  for (; p < e; ++p) {
    unsigned digit = static_cast<unsigned char>(*p) - '0';
    if (digit > 9) return false;
    v = v * 10 + digit;
  }
  value = v;
  return true;
}

// A reference of the usual shape: 1 to 6 ASCII letters of either case, then 1 to 9
// digits, row not 0. False for anything else, which the full parser takes.
inline bool parse_plain_reference(std::string_view text, CellReader::OpenCell& cell) {
  const char* p = text.data();
  const char* e = p + text.size();
  uint32_t column = 0;
  while (p < e) {
    // Upper and lower case letters both land on 'a'..'z'; no other byte does.
    unsigned place = (static_cast<unsigned char>(*p) | 0x20u) - 'a';
    if (place > 25) break;
    column = column * 26 + place + 1;
    ++p;
  }
  size_t letters = static_cast<size_t>(p - text.data());
  uint32_t row = 0;
  if (letters == 0 || letters > 6 || !parse_plain_u32(p, e, row) || row == 0) return false;
  cell.row = row - 1;
  cell.column = column - 1;
  return true;
}

// The attributes of a "c" tag in one pass when they are written the usual way: each one
// blanks, a simple name, "=", a quoted value followed by a blank or the end; no repeated
// name, at most kPlainCellAttributes, and an "r" and "s" of the usual shape. False for
// anything else (`cell` then holds partial results): the full path gives the same outcome
// for every list this one accepts, and the exact error texts for the rest.
inline bool read_plain_cell_attributes(std::string_view attrs, CellReader::OpenCell& cell) {
  const char* p = attrs.data();
  const char* e = p + attrs.size();
  // Names seen so far, for the repeat check; left uninitialised past `count`.
  const char* key_data[kPlainCellAttributes];
  size_t key_size[kPlainCellAttributes];
  size_t count = 0;
  bool has_reference = false;
  for (;;) {
    while (p < e && is_blank(*p)) ++p;
    if (p == e) break;
    if (count == kPlainCellAttributes) return false;
    const char* key_begin = p;
    while (p < e && kKeyByte[static_cast<unsigned char>(*p)]) ++p;
    std::string_view key(key_begin, static_cast<size_t>(p - key_begin));
    if (key.empty() || e - p < 2 || p[0] != '=' || (p[1] != '"' && p[1] != '\'')) return false;
    char quote = p[1];
    const char* value_begin = p + 2;
    const char* value_end = value_begin;
    while (value_end < e && *value_end != quote) ++value_end;
    if (value_end == e) return false;
    p = value_end + 1;
    if (p < e && !is_blank(*p)) return false;
    for (size_t i = 0; i < count; ++i) {
      if (key_size[i] == key.size() && std::memcmp(key_data[i], key.data(), key.size()) == 0) {
        return false;
      }
    }
    key_data[count] = key.data();
    key_size[count] = key.size();
    ++count;
    std::string_view name = attribute_local_name(key);
    if (name.size() != 1) continue;
    const char* value = value_begin;
    switch (name[0]) {
      case 'r':
        if (!parse_plain_reference(std::string_view(value, static_cast<size_t>(value_end - value)),
                                   cell)) {
          return false;
        }
        has_reference = true;
        break;
      case 's':
        if (!parse_plain_u32(value, value_end, cell.style)) return false;
        break;
      case 't':
        cell.value_type =
            value_type_code(std::string_view(value, static_cast<size_t>(value_end - value)));
        break;
      default:
        break;
    }
  }
  return has_reference;
}

// What a cell holds between its tags, as finish_cell takes it.
struct CellContent {
  std::string_view value;    // raw bytes of the value text
  std::string_view formula;  // raw bytes of the formula text
  // The "t" and "si" of "f" as text; a null data() stands for an absent attribute (an
  // empty value present points into the markup or a string, never to null).
  std::string_view formula_type;
  std::string_view shared_index;
  std::string_view formula_attributes;
};

// `out` as a cell with the given attributes and no value or formula yet.
void start_output(const CellReader::OpenCell& cell, Cell& out);

// Completes a cell into `out`: the value with its shared string looked up, the formula
// with a shared formula recorded or expanded, and both hashes. Errors: "shared string
// index is out of bounds", the shared formula texts of next_cell, and parse_u32_field's.
Status finish_cell(const CellReader::OpenCell& cell, const CellContent& content, CellReader& state,
                   const SharedStringTable& strings, Cell& out);

}  // namespace vemora::cell_assembly
