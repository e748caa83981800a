// The MMX-path arithmetic of one imager, row by row: rounded horizontal green
// and the MMX bilinear colour (avg2 averages, gain words applied after
// averaging). An SSE2 implementation handles 16 pixels per step where the
// caller asks for it and the CPU has it; the scalar one computes the same
// bytes and serves the rest and the tests.
#include <cstring>

#include "imager_rules.h"

#include <emmintrin.h>

#include "cpu_features.h"

namespace hlm {
namespace {

constexpr int kPad = 32;

// One imager row of samples (contiguous), or the place it is gathered into.
struct RowBuffer {
    alignas(16) uchar data[kMaxKernelWidth + kPad];
};

// The samples of row y as a contiguous row: the frame itself for a camera of
// a pair, gathered into buf for an interleaved frame.
const uchar* rowSamples(const Samples& s, int y, uchar* buf, bool simd) {
    const int w = s.w;
    const uchar* src = s.p + static_cast<size_t>(y) * w * s.step;
    if (s.step == 1) return src;
    int x = 0;
    if (simd && s.step == 2) {
        const __m128i lo = _mm_set1_epi16(0x00FF);
        // Loads stay inside the imager's samples of this row.
        for (; x + 16 < w; x += 16) {
            __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x));
            __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x + 16));
            __m128i r = _mm_packus_epi16(_mm_and_si128(v0, lo), _mm_and_si128(v1, lo));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + x), r);
        }
    }
    for (; x < w; ++x) buf[x] = src[static_cast<size_t>(x) * s.step];
    return buf;
}

// From the samples of row y: G, the rounded horizontal green, and H, the row
// value of the colour the row carries (sample at its own sites, avg2 of the
// neighbours at green sites). Border columns read mirrored neighbours.
void rowGreenAndValue(const uchar* s, int w, int y, uchar* G, uchar* H, bool simd) {
    const int greenParity = y & 1;
    auto one = [&](int x) {
        int a = avg2(s[mirror(x - 1, w)], s[mirror(x + 1, w)]);
        bool green = (x & 1) == greenParity;
        G[x] = static_cast<uchar>(green ? s[x] : a);
        H[x] = static_cast<uchar>(green ? a : s[x]);
    };
    one(0);
    int x = 1;
    if (simd) {
        // Lane j is column x + j; x stays odd, so lane 0 is green on odd rows.
        const __m128i evenLanes = _mm_set1_epi16(0x00FF);
        const __m128i mask = greenParity == 1 ? evenLanes : _mm_slli_epi16(evenLanes, 8);
        for (; x + 17 <= w; x += 16) {
            __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x - 1));
            __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
            __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x + 1));
            __m128i a = _mm_avg_epu8(l, r);
            __m128i g = _mm_or_si128(_mm_and_si128(mask, c), _mm_andnot_si128(mask, a));
            __m128i hv = _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, c));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(G + x), g);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(H + x), hv);
        }
    }
    for (; x < w; ++x) one(x);
}

// (v * word) >> 6 limited to 255, for 16 bytes. Words up to 256 keep every
// product inside 16 bits; larger ones saturate through the high half.
enum class WordKind { Unit, Narrow, Wide };
inline WordKind kindOf(uint16_t w) {
    return w == 64 ? WordKind::Unit : (w <= 256 ? WordKind::Narrow : WordKind::Wide);
}
inline __m128i scaleLanes(__m128i v16, __m128i word, WordKind kind) {
    __m128i lo = _mm_mullo_epi16(v16, word);
    __m128i r = _mm_srli_epi16(lo, 6);
    if (kind == WordKind::Narrow) return r;
    __m128i hi = _mm_mulhi_epu16(v16, word);
    __m128i fits = _mm_cmpeq_epi16(hi, _mm_setzero_si128());
    return _mm_or_si128(r, _mm_andnot_si128(fits, _mm_set1_epi16(0x03FF)));
}
inline __m128i scaleBytes(__m128i v, __m128i word, WordKind kind) {
    if (kind == WordKind::Unit) return v;
    const __m128i z = _mm_setzero_si128();
    __m128i a = scaleLanes(_mm_unpacklo_epi8(v, z), word, kind);
    __m128i b = scaleLanes(_mm_unpackhi_epi8(v, z), word, kind);
    return _mm_packus_epi16(a, b);
}

