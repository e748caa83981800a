// Stream file source: plays ".kpf" files frame by frame, either pair order,
// with Bayer kinds demosaiced on request.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bayer.h"
#include "stream_format.h"
#include "zel_internal.h"

// Owns the open file and the pixel storage the returned frame points into. SetImages and
// SetDisparity keep pointers to these vectors, so a frame's planes last only until the next
// GetImage refills them or the source is destroyed. offsets and frames run in parallel, one entry
// per indexed frame.
struct zelStreamImages::State {
    FILE* f = nullptr;
    kpf::FileHeader header;
    std::vector<long> offsets;
    std::vector<kpf::FrameHeader> frames;
    size_t next = 0;  // index of the frame read next
    std::vector<uchar> raw, left, right, color, colorRight;
    std::vector<short> disparity;
    zelStereoImage image;
    ~State() {
        if (f) fclose(f);
    }
};

zelStreamImages::zelStreamImages() : state(new State) { frame = &state->image; }

zelStreamImages::~zelStreamImages() {
    frame = nullptr;
    delete state;
}

// Closes the current stream first, so a failed Open leaves no stream open. Until state takes the
// handle, the error path closes it itself; after that Close does.
bool zelStreamImages::Open(const char* name) {
    Close();
    if (!name || !*name) {
        snprintf(errorText, sizeof errorText, "No file name");
        return false;
    }
    FILE* f = fopen(name, "rb");
    if (!f) {
        snprintf(errorText, sizeof errorText, "Can't open %.200s", name);
        return false;
    }
    kpf::FileHeader h;
    long size = -1;
    // If the seek or ftell fails, size is -1, which the minimum size test below rejects together
    // with files too short for a header.
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    rewind(f);
    if (size < kpf::kFileHeaderBytes || !kpf::readFileHeader(f, &h)) {
        snprintf(errorText, sizeof errorText, "%.200s: not a stream file", name);
        fclose(f);
        return false;
    }
    state->f = f;
    state->header = h;
    kpf::indexFrames(f, size, &state->offsets, &state->frames);
    if (state->offsets.empty()) {
        snprintf(errorText, sizeof errorText, "%.200s: no complete frame in the stream", name);
        Close();
        return false;
    }
    state->next = 0;
    frameNum = 0;
    // The recorder leaves the stream's parameters beside it ("name.ini").
    std::string base(name);
    // Strips only an exact lower-case ending with something before it: run.kpf and run both lead
    // to run.ini, run.KPF to run.KPF.ini.
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".kpf") == 0)
        base.resize(base.size() - 4);
    std::string ini = base + ".ini";
    // A missing parameter file goes unreported. One that fails to load is only logged, and
    // errorText is cleared below so that its message does not outlive a successful Open.
    if (FILE* p = fopen(ini.c_str(), "rb")) {
        fclose(p);
        if (!ReadParams(ini.c_str()))
            zelDebugf("[zel] %.200s: parameters not used: %.200s", ini.c_str(), errorText);
    }
    errorText[0] = '\0';
    zelDebugf("[zel] stream %.200s: %zu frames", name, state->offsets.size());
    return true;
}

bool zelStreamImages::Close() {
    if (state->f) fclose(state->f);
    state->f = nullptr;
    state->offsets.clear();
    state->frames.clear();
    state->next = 0;
    frameNum = 0;
    return true;
}

// Moves relative to the frame read next, not the one last returned. With 10 frames and next at 5,
// -1 repeats the frame just read, 4 selects the final one, and 5 is refused with the position
// unchanged.
bool zelStreamImages::SkipFrame(int n) {
    long target = static_cast<long>(state->next) + n;
    if (!state->f || target < 0 || target >= static_cast<long>(state->offsets.size()))
        return false;
    state->next = static_cast<size_t>(target);
    frameNum = static_cast<int>(target);
    return true;
}

bool zelStreamImages::SetColor(bool l, bool r) {
    colorLeft = l;
    colorRight = r;
    return true;
}

