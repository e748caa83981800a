// The table of the program's services and the defaults it starts with.
#include "calib_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Keeps one table of function pointers through which the calibration code reaches its host
// program, starting with defaults that print a line, do nothing or return null. setCalibHost
// rebuilds the table from those defaults and lays the caller's non-null entries over them, so no
// slot handled here ends up null. calibStatus and calibDebug format their text and hand it to the
// matching entry.
void PrintLine(const char* text) { printf("%s\n", text ? text : ""); }
void Nothing() {}
const char* NoFile(const char*, const char*) { return nullptr; }
void NoHook(const char*) {}
bool NameAsChosen(const char* chosen, char* out, size_t capacity) {
    if (capacity == 0) return false;
    const int n = snprintf(out, capacity, "%s", chosen ? chosen : "");
    // A name that doesn't fit with its terminator gives false and an empty string, not a cut name:
    // with capacity 4, "abc" passes and "abcd" is refused.
    if (n < 0 || size_t(n) >= capacity) {
        out[0] = '\0';
        return false;
    }
    return true;
}
zelStereoImage* NoImage() { return nullptr; }
void NoParams(zelSP*) {}

CalibHost Defaults() {
    CalibHost h;
    h.status = PrintLine;
    h.debug = PrintLine;
    h.pumpEvents = Nothing;
    h.showDebugWindow = Nothing;
    h.chooseFile = NoFile;
    h.fileNameHook = NoHook;
    h.parameterFileName = NameAsChosen;
    h.currentImage = NoImage;
    h.applyRectParams = NoParams;
    return h;
}

CalibHost host = Defaults();

template <typename F>
void Take(F& into, F from) {
    if (from) into = from;
}

void Route(void (*to)(const char*), const char* format, va_list args) {
    // Longer text is cut to 255 characters. The buffer ends with this call, so a receiver that
    // keeps the text must copy it.
    char text[256];
    vsnprintf(text, sizeof text, format, args);
    to(text);
}

}  // namespace

void setCalibHost(const CalibHost& h) {
    // Without this restart, an entry left null in h would keep the function of an earlier caller.
    host = Defaults();
    Take(host.status, h.status);
    Take(host.debug, h.debug);
    Take(host.pumpEvents, h.pumpEvents);
    Take(host.showDebugWindow, h.showDebugWindow);
    Take(host.chooseFile, h.chooseFile);
    Take(host.fileNameHook, h.fileNameHook);
    Take(host.parameterFileName, h.parameterFileName);
    Take(host.currentImage, h.currentImage);
    Take(host.applyRectParams, h.applyRectParams);
}

const CalibHost& calibHost() { return host; }

void calibStatus(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Route(host.status, format, args);
    va_end(args);
}

void calibDebug(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Route(host.debug, format, args);
    va_end(args);
}
