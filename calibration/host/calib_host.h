// What the calibration dialog needs of the program it runs in: the message
// routes, one pass of event handling, the debug window, the file chooser with
// its start folder and name rules, the frame on screen, and the hand-over of
// a stereo parameter block to the program's sources. The dialog reaches the
// program only through this table; the program installs its own before it
// opens the dialog. Until then texts go to standard output and the rest does
// nothing.
#pragma once
#include <cstddef>

struct zelSP;
struct zelStereoImage;

struct CalibHost {
    // Status line and debug window; debug window only. The text is shown as
    // it is, not used as a format.
    void (*status)(const char* text);
    void (*debug)(const char* text);
    // One pass of UI event handling.
    void (*pumpEvents)();
    void (*showDebugWindow)();
    // A file chosen from the program's start folder; NULL when cancelled.
    const char* (*chooseFile)(const char* message, const char* pattern);
    // Called with every name the dialog's file commands choose.
    void (*fileNameHook)(const char* name);
    // The name of a parameter file for a chosen name (the ".ini" rule);
    // false, and out empty, when the name does not fit.
    bool (*parameterFileName)(const char* chosen, char* out, size_t capacity);
    // The frame on screen, or NULL.
    zelStereoImage* (*currentImage)();
    // Hands a parameter block to the program's sources.
    void (*applyRectParams)(zelSP* params);
};

// Installs the program's table; entries left NULL keep their defaults.
void setCalibHost(const CalibHost& host);
const CalibHost& calibHost();

// Formatted texts through the table's status and debug routes.
void calibStatus(const char* format, ...) __attribute__((format(printf, 1, 2)));
void calibDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
