// One pass of FLTK event handling for programs that run their own loop.
#pragma once
#include "zelExport.h"

extern "C" {
// Non-zero while a window is shown.
ZEL_API int fltk_check();
}
