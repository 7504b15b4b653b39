// Times the whole workbook comparison (smart flag off, no rules) of two workbooks with every
// sheet pair compared on the calling thread and with every pair compared on two producer
// threads, best of three runs each, and checks that both give the same records:
//   compare_positional: X s
//   compare_streamed: X s
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "xlsx_compare/compare_workbooks.hpp"

namespace {

using vemora::ComparisonResult;
using vemora::PairStrategy;
using vemora::Result;

constexpr int kRuns = 3;

bool same_records(const ComparisonResult& x, const ComparisonResult& y) {
  if (x.changes.size() != y.changes.size()) return false;
  for (size_t i = 0; i < x.changes.size(); ++i) {
    const vemora::CellChange& a = x.changes[i];
    const vemora::CellChange& b = y.changes[i];
    if (a.kind != b.kind || a.sheet != b.sheet || a.cell != b.cell || a.before != b.before ||
        a.after != b.after) {
      return false;
    }
  }
  const vemora::ComparisonCounters& a = x.counters;
  const vemora::ComparisonCounters& b = y.counters;
  return a.cells == b.cells && a.value_changes == b.value_changes &&
         a.style_changes == b.style_changes && a.formula_changes == b.formula_changes;
}

// The best wall time of kRuns comparisons; the last result is kept in `out`.
Result<double> best_time(const std::string& before, const std::string& after, PairStrategy strategy,
                         ComparisonResult& out) {
  double best = 0;
  for (int run = 0; run < kRuns; ++run) {
    auto start = std::chrono::steady_clock::now();
    Result<ComparisonResult> result =
        vemora::compare_workbooks(before, after, false, nullptr, strategy);
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (!result.ok()) return std::move(result).take_error();
    out = std::move(result).value();
    best = run == 0 ? elapsed.count() : std::min(best, elapsed.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: compare_bench BEFORE.xlsx AFTER.xlsx\n");
    return 2;
  }
  const std::string before = argv[1];
  const std::string after = argv[2];

  ComparisonResult positional, streamed;
  Result<double> positional_time = best_time(before, after, PairStrategy::kPositional, positional);
  if (!positional_time.ok()) {
    std::fprintf(stderr, "compare_bench: %s\n", positional_time.error().c_str());
    return 1;
  }
  std::printf("compare_positional: %.3f s\n", *positional_time);
  Result<double> streamed_time = best_time(before, after, PairStrategy::kStreamed, streamed);
  if (!streamed_time.ok()) {
    std::fprintf(stderr, "compare_bench: %s\n", streamed_time.error().c_str());
    return 1;
  }
  std::printf("compare_streamed: %.3f s\n", *streamed_time);
  if (!same_records(positional, streamed)) {
    std::fprintf(stderr, "compare_bench: the two comparisons disagree\n");
    return 1;
  }
  return 0;
}
