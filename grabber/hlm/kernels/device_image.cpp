// The image beside on-device disparity: byte 1 of each stream pixel, treated
// as the left imager of a single head with only the left colour wanted.
#include "imager_rules.h"
#include "kernels.h"

namespace hlm {

void ConvertDeviceImage(KernelContext& k, uchar* grey, uchar* /*scratch*/, uchar* colour,
                        const uchar* raw, int w, int h) {
    if (w <= 0 || h <= 0) return;
    const Samples s{raw + 1, 2, w, h};
    if (UseMmxPath(k)) {
        if (k.colorLeft) MmxImager(s, k.gains, grey, colour, k.simd);
        else if (k.colorCapable) MmxImager(s, k.gains, grey, nullptr, k.simd);
        else CopySamples(s, grey);
        return;
    }
    if (!k.colorCapable) {
        CopySamples(s, grey);
        return;
    }
    if (k.colorAlg == 0) GreenFourNeighbour(s, grey);
    else GreenEdgeDirected(s, grey);
    if (k.colorLeft) {
        k.colorAlg = 0;
        ColourDifference(s, Phase::Standard, grey, colour);
    }
}

}  // namespace hlm
