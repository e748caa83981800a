// The 1394 grabber object: defaults, frame store, factory and exports.
#include <cstdlib>
#include <cstring>
#include <new>

#include "hlm_cameras.h"
#include "hopper.h"
#include "zelHLMAcquireVideo.h"

// Clients read the cameras in place (hlm_cameras.h). offsetof is
// conditionally supported for a class that is not standard-layout; GCC and
// clang give the plain member offset for a class without virtual bases.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(zelHLMAcquireVideo, leftCamera) == hlm::kLeftCameraOffset,
              "zelHLMAcquireVideo::leftCamera moved: update hlm_cameras.h");
static_assert(offsetof(zelHLMAcquireVideo, rightCamera) == hlm::kRightCameraOffset,
              "zelHLMAcquireVideo::rightCamera moved: update hlm_cameras.h");
#pragma GCC diagnostic pop

// These two are shared by every source in the process. Opening any device sets both back to 64,
// and Kernels() copies them into each conversion's context.
uint16_t gainWordRed = 64;
uint16_t gainWordBlue = 64;

namespace {

constexpr size_t kAlign = 64;
// Rounds up to the next multiple of 64: 1 becomes 64, 64 stays 64 and 65 becomes 128.
constexpr size_t alignUp(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

// Each block size below is rounded this way, so blocks laid end to end from an aligned start are
// all aligned themselves.
constexpr size_t kGreyBytes = alignUp(HLM_MAX_WIDTH * HLM_MAX_HEIGHT + 16);
constexpr size_t kColourBytes = alignUp(4 * HLM_MAX_WIDTH * HLM_MAX_HEIGHT + 64);
// Has to match kDisparityCapacity in hlm_frame.cpp, which the unpack functions use as the limit
// for writes into these planes.
constexpr size_t kDisparityValues = HLM_MAX_DISP_WIDTH * HLM_MAX_DISP_HEIGHT + 64;
constexpr size_t kDisparityBytes = alignUp(kDisparityValues * sizeof(short));
constexpr size_t kSetBytes = 2 * kGreyBytes + 2 * kColourBytes + kDisparityBytes;
constexpr size_t kWork1Bytes = alignUp(1228864 * sizeof(int));
constexpr size_t kWork3Bytes = alignUp(1228800 * sizeof(int));
constexpr size_t kWork2Bytes = alignUp(307200);
constexpr size_t kPairBytes = alignUp(2 * HLM_MAX_WIDTH * HLM_MAX_HEIGHT);
// The sum must cover every block the constructor carves out. The extra kAlign pays for moving the
// start of the allocation up to a 64-byte boundary, at most 63 bytes.
constexpr size_t kStoreBytes =
    2 * kSetBytes + kWork1Bytes + kWork3Bytes + kWork2Bytes + kPairBytes + kAlign;

}  // namespace

zelHLMAcquireVideo::zelHLMAcquireVideo() {
    // The slots must be null before the first Enumerate, because ReleaseDeviceNames passes each of
    // them to free.
    for (char*& p : deviceIDs) p = nullptr;
    for (BufferSet& s : sets) s = BufferSet{nullptr, nullptr, nullptr, nullptr, nullptr};

    // Capability flags until a device says otherwise.
    gainAutoAvail = true;
    gainManualAvail = true;
    exposureAutoAvail = true;
    exposureManualAvail = true;
    balanceAutoAvail = false;
    balanceManualAvail = true;
    brightnessAutoAvail = true;
    brightnessManualAvail = false;
    saturationAvail = true;
    sharpnessAvail = false;
    gammaAvail = false;

    imagerWidth = 1280;
    imagerHeight = 960;
    samplePreference = 2;
    maxFrameDiv = 1;
    subwindowCapable = false;
    colorCapable = bayerBGGR = colorLeft = colorRight = false;
    disparityOnDevice = rectifiedOnDevice = false;
    colorAlg = 2;
    frameRate = 30;
    streamOn = streamParamsDue = false;
    opened = false;
    gain = 14;
    exposure = 100;
    autoExposure = autoGain = true;
    red = blue = 0;
    autoBalance = false;
    brightness = 30;
    autoBrightness = true;
    saturation = 23;
    sharpness = 20;
    gamma = 0;
    decimation = 1;
    // Together with the 320x240 output size below, this means that 640x480 raw frames are expected
    // until a client chooses otherwise.
    binning = 2;
    frameDiv = 1;
    deviceProcessing = false;
    procMode = PROC_MODE_NONE;
    maxHoropter = 0;
    horopter = 0;
    errorText[0] = '\0';

    // The source's own parameters and those of the stereo image start out identical. The null
    // entry covers a missing stereo image.
    for (zelImageParams* p : {&ip, stereoImage ? &stereoImage->ip : nullptr}) {
        if (!p) continue;
        p->windowWidth = p->width = 320;
        p->windowHeight = p->height = 240;
        p->offsetX = p->offsetY = 0;
        p->vergence = 0.0;
        p->gamma = 0.85;
        p->rectified = false;
    }
    if (stereoImage) {
        stereoImage->dp.speckleSize = 100;
        stereoImage->dp.speckleDiff = 10;
    }

    // One zeroed allocation for every plane; calloc leaves the pages
    // untouched until a frame is converted into them.
    store_ = static_cast<uchar*>(std::calloc(1, kStoreBytes));
    // A constructor cannot return a failure, so the planes stay null and getVideoObject discards
    // the object after asking FrameStoreReady.
    if (!store_) return;
    storeBytes_ = kStoreBytes;
    // An allocation starting 16 bytes past a boundary is used from 48 bytes further on. store_
    // keeps the original address, which is the one free needs.
    uchar* p = reinterpret_cast<uchar*>(alignUp(reinterpret_cast<uintptr_t>(store_)));
    // Hands out the blocks one after another with the sizes summed in kStoreBytes. A new plane
    // needs both a step here and its size in that sum, or the last blocks run past the end.
    for (BufferSet& s : sets) {
        s.left = p;
        p += kGreyBytes;
        s.right = p;
        p += kGreyBytes;
        s.colorLeft = p;
        p += kColourBytes;
        s.colorRight = p;
        p += kColourBytes;
        s.disparity = reinterpret_cast<short*>(p);
        p += kDisparityBytes;
    }
    speckleWork1 = reinterpret_cast<int*>(p);
    p += kWork1Bytes;
    speckleWork3 = reinterpret_cast<int*>(p);
    p += kWork3Bytes;
    speckleWork2 = p;
    p += kWork2Bytes;
    streamPairBuffer = p;
}

zelHLMAcquireVideo::~zelHLMAcquireVideo() {
    // A running source would leave the capture threads streaming.
    if (running) Stop();
    // GetImage gave the stereo image pointers into store_, so it releases them before the store is
    // freed.
    if (stereoImage) stereoImage->ReleaseImages();
    ReleaseDeviceNames();
    std::free(store_);
    store_ = nullptr;
}

// The names come from strdup, hence free and not delete. Every slot is nulled and the count reset,
// so a second call frees nothing and Enumerate can refill from slot 0.
void zelHLMAcquireVideo::ReleaseDeviceNames() {
    for (char*& p : deviceIDs) {
        std::free(p);
        p = nullptr;
    }
    deviceCount = 0;
}

// Cuts the text to the size of errorText and always terminates it; null gives an empty text.
void zelHLMAcquireVideo::SetErrorText(const char* text) {
    std::snprintf(errorText, sizeof errorText, "%s", text ? text : "");
}

// Builds a new snapshot of the colour state for each conversion, so a change of gain, colour
// switch or algorithm takes effect with the next kernel call. Without a left camera the imager
// type is -1.
hlm::KernelContext zelHLMAcquireVideo::Kernels() {
    hlm::KernelContext k;
    // Asked without a report: the kernels ask once per frame.
    k.mmx = zelCheckMMX(false) != 0;
    k.colorCapable = colorCapable;
    k.colorLeft = colorLeft;
    k.colorRight = colorRight;
    k.bayerBGGR = bayerBGGR;
    k.colorAlg = colorAlg;
    k.imagerType = leftCamera ? leftCamera->imagerType : -1;
    k.decimation = decimation;
    // The kernels get the gains in two forms: factors derived from this source's gainRed and
    // gainBlue, and words taken from the process-wide variables.
    k.gains.factorRed = hlm::gainFactor(gainRed);
    k.gains.factorBlue = hlm::gainFactor(gainBlue);
    k.gains.wordRed = gainWordRed;
    k.gains.wordBlue = gainWordBlue;
    return k;
}

// The context is a copy, so a kernel's change to it would be lost without this step. Only colorAlg
// comes back, and it then applies to later frames as well.
void zelHLMAcquireVideo::TakeKernelResult(const hlm::KernelContext& k) { colorAlg = k.colorAlg; }

void zelHLMAcquireVideo::DeinterleavePair(uchar* lg, uchar* rg, uchar* lc, uchar* rc,
                                          const uchar* raw, int w, int h) {
    hlm::KernelContext k = Kernels();
    hlm::DeinterleavePair(k, lg, rg, lc, rc, raw, w, h);
    TakeKernelResult(k);
}

// Unlike the full-size version, this one drops the context afterwards, so the binned kernel cannot
// alter colorAlg for later frames.
void zelHLMAcquireVideo::DeinterleavePairBinned(uchar* lg, uchar* rg, uchar* lc, uchar* rc,
                                                const uchar* raw, int w, int h) {
    hlm::KernelContext k = Kernels();
    hlm::DeinterleavePairBinned(k, lg, rg, lc, rc, raw, w, h);
}

void zelHLMAcquireVideo::ConvertCameraColor(uchar* grey, uchar* colour, const uchar* raw, int w,
                                            int h, bool inverted) {
    hlm::KernelContext k = Kernels();
    hlm::ConvertCameraColor(k, grey, colour, raw, w, h, inverted);
}

void zelHLMAcquireVideo::ConvertCameraGrey(uchar* grey, const uchar* raw, int w, int h) {
    hlm::KernelContext k = Kernels();
    hlm::ConvertCameraGrey(k, grey, raw, w, h);
}

void zelHLMAcquireVideo::BinCameraColor(uchar* grey, uchar* colour, const uchar* raw, int w,
                                        int h, bool inverted) {
    hlm::KernelContext k = Kernels();
    hlm::BinCameraColor(k, grey, colour, raw, w, h, inverted);
}

void zelHLMAcquireVideo::BinCameraGrey(uchar* grey, const uchar* raw, int w, int h) {
    hlm::KernelContext k = Kernels();
    hlm::BinCameraGrey(k, grey, raw, w, h);
}

// Takes the result back as DeinterleavePair does, so the device path can also change the algorithm
// used from then on.
void zelHLMAcquireVideo::ConvertDeviceImage(uchar* grey, uchar* scratch, uchar* colour,
                                            const uchar* raw, int w, int h) {
    hlm::KernelContext k = Kernels();
    hlm::ConvertDeviceImage(k, grey, scratch, colour, raw, w, h);
    TakeKernelResult(k);
}

// ---- plug-in exports -------------------------------------------------------

extern "C" {
const char* zelVideoIdent = "HLM Digital Stereo Interface";

// Returns a new source with its device list filled, or null. Exceptions are caught here because
// the callers come in through a C interface.
zelVideoImages* getVideoObject() {
    try {
        // The camera library's lines reach the client only when its hook is
        // set before this call.
        dcamDebug = capDebug;
        // nothrow covers only the memory for the object itself; an exception from its constructor
        // still ends in the catch below.
        auto* v = new (std::nothrow) zelHLMAcquireVideo;
        if (!v) return nullptr;
        if (!v->FrameStoreReady()) {
            delete v;
            return nullptr;
        }
        // The result is ignored on purpose of the return value: a source without bus or cameras is
        // still handed out, and its error text tells why a bus could not be reached.
        v->Enumerate();
        return v;
    } catch (...) {
        return nullptr;
    }
}

// Empty because getVideoObject keeps no pointer to what it returns, so there is nothing to release
// here.
void closeVideoObject() {}
}
