// AVX2 table walks of the remap: eight output pixels per step. Only this
// file is built for AVX2 (the library itself stays at the baseline); called
// through kRemapWalksAVX2 after the run-time CPU check.
#include <immintrin.h>

#include "rect/rect_walks.h"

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

// Eight output pixels a step, bit-identical to the plain walk. The two byte
// pairs of each cell are inserted as words (plain loads: gathers are slow on
// some of the cores this runs on), blended horizontally by one maddubs and
// vertically by one madd.
namespace {

int GreyRowAVX2(const uint32_t* e, const uint8_t* src, int W, uint8_t* out, int b, int end) {
    const uint8_t* below = src + W;
    const __m256i mask = _mm256_set1_epi32(kFracOne - 1);
    const __m256i one = _mm256_set1_epi32(kFracOne);
    const __m256i round = _mm256_set1_epi32(1 << (2 * kFracBits - 1));
    auto word = [](const uint8_t* p) {
        uint16_t v;
        __builtin_memcpy(&v, p, 2);
        return int(v);
    };
    int u = b;
    for (; u < end; u += 8) {
        // The row's last pixels: one step that ends at the row's end,
        // computing a few pixels again (to the same bytes).
        if (u + 8 > end) {
            if (end - b < 8) break;
            u = end - 8;
        }
        const __m256i E = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(e + u));
        const __m256i fx = _mm256_and_si256(_mm256_srli_epi32(E, kFracBits), mask);
        const __m256i fy = _mm256_and_si256(E, mask);
        const __m256i hw32 = _mm256_or_si256(_mm256_sub_epi32(one, fx), _mm256_slli_epi32(fx, 8));
        const __m128i hw = _mm_packus_epi32(_mm256_castsi256_si128(hw32), _mm256_extracti128_si256(hw32, 1));
        const __m256i vw = _mm256_or_si256(_mm256_sub_epi32(one, fy), _mm256_slli_epi32(fy, 16));
        __m128i t = _mm_setzero_si128(), d = _mm_setzero_si128();
#define ZEL_CELL(k)                                            \
        {                                                      \
            const size_t o = e[u + k] >> (2 * kFracBits);      \
            t = _mm_insert_epi16(t, word(src + o), k);         \
            d = _mm_insert_epi16(d, word(below + o), k);       \
        }
        ZEL_CELL(0) ZEL_CELL(1) ZEL_CELL(2) ZEL_CELL(3) ZEL_CELL(4) ZEL_CELL(5) ZEL_CELL(6) ZEL_CELL(7)
#undef ZEL_CELL
        const __m128i ht = _mm_maddubs_epi16(t, hw), hb = _mm_maddubs_epi16(d, hw);
        const __m256i pairs = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(ht, hb)),
                                                      _mm_unpackhi_epi16(ht, hb), 1);
        __m256i s = _mm256_madd_epi16(pairs, vw);
        s = _mm256_srli_epi32(_mm256_add_epi32(s, round), 2 * kFracBits);
        const __m128i p16 = _mm_packs_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + u), _mm_packus_epi16(p16, p16));
    }
    return u;
}

