/*
 * Tests how two lists of row or column fingerprints are aligned when manual anchors may apply, and
 * how the result is turned into a lookup from source index to display row. Short strings stand for
 * the lists, one character per index, and alignments are rendered as compact text so that a whole
 * result fits in one expectation. The cases go from rules that select no anchor, through accepted
 * and rejected anchors, to the search for matching mappings and the axis maps built from a
 * finished alignment.
 */
#include "xlsx_compare/axis_alignment.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/assert_ok.hpp"
#include "xlsx_compare/alignment_engine.hpp"

namespace vemora {
namespace {

// Each character one occupied index with that character as its fingerprint.
FingerprintList lst(std::string_view text) {
  // The two vectors run in parallel, so both get one element per character and keep the same
  // length.
  FingerprintList list;
  for (char c : text) {
    list.fingerprints.push_back(static_cast<uint8_t>(c));
    list.occupied.push_back(1);
  }
  return list;
}

// Writes each row as before/after/reason, with a dash for an absent side; "-/2/9" is after index 2
// with no partner and reason 9. Confidence and fallback are left out and need their own checks.
std::string render(const Alignment& rows) {
  std::string out;
  for (const AlignmentRow& row : rows) {
    if (!out.empty()) out += ' ';
    out += row.before ? std::to_string(*row.before) : "-";
    out += '/';
    out += row.after ? std::to_string(*row.after) : "-";
    out += '/';
    out += std::to_string(row.reason);
  }
  return out;
}

ComparisonRules rules_with(std::vector<ManualMapping> mappings) {
  ComparisonRules rules;
  rules.manual_mappings = std::move(mappings);
  return rules;
}

TEST(AlignAxis, WithoutMatchingAnchorsIsAutomatic) {
  const FingerprintList before = lst("ABCDE"), after = lst("ABXCDE");
  const std::string automatic = render(align_rows(before, after));
  // The X at after index 2 has no partner, so from there on the after index runs one ahead: C
  // pairs 2 with 3, D 3 with 4, E 4 with 5. This text is the baseline for the variants below.
  ASSERT_EQ(automatic, "0/0/1 1/1/1 -/2/2 2/3/1 3/4/1 4/5/1");

  const ComparisonRules empty_rules;
  const ComparisonRules other = rules_with({
      {"Other", "row", 2, 3},      // another sheet
      {"Sheet1", "column", 2, 3},  // the other axis
      {"Sheet1", "Row", 2, 3},     // axis texts are case-sensitive
      {"sheet1", "row", 2, 3},     // so are sheet names
  });
  // A null rules pointer, rules without mappings and rules whose mappings all miss must give the
  // same result, so a stray mapping for another sheet or axis can't switch off the automatic
  // anchors.
  const ComparisonRules* variants[] = {nullptr, &empty_rules, &other};
  for (const ComparisonRules* rules : variants) {
    auto rows = align_axis(before, after, "Sheet1", "row", rules);
    ASSERT_OK(rows);
    EXPECT_EQ(render(*rows), automatic);
  }
}

TEST(AlignAxis, ManualAnchorsReplaceAutomaticOnes) {
  // Without anchors A, B, D and E would be unique anchors (reason 1); with a manual anchor
  // everything around it is aligned by gaps alone.
  const FingerprintList before = lst("ABCDE"), after = lst("ABXYDE");
  const ComparisonRules rules = rules_with({{"Sheet1", "row", 2, 3}});
  auto rows = align_axis(before, after, "Sheet1", "row", &rules);
  ASSERT_OK(rows);
  // The anchor pairs C at 2 with Y at 3 although their characters differ, and its row carries
  // reason 11. It leaves AB against ABX before it, where X becomes an insertion with reason 9, and
  // DE against DE after it.
  EXPECT_EQ(render(*rows), "0/0/7 1/1/7 -/2/9 2/3/11 3/4/7 4/5/7");
  // Row 3 of the result is the anchor itself, which counts as fully certain and not as a fallback.
  EXPECT_EQ((*rows)[3].confidence, 100);
  EXPECT_EQ((*rows)[3].fallback, 0);

  // Anchors are sorted first; the last gap runs to the ends of both lists.
  const ComparisonRules two = rules_with({{"S", "column", 4, 5}, {"S", "column", 0, 0}});
  auto cols = align_axis(before, after, "S", "column", &two);
  ASSERT_OK(cols);
  // Between the anchors 0/0 and 4/5 lie BCD and BXYD. B and D pair as equal with reason 7, C pairs
  // with the differing X under reason 8, and Y is left over as an insertion.
  EXPECT_EQ(render(*cols), "0/0/11 1/1/7 2/2/8 -/3/9 3/4/7 4/5/11");
}

TEST(AlignAxis, AnchorErrors) {
  struct Case {
    std::vector<std::pair<uint32_t, uint32_t>> anchors;
    size_t nb, na;
    std::string expected;  // empty: accepted
  };
  // The error constants are turned into strings so that they fit the expected field and compare by
  // content with the returned error.
  const std::string bounds(kManualOutOfBounds), order(kManualOutOfOrder);
  // After sorting, both indexes must be below their list's length and both must rise strictly from
  // one anchor to the next. With length 9, index 8 passes and 9 doesn't. Anchors 1/4 and 2/3
  // cross, and 1/1 with 1/2 reuses a before index, so both count as order errors.
  const Case cases[] = {
      {{{5, 5}, {1, 1}}, 9, 9, ""},
      {{{1, 1}, {1, 1}}, 9, 9, order},
      {{{1, 4}, {2, 3}}, 9, 9, order},
      {{{1, 1}, {1, 2}}, 9, 9, order},
      {{{8, 8}}, 9, 9, ""},
      {{{9, 0}}, 9, 9, bounds},
      {{{0, 9}}, 9, 9, bounds},
      // The second anchor's bounds are tested before its order.
      {{{3, 3}, {9, 2}}, 9, 9, bounds},
      // The order fault at the second anchor is found before the third's bounds.
      {{{1, 1}, {1, 1}, {9, 9}}, 9, 9, order},
      {{{0, 0}}, 0, 0, bounds},
      {{{0xFFFFFFFF, 0xFFFFFFFF}}, 9, 9, bounds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected + " with " + std::to_string(c.anchors.size()) + " anchors");
    std::vector<ManualMapping> mappings;
    for (auto [b, a] : c.anchors) mappings.push_back({"S", "row", b, a});
    const ComparisonRules rules = rules_with(mappings);
    // Identical characters make every pair of indexes match, so the outcome depends on the anchors
    // and lengths and not on the content.
    const FingerprintList before = lst(std::string(c.nb, 'A')), after = lst(std::string(c.na, 'A'));
    auto rows = align_axis(before, after, "S", "row", &rules);
    if (c.expected.empty()) {
      ASSERT_OK(rows);
      // The accepted cases have equal lengths and anchors on the diagonal, so all 9 indexes pair
      // up and neither side adds an unpaired row.
      EXPECT_EQ(rows->size(), std::max(c.nb, c.na));
    } else {
      ASSERT_FALSE(rows.ok());
      EXPECT_EQ(rows.error(), c.expected);
    }
  }
}

TEST(FindByNameValue, WalksTheListInOrder) {
  const std::vector<ManualMapping> mappings = {
      {"A", "row", 1, 2}, {"B", "row", 3, 4}, {"A", "column", 5, 6}, {"A", "row", 7, 8}};
  // The caller owns the cursor and passes the same variable to each call, so the search resumes
  // behind the previous match instead of finding it again.
  size_t position = 0;
  auto first = find_by_name_value(mappings, position, "A", "row");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, std::make_pair(1u, 2u));
  // The match was at index 0 and the cursor now stands one past it. The next call skips B and the
  // column entry and stops at index 3.
  EXPECT_EQ(position, 1u);
  auto second = find_by_name_value(mappings, position, "A", "row");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, std::make_pair(7u, 8u));
  // Asked twice, because a search that has run out must keep reporting nothing instead of starting
  // over.
  EXPECT_FALSE(find_by_name_value(mappings, position, "A", "row"));
  EXPECT_FALSE(find_by_name_value(mappings, position, "A", "row"));
}

