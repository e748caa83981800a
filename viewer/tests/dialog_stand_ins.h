// Stand-ins for the dialogs of other modules, for the viewer's own tests:
// they record what the viewer asked for and open nothing.
#pragma once
#include "zel.h"

struct DialogRequests {
    int calibration = 0;
    int firmware = 0;
    int view3d = 0;
    zelVideoImages* firmwareVideo = nullptr;
    zelStereoImage* view3dFrame = nullptr;
};

// What the viewer asked for since the last reset.
DialogRequests& dialogRequests();
