/*
 * Checks that a run-compressed alignment list gives back exactly the entries it was built from.
 * Helpers produce stretches of entries whose indexes step by one, and a table pairs each entry
 * vector with the number of runs it should collapse to. One loop reads every list back by
 * callback, by index and as a whole vector, then walks the runs themselves, so the expanded and
 * the compressed form are held to the same input.
 */
#include "xlsx_compare/alignment_list.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vemora {
namespace {

constexpr std::optional<uint32_t> kNone = std::nullopt;

// Entries `count` long from (before, after), each side stepping by one unless absent.
std::vector<AlignmentEntry> stepping(std::string_view reason, std::optional<uint32_t> before,
                                     std::optional<uint32_t> after, uint32_t count,
                                     double confidence = 1.0, bool fallback = false) {
  std::vector<AlignmentEntry> out;
  for (uint32_t k = 0; k < count; ++k) {
    // An absent side stays absent for the whole stretch while a present one grows with k: before
    // 7, after absent and count 3 give 7, 8 and 9 against nothing. A start has to leave room for
    // count - 1 steps, as UINT32_MAX - 2 does with count 3.
    out.push_back({reason, before ? std::optional<uint32_t>(*before + k) : kNone,
                   after ? std::optional<uint32_t>(*after + k) : kNone, confidence, fallback});
  }
  return out;
}

// Keeps the parts in argument order, so each seam is where a case expects a run either to end or
// to carry on.
std::vector<AlignmentEntry> joined(std::vector<std::vector<AlignmentEntry>> parts) {
  std::vector<AlignmentEntry> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Flattens an entry to one string so that a mismatch prints readably. Reason a, before 4, after 9
// and confidence 1 read "a 4 9 1.000000".
std::string text(const AlignmentEntry& e) {
  auto index = [](const std::optional<uint32_t>& i) {
    return i ? std::to_string(*i) : std::string("-");
  };
  return std::string(e.reason) + " " + index(e.before) + " " + index(e.after) + " " +
         std::to_string(e.confidence) + (e.fallback ? " fallback" : "");
}

TEST(AlignmentListTest, ExpandsToTheEntriesItWasGiven) {
  struct Case {
    const char* name;
    std::vector<AlignmentEntry> entries;
    size_t runs;
  };
  // A run goes on while reason text, confidence and fallback stay the same, each present side
  // grows by exactly one and each absent side stays absent. Befores 0, 1, 5, 6 therefore need two
  // runs, although the afters 0 to 3 are unbroken.
  const std::vector<Case> cases = {
      {"empty", {}, 0},
      {"a single entry", {{"a", 4u, 9u, 1.0, false}}, 1},
      {"one run of paired lines", stepping("a", 0u, 0u, 1000), 1},
      {"inserted lines: the before side stays absent", stepping("ins", kNone, 5u, 40), 1},
      {"deleted lines", stepping("del", 7u, kNone, 3), 1},
      {"both sides absent", stepping("x", kNone, kNone, 4), 1},
      {"a run broken by a reason change",
       joined({stepping("a", 0u, 0u, 3), stepping("b", 3u, 3u, 2)}), 2},
      {"a run broken by a confidence change",
       joined({stepping("a", 0u, 0u, 3), stepping("a", 3u, 3u, 2, 0.25)}), 2},
      {"a run broken by the fallback flag",
       joined({stepping("a", 0u, 0u, 3), stepping("a", 3u, 3u, 2, 1.0, true)}), 2},
      {"a side that appears", joined({stepping("a", kNone, 0u, 2), stepping("a", 0u, 2u, 2)}), 2},
      {"a side that disappears", joined({stepping("a", 0u, 0u, 2), stepping("a", kNone, 2u, 2)}),
       2},
      {"an index that jumps", joined({stepping("a", 0u, 0u, 2), stepping("a", 5u, 2u, 2)}), 2},
      {"an index that repeats", joined({stepping("a", 0u, 0u, 2), stepping("a", 1u, 2u, 2)}), 2},
      {"an index that goes back", joined({stepping("a", 4u, 0u, 1), stepping("a", 3u, 1u, 1)}), 2},
      {"one side stepping, the other not",
       {{"a", 0u, 0u, 1.0, false}, {"a", 1u, 0u, 1.0, false}},
       2},
      {"inserted and deleted lines alternating",
       {{"a", kNone, 0u, 1.0, false},
        {"a", 0u, kNone, 1.0, false},
        {"a", kNone, 1u, 1.0, false},
        {"a", 1u, kNone, 1.0, false}},
       4},
      {"up to the largest index", stepping("a", UINT32_MAX - 2, 0u, 3), 1},
      {"the same reason text held in another place",
       joined({stepping(std::string_view("ab").substr(0, 1), 0u, 0u, 2),
               stepping(std::string_view("ba").substr(1, 1), 2u, 2u, 2)}),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AlignmentList list(c.entries);
    EXPECT_EQ(list.size(), c.entries.size());
    EXPECT_EQ(list.empty(), c.entries.empty());
    EXPECT_EQ(list.run_count(), c.runs);
    std::vector<std::string> expanded, expected, indexed;
    list.for_each([&](const AlignmentEntry& e) { expanded.push_back(text(e)); });
    for (size_t i = 0; i < c.entries.size(); ++i) {
      expected.push_back(text(c.entries[i]));
      // Indexing must agree with the sequential walk inside a run as well as at its edges, so
      // every position is read.
      indexed.push_back(text(list[i]));
    }
    EXPECT_EQ(expanded, expected);
    EXPECT_EQ(indexed, expected);
    EXPECT_EQ(list.entries(), c.entries);

    // The runs cover the list in order, each as long as it says.
    uint64_t next = 0;
    list.for_each_run([&](const AlignmentList::Run& run) {
      // The start is a position in the list, not a before or after index.
      EXPECT_EQ(run.start, next);
      EXPECT_GE(run.length, 1u);
      next += run.length;
    });
    // Catches a walk that stops early, which the checks inside the callback can't notice.
    EXPECT_EQ(next, list.size());
  }
}

}  // namespace
}  // namespace vemora
