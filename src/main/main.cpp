#include "main/entry.hpp"

int main(int argc, char** argv) { return vemora::run_main(argc, argv); }
