// A1 cell references: parsing a reference such as "B12" into a 0-based (row, column),
// parsing unsigned decimal fields, and printing columns and addresses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace vemora {

struct CellPosition {
  uint32_t row = 0;     // 0-based
  uint32_t column = 0;  // 0-based
  friend bool operator==(const CellPosition&, const CellPosition&) = default;
};

// Letters of either case (bijective base 26) followed by a 1-based row number. Errors:
// "invalid cell reference" (no letters, no row, row 0), "cell column overflow", and the
// texts of parse_u32_field for the row. No limit below the 32-bit range.
Result<CellPosition> parse_cell_reference(std::string_view text);

// An unsigned 32-bit decimal: optional "+", then ASCII digits only. Errors: the UTF-8
// validation's text, "cannot parse integer from empty string",
// "invalid digit found in string", "number too large to fit in target type".
Result<uint32_t> parse_u32_field(std::string_view bytes);

// A 0-based column as letters: 0 is "A", 25 "Z", 26 "AA", 16383 "XFD".
std::string column_letters(uint32_t column);

// Appends the letters of a 1-based column number (1 is "A", 27 "AA"); nothing below 1.
void append_column_number_letters(std::string& out, uint64_t number);
// As above, written at `out` (room for 14 letters); the end of what was written.
char* write_column_number_letters(char* out, uint64_t number);

// A 0-based (row, column) as an A1 address: (0, 0) is "A1", (4, 2) is "C5".
std::string format_cell_address(uint32_t row, uint32_t column);

}  // namespace vemora
