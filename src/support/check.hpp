// Assertions for internal invariants that ordinary input cannot break. A failed check
// is a bug in the engine: it prints its English message and aborts.
#pragma once

namespace vemora {
[[noreturn]] void check_failed(const char* message, const char* file, int line);
}

#define VEMORA_CHECK(cond, message)                                     \
  do {                                                                  \
    if (!(cond)) ::vemora::check_failed((message), __FILE__, __LINE__); \
  } while (0)
