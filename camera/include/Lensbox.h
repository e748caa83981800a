// Lensbox: access to the maker's 1394 stereo heads.
//
// dSysInit() opens the bus once per process and returns it (NULL when there
// is no bus, for good). The bus recognises the maker's devices, names them and
// hands out one cached camera object per device. Clients (the grabber, the
// viewer's device dialog) work through the virtual operations of dSystem and
// Lensbox and read and write the public data members directly, so the order
// of both is a contract.
//
// Quadlets, register addresses, unique-ID halves and ticks are 32-bit.
// All calls of a camera come from one client thread; the library's own
// capture threads never log.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "sync.h"
#include "thread.h"
#include "zelExport.h"
#include "zelTypes.h"

class C1394Camera;  // the 1394 driver's camera object
class Lensbox;
class MSW_Lensbox;

// Image size, pixel type and frame rate of a camera format (values are part
// of the contract).
enum dISIZE {
    dISIZE_640x480 = 0,
    dISIZE_320x240 = 1,
    dISIZE_512x384 = 3,
    dISIZE_1024x768 = 4,
    dISIZE_1280x960 = 5
};

enum dITYPE {
    dITYPE_MONO = 0,
    dITYPE_COLOR = 1,
    dITYPE_YUV422 = 2,
    dITYPE_YUV411 = 3,
    dITYPE_RAW = 4
};

enum dISPEED {
    dISPEED_30 = 0,
    dISPEED_60 = 1,
    dISPEED_15 = 2,
    dISPEED_7_5 = 4,
    dISPEED_3_75 = 6
};

// A diagnostic line; the text is valid during the call only.
typedef void (*dcamDebugHook)(const char* line);

// ---------------------------------------------------------------------------
// The camera bus
// ---------------------------------------------------------------------------
class ZEL_API dSystem {
public:
    virtual ~dSystem();
    virtual bool Reset() = 0;                  // rescan the bus
    virtual int NumCameras() = 0;
    virtual char** Names() = 0;                // "Ostrel Design <model> #<chip id>"
    virtual char** ChipIDs() = 0;              // 16 hex characters each
    virtual Lensbox* InitCamera(int index) = 0;
    virtual Lensbox* InitCamera(const char* chipId) = 0;
    virtual bool Start() = 0;
    virtual bool Stop() = 0;
};

constexpr int DSYS_MAX_CAMERAS = 20;

class ZEL_API MSW_dSystem : public dSystem {
public:
    MSW_dSystem();
    ~MSW_dSystem() override;

    bool Reset() override;
    int NumCameras() override;
    char** Names() override;
    char** ChipIDs() override;
    Lensbox* InitCamera(int index) override;
    Lensbox* InitCamera(const char* chipId) override;
    bool Start() override;
    bool Stop() override;

    // Rescan; with acceptAll every node with a long enough description counts.
    bool Reset(bool acceptAll);

    bool busAvailable = false;
    int syncTolerance = 12;            // ms: frames this close are one pair
    C1394Camera* driver = nullptr;     // the bus's own driver object
    int numCameras = 0;
    char* cameraNames[DSYS_MAX_CAMERAS] = {};
    char* chipIDs[DSYS_MAX_CAMERAS] = {};
    uint32_t uidLow[DSYS_MAX_CAMERAS] = {};
    uint32_t uidHigh[DSYS_MAX_CAMERAS] = {};
    int busNode[DSYS_MAX_CAMERAS] = {};
    Lensbox* cameras[DSYS_MAX_CAMERAS] = {};

private:
    // Interned strings: a name or chip id handed out once stays valid for the
    // life of the bus, across rescans.
    char* Intern(const std::string& text);
    std::vector<char*> strings_;
    // Every camera object made, keyed by chip id; kept across rescans because
    // clients may still hold them.
    struct Known {
        std::string chipId;
        MSW_Lensbox* camera;
    };
    std::vector<Known> known_;
};

