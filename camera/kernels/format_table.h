// The camera formats: which IIDC format, mode and rate a Lensbox format asks
// for, and the frame it then carries. Pure table look-ups, done in full
// before the device is touched.
#pragma once
#include <cstdint>

#include "Lensbox.h"

namespace dcam {

enum FormatError {
    FORMAT_OK = 0,
    FORMAT_BAD_SIZE,   // "Unsupported video size"
    FORMAT_BAD_TYPE,   // "Unsupported video type"
    FORMAT_BAD_SPEED,  // "Unsupported video speed"
};

struct FormatChoice {
    int iidcFormat = 0;
    int iidcMode = 0;
    int iidcRate = 0;
    int width = 0, height = 0;
    int bytesPerPixel = 0;   // as the buffers and clients count it
    uint32_t frameBytes = 0; // what the device really sends (YUV411: 1.5 a pixel)
};

// IIDC format by size: 2 for 1280 x 960, 1 for 1024 x 768, else 0.
int IidcFormatFor(dISIZE size);

// makerColour: a maker device with a colour imager (Bayer sent as grey).
FormatError ChooseFormat(dISIZE size, dITYPE type, dISPEED speed, bool raw, bool makerColour,
                         FormatChoice* out);

}  // namespace dcam
