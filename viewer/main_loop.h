// The polling main loop on the GUI thread and its per-frame step: get a
// frame, process it, draw it, record it.
#pragma once

// Milliseconds the loop rests when no frame comes, and between paced frames
// of buffer playback and freeze.
constexpr int kLoopSleepMs = 30;
// Milliseconds a source is given for one frame.
constexpr int kFrameTimeoutMs = 400;

// Runs until an exit command (result 1) or until every window is closed (0).
int mainLoop();
void frameStep();
bool getNextImage();
void processImage(int function);
void displayImages();
// One pass of event handling; true when no window is shown any more.
bool checkWindowsClosed();
void showFrameRate(double rate);
// All of the viewer's waiting goes through the platform clock.
void viewerSleep(int ms);
// Drops to input None and single mode after the source gave up.
void fallBackToNone();
