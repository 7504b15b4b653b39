// Every entry of a shared-string part and how the read ended, as one text, for tests that
// check two ways of reading the part against each other.
#pragma once

#include <string>

#include "support/byte_stream.hpp"
#include "support/xml_reader.hpp"
#include "workbook/shared_strings.hpp"

namespace vemora::testing {

// Reads `xml_text` with a reader of `buffer_bytes`, with or without whole-entry reading.
// One line per entry (its text and hash), then "end", or "error: {text}" alone.
inline std::string shared_strings_outcome(const std::string& xml_text, size_t buffer_bytes,
                                          bool whole_entries, size_t max_depth = 65536) {
  MemoryStream bytes(xml_text);
  xml::ReaderOptions options;
  options.buffer_bytes = buffer_bytes;
  options.max_depth = max_depth;
  Result<SharedStringTable> table = parse_shared_strings(bytes, options, whole_entries);
  if (!table.ok()) return "error: " + table.error();
  std::string out;
  for (size_t i = 0; i < table->size(); ++i) {
    SharedString entry = (*table)[i];
    out.append(entry.text);
    out += "|" + std::to_string(entry.hash) + "\n";
  }
  return out + "end";
}

}  // namespace vemora::testing
