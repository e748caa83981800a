/*
 * Solves small dense linear systems by LU decomposition and by singular value decomposition, and
 * supplies the vectors and matrices they work on, whose index ranges the caller chooses. The copy,
 * product and LU routines count from 1 and work in float; svdcmp and svdBackSubstitute count from
 * 0 and work in double, and solveSvdLeastSquares converts between the two. A solve takes two calls
 * in a fixed order: the decomposition overwrites the matrix with its factors, then the back
 * substitution reads them. Failed allocations and an SVD that does not converge end the process
 * through numericsError, while luDecompose reports an all-zero row by returning 0.
 */
#include "numerics.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

// Ends the process with status 1 and does not return, so callers carry on after their checks as if
// the allocation had worked. A null message prints as an empty line.
void numericsError(const char* message) {
    std::fprintf(stderr, "Numerical Recipes run-time error...\n");
    std::fprintf(stderr, "%s\n", message ? message : "");
    std::fprintf(stderr, "...now exiting to system...\n");
    std::exit(1);
}

namespace {

// One block of nh - nl + 2 elements with a spare one ahead of element nl.
template <typename T>
T* rangeVector(long nl, long nh, const char* failure) {
    if (nh < nl) numericsError(failure);
    T* v = static_cast<T*>(std::malloc(size_t(nh - nl + 2) * sizeof(T)));
    if (!v) numericsError(failure);
    // Shifts the pointer so that v[nl] is the block's second element. For nl = 1, nh = 3 the block
    // has 4 elements and the pointer is its start, so 1..3 are valid; for nl = 0 it is the start
    // plus one. Freeing has to undo the same shift, so it needs the same nl.
    return v + 1 - nl;
}

// Builds a matrix from two blocks, the row pointers and one contiguous run of elements, both
// shifted as in rangeVector. Row nrl points into the element block and the later rows follow at
// steps of cols. An empty range ends the process.
template <typename T>
T** rangeMatrix(long nrl, long nrh, long ncl, long nch) {
    const long rows = nrh - nrl + 1, cols = nch - ncl + 1;
    if (rows <= 0 || cols <= 0) numericsError("allocation failure 1 in matrix()");
    T** m = static_cast<T**>(std::malloc(size_t(rows + 1) * sizeof(T*)));
    if (!m) numericsError("allocation failure 1 in matrix()");
    m += 1;
    m -= nrl;
    T* data = static_cast<T*>(std::malloc((size_t(rows) * size_t(cols) + 1) * sizeof(T)));
    if (!data) numericsError("allocation failure 2 in matrix()");
    m[nrl] = data + 1 - ncl;
    for (long i = nrl + 1; i <= nrh; ++i) m[i] = m[i - 1] + cols;
    return m;
}

// Recovers both block starts from the lower bounds, which must be those of the allocation. The
// elements go first, because their address is read from m[nrl]; that entry must therefore still
// hold the pointer rangeMatrix put there, and code that reorders rows has to move values, not
// pointers.
template <typename T>
void freeRangeMatrix(T** m, long nrl, long ncl) {
    if (!m) return;
    std::free(m[nrl] + ncl - 1);
    std::free(m + nrl - 1);
}

// Length of (a, b) without squaring the inputs themselves, which could overflow or underflow. For
// 3 and 4 it computes 4 * sqrt(1 + 0.75^2) = 4 * 1.25 = 5. Two zeros return 0 before a 0 / 0 can
// arise.
double pythag(double a, double b) {
    const double aa = std::fabs(a), ab = std::fabs(b);
    if (aa > ab) return aa * std::sqrt(1.0 + (ab / aa) * (ab / aa));
    return ab == 0.0 ? 0.0 : ab * std::sqrt(1.0 + (aa / ab) * (aa / ab));
}

// The magnitude of a with the sign of b, where a zero b counts as positive.
inline double sign(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }

}  // namespace

