// Byte tests and searches for the scanning loops of the XML, cell and JSON readers: the
// blanks between tokens, and searches and comparisons sixteen bytes at a time where the
// vector unit allows, never loading past the end of the range.
#pragma once

#include <cstddef>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vemora {

// Whether `c` is a blank between tokens: space, tab, line feed or carriage return (the
// white space of both XML and JSON).
inline bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The first byte in [p, e) equal to `a`, `b` or `c`, or `e`.
inline const char* find_any(const char* p, const char* e, char a, char b, char c) {
#ifdef __SSE2__
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  const __m128i vc = _mm_set1_epi8(c);
  while (e - p >= 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, va), _mm_cmpeq_epi8(chunk, vb)),
                               _mm_cmpeq_epi8(chunk, vc));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (p < e && *p != a && *p != b && *p != c) ++p;
  return p;
}

// The first byte in [p, e) equal to `a`, or `e`.
inline const char* find_byte(const char* p, const char* e, char a) {
  return find_any(p, e, a, a, a);
}

// The number of leading bytes [a, a + n) and [b, b + n) have in common (the ranges may
// overlap).
inline size_t common_prefix(const char* a, const char* b, size_t n) {
  size_t i = 0;
#ifdef __SSE2__
  while (n - i >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFFF;
    if (differ != 0) return i + static_cast<size_t>(__builtin_ctz(differ));
    i += 16;
  }
#endif
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

}  // namespace vemora
