#include "disparityPalette.h"

namespace {

// Linear ramp from a at entry i0 to b at entry i1, rounded to the nearest.
constexpr int ramp(int i, int i0, int i1, int a, int b) {
    int num = (b - a) * (i - i0);
    int den = i1 - i0;
    // Round half away from zero in integer arithmetic.
    int q = num >= 0 ? (2 * num + den) / (2 * den) : -((-2 * num + den) / (2 * den));
    return a + q;
}

// The six ramps; entries 254 and 255 are black.
constexpr unsigned char entry(int i, int c) {
    int r = 0, g = 0, b = 0;
    if (i <= 42) {
        r = ramp(i, 0, 42, 108, 55);
        b = i == 0 ? 0 : ramp(i, 1, 42, 12, 255);
    } else if (i <= 84) {
        r = ramp(i, 42, 84, 55, 1);
        b = 255;
    } else if (i <= 127) {
        g = ramp(i, 85, 127, 4, 255);
        b = 255;
    } else if (i <= 169) {
        g = 255;
        b = ramp(i, 128, 169, 249, 4);
    } else if (i <= 212) {
        r = ramp(i, 170, 212, 2, 253);
        g = 255;
    } else if (i <= 253) {
        r = 255;
        g = ramp(i, 213, 253, 251, 12);
    }
    return (unsigned char)(c == 0 ? r : c == 1 ? g : b);
}

}  // namespace

#define ZP1(i) {entry(i, 0), entry(i, 1), entry(i, 2)}
#define ZP4(i) ZP1(i), ZP1(i + 1), ZP1(i + 2), ZP1(i + 3)
#define ZP16(i) ZP4(i), ZP4(i + 4), ZP4(i + 8), ZP4(i + 12)
#define ZP64(i) ZP16(i), ZP16(i + 16), ZP16(i + 32), ZP16(i + 48)

// Constant-initialised, so it is valid before any constructor runs.
extern "C" const unsigned char disparityPalette[256][3] = {ZP64(0), ZP64(64), ZP64(128),
                                                           ZP64(192)};