zelStereoImage* zelStreamImages::GetImage(int) {
    State* s = state;
    if (!s->f || s->next >= s->offsets.size()) return nullptr;
    const kpf::FrameHeader& fh = s->frames[s->next];
    const int w = static_cast<int>(fh.width), h = static_cast<int>(fh.height);
    const size_t n = static_cast<size_t>(w) * h;
    s->raw.resize(2 * n);
    if (fseek(s->f, s->offsets[s->next] + kpf::kFrameHeaderBytes, SEEK_SET) != 0 ||
        fread(s->raw.data(), 1, 2 * n, s->f) != 2 * n) {
        // The file shrank under us: end the stream here.
        snprintf(errorText, sizeof errorText, "Stream read error at frame %zu", s->next + 1);
        // Cutting the index here makes next equal its size, so later calls return null without
        // reading, while earlier frames can still be reached through SkipFrame.
        s->offsets.resize(s->next);
        s->frames.resize(s->next);
        return nullptr;
    }
    ++s->next;
    frameNum = static_cast<int>(s->next);

    const bool rightFirst = (s->header.flags & kpf::kRightFirst) != 0;
    const uchar* leftSamples = s->raw.data() + (rightFirst ? 1 : 0);
    const uchar* rightSamples = s->raw.data() + (rightFirst ? 0 : 1);
    s->left.resize(n);
    s->right.resize(n);
    bool haveL = false, haveR = false, haveDisp = false;
    if (fh.kind == kpf::kDeviceGrey || fh.kind == kpf::kDeviceRggb) {
        // Byte 0 is the device's disparity, byte 1 its left image, whatever
        // the pair order of the file; the disparity also shows as the right image.
        const uchar* disp = s->raw.data();
        const uchar* img = s->raw.data() + 1;
        s->disparity.resize(n);
        // Quarter pixels become sixteenths: a byte of 10 is 2.5 pixels and gives 40, and the
        // largest, 255, gives 1020, which fits a short. 0 stands for none and becomes -1.
        for (size_t i = 0; i < n; ++i) {
            s->right[i] = disp[2 * i];
            s->disparity[i] = disp[2 * i] ? static_cast<short>(disp[2 * i] *
                                                               kpf::kDeviceDisparityScale)
                                          : short(-1);
        }
        if (fh.kind == kpf::kDeviceGrey) {
            for (size_t i = 0; i < n; ++i) s->left[i] = img[2 * i];
        } else {
            if (colorLeft) s->color.resize(4 * n);
            zelDemosaic(img, 2, w, h, BayerPhase::RGGB, s->left.data(),
                        colorLeft ? s->color.data() : nullptr);
            haveL = colorLeft;
        }
        haveDisp = true;
    } else if (fh.kind == ZEL_STREAM_GREY) {
        for (size_t i = 0; i < n; ++i) {
            s->left[i] = leftSamples[2 * i];
            s->right[i] = rightSamples[2 * i];
        }
    } else {
        // Any kind not handled above is decoded as BGGR, so a new kind needs its own branch before
        // this one.
        BayerPhase ph = fh.kind == ZEL_STREAM_RGGB ? BayerPhase::RGGB : BayerPhase::BGGR;
        if (colorLeft) s->color.resize(4 * n);
        if (colorRight) s->colorRight.resize(4 * n);
        zelDemosaic(leftSamples, 2, w, h, ph, s->left.data(), colorLeft ? s->color.data() : nullptr);
        zelDemosaic(rightSamples, 2, w, h, ph, s->right.data(),
                    colorRight ? s->colorRight.data() : nullptr);
        haveL = colorLeft;
        haveR = colorRight;
    }
    zelStereoImage& f = s->image;
    ip.width = w;
    ip.height = h;
    f.ip = ip;
    f.dp = dp;
    f.SetSP(&sp);
    // The colour vectors keep their contents from earlier frames, so the have flags decide whether
    // they are passed; otherwise a grey frame could show old colour. SetImages clears the
    // disparity flag, so SetDisparity has to follow it.
    f.SetImages(s->left.data(), s->right.data(), haveL ? s->color.data() : nullptr,
                haveR ? s->colorRight.data() : nullptr, nullptr, nullptr, false, false);
    if (haveDisp) f.SetDisparity(s->disparity.data());
    f.ImageToSP();
    f.RectToSP();
    f.DispToSP();
    Rectify();
    return &f;
}
