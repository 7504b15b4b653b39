/*
 * Checks the bounded edit distance and the search for the best similar key against slow, direct
 * versions of the same rules. full_levenshtein fills the whole distance table, and exhaustive_best
 * builds on it to score a list of candidates one by one. random_text and mutate feed both random
 * tests with a text and edited copies of it, from generators with fixed seeds, so a failing round
 * comes back on the next run. The remaining tests pin hand-computed distances, scores and margins.
 */
#include "table_session/similar_keys.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace vemora {
namespace {

// Keeps two rows of the table instead of all of them: once row i is filled, cur[j] is the distance
// between the first i characters of a and the first j of b.
uint64_t full_levenshtein(std::u32string_view a, std::u32string_view b) {
  std::vector<uint64_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Column 0 compares with an empty prefix of b, which costs i deletions.
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      cur[j] =
          std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    }
    // The finished row becomes prev, so the result is read from prev. This also covers an empty a,
    // where the loop never runs and prev still holds the insert counts.
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// Every candidate scored exactly, as the definition reads.
std::optional<SimilarKey> exhaustive_best(const KeyText& text, const std::vector<KeyText>& cands) {
  std::vector<double> scores;
  for (const KeyText& c : cands) {
    // Equal texts score 1 before the division below, which for two empty texts would be 0/0.
    if (c.bytes == text.bytes) {
      scores.push_back(1.0);
      continue;
    }
    double longer = static_cast<double>(std::max(c.chars.size(), text.chars.size()));
    scores.push_back(1.0 - static_cast<double>(full_levenshtein(text.chars, c.chars)) / longer);
  }
  if (scores.empty()) return std::nullopt;
  size_t best = 0;
  for (size_t i = 1; i < scores.size(); ++i) {
    // The strict comparison keeps the earliest position when scores tie.
    if (scores[i] > scores[best]) best = i;
  }
  // With a single candidate the runner-up stays at 0, so the margin test cannot fail once the
  // score reaches 0.85.
  double runner = 0.0;
  for (size_t i = 0; i < scores.size(); ++i) {
    if (i != best) runner = std::max(runner, scores[i]);
  }
  if (scores[best] >= 0.85 && scores[best] - runner >= 0.05) return SimilarKey{best, scores[best]};
  return std::nullopt;
}

std::string random_text(std::mt19937& rng, size_t length, std::string_view alphabet) {
  std::string s;
  for (size_t i = 0; i < length; ++i) s.push_back(alphabet[rng() % alphabet.size()]);
  return s;
}

// A copy of `s` with `edits` random single-character edits.
std::string mutate(std::mt19937& rng, std::string s, int edits, std::string_view alphabet) {
  for (int e = 0; e < edits; ++e) {
    char c = alphabet[rng() % alphabet.size()];
    // The position may equal the length. An insert then appends, while an erase or a replacement
    // does nothing, so `edits` is an upper limit on the distance.
    size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 3) {
      case 0:
        s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), c);
        break;
      case 1:
        if (at < s.size()) s.erase(at, 1);
        break;
      default:
        if (at < s.size()) s[at] = c;
    }
  }
  return s;
}

TEST(BoundedLevenshteinTest, AgreesWithTheFullTableWithinTheBound) {
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    size_t la = rng() % 150;
    std::string a = random_text(rng, la, "abc");
    std::string b = mutate(rng, a, static_cast<int>(rng() % 30), "abcd");
    KeyText ka = make_key_text(a), kb = make_key_text(b);
    uint64_t d = full_levenshtein(ka.chars, kb.chars);
    // The bound runs from 0 to 39 independently of the up to 29 edits, so distances fall on both
    // sides of it.
    uint64_t bound = rng() % 40;
    std::optional<uint64_t> got = bounded_levenshtein(ka.chars, kb.chars, bound);
    SCOPED_TRACE(a + " / " + b + " bound " + std::to_string(bound));
    if (d <= bound) {
      ASSERT_EQ(got, d);
    } else {
      ASSERT_FALSE(got.has_value());
    }
  }
}

