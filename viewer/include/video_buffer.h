// The video buffer: an in-memory ring of up to 4000 stereo frames that
// records the live input and plays it back as an input of its own.
#pragma once
#include "zel.h"

constexpr int kBufferSlots = 4000;
constexpr int kDefaultBufferSize = 200;

// The ring's values (held in the viewer's state, viewer_state.h).
extern zelStereoImage* (&bufferImages)[kBufferSlots];
extern int& bufferSize;     // allocated slots
extern int& bufferCount;    // valid frames, at most bufferSize
extern int& bufferPos;      // last recorded or last shown slot
extern bool& bufferRecord;  // recording on (mirrors the Record button)
// Both image windows save every processed frame as numbered BMP files.
extern bool& continuousSave;

// Start-up: position 0, count 0 and size fresh slots (1..4000).
void initBuffer(int size = kDefaultBufferSize);
// Frees every slot (tests and shutdown); clears currentImage when it is one.
void releaseBuffer();
// Puts a new frame into slot (which must be allocated); the old slot image is
// released, and currentImage with it when it showed that image.
bool replaceBufferSlot(int slot, zelStereoImage* frame);

// After each processed and drawn frame newly taken from its source.
void recordFrame();
// Brings the Buffer window in line with the globals.
void updateBuffer();
