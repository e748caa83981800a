// AVX2 table walks of the remap: eight output pixels per step, their source
// cells fetched by gathers. Only this file is built for AVX2 (a target
// pragma, the library itself stays at the baseline); called after a CPU check.
#include "rect/rect_map.h"

#pragma GCC push_options
#pragma GCC target("avx2")
#include <immintrin.h>

namespace zelrect {

namespace {

struct Weights {
    __m256i off, w00, w01, w10, w11;  // weights in 1/1024, 32-bit lanes
};

inline Weights Decode(const uint32_t* e) {
    const __m256i E = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(e));
    const __m256i mask = _mm256_set1_epi32(kFracOne - 1);
    const __m256i one = _mm256_set1_epi32(kFracOne);
    const __m256i fx = _mm256_and_si256(_mm256_srli_epi32(E, kFracBits), mask);
    const __m256i fy = _mm256_and_si256(E, mask);
    const __m256i gx = _mm256_sub_epi32(one, fx), gy = _mm256_sub_epi32(one, fy);
    Weights w;
    w.off = _mm256_srli_epi32(E, 2 * kFracBits);
    // Products stay below 2^16: 16-bit multiplies of the low halves suffice.
    w.w00 = _mm256_mullo_epi16(gx, gy);
    w.w01 = _mm256_mullo_epi16(fx, gy);
    w.w10 = _mm256_mullo_epi16(gx, fy);
    w.w11 = _mm256_mullo_epi16(fx, fy);
    return w;
}

}  // namespace

int GreyRowAVX2(const uint32_t* e, const uint8_t* src, int W,
                                                uint8_t* out, int b, int end) {
    const int* base = reinterpret_cast<const int*>(src);
    const __m256i lo = _mm256_set1_epi32(0xFF), lo2 = _mm256_set1_epi32(0xFF00);
    const __m256i round = _mm256_set1_epi32(1 << (2 * kFracBits - 1));
    const __m256i rowStep = _mm256_set1_epi32(W);
    int u = b;
    for (; u + 8 <= end; u += 8) {
        const Weights w = Decode(e + u);
        // Two neighbouring bytes per row: p0 in bits 0-7, p1 in bits 16-23.
        const __m256i g0 = _mm256_i32gather_epi32(base, w.off, 1);
        const __m256i g1 = _mm256_i32gather_epi32(base, _mm256_add_epi32(w.off, rowStep), 1);
        const __m256i t0 = _mm256_or_si256(_mm256_and_si256(g0, lo), _mm256_slli_epi32(_mm256_and_si256(g0, lo2), 8));
        const __m256i t1 = _mm256_or_si256(_mm256_and_si256(g1, lo), _mm256_slli_epi32(_mm256_and_si256(g1, lo2), 8));
        const __m256i k0 = _mm256_or_si256(w.w00, _mm256_slli_epi32(w.w01, 16));
        const __m256i k1 = _mm256_or_si256(w.w10, _mm256_slli_epi32(w.w11, 16));
        __m256i s = _mm256_add_epi32(_mm256_madd_epi16(t0, k0), _mm256_madd_epi16(t1, k1));
        s = _mm256_srli_epi32(_mm256_add_epi32(s, round), 2 * kFracBits);
        const __m256i p16 = _mm256_packus_epi32(s, s);          // lanes 0-3, 4-7 per half
        const __m256i p8 = _mm256_packus_epi16(p16, p16);
        const uint32_t a = uint32_t(_mm256_cvtsi256_si32(p8));
        const uint32_t c = uint32_t(_mm256_extract_epi32(p8, 4));
        __builtin_memcpy(out + u, &a, 4);
        __builtin_memcpy(out + u + 4, &c, 4);
    }
    return u;
}

// Q15 weights of the four texels of a cell, four channels each, for every
// fraction pair (the low ten bits of a table entry): 32 KB.
struct ColourWeights {
    alignas(32) int16_t q[1 << (2 * kFracBits)][16];
    ColourWeights() {
        for (int fx = 0; fx < kFracOne; ++fx)
            for (int fy = 0; fy < kFracOne; ++fy) {
                const int w[4] = {(kFracOne - fx) * (kFracOne - fy), fx * (kFracOne - fy),
                                  (kFracOne - fx) * fy, fx * fy};
                for (int k = 0; k < 16; ++k) {
                    // w / 1024 as Q15; the one weight of 1024 loses 1/32768.
                    const int v = w[k / 4] * 32;
                    q[(fx << kFracBits) | fy][k] = int16_t(v > 32767 ? 32767 : v);
                }
            }
    }
};

// greenOut, when given, also receives the G byte of every output pixel.
int ColourRowAVX2(const uint32_t* e, const uint8_t* src, int W, uint8_t* out, uint8_t* greenOut,
                  int b, int end) {
    static const ColourWeights weights;
    const __m256i round = _mm256_set1_epi16(64);
    const size_t stride = size_t(W) * 4;
    constexpr uint32_t kFracMask = (1u << (2 * kFracBits)) - 1;
    // The cell's four texels, R G B x each, as 16-bit values times 128,
    // weighted with rounding multiplies: one 256-bit vector per pixel.
    auto texels = [&](uint32_t en) {
        const uint8_t* p = src + size_t(en >> (2 * kFracBits)) * 4;
        const __m128i top = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        const __m128i bot = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + stride));
        const __m256i px = _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi64(top, bot)), 7);
        const __m256i q = _mm256_load_si256(reinterpret_cast<const __m256i*>(weights.q[en & kFracMask]));
        return _mm256_mulhrs_epi16(px, q);
    };
    int u = b;
    for (; u + 2 <= end; u += 2) {
        const __m256i ta = texels(e[u]), tb = texels(e[u + 1]);
        // Upper-row and lower-row halves of both pixels side by side.
        __m256i s = _mm256_add_epi16(_mm256_permute2x128_si256(ta, tb, 0x20),
                                     _mm256_permute2x128_si256(ta, tb, 0x31));
        s = _mm256_add_epi16(s, _mm256_srli_si256(s, 8));
        s = _mm256_srli_epi16(_mm256_add_epi16(s, round), 7);
        const __m256i p8 = _mm256_packus_epi16(s, s);
        const uint32_t va = uint32_t(_mm256_cvtsi256_si32(p8));
        const uint32_t vb = uint32_t(_mm256_extract_epi32(p8, 4));
        __builtin_memcpy(out + size_t(u) * 4, &va, 4);
        __builtin_memcpy(out + size_t(u) * 4 + 4, &vb, 4);
        if (greenOut) {
            greenOut[u] = uint8_t(va >> 8);
            greenOut[u + 1] = uint8_t(vb >> 8);
        }
    }
    return u;
}

}  // namespace zelrect

#pragma GCC pop_options
