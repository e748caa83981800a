// Dialogs the viewer opens but that live in their own modules: the
// calibration dialog (calibration/), the device (firmware) dialog
// (viewer/device/) and the 3D point view (viewer/view3d/). The program links
// all three; the viewer's own tests link stand-ins that record the request.
#pragma once
#include "zel.h"

void openCalibDialog();
// Gives the calibration dialog the viewer's services (calib_host.cpp); the
// calibration module's setCalibHost receives them. Done at start-up.
void installCalibHost();
void showFirmwareParams(zelVideoImages* video);
void show3D(zelStereoImage* frame);
// For tests: free each dialog's window and forget its state, as a fresh run
// would see it. resetViewerState() calls all three.
void resetCalibration();
void resetFirmwareParams();
void reset3DView();
