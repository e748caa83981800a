// SSE2 table walks of the remap (the x86-64 baseline): the same integer
// sums as the plain walk, so the bytes are the same.
#include <emmintrin.h>

#include <cstring>

#include "rect/rect_walks.h"

namespace zelrect {

namespace {

// Eight pixels a step, the cells' byte pairs inserted as words, the same
// integer sums as the plain walk.
int GreyRowSSE2(const uint32_t* e, const uint8_t* src, int W, uint8_t* out, int b, int end) {
    const uint8_t* below = src + W;
    const __m128i mask = _mm_set1_epi32(kFracOne - 1), one = _mm_set1_epi32(kFracOne);
    const __m128i round = _mm_set1_epi32(1 << (2 * kFracBits - 1));
    const __m128i lowByte = _mm_set1_epi16(0xFF);
    auto word = [](const uint8_t* p) {
        uint16_t v;
        std::memcpy(&v, p, 2);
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
        const __m128i e0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + u));
        const __m128i e1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + u + 4));
        const __m128i fx0 = _mm_and_si128(_mm_srli_epi32(e0, kFracBits), mask);
        const __m128i fx1 = _mm_and_si128(_mm_srli_epi32(e1, kFracBits), mask);
        const __m128i fy0 = _mm_and_si128(e0, mask), fy1 = _mm_and_si128(e1, mask);
        const __m128i fx = _mm_packs_epi32(fx0, fx1);
        const __m128i gx = _mm_packs_epi32(_mm_sub_epi32(one, fx0), _mm_sub_epi32(one, fx1));
        const __m128i v0 = _mm_or_si128(_mm_sub_epi32(one, fy0), _mm_slli_epi32(fy0, 16));
        const __m128i v1 = _mm_or_si128(_mm_sub_epi32(one, fy1), _mm_slli_epi32(fy1, 16));
        __m128i t = _mm_setzero_si128(), d = _mm_setzero_si128();
#define ZEL_CELL(k)                                        \
        {                                                  \
            const size_t o = e[u + k] >> (2 * kFracBits);  \
            t = _mm_insert_epi16(t, word(src + o), k);     \
            d = _mm_insert_epi16(d, word(below + o), k);   \
        }
        ZEL_CELL(0) ZEL_CELL(1) ZEL_CELL(2) ZEL_CELL(3) ZEL_CELL(4) ZEL_CELL(5) ZEL_CELL(6) ZEL_CELL(7)
#undef ZEL_CELL
        const __m128i ht = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(t, lowByte), gx),
                                         _mm_mullo_epi16(_mm_srli_epi16(t, 8), fx));
        const __m128i hb = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(d, lowByte), gx),
                                         _mm_mullo_epi16(_mm_srli_epi16(d, 8), fx));
        __m128i s0 = _mm_madd_epi16(_mm_unpacklo_epi16(ht, hb), v0);
        __m128i s1 = _mm_madd_epi16(_mm_unpackhi_epi16(ht, hb), v1);
        s0 = _mm_srli_epi32(_mm_add_epi32(s0, round), 2 * kFracBits);
        s1 = _mm_srli_epi32(_mm_add_epi32(s1, round), 2 * kFracBits);
        const __m128i p16 = _mm_packs_epi32(s0, s1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + u), _mm_packus_epi16(p16, p16));
    }
    return u;
}

// Weight vectors by fraction: (1 - f) on the cell's near texel, f on the
// far one, for all four channels; and (1 - f, f) word pairs for the rows.
struct Sse2Weights {
    __m128i across[kFracOne];  // words: 1 - fx (x4), fx (x4)
    __m128i down[kFracOne];    // word pairs: 1 - fy, fy (x4)
    Sse2Weights() {
        for (int f = 0; f < kFracOne; ++f) {
            across[f] = _mm_setr_epi16(short(kFracOne - f), short(kFracOne - f), short(kFracOne - f),
                                       short(kFracOne - f), short(f), short(f), short(f), short(f));
            down[f] = _mm_set1_epi32(int((kFracOne - f) | (f << 16)));
        }
    }
};

// One pixel a step: two 8-byte loads per cell, a multiply per row and a madd
// across the rows.
int ColourRowSSE2(const uint32_t* e, const uint8_t* src, int W, uint8_t* out, uint8_t* greenOut,
                  int b, int end) {
    static const Sse2Weights weights;
    const size_t stride = size_t(W) * 4;
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi32(1 << (2 * kFracBits - 1));
    auto pixel = [&](uint32_t en) {
        const uint8_t* p = src + size_t(en >> (2 * kFracBits)) * 4;
        const __m128i wx = weights.across[(en >> kFracBits) & (kFracOne - 1)];
        __m128i t = _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero), wx);
        __m128i d = _mm_mullo_epi16(
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + stride)), zero), wx);
        t = _mm_add_epi16(t, _mm_srli_si128(t, 8));
        d = _mm_add_epi16(d, _mm_srli_si128(d, 8));
        const __m128i s = _mm_madd_epi16(_mm_unpacklo_epi16(t, d), weights.down[en & (kFracOne - 1)]);
        return _mm_srli_epi32(_mm_add_epi32(s, round), 2 * kFracBits);
    };
    int u = b;
    for (; u < end; u += 2) {
        // The row's last pixels: one step that ends at the row's end,
        // computing a few pixels again (to the same bytes).
        if (u + 2 > end) {
            if (end - b < 2) break;
            u = end - 2;
        }
        const __m128i p16 = _mm_packs_epi32(pixel(e[u]), pixel(e[u + 1]));
        const __m128i p8 = _mm_packus_epi16(p16, p16);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + size_t(u) * 4), p8);
        if (greenOut) {
            const uint32_t g = uint32_t(_mm_cvtsi128_si32(_mm_srli_epi32(p8, 8)));
            greenOut[u] = uint8_t(g);
            greenOut[u + 1] = uint8_t(uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(p8, 4))) >> 8);
        }
    }
    return u;
}
}  // namespace

const RemapWalks kRemapWalksSSE2 = {GreyRowSSE2, ColourRowSSE2, nullptr};

}  // namespace zelrect