float* vector(long nl, long nh) { return rangeVector<float>(nl, nh, "allocation failure in vector()"); }
int32_t* ivector(long nl, long nh) {
    return rangeVector<int32_t>(nl, nh, "allocation failure in ivector()");
}
double* dvector(long nl, long nh) { return rangeVector<double>(nl, nh, "allocation failure in dvector()"); }
float** matrix(long nrl, long nrh, long ncl, long nch) { return rangeMatrix<float>(nrl, nrh, ncl, nch); }
double** doubleMatrix(long nrl, long nrh, long ncl, long nch) {
    return rangeMatrix<double>(nrl, nrh, ncl, nch);
}

// The free functions accept null and ignore the upper bound; the lower bound must match the
// allocation, since the block's start is computed from it.
void freeVector(float* v, long nl, long) {
    if (v) std::free(v + nl - 1);
}
void freeVector(int32_t* v, long nl, long) {
    if (v) std::free(v + nl - 1);
}
void freeDoubleVector(double* v, long nl, long) {
    if (v) std::free(v + nl - 1);
}
void freeMatrix(float** m, long nrl, long, long ncl, long) { freeRangeMatrix(m, nrl, ncl); }
void freeDoubleMatrix(double** m, long nrl, long, long ncl, long) { freeRangeMatrix(m, nrl, ncl); }

// A null dst makes this allocate a 1-based matrix, which the caller then owns and releases with
// freeMatrix using lower bounds of 1. The vector helpers below follow the same convention.
float** copyMatrix(float** dst, float** src, int rows, int cols) {
    if (!dst) dst = matrix(1, rows, 1, cols);
    for (int i = 1; i <= rows; ++i)
        for (int j = 1; j <= cols; ++j) dst[i][j] = src[i][j];
    return dst;
}

float* copyVector(float* dst, const float* src, int n) {
    if (!dst) dst = vector(1, n);
    for (int i = 1; i <= n; ++i) dst[i] = src[i];
    return dst;
}

// dst may be a or b itself, as element i is read before it is written and is not needed again.
float* addVectors(float* dst, const float* a, const float* b, int n) {
    if (!dst) dst = vector(1, n);
    for (int i = 1; i <= n; ++i) dst[i] = a[i] + b[i];
    return dst;
}

// The product is built in a separate vector, so dst may be the same array as x. Without a dst that
// vector itself is returned and belongs to the caller.
float* matrixTimesVector(float* dst, float** m, const float* x, int rows, int cols) {
    float* y = vector(1, rows);
    for (int i = 1; i <= rows; ++i) {
        float s = 0.0f;
        for (int j = 1; j <= cols; ++j) s += m[i][j] * x[j];
        y[i] = s;
    }
    if (!dst) return y;
    copyVector(dst, y, rows);
    freeVector(y, 1, rows);
    return dst;
}

// Rounds halves away from zero, since the cast truncates towards zero: 2.5 becomes 3.0 and gives
// 3, -2.5 becomes -3.0 and gives -3. Zero goes through the second branch, where -0.5 truncates to
// 0. The result must fit in 64 bits.
int64_t nearestInt(double x) {
    if (x > 0) return int64_t(x + 0.5);
    return int64_t(x - 0.5);
}

