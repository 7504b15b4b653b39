// The last line of defence of the process: every failure that escapes a command as an
// exception (an allocation failure included), on the main thread or any other, still ends
// the process with the one error line "vemora-engine: {message}" and status 1.
#pragma once

#include <cstddef>
#include <exception>
#include <string_view>

namespace vemora {

// The message for an exception that escaped a command: "not enough memory to complete the
// command" for an allocation failure, "cannot start a thread: {}" for a thread that could
// not be started, "internal error: {}" with the exception's own text for anything else.
// Writes at most `capacity` bytes into `buffer` without allocating and returns them.
std::string_view fatal_exception_message(const std::exception_ptr& failure, char* buffer,
                                         size_t capacity);

// Removes the files the process is writing, writes the error line for `failure` to
// standard error and ends the process with status 1 at once, without allocating. When
// several threads fail at once, one line is written.
[[noreturn]] void exit_on_exception(const std::exception_ptr& failure);

// Makes an exception that escapes any thread, or reaches a function that may not throw,
// end the process through exit_on_exception instead of the default abort.
void install_fatal_error_handlers();

// run_main under the handlers, with an exception that escapes it ending the process the
// same way.
int run_main_guarded(int argc, char** argv);

}  // namespace vemora
