// A small dense linear-algebra kit: vectors and matrices with free index
// ranges, LU and SVD solvers, least squares, rounding. Allocation failure
// and SVD non-convergence end the process through numericsError.
#ifndef ZELDETECT_NUMERICS_H
#define ZELDETECT_NUMERICS_H

#include <cstdint>

[[noreturn]] void numericsError(const char* message);

float* vector(long nl, long nh);
int32_t* ivector(long nl, long nh);
double* dvector(long nl, long nh);
float** matrix(long nrl, long nrh, long ncl, long nch);
double** doubleMatrix(long nrl, long nrh, long ncl, long nch);
void freeVector(float* v, long nl, long nh);
void freeVector(int32_t* v, long nl, long nh);
void freeDoubleVector(double* v, long nl, long nh);
void freeMatrix(float** m, long nrl, long nrh, long ncl, long nch);
void freeDoubleMatrix(double** m, long nrl, long nrh, long ncl, long nch);

float** copyMatrix(float** dst, float** src, int rows, int cols);
float* copyVector(float* dst, const float* src, int n);
float* addVectors(float* dst, const float* a, const float* b, int n);
float* matrixTimesVector(float* dst, float** m, const float* x, int rows, int cols);
int64_t nearestInt(double x);

int luDecompose(float** a, int n, int32_t* indx, float* d);
void luBackSubstitute(float** a, int n, const int32_t* indx, float* b);
void svdcmp(double** a, int m, int n, double* w, double** v);
void svdBackSubstitute(double** u, const double* w, double** v, int m, int n,
                       const double* b, double* x);
float* solveSvdLeastSquares(float** A, const float* b, int m, int n, float* x);

#endif
