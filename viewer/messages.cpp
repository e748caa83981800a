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
// without the line breaks at its ends; the debug window gets the whole text.
const char* statusLineText(const char* text, int* length) {
    while (*text == '\n' || *text == '\r') ++text;
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
    *length = int(n);
    return text;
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
