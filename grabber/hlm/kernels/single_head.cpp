// Kernels of a single stereo head: both imagers interleaved in one frame,
// byte 0 from the right imager and byte 1 from the left.
#include "imager_rules.h"
#include "kernels.h"

namespace hlm {
namespace {

// Starting one byte in with a step of 2 picks byte 1 of each pixel: sample x of row y is raw[2 *
// (y * w + x) + 1].
Samples leftImager(const uchar* raw, int w, int h) { return Samples{raw + 1, 2, w, h}; }
Samples rightImager(const uchar* raw, int w, int h) { return Samples{raw, 2, w, h}; }

// The green has to match the colour rule that follows: ColourBilinear needs the four-neighbour
// green, so colorAlg 0 must pick it here. ColourDifference accepts either plane, so 1 and 2 share
// the edge-directed one.
void greenOf(const KernelContext& k, const Samples& s, uchar* grey) {
    if (k.colorAlg == 0) GreenFourNeighbour(s, grey);
    else GreenEdgeDirected(s, grey);
}

// Greens are written first because the colour rules read them back from the grey planes. lc must
// be a real plane when either colour flag is set on a colour device, and rc when colorRight is.
void plainPair(KernelContext& k, uchar* lg, uchar* rg, uchar* lc, uchar* rc, const uchar* raw,
               int w, int h) {
    const Samples L = leftImager(raw, w, h), R = rightImager(raw, w, h);
    if (!k.colorCapable) {
        // One imagerType, the left camera's, decides for both imagers.
        if (k.imagerType == 3 && k.decimation == 2) {
            SmoothBox(L, lg);
            SmoothBox(R, rg);
        } else {
            DeinterleaveCopy(raw, lg, rg, static_cast<size_t>(w) * h, k.simd);
        }
        return;
    }
    greenOf(k, L, lg);
    greenOf(k, R, rg);
    // A right colour plane always comes with the left one.
    if (k.colorRight) {
        if (k.colorAlg == 0) {
            ColourBilinear(L, Phase::Standard, k.gains, lg, lc, FourthByte::Keep);
            ColourBilinear(R, Phase::Standard, k.gains, rg, rc, FourthByte::Keep);
        } else {
            ColourDifference(L, Phase::Standard, lg, lc);
            ColourDifference(R, Phase::Standard, rg, rc);
        }
    } else if (k.colorLeft) {
        // With only the left colour wanted the difference rule runs whatever colorAlg says; only
        // the green under it varies.
        ColourDifference(L, Phase::Standard, lg, lc);
        // Set after the greens are done, so this frame still uses the old value. If the caller
        // carries it over, a frame that came in with 2 gets edge-directed green and the next one
        // has 0, which also lets UseMmxPath answer true when mmx is set.
        k.colorAlg = 0;
    }
}

void mmxPair(KernelContext& k, uchar* lg, uchar* rg, uchar* lc, uchar* rc, const uchar* raw,
             int w, int h) {
    if (!k.colorCapable) {
        DeinterleaveCopy(raw, lg, rg, static_cast<size_t>(w) * h, k.simd);
        return;
    }
    // Asking for the right colour also fills lc, as on the plain path.
    bool anyColour = k.colorLeft || k.colorRight;
    MmxImager(leftImager(raw, w, h), k.gains, lg, anyColour ? lc : nullptr, k.simd);
    MmxImager(rightImager(raw, w, h), k.gains, rg, k.colorRight ? rc : nullptr, k.simd);
}

// Tests k.mmx itself rather than UseMmxPath, so BEST on a colour device also takes the MMX cells
// here.
void binnedPair(KernelContext& k, Phase phase, uchar* lg, uchar* rg, uchar* lc, uchar* rc,
                const uchar* raw, int w, int h) {
    // An odd last column or row is dropped: w = 641 gives ow = 320, while the samples keep w = 641
    // as their row stride.
    const int ow = w / 2, oh = h / 2;
    const Samples L = leftImager(raw, w, h), R = rightImager(raw, w, h);
    if (k.mmx) {
        bool anyColour = k.colorLeft || k.colorRight;
        BinnedMmx(L, phase, k.gains, ow, oh, lg, anyColour ? lc : nullptr, k.simd);
        BinnedMmx(R, phase, k.gains, ow, oh, rg, k.colorRight ? rc : nullptr, k.simd);
        return;
    }
    bool colour = k.colorLeft || k.colorRight;
    BinnedPlain(L, phase, ow, oh, lg, colour ? lc : nullptr, colour);
    // The last argument is the shared flag, not colorRight, so both grey planes use the same
    // formula even when only the left has a colour plane.
    BinnedPlain(R, phase, ow, oh, rg, k.colorRight ? rc : nullptr, colour);
}

}  // namespace

void DeinterleavePair(KernelContext& k, uchar* lg, uchar* rg, uchar* lc, uchar* rc,
                      const uchar* raw, int w, int h) {
    // Handed over before the size check, since the BGGR variant makes its own.
    if (k.bayerBGGR) {
        DeinterleavePairBGGR(k, lg, rg, lc, rc, raw, w, h);
        return;
    }
    if (w <= 0 || h <= 0) return;
    if (UseMmxPath(k)) mmxPair(k, lg, rg, lc, rc, raw, w, h);
    else plainPair(k, lg, rg, lc, rc, raw, w, h);
}

void DeinterleavePairBGGR(KernelContext& k, uchar* lg, uchar* rg, uchar* lc, uchar* rc,
                          const uchar* raw, int w, int h) {
    // No layout of its own at binning 1: the plain path in the standard phase.
    if (w <= 0 || h <= 0) return;
    plainPair(k, lg, rg, lc, rc, raw, w, h);
}

void DeinterleavePairBinned(KernelContext& k, uchar* lg, uchar* rg, uchar* lc, uchar* rc,
                            const uchar* raw, int w, int h) {
    if (k.bayerBGGR) {
        DeinterleavePairBinnedBGGR(k, lg, rg, lc, rc, raw, w, h);
        return;
    }
    // Below 2 the halved output would have no columns or no rows.
    if (w < 2 || h < 2) return;
    binnedPair(k, Phase::Standard, lg, rg, lc, rc, raw, w, h);
}

void DeinterleavePairBinnedBGGR(KernelContext& k, uchar* lg, uchar* rg, uchar* lc, uchar* rc,
                                const uchar* raw, int w, int h) {
    if (w < 2 || h < 2) return;
    binnedPair(k, Phase::BGGR, lg, rg, lc, rc, raw, w, h);
}

}  // namespace hlm
