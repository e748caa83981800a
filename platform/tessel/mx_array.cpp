// The solver's arrays: plain heap records, so a forgotten destroy is an
// ordinary leak and a double destroy an ordinary fault the sanitizers see.
#include <new>
#include <vector>

#include "tessel.h"
#include "mx_array.h"

extern "C" {

mxArray* mxCreateDoubleScalar(double value) {
    mxArray* a = mclCreateDoubleMatrix(1, 1, 0);
    if (a) a->data[0] = value;
    return a;
}

mxArray* mclCreateDoubleMatrix(size_t rows, size_t cols, int complexity) {
    if (complexity != 0) return nullptr;
    if (cols != 0 && rows > kMaxArrayElements / cols) return nullptr;
    mxArray* a = new (std::nothrow) mxArray;
    if (!a) return nullptr;
    try {
        a->data.assign(rows * cols, 0.0);
    } catch (const std::bad_alloc&) {
        delete a;
        return nullptr;
    }
    a->rows = rows;
    a->cols = cols;
    return a;
}

double* mclGetPr(mxArray* array) {
    return array && !array->data.empty() ? array->data.data() : nullptr;
}

size_t mxGetM(const mxArray* array) { return array ? array->rows : 0; }
size_t mxGetN(const mxArray* array) { return array ? array->cols : 0; }

void mxDestroyArray(mxArray* array) { delete array; }
}
