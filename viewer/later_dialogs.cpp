// Stand-ins, replaced by the modules' own (strong) definitions when linked.
#include "later_dialogs.h"

#include "messages.h"

__attribute__((weak)) void openCalibDialog() {
    statusMessage("Calibration is not available in this build");
}

__attribute__((weak)) void showFirmwareParams(zelVideoImages*) {
    statusMessage("Firmware parameters are not available in this build");
}

__attribute__((weak)) void show3D(zelStereoImage*) {
    statusMessage("3D view is not available in this build");
}
