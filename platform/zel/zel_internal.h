// Hooks shared by the engine's own sources: the rectification state's
// release, stereo settings and pair names (besides what zel_frames.h offers
// the processor libraries too).
#pragma once
#include "zel.h"
#include "zel_frames.h"

// Releases the rectification state of a source (defined with the
// rectification side of the source base).
void zelAcquireImplFree(zelAcquireImages::Impl* impl);

// Copies the stereo settings a parameter text carries (window, thresholds,
// speckle filter, range, sub-pixel units, horopter, vertical offset) into a
// frame's record; the rest of the frame's record describes its own match.
void zelCopyStereoSettings(zelDisparityParams* to, const zelDisparityParams& from);

#include <string>
// Base name of a pair: strips ".bmp" and then a "-L", "-R", "-C" or "-Q".
std::string zelPairBase(const char* name);
