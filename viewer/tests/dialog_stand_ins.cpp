/*
 * Counts each dialog request and keeps the last video object or frame passed with it, in one
 * static record shared by the whole test program. The reset functions here are empty and leave the
 * counts as they are.
 */
#include "dialog_stand_ins.h"

#include "calib_host.h"
#include "later_dialogs.h"

DialogRequests& dialogRequests() {
    static DialogRequests requests;
    return requests;
}

void openCalibDialog() { ++dialogRequests().calibration; }

// The viewer installs its host table before it opens the dialog.
void setCalibHost(const CalibHost&) {}

void showFirmwareParams(zelVideoImages* video) {
    ++dialogRequests().firmware;
    dialogRequests().firmwareVideo = video;
}

void show3D(zelStereoImage* frame) {
    ++dialogRequests().view3d;
    dialogRequests().view3dFrame = frame;
}

void resetCalibration() {}
void resetFirmwareParams() {}
void reset3DView() {}
