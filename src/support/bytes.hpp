// Small helpers for binary formats and messages: little-endian integers read from bytes,
// and error texts joined from texts and numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace vemora {

inline uint16_t u16_at(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                               (static_cast<unsigned char>(b[at + 1]) << 8));
}

inline uint32_t u32_at(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

inline uint64_t u64_at(std::string_view b, size_t at) {
  return static_cast<uint64_t>(u32_at(b, at)) | (static_cast<uint64_t>(u32_at(b, at + 4)) << 32);
}

// Joins texts and numbers (in decimal) into one text.
template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  auto add = [&out](const auto& p) {
    if constexpr (std::is_arithmetic_v<std::decay_t<decltype(p)>>) {
      out += std::to_string(p);
    } else {
      out += p;
    }
  };
  (add(parts), ...);
  return out;
}

}  // namespace vemora
