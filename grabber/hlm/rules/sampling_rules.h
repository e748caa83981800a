// How an output size is reached from the imager: the decimation and binning
// a frame divisor implies, and the camera format (size, divisor) that serves
// an output at a given binning and decimation. Pure rules over fixed tables;
// the grabber logs the lines and sets the texts they return.
#pragma once
#include "Lensbox.h"

namespace hlm {

// Binning and decimation implied by frameDiv for an output width w. Returns
// false (no text) for combinations the imager cannot serve; leaves both
// unchanged where frameDiv implies nothing.
bool DeriveSampling(int imagerWidth, int frameDiv, int outputWidth, int samplePreference,
                    int* binning, int* decimation);

struct FormatChoice {
    bool ok = false;
    dISIZE size = dISIZE_640x480;
    int divisor = 1;
    const char* log = nullptr;        // the "[SetSize] ..." line, always set
    const char* errorText = nullptr;  // text for errorText, or NULL
};

// The camera format for an output of w x h at the given binning and
// decimation. Outputs the tables do not list are refused.
FormatChoice ChooseCameraFormat(int imagerWidth, int w, int h, int binning, int decimation);

// The camera speed for a frame rate; any rate not offered becomes 15.
dISPEED SpeedForRate(int* frameRate);

// Camera sizes in pixels.
void CameraSizePixels(dISIZE size, int* width, int* height);

}  // namespace hlm
