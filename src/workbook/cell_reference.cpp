/*
 * Converts between A1 text and 0-based positions, counting from 1 internally and shifting by one
 * at the edges. Parsing folds the letters into a column, then reads the row in a short digit loop,
 * leaving whatever that loop cannot settle to parse_u32_field. Printing runs the other way through
 * one letter writer that the string functions wrap. No state is kept between calls.
 */
#include "workbook/cell_reference.hpp"

#include <cstring>
#include <optional>

#include "support/utf8.hpp"

namespace vemora {

namespace {
constexpr const char* kInvalidReference = "invalid cell reference";
}

Result<uint32_t> parse_u32_field(std::string_view bytes) {
  // ASCII text is UTF-8; only other bytes need the full check (whose text comes first).
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      if (auto fault = utf8_error(bytes)) return error(std::move(*fault));
      break;
    }
  }
  if (bytes.empty()) return error("cannot parse integer from empty string");
  size_t i = 0;
  if (bytes[0] == '+') {
    i = 1;
    if (bytes.size() == 1) return error("invalid digit found in string");
  }
  uint64_t value = 0;
  for (; i < bytes.size(); ++i) {
    unsigned digit = static_cast<unsigned char>(bytes[i]) - '0';
    if (digit > 9) return error("invalid digit found in string");
    // The limit is tested after each digit, so value is at most UINT32_MAX here and this step
    // cannot wrap 64 bits, however long the input.
    value = value * 10 + digit;
    if (value > UINT32_MAX) return error("number too large to fit in target type");
  }
  return static_cast<uint32_t>(value);
}

Result<CellPosition> parse_cell_reference(std::string_view text) {
  uint32_t column = 0;
  size_t i = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    uint32_t place;
    if (c >= 'A' && c <= 'Z') {
      place = static_cast<uint32_t>(c - 'A' + 1);
    } else if (c >= 'a' && c <= 'z') {
      place = static_cast<uint32_t>(c - 'a' + 1);
    } else {
      break;
    }
    uint64_t next = static_cast<uint64_t>(column) * 26 + place;
    if (next > UINT32_MAX) return error("cell column overflow");
    column = static_cast<uint32_t>(next);
  }
  if (i == 0 || i == text.size()) return error(kInvalidReference);
  // Plain digits are by far the common case; anything else takes the full parser and its
  // error texts.
  uint64_t row = 0;
  size_t digits = text.size() - i;
  bool plain = digits <= 9;
  for (size_t k = i; plain && k < text.size(); ++k) {
    unsigned d = static_cast<unsigned char>(text[k]) - '0';
    // A byte below '0' wraps to a large d, so one test covers both sides. The spoilt row is then
    // overwritten by the full parser, which also takes "A+5" as 0-based row 4.
    if (d > 9) plain = false;
    row = row * 10 + d;
  }
  if (!plain) {
    VEMORA_TRY_ASSIGN(row, parse_u32_field(text.substr(i)));
  }
  if (row == 0) return error(kInvalidReference);
  return CellPosition{static_cast<uint32_t>(row - 1), column - 1};
}

char* write_column_number_letters(char* out, uint64_t number) {
  char letters[16];  // 26^14 > 2^64
  size_t n = sizeof letters;
  while (number > 0) {
    // There is no zero digit, so one is taken off before each division: 27 becomes 26, giving 'A'
    // and leaving 1, which gives the second 'A'.
    number -= 1;
    letters[--n] = static_cast<char>('A' + number % 26);
    number /= 26;
  }
  std::memcpy(out, letters + n, sizeof letters - n);
  return out + (sizeof letters - n);
}

void append_column_number_letters(std::string& out, uint64_t number) {
  char letters[16];
  out.append(letters, static_cast<size_t>(write_column_number_letters(letters, number) - letters));
}

std::string column_letters(uint32_t column) {
  std::string out;
  // Widened before adding 1, since UINT32_MAX would otherwise wrap to 0 and print no letters.
  append_column_number_letters(out, static_cast<uint64_t>(column) + 1);
  return out;
}

std::string format_cell_address(uint32_t row, uint32_t column) {
  std::string out = column_letters(column);
  out += std::to_string(static_cast<uint64_t>(row) + 1);
  return out;
}

}  // namespace vemora
