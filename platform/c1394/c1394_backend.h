// What a driver backend provides behind C1394Camera: one Port per camera
// object. The simulated bus (sim_bus.h) is the backend in use unless another
// one is installed with c1394::SetBackend before the first camera object is
// made (a backend over real IIDC hardware would be a second implementation).
#pragma once
#include <cstdint>
#include <memory>

union LARGE_INTEGER;
namespace zos {
class Event;
}

namespace c1394 {

// State of one IIDC feature as the driver reports it.
struct FeatureInfo {
    bool present = false, autoMode = false, manualMode = false, onePush = false;
    uint16_t min = 0, max = 0;
};

// One camera object's connection. Results follow C1394Result (0 = done).
// Acquisition calls (GetFrameEvent, AcquireImageEx, GetRawData) may run on
// another thread than the rest; an implementation must allow that.
class Port {
public:
    virtual ~Port() = default;
    virtual int RefreshCameraList() = 0;
    virtual int GetNumberCameras() = 0;
    virtual int GetNodeDescription(int node, char* buffer, int buflen) = 0;
    virtual int CheckLink() = 0;
    virtual int SelectCamera(int node) = 0;
    virtual int InitCamera(int reset) = 0;
    virtual int GetCameraUniqueID(uint32_t* low, uint32_t* high) = 0;
    virtual int Node() const = 0;

    virtual FeatureInfo GetFeature(int feature) = 0;
    virtual int SetFeatureAuto(int feature, bool on) = 0;
    virtual int SetFeatureValue(int feature, uint16_t first, uint16_t second) = 0;
    virtual int GetFeatureValue(int feature, uint16_t* first, uint16_t* second, bool* autoOn) = 0;

    virtual int SetVideoFormat(uint32_t f) = 0;
    virtual int SetVideoMode(uint32_t m) = 0;
    virtual int SetVideoFrameRate(uint32_t r) = 0;
    virtual int VideoFormat() const = 0;
    virtual int VideoMode() const = 0;
    virtual int VideoFrameRate() const = 0;

    virtual int StartImageAcquisition() = 0;
    virtual int StopImageAcquisition() = 0;
    virtual zos::Event* GetFrameEvent() = 0;
    virtual int AcquireImageEx(int dropStale, int* framesDropped) = 0;
    virtual unsigned char* GetRawData(uint32_t* length) = 0;

    virtual int ReadQuadlet(uint32_t address, uint32_t* value) = 0;
    virtual int WriteQuadlet(uint32_t address, uint32_t value) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual std::unique_ptr<Port> OpenPort() = 0;
};

// Installs b (the caller keeps it alive); nullptr restores the simulated bus.
void SetBackend(Backend* b);
Backend& CurrentBackend();

}  // namespace c1394
