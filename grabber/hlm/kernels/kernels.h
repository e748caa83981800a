// Frame-level conversion kernels of the 1394 grabber: a single head's
// interleaved pair, a camera of a pair, and the image beside on-device
// disparity. They are pure: the grabber gathers its settings into a
// KernelContext, and the only setting a kernel writes back is colorAlg (a
// plain-path frame with only the left colour wanted switches it to FAST).
#pragma once
#include "bayer_math.h"

namespace hlm {

struct KernelContext {
    bool mmx = false;          // zelCheckMMX(true) answered non-zero
    bool simd = true;          // run the MMX arithmetic with SSE2 (false: scalar)
    bool colorCapable = false;
    bool colorLeft = false;
    bool colorRight = false;
    bool bayerBGGR = false;
    int colorAlg = 2;          // 0 FAST, 2 BEST, 1 MMX where offered
    int imagerType = -1;       // of the left camera
    int decimation = 1;
    ColourGains gains;
};

// The MMX path unless BEST is asked of a colour device.
inline bool UseMmxPath(const KernelContext& k) {
    return k.mmx && !(k.colorAlg == 2 && k.colorCapable);
}

// Single stereo head, binning 1: raw w x h pixels of 2 bytes (byte 0 right,
// byte 1 left); planes w x h. Colour planes not produced are not touched.
void DeinterleavePair(KernelContext& k, uchar* leftGrey, uchar* rightGrey, uchar* leftColour,
                      uchar* rightColour, const uchar* raw, int w, int h);
void DeinterleavePairBGGR(KernelContext& k, uchar* leftGrey, uchar* rightGrey,
                          uchar* leftColour, uchar* rightColour, const uchar* raw, int w, int h);
// Binning 2: w x h is the raw frame (twice the output); planes (w/2) x (h/2).
void DeinterleavePairBinned(KernelContext& k, uchar* leftGrey, uchar* rightGrey,
                            uchar* leftColour, uchar* rightColour, const uchar* raw, int w, int h);
void DeinterleavePairBinnedBGGR(KernelContext& k, uchar* leftGrey, uchar* rightGrey,
                                uchar* leftColour, uchar* rightColour, const uchar* raw, int w,
                                int h);

// One camera of a pair (1 byte a pixel), plain path only; colorAlg 1 acts as
// BEST. Binning 1: raw, grey and colour w x h. Binning 2: w x h is the output
// and raw 2w x 2h.
void ConvertCameraColor(const KernelContext& k, uchar* grey, uchar* colour, const uchar* raw,
                        int w, int h, bool inverted);
void ConvertCameraGrey(const KernelContext& k, uchar* grey, const uchar* raw, int w, int h);
void BinCameraColor(const KernelContext& k, uchar* grey, uchar* colour, const uchar* raw, int w,
                    int h, bool inverted);
void BinCameraGrey(const KernelContext& k, uchar* grey, const uchar* raw, int w, int h);

// The image bytes (byte 1) of an on-device stream frame of w x h pixels: the
// left-imager results of DeinterleavePair with colorRight clear. scratch
// (w x h bytes) is work space; it may be left untouched.
void ConvertDeviceImage(KernelContext& k, uchar* grey, uchar* scratch, uchar* colour,
                        const uchar* raw, int w, int h);

}  // namespace hlm
