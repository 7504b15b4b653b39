// Fuzz target: the formula reference scanner of the formula analysis, the collection of a
// formula's reference ids, and the references of shared formula children worked out from
// their master.
//
// Input: a formula text (invalid UTF-8 replaced, as the worksheet reader gives formulas).
// Checks beyond "no crash": the hand scanner finds exactly the matches of the reference
// pattern; the collected ids are unique, in ascending byte order, and each names a sheet;
// a child answered from the master has the references and length of its translated text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/formula_table.hpp"
#include "analysis/reference_scanner.hpp"
#include "analysis/shared_references.hpp"
#include "support/utf8.hpp"
#include "workbook/shared_formula.hpp"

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

// Children of the formula as a master, at distances taken from its length so that each
// input tries a few: against their translated texts scanned in full.
void compare_children(const std::string& master) {
  ReferenceIds ids;
  const uint32_t own = ids.intern_sheet("S");
  SharedReferences shared(master, own, ids);
  ReferenceCollector by_master;
  ReferenceCollector by_text;
  const auto n = static_cast<int64_t>(master.size());
  const int64_t distances[][2] = {
      {0, 0}, {1, 1}, {-n, n % 7}, {n * 1000, -(n % 3)}, {n % 11, 18000}};
  std::string scratch;
  const FormulaFacts master_facts = formula_facts(master, scratch);
  for (const auto& d : distances) {
    if (!shared.covers(d[0], d[1])) continue;
    const std::string text = translate_shared_formula(master, d[0], d[1]);
    const FormulaFacts facts = formula_facts(text, scratch);
    if (facts.volatile_call != master_facts.volatile_call ||
        facts.external != master_facts.external || facts.broken != master_facts.broken) {
      fail("moving changed what the risk rules read", master);
    }
    const bool by_text_ok = by_text.collect(text, "S", ids, 200000);
    const bool by_master_ok = shared.collect(by_master, ids, d[0], d[1], 200000);
    if (by_text_ok != by_master_ok) fail("child and master disagree on the limit", master);
    if (by_text_ok && by_text.collected() != by_master.collected()) {
      fail("child and master disagree on the references", master);
    }
    if (shared.moved_length(d[0], d[1]) != text.size()) {
      fail("child and master disagree on the length", master);
    }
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

  if (formula.size() <= kComparedBytes) compare_children(formula);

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
