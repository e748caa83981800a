// Host-side frame kernels of the camera library: software auto exposure,
// bad-pixel repair and the host conversions of raw frames. Pure functions
// over caller-owned buffers; nothing here allocates.
#pragma once
#include <cstddef>
#include <cstdint>

namespace dcam {

// --- auto exposure -----------------------------------------------------------
struct AeParams {
    double darkWeight = 2.0 / 3.0;
    double step = 0.5;
    double deadBand = 0.06;
};
// Samples the first byte of every 8th pixel of every 8th row. Returns the
// exposure step: 1..5 to brighten, -1..-5 to darken, 0 for nothing.
int AeEvaluate(const uint8_t* frame, int width, int height, int bytesPerPixel, const AeParams& p);

// What an exposure step changes: the gain, the exposure, or nothing.
enum AeAction { AE_NONE, AE_GAIN, AE_EXPOSURE };
struct AeState {
    int exposurePct = 100, gainPct = 10;
    bool exposureAuto = true, gainAuto = true;
};
// Brightening raises the gain once the exposure is full (or the exposure is
// manual), else the exposure; darkening lowers the gain first.
AeAction AeApply(int step, AeState* s);

// --- bad pixels --------------------------------------------------------------
// Neighbour distance from the flags word: 1, or 2 with bit 0; doubled by bit 4.
int BadPixelDistance(uint32_t flags);
// Each listed byte offset p becomes the mean of the bytes at p - d and p + d;
// offsets whose neighbours fall outside the frame are skipped.
void RepairBadPixels(uint8_t* frame, size_t bytes, const uint32_t* offsets, int count, int d);

// --- host conversions ----------------------------------------------------------
struct BayerParams {
    bool inverted = false;  // imager mounted upside down: channels 0 and 2 swap sites
    int gain0 = 256;        // channel-0 gain, 8.8 fixed point
    int gain2 = 256;        // channel-2 gain, 8.8 fixed point
};
// Bilinear demosaic, gains on the samples (products capped to 0..0xFF00).
// Output: 3 bytes a pixel (channel 0, green, channel 2).
void BayerToRgbBilinear(const uint8_t* bayer, int width, int height, const BayerParams& p, uint8_t* rgb);
// Edge-directed demosaic; gains scale the interpolated channels. The two outer
// rows and columns come from the bilinear result.
void BayerToRgbEdge(const uint8_t* bayer, int width, int height, const BayerParams& p, uint8_t* rgb);
// Green plane of a Bayer frame, one byte a pixel.
void BayerToGrey(const uint8_t* bayer, int width, int height, uint8_t* grey);
// Luminance bytes (byte 2k + 1) of a YUV 4:2:2 frame.
void YuvToGrey(const uint8_t* yuv, int width, int height, uint8_t* grey);

// Fixed-point host gain from a factor (1.0 = 256), never negative.
int GainFixed(double gain);

}  // namespace dcam
