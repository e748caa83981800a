/*
 * Handles FLTK's pending events without waiting; returns 0 once no window is shown.
 */
#include "fltk_check.h"

#include <FL/Fl.H>

int fltk_check() { return Fl::check(); }
