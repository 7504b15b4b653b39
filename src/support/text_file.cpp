/*
 * Loads a file whole and checks it once, so callers get complete UTF-8 text or an error.
 */
#include "support/text_file.hpp"

#include "support/fd_io.hpp"
#include "support/io_error.hpp"
#include "support/utf8.hpp"

namespace vemora {

Result<std::string> read_text_file(const std::string& path) {
  VEMORA_TRY_ASSIGN(std::string text, read_whole_file(path));
  if (!is_utf8(text)) return error(kStreamNotUtf8);
  return text;
}

}  // namespace vemora
