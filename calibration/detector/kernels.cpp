/*
 * Chooses at run time between the AVX2 kernels and no table at all, so that callers fall back to
 * their plain loops.
 */
#include "kernels.h"

#include "cpu_features.h"

const VectorKernels* vectorKernels() {
#ifdef ZELDETECT_PORTABLE
    return nullptr;
#else
    // The entries are matched to the struct's fields by position, so both lists must keep one
    // order. correlateRow and correlateRow16 share a type, and swapping them would still compile.
    static const VectorKernels table = {avx2::warpAffineRow,
                                        avx2::mapHomographyRow,
                                        avx2::sampleRowFloat,
                                        avx2::reduceRow,
                                        avx2::blurSmall,
                                        avx2::correlateRow,
                                        avx2::correlateRow16,
                                        avx2::nccRow,
                                        avx2::nextOutside,
                                        avx2::sumRows,
                                        avx2::moveColumnSums,
                                        avx2::windowSums,
                                        avx2::affineSums,
                                        avx2::jacobianRows,
                                        avx2::accumulateNormalEquations};
    static const VectorKernels* const chosen = zos::IsaRuns(zos::Isa::AVX2) ? &table : nullptr;
    return chosen;
#endif
}
