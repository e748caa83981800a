// AVX2 builds of the registration's sums (kernels.h): every element gets
// the plain loop's products in the plain loop's order, hence its bits.
#include <immintrin.h>

#include "kernels.h"

namespace avx2 {

// The same sums, one row of N per vector (lanes 6 and 7 unused): each
// element gets the same products in the same order, hence the same bits.
void affineSums(float** N, float* r, const float* gx, const float* gy, const float* e,
                const uint8_t* mask, int width, int height, float cx, float cy) {
    const double scale = 1.0 / 255.0;
    __m256 rows[6], rr = _mm256_setzero_ps();
    for (auto& row : rows) row = _mm256_setzero_ps();
    // J = (gx, u gx, v gx, gy, u gy, v gy, 0, 0) as one product of
    // (gx, gx, gx, gy, gy, gy, 0, 0) and (1, u, v, 1, u, v, 0, 0): the same
    // six products (the ones are exact), without assembling it lane by lane.
    const __m256 uLanes = _mm256_castsi256_ps(_mm256_setr_epi32(0, -1, 0, 0, -1, 0, 0, 0));
    const __m256 gyLanes = _mm256_castsi256_ps(_mm256_setr_epi32(0, 0, 0, -1, -1, -1, 0, 0));
    const __m256 used = _mm256_castsi256_ps(_mm256_setr_epi32(-1, -1, -1, -1, -1, -1, 0, 0));
    alignas(32) float J[8];
    for (int y = 0; y < height; ++y) {
        const float v = y - cy;
        const __m256 rowFactors = _mm256_setr_ps(1, 0, v, 1, 0, v, 0, 0);
        for (int x = 0; x < width; ++x) {
            const int p = y * width + x;
            const float m = float(mask[p] * scale);
            const float u = x - cx;
            const __m256 factors = _mm256_blendv_ps(rowFactors, _mm256_set1_ps(u), uLanes);
            const __m256 gxy = _mm256_blendv_ps(_mm256_set1_ps(gx[p]), _mm256_set1_ps(gy[p]), gyLanes);
            const __m256 g = _mm256_and_ps(gxy, used);
            const __m256 Jv = _mm256_mul_ps(g, factors);
            _mm256_store_ps(J, Jv);
            const __m256 mJ = _mm256_mul_ps(_mm256_set1_ps(m), Jv);
            for (int i = 0; i < 6; ++i)
                rows[i] = _mm256_add_ps(rows[i], _mm256_mul_ps(_mm256_set1_ps(J[i]), mJ));
            rr = _mm256_sub_ps(rr, _mm256_mul_ps(Jv, _mm256_set1_ps(m * e[p])));
        }
    }
    alignas(32) float lanes[8];
    for (int i = 0; i < 6; ++i) {
        _mm256_store_ps(lanes, rows[i]);
        for (int k = i; k < 6; ++k) N[i + 1][k + 1] += lanes[k];
    }
    _mm256_store_ps(lanes, rr);
    for (int i = 0; i < 6; ++i) r[i + 1] += lanes[i];
}

// The same terms eight pixels at a time, with the same IEEE operations in
// the same order (no fused multiply-add): the same bits.
void jacobianRows(float* const J[9], const float* gx, const float* gy, const Homography* h, int w,
                  int ht) {
    const __m256 h0 = _mm256_set1_ps(h->h0), h1 = _mm256_set1_ps(h->h1), h2 = _mm256_set1_ps(h->h2);
    const __m256 h3 = _mm256_set1_ps(h->h3), h4 = _mm256_set1_ps(h->h4), h5 = _mm256_set1_ps(h->h5);
    const __m256 h6 = _mm256_set1_ps(h->h6), h7 = _mm256_set1_ps(h->h7), one = _mm256_set1_ps(1.0f);
    const __m256 zero = _mm256_setzero_ps(), step = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
    for (int y = 0; y < ht; ++y) {
        const __m256 Y = _mm256_set1_ps(float(y)), minusY = _mm256_set1_ps(float(-y));
        for (int x = 0; x < w; x += 8) {
            const int p = y * w + x;
            const __m256 X = _mm256_add_ps(_mm256_set1_ps(float(x)), step);
            const __m256 minusX = _mm256_sub_ps(zero, X);
            const __m256 gxp = _mm256_loadu_ps(gx + p), gyp = _mm256_loadu_ps(gy + p);
            const __m256 D =
                _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(h6, X), _mm256_mul_ps(h7, Y)), one);
            const __m256 xp = _mm256_div_ps(
                _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(h0, X), _mm256_mul_ps(h1, Y)), h2), D);
            const __m256 yp = _mm256_div_ps(
                _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(h3, X), _mm256_mul_ps(h4, Y)), h5), D);
            const __m256 sp =
                _mm256_div_ps(_mm256_add_ps(_mm256_mul_ps(xp, gxp), _mm256_mul_ps(yp, gyp)), D);
            _mm256_storeu_ps(J[1] + p, _mm256_div_ps(_mm256_mul_ps(X, gxp), D));
            _mm256_storeu_ps(J[2] + p, _mm256_div_ps(_mm256_mul_ps(Y, gxp), D));
            _mm256_storeu_ps(J[3] + p, _mm256_div_ps(gxp, D));
            _mm256_storeu_ps(J[4] + p, _mm256_div_ps(_mm256_mul_ps(X, gyp), D));
            _mm256_storeu_ps(J[5] + p, _mm256_div_ps(_mm256_mul_ps(Y, gyp), D));
            _mm256_storeu_ps(J[6] + p, _mm256_div_ps(gyp, D));
            _mm256_storeu_ps(J[7] + p, _mm256_mul_ps(minusX, sp));
            _mm256_storeu_ps(J[8] + p, _mm256_mul_ps(minusY, sp));
        }
    }
}