void colourRow(const uchar* Hprev, const uchar* Hcur, const uchar* Hnext, const uchar* G, int w,
               int y, const ColourGains& g, uchar* out, bool simd) {
    const bool evenRow = (y & 1) == 0;  // even rows carry red (standard phase)
    const uint16_t wCarried = evenRow ? g.wordRed : g.wordBlue;
    const uint16_t wOther = evenRow ? g.wordBlue : g.wordRed;
    int x = 0;
    if (simd) {
        const __m128i wc = _mm_set1_epi16(static_cast<short>(wCarried));
        const __m128i wo = _mm_set1_epi16(static_cast<short>(wOther));
        const WordKind kc = kindOf(wCarried), ko = kindOf(wOther);
        const __m128i z = _mm_setzero_si128();
        for (; x + 16 <= w; x += 16) {
            __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Hcur + x));
            __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Hprev + x));
            __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Hnext + x));
            __m128i gr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(G + x));
            __m128i carried = scaleBytes(c, wc, kc);
            __m128i other = scaleBytes(_mm_avg_epu8(p, n), wo, ko);
            __m128i red = evenRow ? carried : other;
            __m128i blue = evenRow ? other : carried;
            __m128i rgLo = _mm_unpacklo_epi8(red, gr), rgHi = _mm_unpackhi_epi8(red, gr);
            __m128i bzLo = _mm_unpacklo_epi8(blue, z), bzHi = _mm_unpackhi_epi8(blue, z);
            __m128i* o = reinterpret_cast<__m128i*>(out + 4 * x);
            _mm_storeu_si128(o + 0, _mm_unpacklo_epi16(rgLo, bzLo));
            _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(rgLo, bzLo));
            _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(rgHi, bzHi));
            _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(rgHi, bzHi));
        }
    }
    for (; x < w; ++x) {
        int carried = scaleByWord(Hcur[x], wCarried);
        int other = scaleByWord(avg2(Hprev[x], Hnext[x]), wOther);
        uchar* px = out + 4 * static_cast<size_t>(x);
        px[0] = static_cast<uchar>(evenRow ? carried : other);
        px[1] = G[x];
        px[2] = static_cast<uchar>(evenRow ? other : carried);
        px[3] = 0;
    }
}

}  // namespace

void MmxImager(const Samples& s, const ColourGains& g, uchar* grey, uchar* colour, bool simd) {
    simd = simd && zos::IsaRuns(zos::Isa::SSE2);
    const int w = s.w, h = s.h;
    if (w <= 0 || h <= 0 || w > kMaxKernelWidth) return;
    RowBuffer gather;
    // H of three consecutive rows, rolling; G goes straight into grey.
    RowBuffer Hs[3];
    auto rowInto = [&](int row, uchar* H) {
        const uchar* samples = rowSamples(s, row, gather.data, simd);
        rowGreenAndValue(samples, w, row, grey + static_cast<size_t>(row) * w, H, simd);
    };
    if (!colour) {
        for (int y = 0; y < h; ++y) rowInto(y, Hs[0].data);
        return;
    }
    if (h == 1) {
        rowInto(0, Hs[0].data);
        colourRow(Hs[0].data, Hs[0].data, Hs[0].data, grey, w, 0, g, colour, simd);
        return;
    }
    uchar* prev = Hs[0].data;
    uchar* cur = Hs[1].data;
    uchar* next = Hs[2].data;
    rowInto(0, cur);
    rowInto(1, next);
    // Row -1 mirrors to row 1.
    std::memcpy(prev, next, w);
    for (int y = 0; y < h; ++y) {
        colourRow(prev, cur, next, grey + static_cast<size_t>(y) * w, w, y, g,
                  colour + 4 * static_cast<size_t>(y) * w, simd);
        if (y + 1 >= h) break;
        uchar* old = prev;
        prev = cur;
        cur = next;
        next = old;
        if (y + 2 < h) {
            rowInto(y + 2, next);
        } else {
            // Row h mirrors to row h - 2.
            std::memcpy(next, prev, w);
        }
    }
}

