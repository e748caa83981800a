// What the processor offers to the vector kernels, asked once per process.
// Kernels are built once per instruction set (cmake/ZelIsa.cmake) and called
// through a function pointer chosen with IsaRuns; nothing else asks the CPU.
// The engine's SIMD switch (zelHasMMX, zelCheckMMX) sits on top of this as
// the user's override: switched off, the engine keeps to its baseline build.
#pragma once

namespace zos {

enum class Isa { Scalar, SSE2, AVX2 };

struct CpuFeatures {
    bool sse2 = false;
    bool avx2 = false;  // with the BMI1, POPCNT and FMA the AVX2 builds assume
};

inline const CpuFeatures& Cpu() {
    static const CpuFeatures features = [] {
        CpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        f.sse2 = __builtin_cpu_supports("sse2");
        f.avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                 __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("fma");
#endif
        return f;
    }();
    return features;
}

// True when code built for isa runs on this CPU.
inline bool IsaRuns(Isa isa) {
    switch (isa) {
        case Isa::Scalar: return true;
        case Isa::SSE2: return Cpu().sse2;
        case Isa::AVX2: return Cpu().avx2;
    }
    return false;
}

}  // namespace zos
