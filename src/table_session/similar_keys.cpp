#include "table_session/similar_keys.hpp"

#include <algorithm>
#include <array>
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

// A text prepared as the pattern of the bit-parallel distance: for each of its characters
// a bit mask per block of 64 positions.
class Pattern {
 public:
  explicit Pattern(std::u32string_view text)
      : length_(text.size()), blocks_((text.size() + 63) / 64) {
    std::vector<char32_t> chars(text.begin(), text.end());
    std::sort(chars.begin(), chars.end());
    chars.erase(std::unique(chars.begin(), chars.end()), chars.end());
    chars_ = std::move(chars);
    // Entry 0 stands for every character the text does not hold.
    masks_.assign((chars_.size() + 1) * blocks_, 0);
    ascii_.fill(0);
    for (size_t e = 0; e < chars_.size(); ++e) {
      if (chars_[e] < 128) ascii_[chars_[e]] = static_cast<uint32_t>(e + 1);
    }
    for (size_t i = 0; i < text.size(); ++i) {
      masks_[entry(text[i]) * blocks_ + i / 64] |= uint64_t{1} << (i % 64);
    }
  }

  uint64_t length() const { return length_; }

  // The distance to `text` when it is at most `bound`.
  std::optional<uint64_t> distance(std::u32string_view text, uint64_t bound) {
    if (length_ == 0)
      return text.size() <= bound ? std::optional<uint64_t>(text.size()) : std::nullopt;
    pv_.assign(blocks_, ~uint64_t{0});
    mv_.assign(blocks_, 0);
    const uint64_t last_high = uint64_t{1} << ((length_ - 1) % 64);
    uint64_t score = length_;
    const uint64_t n = text.size();
    for (uint64_t j = 0; j < n; ++j) {
      const uint64_t* eqs = &masks_[entry(text[j]) * blocks_];
      int hin = 1;  // the first row grows by one per text character
      for (size_t b = 0; b < blocks_; ++b) {
        uint64_t high = b + 1 == blocks_ ? last_high : uint64_t{1} << 63;
        uint64_t pv = pv_[b], mv = mv_[b];
        uint64_t negative_in = hin < 0 ? 1 : 0;
        uint64_t eq = eqs[b];
        uint64_t xv = eq | mv;
        eq |= negative_in;
        uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
        uint64_t ph = mv | ~(xh | pv);
        uint64_t mh = pv & xh;
        int hout = (ph & high) ? 1 : (mh & high) ? -1 : 0;
        ph <<= 1;
        mh <<= 1;
        mh |= negative_in;
        if (hin > 0) ph |= 1;
        pv_[b] = mh | ~(xv | ph);
        mv_[b] = ph & xv;
        hin = hout;
      }
      score = static_cast<uint64_t>(static_cast<int64_t>(score) + hin);
      // Each further character lowers the last row by at most one.
      uint64_t left = n - j - 1;
      if (score > bound + left) return std::nullopt;
    }
    if (score > bound) return std::nullopt;
    return score;
  }

 private:
  size_t entry(char32_t c) const {
    if (c < 128) return ascii_[c];
    auto it = std::lower_bound(chars_.begin(), chars_.end(), c);
    return it != chars_.end() && *it == c ? static_cast<size_t>(it - chars_.begin()) + 1 : 0;
  }

  uint64_t length_;
  size_t blocks_;
  std::vector<char32_t> chars_;
  std::array<uint32_t, 128> ascii_;
  std::vector<uint64_t> masks_;
  std::vector<uint64_t> pv_, mv_;
};

// A lower bound of the distance: characters counted in 64 classes; what one text has more
// of in a class must be inserted, deleted or substituted.
uint64_t count_bound(const KeyText& a, const KeyText& b) {
  uint64_t more = 0, fewer = 0;
  for (size_t k = 0; k < kCharClasses; ++k) {
    if (a.classes[k] > b.classes[k]) {
      more += a.classes[k] - b.classes[k];
    } else {
      fewer += b.classes[k] - a.classes[k];
    }
  }
  return std::max(more, fewer);
}

// A lower bound of the distance from the three-character pieces both texts share: one
// edit destroys at most three pieces of a text, so texts within d edits share at least
// (longer length - 2) - 3d pieces. Hash collisions only add to the shared count.
uint64_t trigram_bound(const KeyText& a, const KeyText& b) {
  if (a.trigrams.empty() || b.trigrams.empty()) return 0;
  uint64_t shared = 0;
  size_t i = 0, j = 0;
  const size_t na = a.trigrams.size(), nb = b.trigrams.size();
  while (i < na && j < nb) {
    uint32_t x = a.trigrams[i], y = b.trigrams[j];
    shared += x == y;
    i += x <= y;
    j += y <= x;
  }
  uint64_t pieces = std::max(a.trigrams.size(), b.trigrams.size());
  if (shared >= pieces) return 0;
  return (pieces - shared + 2) / 3;
}

}  // namespace

KeyText make_key_text(std::string bytes) {
  KeyText k;
  k.chars.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) k.chars.push_back(decode_at(bytes, i));
  k.classes.fill(0);
  for (char32_t c : k.chars) ++k.classes[c % kCharClasses];
  if (k.chars.size() >= kTrigramMinLength) {
    k.trigrams.reserve(k.chars.size() - 2);
    for (size_t i = 0; i + 2 < k.chars.size(); ++i) {
      uint64_t h = (uint64_t{k.chars[i]} * 0x9E3779B97F4A7C15ull) ^
                   (uint64_t{k.chars[i + 1]} * 0xC2B2AE3D27D4EB4Full) ^
                   (uint64_t{k.chars[i + 2]} * 0x165667B19E3779F9ull);
      k.trigrams.push_back(static_cast<uint32_t>(h >> 32));
    }
    std::sort(k.trigrams.begin(), k.trigrams.end());
  }
  k.bytes = std::move(bytes);
  return k;
}

std::optional<uint64_t> bounded_levenshtein(std::u32string_view a, std::u32string_view b,
                                            uint64_t bound) {
  uint64_t difference = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  if (difference > bound) return std::nullopt;
  Pattern pattern(a);
  return pattern.distance(b, bound);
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
  Pattern pattern(text.chars);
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
    auto bound = static_cast<uint64_t>(bound_d);
    uint64_t difference = text.chars.size() > candidate.chars.size()
                              ? text.chars.size() - candidate.chars.size()
                              : candidate.chars.size() - text.chars.size();
    if (difference > bound || count_bound(text, candidate) > bound ||
        trigram_bound(text, candidate) > bound)
      continue;
    std::optional<uint64_t> d = pattern.distance(candidate.chars, bound);
    if (!d) continue;
    take(c, score_of(*d, longer));
  }
  if (!have_best) return std::nullopt;
  if (best >= kFuzzyMinScore && best - runner_up >= kFuzzyMinMargin)
    return SimilarKey{best_position, best};
  return std::nullopt;
}

}  // namespace vemora