// Eight output pixels a step. Each cell's two texel pairs come in as two
// 8-byte loads (plain loads beat gathers on the cores this runs on); the
// horizontal blend is one maddubs of the interleaved pair against the 5-bit
// weights, the vertical one a madd of the two row sums: the same integer sums
// as the scalar walk, so the result is bit-identical. greenOut, when given,
// also receives the G byte of every output pixel.
int ColourRowAVX2(const uint32_t* e, const uint8_t* src, int W, uint8_t* out, uint8_t* greenOut,
                  int b, int end) {
    const size_t stride = size_t(W) * 4;
    const __m256i mask = _mm256_set1_epi32(kFracOne - 1);
    const __m256i one = _mm256_set1_epi32(kFracOne);
    const __m256i round = _mm256_set1_epi32(1 << (2 * kFracBits - 1));
    // r00 r01 g00 g01 b00 b01 x00 x01 in every 8-byte pixel pair.
    const __m256i pairUp = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15,
                                            0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i greens = _mm256_setr_epi8(1, 5, 9, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                            1, 5, 9, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i hA = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3), hB = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    const __m256i vA0 = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2), vA1 = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3);
    const __m256i vB0 = _mm256_setr_epi32(4, 4, 4, 4, 6, 6, 6, 6), vB1 = _mm256_setr_epi32(5, 5, 5, 5, 7, 7, 7, 7);
    const uint8_t* below = src + stride;
    auto rows = [&](const uint32_t* q, __m256i* top, __m256i* bot) {
        // Pixel indices, scaled by the addressing: no pointer arithmetic.
        const size_t i0 = q[0] >> (2 * kFracBits), i1 = q[1] >> (2 * kFracBits);
        const size_t i2 = q[2] >> (2 * kFracBits), i3 = q[3] >> (2 * kFracBits);
        auto two = [](const uint8_t* p, size_t a, size_t c) {
            const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 4 * a));
            return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(lo), reinterpret_cast<const double*>(p + 4 * c)));
        };
        *top = _mm256_inserti128_si256(_mm256_castsi128_si256(two(src, i0, i1)), two(src, i2, i3), 1);
        *bot = _mm256_inserti128_si256(_mm256_castsi128_si256(two(below, i0, i1)), two(below, i2, i3), 1);
        *top = _mm256_shuffle_epi8(*top, pairUp);
        *bot = _mm256_shuffle_epi8(*bot, pairUp);
    };
    // Four pixels: two 128-bit lanes of two pixels, 16-bit channels.
    auto blend4 = [&](const uint32_t* q, __m256i hw, __m256i v0, __m256i v1) {
        __m256i top, bot;
        rows(q, &top, &bot);
        const __m256i ht = _mm256_maddubs_epi16(top, hw), hb = _mm256_maddubs_epi16(bot, hw);
        __m256i s0 = _mm256_madd_epi16(_mm256_unpacklo_epi16(ht, hb), v0);
        __m256i s1 = _mm256_madd_epi16(_mm256_unpackhi_epi16(ht, hb), v1);
        s0 = _mm256_srli_epi32(_mm256_add_epi32(s0, round), 2 * kFracBits);
        s1 = _mm256_srli_epi32(_mm256_add_epi32(s1, round), 2 * kFracBits);
        return _mm256_packs_epi32(s0, s1);
    };
    int u = b;
    for (; u < end; u += 8) {
        // The row's last pixels: one step that ends at the row's end,
        // computing a few pixels again (to the same bytes).
        if (u + 8 > end) {
            if (end - b < 8) break;
            u = end - 8;
        }
        const __m256i E = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(e + u));
        const __m256i fx = _mm256_and_si256(_mm256_srli_epi32(E, kFracBits), mask);
        const __m256i fy = _mm256_and_si256(E, mask);
        // (1 - fx, fx) as a byte pair twice a dword; (1 - fy, fy) as words.
        __m256i hw = _mm256_or_si256(_mm256_sub_epi32(one, fx), _mm256_slli_epi32(fx, 8));
        hw = _mm256_or_si256(hw, _mm256_slli_epi32(hw, 16));
        const __m256i vw = _mm256_or_si256(_mm256_sub_epi32(one, fy), _mm256_slli_epi32(fy, 16));
        const __m256i a = blend4(e + u, _mm256_permutevar8x32_epi32(hw, hA),
                                 _mm256_permutevar8x32_epi32(vw, vA0), _mm256_permutevar8x32_epi32(vw, vA1));
        const __m256i c = blend4(e + u + 4, _mm256_permutevar8x32_epi32(hw, hB),
                                 _mm256_permutevar8x32_epi32(vw, vB0), _mm256_permutevar8x32_epi32(vw, vB1));
        // Lanes hold pixels 0 1 4 5 | 2 3 6 7: one cross-lane step orders them.
        const __m256i px = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, c), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + size_t(u) * 4), px);
        if (greenOut) {
            const __m256i g = _mm256_shuffle_epi8(px, greens);
            const uint32_t g0 = uint32_t(_mm256_cvtsi256_si32(g));
            const uint32_t g1 = uint32_t(_mm256_extract_epi32(g, 4));
            __builtin_memcpy(greenOut + u, &g0, 4);
            __builtin_memcpy(greenOut + u + 4, &g1, 4);
        }
    }
    return u;
}

// Number of leading pixels (a multiple of 32) whose grey byte equals the G
// byte of the colour pixel; stops at the first block that differs.
size_t GreyIsGreenAVX2(const uint8_t* grey, const uint8_t* rgbx, size_t n) {
    const __m256i low = _mm256_set1_epi32(0xFF);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i diff = _mm256_setzero_si256();
        for (int k = 0; k < 32; k += 8) {
            const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgbx + 4 * (i + k)));
            const __m256i g = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(grey + i + k)));
            diff = _mm256_or_si256(diff, _mm256_xor_si256(g, _mm256_and_si256(_mm256_srli_epi32(c, 8), low)));
        }
        if (!_mm256_testz_si256(diff, diff)) break;
    }
    return i;
}

}  // namespace

const RemapWalks kRemapWalksAVX2 = {GreyRowAVX2, ColourRowAVX2, GreyIsGreenAVX2};

}  // namespace zelrect
