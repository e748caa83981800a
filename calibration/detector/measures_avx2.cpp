// AVX2 builds of the correlation map's rows (kernels.h). The products are
// integer sums, exact in any order; the map values repeat the plain loop's
// IEEE operations in its order, hence its bits.
#include <immintrin.h>

#include <cstring>

#include "kernels.h"

namespace {

inline void storeSums(double* out, __m256i sums) {
    _mm256_storeu_pd(out, _mm256_cvtepi32_pd(_mm256_castsi256_si128(sums)));
    _mm256_storeu_pd(out + 4, _mm256_cvtepi32_pd(_mm256_extracti128_si256(sums, 1)));
}

// One run of 8 * N positions from position i: N accumulators of eight.
template <int TW, int N>
inline void sumRun(double* out, const uint32_t* const* rows, int i, const int32_t* const* tapRows, int wRun,
                   int h) {
    const int w = TW ? TW : wRun;
    __m256i a[N];
    for (int k = 0; k < N; ++k) a[k] = _mm256_setzero_si256();
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = rows[y] + i;
        const int32_t* trow = tapRows[y];
#pragma GCC unroll 8
        for (int x = 0; x < w; x += 2) {
            const __m256i tap = _mm256_set1_epi32(trow[x / 2]);
            for (int k = 0; k < N; ++k)
                a[k] = _mm256_add_epi32(
                    a[k], _mm256_madd_epi16(
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x + 8 * k)), tap));
        }
    }
    for (int k = 0; k < N; ++k) storeSums(out + 8 * k, a[k]);
}

// Map positions in runs of 32 and then 16. A pair row holds the image bytes
// k and k + 1 of a row as two 16-bit halves, or the sums of those over the
// image rows that meet identical template rows (at most 128 rows: the
// halves stay below 2^15), so one multiply-add with a tap pair gives eight
// positions' partial sums; the signed 32-bit sums cannot overflow (255^2
// per pixel, at most 4096 pixels). rows[g] and tapRows[g] are the pair row
// and the template's tap pairs of row group g. TW is the template width
// when it is known at compile time (0: w). Returns the first position left.
template <int TW>
int correlateRowRuns(double* out, int count, const uint32_t* const* rows, int W,
                     const int32_t* const* tapRows, int wRun, int h) {
    const int w = TW ? TW : wRun;
    int i = 0;
    // A run of n positions reads pairs up to i + n + w - 3 of each row.
    for (; i + 32 <= count && i + 32 + w - 2 <= W; i += 32) sumRun<TW, 4>(out + i, rows, i, tapRows, wRun, h);
    // Runs of 16, the last one ending at the last position: it may cover
    // positions done already, which get the same exact sums again.
    for (; i < count && count >= 16 && count + w - 2 <= W; i += 16) {
        if (i + 16 > count) i = count - 16;
        sumRun<TW, 2>(out + i, rows, i, tapRows, wRun, h);
    }
    return i;
}

}  // namespace

namespace avx2 {

int correlateRow(double* out, int count, const uint32_t* const* rows, int W,
                 const int32_t* const* tapRows, int w, int h) {
    return correlateRowRuns<0>(out, count, rows, W, tapRows, w, h);
}

int correlateRow16(double* out, int count, const uint32_t* const* rows, int W,
                   const int32_t* const* tapRows, int w, int h) {
    return correlateRowRuns<16>(out, count, rows, W, tapRows, w, h);
}

int nccRow(uint8_t* out, int count, const double* sI, const double* sI2, const double* sTI, int n,
           float meanT, float stdT) {
    if (stdT == 0.0f) return 0;
    const __m256d N = _mm256_set1_pd(double(n));
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), minusOne = _mm_set1_ps(-1.0f);
    const __m128 mT = _mm_set1_ps(meanT), sT = _mm_set1_ps(stdT), k127 = _mm_set1_ps(127.0f);
    const __m128i k128 = _mm_set1_epi32(128);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 meanI = _mm256_cvtpd_ps(_mm256_div_pd(_mm256_loadu_pd(sI + i), N));
        const __m128 var = _mm_sub_ps(_mm256_cvtpd_ps(_mm256_div_pd(_mm256_loadu_pd(sI2 + i), N)),
                                      _mm_mul_ps(meanI, meanI));
        const __m128 stdI = _mm_sqrt_ps(_mm_and_ps(var, _mm_cmpgt_ps(var, zero)));
        const __m128 num = _mm_sub_ps(_mm256_cvtpd_ps(_mm256_div_pd(_mm256_loadu_pd(sTI + i), N)),
                                      _mm_mul_ps(mT, meanI));
        const __m128 ncc = _mm_div_ps(num, _mm_mul_ps(sT, stdI));
        const __m128 c = _mm_max_ps(_mm_min_ps(ncc, one), minusOne);
        __m128i v = _mm_add_epi32(k128, _mm_cvttps_epi32(_mm_mul_ps(k127, c)));
        // A flat window keeps the neutral value.
        v = _mm_blendv_epi8(v, k128, _mm_castps_si128(_mm_cmpeq_ps(stdI, zero)));
        // The values lie in 1..255: the saturating packs keep them.
        const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(v, v), _mm_setzero_si128());
        const int32_t four = _mm_cvtsi128_si32(bytes);
        std::memcpy(out + i, &four, 4);
    }
    return i;
}

