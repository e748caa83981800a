// What the frame-grabber plug-in offers its clients. Both builds of the
// plug-in export exactly these names, so a program runs with whichever
// build sits beside it.
//
// Each build defines getVideoObject, closeVideoObject and zelVideoIdent in
// its own sources; capDebug and capMessage are shared (grabber/common).
#pragma once
#include "zel.h"

// A debug hook: one text line, valid during the call only.
typedef void (*capDebugHook)(const char* line);

extern "C" {
// A new video source of this build's class on every call (no singleton);
// NULL when it cannot be made. Never throws.
ZEL_API zelVideoImages* getVideoObject();
// Releases nothing: the object stays usable until the process ends.
ZEL_API void closeVideoObject();
// Where the grabber's diagnostic lines go; NULL at load, set by clients.
ZEL_API extern capDebugHook capDebug;
// Identification text of the build ("HLM..." for the 1394 build).
ZEL_API extern const char* zelVideoIdent;
}

// Formats one diagnostic line (cut to 255 characters, no newline added)
// and hands it to capDebug when set. Lines start with the operation in
// square brackets, e.g. capMessage("[Open] %s", name). Outside text goes in
// as a "%s" argument, never as the format.
ZEL_API void capMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
