// Message routes of the viewer: the main window's status line and the debug
// window. A text is formatted once and then passed on as data, so a '%' in a
// file or device name reaches the windows unchanged.
#pragma once
#include "zelExport.h"

constexpr int kMessageLength = 256;   // texts are cut to 255 characters

// Status line and debug window.
ZEL_API void statusMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Debug window only.
void debugMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The sink installed into the engine's and the grabber's debug hooks.
void debugCallback(const char* text);
