// AVX2 builds of the image warps' inner rows (kernels.h): eight pixels a
// step with the operations of mapAffine, mapHomography and sampleBilinear in
// their order, hence the plain loops' bits. A run of eight is done only when
// all its points lie inside the source, away from its last row and column
// (and, for the byte warp, at least four bytes before its end); the
// first run that does not is left, with the rest of the row, to the caller.
#include <immintrin.h>

#include <cstring>

#include "kernels.h"

namespace {

// All eight points pass inside(): u >= 0, v >= 0, u <= width - 1,
// v <= height - 1 (NaN fails).
inline bool allInside(__m256 u, __m256 v, __m256 zero, __m256 lastX, __m256 lastY) {
    const __m256 in = _mm256_and_ps(
        _mm256_and_ps(_mm256_cmp_ps(u, zero, _CMP_GE_OQ), _mm256_cmp_ps(v, zero, _CMP_GE_OQ)),
        _mm256_and_ps(_mm256_cmp_ps(u, lastX, _CMP_LE_OQ), _mm256_cmp_ps(v, lastY, _CMP_LE_OQ)));
    return _mm256_movemask_ps(in) == 0xff;
}
// p[at[k]] | p[at[k] + 1] << 8 for the eight offsets.
inline __m256i bytePairsOf(const uint8_t* p, const int32_t at[8]) {
    auto pair = [p](int32_t i) {
        uint16_t v;
        std::memcpy(&v, p + i, sizeof v);
        return int(v);
    };
    return _mm256_setr_epi32(pair(at[0]), pair(at[1]), pair(at[2]), pair(at[3]), pair(at[4]), pair(at[5]),
                             pair(at[6]), pair(at[7]));
}

// Two neighbouring floats at each of two offsets, as the halves of a vector.
inline __m128 twoPairs(const float* p, int32_t a, int32_t b) {
    const __m128 lo = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p + a));
    return _mm_loadh_pi(lo, reinterpret_cast<const __m64*>(p + b));
}

// left[k] = p[at[k]] and right[k] = p[at[k] + 1] for the eight offsets.
inline void pairsOf(const float* p, const int32_t at[8], __m256* left, __m256* right) {
    const __m256 x = _mm256_set_m128(twoPairs(p, at[4], at[5]), twoPairs(p, at[0], at[1]));
    const __m256 y = _mm256_set_m128(twoPairs(p, at[6], at[7]), twoPairs(p, at[2], at[3]));
    *left = _mm256_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0));
    *right = _mm256_shuffle_ps(x, y, _MM_SHUFFLE(3, 1, 3, 1));
}
}  // namespace