TEST(BoundedLevenshteinTest, CountsScalarValuesNotBytes) {
  KeyText a = make_key_text("가나다라");
  KeyText b = make_key_text("가나다마");
  // The last syllables differ in two of their three UTF-8 bytes, so a distance over bytes would be
  // 2 here and 12 for the empty text below.
  EXPECT_EQ(bounded_levenshtein(a.chars, b.chars, 10), 1u);
  EXPECT_EQ(bounded_levenshtein(a.chars, make_key_text("").chars, 10), 4u);
}

TEST(BestSimilarKeyTest, ScoresAndMargins) {
  auto best = [](std::string text, std::vector<std::string> candidates) {
    std::vector<KeyText> c;
    for (auto& s : candidates) c.push_back(make_key_text(s));
    return best_similar_key(make_key_text(text), c);
  };
  // 1 - 1/7 = 0.857 pairs; 1 - 1/6 = 0.833 does not.
  std::optional<SimilarKey> seven = best("ABCDEFG", {"ABCDEFX"});
  ASSERT_TRUE(seven.has_value());
  EXPECT_EQ(seven->position, 0u);
  EXPECT_DOUBLE_EQ(seven->score, 1.0 - 1.0 / 7.0);
  EXPECT_FALSE(best("ABCDEF", {"ABCDEX"}).has_value());
  // 0.95 against 0.90 fails the margin (the double difference is just below 0.05);
  // 0.90 against 0.85 passes it.
  std::string t20(20, 'a');
  std::string one20 = t20, two20 = t20;
  one20[0] = 'b';
  two20[0] = 'b';
  two20[1] = 'b';
  EXPECT_FALSE(best(t20, {one20, two20}).has_value());
  std::string three20 = two20;
  three20[2] = 'b';
  std::optional<SimilarKey> margin = best(t20, {two20, three20});
  ASSERT_TRUE(margin.has_value());
  EXPECT_EQ(margin->position, 0u);
  // Two equally good candidates never pair; nor does an empty list.
  EXPECT_FALSE(best("ABCDEFGH", {"ABCDEFGX", "ABCDEFGY"}).has_value());
  EXPECT_FALSE(best("ABCDEFGH", {}).has_value());
}

TEST(BestSimilarKeyTest, AgreesWithExhaustiveScoring) {
  std::mt19937 rng(5);
  for (int round = 0; round < 1500; ++round) {
    std::string alphabet = round % 2 ? "ab" : "abcxyz";
    // Lengths go up to 300 on every tenth round, up to 90 on other multiples of three and up to 25
    // otherwise; the text is never empty.
    size_t length = 1 + rng() % (round % 10 == 0 ? 300 : round % 3 == 0 ? 90 : 25);
    std::string text = random_text(rng, length, alphabet);
    std::vector<KeyText> candidates;
    size_t n = 1 + rng() % 8;
    for (size_t i = 0; i < n; ++i) {
      // At length 20 this gives 0 to 5 edits, so scores can fall to 0.75 and candidates land on
      // both sides of the 0.85 threshold. Two unedited copies tie at 1 and must not pair.
      int edits = static_cast<int>(rng() % (1 + length / 4));
      candidates.push_back(make_key_text(mutate(rng, text, edits, alphabet)));
    }
    KeyText t = make_key_text(text);
    std::optional<SimilarKey> want = exhaustive_best(t, candidates);
    std::optional<SimilarKey> got = best_similar_key(t, candidates);
    SCOPED_TRACE(text);
    ASSERT_EQ(got.has_value(), want.has_value());
    if (want) {
      EXPECT_EQ(got->position, want->position);
      // Compared exactly, not within a tolerance: the score has to come out as the same double as
      // 1 - distance / longer length.
      EXPECT_EQ(got->score, want->score);
    }
  }
}

}  // namespace
}  // namespace vemora
