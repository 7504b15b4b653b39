// Replays seed inputs through a fuzz target without libFuzzer: every regular file named on
// the command line, or found directly in a folder named there, is read whole and handed to
// the target's LLVMFuzzerTestOneInput, in name order. Built with the ordinary compiler and
// sanitizers into each target's <target>_replay, so that every seed, and every input that
// once found a fault and was kept, goes on being run by the test suite.
//
//   <target>_replay <file-or-folder>...
//
// Exits 0 when every input ran (the target signals a fault by crashing, as under the
// fuzzer), 2 on a usage error or an unreadable input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "support/fd_io.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Targets with their own mutator call the fuzzer's mutator from it; a replay never mutates,
// so this one is never called but lets those targets link.
extern "C" size_t LLVMFuzzerMutate(uint8_t*, size_t size, size_t) {
  return size;
}

namespace {

namespace fs = std::filesystem;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <file-or-folder>...\n", argv[0]);
    return 2;
  }
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    fs::path arg(argv[i]);
    std::error_code ec;
    if (fs::is_directory(arg, ec)) {
      std::vector<fs::path> found;
      for (const fs::directory_entry& e : fs::directory_iterator(arg, ec)) {
        if (e.is_regular_file()) found.push_back(e.path());
      }
      if (ec) {
        std::fprintf(stderr, "cannot list %s: %s\n", argv[i], ec.message().c_str());
        return 2;
      }
      std::sort(found.begin(), found.end());
      inputs.insert(inputs.end(), found.begin(), found.end());
    } else {
      inputs.push_back(arg);
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "no inputs found\n");
    return 2;
  }
  for (const fs::path& path : inputs) {
    vemora::Result<std::string> read = vemora::read_whole_file(path.string());
    if (!read.ok()) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 2;
    }
    const std::string& bytes = read.value();
    // Printed before the run, so that a crash names the input that caused it.
    std::fprintf(stderr, "replaying %s (%zu bytes)\n", path.c_str(), bytes.size());
    std::fflush(stderr);
    // A private copy of exactly the input's size, as the fuzzer passes it: reads past the
    // end are caught by the address sanitizer.
    // (never a null pointer, even for an empty input).
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    LLVMFuzzerTestOneInput(copy.get(), bytes.size());
  }
  std::printf("%zu inputs replayed\n", inputs.size());
  return 0;
}
