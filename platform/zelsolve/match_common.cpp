#include <algorithm>
#include <cstdlib>
#include <emmintrin.h>

#include "cpu_features.h"
#include "match_kernel.h"
#include "prefilter_rule.h"

namespace zelmatch {

namespace {
inline uint64_t Word(int next, int stop) { return uint64_t(uint32_t(next)) << 32 | uint32_t(stop); }
inline int NextOf(uint64_t w) { return int(uint32_t(w >> 32)); }
inline int StopOf(uint64_t w) { return int(uint32_t(w)); }
}  // namespace

// Release: whatever the thread that set up the rows wrote before is seen by
// the thread that takes or splits them.
void RowClaim::Reset(int next, int stop) { word_.store(Word(next, stop), std::memory_order_release); }

bool RowClaim::Take(int y) {
    uint64_t w = word_.load(std::memory_order_acquire);
    for (;;) {
        if (y >= StopOf(w)) return false;
        if (word_.compare_exchange_weak(w, Word(y + 1, StopOf(w)), std::memory_order_acq_rel)) return true;
    }
}

bool RowClaim::Split(int minRows, int* from, int* to) {
    uint64_t w = word_.load(std::memory_order_acquire);
    for (;;) {
        const int next = NextOf(w), stop = StopOf(w), left = stop - next;
        if (left < minRows || left < 2) return false;
        const int mid = next + (left + 1) / 2;
        if (word_.compare_exchange_weak(w, Word(next, mid), std::memory_order_acq_rel)) {
            *from = mid;
            *to = stop;
            return true;
        }
    }
}

bool RowClaim::TakeRest(int next, int* from, int* to) {
    uint64_t w = word_.load(std::memory_order_acquire);
    for (;;) {
        const int stop = StopOf(w);
        if (NextOf(w) != next || next >= stop) return false;
        if (word_.compare_exchange_weak(w, Word(next, next), std::memory_order_acq_rel)) {
            *from = next;
            *to = stop;
            return true;
        }
    }
}

int RowClaim::Next() const { return NextOf(word_.load(std::memory_order_acquire)); }

int RowClaim::Left() const {
    const uint64_t w = word_.load(std::memory_order_acquire);
    return StopOf(w) - NextOf(w);
}

size_t ScratchBytes(int width, int numDisp) {
    // Column sums (u16, width x numDisp), two pixels' cost records (their
    // window sums with a spare vector either side and two vectors of lane
    // minima, u16), texture column sums (i32), a row of best candidates
    // (i32) and a row of 8-byte fit records, each rounded to 64 bytes.
    auto round64 = [](size_t n) { return (n + 63) & ~size_t(63); };
    return round64(size_t(width) * numDisp * 2) + round64(2 * size_t(RecordLength(numDisp)) * 2) +
           4 * round64(size_t(width) * 4);
}

MatchBandFn SelectMatchBand(bool simd) {
    if (simd && zos::IsaRuns(zos::Isa::AVX2)) return MatchBandAVX2;
    return MatchBandSSE2;
}

PrefilterFn SelectPrefilter(bool simd) {
    if (simd && zos::IsaRuns(zos::Isa::AVX2)) return PrefilterAVX2;
    return PrefilterSSE2;
}

void Prefilter(const uint8_t* src, int width, int height, uint8_t* dst, bool rev, int y0, int y1) {
    SelectPrefilter(true)(src, width, height, dst, rev, y0, y1);
}

const char* MatchBandName(MatchBandFn fn) {
    return fn == MatchBandAVX2 ? "AVX2" : fn == MatchBandSSE2 ? "SSE2" : "scalar";
}

namespace {

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// a + 2 b + c of 16 columns as two vectors of 16-bit sums.
inline void Smooth(const uint8_t* a, const uint8_t* b, const uint8_t* c, __m128i* lo, __m128i* hi) {
    const __m128i z = _mm_setzero_si128();
    const __m128i va = Load16(a), vb = Load16(b), vc = Load16(c);
    *lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(va, z), _mm_unpacklo_epi8(vc, z)),
                        _mm_slli_epi16(_mm_unpacklo_epi8(vb, z), 1));
    *hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(va, z), _mm_unpackhi_epi8(vc, z)),
                        _mm_slli_epi16(_mm_unpackhi_epi8(vb, z), 1));
}

// The bytes of a vector in reverse order.
inline __m128i Reverse16(__m128i v) {
    v = _mm_shuffle_epi32(v, 0x1B);
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

}  // namespace

void PrefilterSSE2(const uint8_t* src, int W, int H, uint8_t* dst, bool rev, int y0, int y1) {
    const __m128i cap = _mm_set1_epi16(kCap), ncap = _mm_set1_epi16(-kCap);
    PrefilterRows<16>(src, W, H, dst, rev, y0, y1,
                      [&](const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* o, int x) {
                          __m128i l0, l1, r0, r1;
                          Smooth(a + x - 1, b + x - 1, c + x - 1, &l0, &l1);
                          Smooth(a + x + 1, b + x + 1, c + x + 1, &r0, &r1);
                          const __m128i d0 = _mm_min_epi16(_mm_max_epi16(_mm_sub_epi16(r0, l0), ncap), cap);
                          const __m128i d1 = _mm_min_epi16(_mm_max_epi16(_mm_sub_epi16(r1, l1), ncap), cap);
                          const __m128i v = _mm_packus_epi16(_mm_add_epi16(d0, cap), _mm_add_epi16(d1, cap));
                          if (rev) _mm_storeu_si128(reinterpret_cast<__m128i*>(o + W - 16 - x), Reverse16(v));
                          else _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x), v);
                      });
}

bool ValidWindow(int W, int H, int D, int dmin, int r, int bx, int by, int oy, int* xMin,
                 int* xMax, int* yMin, int* yMax) {
    bx = std::max(bx, 0);
    by = std::max(by, 0);
    // Every candidate window of the right image lies inside the image.
    *xMin = std::max(r + bx, r + dmin + D - 1);
    *xMax = std::min(W - 1 - r - bx, W - 1 - r + dmin);
    *yMin = std::max(r + by, r - oy);
    *yMax = std::min(H - 1 - r - by, H - 1 - r - oy);
    return *xMin <= *xMax && *yMin <= *yMax;
}

}  // namespace zelmatch
