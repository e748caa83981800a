// Engine files and globals: BMP images, parameter files, stream files, the
// speckle filter, SIMD checks, sleep, version and the debug hook.
#pragma once
#include <cstddef>

#include "zelTypes.h"

typedef void (*zelDebugHook)(const char* line);

// Largest image the engine reads or writes.
constexpr int ZEL_MAX_WIDTH = 1280;
constexpr int ZEL_MAX_HEIGHT = 960;

// The one rule for what a frame may be, as the engine's buffers are made:
// 1..ZEL_MAX_WIDTH wide and 1..ZEL_MAX_HEIGHT high. Every source applies it
// to what it delivers; zelFrameSizeText writes the reason a size breaks it.
ZEL_API bool zelFrameSizeValid(int width, int height);
ZEL_API void zelFrameSizeText(char* text, size_t capacity, int width, int height);

// Stream frame kinds.
enum { ZEL_STREAM_GREY = 1, ZEL_STREAM_RGGB = 2, ZEL_STREAM_BGGR = 3 };
// Frames of a head's stereo processor (modes 4 and 5): byte 0 a disparity
// value (0 = none), byte 1 the left image, grey or (RGGB) Bayer.
enum { ZEL_STREAM_DEVICE_GREY = 4, ZEL_STREAM_DEVICE_RGGB = 5 };

extern "C" {
ZEL_API extern int zelHasMMX;
ZEL_API extern int zelEngineVersion;        // shown as v/10 "." v%10
ZEL_API extern char zelEngineSubVersion;
ZEL_API extern char zelError[256];          // reason of the last failure
ZEL_API extern zelDebugHook zelDebug;       // diagnostic lines, may be NULL
}

// BMP. flag 1: convert to 8-bit grey (w*h bytes); flag 0: keep colour as
// 4-byte R,G,B,x pixels (w*h*4 bytes). Rows top-down. < 0 on failure with the
// reason in zelError. The capacity form refuses images that do not fit the
// caller's buffer; the plain form assumes a buffer of ZEL_MAX_WIDTH x
// ZEL_MAX_HEIGHT pixels of the requested kind.
ZEL_API int zelReadFileBMP(const char* name, uchar* buffer, int* width, int* height, int flag);
ZEL_API int zelReadFileBMPCap(const char* name, uchar* buffer, size_t capacity, int* width,
                              int* height, int flag);
ZEL_API int zelWriteImageBMP(const char* name, const uchar* image, int width, int height);
ZEL_API int zelWriteImageColorBMP(const char* name, const uchar* rgbx, int width, int height,
                                  int flags);
// The two grey images of a pair under their names, both or neither: each is
// written beside its target, and they take their targets' places only once
// both were written (a disk that fills up after the first leaves the old
// pair as it was). < 0 on failure, with *failed (when given) 0 or 1 for the
// image that failed.
ZEL_API int zelWriteImagePairBMP(const char* const names[2], const uchar* const images[2],
                                 const int widths[2], const int heights[2], int* failed = nullptr);

// Parameter files (".ini"). dp may be NULL. < 0 on failure (zelError says why).
ZEL_API int zelReadParamFile(const char* name, zelSP* sp, zelDisparityParams* dp = nullptr);
ZEL_API int zelWriteRectFile(const char* name, const zelSP* sp,
                             const zelDisparityParams* dp = nullptr);
// The same text in memory (device stores). Text at most ZEL_PARAM_TEXT_MAX bytes.
constexpr int ZEL_PARAM_TEXT_MAX = 4087;
ZEL_API int zelFormatParams(char* text, int capacity, const zelSP* sp,
                            const zelDisparityParams* dp);
ZEL_API int zelParseParams(const char* text, int length, zelSP* sp, zelDisparityParams* dp);

// Stream files (".kpf"). zelStreamFile opens the module's own stream (the one
// zelWriteStreamImage writes when aux is NULL), left image first; < 0 failed.
// A stream is written beside its file and replaces it when it is closed:
// zelStreamClose puts it in place (< 0 when a write failed: the old file
// stands), zelStreamDiscard drops it.
ZEL_API int zelStreamFile(const char* name, int width, int height, int frameHint, int flags);
// Writes one frame: kind 1 an interleaved grey pair, 2 / 3 interleaved Bayer
// pairs (RGGB / BGGR); every frame 2 bytes a pixel. aux: the stream handle of
// zelVideoImages::streamAux, or NULL for the module stream.
ZEL_API int zelWriteStreamImage(int kind, const uchar* data, int width, int height, void* aux);
ZEL_API int zelStreamClose();
ZEL_API void zelStreamDiscard();

// Removes regions of fewer than size pixels whose inner steps stay within
// diff from disp (count pixels, rows of width), setting them to -1. work1 and
// work3 must each hold count 32-bit words, work2 count bytes; count is at
// most 640 x 480 (larger planes are left unfiltered).
ZEL_API void do_speckle_filter(short* disp, void* work1, void* work2, void* work3, int width,
                               int count, int diff, int size);

ZEL_API void zelSleep(int ms);
// Non-zero when the CPU has the SIMD units the fast kernels use. report:
// log the answer through zelDebug. Tests may force the answer.
ZEL_API int zelCheckMMX(bool report);
ZEL_API void zelForceMMX(int answer);   // -1: ask the CPU again, 0 / 1: force
