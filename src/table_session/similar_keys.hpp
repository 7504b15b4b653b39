// Similarity search over key texts for fuzzy key pairing: the Levenshtein distance over
// Unicode scalar values, computed only as far as a bound, and the candidate that is
// clearly the most similar to a text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vemora {

inline constexpr double kFuzzyMinScore = 0.85;
inline constexpr double kFuzzyMinMargin = 0.05;

inline constexpr size_t kCharClasses = 64;

// Texts at least this long also keep their three-character pieces.
inline constexpr size_t kTrigramMinLength = 64;

// A text as its bytes, its scalar values, how many of them fall in each of 64 classes (the
// value modulo 64) and, for a long text, the sorted hashes of its three-character pieces:
// both bound the distance from below cheaply.
struct KeyText {
  std::string bytes;
  std::u32string chars;
  std::array<uint64_t, kCharClasses> classes{};
  std::vector<uint32_t> trigrams;
};

KeyText make_key_text(std::string bytes);

// The Levenshtein distance of `a` and `b` (insertion, deletion and substitution cost 1)
// when it is at most `bound`; nothing when it is larger. The work is bounded by the
// length of `b` times the 64-character blocks of `a`, and stops once the bound is out of
// reach.
std::optional<uint64_t> bounded_levenshtein(std::u32string_view a, std::u32string_view b,
                                            uint64_t bound);

struct SimilarKey {
  size_t position = 0;
  double score = 0.0;
};

// The candidate clearly most similar to `text`: the first with the highest score
// (1 for equal bytes, else 1 - distance / longer length), when that score is at least
// kFuzzyMinScore and beats every other candidate by at least kFuzzyMinMargin. Candidates
// whose score cannot affect that outcome are not scored exactly.
std::optional<SimilarKey> best_similar_key(const KeyText& text,
                                           std::span<const KeyText> candidates);

}  // namespace vemora
