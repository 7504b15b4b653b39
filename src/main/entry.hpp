// The process entry: decodes the arguments, dispatches the command, and turns its outcome
// into the exit status (0 success, 1 failure, 2 wrong argument count) and, on failure, the
// one error line "vemora-engine: {message}" on standard error.
#pragma once

#include <string>
#include <string_view>

namespace vemora {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Runs one command from the process arguments and returns the exit status. Every driver
// returns to here, so every destructor (temporary files) has run when it returns.
int run_main(int argc, char** argv);

// The error line for `message`, line feed included. Control characters inside the
// message are written escaped (\n, \r, \t, \u00XX) so that the line stays one line.
std::string error_line(std::string_view message);

}  // namespace vemora
