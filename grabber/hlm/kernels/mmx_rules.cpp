// The MMX-path arithmetic of one imager, row by row: rounded horizontal green
// and the MMX bilinear colour (avg2 averages, gain words applied after
// averaging). An SSE2 implementation handles 16 pixels per step; the scalar
// one computes the same bytes and serves non-SSE2 builds and the tests.
#include <cstring>

#include "imager_rules.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define HLM_HAVE_SSE2 1
#else
#define HLM_HAVE_SSE2 0
#endif

namespace hlm {
namespace {

constexpr int kPad = 32;

// One imager row with a mirrored sample on each side: row[-1] and row[w].
struct SampleRow {
    uchar data[kMaxKernelWidth + 2 * kPad];
    uchar* row() { return data + kPad; }
};

void loadRow(const Samples& s, int y, uchar* out, bool simd) {
    const int w = s.w;
    const uchar* src = s.p + static_cast<size_t>(y) * w * s.step;
    int x = 0;
    if (s.step == 1) {
        std::memcpy(out, src, w);
        x = w;
    }
#if HLM_HAVE_SSE2
    else if (simd && s.step == 2) {
        const __m128i lo = _mm_set1_epi16(0x00FF);
        // Loads stay inside the imager's samples of this row.
        for (; x + 16 < w; x += 16) {
            __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x));
            __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x + 16));
            __m128i r = _mm_packus_epi16(_mm_and_si128(v0, lo), _mm_and_si128(v1, lo));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), r);
        }
    }
#else
    (void)simd;
#endif
    for (; x < w; ++x) out[x] = src[static_cast<size_t>(x) * s.step];
    out[-1] = out[mirror(-1, w)];
    out[w] = out[mirror(w, w)];
}

// From the samples of row y: G, the rounded horizontal green, and H, the row
// value of the colour the row carries (sample at its own sites, avg2 of the
// neighbours at green sites).
void rowGreenAndValue(const uchar* s, int w, int y, uchar* G, uchar* H, bool simd) {
    const int greenParity = y & 1;
    int x = 0;
#if HLM_HAVE_SSE2
    if (simd) {
        // Green sites of this row: columns whose parity equals the row's.
        const __m128i evenMask = _mm_set1_epi16(0x00FF);
        const __m128i mask = greenParity == 0 ? evenMask : _mm_slli_epi16(evenMask, 8);
        for (; x + 16 <= w; x += 16) {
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
#else
    (void)simd;
#endif
    for (; x < w; ++x) {
        int a = avg2(s[x - 1], s[x + 1]);
        bool green = (x & 1) == greenParity;
        G[x] = static_cast<uchar>(green ? s[x] : a);
        H[x] = static_cast<uchar>(green ? a : s[x]);
    }
}

#if HLM_HAVE_SSE2
// (v * word) >> 6 limited to 255, for 8 16-bit lanes.
inline __m128i scaleLanes(__m128i v16, __m128i word) {
    __m128i lo = _mm_mullo_epi16(v16, word);
    __m128i hi = _mm_mulhi_epu16(v16, word);
    __m128i over = _mm_cmpeq_epi16(hi, _mm_setzero_si128());
    // Products of 2^16 or more exceed 255 after the shift: force saturation.
    __m128i r = _mm_srli_epi16(lo, 6);
    return _mm_or_si128(r, _mm_andnot_si128(over, _mm_set1_epi16(0x03FF)));
}
inline __m128i scaleBytes(__m128i v, __m128i word) {
    const __m128i z = _mm_setzero_si128();
    __m128i a = scaleLanes(_mm_unpacklo_epi8(v, z), word);
    __m128i b = scaleLanes(_mm_unpackhi_epi8(v, z), word);
    return _mm_packus_epi16(a, b);
}
#endif

void colourRow(const uchar* Hprev, const uchar* Hcur, const uchar* Hnext, const uchar* G, int w,
               int y, const ColourGains& g, uchar* out, bool simd) {
    const bool evenRow = (y & 1) == 0;  // even rows carry red (standard phase)
    const uint16_t wCarried = evenRow ? g.wordRed : g.wordBlue;
    const uint16_t wOther = evenRow ? g.wordBlue : g.wordRed;
    int x = 0;
#if HLM_HAVE_SSE2
    if (simd) {
        const __m128i wc = _mm_set1_epi16(static_cast<short>(wCarried));
        const __m128i wo = _mm_set1_epi16(static_cast<short>(wOther));
        const __m128i z = _mm_setzero_si128();
        for (; x + 16 <= w; x += 16) {
            __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Hcur + x));
            __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Hprev + x));
            __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Hnext + x));
            __m128i gr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(G + x));
            __m128i carried = scaleBytes(c, wc);
            __m128i other = scaleBytes(_mm_avg_epu8(p, n), wo);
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
#else
    (void)simd;
#endif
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
    const int w = s.w, h = s.h;
    if (w <= 0 || h <= 0 || w > kMaxKernelWidth) return;
    // Three cached rows of H and G, keyed by row number.
    SampleRow samples;
    SampleRow Hs[3], Gs[3];
    int rowOf[3] = {-1, -1, -1};
    auto fetch = [&](int row, const int* needed) -> int {
        for (int i = 0; i < 3; ++i)
            if (rowOf[i] == row) return i;
        int slot = 0;
        for (int i = 0; i < 3; ++i) {
            bool busy = rowOf[i] == needed[0] || rowOf[i] == needed[1] || rowOf[i] == needed[2];
            if (!busy) { slot = i; break; }
        }
        loadRow(s, row, samples.row(), simd);
        rowGreenAndValue(samples.row(), w, row, Gs[slot].row(), Hs[slot].row(), simd);
        rowOf[slot] = row;
        return slot;
    };
    for (int y = 0; y < h; ++y) {
        int needed[3] = {y, mirror(y - 1, h), mirror(y + 1, h)};
        int cur = fetch(y, needed);
        std::memcpy(grey + static_cast<size_t>(y) * w, Gs[cur].row(), w);
        if (!colour) continue;
        int prev = fetch(needed[1], needed);
        int next = fetch(needed[2], needed);
        colourRow(Hs[prev].row(), Hs[cur].row(), Hs[next].row(), Gs[cur].row(), w, y, g,
                  colour + 4 * static_cast<size_t>(y) * w, simd);
    }
}

void DeinterleaveCopy(const uchar* raw, uchar* left, uchar* right, size_t count, bool simd) {
    size_t i = 0;
#if HLM_HAVE_SSE2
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
#else
    (void)simd;
#endif
    for (; i < count; ++i) {
        right[i] = raw[2 * i];
        left[i] = raw[2 * i + 1];
    }
}

}  // namespace hlm
