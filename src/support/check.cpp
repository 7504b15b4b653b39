/*
 * Turns a failed check into an exception or a process abort, by a per-thread flag that
 * ThrowingChecks sets and restores.
 */
#include "support/check.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/signal_cleanup.hpp"

namespace vemora {

namespace {
// A new thread starts with false, whatever mode its creator has.
thread_local bool t_checks_throw = false;
}  // namespace

void check_failed(const char* message, const char* file, int line) {
  if (t_checks_throw) {
    throw CheckFailure(std::string(message) + " (" + file + ":" + std::to_string(line) + ")");
  }
  // Must come before abort, which runs no destructors.
  remove_files_in_progress();
  std::fprintf(stderr, "vemora-engine: internal error: %s (%s:%d)\n", message, file, line);
  std::abort();
}

ThrowingChecks::ThrowingChecks(bool on) : previous_(t_checks_throw) {
  t_checks_throw = on;
}

ThrowingChecks::~ThrowingChecks() {
  t_checks_throw = previous_;
}

bool checks_throw() {
  return t_checks_throw;
}

}  // namespace vemora