void BinnedMmx(const Samples& s, Phase phase, const ColourGains& g, int ow, int oh, uchar* grey,
               uchar* colour, bool simd) {
    simd = simd && zos::IsaRuns(zos::Isa::SSE2);
    // Cell sites a b / c d: which hold red, blue and the two greens.
    int red = 1, blue = 2, g1 = 0, g2 = 3;
    if (phase == Phase::Inverted) red = 2, blue = 1;
    if (phase == Phase::BGGR) red = 3, blue = 0, g1 = 1, g2 = 2;
    // Only cells that lie wholly inside the imager are read.
    const int cw = ow < s.w / 2 ? ow : s.w / 2;
    const int ch = oh < s.h / 2 ? oh : s.h / 2;
    const size_t rowStride = static_cast<size_t>(s.w) * s.step;
    for (int y = 0; y < ch; ++y) {
        const uchar* r0 = s.p + 2 * static_cast<size_t>(y) * rowStride;
        const uchar* r1 = r0 + rowStride;
        uchar* gOut = grey + static_cast<size_t>(y) * ow;
        uchar* cOut = colour ? colour + 4 * static_cast<size_t>(y) * ow : nullptr;
        int x = 0;
        if (simd && s.step == 2) {
            const __m128i lowByte = _mm_set1_epi32(0xFF);
            const __m128i z = _mm_setzero_si128();
            const __m128i wr = _mm_set1_epi16(static_cast<short>(g.wordRed));
            const __m128i wb = _mm_set1_epi16(static_cast<short>(g.wordBlue));
            const WordKind kr = kindOf(g.wordRed), kb = kindOf(g.wordBlue);
            // Sample k of the row is byte 2k: a cell's two samples of a row
            // are bytes 0 and 2 of a 32-bit lane. Loads stay in the row.
            auto split = [&](const uchar* row, __m128i* even, __m128i* odd) {
                __m128i e[4], o[4];
                for (int j = 0; j < 4; ++j) {
                    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16 * j));
                    e[j] = _mm_and_si128(v, lowByte);
                    o[j] = _mm_and_si128(_mm_srli_epi32(v, 16), lowByte);
                }
                *even = _mm_packus_epi16(_mm_packs_epi32(e[0], e[1]), _mm_packs_epi32(e[2], e[3]));
                *odd = _mm_packus_epi16(_mm_packs_epi32(o[0], o[1]), _mm_packs_epi32(o[2], o[3]));
            };
            for (; x + 16 <= cw && 4 * x + 64 <= 2 * s.w - 1; x += 16) {
                __m128i c[4];
                split(r0 + 4 * x, &c[0], &c[1]);
                split(r1 + 4 * x, &c[2], &c[3]);
                __m128i gr = _mm_avg_epu8(_mm_avg_epu8(c[0], c[2]), _mm_avg_epu8(c[1], c[3]));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(gOut + x), gr);
                if (!cOut) continue;
                __m128i R = scaleBytes(c[red], wr, kr);
                __m128i G = _mm_avg_epu8(c[g1], c[g2]);
                __m128i B = scaleBytes(c[blue], wb, kb);
                __m128i rgLo = _mm_unpacklo_epi8(R, G), rgHi = _mm_unpackhi_epi8(R, G);
                __m128i bzLo = _mm_unpacklo_epi8(B, z), bzHi = _mm_unpackhi_epi8(B, z);
                __m128i* o = reinterpret_cast<__m128i*>(cOut + 4 * x);
                _mm_storeu_si128(o + 0, _mm_unpacklo_epi16(rgLo, bzLo));
                _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(rgLo, bzLo));
                _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(rgHi, bzHi));
                _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(rgHi, bzHi));
            }
        }
        for (; x < cw; ++x) {
            const size_t k = 2 * static_cast<size_t>(x) * s.step;
            int c[4] = {r0[k], r0[k + s.step], r1[k], r1[k + s.step]};
            // Vertical pairs first: (a, c) and (b, d).
            gOut[x] = static_cast<uchar>(avg2(avg2(c[0], c[2]), avg2(c[1], c[3])));
            if (!cOut) continue;
            uchar* px = cOut + 4 * static_cast<size_t>(x);
            px[0] = static_cast<uchar>(scaleByWord(c[red], g.wordRed));
            px[1] = static_cast<uchar>(avg2(c[g1], c[g2]));
            px[2] = static_cast<uchar>(scaleByWord(c[blue], g.wordBlue));
            px[3] = 0;
        }
    }
}

void DeinterleaveCopy(const uchar* raw, uchar* left, uchar* right, size_t count, bool simd) {
    simd = simd && zos::IsaRuns(zos::Isa::SSE2);
    size_t i = 0;
    if (simd) {
        const __m128i lo = _mm_set1_epi16(0x00FF);
        // 32 pixels a step, as the original's block copy, but tail-safe.
        for (; i + 32 <= count; i += 32) {
            const __m128i* src = reinterpret_cast<const __m128i*>(raw + 2 * i);
            __m128i v0 = _mm_loadu_si128(src + 0), v1 = _mm_loadu_si128(src + 1);
            __m128i v2 = _mm_loadu_si128(src + 2), v3 = _mm_loadu_si128(src + 3);
            __m128i r0 = _mm_packus_epi16(_mm_and_si128(v0, lo), _mm_and_si128(v1, lo));
            __m128i r1 = _mm_packus_epi16(_mm_and_si128(v2, lo), _mm_and_si128(v3, lo));
            __m128i l0 = _mm_packus_epi16(_mm_srli_epi16(v0, 8), _mm_srli_epi16(v1, 8));
            __m128i l1 = _mm_packus_epi16(_mm_srli_epi16(v2, 8), _mm_srli_epi16(v3, 8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(right + i), r0);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(right + i + 16), r1);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(left + i), l0);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(left + i + 16), l1);
        }
    }
    for (; i < count; ++i) {
        right[i] = raw[2 * i];
        left[i] = raw[2 * i + 1];
    }
}

}  // namespace hlm