namespace avx2 {

int warpAffineRow(uint8_t* out, int w, float y, const Image* src, const Affine* a) {
    const uint8_t* p = pixels8(src);
    const int sw = src->width, sh = src->height;
    const int lastRead = sw * sh - 4;  // runs stay four bytes clear of the end
    const __m256 a00 = _mm256_set1_ps(a->a00), a01dy = _mm256_set1_ps(a->a01 * (y - a->cy));
    const __m256 a10 = _mm256_set1_ps(a->a10), a11dy = _mm256_set1_ps(a->a11 * (y - a->cy));
    const __m256 tx = _mm256_set1_ps(a->tx), ty = _mm256_set1_ps(a->ty), cx = _mm256_set1_ps(a->cx);
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f),
                 half = _mm256_set1_ps(0.5f);
    const __m256 lastX = _mm256_set1_ps(float(sw - 1)), lastY = _mm256_set1_ps(float(sh - 1));
    const __m256i lastXi = _mm256_set1_epi32(sw - 1), lastYi = _mm256_set1_epi32(sh - 1);
    const __m256i stride = _mm256_set1_epi32(sw), bytes = _mm256_set1_epi32(0xff);
    const __m256i lastReadV = _mm256_set1_epi32(lastRead);
    const __m256 step = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
    int x = 0;
    // The last run ends at the row's end (a 12-wide patch is two runs): the
    // pixels it repeats get the same values again.
    for (; x < w && w >= 8; x += 8) {
        if (x + 8 > w) x = w - 8;
        const __m256 dx = _mm256_sub_ps(_mm256_add_ps(_mm256_set1_ps(float(x)), step), cx);
        const __m256 u = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(a00, dx), a01dy), tx);
        const __m256 v = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(a10, dx), a11dy), ty);
        if (!allInside(u, v, zero, lastX, lastY)) break;
        const __m256i x0 = _mm256_cvttps_epi32(u), y0 = _mm256_cvttps_epi32(v);
        const __m256i i00 = _mm256_add_epi32(_mm256_mullo_epi32(y0, stride), x0);
        const __m256i edge = _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpeq_epi32(x0, lastXi), _mm256_cmpeq_epi32(y0, lastYi)),
            _mm256_cmpgt_epi32(
                _mm256_add_epi32(i00, _mm256_add_epi32(stride, _mm256_set1_epi32(1))), lastReadV));
        if (!_mm256_testz_si256(edge, edge)) break;
        const __m256 fx = _mm256_sub_ps(u, _mm256_cvtepi32_ps(x0)),
                     fy = _mm256_sub_ps(v, _mm256_cvtepi32_ps(y0));
        // The two bytes of a point's row pair as one two-byte read, for the
        // point's row and the next (gathers are slow on these cores).
        alignas(32) int32_t at[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), i00);
        const __m256i top = bytePairsOf(p, at), bottom = bytePairsOf(p + sw, at);
        const __m256 p00 = _mm256_cvtepi32_ps(_mm256_and_si256(top, bytes));
        const __m256 p01 = _mm256_cvtepi32_ps(_mm256_srli_epi32(top, 8));
        const __m256 p10 = _mm256_cvtepi32_ps(_mm256_and_si256(bottom, bytes));
        const __m256 p11 = _mm256_cvtepi32_ps(_mm256_srli_epi32(bottom, 8));
        const __m256 gx = _mm256_sub_ps(one, fx), gy = _mm256_sub_ps(one, fy);
        __m256 s = _mm256_mul_ps(_mm256_mul_ps(gx, gy), p00);
        s = _mm256_add_ps(s, _mm256_mul_ps(_mm256_mul_ps(fx, gy), p01));
        s = _mm256_add_ps(s, _mm256_mul_ps(_mm256_mul_ps(gx, fy), p10));
        s = _mm256_add_ps(s, _mm256_mul_ps(_mm256_mul_ps(fx, fy), p11));
        const __m256i q = _mm256_cvttps_epi32(_mm256_add_ps(s, half));
        alignas(32) int32_t lanes[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), q);
        for (int k = 0; k < 8; ++k) out[x + k] = uint8_t(lanes[k]);
    }
    return x;
}

int mapHomographyRow(float* u, float* v, int w, float y, const Homography* h) {
    const __m256 h0 = _mm256_set1_ps(h->h0), h1y = _mm256_set1_ps(h->h1 * y),
                 h2 = _mm256_set1_ps(h->h2);
    const __m256 h3 = _mm256_set1_ps(h->h3), h4y = _mm256_set1_ps(h->h4 * y),
                 h5 = _mm256_set1_ps(h->h5);
    const __m256 h6 = _mm256_set1_ps(h->h6), h7y = _mm256_set1_ps(h->h7 * y),
                 one = _mm256_set1_ps(1.0f);
    const __m256 step = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
    int x = 0;
    for (; x + 8 <= w; x += 8) {
        const __m256 X = _mm256_add_ps(_mm256_set1_ps(float(x)), step);
        const __m256 d = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(h6, X), h7y), one);
        const __m256 nu = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(h0, X), h1y), h2);
        const __m256 nv = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(h3, X), h4y), h5);
        _mm256_storeu_ps(u + x, _mm256_div_ps(nu, d));
        _mm256_storeu_ps(v + x, _mm256_div_ps(nv, d));
    }
    return x;
}

