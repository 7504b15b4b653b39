// Fuzz target: the formula reference scanner of the formula analysis and the collection
// of a formula's reference ids.
//
// Input: a formula text (invalid UTF-8 replaced, as the worksheet reader gives formulas).
// Checks beyond "no crash": the hand scanner finds exactly the matches of the reference
// pattern; the collected ids are unique, in ascending byte order, and each names a sheet.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/formula_table.hpp"
#include "analysis/reference_scanner.hpp"
#include "support/utf8.hpp"

namespace {

using namespace vemora;

// The pattern is searched once per match; past this length a hostile text makes that
// slow, so longer inputs are scanned without the comparison.
constexpr size_t kComparedBytes = 2048;

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "analysis_fuzz: %s for %zu bytes of formula\n", what, text.size());
  std::abort();
}

void compare_with_pattern(std::string_view text) {
  ReferenceScanner scanner(text);
  ReferenceMatch by_hand;
  ReferenceMatch by_pattern;
  size_t from = 0;
  while (true) {
    bool hand = scanner.next(by_hand);
    bool pattern = next_reference_match_by_pattern(text, from, by_pattern);
    if (hand != pattern) fail("scanner and pattern disagree on whether a match follows", text);
    if (!hand) return;
    if (by_hand.begin != by_pattern.begin || by_hand.end != by_pattern.end) {
      fail("scanner and pattern disagree on a match", text);
    }
    from = by_pattern.end;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string formula = utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  if (formula.size() <= kComparedBytes) {
    compare_with_pattern(formula);
  } else {
    ReferenceScanner scanner(formula);
    ReferenceMatch m;
    while (scanner.next(m)) {
    }
  }

  ReferenceIds ids;
  ReferenceCollector collector;
  if (collector.collect(formula, "S", ids, 200000)) {
    std::string previous;
    for (size_t i = 0; i < collector.collected().size(); ++i) {
      std::string text = ids.text(collector.collected()[i]);
      if (i > 0 && !(previous < text)) fail("collected ids out of order or repeated", formula);
      if (text.find('!') == std::string::npos) fail("collected id without a sheet", formula);
      previous = std::move(text);
    }
  }
  return 0;
}
