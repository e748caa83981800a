#include <cstdarg>
#include <cstdio>

#include "hopper.h"

capDebugHook capDebug = nullptr;

void capMessage(const char* format, ...) {
    // Read the hook once: a client may swap it between lines.
    capDebugHook hook = capDebug;
    if (!hook || !format) return;
    char line[256];  // lines are cut at 255 characters
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0) return;
    hook(line);
}
