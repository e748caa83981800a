// The video source of the 1394 build: a single stereo head (both imagers
// interleaved in one frame) or a pair of separate cameras, driven through
// Lensbox. Frames are converted into one of two preallocated buffer sets, so
// the planes a GetImage hands out stay unchanged during the next GetImage
// and are overwritten by the one after it.
#pragma once
#include <cstdint>

#include "Lensbox.h"
#include "kernels.h"
#include "zel.h"

// Capacities of the frame store: outputs up to 1280 x 960, on-device
// disparity up to 640 x 480.
constexpr int HLM_MAX_WIDTH = 1280;
constexpr int HLM_MAX_HEIGHT = 960;
constexpr int HLM_MAX_DISP_WIDTH = 640;
constexpr int HLM_MAX_DISP_HEIGHT = 480;
constexpr int HLM_MAX_DEVICES = 10;

// Host white-balance gain words of the MMX kernels, shared by every grabber
// object of the process (gain x 64). Open resets them, SetBalance sets them.
ZEL_API extern uint16_t gainWordRed;
ZEL_API extern uint16_t gainWordBlue;

class ZEL_API zelHLMAcquireVideo : public zelVideoImages {
public:
    zelHLMAcquireVideo();
    ~zelHLMAcquireVideo() override;

    // --- video source slots -------------------------------------------------
    bool SetHoropter(int h) override;
    using zelVideoImages::Open;
    bool Open(const char* serial) override;
    bool Open(int index) override;
    bool Close() override;
    bool Start() override;
    bool Stop() override;
    bool CheckParams() override;
    zelStereoImage* GetImage(int timeout) override;

    int Enumerate() override;
    char** DeviceIDs() override;
    bool SetCapture(int) override;
    bool SetFormat(int) override;
    bool SetChannel(int) override;
    bool SetSwap(bool on) override;
    bool SetColor(bool left, bool right) override;
    bool SetColorAlg(int alg) override;
    bool SetSize(int width, int height) override;
    bool SetSample(int decimation, int binning) override;
    bool SetFrameDiv(int div) override;
    bool SetRate(int fps) override;
    bool SetProcMode(proc_mode_type mode) override;
    bool SetOffset(int x, int y, int vergence) override;
    using zelVideoImages::SetExposure;
    bool SetExposure(int exposure, int gain, bool autoExposure, bool autoGain) override;
    bool SetAutoExpParams(double darkWeight, double step) override;
    bool SetAutoExpFilter(int a, int b, int c, int d, int e) override;
    bool SetBalance(bool autoBalance, int red, int blue) override;
    bool SetGamma(int value) override;
    bool SetBrightness(bool autoBrightness, int value) override;
    bool SetSaturation(int value) override;
    bool SetLevel(int, int) override;
    bool SetCompanding(bool on) override;
    void SetDigitization() override;
    using zelVideoImages::ReadParams;
    using zelVideoImages::SaveParams;
    bool GetDeviceCalib(char* buffer, int length) override;
    bool SetDeviceCalib(char* text, int length) override;
    bool GetDeviceUser(char* buffer, int length) override;
    bool SetDeviceUser(char* text, int length) override;

    // --- register access and extras (not slots) ------------------------------
    void SetOffsets() {}
    bool SetSharpness(int) { return false; }
    bool SetYOffset(int left, int right);
    // Both cameras' local parameters to their non-volatile store; false when
    // there is no camera or a camera refuses.
    bool SaveLocalParams();
    // Imager register read through the command register; -1 without a camera
    // or when the write or the read-back fails.
    int ReadImageReg(int reg, int command);
    // Imager register write to every camera; false without a camera or when a
    // write fails. reg must fit 8 bits and value 16 bits.
    bool WriteImageReg(int reg, int value);

    // --- members -------------------------------------------------------------
    int deviceCount = 0;
    dSystem* bus = nullptr;
    Lensbox* leftCamera = nullptr;
    Lensbox* rightCamera = nullptr;
    int leftIndex = -1;
    int rightIndex = -1;

    // The frame store: two buffer sets, the speckle work areas and the pair
    // recording buffer, allocated once with the object.
    struct BufferSet {
        uchar* left;
        uchar* right;
        uchar* colorLeft;
        uchar* colorRight;
        short* disparity;
    };
    BufferSet sets[2];
    int* speckleWork1 = nullptr;
    int* speckleWork3 = nullptr;
    uchar* speckleWork2 = nullptr;
    uchar* streamPairBuffer = nullptr;

    uchar* rawFrameLeft = nullptr;
    uchar* rawFrameRight = nullptr;
    uchar* outLeft = nullptr;
    uchar* outRight = nullptr;
    uchar* outColorLeft = nullptr;
    uchar* outColorRight = nullptr;
    short* outDisparity = nullptr;

    bool swap = false;
    bool running = false;
    bool frameReady = false;
    bool stopped = true;
    int bufferToggle = 0;
    dISIZE cameraSize = dISIZE_640x480;
    dISPEED cameraSpeed = dISPEED_30;
    int uniqueThresh = 10;
    int confThresh = 12;
    double gainRed = 1.0;
    double gainBlue = 1.0;
    char* deviceIDs[HLM_MAX_DEVICES + 1];

    // True when the frame store could be allocated (getVideoObject refuses
    // an object without it).
    bool FrameStoreReady() const { return store_ != nullptr; }

    // --- conversions (thin owners around the pure kernels) -------------------
    void DeinterleavePair(uchar* lg, uchar* rg, uchar* lc, uchar* rc, const uchar* raw, int w,
                          int h);
    void DeinterleavePairBinned(uchar* lg, uchar* rg, uchar* lc, uchar* rc, const uchar* raw,
                                int w, int h);
    void ConvertCameraColor(uchar* grey, uchar* colour, const uchar* raw, int w, int h,
                            bool inverted);
    void ConvertCameraGrey(uchar* grey, const uchar* raw, int w, int h);
    void BinCameraColor(uchar* grey, uchar* colour, const uchar* raw, int w, int h, bool inverted);
    void BinCameraGrey(uchar* grey, const uchar* raw, int w, int h);
    void ConvertDeviceImage(uchar* grey, uchar* scratch, uchar* colour, const uchar* raw, int w,
                            int h);
    void UnpackDeviceStereo(uchar* grey, short* disparity, uchar* colour, const uchar* raw, int w,
                            int h, uchar* scratch);
    void UnpackDeviceStereoBinned(uchar* grey, short* disparity, uchar* colour, const uchar* raw,
                                  int w, int h);

protected:
    bool SelectCameraFormat();
    void ToggleSettings();
    void GrabFrame();
    void RecordFrame();
    void SetErrorText(const char* text);
    hlm::KernelContext Kernels();
    void TakeKernelResult(const hlm::KernelContext& k);
    bool OpenIndex(int index);
    void ReleaseDeviceNames();
    struct OpenSteps;  // OpenIndex's steps (hlm_open.cpp)

private:
    uchar* store_ = nullptr;
    size_t storeBytes_ = 0;
    // Which camera size SelectCameraFormat chose (false: none yet).
    bool cameraSizeChosen_ = false;
    // One line per run of mismatching frames or failing stream writes.
    bool mismatchLogged_ = false;
    bool streamErrorLogged_ = false;
    bool RawMatches(Lensbox* camera, bool pairCamera);
    void UnpackDeviceFrame(BufferSet& x, const uchar* raw, int w, int h);
};
