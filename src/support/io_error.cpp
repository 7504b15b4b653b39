#include "support/io_error.hpp"

#include <cstring>

namespace vemora {

std::string io_error_message(int errnum) {
  char buf[256];
  // The GNU strerror_r returns the message pointer, which may not be `buf`.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace vemora
