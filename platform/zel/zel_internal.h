// Hooks shared by the engine's own sources: engine-owned planes of a frame,
// the debug line formatter and the rectification state's release.
#pragma once
#include "zel.h"

// Allocates (or reuses) a width x height disparity plane owned by the frame,
// points frame->disparity at it and returns it. NULL when the frame has no
// sane size or memory runs out.
short* zelFrameDisparity(zelStereoImage* frame);

// Allocates (or reuses) an owned array of at least count point records,
// points frame->pts3D at it and returns it. NULL on a bad count or no memory.
zel3Dpoint* zelFramePoints(zelStereoImage* frame, int count);

// Formats one diagnostic line and hands it to zelDebug when a hook is set.
// The formatted text is passed as data, never used as a format again.
void zelDebugf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Sets zelError to the formatted reason (and passes it to zelDebugf).
void zelSetError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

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
