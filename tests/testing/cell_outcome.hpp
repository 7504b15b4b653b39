// Every cell of a worksheet and how the stream ended, as one text, for tests that check two
// ways of reading a sheet against each other.
#pragma once

#include <string>

#include "support/byte_stream.hpp"
#include "support/xml_reader.hpp"
#include "workbook/cell_stream.hpp"

namespace vemora::testing {

// Reads `xml_text` with a reader of `buffer_bytes`, either with whole-cell reading and
// shared formula templates or with neither. One line per cell, then "end" or
// "error: {text}".
inline std::string cell_stream_outcome(const std::string& xml_text,
                                       const SharedStringTable& strings, size_t buffer_bytes,
                                       bool whole_cells, size_t max_depth = 65536) {
  MemoryStream bytes(xml_text);
  xml::ReaderOptions options;
  options.buffer_bytes = buffer_bytes;
  options.max_depth = max_depth;
  xml::Reader reader(bytes, options);
  CellReader state;
  state.whole_cells = whole_cells;
  if (!whole_cells) state.template_budget = 0;
  Cell cell;
  std::string out;
  while (true) {
    Result<bool> more = next_cell(reader, state, strings, cell);
    if (!more.ok()) return out + "error: " + more.error();
    if (!*more) return out + "end";
    out += std::to_string(cell.row) + "," + std::to_string(cell.column) + "," +
           std::to_string(cell.style) + "," + std::to_string(cell.value_type) + "," +
           std::to_string(cell.has_value) + std::to_string(cell.has_formula) + "|" +
           std::string(cell.value()) + "|" + std::string(cell.formula()) + "|" +
           std::string(cell.formula_attributes()) + "|" + std::to_string(cell.value_hash) + "," +
           std::to_string(cell.formula_hash()) + "\n";
  }
}

}  // namespace vemora::testing