namespace {
constexpr int kLocalScales = 16;
constexpr int kLocalSvd = 8;

// The decomposition and the back substitution, with the size fixed at
// compile time for the registration's 6 x 6 and 8 x 8 systems (solved
// hundreds of times a detection) and free otherwise: the same operations
// in the same order either way.
template <int N>
int luDecomposeOf(float** a, int nRun, int32_t* indx, float* d, float* vv) {
    const int n = N ? N : nRun;
    *d = 1.0f;
    for (int i = 1; i <= n; ++i) {
        float big = 0.0f;
        for (int j = 1; j <= n; ++j) {
            const float t = std::fabs(a[i][j]);
            if (t > big) big = t;
        }
        // An all-zero row has no scale and makes the matrix singular. The return comes before a or
        // indx has been written.
        if (big == 0.0f) return 0;
        vv[i] = 1.0f / big;
    }
    for (int j = 1; j <= n; ++j) {
        for (int i = 1; i < j; ++i) {
            float sum = a[i][j];
            for (int k = 1; k < i; ++k) sum -= a[i][k] * a[k][j];
            a[i][j] = sum;
        }
        float big = 0.0f;
        int imax = j;
        for (int i = j; i <= n; ++i) {
            float sum = a[i][j];
            for (int k = 1; k < j; ++k) sum -= a[i][k] * a[k][j];
            a[i][j] = sum;
            const float dum = vv[i] * std::fabs(sum);
            // Candidates are compared relative to the largest entry of their original row, so
            // multiplying a whole row by a constant does not win it the pivot. On a tie the later
            // row is taken.
            if (dum >= big) {
                big = dum;
                imax = i;
            }
        }
        if (j != imax) {
            // Exchanges values and leaves the row pointers in place, which freeRangeMatrix depends
            // on. The whole row is moved, including the multipliers already stored to the left.
            for (int k = 1; k <= n; ++k) {
                const float t = a[imax][k];
                a[imax][k] = a[j][k];
                a[j][k] = t;
            }
            *d = -*d;
            // The former row j now sits at imax and takes its scale along. Row j is finished, so
            // its own entry is not needed again.
            vv[imax] = vv[j];
        }
        indx[j] = imax;
        // A zero pivot becomes a tiny number so that the divisions stay defined. A return of 1
        // therefore does not prove the matrix regular: a singular one can pass and give very large
        // solutions.
        if (a[j][j] == 0.0f) a[j][j] = 1.0e-20f;
        if (j != n) {
            const float dum = 1.0f / a[j][j];
            for (int i = j + 1; i <= n; ++i) a[i][j] *= dum;
        }
    }
    return 1;
}


// Replaces b with the solution and leaves a and indx unchanged, so one decomposition serves
// several right-hand sides. With the factors of rows (0, 2) and (3, 4) and b = (2, 7), the
// exchange gives (7, 2); then b[2] = 2 / 2 = 1 and b[1] = (7 - 4 * 1) / 3 = 1.
template <int N>
void luBackSubstituteOf(float** a, int nRun, const int32_t* indx, float* b) {
    const int n = N ? N : nRun;
    int ii = 0;
    for (int i = 1; i <= n; ++i) {
        const int ip = indx[i];
        // Applies the recorded exchanges one at a time during forward substitution, in the order
        // the decomposition made them.
        float sum = b[ip];
        b[ip] = b[i];
        // ii is the first index with a non-zero value, or 0 while none has been met. Leading zeros
        // in b contribute nothing to the sums, so they are skipped.
        if (ii) {
            for (int j = ii; j <= i - 1; ++j) sum -= a[i][j] * b[j];
        } else if (sum != 0.0f) {
            ii = i;
        }
        b[i] = sum;
    }
    for (int i = n; i >= 1; --i) {
        float sum = b[i];
        for (int j = i + 1; j <= n; ++j) sum -= a[i][j] * b[j];
        b[i] = sum / a[i][i];
    }
}
}  // namespace

int luDecompose(float** a, int n, int32_t* indx, float* d) {
    // The row scales of small systems live on the stack.
    float local[kLocalScales + 1];
    // One element more than the limit, because the scales are indexed from 1.
    float* vv = n <= kLocalScales ? local : vector(1, n);
    const int ok = n == 8   ? luDecomposeOf<8>(a, n, indx, d, vv)
                   : n == 6 ? luDecomposeOf<6>(a, n, indx, d, vv)
                            : luDecomposeOf<0>(a, n, indx, d, vv);
    if (vv != local) freeVector(vv, 1, n);
    return ok;
}

// Needs a and indx as left by a luDecompose call that returned 1, with the same n.
void luBackSubstitute(float** a, int n, const int32_t* indx, float* b) {
    if (n == 8) luBackSubstituteOf<8>(a, n, indx, b);
    else if (n == 6) luBackSubstituteOf<6>(a, n, indx, b);
    else luBackSubstituteOf<0>(a, n, indx, b);
}

