// The per-imager building blocks of the colour kernels: green interpolations,
// the three colour rules, the monochrome copies and the 2 x 2 cells. Each
// works on one imager's samples (hlm::Samples) and writes whole planes; the
// frame-level kernels of kernels.h combine them.
//
// Border pixels, where a rule lacks a neighbour, take the rule evaluated on
// mirrored coordinates (which keeps the Bayer colour of every sample read).
// Inside the frame every value is the rule's exact integer result.
#pragma once
#include "bayer_math.h"

namespace hlm {

// What a colour kernel does with the fourth byte of a colour pixel.
enum class FourthByte {
    Keep,                   // left as it was (plain paths)
    Zero,                   // written 0 (MMX paths, binned cells)
    ZeroButOddRowEnds       // 0, except the last two pixels of odd rows stay
};

// Green into a w x h grey plane.
void GreenFourNeighbour(const Samples& s, uchar* grey);
void GreenHorizontal(const Samples& s, uchar* grey);
void GreenEdgeDirected(const Samples& s, uchar* grey);

// Grey copies of a monochrome imager.
void CopySamples(const Samples& s, uchar* grey);
// 2 x 2 box mean of an MT9M001 at decimation 2: mean4 inside, mean2 in the
// last column and row, the bottom-right pixel its own sample.
void SmoothBox(const Samples& s, uchar* grey);

// Plain FAST colour: bilinear with the gain factors applied to the samples
// before averaging. G (and nothing else of green) comes from green, which
// must hold the four-neighbour green of the same samples.
void ColourBilinear(const Samples& s, Phase phase, const ColourGains& g, const uchar* green,
                    uchar* colour, FourthByte fourth);

// BEST colour: colour differences against green (any green plane of the same
// samples), no gains.
void ColourDifference(const Samples& s, Phase phase, const uchar* green, uchar* colour);

// MMX arithmetic, standard phase: rounded horizontal green into grey and,
// when colour is not NULL, the MMX bilinear colour with the gain words (gains
// after averaging, fourth byte 0). simd selects the SSE2 implementation; the
// scalar one computes the same values. Rows wider than kMaxKernelWidth are
// left unwritten.
void MmxImager(const Samples& s, const ColourGains& g, uchar* grey, uchar* colour, bool simd);

// A single head's monochrome frame split into its two planes (byte 0 right,
// byte 1 left), count pixels.
void DeinterleaveCopy(const uchar* raw, uchar* left, uchar* right, size_t count, bool simd);

// 2 x 2 cells, output ow x oh from an imager of 2ow x 2oh samples. The cell
// is a = (2y, 2x), b = (2y, 2x+1), c = (2y+1, 2x), d = (2y+1, 2x+1).
// Plain: without greenGrey grey = mean4; with it grey = mean2 of the greens
// and, when colour is not NULL, the pixel (R, that mean, B, 0) without gains.
void BinnedPlain(const Samples& s, Phase phase, int ow, int oh, uchar* grey, uchar* colour,
                 bool greenGrey);
// MMX: grey = avg2(avg2(a, c), avg2(b, d)); colour (when not NULL) =
// (R * wordRed, avg2 of the greens, B * wordBlue, 0).
void BinnedMmx(const Samples& s, Phase phase, const ColourGains& g, int ow, int oh, uchar* grey,
               uchar* colour, bool simd);
// Camera of a pair: grey = G = mean2(a, d), red and blue by phase with the
// gain factors; grey only: mean4 of the cell.
void BinnedCameraColour(const Samples& s, Phase phase, const ColourGains& g, int ow, int oh,
                        uchar* grey, uchar* colour);
void BinnedMean4(const Samples& s, int ow, int oh, uchar* grey);

}  // namespace hlm
