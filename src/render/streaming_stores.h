// Stores that go past the caches, on processors that have them: the one place where the
// renderer depends on the processor. Where they are missing (no SSE2: s390x, or a compiler
// that does not say it targets SSE2), `streaming_stores_available` is false and the drawing
// takes its plain path; the pictures are the same either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/rgb555.h"

namespace zonepix {

#if defined(__SSE2__)
inline constexpr bool streaming_stores_available = true;
#else
inline constexpr bool streaming_stores_available = false;
#endif

// Where the streaming stores may write: 16-byte aligned.
inline bool streaming_aligned(const Rgb555* out) {
  return reinterpret_cast<std::uintptr_t>(out) % 16 == 0;
}

// Writes the four 6-word rows `a`, `b`, `c` and `d` side by side, 48 bytes, at `out`, which is
// 16-byte aligned, past the caches. Each row may be read 16 bytes at a time: two words past
// its end must be readable. Does nothing where streaming stores are not available.
inline void stream_four_tile_rows([[maybe_unused]] const Rgb555* a,
                                  [[maybe_unused]] const Rgb555* b,
                                  [[maybe_unused]] const Rgb555* c,
                                  [[maybe_unused]] const Rgb555* d, [[maybe_unused]] Rgb555* out) {
#if defined(__SSE2__)
  const __m128i low_12_bytes = _mm_set_epi32(0, -1, -1, -1);
  const auto row = [&](const Rgb555* start) {
    return _mm_and_si128(low_12_bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(start)));
  };
  const __m128i ra = row(a);
  const __m128i rb = row(b);
  const __m128i rc = row(c);
  const __m128i rd = row(d);
  auto* into = reinterpret_cast<__m128i*>(out);
  // a0-11 b0-3 | b4-11 c0-7 | c8-11 d0-11, the byte shifts filling with zeros.
  _mm_stream_si128(into, _mm_or_si128(ra, _mm_slli_si128(rb, 12)));
  _mm_stream_si128(into + 1, _mm_or_si128(_mm_srli_si128(rb, 4), _mm_slli_si128(rc, 8)));
  _mm_stream_si128(into + 2, _mm_or_si128(_mm_srli_si128(rc, 8), _mm_slli_si128(rd, 4)));
#endif
}

// Orders the streaming stores before anything that follows, such as handing the picture to
// the system to write.
inline void finish_streaming_stores() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

}  // namespace zonepix