// Factors the m x n matrix a into U * diag(w) * V^T: a is overwritten with U, and v receives V
// itself, not its transpose. Householder reflections first reduce a to bidiagonal form, with w as
// the diagonal and rv1 as the elements above it; the reflections are then accumulated into v and
// a, and QR sweeps drive rv1 to zero. The singular values end up non-negative but are not sorted.
void svdcmp(double** a, int m, int n, double* w, double** v) {
    // Small systems (the corner fit's 4 x 4, hundreds a view) keep their
    // work on the stack.
    double local[kLocalSvd];
    double* rv1 = n <= kLocalSvd ? local : dvector(0, n - 1);
    double g = 0.0, scale = 0.0, anorm = 0.0;
    int l = 0;
    for (int i = 0; i < n; ++i) {
        l = i + 1;
        // scale and g still come from the row step of the previous pass, so this stores the
        // element above diagonal i. Both start at zero, which makes rv1[0] zero.
        rv1[i] = scale * g;
        g = scale = 0.0;
        double s = 0.0;
        if (i < m) {
            // Dividing by the column's absolute sum keeps the squares in range. A zero column
            // skips its reflection and leaves w[i] at zero.
            for (int k = i; k < m; ++k) scale += std::fabs(a[k][i]);
            if (scale != 0.0) {
                for (int k = i; k < m; ++k) {
                    a[k][i] /= scale;
                    s += a[k][i] * a[k][i];
                }
                const double f = a[i][i];
                // g takes the sign opposite to f, so f - g adds magnitudes and cannot cancel. A
                // column (3, 4) has scale 7, g = -5/7 and hence w[i] = -5; negative values are
                // turned positive after convergence.
                g = -sign(std::sqrt(s), f);
                const double h = f * g - s;
                a[i][i] = f - g;
                for (int j = l; j < n; ++j) {
                    s = 0.0;
                    for (int k = i; k < m; ++k) s += a[k][i] * a[k][j];
                    const double ff = s / h;
                    for (int k = i; k < m; ++k) a[k][j] += ff * a[k][i];
                }
                for (int k = i; k < m; ++k) a[k][i] *= scale;
            }
        }
        w[i] = scale * g;
        g = s = scale = 0.0;
        if (i < m && i != n - 1) {
            for (int k = l; k < n; ++k) scale += std::fabs(a[i][k]);
            if (scale != 0.0) {
                for (int k = l; k < n; ++k) {
                    a[i][k] /= scale;
                    s += a[i][k] * a[i][k];
                }
                const double f = a[i][l];
                g = -sign(std::sqrt(s), f);
                const double h = f * g - s;
                a[i][l] = f - g;
                for (int k = l; k < n; ++k) rv1[k] = a[i][k] / h;
                for (int j = l; j < m; ++j) {
                    s = 0.0;
                    for (int k = l; k < n; ++k) s += a[j][k] * a[i][k];
                    for (int k = l; k < n; ++k) a[j][k] += s * rv1[k];
                }
                for (int k = l; k < n; ++k) a[i][k] *= scale;
            }
        }
        // anorm is the yardstick for the convergence tests: a value that leaves anorm unchanged
        // when added to it counts as zero.
        const double t = std::fabs(w[i]) + std::fabs(rv1[i]);
        if (t > anorm) anorm = t;
    }
    // Accumulates the row reflections into v from the last to the first. Here l is i + 1 and g is
    // rv1[i + 1], both left by the previous pass; a zero g means that row had no reflection.
    for (int i = n - 1; i >= 0; --i) {
        if (i < n - 1) {
            if (g != 0.0) {
                // Two divisions instead of one by the product a[i][l] * g, which could underflow.
                for (int j = l; j < n; ++j) v[j][i] = (a[i][j] / a[i][l]) / g;
                for (int j = l; j < n; ++j) {
                    double s = 0.0;
                    for (int k = l; k < n; ++k) s += a[i][k] * v[k][j];
                    for (int k = l; k < n; ++k) v[k][j] += s * v[k][i];
                }
            }
            for (int j = l; j < n; ++j) v[i][j] = v[j][i] = 0.0;
        }
        v[i][i] = 1.0;
        g = rv1[i];
        l = i;
    }
    // Turns the column reflections stored in a into U in place, again backwards, so that the
    // columns to the right are already finished when column i is applied to them.
    for (int i = (m < n ? m : n) - 1; i >= 0; --i) {
        l = i + 1;
        g = w[i];
        for (int j = l; j < n; ++j) a[i][j] = 0.0;
        if (g != 0.0) {
            g = 1.0 / g;
            for (int j = l; j < n; ++j) {
                double s = 0.0;
                for (int k = l; k < m; ++k) s += a[k][i] * a[k][j];
                const double f = (s / a[i][i]) * g;
                for (int k = i; k < m; ++k) a[k][j] += f * a[k][i];
            }
            for (int j = i; j < m; ++j) a[j][i] *= g;
        } else {
            for (int j = i; j < m; ++j) a[j][i] = 0.0;
        }
        ++a[i][i];
    }
    // Settles the singular values from the last to the first. A pass looks upwards from k for a
    // place where the bidiagonal matrix splits, and then either accepts w[k] or runs one QR sweep
    // over l..k.
    for (int k = n - 1; k >= 0; --k) {
        for (int its = 1; its <= 30; ++its) {
            bool flag = true;
            int nm = 0;
            for (l = k; l >= 0; --l) {
                nm = l - 1;
                // rv1[0] is zero for finite input; stopping at l = 0 outright
                // keeps non-finite input from reading w[-1].
                if (l == 0 || std::fabs(rv1[l]) + anorm == anorm) {
                    flag = false;
                    break;
                }
                // A negligible w[l - 1] also splits the matrix, but rv1[l] must first be rotated
                // away; flag stays true to ask for that.
                if (std::fabs(w[nm]) + anorm == anorm) break;
            }
            if (flag) {
                double c = 0.0, s = 1.0;
                for (int i = l; i <= k; ++i) {
                    const double f = s * rv1[i];
                    rv1[i] = c * rv1[i];
                    if (std::fabs(f) + anorm == anorm) break;
                    g = w[i];
                    double h = pythag(f, g);
                    w[i] = h;
                    h = 1.0 / h;
                    c = g * h;
                    s = -f * h;
                    for (int j = 0; j < m; ++j) {
                        const double y = a[j][nm], z = a[j][i];
                        a[j][nm] = y * c + z * s;
                        a[j][i] = z * c - y * s;
                    }
                }
            }
            double z = w[k];
            if (l == k) {
                if (z < 0.0) {
                    // The block has shrunk to one element, so w[k] is final. Flipping the sign of
                    // V's column along with it leaves the product unchanged.
                    w[k] = -z;
                    for (int j = 0; j < n; ++j) v[j][k] = -v[j][k];
                }
                break;
            }
            if (its == 30) {
                // numericsError does not return, so the work vector is released first.
                if (rv1 != local) freeDoubleVector(rv1, 0, n - 1);
                numericsError("No convergence in 30 SVDCMP iterations");
            }
            double x = w[l];
            nm = k - 1;
            double y = w[nm];
            g = rv1[nm];
            double h = rv1[k];
            // Derives the shift from the trailing 2 x 2 part of the block, which speeds up
            // convergence.
            double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
            g = pythag(f, 1.0);
            f = ((x - z) * (x + z) + h * ((y / (f + sign(g, f))) - h)) / x;
            double c = 1.0, s = 1.0;
            // One shifted QR sweep. A rotation of two columns of v creates an element off the
            // bidiagonal, and a rotation of two columns of a moves it along until it leaves the
            // block at k.
            for (int j = l; j <= nm; ++j) {
                const int i = j + 1;
                g = rv1[i];
                y = w[i];
                h = s * g;
                g = c * g;
                z = pythag(f, h);
                rv1[j] = z;
                c = f / z;
                s = h / z;
                f = x * c + g * s;
                g = g * c - x * s;
                h = y * s;
                y *= c;
                for (int jj = 0; jj < n; ++jj) {
                    x = v[jj][j];
                    z = v[jj][i];
                    v[jj][j] = x * c + z * s;
                    v[jj][i] = z * c - x * s;
                }
                z = pythag(f, h);
                w[j] = z;
                // z is zero when both f and h are, and then any rotation will do; c and s keep
                // their values and the division is avoided.
                if (z != 0.0) {
                    z = 1.0 / z;
                    c = f * z;
                    s = h * z;
                }
                f = c * g + s * y;
                x = c * y - s * g;
                for (int jj = 0; jj < m; ++jj) {
                    y = a[jj][j];
                    z = a[jj][i];
                    a[jj][j] = y * c + z * s;
                    a[jj][i] = z * c - y * s;
                }
            }
            rv1[l] = 0.0;
            rv1[k] = f;
            w[k] = x;
        }
    }
    if (rv1 != local) freeDoubleVector(rv1, 0, n - 1);
}