// ---------------------------------------------------------------------------
// A camera
// ---------------------------------------------------------------------------
// Clients that only call the slots and read the members need nothing of the
// library at link time: the class has no out-of-line member, so its vtable
// and type information are emitted wherever it is used.
class ZEL_API Lensbox {
public:
    virtual ~Lensbox() = default;
    virtual bool Start() = 0;
    virtual bool Stop() = 0;
    virtual bool Reset() = 0;
    virtual int Index() = 0;
    virtual bool SetSync(int partner) = 0;
    virtual bool SetFormat(dISIZE size, dITYPE type, dISPEED speed, int frameDiv, bool raw) = 0;
    virtual dISIZE Size() = 0;
    virtual dITYPE Type() = 0;
    virtual dISPEED Speed() = 0;
    virtual void SetExposure(int percent, bool automatic) = 0;
    virtual void SetGain(int percent, bool automatic) = 0;
    virtual void SetBrightness(int percent, bool automatic) = 0;
    virtual void SetWhiteBalance(int a, int b, bool automatic) = 0;
    virtual void SetSaturation(int percent) = 0;
    virtual void SetGamma(bool on) = 0;
    virtual void SetSharpness(int percent) = 0;
    virtual void SetYOffset(int first, int second) = 0;
    virtual void SetXOffset(int x) = 0;
    virtual void SetBlackLevel(int first, int second) = 0;
    virtual bool SaveLocalParams() = 0;
    virtual bool GetCalib(char* buffer, int length) = 0;
    virtual bool SetCalib(const char* text, int length) = 0;
    virtual bool GetUser(char* buffer, int length) = 0;
    virtual bool SetUser(const char* text, int length) = 0;
    virtual bool SetProcMode(proc_mode_type mode) = 0;
    virtual bool SetConfThresh(int v) = 0;
    virtual bool SetUniqThresh(int v) = 0;
    // *image points into the camera's own buffer until its next GetImage or
    // SetFormat. image may be NULL (fetch only); sequence and time may be NULL.
    virtual bool GetImage(uchar** image, int timeoutMs, int* sequence, uint32_t* time) = 0;
    virtual bool ReadyImage(int timeoutMs) = 0;
    virtual void FlushImages() = 0;
    virtual bool ReadQuadlet(uint32_t address, uint32_t* value) = 0;
    virtual bool WriteQuadlet(uint32_t address, uint32_t value) = 0;

    // Percentages are 0..100; "max" is the feature's range maximum.
    bool initialized = false;          // construction finished
    const char* lastError = nullptr;   // text of the last SetFormat failure
    bool makerDevice = false;          // unique ID carries the maker's company ID
    bool bayerBGGR = false;
    int colorAlg = 0;                  // host demosaic: 0 bilinear, 2 edge-directed
    bool imageInverted = false;
    int imagerType = 0;
    int fwVersion = 0;                 // interface firmware
    int cameraVersion = 0;             // camera firmware
    uint32_t uniqueIdLow = 0;          // low half of the unique ID, byte-reversed
    bool kobuPresent = false;          // on-camera stereo processor
    int kobuVersion = 0;
    proc_mode_type procMode = PROC_MODE_NONE;
    bool brightnessAutoAvail = true, brightnessManualAvail = true, brightnessAuto = true;
    int brightnessPct = 50, brightnessMax = 511;
    bool exposureAutoAvail = true, exposureManualAvail = true, exposureAuto = true, gainAuto = true;
    int exposurePct = 100, exposureMax = 511;
    bool gainManualAvail = true, gainAutoAvail = true;
    int gainPct = 10, gainMax = 255;
    bool sharpnessAvail = true;
    int sharpnessPct = 20, sharpnessMax = 255;
    bool gammaAvail = true;
    bool colorImager = false;          // White_Balance present
    bool saturationAvail = true;
    int saturationPct = 20, saturationMax = 255;
    bool balanceAutoAvail = true, balanceManualAvail = true, balanceAuto = true;
    int balanceU = 0, balanceV = 0, balanceMax = 255;
    bool balanceOnCamera = true;       // else host gains in the host demosaic
    double aeStep = 0.5, aeDeadBand = 0.06, aeDarkWeight = 2.0 / 3.0;
    int imagerMaxWidth = 1280, imagerMaxHeight = 960;
    bool yOffsetAvail = false;
    int yOffsetMax = 0, yOffset = 0, yOffset2 = 0;
    bool xOffsetAvail = false;
    int xOffsetMax = 0, xOffset = 0, xOffset2 = 0;
    bool frameDivAvail = false;
    int frameDivMax = 1, frameDiv = 1;
    bool rate50HzAvail = false, rate50Hz = false;
    bool blackLevelAvail = false;
    int blackLevelMax = 0, blackLevel = 0, blackLevel2 = 0;
};

// Bad-pixel lists read from the device: byte offsets into a 640 x 480
// (list 0) and a 1280 x 960 (list 1) raw frame.
struct BadPixelList {
    static constexpr int kMaxEntries = 198;
    uint32_t flags = 0;
    int count[2] = {0, 0};
    uint32_t offsets[2][kMaxEntries] = {};
};

class ZEL_API MSW_Lensbox : public Lensbox {
public:
    // Probes the device at the bus index; check Probed() (InitCamera does).
    MSW_Lensbox(MSW_dSystem* bus, int index);
    ~MSW_Lensbox() override;

