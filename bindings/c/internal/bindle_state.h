// The module state behind the c_zel functions: one source, one processor,
// the current frame and the debug window of a running display loop.
#pragma once
#include "zel.h"

class zelDebugWin;

namespace bindle {

struct State {
    zelVideoImages* source = nullptr;
    zelStereoProcess* process = nullptr;
    zelStereoImage* image = nullptr;
    zelDebugWin* debugWin = nullptr;
};

ZEL_API State& state();

// Forgets the source, processor and frame without closing or freeing them,
// as a fresh load of the library would see it. For test programs that run
// several scenarios in one process; never called by the library itself.
ZEL_API void ResetStateForTests();

}  // namespace bindle
