// The ".kpf" stereo stream file: a file header, then frames, each a frame
// header followed by width x height x 2 bytes of interleaved pair samples.
//
//   file header (32 bytes, little-endian):
//     "ZELKPF01"  magic
//     u32 version (1), u32 flags, u32 width, u32 height, u32 frameHint, u32 0
//   frame header (20 bytes):
//     "FRM1", u32 kind, u32 width, u32 height, u32 tick (ms)
//
// flags bit 0 set: byte 0 of each sample pair is the right image (the
// grabber's order); clear: byte 0 is the left image (the converter's order).
// Frame kinds: 1 grey pair, 2 / 3 RGGB / BGGR Bayer pairs, 4 / 5 the stereo
// processor's disparity beside its grey / RGGB left image.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "replace_file.h"
#include "sync.h"
#include "zel.h"

namespace kpf {

constexpr char kMagic[8] = {'Z', 'E', 'L', 'K', 'P', 'F', '0', '1'};
constexpr char kFrameMagic[4] = {'F', 'R', 'M', '1'};
constexpr int kFileHeaderBytes = 32;
constexpr int kFrameHeaderBytes = 20;
constexpr uint32_t kVersion = 1;
constexpr uint32_t kRightFirst = 1;
// Frames of a head's stereo processor: byte 0 a disparity value (0 none,
// else quarter pixels), byte 1 the left image, grey (4) or RGGB Bayer (5).
constexpr uint32_t kDeviceGrey = 4;
constexpr uint32_t kDeviceRggb = 5;
constexpr int kDeviceDisparityScale = 4;  // device units to 1/16 px
// Largest frame: the frame size rule (a pair sample is 2 bytes a pixel).
constexpr int kMaxWidth = ZEL_MAX_WIDTH;
constexpr int kMaxHeight = ZEL_MAX_HEIGHT;

struct FileHeader {
    uint32_t version = kVersion, flags = 0, width = 0, height = 0, frameHint = 0;
};

struct FrameHeader {
    uint32_t kind = 0, width = 0, height = 0, tick = 0;
};

// The file name of a stream: name as given when it ends in ".kpf", else
// name + ".kpf".
std::string streamFileName(const char* name);

bool validFrame(uint32_t kind, uint32_t w, uint32_t h);

// An open stream being written. It grows in a temporary file beside its
// target and takes the target's place when it is closed, unless a write
// failed (then the old file stands). Frames are flushed one by one, so a
// crash leaves the temporary file with every complete frame.
struct Writer {
    zos::ReplaceFile file;
    zos::Mutex lock;
    std::string path;
    long frames = 0;  // written so far
    ~Writer();
    bool open(const char* name, int width, int height, int frameHint, bool rightFirst);
    int write(int kind, const uchar* data, int width, int height);
    // Puts the stream in place; false (zelError set) when it could not be.
    // A stream without frames is dropped: choosing a file destroys nothing.
    bool close();
    // Drops what was written; the old file stands.
    void discard();
};

// Reads the headers; false with zelError set when the file is not a stream.
bool readFileHeader(FILE* f, FileHeader* h);
// Index of frames: offsets of each complete frame's header. Stops cleanly at
// a truncated or damaged frame.
void indexFrames(FILE* f, long fileSize, std::vector<long>* offsets,
                 std::vector<FrameHeader>* headers);
bool readFrameHeader(FILE* f, FrameHeader* h);

}  // namespace kpf