// Computes x = V * diag(1/w) * U^T * b from svdcmp's output. A w[j] of exactly zero contributes
// nothing instead of dividing by zero; tiny non-zero values are still divided by, so a caller
// wanting them ignored must zero them beforehand.
void svdBackSubstitute(double** u, const double* w, double** v, int m, int n, const double* b,
                       double* x) {
    double local[kLocalSvd];
    double* tmp = n <= kLocalSvd ? local : dvector(0, n - 1);
    for (int j = 0; j < n; ++j) {
        double s = 0.0;
        if (w[j] != 0.0) {
            for (int i = 0; i < m; ++i) s += u[i][j] * b[i];
            s /= w[j];
        }
        tmp[j] = s;
    }
    for (int j = 0; j < n; ++j) {
        double s = 0.0;
        for (int jj = 0; jj < n; ++jj) s += v[j][jj] * tmp[jj];
        x[j] = s;
    }
    if (tmp != local) freeDoubleVector(tmp, 0, n - 1);
}

// Least-squares solution of A * x = b with 1-based arguments. A and b are copied, so they survive
// the decomposition, and a null x makes it return a new vector the caller frees. For A with rows
// (1) and (1) and b = (1, 3) the result is the mean, 2.
float* solveSvdLeastSquares(float** A, const float* b, int m, int n, float* x) {
    // Both dimensions must fit, since u needs m rows, v needs n, and bb holds m values.
    const bool small = m <= kLocalSvd && n <= kLocalSvd;
    double uData[kLocalSvd][kLocalSvd] = {}, vData[kLocalSvd][kLocalSvd] = {};
    double* uRows[kLocalSvd];
    double* vRows[kLocalSvd];
    double wData[kLocalSvd], bData[kLocalSvd], xData[kLocalSvd];
    double** u;
    double** v;
    double *w, *bb, *xx;
    if (small) {
        for (int i = 0; i < kLocalSvd; ++i) uRows[i] = uData[i], vRows[i] = vData[i];
        u = uRows, v = vRows, w = wData, bb = bData, xx = xData;
    } else {
        u = doubleMatrix(0, m - 1, 0, n - 1);
        v = doubleMatrix(0, n - 1, 0, n - 1);
        w = dvector(0, n - 1);
        bb = dvector(0, m - 1);
        xx = dvector(0, n - 1);
    }
    for (int i = 1; i <= m; ++i) {
        for (int j = 1; j <= n; ++j) u[i - 1][j - 1] = A[i][j];
        bb[i - 1] = b[i];
    }
    svdcmp(u, m, n, w, v);
    svdBackSubstitute(u, w, v, m, n, bb, xx);
    if (!x) x = vector(1, n);
    for (int j = 1; j <= n; ++j) x[j] = float(xx[j - 1]);
    if (!small) {
        freeDoubleMatrix(u, 0, m - 1, 0, n - 1);
        freeDoubleMatrix(v, 0, n - 1, 0, n - 1);
        freeDoubleVector(w, 0, n - 1);
        freeDoubleVector(bb, 0, m - 1);
        freeDoubleVector(xx, 0, n - 1);
    }
    return x;
}
