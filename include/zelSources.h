// Image sources of the stereo engine: the base of every source, the video
// source interface implemented by the grabber plug-ins, and the engine's own
// BMP-pair and stream-file sources.
#pragma once
#include <cstdint>

#include "zelTypes.h"

// Outside point rectification: (camera, flags, reserved, x, y, &outX, &outY, data).
typedef bool (*zelRectForeignFn)(int, int, int, float, float, float*, float*, void*);

// Base of every image source.
class ZEL_API zelAcquireImages {
public:
    zelAcquireImages();
    virtual ~zelAcquireImages();                                         // slot 0
    virtual bool SetHoropter(int h);                                     // 1
    virtual bool HaveRect();                                             // 2
    virtual bool SetRect(bool on);                                       // 3
    virtual bool GetRect();                                              // 4
    virtual bool SetRectForeign(zelRectForeignFn fn, void* data);        // 5
    virtual bool Open(const char* name);                                 // 6
    virtual bool Close();                                                // 7
    virtual bool Start();                                                // 8
    virtual bool Stop();                                                 // 9
    virtual bool CheckParams();                                          // 10
    virtual zelStereoImage* GetImage(int timeout);                       // 11
    virtual bool ReadParams(const char* file);                           // 12
    virtual bool SaveParams(const char* file);                           // 13
    virtual bool SaveToFile(const char* name);                           // 14

    // Live records of the source; writes act on later frames.
    zelImageParams* GetIP() { return &ip; }
    zelDisparityParams* GetDP() { return &dp; }
    zelSP* GetSP() { return &sp; }
    // Copies a stereo parameter block into the source.
    void SetRectParams(const zelSP* p);
    // Maps a point of camera's (100 left, 101 right) rectified image back to
    // its unrectified image; leaves *ux, *uy unchanged without rectification.
    bool UnrectImagePoint(float* ux, float* uy, float x, float y, int camera);
    // Builds the on-device incremental warp table of camera 100 or 101 into
    // buffer (at most kWarpTableCapacity bytes); returns its length, <= 0 none.
    int GenIncWarpTable(uchar* buffer, int which);
    static constexpr int kWarpTableCapacity = 512008;

    char errorText[256];
    zelImageParams ip;     // sub-window and output geometry (GetIP)

protected:
    virtual bool Rectify();                                              // 15
    // Rectifies frame in place when rectification is on; used by Rectify.
    bool RectifyFrame(zelStereoImage* frame);

    zelDisparityParams dp;
    zelSP sp;
    bool rectOn = false;
    zelRectForeignFn rectForeign = nullptr;
    void* rectForeignData = nullptr;
    zelStereoImage* frame = nullptr;  // the frame Rectify and SaveToFile act on

public:
    struct Impl;            // engine-internal state (rectification maps)
    Impl* impl = nullptr;
};

// The video source interface; the grabber plug-ins implement it.
class ZEL_API zelVideoImages : public zelAcquireImages {
public:
    zelVideoImages();
    ~zelVideoImages() override;

    using zelAcquireImages::Open;
    bool Close() override;                                               // base: closes an open stream

    virtual int Enumerate();                                             // 16
    virtual char** DeviceIDs();                                          // 17
    virtual bool Open(int index);                                        // 18
    virtual bool SetCapture(int);                                        // 19
    virtual bool SetFormat(int);                                         // 20
    virtual bool SetChannel(int);                                        // 21
    virtual bool SetSwap(bool);                                          // 22
    virtual bool SetColor(bool left, bool right);                        // 23
    virtual bool SetColorAlg(int);                                       // 24
    virtual bool SetSize(int width, int height);                         // 25
    virtual bool SetSample(int decimation, int binning);                 // 26
    virtual bool SetFrameDiv(int);                                       // 27
    virtual bool SetRate(int fps);                                       // 28
    virtual bool SetProcMode(proc_mode_type);                            // 29
    virtual bool SetOffset(int x, int y, int vergence);                  // 30
    virtual bool SetExposure(int exposure, int gain, bool autoExposure, bool autoGain);  // 31
    virtual bool SetAutoExpParams(double darkWeight, double step);       // 32
    virtual bool SetAutoExpFilter(int, int, int, int, int);              // 33
    virtual bool SetBalance(bool autoBalance, int red, int blue);        // 34
    virtual bool SetGamma(int);                                          // 35
    virtual bool SetBrightness(bool autoBrightness, int value);          // 36
    virtual bool SetSaturation(int);                                     // 37
    virtual bool SetLevel(int, int);                                     // 38
    virtual bool SetCompanding(bool);                                    // 39
    virtual void SetDigitization();                                      // 40
    using zelAcquireImages::ReadParams;
    using zelAcquireImages::SaveParams;
    // Stereo parameters stored on the device, as text through the four
    // device-store operations below.
    virtual bool ReadParams();                                           // 41
    virtual bool SaveParams();                                           // 42
    virtual bool GetDeviceCalib(char* buffer, int length);               // 43
    virtual bool SetDeviceCalib(char* text, int length);                 // 44
    virtual bool GetDeviceUser(char* buffer, int length);                // 45
    virtual bool SetDeviceUser(char* text, int length);                  // 46

