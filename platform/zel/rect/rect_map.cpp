#include "rect/rect_map.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define ZEL_RECT_SSE2 1
#endif

namespace zelrect {

bool BuildRemapTable(const CameraModel& m, RemapTable* t) {
    const int W = m.width, H = m.height;
    if (W < 2 || H < 2 || int64_t(W) * H >= (int64_t(1) << 22)) return false;
    t->width = W;
    t->height = H;
    t->entries.assign(size_t(W) * H, 0);
    t->spanBegin.assign(H, 0);
    t->spanEnd.assign(H, 0);
    for (int v = 0; v < H; ++v) {
        int first = -1, last = -1;
        uint32_t* row = &t->entries[size_t(v) * W];
        for (int u = 0; u < W; ++u) {
            double x, y;
            const bool ok = RectToRaw(m, u, v, &x, &y);
            const bool inside = ok && x >= -0.5 && x <= W - 0.5 && y >= -0.5 && y <= H - 0.5;
            if (inside) {
                if (first < 0) first = u;
                last = u;
            }
            if (!ok) x = 0, y = 0;
            // Samples near the edge (and the rare stray one inside a row's
            // span) take the nearest edge cell.
            x = std::min(std::max(x, 0.0), double(W - 1));
            y = std::min(std::max(y, 0.0), double(H - 1));
            int x0 = std::min(int(x), W - 2), y0 = std::min(int(y), H - 2);
            int fx = int(std::lround((x - x0) * kFracOne));
            int fy = int(std::lround((y - y0) * kFracOne));
            // A full weight on the far pixel is the near pixel of the next cell.
            if (fx == kFracOne) {
                if (x0 < W - 2) ++x0, fx = 0;
                else fx = kFracOne - 1;
            }
            if (fy == kFracOne) {
                if (y0 < H - 2) ++y0, fy = 0;
                else fy = kFracOne - 1;
            }
            row[u] = PackEntry(uint32_t(y0) * W + x0, fx, fy);
        }
        t->spanBegin[v] = first < 0 ? 0 : first;
        t->spanEnd[v] = first < 0 ? 0 : last + 1;
    }
    return true;
}

int GreyRowAVX2(const uint32_t* e, const uint8_t* src, int W, uint8_t* out, int b, int end);
int ColourRowAVX2(const uint32_t* e, const uint8_t* src, int W, uint8_t* out, uint8_t* greenOut,
                  int b, int end);
size_t GreyIsGreenAVX2(const uint8_t* grey, const uint8_t* rgbx, size_t n);

namespace {

#if defined(__x86_64__) || defined(__i386__)
const bool kAvx2 = __builtin_cpu_supports("avx2");
#else
const bool kAvx2 = false;
#endif

inline uint8_t Blend(uint32_t p00, uint32_t p01, uint32_t p10, uint32_t p11, uint32_t fx,
                     uint32_t fy) {
    const uint32_t top = p00 * (kFracOne - fx) + p01 * fx;
    const uint32_t bot = p10 * (kFracOne - fx) + p11 * fx;
    return uint8_t((top * (kFracOne - fy) + bot * fy + (1u << (2 * kFracBits - 1))) >>
                   (2 * kFracBits));
}

void GreyRow(const uint32_t* e, const uint8_t* src, int W, uint8_t* out, int b, int end) {
    for (int u = b; u < end; ++u) {
        const uint32_t en = e[u];
        const uint32_t off = en >> (2 * kFracBits);
        const uint32_t fx = (en >> kFracBits) & (kFracOne - 1), fy = en & (kFracOne - 1);
        const uint8_t* p = src + off;
        out[u] = Blend(p[0], p[1], p[W], p[W + 1], fx, fy);
    }
}

void ColourRow(const uint32_t* e, const uint8_t* src, int W, uint8_t* out, int b, int end) {
    const size_t stride = size_t(W) * 4;
    for (int u = b; u < end; ++u) {
        const uint32_t en = e[u];
        const uint32_t off = en >> (2 * kFracBits);
        const uint32_t fx = (en >> kFracBits) & (kFracOne - 1), fy = en & (kFracOne - 1);
        const uint32_t w00 = (kFracOne - fx) * (kFracOne - fy), w01 = fx * (kFracOne - fy);
        const uint32_t w10 = (kFracOne - fx) * fy, w11 = fx * fy;
        const uint8_t* p = src + size_t(off) * 4;
        uint8_t* o = out + size_t(u) * 4;
        for (int c = 0; c < 4; ++c)
            o[c] = uint8_t((p[c] * w00 + p[4 + c] * w01 + p[stride + c] * w10 +
                            p[stride + 4 + c] * w11 + (1u << (2 * kFracBits - 1))) >>
                           (2 * kFracBits));
    }
}

#ifdef ZEL_RECT_SSE2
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
#endif

}  // namespace

RemapKernel BestRemapKernel() {
    if (kAvx2) return RemapKernel::Avx2;
#ifdef ZEL_RECT_SSE2
    return RemapKernel::Sse2;
#else
    return RemapKernel::Plain;
#endif
}

bool RemapKernelRuns(RemapKernel k) {
    switch (k) {
        case RemapKernel::Plain: return true;
#ifdef ZEL_RECT_SSE2
        case RemapKernel::Sse2: return true;
#endif
        case RemapKernel::Avx2: return kAvx2;
        default: return false;
    }
}

void RemapRows(const RemapTable& t, const uint8_t* grey, uint8_t* greyOut, const uint8_t* rgbx,
               uint8_t* rgbxOut, int row0, int row1) {
    static const RemapKernel best = BestRemapKernel();
    RemapRowsWith(best, t, grey, greyOut, rgbx, rgbxOut, row0, row1);
}

void RemapRowsWith(RemapKernel k, const RemapTable& t, const uint8_t* grey, uint8_t* greyOut,
                   const uint8_t* rgbx, uint8_t* rgbxOut, int row0, int row1) {
    if (!RemapKernelRuns(k)) k = RemapKernel::Plain;
    auto greyRow = [k](const uint32_t* e, const uint8_t* src, int W, uint8_t* out, int b, int end) {
        if (k == RemapKernel::Avx2) return GreyRowAVX2(e, src, W, out, b, end);
#ifdef ZEL_RECT_SSE2
        if (k == RemapKernel::Sse2) return GreyRowSSE2(e, src, W, out, b, end);
#endif
        return b;
    };
    auto colourRow = [k](const uint32_t* e, const uint8_t* src, int W, uint8_t* out, uint8_t* green,
                         int b, int end) {
        if (k == RemapKernel::Avx2) return ColourRowAVX2(e, src, W, out, green, b, end);
#ifdef ZEL_RECT_SSE2
        if (k == RemapKernel::Sse2) return ColourRowSSE2(e, src, W, out, green, b, end);
#endif
        return b;
    };
    const int W = t.width;
    row0 = std::max(row0, 0);
    row1 = std::min(row1, t.height);
    for (int v = row0; v < row1; ++v) {
        const uint32_t* e = &t.entries[size_t(v) * W];
        const int b = t.spanBegin[v], end = t.spanEnd[v];
        if (grey && greyOut) {
            uint8_t* out = greyOut + size_t(v) * W;
            std::memset(out, 0, b);
            const int done = greyRow(e, grey, W, out, b, end);
            GreyRow(e, grey, W, out, done, end);
            std::memset(out + end, 0, W - end);
        }
        if (rgbx && rgbxOut) {
            uint8_t* out = rgbxOut + size_t(v) * W * 4;
            std::memset(out, 0, size_t(b) * 4);
            uint8_t* green = grey ? nullptr : (greyOut ? greyOut + size_t(v) * W : nullptr);
            const int done = colourRow(e, rgbx, W, out, green, b, end);
            ColourRow(e, rgbx, W, out, done, end);
            if (green) {
                std::memset(green, 0, b);
                for (int u = done; u < end; ++u) green[u] = out[size_t(u) * 4 + 1];
                std::memset(green + end, 0, W - end);
            }
            std::memset(out + size_t(end) * 4, 0, size_t(W - end) * 4);
        }
    }
}

bool GreyIsGreen(const uint8_t* grey, const uint8_t* rgbx, size_t n) {
    size_t i = kAvx2 ? GreyIsGreenAVX2(grey, rgbx, n) : 0;
    if (kAvx2 && i + 32 <= n) return false;  // the AVX2 check stopped at a difference
    for (; i + 64 <= n; i += 64) {
        // Whole words: the G byte of four pixels against four grey bytes.
        uint32_t diff = 0;
        for (size_t k = i; k < i + 64; k += 4) {
            uint32_t g, c[4];
            std::memcpy(&g, grey + k, 4);
            std::memcpy(c, rgbx + 4 * k, 16);
            const uint32_t green = ((c[0] >> 8) & 0xFF) | (c[1] & 0xFF00) | ((c[2] << 8) & 0xFF0000) |
                                   ((c[3] << 16) & 0xFF000000u);
            diff |= g ^ green;
        }
        if (diff) return false;
    }
    for (; i < n; ++i)
        if (grey[i] != rgbx[4 * i + 1]) return false;
    return true;
}

}  // namespace zelrect
