// The one 64-bit hash of the engine: FNV-1a over bytes. It detects sameness of values,
// formulas, shared strings, style signatures, part fingerprints and row fingerprints.
#pragma once

#include <cstdint>
#include <string_view>

namespace vemora {

inline constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

class Fnv64 {
 public:
  Fnv64() = default;
  explicit Fnv64(uint64_t state) : hash_(state) {}

  void add(std::string_view bytes) {
    uint64_t h = hash_;
    for (unsigned char c : bytes) {
      h ^= c;
      h *= kFnvPrime;
    }
    hash_ = h;
  }
  void add_byte(uint8_t b) {
    hash_ ^= b;
    hash_ *= kFnvPrime;
  }
  // Integers are fed as eight little-endian bytes, zero-extended.
  void add_u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) add_byte(static_cast<uint8_t>(v >> (8 * i)));
  }
  uint64_t value() const { return hash_; }

 private:
  uint64_t hash_ = kFnvOffsetBasis;
};

inline uint64_t fnv1a(std::string_view bytes) {
  Fnv64 h;
  h.add(bytes);
  return h.value();
}

}  // namespace vemora
