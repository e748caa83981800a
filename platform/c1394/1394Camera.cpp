/*
 * Puts the driver's camera interface on top of a backend port. Each camera object opens its own
 * port from the backend current at construction, and its feature controls reach that same port
 * through their owner, so they act on whichever node the camera has selected. Most calls pass
 * straight through with the port's result unchanged. The rest add null checks, default outputs or
 * a bounds check. No lock is taken here, so calls from several threads rely on the port's own
 * locking.
 */
#include "1394Camera.h"

#include "c1394_backend.h"

// ---------------------------------------------------------------------------
// C1394CameraControl
// ---------------------------------------------------------------------------
bool C1394CameraControl::HasPresence() { return owner_->port().GetFeature(feature_).present; }
bool C1394CameraControl::HasAutoMode() { return owner_->port().GetFeature(feature_).autoMode; }
bool C1394CameraControl::HasManualMode() { return owner_->port().GetFeature(feature_).manualMode; }
bool C1394CameraControl::HasOnePush() { return owner_->port().GetFeature(feature_).onePush; }

// One feature snapshot supplies presence and both limits, so they agree with each other. Test the
// result, since 0..0 alone does not prove absence.
int C1394CameraControl::GetRange(uint16_t* min, uint16_t* max) {
    c1394::FeatureInfo f = owner_->port().GetFeature(feature_);
    if (min) *min = f.present ? f.min : 0;
    if (max) *max = f.present ? f.max : 0;
    return f.present ? CAM_SUCCESS : CAM_ERROR;
}

int C1394CameraControl::SetAutoMode(int on) { return owner_->port().SetFeatureAuto(feature_, on != 0); }

int C1394CameraControl::SetValue(uint16_t first, uint16_t second) {
    return owner_->port().SetFeatureValue(feature_, first, second);
}

// The locals start at 0, so a port that fails without writing still yields defined outputs.
int C1394CameraControl::GetValue(uint16_t* first, uint16_t* second) {
    uint16_t a = 0, b = 0;
    bool autoOn = false;
    int r = owner_->port().GetFeatureValue(feature_, &a, &b, &autoOn);
    if (first) *first = a;
    if (second) *second = b;
    return r;
}

// The port's result is dropped: a failed read that leaves autoOn untouched reports false.
bool C1394CameraControl::StatusAutoMode() {
    uint16_t a, b;
    bool autoOn = false;
    owner_->port().GetFeatureValue(feature_, &a, &b, &autoOn);
    return autoOn;
}

// ---------------------------------------------------------------------------
// C1394Camera
// ---------------------------------------------------------------------------
C1394Camera::C1394Camera() : port_(c1394::CurrentBackend().OpenPort()) {
    // The index doubles as the feature number, which GetCameraControl relies on. Plain new is
    // needed because the constructor is private and open to this class as a friend, not to
    // std::make_unique.
    for (int f = 0; f < C1394_FEATURE_COUNT; ++f)
        controls_[f].reset(new C1394CameraControl(this, f));
}

// Defined here because destroying port_ needs the complete Port type, which the public header only
// forward-declares.
C1394Camera::~C1394Camera() = default;

int C1394Camera::RefreshCameraList() { return port_->RefreshCameraList(); }
int C1394Camera::GetNumberCameras() { return port_->GetNumberCameras(); }

int C1394Camera::GetNodeDescription(int node, char* buffer, int buflen) {
    if (!buffer || buflen <= 0) return CAM_ERROR_BAD_ARGUMENT;
    // Gives an empty text if the port fails without writing.
    buffer[0] = '\0';
    int r = port_->GetNodeDescription(node, buffer, buflen);
    buffer[buflen - 1] = '\0';  // whatever the backend did, the text ends in the buffer
    return r;
}

int C1394Camera::CheckLink() { return port_->CheckLink(); }
int C1394Camera::SelectCamera(int node) { return port_->SelectCamera(node); }
int C1394Camera::InitCamera(int reset) { return port_->InitCamera(reset); }

int C1394Camera::GetCameraUniqueID(LARGE_INTEGER* id) {
    uint32_t low = 0, high = 0;
    int r = port_->GetCameraUniqueID(&low, &high);
    // A null id still runs the query and returns its result.
    if (id) {
        id->u.LowPart = low;
        id->u.HighPart = high;
    }
    return r;
}

int C1394Camera::GetNode() const { return port_->Node(); }

C1394CameraControl* C1394Camera::GetCameraControl(CAMERA_FEATURE feature) {
    int f = static_cast<int>(feature);
    // Accepts 0 to 18; FEATURE_INVALID_FEATURE (19) equals the count and so gives nullptr.
    if (f < 0 || f >= C1394_FEATURE_COUNT) return nullptr;
    return controls_[f].get();
}

int C1394Camera::SetVideoFormat(uint32_t format) { return port_->SetVideoFormat(format); }
int C1394Camera::SetVideoMode(uint32_t mode) { return port_->SetVideoMode(mode); }
int C1394Camera::SetVideoFrameRate(uint32_t rate) { return port_->SetVideoFrameRate(rate); }
int C1394Camera::GetVideoFormat() const { return port_->VideoFormat(); }
int C1394Camera::GetVideoMode() const { return port_->VideoMode(); }
int C1394Camera::GetVideoFrameRate() const { return port_->VideoFrameRate(); }

int C1394Camera::StartImageAcquisition() { return port_->StartImageAcquisition(); }
int C1394Camera::StopImageAcquisition() { return port_->StopImageAcquisition(); }
zos::Event* C1394Camera::GetFrameEvent() { return port_->GetFrameEvent(); }
int C1394Camera::AcquireImageEx(int dropStale, int* framesDropped) {
    return port_->AcquireImageEx(dropStale, framesDropped);
}
unsigned char* C1394Camera::GetRawData(uint32_t* length) { return port_->GetRawData(length); }

int C1394Camera::ReadQuadlet(uint32_t address, uint32_t* value) {
    if (!value) return CAM_ERROR_BAD_ARGUMENT;
    return port_->ReadQuadlet(address, value);
}
int C1394Camera::WriteQuadlet(uint32_t address, uint32_t value) { return port_->WriteQuadlet(address, value); }
