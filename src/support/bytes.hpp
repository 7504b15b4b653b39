// Small helpers for binary formats and messages: little-endian integers read from bytes,
// and error texts joined from texts and numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace vemora {

inline uint16_t u16_at(const char* p) {
  auto u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(u[0] | (u[1] << 8));
}

inline uint32_t u32_at(const char* p) {
  auto u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(u[0]) | (static_cast<uint32_t>(u[1]) << 8) |
         (static_cast<uint32_t>(u[2]) << 16) | (static_cast<uint32_t>(u[3]) << 24);
}

inline uint64_t u64_at(const char* p) {
  return static_cast<uint64_t>(u32_at(p)) | (static_cast<uint64_t>(u32_at(p + 4)) << 32);
}

inline uint16_t u16_at(std::string_view b, size_t at) {
  return u16_at(b.data() + at);
}
inline uint32_t u32_at(std::string_view b, size_t at) {
  return u32_at(b.data() + at);
}
inline uint64_t u64_at(std::string_view b, size_t at) {
  return u64_at(b.data() + at);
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
