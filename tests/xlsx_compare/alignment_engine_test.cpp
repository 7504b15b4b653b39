/*
 * Checks the engine that pairs the rows or columns of two sheets by fingerprint, from parsing the
 * fingerprint lists to the reason texts shown for a pairing. align_rows first fixes anchors, which
 * are occupied fingerprints found once on each side, and the gaps between them are filled as
 * align_gap does, by edit distance or, when large, by position. The tests write lists as letters
 * with lst(), print alignments with render(), and pass them to expect_valid_alignment, which holds
 * the rules that apply whatever the input. Random rounds compare the engine with simple, slower
 * calculations of the same quantities.
 */
#include "xlsx_compare/alignment_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "testing/assert_ok.hpp"

namespace vemora {
namespace {

// A list from a compact text: each character is one index; a letter is an occupied index
// with that letter as its fingerprint, a lower-case letter the same fingerprint unoccupied.
FingerprintList lst(std::string_view text) {
  FingerprintList list;
  for (char c : text) {
    // Upper and lower case differ in the flag alone: "Aa" gives the fingerprint 65 twice, with
    // occupied 1 and then 0.
    const bool occupied = c >= 'A' && c <= 'Z';
    list.fingerprints.push_back(static_cast<uint32_t>(occupied ? c : c - 'a' + 'A'));
    list.occupied.push_back(occupied ? 1 : 0);
  }
  return list;
}

// A list of n occupied indexes with the fingerprints base to base + n - 1. Two lists share no
// fingerprint as long as these ranges do not overlap, which the large-gap test relies on.
FingerprintList distinct(uint32_t n, uint32_t base) {
  FingerprintList list;
  for (uint32_t i = 0; i < n; ++i) {
    list.fingerprints.push_back(base + i);
    list.occupied.push_back(1);
  }
  return list;
}

// "before/after/reason" per row, "-" for an absent side, joined by spaces.
std::string render(const Alignment& rows) {
  // For example, "0/-/3 1/0/1" is a deleted before index 0 followed by the anchor of before 1 and
  // after 0.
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

// The confidence, fallback flag and sides that a reason code must come with.
struct ReasonTraits {
  uint8_t confidence;
  uint8_t fallback;
  bool has_before;
  bool has_after;
};

ReasonTraits traits(uint8_t reason_code) {
  // Codes 1 to 3 come from anchors and one-sided gaps, 4 to 6 from pairing by position, and 7 to
  // 10 from edit distance. Code 11, a manual anchor, is not in the table, so alignments with
  // manual anchors cannot be checked through it.
  switch (reason_code) {
    case 1:
      return {100, 0, true, true};
    case 2:
      return {100, 0, false, true};
    case 3:
      return {100, 0, true, false};
    case 4:
      return {25, 1, true, true};
    case 5:
      return {25, 1, true, false};
    case 6:
      return {25, 1, false, true};
    case 7:
      return {85, 0, true, true};
    case 8:
      return {65, 0, true, true};
    case 9:
      return {80, 0, false, true};
    case 10:
      return {80, 0, true, false};
  }
  // The braces turn the code into an int, since a uint8_t would be printed as a character.
  ADD_FAILURE() << "unexpected reason " << int{reason_code};
  return {};
}

// Every index of each side exactly once, in increasing order, and each row carrying the
// confidence, fallback and sides of its reason; anchors and equal rows really are equal.
void expect_valid_alignment(const Alignment& rows, const FingerprintList& before,
                            const FingerprintList& after) {
  // The next index expected on each side. Comparing with these counters catches a skipped,
  // repeated or out-of-order index at the row where it occurs.
  size_t next_before = 0, next_after = 0;
  for (size_t p = 0; p < rows.size(); ++p) {
    SCOPED_TRACE("row " + std::to_string(p));
    const AlignmentRow& row = rows[p];
    const ReasonTraits t = traits(row.reason);
    EXPECT_EQ(row.confidence, t.confidence);
    EXPECT_EQ(row.fallback, t.fallback);
    // These checks are assertions because the code below dereferences both sides according to the
    // reason. A failure leaves this function, but the calling test goes on.
    ASSERT_EQ(row.before.has_value(), t.has_before);
    ASSERT_EQ(row.after.has_value(), t.has_after);
    if (row.before) {
      ASSERT_EQ(*row.before, next_before++);
    }
    if (row.after) {
      ASSERT_EQ(*row.after, next_after++);
    }
    if (row.reason == 1 || row.reason == 7) {
      EXPECT_EQ(before.fingerprints[*row.before], after.fingerprints[*row.after]);
      EXPECT_EQ(before.occupied[*row.before], after.occupied[*row.after]);
    }
    // A row marked as changed must differ in its fingerprint or its flag. Pairs made by position,
    // reason 4, are not checked here because their contents may or may not be equal.
    if (row.reason == 8) {
      EXPECT_FALSE(before.fingerprints[*row.before] == after.fingerprints[*row.after] &&
                   before.occupied[*row.before] == after.occupied[*row.after]);
    }
  }
  // The loop cannot notice indexes missing from the end, so both counters must have reached the
  // full length.
  EXPECT_EQ(next_before, before.size());
  EXPECT_EQ(next_after, after.size());
}

TEST(ParseFingerprintList, ReadsRecordsAndAdvancesCursor) {
  // A record is four little-endian bytes of fingerprint and one occupied byte. The AA before and
  // the BB after the two records must stay unread: the cursor starts at 1, moves by 2 x 5 bytes
  // and stops at 11.
  const std::vector<uint8_t> payload = {0xAA, 0x78, 0x56, 0x34, 0x12, 0x01,
                                        0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xBB};
  size_t cursor = 1;
  auto list = parse_fingerprint_list(payload, cursor, 2);
  ASSERT_OK(list);
  EXPECT_EQ(list->fingerprints, (std::vector<uint32_t>{0x12345678, 0xFFFFFFFF}));
  EXPECT_EQ(list->occupied, (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(cursor, 11u);

  // A count of 0 reads nothing, even though a byte is left.
  auto none = parse_fingerprint_list(payload, cursor, 0);
  ASSERT_OK(none);
  EXPECT_EQ(none->size(), 0u);
  EXPECT_EQ(cursor, 11u);
}

TEST(ParseFingerprintList, Errors) {
  struct Case {
    std::vector<uint8_t> payload;
    size_t cursor;
    uint64_t count;
    std::string expected;
  };
  const std::vector<uint8_t> two_records = {1, 0, 0, 0, 1, 2, 0, 0, 0, 0};
  // Cut to 8 bytes, the second record has three of its four fingerprint bytes; cut to 9, it has
  // all four but no occupied byte, which has its own message. For the cursor SIZE_MAX - 2, adding
  // 4 would wrap round to 1, so a plain sum compared with the payload size would wrongly pass.
  const Case cases[] = {
      {{two_records.begin(), two_records.begin() + 8}, 0, 2, "truncated integer"},
      {{two_records.begin(), two_records.begin() + 9}, 0, 2, "truncated fingerprint"},
      {{1, 0, 0, 0, 2}, 0, 1, "occupied value must be 0 or 1"},
      {{1, 0, 0, 0, 0xFF}, 0, 1, "occupied value must be 0 or 1"},
      {{}, 0, 1, "truncated integer"},
      {two_records, 20, 1, "truncated integer"},  // cursor past the end
      {two_records, SIZE_MAX - 2, 1, "truncated integer"},
      // A count far beyond the payload fails at the first missing record.
      {two_records, 0, 0xFFFFFFFFu, "truncated integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected + " at " + std::to_string(c.payload.size()));
    size_t cursor = c.cursor;
    auto list = parse_fingerprint_list(c.payload, cursor, c.count);
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error(), c.expected);
  }
}

TEST(CountFingerprints, CountsOccupiedIndexesOnly) {
  // A stands at 0 and 2 and B at 1 and 6; the lower-case a and b are unoccupied and must not raise
  // these counts.
  const FingerprintCounts counts = count_fingerprints(lst("ABAaCbB"));
  EXPECT_EQ(counts.count('A'), 2u);
  EXPECT_EQ(counts.count('B'), 2u);
  EXPECT_EQ(counts.count('C'), 1u);
  EXPECT_EQ(counts.count('D'), 0u);
  EXPECT_EQ(counts.size(), 3u);

  // Large enough to take the radix path; fingerprints spread over all four bytes.
  FingerprintList big;
  for (uint32_t i = 0; i < 5000; ++i) {
    // The product may wrap at 32 bits, but the multiplier is odd, so the 1000 remainders still
    // give 1000 different fingerprints. Each occurs five times, and at most one of the five is
    // unoccupied, so none drops out of the counts.
    big.fingerprints.push_back((i % 1000) * 0x01010101u);
    big.occupied.push_back(i % 7 == 0 ? 0 : 1);
  }
  const FingerprintCounts big_counts = count_fingerprints(big);
  uint64_t total = 0;
  uint32_t previous = 0;
  for (size_t k = 0; k < big_counts.entries().size(); ++k) {
    const auto& e = big_counts.entries()[k];
    // The first entry has no predecessor, and its fingerprint may be 0, the starting value of
    // previous.
    if (k > 0) {
      EXPECT_LT(previous, e.fingerprint);
    }
    previous = e.fingerprint;
    total += e.count;
  }
  EXPECT_EQ(big_counts.size(), 1000u);
  EXPECT_EQ(total, 5000u - 715u);           // 715 multiples of 7 below 5000 are unoccupied
  EXPECT_EQ(big_counts.count(0), 5u - 1u);  // i = 0, 1000, ..., 4000; 0 is unoccupied
}

TEST(AlignRows, Cases) {
  struct Case {
    std::string before;
    std::string after;
    std::string expected;
  };
  // Reasons show which step made a row. In "AAB" against "BAA" only B is unique on both sides, so
  // 2/0 is the one anchor. The gap before it has no after rows and gives two deletions, and the
  // gap behind it has no before rows and gives two insertions.
  const Case cases[] = {
      {"", "", ""},
      {"", "AB", "-/0/2 -/1/2"},
      {"AB", "", "0/-/3 1/-/3"},
      {"ABC", "ABC", "0/0/1 1/1/1 2/2/1"},
      // A changed row between anchors.
      {"ABC", "AXC", "0/0/1 1/1/8 2/2/1"},
      // Inserted and deleted rows between anchors are one-sided gaps.
      {"ABC", "ABXC", "0/0/1 1/1/1 -/2/2 2/3/1"},
      {"ABXC", "ABC", "0/0/1 1/1/1 2/-/3 3/2/1"},
      // Repeated fingerprints are no anchors; the gap matches them in order.
      {"AA", "AA", "0/0/7 1/1/7"},
      {"AAB", "BAA", "0/-/3 1/-/3 2/0/1 -/1/2 -/2/2"},
      // Unoccupied indexes never anchor but match each other in a gap.
      {"a", "a", "0/0/7"},
      {"a", "A", "0/0/8"},
      {"aBa", "aBa", "0/0/7 1/1/1 2/2/7"},
      // Among the longest chains: after positions 1, 0 give the second candidate alone.
      {"AB", "BA", "0/-/3 1/0/1 -/1/2"},
      // After positions 2, 0, 1 give the second and third candidates.
      {"ABC", "BCA", "0/-/3 1/0/1 2/1/1 -/2/2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before + " | " + c.after);
    const FingerprintList before = lst(c.before), after = lst(c.after);
    const Alignment rows = align_rows(before, after);
    EXPECT_EQ(render(rows), c.expected);
    expect_valid_alignment(rows, before, after);
  }
}

TEST(AlignRows, OneInsertionAmongThousandUniqueRows) {
  const FingerprintList before = distinct(1000, 0);
  FingerprintList after = before;
  // 99999 lies outside 0 to 999, so the new row matches nothing. Both vectors need the insertion
  // to stay the same length.
  after.fingerprints.insert(after.fingerprints.begin() + 500, 99999);
  after.occupied.insert(after.occupied.begin() + 500, 1);
  const Alignment rows = align_rows(before, after);
  expect_valid_alignment(rows, before, after);
  ASSERT_EQ(rows.size(), 1001u);
  size_t anchors = 0;
  for (const AlignmentRow& row : rows) anchors += row.reason == 1;
  EXPECT_EQ(anchors, 1000u);
  EXPECT_EQ(rows[500].reason, 2);
  EXPECT_EQ(rows[500].after, 500u);
  // Behind the insertion the after index runs one ahead of the before index.
  EXPECT_EQ(rows[501].before, 500u);
  EXPECT_EQ(rows[501].after, 501u);
}

TEST(AlignRows, RandomListsGiveValidAlignments) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Few distinct fingerprints make duplicates and gaps; long lists take the radix path;
    // an edited copy makes long chains with crossings.
    const uint32_t alphabet = 1 + rng() % (round % 3 == 0 ? 6 : 100000);
    const uint32_t nb = rng() % (round % 5 == 0 ? 3000 : 40);
    auto random_index = [&](FingerprintList& list) {
      // The remainder is taken first and then multiplied by an odd constant, which spreads the
      // values over 32 bits and keeps different ones different.
      list.fingerprints.push_back(rng() % alphabet * 0x9E3779B1u);
      // About one index in eight is unoccupied.
      list.occupied.push_back(rng() % 8 != 0);
    };
    FingerprintList before, after;
    for (uint32_t i = 0; i < nb; ++i) random_index(before);
    // Even rounds use two unrelated lists; odd rounds derive the after list from the before list
    // by edits.
    if (round % 2 == 0) {
      const uint32_t na = rng() % (round % 5 == 0 ? 3000 : 40);
      for (uint32_t j = 0; j < na; ++j) random_index(after);
    } else {
      for (uint32_t i = 0; i < nb; ++i) {
        const uint32_t edit = rng() % 20;
        if (edit == 0) continue;              // deleted
        // There is no continue here, so the copied row follows the inserted one.
        if (edit == 1) random_index(after);   // inserted
        if (edit == 2 && after.size() > 0) {  // moved up past its predecessor
          // Placing the row in front of the last one makes two neighbours cross, so no increasing
          // chain can hold both of them.
          after.fingerprints.insert(after.fingerprints.end() - 1, before.fingerprints[i]);
          after.occupied.insert(after.occupied.end() - 1, before.occupied[i]);
          continue;
        }
        after.fingerprints.push_back(before.fingerprints[i]);
        after.occupied.push_back(before.occupied[i]);
      }
    }
    const uint32_t na = static_cast<uint32_t>(after.size());
    const Alignment rows = align_rows(before, after);
    expect_valid_alignment(rows, before, after);

    // The anchors form a longest increasing chain of the uniquely shared fingerprints.
    std::map<uint32_t, std::pair<int, uint32_t>> seen_before, seen_after;
    for (uint32_t i = 0; i < nb; ++i)
      if (before.occupied[i])
        seen_before[before.fingerprints[i]] = {seen_before[before.fingerprints[i]].first + 1, i};
    for (uint32_t j = 0; j < na; ++j)
      if (after.occupied[j])
        seen_after[after.fingerprints[j]] = {seen_after[after.fingerprints[j]].first + 1, j};
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (const auto& [fp, b] : seen_before) {
      auto it = seen_after.find(fp);
      if (b.first == 1 && it != seen_after.end() && it->second.first == 1)
        pairs.push_back({b.second, it->second.second});
    }
    // The map delivers the pairs by fingerprint; the chain search needs them by before index.
    std::sort(pairs.begin(), pairs.end());
    // chain[x] is the length of the longest increasing run of after indexes that ends at pair x.
    // After indexes 2, 0, 1 give 1, 1, 2, so two anchors are expected.
    std::vector<size_t> chain(pairs.size(), 1);
    size_t longest = 0;
    for (size_t x = 0; x < pairs.size(); ++x) {
      for (size_t y = 0; y < x; ++y)
        if (pairs[y].second < pairs[x].second) chain[x] = std::max(chain[x], chain[y] + 1);
      longest = std::max(longest, chain[x]);
    }
    size_t anchors = 0;
    for (const AlignmentRow& row : rows) anchors += row.reason == 1;
    // Several chains can share the greatest length, so the lengths are compared and not the
    // anchors themselves. Which chain is chosen is fixed by the cases of the AlignRows table.
    EXPECT_EQ(anchors, longest);
  }
}

TEST(AlignGap, EditDistanceCases) {
  struct Case {
    std::string before;
    std::string after;
    std::string expected;
  };
  // Ties decide most of these results. "AB" against "BA" costs 2 either as two substitutions or as
  // a deletion, a match and an insertion, and the substitutions are expected.
  const Case cases[] = {
      // Deletion, then the match.
      {"XY", "Y", "0/-/10 1/0/7"},
      // A substitution wins its tie with insertion.
      {"X", "YZ", "0/0/8 -/1/9"},
      // Between deletion and insertion at equal cost, the insertion wins.
      {"ABA", "BAB", "-/0/9 0/1/7 1/2/7 2/-/10"},
      {"AB", "BA", "0/0/8 1/1/8"},
      // Equal fingerprints with different occupied flags do not match.
      {"Aa", "aA", "0/0/8 1/1/8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before + " | " + c.after);
    const FingerprintList before = lst(c.before), after = lst(c.after);
    Alignment rows;
    align_gap(rows, before, after, 0, before.size(), 0, after.size());
    EXPECT_EQ(render(rows), c.expected);
    expect_valid_alignment(rows, before, after);
  }
}

TEST(AlignGap, AppendsAfterExistingRowsAndOffsetsIndexes) {
  const FingerprintList before = lst("QXYQ"), after = lst("QYQ");
  // The fields are before, after, fallback, confidence and reason.
  Alignment rows = {AlignmentRow{0, 0, 0, 100, 1}};
  // The ranges leave out their end: before 1 to 3 is X and Y, after 1 to 2 is Y. X is deleted, and
  // Y matches with its indexes in the full lists, 2 and 1.
  align_gap(rows, before, after, 1, 3, 1, 2);
  EXPECT_EQ(render(rows), "0/0/1 1/-/10 2/1/7");
  // An end below its start is an empty side.
  align_gap(rows, before, after, 3, 1, 2, 3);
  // With one side empty the inserted row has reason 2, the plain gap, and not 9 from edit
  // distance.
  EXPECT_EQ(render(rows), "0/0/1 1/-/10 2/1/7 -/2/2");
}

// The number of non-matching rows of an edit-distance gap is the unit-cost edit distance.
TEST(AlignGap, EditDistanceIsMinimal) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    // Both strings have 1 to 12 letters, so neither side is empty, and three letters make repeats
    // frequent.
    std::string b(rng() % 12 + 1, 'A'), a(rng() % 12 + 1, 'A');
    for (char& c : b) c = static_cast<char>('A' + rng() % 3);
    for (char& c : a) c = static_cast<char>('A' + rng() % 3);
    SCOPED_TRACE(b + " | " + a);
    // d[x][y] is the edit distance between the first x letters of b and the first y of a. The
    // first row and column are pure insertions and deletions, and each other entry adds a
    // substitution, a deletion or an insertion to a neighbour.
    std::vector<std::vector<size_t>> d(b.size() + 1, std::vector<size_t>(a.size() + 1));
    for (size_t x = 0; x <= b.size(); ++x) d[x][0] = x;
    for (size_t y = 0; y <= a.size(); ++y) d[0][y] = y;
    for (size_t x = 1; x <= b.size(); ++x)
      for (size_t y = 1; y <= a.size(); ++y)
        d[x][y] =
            std::min({d[x - 1][y - 1] + (b[x - 1] != a[y - 1]), d[x - 1][y] + 1, d[x][y - 1] + 1});
    const FingerprintList before = lst(b), after = lst(a);
    Alignment rows;
    align_gap(rows, before, after, 0, b.size(), 0, a.size());
    expect_valid_alignment(rows, before, after);
    size_t cost = 0;
    // A match, reason 7, is free, and any other row costs one edit.
    for (const AlignmentRow& row : rows) cost += row.reason != 7;
    EXPECT_EQ(cost, d[b.size()][a.size()]);
  }
}

TEST(AlignGap, LargeGapsArePairedByPosition) {
  struct Case {
    uint32_t n, m;
    bool positional;
  };
  // The product of the two lengths decides, and 250000 itself is still within the bound: 500 x 500
  // uses edit distance, while 500 x 501 = 250500 and 2 x 125001 = 250002 are paired by position.
  const Case cases[] = {{500, 500, false},  {500, 501, true},  {501, 500, true},
                        {1, 250000, false}, {1, 250001, true}, {2, 125001, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " x " + std::to_string(c.m));
    // The second range starts at 2 to the power 30, far above the first, so no fingerprint
    // matches.
    const FingerprintList before = distinct(c.n, 0), after = distinct(c.m, 1u << 30);
    Alignment rows;
    align_gap(rows, before, after, 0, c.n, 0, c.m);
    ASSERT_EQ(rows.size(), std::max(c.n, c.m));
    expect_valid_alignment(rows, before, after);
    const uint32_t k = std::min(c.n, c.m);
    for (uint32_t p = 0; p < rows.size(); ++p) {
      // The first k rows are pairs and the rest come from the longer side. This holds for edit
      // distance too, because substitutions win ties.
      const uint8_t expected = c.positional ? (p < k       ? 4
                                               : c.n > c.m ? 5
                                                           : 6)
                                            : (p < k       ? 8
                                               : c.n > c.m ? 10
                                                           : 9);
      // A plain comparison with a break reports the first wrong row; one message per row could
      // mean 250001 of them.
      if (rows[p].reason != expected) {
        ADD_FAILURE() << "row " << p << " has reason " << int{rows[p].reason};
        break;
      }
    }
  }
}

TEST(AlignmentEntries, ReasonTextsAndFields) {
  struct Case {
    uint8_t code;
    const char* row_text;
    const char* column_text;
  };
  // Codes 4 and 11 read the same for rows and columns. Codes outside 1 to 11, such as 0, 12 and
  // 255, get a general text instead of failing.
  const Case cases[] = {
      {1, "양쪽에서 유일한 행 내용이 일치합니다.", "양쪽에서 유일한 열 내용이 일치합니다."},
      {2, "고유 anchor 사이에 새 행이 삽입되었습니다.",
       "고유 anchor 사이에 새 열이 삽입되었습니다."},
      {3, "고유 anchor 사이에서 기존 행이 삭제되었습니다.",
       "고유 anchor 사이에서 기존 열이 삭제되었습니다."},
      {4, "모호한 대형 구간을 같은 상대 위치로 비교했습니다.",
       "모호한 대형 구간을 같은 상대 위치로 비교했습니다."},
      {5, "모호한 대형 구간의 남은 이전 행입니다.", "모호한 대형 구간의 남은 이전 열입니다."},
      {6, "모호한 대형 구간의 남은 새 행입니다.", "모호한 대형 구간의 남은 새 열입니다."},
      {7, "anchor 사이의 행 내용 순서가 일치합니다.", "anchor 사이의 열 내용 순서가 일치합니다."},
      {8, "anchor 사이의 같은 상대 위치에서 행 내용이 수정되었습니다.",
       "anchor 사이의 같은 상대 위치에서 열 내용이 수정되었습니다."},
      {9, "anchor 사이에 새 행이 삽입되었습니다.", "anchor 사이에 새 열이 삽입되었습니다."},
      {10, "anchor 사이에서 기존 행이 삭제되었습니다.",
       "anchor 사이에서 기존 열이 삭제되었습니다."},
      {11, "사용자가 이 위치의 대응 관계를 직접 지정했습니다.",
       "사용자가 이 위치의 대응 관계를 직접 지정했습니다."},
      {0, "Smart Alignment로 대응 위치를 찾았습니다.", "Smart Alignment로 대응 위치를 찾았습니다."},
      {12, "Smart Alignment로 대응 위치를 찾았습니다.",
       "Smart Alignment로 대응 위치를 찾았습니다."},
      {255, "Smart Alignment로 대응 위치를 찾았습니다.",
       "Smart Alignment로 대응 위치를 찾았습니다."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.code});
    EXPECT_EQ(alignment_reason_text(c.code, true), c.row_text);
    EXPECT_EQ(alignment_reason_text(c.code, false), c.column_text);
  }

  const Alignment rows = {AlignmentRow{3, std::nullopt, 0, 80, 10},
                          AlignmentRow{std::nullopt, 7, 1, 25, 6}, AlignmentRow{4, 8, 0, 85, 7}};
  // The false selects the column wording, which the reason checked below shows.
  const AlignmentList entries = alignment_entries(rows, false);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].before, 3u);
  EXPECT_EQ(entries[0].after, std::nullopt);
  EXPECT_EQ(entries[0].confidence, 0.8);
  EXPECT_FALSE(entries[0].fallback);
  EXPECT_EQ(entries[0].reason, "anchor 사이에서 기존 열이 삭제되었습니다.");
  EXPECT_EQ(entries[1].before, std::nullopt);
  EXPECT_EQ(entries[1].after, 7u);
  EXPECT_EQ(entries[1].confidence, 0.25);
  EXPECT_TRUE(entries[1].fallback);
  // The percent divided by 100, which is not always the percent times 0.01.
  EXPECT_EQ(entries[2].confidence, 85 / 100.0);
}

}  // namespace
}  // namespace vemora
