// Whether the x86-64 vector kernels are compiled. They run when the
// processor has the AVX2 set (asked through zos::IsaRuns), and each has a
// plain loop beside it that gives the same bits; ZELDETECT_PORTABLE builds
// the plain loops only. The kernels are built with target attributes that
// leave fused multiply-add out, so that no sum is contracted and every
// result stays the plain loop's to the bit.
#ifndef ZELDETECT_SIMD_H
#define ZELDETECT_SIMD_H

#if defined(__x86_64__) && defined(__GNUC__) && !defined(ZELDETECT_PORTABLE)
#define ZELDETECT_X86_SIMD 1
#include <immintrin.h>

#include "cpu_features.h"

inline bool vectorKernelsRun() { return zos::IsaRuns(zos::Isa::AVX2); }
#else
#define ZELDETECT_X86_SIMD 0
#endif

#endif