int sampleRowFloat(float* out, const float* us, const float* vs, int w, const Image* src) {
    const float* p = pixelsFloat(src);
    const int sw = src->width, sh = src->height;
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 lastX = _mm256_set1_ps(float(sw - 1)), lastY = _mm256_set1_ps(float(sh - 1));
    const __m256i lastXi = _mm256_set1_epi32(sw - 1), lastYi = _mm256_set1_epi32(sh - 1);
    const __m256i stride = _mm256_set1_epi32(sw);
    int x = 0;
    for (; x + 8 <= w; x += 8) {
        const __m256 u = _mm256_loadu_ps(us + x), v = _mm256_loadu_ps(vs + x);
        if (!allInside(u, v, zero, lastX, lastY)) break;
        const __m256i x0 = _mm256_cvttps_epi32(u), y0 = _mm256_cvttps_epi32(v);
        const __m256i edge =
            _mm256_or_si256(_mm256_cmpeq_epi32(x0, lastXi), _mm256_cmpeq_epi32(y0, lastYi));
        if (!_mm256_testz_si256(edge, edge)) break;
        const __m256 fx = _mm256_sub_ps(u, _mm256_cvtepi32_ps(x0)),
                     fy = _mm256_sub_ps(v, _mm256_cvtepi32_ps(y0));
        const __m256i i00 = _mm256_add_epi32(_mm256_mullo_epi32(y0, stride), x0);
        // Each point's two neighbours in a row are one eight-byte read: two
        // reads a point and a shuffle apart into the four corner values
        // (gathers of single floats are slower on the cores this runs on).
        alignas(32) int32_t at[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), i00);
        __m256 p00, p01, p10, p11;
        pairsOf(p, at, &p00, &p01);
        pairsOf(p + sw, at, &p10, &p11);
        const __m256 gx = _mm256_sub_ps(one, fx), gy = _mm256_sub_ps(one, fy);
        __m256 s = _mm256_mul_ps(_mm256_mul_ps(gx, gy), p00);
        s = _mm256_add_ps(s, _mm256_mul_ps(_mm256_mul_ps(fx, gy), p01));
        s = _mm256_add_ps(s, _mm256_mul_ps(_mm256_mul_ps(gx, fy), p10));
        s = _mm256_add_ps(s, _mm256_mul_ps(_mm256_mul_ps(fx, fy), p11));
        _mm256_storeu_ps(out + x, s);
    }
    return x;
}

void blurSmall(const uint8_t* s, uint8_t* d, int w, int h) {
    // The image copied into rows of 16 bytes first: every row is one aligned
    // load, and d may be s. The sums are exact in 16-bit lanes (at most
    // 16 x 4080), the same integers as the plain loops.
    alignas(16) uint8_t rows[64][16] = {};
    for (int y = 0; y < h; ++y) std::memcpy(rows[y], s + y * w, size_t(w));
    auto mirror = [h](int i) { return i < 0 ? -1 - i : i >= h ? 2 * h - 1 - i : i; };
    auto row = [&](int i) {
        return _mm256_cvtepu8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(rows[mirror(i)])));
    };
    const __m256i four = _mm256_set1_epi16(4), six = _mm256_set1_epi16(6);
    for (int y = 0; y < h; ++y) {
        const __m256i v = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_add_epi16(row(y - 2), _mm256_mullo_epi16(four, row(y - 1))),
                             _mm256_mullo_epi16(six, row(y))),
            _mm256_add_epi16(_mm256_mullo_epi16(four, row(y + 1)), row(y + 2)));
        // The row with its mirrored ends: columns -2 .. w + 1 at pad[0 ..].
        uint16_t pad[20];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pad + 2), v);
        pad[0] = pad[3];
        pad[1] = pad[2];
        pad[w + 2] = pad[w + 1];
        pad[w + 3] = pad[w];
        auto at = [&pad](int k) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pad + k)); };
        const __m256i sum = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_add_epi16(at(0), _mm256_mullo_epi16(four, at(1))),
                             _mm256_mullo_epi16(six, at(2))),
            _mm256_add_epi16(_mm256_mullo_epi16(four, at(3)), at(4)));
        const __m256i q = _mm256_srli_epi16(sum, 8);
        alignas(16) uint8_t out[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(out),
                        _mm_packus_epi16(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1)));
        std::memcpy(d + y * w, out, size_t(w));
    }
}

int reduceRow(uint8_t* out, const uint16_t* v, int first, int last) {
    // The sums as 32-bit pairs (v[2k], v[2k + 1]): one multiply-add per tap
    // pair gives eight outputs; the sums stay below 2^16 and the halves
    // below 2^15, so the signed products are exact.
    const __m256i t01 = _mm256_set1_epi32(1 | (4 << 16)), t23 = _mm256_set1_epi32(6 | (4 << 16));
    const __m256i t4 = _mm256_set1_epi32(1);
    int i = first;
    // The last load reaches v[2i + 17], the zero tap after v[2i + 16]: with
    // i + 8 <= last it stays inside the row (last = (w - 3) / 2).
    for (; i >= 1 && i + 8 <= last; i += 8) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 2 * i - 2));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 2 * i));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 2 * i + 2));
        __m256i s = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(a, t01), _mm256_madd_epi16(b, t23)),
                                     _mm256_madd_epi16(c, t4));
        s = _mm256_srli_epi32(s, 8);
        const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, words));
    }
    return i;
}

}  // namespace avx2
