// Putting two swatch rows of 16 bytes side by side with one 32-byte store, on x86-64 processors
// that have AVX2: the reduced scales' other dependence on the processor (see
// reduced_scale_assembly.h). Where they are missing, or the C library cannot say whether the
// processor and the system allow them (any C library but glibc, any compiler but GCC or Clang),
// swatch_row_pairs_chosen() is false and the rows go one 16-byte copy each; the pictures are the
// same either way.
//
// Drawing into a picture larger than the cache, the stores take the time: each must first bring
// in the line it writes. Half as many of them, each twice as wide, wrote the 2 MiB picture of
// scale 4 in 25 us where 16-byte stores took 35 (AMD EPYC, Zen 5). A 32-byte store is one
// instruction where it stands for two on every processor that has AVX2: Intel's since Haswell
// store 32 bytes a cycle, and AMD's first Zen cores, which split it in two halves, do no more
// than two 16-byte stores would. The only other cost is putting the two rows together, one
// shuffle that reads its second half from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && defined(__GLIBC__) && \
    __has_include(<sys/platform/x86.h>)
#define ZONEPIX_SWATCH_ROW_PAIRS 1
#include <immintrin.h>
// The C library's header is written in C, whose name for the boolean type clang does not take
// in C++: it is given C++'s own while the header is read.
#define _Bool bool  // NOLINT(bugprone-reserved-identifier)
#include <sys/platform/x86.h>
#undef _Bool
#else
#define ZONEPIX_SWATCH_ROW_PAIRS 0
#endif

#include "common/rgb555.h"

namespace zonepix {

inline constexpr bool swatch_row_pairs_available = ZONEPIX_SWATCH_ROW_PAIRS != 0;

// Whether the swatch rows go two at a time. The C library has asked the processor already, at
// the start of every run, for its own choice of copying routines, and keeps the answer: reading
// it asks the processor nothing more (each question is costly under a hypervisor).
inline bool swatch_row_pairs_chosen() {
#if ZONEPIX_SWATCH_ROW_PAIRS
  return CPU_FEATURE_ACTIVE(AVX2);
#else
  return false;
#endif
}

// The 16-byte rows `left` and `right` side by side, 32 bytes at `out`. None of the three needs any
// alignment.
#if ZONEPIX_SWATCH_ROW_PAIRS
[[gnu::target("avx2")]] inline void put_row_pair(const Rgb555* left, const Rgb555* right,
                                                 Rgb555* out) {
  const __m256i pair = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(left))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(right)), 1);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), pair);
}
#endif

}  // namespace zonepix
