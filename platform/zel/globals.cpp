// Engine globals: version, error text, debug hook, SIMD check and sleep.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "clock.h"
#include "cpu_features.h"
#include "zel_internal.h"

namespace {
// -1: ask the CPU; 0 / 1: the answer a test forced.
int forcedSimd = -1;

int cpuHasSimd() { return zos::IsaRuns(zos::Isa::SSE2) ? 1 : 0; }
}  // namespace

extern "C" {
ZEL_API int zelHasMMX = cpuHasSimd();
ZEL_API int zelEngineVersion = 42;
ZEL_API char zelEngineSubVersion = 'a';
ZEL_API char zelError[256] = "";
ZEL_API zelDebugHook zelDebug = nullptr;
}

void zelDebugf(const char* fmt, ...) {
    if (!zelDebug) return;
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    zelDebug(line);
}

void zelSetError(const char* fmt, ...) {
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    memcpy(zelError, text, sizeof zelError);
    zelError[sizeof zelError - 1] = '\0';
    zelDebugf("[zel] %s", text);
}

// The viewer's MMX switch stores our answer in zelHasMMX, so the answer must
// come from the CPU (or a test), never from zelHasMMX itself.
int zelCheckMMX(bool report) {
    int answer = forcedSimd >= 0 ? forcedSimd : cpuHasSimd();
    if (report) zelDebugf("[zel] SIMD support: %s", answer ? "yes" : "no");
    return answer;
}

void zelForceMMX(int answer) { forcedSimd = answer < 0 ? -1 : (answer ? 1 : 0); }

void zelSleep(int ms) {
    if (ms > 0) zos::Sleep(static_cast<uint32_t>(ms));
}
