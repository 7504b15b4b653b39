/*
 * Turns an exception that nothing handled into one line on descriptor 2 and an immediate end of
 * the process. run_main_guarded installs the terminate handler first, then catches what leaves
 * run_main on the calling thread; other threads arrive through on_terminate. Both paths meet in
 * exit_on_exception, where g_exiting lets one thread through to build the line in a static buffer.
 */
#include "main/fatal_errors.hpp"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <new>
#include <system_error>

#include "main/entry.hpp"
#include "support/fd_io.hpp"
#include "support/signal_cleanup.hpp"

namespace vemora {

namespace {

constexpr std::string_view kPrefix = "vemora-engine: ";

// Appends bytes to a fixed buffer, dropping what does not fit; control characters are
// written as blanks so that the line stays one line.
class FixedLine {
 public:
  FixedLine(char* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}
  void append(std::string_view text) {
    for (char c : text) {
      if (size_ == capacity_) return;
      auto byte = static_cast<unsigned char>(c);
      // The unsigned byte matters: with a signed char, UTF-8 bytes from 0x80 up would count as
      // below 0x20 and be blanked.
      buffer_[size_++] = byte < 0x20 || byte == 0x7F ? ' ' : c;
    }
  }
  std::string_view text() const { return std::string_view(buffer_, size_); }

 private:
  char* buffer_;
  size_t capacity_;
  size_t size_ = 0;
};


std::atomic<bool> g_exiting{false};

[[noreturn]] void on_terminate() {
  exit_on_exception(std::current_exception());
}

}  // namespace

std::string_view fatal_exception_message(const std::exception_ptr& failure, char* buffer,
                                         size_t capacity) {
  FixedLine line(buffer, capacity);
  // std::terminate can also be reached with no exception in flight, for example by destroying a
  // joinable thread; rethrowing a null pointer is undefined.
  if (!failure) {
    line.append("internal error: the process was ended without an exception");
    return line.text();
  }
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    line.append("not enough memory to complete the command");
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::resource_unavailable_try_again ||
        e.code() == std::errc::not_enough_memory) {
      line.append("cannot start a thread: ");
    } else {
      line.append("internal error: ");
    }
    line.append(e.what());
  } catch (const std::exception& e) {
    line.append("internal error: ");
    line.append(e.what());
  } catch (...) {
    line.append("internal error: unknown exception");
  }
  return line.text();
}

void exit_on_exception(const std::exception_ptr& failure) {
  // The first failing thread writes the line; any other waits for the end.
  if (g_exiting.exchange(true)) {
    for (;;) ::pause();
  }
  static char buffer[1024];
  std::memcpy(buffer, kPrefix.data(), kPrefix.size());
  // With a prefix of 15 bytes the message gets 1024 - 15 - 1 = 1008, so the line feed fits even
  // after a cut message.
  std::string_view message =
      fatal_exception_message(failure, buffer + kPrefix.size(), sizeof buffer - kPrefix.size() - 1);
  size_t length = kPrefix.size() + message.size();
  buffer[length++] = '\n';
  // _exit runs no destructors, so the files must be removed here.
  remove_files_in_progress();
  // There is nowhere left to report a failed write.
  (void)write_all_or_errno(2, std::string_view(buffer, length));
  ::_exit(kExitFailure);
}

void install_fatal_error_handlers() {
  std::set_terminate(on_terminate);
}

int run_main_guarded(int argc, char** argv) {
  install_fatal_error_handlers();
  try {
    return run_main(argc, argv);
  } catch (...) {
    exit_on_exception(std::current_exception());
  }
}

}  // namespace vemora
