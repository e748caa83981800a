// What the engine offers its processor libraries (zelsolve) beyond the
// outside interface in include/: planes and point arrays owned by a frame,
// and the engine's log and error lines.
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
