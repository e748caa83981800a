/*
 * Formats each message into a fixed stack buffer, then hands the finished text to the status line
 * when a main window is set and to the debug window when one is set.
 */
#include "messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "display_classes.h"
#include "statusLine.h"
#include "viewer_state.h"
#include "viewer_ui.h"

namespace {

void format(char* out, const char* fmt, va_list args) {
    // A null format gives an empty text, so the output is still a terminated string.
    if (!fmt) {
        out[0] = '\0';
        return;
    }
    std::vsnprintf(out, kMessageLength, fmt, args);
}

}  // namespace

void debugCallback(const char* text) {
    // Until a debug window is set the text is dropped, not queued.
    if (!debugWindow || !text) return;
    debugWindow->Print("%s", text);
    debugWindow->Bottom();
}

void statusMessage(const char* fmt, ...) {
    char text[kMessageLength];
    va_list args;
    va_start(args, fmt);
    format(text, fmt, args);
    va_end(args);
    if (mainUI) {
        int n = 0;
        const char* shown = statusLineText(text, &n);
        mainUI->statusOutput->value(shown, n);
    }
    debugCallback(text);
}

void debugMessage(const char* fmt, ...) {
    char text[kMessageLength];
    va_list args;
    va_start(args, fmt);
    format(text, fmt, args);
    va_end(args);
    debugCallback(text);
}
