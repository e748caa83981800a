// Kernels of one camera of a camera pair: one sample a pixel, plain path only.
#include "imager_rules.h"
#include "kernels.h"

namespace hlm {

// A sensor without colour has no Bayer pattern to fill, so its samples are copied unchanged.
void ConvertCameraGrey(const KernelContext& k, uchar* grey, const uchar* raw, int w, int h) {
    if (w <= 0 || h <= 0) return;
    const Samples s{raw, 1, w, h};
    if (!k.colorCapable) CopySamples(s, grey);
    else if (k.colorAlg == 0) GreenHorizontal(s, grey);
    else GreenEdgeDirected(s, grey);
}

// The green plane in grey must be finished first, because both colour rules read it. The gains
// reach the bilinear rule alone; ColourDifference takes none and does not write the fourth byte.
void ConvertCameraColor(const KernelContext& k, uchar* grey, uchar* colour, const uchar* raw,
                        int w, int h, bool inverted) {
    if (w <= 0 || h <= 0) return;
    const Samples s{raw, 1, w, h};
    const Phase phase = inverted ? Phase::Inverted : Phase::Standard;
    if (k.colorAlg == 0) {
        GreenFourNeighbour(s, grey);
        ColourBilinear(s, phase, k.gains, grey, colour, FourthByte::ZeroButOddRowEnds);
    } else {
        GreenEdgeDirected(s, grey);
        ColourDifference(s, phase, grey, colour);
    }
}

// Here w and h are the output size: the raw frame is 2 * w by 2 * h.
void BinCameraColor(const KernelContext& k, uchar* grey, uchar* colour, const uchar* raw, int w,
                    int h, bool inverted) {
    if (w <= 0 || h <= 0) return;
    const Samples s{raw, 1, 2 * w, 2 * h};
    BinnedCameraColour(s, inverted ? Phase::Inverted : Phase::Standard, k.gains, w, h, grey,
                       colour);
}

// Averages all four samples of a cell, whatever their colours, so no phase is needed.
void BinCameraGrey(const KernelContext&, uchar* grey, const uchar* raw, int w, int h) {
    if (w <= 0 || h <= 0) return;
    BinnedMean4(Samples{raw, 1, 2 * w, 2 * h}, w, h, grey);
}

}  // namespace hlm