TEST(BuildAxisMap, MapsEachSourceIndexToItsDisplayRow) {
  // The fields are before, after, fallback, confidence and reason in that order; the third row
  // thus has fallback 1, confidence 25 and reason 4.
  const Alignment rows = {AlignmentRow{0, 0, 0, 100, 1}, AlignmentRow{std::nullopt, 1, 0, 100, 2},
                          AlignmentRow{1, 2, 1, 25, 4},  AlignmentRow{2, std::nullopt, 0, 80, 10},
                          AlignmentRow{3, 3, 0, 85, 7},  AlignmentRow{4, 4, 0, 65, 8}};
  const AxisMap before = build_axis_map(rows, Side::before);
  ASSERT_EQ(before.size(), 5u);
  // Display row 1 has no before index, so before index 1 lands on display row 2 and the later ones
  // are shifted with it.
  const uint32_t before_display[] = {0, 2, 3, 4, 5};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(before[i].mapped());
    EXPECT_EQ(before[i].display_index, before_display[i]);
  }
  EXPECT_EQ(before[1].confidence, 25);
  EXPECT_EQ(before[1].reason, 4);
  EXPECT_EQ(before[1].fallback, 1);

  const AxisMap after = build_axis_map(rows, Side::after);
  ASSERT_EQ(after.size(), 5u);
  // The same alignment seen from the other side: after index 1 is the inserted row itself, which
  // the before map skips.
  EXPECT_EQ(after[1].display_index, 1u);
  EXPECT_EQ(after[1].reason, 2);

  // A side without indexes gives an empty map; an index the alignment leaves out is
  // unmapped.
  const Alignment inserted_only = {AlignmentRow{std::nullopt, 0, 0, 100, 2}};
  EXPECT_TRUE(build_axis_map(inserted_only, Side::before).empty());
  const Alignment gap = {AlignmentRow{0, 0, 0, 100, 1}, AlignmentRow{2, 1, 0, 100, 1},
                         AlignmentRow{std::nullopt, 2, 0, 100, 2}};
  const AxisMap sparse = build_axis_map(gap, Side::before);
  // The map reaches to the highest index that occurs, here 2, so it has three slots although the
  // alignment names just two before indexes.
  ASSERT_EQ(sparse.size(), 3u);
  EXPECT_FALSE(sparse[1].mapped());
  // An unmapped slot reads as display row 0, which is also a real position, so mapped() has to be
  // asked before the index is used.
  EXPECT_EQ(sparse[1].display_index, 0u);
  EXPECT_EQ(sparse[1].confidence, 0);
  EXPECT_EQ(sparse[1].reason, 0);
  EXPECT_EQ(sparse[2].display_index, 1u);
}

}  // namespace
}  // namespace vemora
