// Times one row-alignment frame of 1,000,000 against 1,000,000 fingerprints with 1% of the
// rows differing (changed, inserted or deleted) through the frame service, and prints
// "align_frames: <seconds> s".
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "main/row_alignment_service.hpp"
#include "support/bytes.hpp"

namespace {

using vemora::append_le32;

uint32_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return static_cast<uint32_t>(x);
}

int fail(const char* what) {
  std::perror(what);
  return 1;
}

}  // namespace

int main() {
  constexpr uint32_t kRows = 1000000;
  std::vector<uint32_t> before, after;
  before.reserve(kRows);
  after.reserve(kRows);
  for (uint32_t i = 0; i < kRows; ++i) before.push_back(mix(i));
  // One row in a hundred differs: a third changed in place, a third deleted with a new
  // row inserted elsewhere.
  for (uint32_t i = 0; i < kRows; ++i) {
    if (i % 100 != 37) {
      after.push_back(before[i]);
    } else if (i % 3 == 0) {
      after.push_back(mix(uint64_t{i} + (uint64_t{1} << 40)));
    } else if (i % 3 == 1) {
      // deleted
    } else {
      after.push_back(before[i]);
      after.push_back(mix(uint64_t{i} + (uint64_t{1} << 41)));
    }
  }
  while (after.size() < kRows) after.push_back(mix(uint64_t{after.size()} + (uint64_t{1} << 42)));
  after.resize(kRows);

  std::vector<uint8_t> frame = {'V', 'M', 'A', '1'};
  append_le32(frame, static_cast<uint32_t>(before.size()));
  append_le32(frame, static_cast<uint32_t>(after.size()));
  for (const auto* list : {&before, &after}) {
    for (size_t i = 0; i < list->size(); ++i) {
      append_le32(frame, (*list)[i]);
      frame.push_back(i % 50 == 49 ? 0 : 1);
    }
  }

  // The request comes from a file in memory; the reply goes down a pipe that a reader
  // drains, as the application would.
  const int input = memfd_create("align-request", 0);
  if (input < 0) return fail("memfd_create");
  int reply_pipe[2];
  if (pipe(reply_pipe) != 0) return fail("pipe");
  if (write(input, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
    return fail("write");
  if (lseek(input, 0, SEEK_SET) != 0) return fail("lseek");
  // The service answers on descriptor 1; the figure goes to the original standard output.
  const int report = dup(STDOUT_FILENO);
  if (report < 0) return fail("dup");
  if (dup2(input, STDIN_FILENO) < 0 || dup2(reply_pipe[1], STDOUT_FILENO) < 0) return fail("dup2");
  close(reply_pipe[1]);
  std::vector<uint8_t> head;
  std::thread reader([&] {
    std::vector<uint8_t> chunk(1 << 16);
    for (;;) {
      const ssize_t got = read(reply_pipe[0], chunk.data(), chunk.size());
      if (got <= 0) break;
      if (head.size() < 8) head.insert(head.end(), chunk.begin(), chunk.begin() + got);
    }
  });

  const auto start = std::chrono::steady_clock::now();
  const vemora::Status status = vemora::serve_row_alignment();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(STDOUT_FILENO);
  reader.join();
  if (!status.ok()) {
    std::fprintf(stderr, "align_bench: %s\n", status.error().c_str());
    return 1;
  }
  if (head.size() < 8 || std::memcmp(head.data(), "VMR1", 4) != 0) {
    std::fprintf(stderr, "align_bench: no reply\n");
    return 1;
  }
  dprintf(report, "align_frames: %.3f s\n", seconds);
  return 0;
}
