#include "support/check.hpp"

#include <cstdio>
#include <cstdlib>

namespace vemora {

void check_failed(const char* message, const char* file, int line) {
  std::fprintf(stderr, "vemora-engine: internal error: %s (%s:%d)\n", message, file, line);
  std::abort();
}

}  // namespace vemora
