// The disparity colour table shared by the image window and the 3D view:
// small disparities (far) dark red to blue, large ones (near) yellow to red,
// the last two entries black.
#pragma once
#include "zelExport.h"

extern "C" {
ZEL_API extern const unsigned char disparityPalette[256][3];
}
