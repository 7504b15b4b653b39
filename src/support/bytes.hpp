// Small helpers for binary formats and messages: little-endian integers read from bytes
// and written to them, and error texts joined from texts and numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Little-endian integers stored at `p`, which has room for them.
inline void store_le16(void* p, uint16_t v) {
  const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
  std::memcpy(p, b, 2);
}
inline void store_le32(void* p, uint32_t v) {
  const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 24)};
  std::memcpy(p, b, 4);
}
inline void store_le64(void* p, uint64_t v) {
  store_le32(p, static_cast<uint32_t>(v));
  store_le32(static_cast<unsigned char*>(p) + 4, static_cast<uint32_t>(v >> 32));
}

// Appends `n` bytes to a byte string: one with append(pointer, count) (std::string,
// SecretBytes) or a vector of bytes.
template <class Bytes>
void append_bytes(Bytes& out, const unsigned char* bytes, size_t n) {
  const char* p = reinterpret_cast<const char*>(bytes);
  if constexpr (requires { out.append(p, n); }) {
    out.append(p, n);
  } else {
    out.insert(out.end(), bytes, bytes + n);
  }
}

// Little-endian integers appended to a byte string.
template <class Bytes>
void append_le16(Bytes& out, uint16_t v) {
  unsigned char b[2];
  store_le16(b, v);
  append_bytes(out, b, 2);
}
template <class Bytes>
void append_le32(Bytes& out, uint32_t v) {
  unsigned char b[4];
  store_le32(b, v);
  append_bytes(out, b, 4);
}
template <class Bytes>
void append_le64(Bytes& out, uint64_t v) {
  unsigned char b[8];
  store_le64(b, v);
  append_bytes(out, b, 8);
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