    // Stream recording. StreamOpen closes a stream still open; frameHint is
    // the expected number of frames (a hint, not a limit).
    bool StreamOpen(const char* name, int frameHint, void* reserved, int flags);
    bool StreamStart();
    bool StreamStop();

    uint32_t frameTime = 0;
    bool opened = false;
    zelStereoImage* stereoImage = nullptr;
    int imagerWidth = 640;
    int imagerHeight = 480;
    int samplePreference = 2;
    int maxFrameDiv = 1;
    bool subwindowCapable = false;
    int decimation = 1;
    int binning = 1;
    int frameDiv = 1;
    int frameRate = 30;
    bool colorCapable = false;
    bool bayerBGGR = false;
    bool colorLeft = false;
    bool colorRight = false;
    bool disparityOnDevice = false;
    bool rectifiedOnDevice = false;
    int colorAlg = 2;
    bool deviceProcessing = false;
    int maxHoropter = 0;
    int horopter = 0;
    proc_mode_type procMode = PROC_MODE_NONE;
    bool gainAutoAvail = false;
    bool gainManualAvail = false;
    bool exposureAutoAvail = false;
    bool exposureManualAvail = false;
    bool balanceAutoAvail = false;
    bool balanceManualAvail = false;
    bool brightnessAutoAvail = false;
    bool brightnessManualAvail = false;
    bool saturationAvail = false;
    bool sharpnessAvail = false;
    bool gammaAvail = false;
    bool autoGain = false;
    bool autoExposure = false;
    bool autoBalance = false;
    bool autoBrightness = false;
    int gain = 0;
    int exposure = 0;
    int brightness = 0;
    int saturation = 0;
    int red = 0;
    int blue = 0;
    int sharpness = 0;
    int gamma = 0;
    int streamKind = 1;
    uchar* rawLeft = nullptr;
    uchar* rawRight = nullptr;
    bool streamOn = false;
    bool streamParamsDue = false;
    void* streamAux = nullptr;
    char streamName[256];

protected:
    char* deviceList[11];   // DeviceIDs of the base: always the empty list
};

// Pairs of BMP files "%s-L.bmp" / "%s-R.bmp"; Open("dir/pair017-L.bmp") reads
// pair017 and then steps through pair018, pair019, ... by itself.
class ZEL_API zelFileImages : public zelAcquireImages {
public:
    zelFileImages();
    ~zelFileImages() override;
    bool Open(const char* name) override;
    bool Close() override;
    zelStereoImage* GetImage(int timeout) override;
    const char* Name();          // the file read last
    bool SetSwap(bool swap);

    struct State;
    State* state = nullptr;
};

// Stereo stream files (".kpf").
class ZEL_API zelStreamImages : public zelAcquireImages {
public:
    zelStreamImages();
    ~zelStreamImages() override;
    bool Open(const char* name) override;
    bool Close() override;
    zelStereoImage* GetImage(int timeout) override;
    // Moves the read position by n frames from the frame read next (n < 0
    // goes back). False when the target lies outside the stream.
    bool SkipFrame(int n);
    bool SetColor(bool left, bool right);   // demosaic colour stream kinds

    int frameNum = 0;        // 1-based number of the frame read last, 0 after Open
    bool colorLeft = false;
    bool colorRight = false;

    struct State;
    State* state = nullptr;
};
