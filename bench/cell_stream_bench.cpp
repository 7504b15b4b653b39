// Streams every cell of the first sheet of a workbook and reports the cell rate (the
// median of several passes) and the peak resident memory:
//   cell_stream: N cells/s
//   peak_rss: N MB
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "support/zip_reader.hpp"
#include "workbook/cell_stream.hpp"
#include "workbook/package.hpp"
#include "workbook/shared_strings.hpp"
#include "workbook/sheet_list.hpp"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "cell_stream_bench: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vemora;
  if (argc != 2) {
    std::fprintf(stderr, "usage: cell_stream_bench WORKBOOK.xlsx\n");
    return 2;
  }
  auto package = zip::Archive::open_file(argv[1]);
  if (!package.ok()) return fail(package.error());
  if (Status limits = validate_archive_limits(*package); !limits.ok()) return fail(limits.error());
  auto sheets = read_sheet_list(*package);
  if (!sheets.ok()) return fail(sheets.error());
  if (sheets->empty()) return fail("workbook has no sheets");
  auto strings = read_shared_strings(*package);
  if (!strings.ok()) return fail(strings.error());

  // Several passes over the sheet; the median pass is reported, so that one pass slowed
  // by the rest of the machine does not decide the figure.
  constexpr int kPasses = 5;
  std::vector<double> seconds_per_pass;
  uint64_t cells = 0;
  uint64_t checksum = 0;  // keeps the loop from being optimised away
  for (int pass = 0; pass < kPasses; ++pass) {
    auto start = std::chrono::steady_clock::now();
    auto stream = CellStream::open(*package, sheets->front().path, *strings);
    if (!stream.ok()) return fail(stream.error());
    Cell cell;
    cells = 0;
    while (true) {
      auto more = (*stream)->next(cell);
      if (!more.ok()) return fail(more.error());
      if (!*more) break;
      ++cells;
      checksum ^= cell.value_hash ^ cell.formula_hash();
    }
    seconds_per_pass.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(seconds_per_pass.begin(), seconds_per_pass.end());
  double seconds = seconds_per_pass[kPasses / 2];

  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  uint64_t rate = seconds > 0 ? static_cast<uint64_t>(static_cast<double>(cells) / seconds) : 0;
  std::printf("cell_stream: %llu cells/s\n", static_cast<unsigned long long>(rate));
  std::printf("peak_rss: %llu MB\n", static_cast<unsigned long long>(usage.ru_maxrss / 1024));
  std::fprintf(stderr, "cells: %llu seconds: %.3f checksum: %016llx\n",
               static_cast<unsigned long long>(cells), seconds,
               static_cast<unsigned long long>(checksum));
  return 0;
}
