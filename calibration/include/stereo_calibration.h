// A stereo calibration from the pair store to the solver's result, without
// a window: it selects the pairs whose views hold the target's corners,
// sets the solver up, hands it the left and then the right views (writing
// "ptsleft.txt" and "ptsright.txt" in the current folder as it goes), and
// calibrates the left camera, the right camera and the pair. What it has
// to say, and the halt checks after each camera, go through the caller's
// hooks.
#pragma once
#include <memory>

#include "calib_object.h"
#include "tessel.h"

// The solver's arrays, released by the solver's own destroy function.
struct MxArrayDeleter {
    void operator()(mxArray* a) const {
        if (a) mxDestroyArray(a);
    }
};
using MxArrayPtr = std::unique_ptr<mxArray, MxArrayDeleter>;

struct StereoCalibOptions {
    int squaresX = 9, squaresY = 7;   // squares of the printed target
    int squareSize = 27;
    bool kappa2Fixed = false, kappa3Fixed = true, tauFixed = true;
    bool fixedAspect = false, zeroDisparity = true;
};

struct StereoCalibHooks {
    // A message of the command: shown, then one pass of event handling.
    void (*message)(const char* text) = nullptr;
    // A line for the status line and the debug window only.
    void (*status)(const char* text) = nullptr;
    // The run flag: set when the cameras' calibration starts, read at the two
    // halt checks (cleared from outside to halt), cleared at the end.
    void (*setRunning)(bool running) = nullptr;
    bool (*running)() = nullptr;
};

enum class StereoCalibOutcome { TooFewPairs, Halted, Calibrated };

struct StereoCalibResult {
    StereoCalibOutcome outcome = StereoCalibOutcome::TooFewPairs;
    int pairs = 0;          // pairs handed to the solver
    int width = 0, height = 0;
};

// Runs the calibration over the kCalibPairs pairs of `pairs` (the raw pair
// store) and the views' corners. A pair takes part when both its views hold
// exactly the target model's corner count and its images have the size of
// the last present pair; five are needed.
StereoCalibResult runStereoCalibration(const CalibPair* pairs, const StereoCalibOptions& options,
                                       const StereoCalibHooks& hooks);
