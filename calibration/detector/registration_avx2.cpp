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
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int p = y * width + x;
            const float m = float(mask[p] * scale);
            const float u = x - cx, v = y - cy;
            const float J[6] = {gx[p], u * gx[p], v * gx[p], gy[p], u * gy[p], v * gy[p]};
            const __m256 Jv = _mm256_setr_ps(J[0], J[1], J[2], J[3], J[4], J[5], 0, 0);
            const __m256 mJ = _mm256_mul_ps(_mm256_set1_ps(m), Jv);
            for (int i = 0; i < 6; ++i)
                rows[i] = _mm256_add_ps(rows[i], _mm256_mul_ps(_mm256_set1_ps(J[i]), mJ));
            rr = _mm256_sub_ps(rr, _mm256_mul_ps(Jv, _mm256_set1_ps(m * e[p])));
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

// The same sums with one row of N per vector: every element still gets
// its own products added in pixel order, so the bits do not change (the
// elements below the diagonal are summed too and dropped).
void accumulateNormalEquations(float N[9][9], float r[9], float* const J[9], const float* e,
                               const uint8_t* m, int count) {
    __m256 rows[8], rr = _mm256_setzero_ps();
    for (auto& row : rows) row = _mm256_setzero_ps();
    for (int p = 0; p < count; ++p) {
        if (!m[p]) continue;
        const __m256 Jv =
            _mm256_setr_ps(J[1][p], J[2][p], J[3][p], J[4][p], J[5][p], J[6][p], J[7][p], J[8][p]);
        for (int i = 0; i < 8; ++i)
            rows[i] = _mm256_add_ps(rows[i], _mm256_mul_ps(_mm256_set1_ps(J[i + 1][p]), Jv));
        rr = _mm256_sub_ps(rr, _mm256_mul_ps(_mm256_set1_ps(2 * e[p]), Jv));
    }
    alignas(32) float lanes[8];
    for (int i = 0; i < 8; ++i) {
        _mm256_store_ps(lanes, rows[i]);
        for (int k = i; k < 8; ++k) N[i + 1][k + 1] = lanes[k];
    }
    _mm256_store_ps(lanes, rr);
    for (int i = 0; i < 8; ++i) r[i + 1] = lanes[i];
}

}  // namespace avx2
