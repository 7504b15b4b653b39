// The process entry: decodes the arguments, dispatches the command and turns its
// outcome into the exit status and, on failure, the one error line.
#pragma once

namespace vemora {

int run_main(int argc, char** argv);

}  // namespace vemora
