#include "support/signal_cleanup.hpp"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "support/check.hpp"

namespace vemora {

namespace {

// The life of a slot: free, then filled by its owner, then published (the handler may
// remove its file), then free again when the owner takes it out. The handler claims a
// published slot before it reads the path, so that the owner never refills a path that
// the handler is reading; a claimed slot is never freed (the process is ending).
enum SlotState : int { kFree = 0, kFilling = 1, kPublished = 2, kClaimed = 3 };

struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

Slot g_slots[kRemovedOnSignalSlots];

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Set by the first stop signal; one taken on another thread meanwhile waits for the end,
// so that the process never ends before every file is removed.
std::atomic<bool> g_stopping{false};

void on_stop_signal(int signal_number) {
  int saved_errno = errno;
  if (g_stopping.exchange(true)) {
    for (;;) ::pause();
  }
  remove_files_in_progress();
  // End by the same signal, with its default action.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signal_number);
  errno = saved_errno;
}

}  // namespace

RemovedOnSignal::RemovedOnSignal(std::string_view path) {
  if (path.size() >= PATH_MAX) return;
  for (size_t i = 0; i < kRemovedOnSignalSlots; ++i) {
    int expected = kFree;
    if (!g_slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(g_slots[i].path, path.data(), path.size());
    g_slots[i].path[path.size()] = '\0';
    g_slots[i].state.store(kPublished, std::memory_order_release);
    slot_ = static_cast<int>(i);
    return;
  }
  VEMORA_CHECK(false, "too many files are being written at once");
}

RemovedOnSignal::RemovedOnSignal(RemovedOnSignal&& other) noexcept
    : slot_(std::exchange(other.slot_, -1)) {}

RemovedOnSignal& RemovedOnSignal::operator=(RemovedOnSignal&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

void RemovedOnSignal::release() {
  if (slot_ < 0) return;
  int expected = kPublished;
  g_slots[slot_].state.compare_exchange_strong(expected, kFree);
  slot_ = -1;
}

void install_signal_cleanup() {
  for (int signal_number : kSignals) {
    struct sigaction previous {};
    if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
      continue;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    // While one stop signal is handled the others wait, so the files are removed once.
    sigemptyset(&action.sa_mask);
    for (int other : kSignals) sigaddset(&action.sa_mask, other);
    ::sigaction(signal_number, &action, nullptr);
  }
}

void remove_files_in_progress() {
  for (Slot& slot : g_slots) {
    int expected = kPublished;
    if (slot.state.compare_exchange_strong(expected, kClaimed, std::memory_order_acquire)) {
      ::unlink(slot.path);
    }
  }
}

}  // namespace vemora
