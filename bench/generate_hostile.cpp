// Writes the hostile workbooks of the limit benchmark: small files that cost a careless
// reader or comparison minutes or gigabytes.
//
//   generate_hostile --list                  every case's name, one a line
//   generate_hostile CASE DIR [SIZE...]      writes the case's inputs into DIR (at full
//                                            size unless sizes are given) and prints how to
//                                            run the engine on them, one item a line:
//                                              args COMMAND ARGUMENT...
//                                              stdin PATH     (a session's requests)
//                                              output PATH    (each file the run writes)
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testing/hostile_inputs.hpp"

namespace {

int usage() {
  std::fprintf(stderr, "usage: generate_hostile --list | generate_hostile CASE DIR [SIZE...]\n");
  for (const vemora::testing::HostileCase& c : vemora::testing::hostile_cases()) {
    std::fprintf(stderr, "  %.*s %.*s\n", static_cast<int>(c.name.size()), c.name.data(),
                 static_cast<int>(c.parameter_names.size()), c.parameter_names.data());
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using vemora::testing::HostileCase;
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const HostileCase& c : vemora::testing::hostile_cases()) {
      std::printf("%.*s\n", static_cast<int>(c.name.size()), c.name.data());
    }
    return 0;
  }
  if (argc < 3) return usage();
  const HostileCase* c = vemora::testing::find_hostile_case(argv[1]);
  if (c == nullptr) return usage();
  std::vector<uint64_t> sizes = c->full_size;
  if (argc > 3) {
    sizes.clear();
    for (int i = 3; i < argc; ++i) {
      uint64_t v = 0;
      const char* end = argv[i] + std::strlen(argv[i]);
      auto [ptr, ec] = std::from_chars(argv[i], end, v);
      if (ec != std::errc() || ptr != end) return usage();
      sizes.push_back(v);
    }
    if (sizes.size() != c->full_size.size()) return usage();
  }
  auto inputs = c->build(argv[2], sizes);
  if (!inputs.ok()) {
    std::fprintf(stderr, "generate_hostile: %s\n", inputs.error().c_str());
    return 1;
  }
  std::printf("args %.*s", static_cast<int>(c->command.size()), c->command.data());
  for (const std::string& a : inputs->arguments) std::printf(" %s", a.c_str());
  std::printf("\n");
  if (!inputs->standard_input.empty()) std::printf("stdin %s\n", inputs->standard_input.c_str());
  for (const std::string& o : inputs->outputs) std::printf("output %s\n", o.c_str());
  return 0;
}