    bool Start() override;
    bool Stop() override;
    bool Reset() override;
    int Index() override;
    bool SetSync(int partner) override;
    bool SetFormat(dISIZE size, dITYPE type, dISPEED speed, int frameDiv, bool raw) override;
    dISIZE Size() override;
    dITYPE Type() override;
    dISPEED Speed() override;
    void SetExposure(int percent, bool automatic) override;
    void SetGain(int percent, bool automatic) override;
    void SetBrightness(int percent, bool automatic) override;
    void SetWhiteBalance(int a, int b, bool automatic) override;
    void SetSaturation(int percent) override;
    void SetGamma(bool on) override;
    void SetSharpness(int percent) override;
    void SetYOffset(int first, int second) override;
    void SetXOffset(int x) override;
    void SetBlackLevel(int first, int second) override;
    bool SaveLocalParams() override;
    bool GetCalib(char* buffer, int length) override;
    bool SetCalib(const char* text, int length) override;
    bool GetUser(char* buffer, int length) override;
    bool SetUser(const char* text, int length) override;
    bool SetProcMode(proc_mode_type mode) override;
    bool SetConfThresh(int v) override;
    bool SetUniqThresh(int v) override;
    bool GetImage(uchar** image, int timeoutMs, int* sequence, uint32_t* time) override;
    bool ReadyImage(int timeoutMs) override;
    void FlushImages() override;
    bool ReadQuadlet(uint32_t address, uint32_t* value) override;
    bool WriteQuadlet(uint32_t address, uint32_t value) override;

    // The device probe (also re-run by the bus for a cached camera).
    bool SetCam(MSW_dSystem* bus, int index);
    // The last probe reached the device.
    bool Probed() const { return probed; }
    // The capture thread is running.
    bool Running() const { return runFlag.load(); }
    // The capture thread holds a frame that GetImage has not taken yet.
    bool FramePending();

    // Command protocol: read the reply after a command (busy poll: at most
    // five reads of REG_COMMAND, 1 ms apart).
    bool waitCommandDone(uint32_t* reply);
    // Writes a command word, waits 10 ms and polls for its reply.
    bool SendCommand(uint32_t word, uint32_t* reply);

    // Software auto exposure on / done by the camera (read-only for clients).
    bool SoftwareAE() const { return softwareAE; }
    bool CameraAE() const { return cameraAE; }
    double HostGainA() const { return hostGainA; }
    double HostGainB() const { return hostGainB; }
    const BadPixelList& BadPixels() const { return badPixelList; }

private:
    friend class MSW_dSystem;
    struct FormatChoice;
    struct Probe;  // the probe's steps (lensbox_probe.cpp)
    bool FlashGate(const char* gateLine, const char* name);
    bool StoreText(uint32_t area, int limit, const char* text, int length, bool calib);
    bool LoadText(uint32_t area, char* buffer, int length, bool calib);
    bool EraseArea(uint32_t area, const char* name);
    void CaptureLoop();
    void AutoExposure();
    void RepairBadPixels();
    void ShutDownCapture();
    bool PairWithPartner(uint32_t tick, int* remaining);
    bool PollFrame(int* remaining, uint32_t* tick);
    void ReadBadPixelList(int which, uint32_t address);
    // A register read that fails reads as "absent" (all ones).
    uint32_t ReadOrAbsent(uint32_t address);

    C1394Camera* driver = nullptr;
    MSW_dSystem* system = nullptr;
    int index = -1;
    bool softwareAE = false;
    bool cameraAE = false;
    bool probed = false;
    BadPixelList badPixelList;

    // Format (the last accepted SetFormat)
    int width = 320, height = 240, bytesPerPixel = 3, rowBytes = 320 * 3;
    uint32_t frameBytes = 0;          // expected driver frame length
    dISIZE size = dISIZE_320x240;
    dITYPE type = dITYPE_COLOR;
    dISPEED speed = dISPEED_15;
    bool raw = false;
    bool formatSet = false;
    uchar* rawBuffer = nullptr;
    uchar* rgbBuffer = nullptr;

    // Shared with the capture thread under mutex
    zos::Mutex mutex;
    const uchar* frameData = nullptr;
    uint32_t frameLength = 0;
    uint32_t frameTick = 0;
    bool newFrame = false;
    bool threadRunning = false;

    // Thread control
    std::atomic<bool> runFlag{false};
    zos::Thread thread;

    // Hand-out and pairing state (client thread only)
    bool copied = false;
    uint32_t pendingTime = 0;
    uint32_t heldTime = 0;
    bool held = false;
    int syncPartner = -1;
    bool toggle = false;
    int sequence[2] = {0, 0};
    int aeCounter = 0;
    double hostGainB = 1.0, hostGainA = 1.0;
};

// ---------------------------------------------------------------------------
// Library data and entry
// ---------------------------------------------------------------------------
extern "C" {
ZEL_API extern dSystem* dSys;              // the bus, NULL until dSysInit
ZEL_API extern dcamDebugHook dcamDebug;    // diagnostic lines, may be NULL
ZEL_API extern const char dcamVersion[];   // "3.0e"
// Opens the bus on the first call; NULL when no bus was found (for good).
ZEL_API dSystem* dSysInit(void);
}

// The library's log sink: one formatted line (cut to 255 characters) to
// dcamDebug. Client thread only.
ZEL_API void dcamMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
