// Integer arithmetic shared by every colour kernel of the 1394 grabber: the
// averages, the two forms of the host white-balance gains, the Bayer phases
// and mirrored sample access for the frame borders.
//
// The plain and the "MMX" kernels round differently on purpose (mean2 against
// avg2, gains before or after averaging); both are exact, neither is an
// approximation of the other, so every helper here is spelled out.
#pragma once
#include <cstddef>
#include <cstdint>

namespace hlm {

typedef unsigned char uchar;

// Widest row the row-buffered kernels handle; the frame store holds 1280.
constexpr int kMaxKernelWidth = 4096;

inline int mean2(int a, int b) { return (a + b) >> 1; }
inline int avg2(int a, int b) { return (a + b + 1) >> 1; }
inline int mean4(int a, int b, int c, int d) { return (a + b + c + d) >> 2; }
inline int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline int absInt(int v) { return v < 0 ? -v : v; }

// Gain factor of the plain paths: trunc(gain * 256), (s * f) >> 8 limited to
// 0..255. Negative factors cannot arise from the balance settings (they are
// clamped), but the limit keeps a byte a byte whatever a caller passes.
inline int gainFactor(double gain) {
    double f = gain * 256.0;
    if (!(f > 0.0)) return 0;
    if (f > 65535.0) return 65535;
    return static_cast<int>(f);
}
inline int scaleByFactor(int s, int factor) { return clampInt((s * factor) >> 8, 0, 255); }

// Gain word of the MMX paths: trunc(gain * 64), (s * w) >> 6 limited to 255.
inline uint16_t gainWord(double gain) {
    double f = gain * 64.0;
    if (!(f > 0.0)) return 0;
    if (f > 65535.0) return 65535;
    return static_cast<uint16_t>(f);
}
inline int scaleByWord(int s, uint16_t word) {
    return clampInt(static_cast<int>((static_cast<uint32_t>(s) * word) >> 6), 0, 255);
}

// Bayer phases. In the standard and inverted phases green sits where row and
// column have the same parity; the even-row colour (on even rows, odd
// columns) is red in the standard phase and blue in the inverted one.
enum class Phase { Standard, Inverted, BGGR };

inline bool isGreenSite(int y, int x) { return ((x ^ y) & 1) == 0; }

// Reflects a coordinate into 0..n-1 keeping its parity, so a rule evaluated
// at the border reads samples of the colour it would have read inside.
inline int mirror(int i, int n) {
    if (i < 0) i = -i;
    if (i >= n) i = 2 * (n - 1) - i;
    if (i < 0) i = 0;
    if (i >= n) i = n - 1;
    return i;
}

// One imager's samples inside a raw frame: pixel (y, x) is at
// p[(y * w + x) * step] (step 1 for a camera of a pair, 2 for the
// interleaved frames of a single head and of the on-device stream).
struct Samples {
    const uchar* p;
    int step;
    int w, h;
    int at(int y, int x) const { return p[(static_cast<size_t>(y) * w + x) * step]; }
    int mir(int y, int x) const { return at(mirror(y, h), mirror(x, w)); }
};

// A plane of one byte per pixel read with mirrored borders.
struct Plane8 {
    const uchar* p;
    int w, h;
    int mir(int y, int x) const {
        return p[static_cast<size_t>(mirror(y, h)) * w + mirror(x, w)];
    }
};

// Settings the colour kernels read from the grabber object, gathered by the
// caller so the kernels themselves stay free of object and module state.
struct ColourGains {
    int factorRed = 256, factorBlue = 256;      // plain paths
    uint16_t wordRed = 64, wordBlue = 64;       // MMX paths
};

}  // namespace hlm
