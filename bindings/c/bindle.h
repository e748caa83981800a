/* bindle: a flat C interface to one stereo video source.
 *
 * One video source, one stereo processor and the current frame live inside
 * the library. Every operation but the two object accessors leaves its
 * outcome in c_zelError: 0 when it did what it was asked, -1 otherwise.
 *
 * Typical order: c_zelGetVideoObject, c_zelOpen, c_zelReadParamFile,
 * c_zelSetSize, c_zelSetRate, c_zelSetFrameDiv, c_zelSetColor, c_zelSetRect,
 * c_zelStart, then c_zelGetImage with the plane accessors and
 * c_zelCalcStereo, then c_zelStop and c_zelClose.
 *
 * All calls must come from one thread, the one that runs FLTK.
 */
#ifndef BINDLE_H
#define BINDLE_H

#include "zelExport.h"

#ifdef __cplusplus
class zelVideoImages;
class zelStereoImage;
extern "C" {
#else
typedef struct zelVideoImages zelVideoImages;
typedef struct zelStereoImage zelStereoImage;
#endif

/* Outcome of the last call: 0 success, -1 failure; 0 when loaded. */
ZEL_API extern int c_zelError;

/* Creates the video source and the stereo processor once; later calls keep
 * them. 0 when a source exists afterwards. */
ZEL_API void c_zelGetVideoObject(void);
/* The source and the frame of the last c_zelGetImage (NULL after a failed
 * one). They leave c_zelError alone. */
ZEL_API zelVideoImages* c_zelSourceObject(void);
ZEL_API zelStereoImage* c_zelImageObject(void);

/* Opens the first device. */
ZEL_API void c_zelOpen(void);
ZEL_API void c_zelClose(void);
/* Reads a stereo parameter file (".ini") into the source. */
ZEL_API void c_zelReadParamFile(const char* file);
/* Size, rate and divisor are refused while the source runs. */
ZEL_API void c_zelSetSize(int width, int height);
ZEL_API void c_zelSetRate(int fps);
ZEL_API void c_zelSetFrameDiv(int divisor);
ZEL_API void c_zelStart(void);
ZEL_API void c_zelStop(void);
/* 0 when rectification ends up in the requested state. */
ZEL_API void c_zelSetRect(int on);
ZEL_API void c_zelSetColor(int left, int right);
/* Waits at most timeoutMs for a frame; 0 when one arrived. */
ZEL_API void c_zelGetImage(int timeoutMs);
/* Computes the current frame's disparity; 0 only when the matching
 * succeeded. */
ZEL_API void c_zelCalcStereo(void);

/* Planes of the current frame, row-major, width x height of the frame's
 * image parameters: grey one byte a pixel, colour four bytes (R, G, B, one
 * byte without meaning), disparity signed 16-bit in 1/subpixel pixels,
 * negative where nothing matched. NULL, with c_zelError -1, when there is no
 * frame or the frame lacks the plane (a grey frame has no colour planes, a
 * frame without stereo has no disparity). The planes belong to the source
 * and stay valid until the next c_zelGetImage; they are read-only. */
ZEL_API const unsigned char* c_zelImageLeft(void);
ZEL_API const unsigned char* c_zelImageLeftColor(void);
ZEL_API const unsigned char* c_zelImageRight(void);
ZEL_API const unsigned char* c_zelImageRightColor(void);
ZEL_API const short* c_zelImageDisparity(void);

/* Live display of the started source in two image windows and a debug
 * window (the right window shows disparity when withDisparity is non-zero).
 * Blocks until the user has closed the windows; 0 then, -1 without a source
 * or when a frame did not arrive in time (the windows stay open for the user
 * to read the message and close them). */
ZEL_API void c_zelDisplay(int withDisparity);

#ifdef __cplusplus
}
#endif

#endif /* BINDLE_H */
