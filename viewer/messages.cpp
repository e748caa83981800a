#include "messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "display_classes.h"
#include "viewer_state.h"
#include "viewer_ui.h"

namespace {

void format(char* out, const char* fmt, va_list args) {
    if (!fmt) {
        out[0] = '\0';
        return;
    }
    std::vsnprintf(out, kMessageLength, fmt, args);
}

// The one-line status output draws a line break as "^J": it shows a text
// without its trailing line breaks; the debug window gets the whole text.
int statusLineLength(const char* text) {
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
    return int(n);
}

}  // namespace

void debugCallback(const char* text) {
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
    if (mainUI) mainUI->statusOutput->value(text, statusLineLength(text));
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
