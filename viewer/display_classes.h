// The display library's classes the viewer builds on: the image window, the
// value label, the debug window and the one-pass event check.
#pragma once
#include "zelDisplay.h"
