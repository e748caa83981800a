// The source base: construction, harmless default slots and the parameter
// files of every source.
#include <cstdio>
#include <cstring>

#include "zel_internal.h"

// Sources share one contract here: the base owns the working copies of sp and dp, and setters and
// ReadParams write them first, then mirror them into frame when one is attached. Default
// operations succeed without acting, except Open, which refuses, and GetImage, which delivers
// nothing. Failing calls return false and leave their reason in errorText.
zelAcquireImages::zelAcquireImages() { errorText[0] = '\0'; }

zelAcquireImages::~zelAcquireImages() {
    zelAcquireImplFree(impl);
    impl = nullptr;
}

bool zelAcquireImages::SetHoropter(int h) {
    dp.horopter = h;
    if (frame) frame->dp.horopter = h;
    return true;
}

bool zelAcquireImages::Open(const char*) {
    snprintf(errorText, sizeof errorText, "This source opens no files");
    return false;
}
bool zelAcquireImages::Close() { return true; }
bool zelAcquireImages::Start() { return true; }
bool zelAcquireImages::Stop() { return true; }
bool zelAcquireImages::CheckParams() { return true; }
zelStereoImage* zelAcquireImages::GetImage(int) { return nullptr; }

void zelCopyStereoSettings(zelDisparityParams* to, const zelDisparityParams& from) {
    to->corrSize = from.corrSize;
    to->confThresh = from.confThresh;
    to->uniqueThresh = from.uniqueThresh;
    to->speckleSize = from.speckleSize;
    to->speckleDiff = from.speckleDiff;
    to->numDisp = from.numDisp;
    to->subpixel = from.subpixel;
    to->horopter = from.horopter;
    to->offsetY = from.offsetY;
}

bool zelAcquireImages::ReadParams(const char* file) {
    // Parsing goes into copies, so a failed read leaves both current blocks untouched.
    zelSP newSp = sp;
    zelDisparityParams newDp = dp;
    if (!file || zelReadParamFile(file, &newSp, &newDp) < 0) {
        snprintf(errorText, sizeof errorText, "%s", file ? zelError : "no file name");
        return false;
    }
    // Goes through the setter because it also marks the remap tables stale and may switch
    // rectification off.
    SetRectParams(&newSp);
    dp = newDp;
    if (frame) {
        frame->SetSP(&sp);
        zelCopyStereoSettings(&frame->dp, dp);
    }
    return true;
}

bool zelAcquireImages::SaveParams(const char* file) {
    if (!file || zelWriteRectFile(file, &sp, &dp) < 0) {
        snprintf(errorText, sizeof errorText, "%s", file ? zelError : "no file name");
        return false;
    }
    return true;
}

bool zelAcquireImages::SaveToFile(const char* name) {
    if (!frame || !frame->SaveToFile(name)) {
        // Without a frame nothing was attempted, so zelError could still hold an older failure.
        snprintf(errorText, sizeof errorText, "%s", frame ? zelError : "no frame");
        return false;
    }
    return true;
}
