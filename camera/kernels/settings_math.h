// Percent settings to feature register values.
#pragma once

namespace dcam {

// p x max / 100, cut toward zero.
constexpr int scalePercent(int p, int max) { return p * max / 100; }

// Exposure: linear for small ranges; for larger ones the first 30 percent map
// one to one and the rest spreads over the range (100 % = 70 % of max + 30).
constexpr int scaleExposure(int p, int max) {
    return max <= 100 ? p * max / 100 : (p <= 30 ? p : (p - 30) * max / 100 + 30);
}

constexpr int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Host colour gain of the host demosaic from a 0..100 balance value:
// 0.6..1.4, 1.0 at 50.
constexpr double hostGain(int v) { return (v - 50) * 0.4 / 50 + 1; }

}  // namespace dcam
