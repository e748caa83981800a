// The prefilter, 32 columns a step; only called when the CPU has AVX2.
#include <immintrin.h>

#include "match_kernel.h"
#include "prefilter_rule.h"

namespace zelmatch {

namespace {

// a + 2 b + c of 16 columns as 16-bit sums.
inline __m256i Smooth16(const uint8_t* a, const uint8_t* b, const uint8_t* c) {
    auto widen = [](const uint8_t* p) {
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    };
    return _mm256_add_epi16(_mm256_add_epi16(widen(a), widen(c)), _mm256_slli_epi16(widen(b), 1));
}

// Clipped, offset derivative of 16 columns from x on.
inline __m256i Derivative16(const uint8_t* a, const uint8_t* b, const uint8_t* c, int x) {
    const __m256i cap = _mm256_set1_epi16(kCap), ncap = _mm256_set1_epi16(-kCap);
    const __m256i d = _mm256_sub_epi16(Smooth16(a + x + 1, b + x + 1, c + x + 1),
                                       Smooth16(a + x - 1, b + x - 1, c + x - 1));
    return _mm256_add_epi16(_mm256_min_epi16(_mm256_max_epi16(d, ncap), cap), cap);
}

}  // namespace

void PrefilterAVX2(const uint8_t* src, int W, int H, uint8_t* dst, bool rev, int y0, int y1) {
    // Bytes 15 .. 0 of each 128-bit lane.
    const __m256i mirror = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                            15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    PrefilterRows<32>(src, W, H, dst, rev, y0, y1,
                      [&](const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* o, int x) {
                          // The in-lane pack interleaves the halves by 8
                          // columns; the permute puts them back in order.
                          __m256i v = _mm256_packus_epi16(Derivative16(a, b, c, x), Derivative16(a, b, c, x + 16));
                          v = _mm256_permute4x64_epi64(v, 0xD8);
                          if (rev) {
                              v = _mm256_shuffle_epi8(v, mirror);
                              _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + W - 32 - x),
                                                  _mm256_permute2x128_si256(v, v, 1));
                          } else {
                              _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + x), v);
                          }
                      });
}

}  // namespace zelmatch