namespace {
// The 8 x 8 block of t (row i: term i of eight pixels) turned into one row
// per pixel.
void transpose8(__m256 t[8]) {
    const __m256 a0 = _mm256_unpacklo_ps(t[0], t[1]), a1 = _mm256_unpackhi_ps(t[0], t[1]);
    const __m256 a2 = _mm256_unpacklo_ps(t[2], t[3]), a3 = _mm256_unpackhi_ps(t[2], t[3]);
    const __m256 a4 = _mm256_unpacklo_ps(t[4], t[5]), a5 = _mm256_unpackhi_ps(t[4], t[5]);
    const __m256 a6 = _mm256_unpacklo_ps(t[6], t[7]), a7 = _mm256_unpackhi_ps(t[6], t[7]);
    const __m256 b0 = _mm256_shuffle_ps(a0, a2, 0x44), b1 = _mm256_shuffle_ps(a0, a2, 0xee);
    const __m256 b2 = _mm256_shuffle_ps(a1, a3, 0x44), b3 = _mm256_shuffle_ps(a1, a3, 0xee);
    const __m256 b4 = _mm256_shuffle_ps(a4, a6, 0x44), b5 = _mm256_shuffle_ps(a4, a6, 0xee);
    const __m256 b6 = _mm256_shuffle_ps(a5, a7, 0x44), b7 = _mm256_shuffle_ps(a5, a7, 0xee);
    t[0] = _mm256_permute2f128_ps(b0, b4, 0x20);
    t[1] = _mm256_permute2f128_ps(b1, b5, 0x20);
    t[2] = _mm256_permute2f128_ps(b2, b6, 0x20);
    t[3] = _mm256_permute2f128_ps(b3, b7, 0x20);
    t[4] = _mm256_permute2f128_ps(b0, b4, 0x31);
    t[5] = _mm256_permute2f128_ps(b1, b5, 0x31);
    t[6] = _mm256_permute2f128_ps(b2, b6, 0x31);
    t[7] = _mm256_permute2f128_ps(b3, b7, 0x31);
}
}  // namespace

// The same sums with one row of N per vector: every element still gets
// its own products added in pixel order, so the bits do not change (the
// elements below the diagonal are summed too and dropped). A pixel's eight
// terms come from a transposed block of eight pixels rather than lane by
// lane.
void accumulateNormalEquations(float N[9][9], float r[9], float* const J[9], const float* e,
                               const uint8_t* m, int count) {
    __m256 rows[8], rr = _mm256_setzero_ps();
    for (auto& row : rows) row = _mm256_setzero_ps();
    auto add = [&](int p, __m256 Jv) {
        for (int i = 0; i < 8; ++i)
            rows[i] = _mm256_add_ps(rows[i], _mm256_mul_ps(_mm256_set1_ps(J[i + 1][p]), Jv));
        rr = _mm256_sub_ps(rr, _mm256_mul_ps(_mm256_set1_ps(2 * e[p]), Jv));
    };
    int p = 0;
    for (; p + 8 <= count; p += 8) {
        __m256 t[8];
        for (int i = 0; i < 8; ++i) t[i] = _mm256_loadu_ps(J[i + 1] + p);
        transpose8(t);
        for (int q = 0; q < 8; ++q)
            if (m[p + q]) add(p + q, t[q]);
    }
    for (; p < count; ++p)
        if (m[p]) add(p, _mm256_setr_ps(J[1][p], J[2][p], J[3][p], J[4][p], J[5][p], J[6][p], J[7][p], J[8][p]));
    alignas(32) float lanes[8];
    for (int i = 0; i < 8; ++i) {
        _mm256_store_ps(lanes, rows[i]);
        for (int k = i; k < 8; ++k) N[i + 1][k + 1] = lanes[k];
    }
    _mm256_store_ps(lanes, rr);
    for (int i = 0; i < 8; ++i) r[i + 1] = lanes[i];
}

}  // namespace avx2
