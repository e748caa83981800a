// Library data, the log sink and the bus entry point.
#include <cstdarg>
#include <cstdio>
#include <new>

#include "Lensbox.h"
#include "lensbox_testing.h"

extern "C" {
dSystem* dSys = nullptr;
dcamDebugHook dcamDebug = nullptr;
const char dcamVersion[] = "3.0e";
}

namespace {
// "No bus" is decided once per process.
bool busTried = false;
}  // namespace

void dcamMessage(const char* format, ...) {
    // Per thread, so that a stray line from another thread can never tear a
    // line being formatted (the capture threads themselves never log).
    thread_local char line[256];
    dcamDebugHook hook = dcamDebug;
    if (!hook || !format) return;
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    hook(line);
}

extern "C" dSystem* dSysInit(void) {
    if (!busTried) {
        busTried = true;
        dSys = new (std::nothrow) MSW_dSystem();
    }
    MSW_dSystem* bus = static_cast<MSW_dSystem*>(dSys);
    return bus && bus->busAvailable ? bus : nullptr;
}

void dcamShutdownForTests() {
    delete dSys;
    dSys = nullptr;
    busTried = false;
}
