/*
 * Checks the numeric helpers on small hand-worked cases: index-range allocation, rounding, LU
 * factoring and solving, products and least squares. Vectors and matrices take inclusive low and
 * high indices, mostly starting at 1, and go back to the matching free function with the bounds
 * they were made with. luDecompose overwrites its matrix, and luBackSubstitute then needs both
 * that result and the row swaps in indx, so the two run in that order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "numerics.h"

TEST(Numerics, VectorAndMatrixRanges) {
    float* v = vector(1, 3);
    for (int i = 1; i <= 3; ++i) v[i] = float(i);
    EXPECT_EQ(v[3], 3.0f);
    freeVector(v, 1, 3);

    float** m = matrix(0, 1, 0, 2);
    // Rows must lie in one contiguous block: with columns 0 to 2, row 1 starts right after the
    // last element of row 0.
    EXPECT_EQ(&m[1][0], &m[0][2] + 1);
    freeMatrix(m, 0, 1, 0, 2);

    double** d = doubleMatrix(1, 4, 1, 4);
    EXPECT_EQ(&d[2][1], &d[1][4] + 1);
    freeDoubleMatrix(d, 1, 4, 1, 4);
}

TEST(Numerics, NearestIntRoundsHalvesAwayFromZero) {
    const struct { double x; int64_t r; } cases[] = {{2.5, 3}, {-2.5, -3}, {0.49, 0}, {-0.5, -1}, {0, 0}};
    for (const auto& c : cases) EXPECT_EQ(nearestInt(c.x), c.r) << c.x;
}

namespace {
float** square2(float a, float b, float c, float d) {
    float** m = matrix(1, 2, 1, 2);
    m[1][1] = a; m[1][2] = b; m[2][1] = c; m[2][2] = d;
    return m;
}
}  // namespace

TEST(Numerics, LuPivotingAndSingularRows) {
    int32_t* indx = ivector(1, 2);
    float d = 0;
    float** a = square2(0, 1, 1, 0);
    // The zero at the top left forces a swap with row 2, so indx[1] is 2 and the sign d flips to
    // -1.
    ASSERT_EQ(luDecompose(a, 2, indx, &d), 1);
    EXPECT_EQ(indx[1], 2);
    EXPECT_EQ(indx[2], 2);
    EXPECT_EQ(d, -1.0f);
    freeMatrix(a, 1, 2, 1, 2);

    // A row of zeros is reported by returning 0.
    a = square2(1, 2, 0, 0);
    EXPECT_EQ(luDecompose(a, 2, indx, &d), 0);
    freeMatrix(a, 1, 2, 1, 2);

    // Singular without a zero row. Row 2 becomes the pivot, leaving 2 - 0.5 * 4 = 0 in the last
    // place, which is replaced by 1e-20 while the call still returns 1.
    a = square2(1, 2, 2, 4);
    EXPECT_EQ(luDecompose(a, 2, indx, &d), 1);
    EXPECT_EQ(indx[1], 2);
    EXPECT_EQ(d, -1.0f);
    EXPECT_EQ(a[2][2], 1.0e-20f);
    freeMatrix(a, 1, 2, 1, 2);
    freeVector(indx, 1, 2);
}

TEST(Numerics, LuSolvesASystem) {
    float** a = matrix(1, 3, 1, 3);
    const float A[3][3] = {{2, 1, 1}, {1, 3, 2}, {1, 0, 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) a[i + 1][j + 1] = A[i][j];
    int32_t* indx = ivector(1, 3);
    float d;
    ASSERT_EQ(luDecompose(a, 3, indx, &d), 1);
    float* b = vector(1, 3);
    b[1] = 4; b[2] = 5; b[3] = 6;  // x = (6, 15, -23)
    luBackSubstitute(a, 3, indx, b);
    EXPECT_NEAR(b[1], 6, 1e-4);
    EXPECT_NEAR(b[2], 15, 1e-4);
    EXPECT_NEAR(b[3], -23, 1e-4);
    // The same factors serve a second right-hand side, so solving must leave a and indx intact.
    b[1] = b[2] = b[3] = 0;
    luBackSubstitute(a, 3, indx, b);
    EXPECT_EQ(b[1], 0); EXPECT_EQ(b[2], 0); EXPECT_EQ(b[3], 0);
    freeVector(b, 1, 3);
    freeVector(indx, 1, 3);
    freeMatrix(a, 1, 3, 1, 3);
}

TEST(Numerics, MatrixTimesVectorInPlace) {
    float** m = square2(0, 1, 1, 0);
    float* x = vector(1, 2);
    x[1] = 3; x[2] = 7;
    // Output and input are the same vector. Writing x[1] = 7 before reading the old 3 would give
    // (7, 7) instead of (7, 3).
    EXPECT_EQ(matrixTimesVector(x, m, x, 2, 2), x);
    EXPECT_EQ(x[1], 7);
    EXPECT_EQ(x[2], 3);
    float* y = addVectors(nullptr, x, x, 2);
    EXPECT_EQ(y[1], 14);
    freeVector(y, 1, 2);
    freeVector(x, 1, 2);
    freeMatrix(m, 1, 2, 1, 2);
}

TEST(Numerics, SvdBackSubstituteSkipsZeroSingularValues) {
    double** u = doubleMatrix(0, 1, 0, 1);
    double** v = doubleMatrix(0, 1, 0, 1);
    u[0][0] = u[1][1] = v[0][0] = v[1][1] = 1;
    u[0][1] = u[1][0] = v[0][1] = v[1][0] = 0;
    // The second component would be 6 / 0; a zero singular value must drop it to 0, while the
    // first gives 4 / 2 = 2.
    const double w[2] = {2, 0}, b[2] = {4, 6};
    double x[2];
    svdBackSubstitute(u, w, v, 2, 2, b, x);
    EXPECT_EQ(x[0], 2);
    EXPECT_EQ(x[1], 0);
    freeDoubleMatrix(u, 0, 1, 0, 1);
    freeDoubleMatrix(v, 0, 1, 0, 1);
}

TEST(Numerics, LeastSquares) {
    float** a = matrix(1, 1, 1, 1);
    a[1][1] = 2;
    float* b = vector(1, 1);
    b[1] = 4;
    float* x = solveSvdLeastSquares(a, b, 1, 1, nullptr);
    EXPECT_NEAR(x[1], 2, 1e-6);
    freeVector(x, 1, 1);
    freeVector(b, 1, 1);
    freeMatrix(a, 1, 1, 1, 1);

    // x = 1 and x = 3 cannot both hold; the least-squares answer is their mean, 2.
    a = matrix(1, 2, 1, 1);
    a[1][1] = a[2][1] = 1;
    b = vector(1, 2);
    b[1] = 1; b[2] = 3;
    x = solveSvdLeastSquares(a, b, 2, 1, nullptr);
    EXPECT_NEAR(x[1], 2, 1e-6);
    freeVector(x, 1, 1);
    freeVector(b, 1, 2);
    freeMatrix(a, 1, 2, 1, 1);

    // An over-determined line fit y = 2t + 1 through five points, and a
    // rank-deficient system, which must still come back.
    a = matrix(1, 5, 1, 2);
    b = vector(1, 5);
    for (int i = 1; i <= 5; ++i) { a[i][1] = float(i); a[i][2] = 1; b[i] = 2.0f * i + 1; }
    x = solveSvdLeastSquares(a, b, 5, 2, nullptr);
    EXPECT_NEAR(x[1], 2, 1e-4);
    EXPECT_NEAR(x[2], 1, 1e-4);
    // A zero second column leaves rank 1. The earlier x is passed in as the result vector this
    // time.
    for (int i = 1; i <= 5; ++i) a[i][2] = 0;
    solveSvdLeastSquares(a, b, 5, 2, x);
    EXPECT_TRUE(std::isfinite(x[1]));
    freeVector(x, 1, 2);
    freeVector(b, 1, 5);
    freeMatrix(a, 1, 5, 1, 2);

    // Larger than the small systems kept on the stack: a quadratic through
    // twelve points.
    a = matrix(1, 12, 1, 3);
    b = vector(1, 12);
    for (int i = 1; i <= 12; ++i) {
        const float t = 0.25f * i;
        a[i][1] = t * t; a[i][2] = t; a[i][3] = 1; b[i] = 0.5f * t * t - 2 * t + 1;
    }
    x = solveSvdLeastSquares(a, b, 12, 3, nullptr);
    EXPECT_NEAR(x[1], 0.5, 1e-4);
    EXPECT_NEAR(x[2], -2, 1e-4);
    EXPECT_NEAR(x[3], 1, 1e-4);
    freeVector(x, 1, 3);
    freeVector(b, 1, 12);
    freeMatrix(a, 1, 12, 1, 3);
}

TEST(NumericsDeath, FailureWritesThreeLinesAndExits) {
    // The exit happens in a child process, and the text is a pattern matched against its standard
    // error.
    EXPECT_EXIT(numericsError("boom"), ::testing::ExitedWithCode(1),
                "Numerical Recipes run-time error...\nboom\n...now exiting to system...");
}