int nextOutside(const uint8_t* row, int from, int to, int low, int high) {
    // Unsigned bytes: v > high when max(v, high + 1) is v, v < low when
    // min(v, low - 1) is v (a bound at the end of the range never holds).
    const bool anyHigh = high < 255, anyLow = low > 0;
    const __m256i above = _mm256_set1_epi8(char(anyHigh ? high + 1 : 255));
    const __m256i below = _mm256_set1_epi8(char(anyLow ? low - 1 : 0));
    int x = from;
    for (; x + 32 <= to; x += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
        __m256i out = _mm256_setzero_si256();
        if (anyHigh) out = _mm256_cmpeq_epi8(_mm256_max_epu8(v, above), v);
        if (anyLow) out = _mm256_or_si256(out, _mm256_cmpeq_epi8(_mm256_min_epu8(v, below), v));
        const unsigned bits = unsigned(_mm256_movemask_epi8(out));
        if (bits) return x + __builtin_ctz(bits);
    }
    for (; x < to; ++x)
        if (row[x] > high || row[x] < low) return x;
    return to;
}

void sumRows(uint32_t* out, const uint32_t* const* rows, int nRows, int n) {
    int x = 0;
    // Two rows, the common case (mirrored template rows), without the loop
    // over the rows.
    if (nRows == 2) {
        const uint32_t* a = rows[0];
        const uint32_t* b = rows[1];
        for (; x + 8 <= n; x += 8)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                                _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x)),
                                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x))));
    }
    for (; x + 8 <= n; x += 8) {
        __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[0] + x));
        for (int r = 1; r < nRows; ++r)
            s = _mm256_add_epi32(s, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[r] + x)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), s);
    }
    for (; x < n; ++x) {
        uint32_t s = rows[0][x];
        for (int r = 1; r < nRows; ++r) s += rows[r][x];
        out[x] = s;
    }
}

void moveColumnSums(uint32_t* sum, uint32_t* sumSq, const uint8_t* enter, const uint8_t* leave, int n) {
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        const __m256i in = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(enter + x)));
        const __m256i out = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(leave + x)));
        __m256i* s = reinterpret_cast<__m256i*>(sum + x);
        __m256i* q = reinterpret_cast<__m256i*>(sumSq + x);
        _mm256_storeu_si256(s, _mm256_add_epi32(_mm256_loadu_si256(s), _mm256_sub_epi32(in, out)));
        _mm256_storeu_si256(q, _mm256_add_epi32(_mm256_loadu_si256(q), _mm256_sub_epi32(_mm256_mullo_epi32(in, in),
                                                                                       _mm256_mullo_epi32(out, out))));
    }
    for (; x < n; ++x) {
        sum[x] += uint32_t(enter[x]) - uint32_t(leave[x]);
        sumSq[x] += uint32_t(enter[x] * enter[x]) - uint32_t(leave[x] * leave[x]);
    }
}

namespace {
// The running prefix of c into pre[1..n] (pre[0] = 0), eight at a time: a
// scan within each half, the low half's total carried into the high half,
// then the total so far added. Integer sums, wrapping as the plain loop's.
void prefixSums(uint32_t* pre, const uint32_t* c, int n) {
    pre[0] = 0;
    __m256i carry = _mm256_setzero_si256();
    const __m256i last = _mm256_set1_epi32(7), third = _mm256_set1_epi32(3);
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + x));
        v = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
        v = _mm256_add_epi32(v, _mm256_slli_si256(v, 8));
        const __m256i low = _mm256_permutevar8x32_epi32(v, third);
        v = _mm256_add_epi32(v, _mm256_blend_epi32(_mm256_setzero_si256(), low, 0xf0));
        v = _mm256_add_epi32(v, carry);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pre + x + 1), v);
        carry = _mm256_permutevar8x32_epi32(v, last);
    }
    for (; x < n; ++x) pre[x + 1] = pre[x] + c[x];
}

void windowDifferences(double* out, const uint32_t* pre, int positions, int w) {
    int i = 0;
    for (; i + 4 <= positions; i += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pre + i + w));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pre + i));
        _mm256_storeu_pd(out + i, _mm256_cvtepi32_pd(_mm_sub_epi32(a, b)));
    }
    for (; i < positions; ++i) out[i] = double(int32_t(pre[i + w] - pre[i]));
}
}  // namespace

void windowSums(double* o1, double* o2, uint32_t* pre1, uint32_t* pre2, const uint32_t* c1, const uint32_t* c2,
                int W, int w) {
    prefixSums(pre1, c1, W);
    prefixSums(pre2, c2, W);
    windowDifferences(o1, pre1, W - w + 1, w);
    windowDifferences(o2, pre2, W - w + 1, w);
}

}  // namespace avx2
