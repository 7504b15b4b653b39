#include "main/entry.hpp"

#include <cstdio>

namespace vemora {

int run_main(int, char**) {
  std::fputs("vemora-engine: no command is available in this build\n", stderr);
  return 1;
}

}  // namespace vemora
