#include "table_session/similar_keys.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace vemora {

namespace {

// Scores at or below this never change the outcome: a best score that passes
// kFuzzyMinScore is then ahead of them by more than kFuzzyMinMargin.
constexpr double kIrrelevantScore = 0.79;
// Room for rounding when a score is compared with the margin below the best.
constexpr double kMarginSlack = 1e-9;

char32_t decode_at(std::string_view s, size_t& i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  if (extra == 0 || i + extra >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = c & (0x3F >> extra);
  for (size_t k = 1; k <= extra; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
  i += extra + 1;
  return cp;
}

double score_of(uint64_t distance, uint64_t longer) {
  return 1.0 - static_cast<double>(distance) / static_cast<double>(longer);
}

// The bit-parallel distance (one machine word) for a pattern of 1 to 64 characters.
uint64_t word_levenshtein(std::u32string_view pattern, std::u32string_view text) {
  std::vector<std::pair<char32_t, uint64_t>> peq;
  peq.reserve(pattern.size());
  for (size_t i = 0; i < pattern.size(); ++i) peq.emplace_back(pattern[i], uint64_t{1} << i);
  std::sort(peq.begin(), peq.end());
  size_t w = 0;
  for (size_t i = 0; i < peq.size(); ++i) {
    if (w > 0 && peq[w - 1].first == peq[i].first) {
      peq[w - 1].second |= peq[i].second;
    } else {
      peq[w++] = peq[i];
    }
  }
  peq.resize(w);
  auto eq_of = [&](char32_t c) -> uint64_t {
    auto it = std::lower_bound(peq.begin(), peq.end(), c,
                               [](const auto& e, char32_t v) { return e.first < v; });
    return it != peq.end() && it->first == c ? it->second : 0;
  };
  const uint64_t high = uint64_t{1} << (pattern.size() - 1);
  uint64_t pv = ~uint64_t{0};
  uint64_t mv = 0;
  uint64_t score = pattern.size();
  for (char32_t c : text) {
    uint64_t eq = eq_of(c);
    uint64_t xv = eq | mv;
    uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
    uint64_t ph = mv | ~(xh | pv);
    uint64_t mh = pv & xh;
    if (ph & high) {
      ++score;
    } else if (mh & high) {
      --score;
    }
    ph = (ph << 1) | 1;  // the first row grows by one per text character
    mh <<= 1;
    pv = mh | ~(xv | ph);
    mv = ph & xv;
  }
  return score;
}

// The distance within a diagonal band of half-width `bound`, stopping as soon as a whole
// row of the band exceeds the bound. `a` is the shorter text.
std::optional<uint64_t> banded_levenshtein(std::u32string_view a, std::u32string_view b,
                                           uint64_t bound) {
  const uint64_t n = a.size();
  const uint64_t m = b.size();
  const uint64_t inf = bound + 1;
  std::vector<uint64_t> prev(m + 2, inf), cur(m + 2, inf);
  for (uint64_t j = 0; j <= std::min(m, bound); ++j) prev[j] = j;
  for (uint64_t i = 1; i <= n; ++i) {
    uint64_t lo = i > bound ? i - bound : 1;
    uint64_t hi = std::min(m, i + bound);
    uint64_t row_min = inf;
    cur[lo - 1] = lo == 1 ? std::min(i, inf) : inf;
    row_min = cur[lo - 1];
    for (uint64_t j = lo; j <= hi; ++j) {
      uint64_t v = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      v = std::min(v, prev[j] + 1);
      v = std::min(v, cur[j - 1] + 1);
      v = std::min(v, inf);
      cur[j] = v;
      row_min = std::min(row_min, v);
    }
    if (hi + 1 <= m) cur[hi + 1] = inf;
    if (row_min > bound) return std::nullopt;
    std::swap(prev, cur);
  }
  if (prev[m] > bound) return std::nullopt;
  return prev[m];
}

}  // namespace

KeyText make_key_text(std::string bytes) {
  KeyText k;
  k.chars.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) k.chars.push_back(decode_at(bytes, i));
  k.bytes = std::move(bytes);
  return k;
}

std::optional<uint64_t> bounded_levenshtein(std::u32string_view a, std::u32string_view b,
                                            uint64_t bound) {
  if (a.size() > b.size()) std::swap(a, b);
  if (b.size() - a.size() > bound) return std::nullopt;  // at least the length difference
  if (a.empty()) return b.size();
  if (a.size() <= 64) {
    uint64_t d = word_levenshtein(a, b);
    if (d > bound) return std::nullopt;
    return d;
  }
  return banded_levenshtein(a, b, bound);
}

std::optional<SimilarKey> best_similar_key(const KeyText& text,
                                           std::span<const KeyText> candidates) {
  bool have_best = false;
  size_t best_position = 0;
  double best = 0.0;
  double runner_up = 0.0;
  auto take = [&](size_t position, double score) {
    if (!have_best || score > best) {
      if (have_best) runner_up = std::max(runner_up, best);
      have_best = true;
      best = score;
      best_position = position;
    } else {
      runner_up = std::max(runner_up, score);
    }
  };
  for (size_t c = 0; c < candidates.size(); ++c) {
    const KeyText& candidate = candidates[c];
    if (candidate.bytes == text.bytes) {
      take(c, 1.0);
      continue;
    }
    // Only a score above this cutoff can change the outcome.
    double cutoff = kIrrelevantScore;
    if (have_best) cutoff = std::max({cutoff, runner_up, best - kFuzzyMinMargin - kMarginSlack});
    uint64_t longer = std::max(text.chars.size(), candidate.chars.size());
    if (longer == 0) continue;
    // The largest distance whose score is above the cutoff.
    auto bound_d = static_cast<int64_t>(std::floor((1.0 - cutoff) * static_cast<double>(longer)));
    while (bound_d >= 0 && !(score_of(static_cast<uint64_t>(bound_d), longer) > cutoff)) --bound_d;
    while (static_cast<uint64_t>(bound_d + 1) <= longer &&
           score_of(static_cast<uint64_t>(bound_d + 1), longer) > cutoff)
      ++bound_d;
    if (bound_d < 0) continue;
    std::optional<uint64_t> d =
        bounded_levenshtein(text.chars, candidate.chars, static_cast<uint64_t>(bound_d));
    if (!d) continue;
    take(c, score_of(*d, longer));
  }
  if (!have_best) return std::nullopt;
  if (best >= kFuzzyMinScore && best - runner_up >= kFuzzyMinMargin)
    return SimilarKey{best_position, best};
  return std::nullopt;
}

}  // namespace vemora
