// Assertions for internal invariants that ordinary input cannot break. A failed check
// is a bug in the engine: it prints its English message and aborts, unless the thread
// runs under ThrowingChecks, where it throws CheckFailure so that the work it belongs to
// can be reported as failed while the process goes on (a worker thread of a comparison).
#pragma once

#include <stdexcept>

namespace vemora {

[[noreturn]] void check_failed(const char* message, const char* file, int line);

// What a failed check throws under ThrowingChecks; what() is "{message} ({file}:{line})".
class CheckFailure : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// While alive, failed checks on the constructing thread throw instead of aborting (or
// abort again, with `on` false). Scopes nest; each restores the mode it found.
class ThrowingChecks {
 public:
  explicit ThrowingChecks(bool on = true);
  ~ThrowingChecks();
  ThrowingChecks(const ThrowingChecks&) = delete;
  ThrowingChecks& operator=(const ThrowingChecks&) = delete;

 private:
  bool previous_;
};

// Whether failed checks on this thread throw.
bool checks_throw();

}  // namespace vemora

#define VEMORA_CHECK(cond, message)                                     \
  do {                                                                  \
    if (!(cond)) ::vemora::check_failed((message), __FILE__, __LINE__); \
  } while (0)
