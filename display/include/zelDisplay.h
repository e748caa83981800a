// Everything the display library offers.
#pragma once
#include "disparityPalette.h"
#include "fltk_check.h"
#include "zelDebugWin.h"
#include "zelValueLabel.h"
#include "zelWindow.h"
