// The stand-in plug-in's source class and exports.
#include "fixture_hopper.h"

#include <cstdio>
#include <cstdlib>

#include "hopper.h"

namespace {

// Implements a scripted video source behind the exports getVideoObject and closeVideoObject. The
// overrides of FixtureVideo write their arguments and call counts into one shared control record
// and answer with the results a test has put there. GetImage builds a new synthetic frame from
// that same record, so a changed size or plane choice shows from the next frame on. The record is
// file-wide, so all sources made here share it.
FixtureControl control;

// Calls that happen as a process ends cannot be seen by the process itself:
// with BINDLE_FIXTURE_LOG set, they are also appended to that file.
void Log(const char* what) {
    if (const char* name = std::getenv("BINDLE_FIXTURE_LOG")) {
        if (FILE* f = std::fopen(name, "a")) {
            std::fprintf(f, "%s\n", what);
            std::fclose(f);
        }
    }
}

class FixtureVideo : public zelVideoImages {
public:
    using zelVideoImages::Open;
    using zelVideoImages::ReadParams;
    bool Open(const char* serial) override {
        ++control.opens;
        // Keeps the pointer, not a copy of the text, so a null serial can be told apart from the
        // marker value the field starts with.
        control.openSerial = serial;
        return control.openResult;
    }
    bool Close() override {
        ++control.closes;
        Log("Close");
        return control.closeResult;
    }
    bool ReadParams(const char* file) override {
        // Null becomes an empty string, because a std::string must not be assigned from a null
        // pointer.
        control.paramFile = file ? file : "";
        return control.readParamsResult;
    }
    bool SetSize(int w, int h) override {
        control.sizeW = w;
        control.sizeH = h;
        return control.setSizeResult;
    }
    bool SetRate(int fps) override {
        control.rate = fps;
        return control.setRateResult;
    }
    bool SetFrameDiv(int d) override {
        control.frameDiv = d;
        return control.setFrameDivResult;
    }
    bool Start() override {
        ++control.starts;
        return control.startResult;
    }
    bool Stop() override {
        ++control.stops;
        Log("Stop");
        return control.stopResult;
    }
    bool SetRect(bool on) override {
        ++control.rectRequests;
        control.rectOn = on;
        return control.setRectReturns;
    }
    bool SetColor(bool l, bool r) override {
        ++control.colorCalls;
        control.colorL = l;
        control.colorR = r;
        return control.setColorResult;
    }
    zelStereoImage* GetImage(int timeout) override {
        control.lastTimeout = timeout;
        // Zero acts as a time-out, but returns at once. A negative count is not lowered and serves
        // without end, while 2 gives two frames and then nulls.
        if (control.framesLeft == 0) return nullptr;
        if (control.framesLeft > 0) --control.framesLeft;
        MakeFrame();
        ++control.framesServed;
        // The count is already raised, so the first frame reports 1. The frame points at the
        // planes by now, so the hook may change pixels in place but must not resize the vectors.
        if (control.onFrame) control.onFrame(control.framesServed);
        return stereoImage;
    }

private:
    void MakeFrame() {
        FixtureControl& c = control;
        const int w = c.width, h = c.height;
        const size_t n = static_cast<size_t>(w) * h;
        c.left.assign(n, 0);
        c.right.assign(n, 0);
        c.color.assign(4 * n, 0);
        c.colorRight.assign(4 * n, 0);
        c.disparity.assign(n, 0);
        for (int r = 0; r < h; ++r)
            for (int col = 0; col < w; ++col) {
                // Row-major index: row 2, column 3 at width 12 gives 27, where left holds 28 and
                // right 227.
                const size_t i = static_cast<size_t>(r) * w + col;
                c.left[i] = FixtureGrey(r, col, w);
                c.right[i] = FixtureRightGrey(r, col, w);
                for (int ch = 0; ch < 3; ++ch) {
                    c.color[4 * i + ch] = FixtureColor(r, col, w, ch, false);
                    c.colorRight[4 * i + ch] = FixtureColor(r, col, w, ch, true);
                }
                c.color[4 * i + 3] = c.colorRight[4 * i + 3] = 0xEE;
                c.disparity[i] = FixtureDisparity(r, col);
            }
        zelStereoImage* f = stereoImage;
        f->ip.width = f->ip.windowWidth = w;
        f->ip.height = f->ip.windowHeight = h;
        f->ip.gamma = c.gamma;
        // All planes are filled either way; a null pointer is what tells the reader that a colour
        // plane is absent.
        f->SetImages(c.left.data(), c.right.data(),
                     c.withColorLeft ? c.color.data() : nullptr,
                     c.withColorRight ? c.colorRight.data() : nullptr);
        if (c.withDisparity) f->SetDisparity(c.disparity.data());
    }
};

}  // namespace

FixtureControl& fixtureControl() { return control; }

// Also replaces the plane vectors, so pixel pointers in a frame served earlier must not be used
// afterwards.
void fixtureReset() { control = FixtureControl{}; }

extern "C" {

capDebugHook capDebug = nullptr;
const char* zelVideoIdent = "Fixture Interface";

zelVideoImages* getVideoObject() {
    if (control.createFails) return nullptr;
    ++control.created;
    return new FixtureVideo();
}

void closeVideoObject() {}

}  // extern "C"
