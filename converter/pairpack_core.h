// pairpack: turns numbered left and right image files (BMP or PGM) into one
// stereo stream file. The pieces are exposed for the tests; main() only
// calls pairpackMain.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

#include "zelTypes.h"

namespace pairpack {

// Largest image of a pair: both stream buffers are sized for it.
constexpr int kMaxPixels = 1280 * 960;
// File names, terminator included.
constexpr size_t kNameMax = 256;

// Exit codes.
enum : int { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

// A file-name pattern holds exactly one integer conversion ("%d", "%03d",
// "%-4x", ...: flags, width and precision allowed, no length modifiers) and
// any number of "%%". Anything else would let the pattern read or write
// memory through printf.
bool validNamePattern(const char* pattern);

// The pattern applied to n into out (kNameMax bytes). False when the pattern
// is invalid or the name does not fit.
bool formatName(char* out, const char* pattern, int n);

enum class FileType { BMP, PGM, Other };
// From the last four characters of the left pattern, compared exactly.
FileType fileTypeOf(const char* pattern);

// "stream.kpf" without an argument; the argument unchanged when it is longer
// than four characters and ends in ".kpf"; else the argument + ".kpf".
// False when the result would not fit kNameMax.
bool outputName(const char* arg, std::string* out);

// Reads a PGM ("P5" bytes, 8 or 16 bits, or "P2" decimal) into buffer as 8-bit
// grey, scaled by maxval; comments may stand anywhere in the header. Refuses
// images of more than capacity pixels. 1, or -1 with width and height 0.
// Messages go to out.
int readPGM(const char* name, int* height, int* width, uchar* buffer, size_t capacity,
            FILE* out);

// Byte 2k := left pixel k, byte 2k + 1 := right pixel k; the right image
// starts width * height bytes after the left one in in.
void interleavePair(uchar* out, const uchar* in, int width, int height);

// The whole program; returns the exit code. Messages go to out.
int pairpackMain(int argc, const char* const* argv, FILE* out);

}  // namespace pairpack
