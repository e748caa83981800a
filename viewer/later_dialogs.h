// Dialogs the viewer opens but that live in their own modules: the
// calibration dialog, the device (firmware) dialog and the 3D point view.
// Until a module provides them, each says on the status line that it is not
// available in this build.
#pragma once
#include "zel.h"

void openCalibDialog();
void showFirmwareParams(zelVideoImages* video);
void show3D(zelStereoImage* frame);
