/*
 * Passes the process arguments to run_main_guarded and returns its status.
 */
#include "main/fatal_errors.hpp"

int main(int argc, char** argv) {
  return vemora::run_main_guarded(argc, argv);
}
