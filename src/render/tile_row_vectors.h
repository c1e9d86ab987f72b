// Putting tile rows together in 16-byte registers, on processors that have them: the one place
// where the renderer depends on the processor. Where they are missing (no SSE2: s390x, or a
// compiler that does not say it targets SSE2), vector_rows_chosen() is false and the drawing
// takes its plain path; the pictures are the same either way.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>

#include <cstring>
#include <string_view>
#endif

#include "common/rgb555.h"

namespace zonepix {

#if defined(__SSE2__)
inline constexpr bool vector_rows_available = true;
#else
inline constexpr bool vector_rows_available = false;
#endif

// Whether full detail is drawn through the registers. They were measured to win, in whole
// runs, on Intel and AMD processors (into a picture buffer and into a mapped file alike); on
// any other kind their effect is unknown, so the plain path stays there until it has been
// measured. The maker is asked of the processor itself, once and only here: the compiler's own
// processor checks would bring in a start-up routine that asks the processor dozens of
// questions in every run, each costly under a hypervisor, whether full detail is drawn or not.
inline bool vector_rows_chosen() {
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
  static const bool measured = [] {
    unsigned int highest = 0;
    unsigned int b = 0;
    unsigned int c = 0;
    unsigned int d = 0;
    if (__get_cpuid(0, &highest, &b, &c, &d) == 0) {
      return false;
    }
    // The maker's name: twelve characters, in b, d and c.
    char maker[12];
    std::memcpy(maker, &b, 4);
    std::memcpy(maker + 4, &d, 4);
    std::memcpy(maker + 8, &c, 4);
    const std::string_view name(maker, sizeof maker);
    return name == "GenuineIntel" || name == "AuthenticAMD";
  }();
  return measured;
#else
  return false;
#endif
}

// Asks for the cache line `words_ahead` words past `from`, ahead of the stores that will fill
// it. The address is reckoned as a number, not by pointer arithmetic, as it may lie past the
// picture's end, where the request is harmless: it is dropped. Nothing is read through it.
inline void ask_for_line([[maybe_unused]] const Rgb555* from,
                         [[maybe_unused]] std::size_t words_ahead) {
#if defined(__SSE2__)
  const std::uintptr_t address =
      reinterpret_cast<std::uintptr_t>(from) + words_ahead * sizeof(Rgb555);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a hint, never dereferenced
  _mm_prefetch(reinterpret_cast<const char*>(address), _MM_HINT_T0);
#endif
}

// Writes the four 6-word rows `a`, `b`, `c` and `d` side by side, 48 bytes, at `out`. Each row
// is 16-byte aligned and followed by two zero words; `out` may lie anywhere (the stores take
// an aligned address as fast as an aligned store does). Does nothing where the registers are
// not available.
inline void put_four_tile_rows([[maybe_unused]] const Rgb555* a, [[maybe_unused]] const Rgb555* b,
                               [[maybe_unused]] const Rgb555* c, [[maybe_unused]] const Rgb555* d,
                               [[maybe_unused]] Rgb555* out) {
#if defined(__SSE2__)
  const auto row = [](const Rgb555* start) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(start));
  };
  const __m128i ra = row(a);
  const __m128i rb = row(b);
  const __m128i rc = row(c);
  const __m128i rd = row(d);
  auto* into = reinterpret_cast<__m128i*>(out);
  // a0-11 b0-3 | b4-11 c0-7 | c8-11 d0-11; the zero words after each row and the byte shifts,
  // which fill with zeros, leave nothing to mask.
  _mm_storeu_si128(into, _mm_or_si128(ra, _mm_slli_si128(rb, 12)));
  _mm_storeu_si128(into + 1, _mm_or_si128(_mm_srli_si128(rb, 4), _mm_slli_si128(rc, 8)));
  _mm_storeu_si128(into + 2, _mm_or_si128(_mm_srli_si128(rc, 8), _mm_slli_si128(rd, 4)));
#endif
}

}  // namespace zonepix
