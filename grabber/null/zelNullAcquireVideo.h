// The video source of the null build: no device. Every client starts and
// runs with it and finds that no camera can be opened; settings are refused
// and never stored.
#pragma once
#include "zel.h"

class ZEL_API zelNullAcquireVideo : public zelVideoImages {
public:
    zelNullAcquireVideo();
    ~zelNullAcquireVideo() override;

    bool SetHoropter(int h) override;
    bool Open(const char* serial) override;
    bool Open(int index) override;
    bool Close() override;
    bool Start() override;
    bool Stop() override;
    bool CheckParams() override;
    zelStereoImage* GetImage(int timeout) override;

    bool SetCapture(int) override;
    bool SetFormat(int) override;
    bool SetChannel(int) override;
    bool SetSwap(bool) override;
    bool SetColor(bool left, bool right) override;
    bool SetColorAlg(int) override;
    bool SetSize(int width, int height) override;
    bool SetSample(int decimation, int binning) override;
    bool SetFrameDiv(int) override;
    bool SetRate(int fps) override;
    bool SetProcMode(proc_mode_type) override;
    bool SetOffset(int x, int y, int vergence) override;
    // The overload below would hide this one without the using.
    using zelVideoImages::SetExposure;
    bool SetExposure(int exposure, int gain, bool autoExposure, bool autoGain) override;
    bool SetAutoExpParams(double darkWeight, double step) override;
    bool SetAutoExpFilter(int, int, int, int, int) override;
    bool SetBalance(bool autoBalance, int red, int blue) override;
    bool SetGamma(int) override;
    bool SetBrightness(bool autoBrightness, int value) override;
    bool SetSaturation(int) override;
    bool SetLevel(int, int) override;
    bool SetCompanding(bool) override;
    void SetDigitization() override;
    bool GetDeviceCalib(char* buffer, int length) override;
    bool SetDeviceCalib(char* text, int length) override;
    bool GetDeviceUser(char* buffer, int length) override;
    bool SetDeviceUser(char* text, int length) override;

    // Present in this build only; no device to act on.
    void SetOffsets();
    bool SetExposure(bool autoExposure, int exposure, int gain);
};
