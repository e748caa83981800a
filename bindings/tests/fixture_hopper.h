// A stand-in plug-in for the bindle tests: it exports what the grabber
// plug-in exports, under the plug-in's library name, and serves a synthetic
// frame whose every pixel can be told apart. The tests steer it through
// fixtureControl(): what each slot answers, how many frames arrive before a
// time-out, and which planes a frame carries.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "zel.h"

struct FixtureControl {
    // getVideoObject answers NULL while set.
    bool createFails = false;
    int created = 0;

    // What the slots answer.
    bool openResult = true, closeResult = true, readParamsResult = true;
    bool setSizeResult = true, setRateResult = true, setFrameDivResult = true;
    bool startResult = true, stopResult = true, setColorResult = true;
    bool setRectReturns = true;  // the state SetRect reports

    // Calls and their arguments as the source saw them.
    int opens = 0, closes = 0, starts = 0, stops = 0;
    const char* openSerial = reinterpret_cast<const char*>(1);
    std::string paramFile;
    int sizeW = 0, sizeH = 0, rate = 0, frameDiv = 0;
    int rectRequests = 0;
    bool rectOn = false;
    int colorCalls = 0;
    bool colorL = false, colorR = false;
    int lastTimeout = 0;

    // Frames: width x height, planes as asked; framesLeft < 0 never runs out.
    int width = 12, height = 10;
    bool withColorLeft = false, withColorRight = false, withDisparity = false;
    double gamma = 0.85;  // of the frame's image parameters
    int framesLeft = -1;
    int framesServed = 0;
    // Runs after a frame is made and before it is handed out.
    std::function<void(int frameNumber)> onFrame;

    // The planes of the last frame (row-major, as the frame carries them).
    std::vector<unsigned char> left, right, color, colorRight;
    std::vector<short> disparity;
};

ZEL_API FixtureControl& fixtureControl();
// Back to the defaults above (the source objects made so far stay alive).
ZEL_API void fixtureReset();

// The pixel values of the synthetic frame.
inline unsigned char FixtureGrey(int r, int c, int w) { return (unsigned char)((r * w + c + 1) & 0xFF); }
inline unsigned char FixtureRightGrey(int r, int c, int w) { return (unsigned char)(255 - FixtureGrey(r, c, w)); }
inline unsigned char FixtureColor(int r, int c, int w, int channel, bool rightCam) {
    const int v = r * w + c;
    const int base = rightCam ? 101 : 0;
    return (unsigned char)((base + v * (channel + 1) + 37 * channel) & 0xFF);
}
inline short FixtureDisparity(int r, int c) { return (short)((r - c) * 37 - 5); }
