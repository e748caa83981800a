// The pure rules behind the parameter panels: choice mappings, the odd-only
// correlation window, the on-device processing mode and the buffer-frame
// condition. No widgets, no globals.
#pragma once

// Size choice: 320x240 0, 640x480 1, 1280x960 2, 512x384 3, 1024x768 4,
// anything else 5 ("none").
int sizeItemForOutput(int width, int height);
// Size asked for by a Size item's text; unknown texts ("none" too) give 320x240.
void sizeForItem(const char* text, int* width, int* height);

// Frame choice: divisor 1, 2, 3 -> item 0, 1, 2; anything else -1 (keep).
int frameItemForDivisor(int divisor);
// Divisor of a Frame item's text; unknown texts give current.
int divisorForItem(const char* text, int current);

// Rate choice: 3, 7, 15, 30, 60 -> item 0..4; anything else -1 (keep).
int rateItemForRate(int rate);
// Rate of a Rate item's text; unknown texts give 15.
int rateForItem(const char* text);

// Odd-only correlation window: an even value moves on in the direction it
// came from (away from last). Returns the value to take.
int oddWindowSize(int last, int value);

// On-device processing mode: 4 with Function "Stereo", 3 with Warp on, else 1.
int deviceProcMode(bool stereoFunction, bool warpOn);

// Whether a matching parameter change also goes into the frame on screen:
// a buffer frame that is frozen, or the only frame of the buffer.
bool bufferFrameCondition(bool haveImage, int inputKind, int acqState, int bufferCount);
