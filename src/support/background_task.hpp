// Work run on a thread of its own while the caller goes on with other work. The caller
// takes the outcome with take(), which waits for it and rethrows what the work threw, so
// the outcome arrives where a direct call would have delivered it. The thread is joined
// on every way out; when no thread can be started, the work runs at once on the caller's
// thread. The work's thread checks invariants the way the caller's thread does (see
// ThrowingChecks).
#pragma once

#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "support/check.hpp"

namespace vemora {

template <class T>
class BackgroundTask {
 public:
  template <class Work>
  explicit BackgroundTask(Work work) {
    auto run = [this, work = std::move(work), throwing = checks_throw()]() mutable {
      ThrowingChecks checks(throwing);
      try {
        result_.emplace(work());
      } catch (...) {
        failure_ = std::current_exception();
      }
    };
    try {
      thread_ = std::thread(std::move(run));
    } catch (const std::system_error&) {
      run();
    }
  }
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;
  ~BackgroundTask() {
    if (thread_.joinable()) thread_.join();
  }

  // Waits for the work and gives its result, or rethrows what it threw. Once only.
  T take() {
    if (thread_.joinable()) thread_.join();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    VEMORA_CHECK(result_.has_value(), "background task result taken twice");
    T result = std::move(*result_);
    result_.reset();
    return result;
  }

 private:
  std::optional<T> result_;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace vemora
