// The 1394 camera driver as the camera library uses it: one C1394Camera per
// bus client (the bus object, and one per camera, replaced at every probe) and
// one C1394CameraControl per IIDC feature of the selected node.
//
// The classes only forward to a driver backend (c1394_backend.h). The backend
// built here is the simulated bus of sim_bus.h; a backend over real IIDC
// hardware can be installed later without touching any caller.
//
// Results: 0 is success everywhere. Refusals and failures are positive
// (C1394Result), never negative, so a caller that tests "> 0" and one that
// tests "!= 0" agree. The only negative value is RefreshCameraList's -1,
// which means that there is no 1394 bus at all.
#pragma once
#include <cstdint>
#include <memory>

namespace zos {
class Event;
}
namespace c1394 {
class Port;
}

// The 64-bit unique ID in its two 32-bit halves, as the driver gives it.
union LARGE_INTEGER {
    struct {
        uint32_t LowPart;
        uint32_t HighPart;
    } u;
    uint64_t QuadPart;
};

// IIDC feature numbers as the driver counts them.
enum CAMERA_FEATURE {
    FEATURE_BRIGHTNESS = 0,
    FEATURE_AUTO_EXPOSURE = 1,  // the exposure control
    FEATURE_SHARPNESS = 2,
    FEATURE_WHITE_BALANCE = 3,
    FEATURE_HUE = 4,
    FEATURE_SATURATION = 5,
    FEATURE_GAMMA = 6,
    FEATURE_SHUTTER = 7,
    FEATURE_GAIN = 8,
    FEATURE_IRIS = 9,
    FEATURE_FOCUS = 10,
    FEATURE_TEMPERATURE = 11,
    FEATURE_TRIGGER_MODE = 12,
    FEATURE_ZOOM = 13,
    FEATURE_PAN = 14,
    FEATURE_TILT = 15,
    FEATURE_OPTICAL_FILTER = 16,
    FEATURE_CAPTURE_SIZE = 17,
    FEATURE_CAPTURE_QUALITY = 18,
    FEATURE_INVALID_FEATURE = 19
};
constexpr int C1394_FEATURE_COUNT = 19;

// Results of the driver operations.
enum C1394Result : int {
    CAM_SUCCESS = 0,
    CAM_ERROR = 1,                     // unspecified failure
    CAM_ERROR_NOT_INITIALIZED = 2,     // no node selected
    CAM_ERROR_INVALID_VIDEO_SETTINGS = 3,  // format, mode or rate refused
    CAM_ERROR_BUSY = 4,                // acquisition running / device busy
    CAM_ERROR_NO_FRAME = 5,            // AcquireImageEx: nothing new to take
    CAM_ERROR_NOT_CONNECTED = 6,       // node gone or link down
    CAM_ERROR_BAD_ARGUMENT = 7,
    CAM_ERROR_TRANSACTION = 8,         // quadlet transaction failed
    CAM_ERROR_NOT_STREAMING = 9
};
constexpr int CAM_NO_BUS = -1;  // RefreshCameraList only

// Node descriptions are at most this long, terminator included.
constexpr int C1394_DESCRIPTION_MAX = 1024;

class C1394Camera;

// One IIDC feature of the node its camera object has selected. Owned by that
// camera object and valid as long as it lives.
class C1394CameraControl {
public:
    bool HasPresence();
    bool HasAutoMode();
    bool HasManualMode();
    bool HasOnePush();
    // Always writes both outputs (0 when the feature is absent). 0 = done.
    int GetRange(uint16_t* min, uint16_t* max);
    int SetAutoMode(int on);
    // second is used by White_Balance only.
    int SetValue(uint16_t first, uint16_t second = 0);
    // Current setting (both outputs always written). 0 = done.
    int GetValue(uint16_t* first, uint16_t* second);
    bool StatusAutoMode();
    int Feature() const { return feature_; }

private:
    friend class C1394Camera;
    C1394CameraControl(C1394Camera* owner, int feature) : owner_(owner), feature_(feature) {}
    C1394Camera* owner_;
    int feature_;
};

class C1394Camera {
public:
    C1394Camera();
    ~C1394Camera();
    C1394Camera(const C1394Camera&) = delete;
    C1394Camera& operator=(const C1394Camera&) = delete;

    // --- bus and node access ---
    // Scans the bus: CAM_NO_BUS (-1) without a bus, else 0. Every object sees
    // the same node list; a fresh object may SelectCamera without a refresh.
    int RefreshCameraList();
    int GetNumberCameras();
    // The node's description, always NUL-terminated within buflen. 0 = done;
    // a bad node or buffer gives a positive result and (buflen > 0) "".
    int GetNodeDescription(int node, char* buffer, int buflen);
    // 0 when the selected node is reachable.
    int CheckLink();
    int SelectCamera(int node);
    int InitCamera(int reset = 0);
    // Both halves always written (0 without a node).
    int GetCameraUniqueID(LARGE_INTEGER* id);
    int GetNode() const;

    // --- features ---
    // The feature's control object (NULL for a number outside the table).
    C1394CameraControl* GetCameraControl(CAMERA_FEATURE feature);

    // --- video format (> 0 = refused) ---
    int SetVideoFormat(uint32_t format);
    int SetVideoMode(uint32_t mode);
    int SetVideoFrameRate(uint32_t rate);
    int GetVideoFormat() const;
    int GetVideoMode() const;
    int GetVideoFrameRate() const;

    // --- acquisition ---
    int StartImageAcquisition();
    int StopImageAcquisition();
    // Auto-reset event, set once for every frame that becomes ready.
    zos::Event* GetFrameEvent();
    // Takes the newest ready frame: 0 = a frame was taken. framesDropped (may
    // be NULL) counts ready frames replaced before they were taken.
    int AcquireImageEx(int dropStale = 0, int* framesDropped = nullptr);
    // The taken frame's bytes, valid until the next AcquireImageEx, Stop or
    // destruction; afterwards the memory is overwritten with a poison pattern.
    // length (may be NULL) receives the bytes actually delivered, which are
    // fewer than the mode's frame size for a short frame. NULL before any frame.
    unsigned char* GetRawData(uint32_t* length);

    // --- registers (low 32 bits of the node's address; 0 = done) ---
    int ReadQuadlet(uint32_t address, uint32_t* value);
    int WriteQuadlet(uint32_t address, uint32_t value);

    // The backend connection (for the controls).
    c1394::Port& port() { return *port_; }

private:
    std::unique_ptr<c1394::Port> port_;
    std::unique_ptr<C1394CameraControl> controls_[C1394_FEATURE_COUNT];
};
