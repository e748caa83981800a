// The parameter panels: refresh operations that pull the video object's and
// the current source's settings into the widgets, and the start-up
// capability set-up. The widget callbacks are in callbacks.h.
#pragma once
#include "zel.h"

// Rectification state last reported by the source (the "Warp" button).
// Both are held in the viewer's state (viewer_state.h).
extern bool& warpOn;
// The Window counter's last accepted value.
extern int& lastWindowSize;

void updateColor();
void updateFrame();
void updateRate();
void updateWarp();
void updateSize();
void updateSubwindow();
void updateExposure();
void updateVideoParams();
void updateStreamCounter();
void updateParams();
void centerSubimage();
void updateProcMode();
// Once at start-up, from the video object as the plug-in created it.
void startupCapabilities();

// Installs a stereo parameter block in the video and file sources and
// switches rectification on. The block is copied; the caller keeps it.
ZEL_API void applyRectParams(zelSP* params);

