// Whether the x86-64 vector kernels are compiled. They are chosen at run
// time by the processor's features, and each has a plain loop beside it
// that gives the same bits; ZELDETECT_PORTABLE builds the plain loops only.
#ifndef ZELDETECT_SIMD_H
#define ZELDETECT_SIMD_H

#if defined(__x86_64__) && defined(__GNUC__) && !defined(ZELDETECT_PORTABLE)
#define ZELDETECT_X86_SIMD 1
#include <immintrin.h>
#else
#define ZELDETECT_X86_SIMD 0
#endif

#endif
