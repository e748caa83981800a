// The frame path: fetch each camera's newest raw frame, convert it into the
// next buffer set, hand the planes to the source's frame, rectify, record.
#include <cstring>
#include <string>

#include "hopper.h"
#include "sampling_rules.h"
#include "stereo_unpack.h"
#include "zelHLMAcquireVideo.h"

namespace {
// The wait applies to each camera fetch in turn, so a two-camera source can spend up to about 1000
// ms of waiting in one GrabFrame call.
constexpr int kCameraWaitMs = 500;
// Counted in disparity values, not bytes. It has to stay equal to kDisparityValues in
// hlm_object.cpp, which sizes the planes this limit is passed for.
constexpr size_t kDisparityCapacity = HLM_MAX_DISP_WIDTH * HLM_MAX_DISP_HEIGHT + 64;

// True for both modes whose stream carries disparity. Callers combine it with deviceProcessing,
// because procMode alone does not say that a processor is present.
bool disparityMode(proc_mode_type m) {
    return m == PROC_MODE_DISPARITY || m == PROC_MODE_DISPARITY_RAW;
}
}  // namespace

// Checks type, size and binning together before any kernel reads the frame. A single head must
// deliver YUV422, two bytes per pixel that carry both eyes; each camera of a pair must deliver a
// one-byte mono or colour frame.
bool zelHLMAcquireVideo::RawMatches(Lensbox* camera, bool pairCamera) {
    // The kernels read the whole raw frame the output size implies; a camera
    // in another format would be read past the end of its buffer.
    int cw = 0, ch = 0;
    hlm::CameraSizePixels(camera->Size(), &cw, &ch);
    dITYPE type = camera->Type();
    bool typeOk = pairCamera ? (type == dITYPE_MONO || type == dITYPE_COLOR)
                             : type == dITYPE_YUV422;
    // The raw size has to be the output size times binning: a 320x240 output at binning 2 needs a
    // 640x480 camera frame, and at binning 1 a 320x240 one.
    bool ok = cameraSizeChosen_ && camera->Size() == cameraSize && typeOk &&
              cw == ip.width * binning && ch == ip.height * binning;
    // Logs the first mismatch of a run only, since this check runs on each fetched frame. The next
    // matching frame rearms the message.
    if (!ok && !mismatchLogged_) {
        capMessage("[GetImage] *** Camera frame %dx%d does not match the output %dx%d at binning %d",
                   cw, ch, ip.width, ip.height, binning);
        mismatchLogged_ = true;
    }
    if (ok) mismatchLogged_ = false;
    return ok;
}

// Returns the source's own stereoImage, refilled on each successful call, so the caller does not
// get a new object. Null means the source is not running or no complete frame arrived; there is no
// retry here.
zelStereoImage* zelHLMAcquireVideo::GetImage(int /*timeout: each camera waits its own*/) {
    if (!running) return nullptr;
    zelDisparityParams& fdp = stereoImage->dp;
    // Clients change the thresholds in stereoImage->dp, and only a difference from the last sent
    // value goes to the device. A change made outside the disparity modes stays pending, because
    // the member is not updated until such a mode is active.
    if (deviceProcessing && disparityMode(procMode) && leftCamera) {
        if (fdp.confThresh != confThresh) {
            confThresh = fdp.confThresh;
            leftCamera->SetConfThresh(confThresh);
        }
        if (fdp.uniqueThresh != uniqueThresh) {
            uniqueThresh = fdp.uniqueThresh;
            leftCamera->SetUniqThresh(uniqueThresh);
        }
    }
    GrabFrame();
    if (!frameReady) return nullptr;

    // Colour planes are passed only for the sides whose colour is switched on; the others are
    // null. GrabFrame may leave outColorLeft and outColorRight set with colour off, so these flags
    // decide, not the pointers.
    if (colorLeft && colorRight)
        stereoImage->SetImages(outLeft, outRight, outColorLeft, outColorRight, nullptr, nullptr,
                               false, false);
    else if (colorLeft)
        stereoImage->SetImages(outLeft, outRight, outColorLeft, nullptr, nullptr, nullptr, false,
                               false);
    else
        stereoImage->SetImages(outLeft, outRight, nullptr, nullptr, nullptr, nullptr,
                               rectifiedOnDevice, false);
    if (disparityOnDevice) stereoImage->SetDisparity(outDisparity);
    stereoImage->ip.gamma = ip.gamma;
    // Both the switch and the plane must be there. A device stream has outColorRight null, so
    // haveColorRight stays false even when right colour is requested.
    stereoImage->haveColor = colorLeft && outColorLeft;
    stereoImage->haveColorRight = colorRight && outColorRight;
    // Taken straight from the device flag, since the two colour branches above pass false to
    // SetImages. It is set before Rectify() runs on the image.
    stereoImage->ip.rectified = rectifiedOnDevice;
    stereoImage->haveImages = true;
    stereoImage->ImageToSP();
    stereoImage->RectToSP();
    stereoImage->DispToSP();
    Rectify();
    // GrabFrame returns at once while this flag is set, so without the reset the next call would
    // hand out the same frame again.
    frameReady = false;
    if (streamOn) RecordFrame();
    return stereoImage;
}

// Fetches and checks everything first and commits afterwards. Each early return comes before the
// raw pointers, the output planes or bufferToggle change, so a failed grab leaves the previous
// frame's state as it was.
void zelHLMAcquireVideo::GrabFrame() {
    if (frameReady || stopped || !running || !opened || !leftCamera) return;
    const int w = ip.width, h = ip.height;
    const bool pair = rightIndex >= 0;
    if (pair && !rightCamera) return;

    uchar* left = nullptr;
    uint32_t tLeft = 0;
    if (!leftCamera->GetImage(&left, kCameraWaitMs, nullptr, &tLeft) || !left) return;
    if (!RawMatches(leftCamera, pair)) return;
    uchar* right = nullptr;
    if (pair) {
        uint32_t tRight = 0;
        if (!rightCamera->GetImage(&right, kCameraWaitMs, nullptr, &tRight) || !right) return;
        if (!RawMatches(rightCamera, true)) return;
    }
    // Only a complete pair changes what the source reports.
    frameTime = tLeft;
    // These may be swapped further down, while rawLeft and rawRight keep the order in which the
    // cameras delivered.
    rawFrameLeft = left;
    rawFrameRight = pair ? right : nullptr;
    rawLeft = rawFrameLeft;
    rawRight = rawFrameRight;
    const bool deviceStream = deviceProcessing && disparityMode(procMode);
    // This value goes to the stream writer with every recorded frame and tells it how the bytes
    // are laid out. Only the raw disparity mode of a colour device counts as a colour device
    // stream.
    if (deviceStream)
        streamKind = (colorCapable && procMode == PROC_MODE_DISPARITY_RAW) ? ZEL_STREAM_DEVICE_RGGB
                                                                           : ZEL_STREAM_DEVICE_GREY;
    else
        streamKind = colorCapable ? (bayerBGGR ? ZEL_STREAM_BGGR : ZEL_STREAM_RGGB) : ZEL_STREAM_GREY;
    zelDisparityParams& fdp = stereoImage->dp;
    // Renewed on every frame so that it follows a change of binning: 64 at full size, 32 at
    // binning 2. It overrides whatever a client or stored parameters put there.
    if (deviceProcessing) fdp.numDisp = binning == 2 ? 32 : 64;

    // The two sets alternate. Frame 1 fills set 0, frame 2 fills set 1 and frame 3 overwrites set
    // 0, so the planes handed out last stay intact while the next frame is converted.
    BufferSet& x = sets[bufferToggle];
    if (deviceStream) {
        UnpackDeviceFrame(x, rawFrameLeft, w, h);
    } else if (!pair) {
        // The binned kernel takes the raw size, so a 320x240 output passes 640 and 480. The
        // BinCamera kernels below take the output size instead.
        if (binning == 2)
            DeinterleavePairBinned(x.left, x.right, x.colorLeft, x.colorRight, rawFrameLeft, 2 * w,
                                   2 * h);
        else
            DeinterleavePair(x.left, x.right, x.colorLeft, x.colorRight, rawFrameLeft, w, h);
        outLeft = x.left;
        outRight = x.right;
        outColorLeft = x.colorLeft;
        outColorRight = x.colorRight;
        outDisparity = nullptr;
    } else {
        // Each frame keeps the Bayer phase of the camera that took it.
        Lensbox* leftSource = leftCamera;
        Lensbox* rightSource = rightCamera;
        if (swap) {
            // The swap lasts beyond the conversion: RecordFrame reads the same two pointers, so a
            // recorded pair has the swapped order too.
            std::swap(rawFrameLeft, rawFrameRight);
            std::swap(leftSource, rightSource);
        }
        const bool invLeft = leftSource->imageInverted;
        const bool invRight = rightSource->imageInverted;
        if (binning == 2) {
            if (colorLeft) {
                BinCameraColor(x.left, x.colorLeft, rawFrameLeft, w, h, invLeft);
                if (colorRight) BinCameraColor(x.right, x.colorRight, rawFrameRight, w, h, invRight);
                else BinCameraGrey(x.right, rawFrameRight, w, h);
            } else {
                BinCameraGrey(x.left, rawFrameLeft, w, h);
                BinCameraGrey(x.right, rawFrameRight, w, h);
            }
        } else {
            if (colorLeft) {
                ConvertCameraColor(x.left, x.colorLeft, rawFrameLeft, w, h, invLeft);
                if (colorRight) ConvertCameraColor(x.right, x.colorRight, rawFrameRight, w, h, invRight);
                else ConvertCameraGrey(x.right, rawFrameRight, w, h);
            } else {
                ConvertCameraGrey(x.left, rawFrameLeft, w, h);
                ConvertCameraGrey(x.right, rawFrameRight, w, h);
            }
        }
        outLeft = x.left;
        outRight = x.right;
        outColorLeft = colorLeft ? x.colorLeft : nullptr;
        outColorRight = colorRight ? x.colorRight : nullptr;
        outDisparity = nullptr;
    }
    // Advanced only after a complete conversion, so a failed grab does not use up a set.
    bufferToggle = 1 - bufferToggle;
    frameReady = true;
}

// Computes the valid window first and stores it in dp, because both unpack functions below read it
// back from there. The order of these steps must stay.
void zelHLMAcquireVideo::UnpackDeviceFrame(BufferSet& x, const uchar* raw, int w, int h) {
    zelDisparityParams& fdp = stereoImage->dp;
    const int b = binning == 2 ? 2 : 1;
    hlm::StereoWindow win = hlm::DeviceStereoWindow(w, h, b, fdp.corrSize, fdp.borderX,
                                                    fdp.borderY, fdp.horopter, fdp.offsetY);
    fdp.validLeft = win.validLeft;
    fdp.validTop = win.validTop;
    fdp.validWidth = win.validWidth;
    fdp.validHeight = win.validHeight;
    // The right plane serves as scratch space for the colour conversion. That is why it is cleared
    // after the unpack and not before.
    if (b == 1) UnpackDeviceStereo(x.left, x.disparity, x.colorLeft, raw, w, h, x.right);
    else UnpackDeviceStereoBinned(x.left, x.disparity, x.colorLeft, raw, w, h);
    // The stream carries no right image.
    std::memset(x.right, 0, static_cast<size_t>(w) * h);
    outLeft = x.left;
    outRight = x.right;
    outColorLeft = colorLeft ? x.colorLeft : nullptr;
    outColorRight = nullptr;
    outDisparity = x.disparity;
    const int vw = fdp.validWidth, vh = fdp.validHeight;
    // The filter gets whole rows, starting at the first valid one. With w 320, validTop 9 and
    // validHeight 222 it starts at value 2880 and covers 71040 values. An empty window or a
    // speckleSize of zero skips it.
    if (fdp.speckleSize > 0 && vw > 0 && vh > 0)
        do_speckle_filter(x.disparity + static_cast<size_t>(fdp.validTop) * w, speckleWork1,
                          speckleWork2, speckleWork3, w, w * vh, fdp.speckleDiff, fdp.speckleSize);
}

// Relies on UnpackDeviceFrame having just written the window into dp. The scratch plane is used
// only when left colour is on and the device is colour capable; otherwise the image bytes go
// straight to grey.
void zelHLMAcquireVideo::UnpackDeviceStereo(uchar* grey, short* disparity, uchar* colour,
                                            const uchar* raw, int w, int h, uchar* scratch) {
    const zelDisparityParams& fdp = stereoImage->dp;
    hlm::StereoWindow win{fdp.validLeft, fdp.validTop, fdp.validWidth, fdp.validHeight};
    hlm::UnpackDisparity(disparity, kDisparityCapacity, raw, w, h, 1, win);
    if (colorLeft && colorCapable) ConvertDeviceImage(grey, scratch, colour, raw, w, h);
    else hlm::UnpackImageBytes(grey, raw, w, h);
}

void zelHLMAcquireVideo::UnpackDeviceStereoBinned(uchar* grey, short* disparity, uchar* colour,
                                                  const uchar* raw, int w, int h) {
    const zelDisparityParams& fdp = stereoImage->dp;
    hlm::StereoWindow win{fdp.validLeft, fdp.validTop, fdp.validWidth, fdp.validHeight};
    hlm::UnpackDisparity(disparity, kDisparityCapacity, raw, w, h, 2, win);
    // A null colour pointer stands for grey only, so one call covers both cases.
    hlm::UnpackBinnedImage(grey, colorLeft && colorCapable ? colour : nullptr, raw, w, h);
}

// Records the raw camera frame, not the converted planes, and therefore at camera size: 320x240 at
// binning 2 is written as 640x480.
void zelHLMAcquireVideo::RecordFrame() {
    const int width = ip.width * binning, height = ip.height * binning;
    // Set when a stream still needs its parameter file. Clearing it here writes the file once, and
    // also gives each new stream its own first error message.
    if (streamParamsDue) {
        std::string name = std::string(streamName) + ".ini";
        // The name is built in 256 characters; never write under a cut name.
        if (name.size() >= 256) capMessage("[GetImage] Stream name too long for its parameter file");
        else SaveParams(name.c_str());
        streamParamsDue = false;
        streamErrorLogged_ = false;
    }
    // A single head's raw frame already holds both eyes interleaved and is written as it is. Only
    // a pair has to be merged.
    const uchar* data = rawFrameLeft;
    if (rightIndex >= 0) {
        const size_t n = static_cast<size_t>(width) * height;
        // streamPairBuffer holds two bytes for each pixel of the largest frame, so a larger one is
        // dropped before the loop could run past it.
        if (n > static_cast<size_t>(HLM_MAX_WIDTH) * HLM_MAX_HEIGHT || !rawFrameRight) return;
        // The order of a single head's frames: byte 0 right, byte 1 left.
        for (size_t i = 0; i < n; ++i) {
            streamPairBuffer[2 * i] = rawFrameRight[i];
            streamPairBuffer[2 * i + 1] = rawFrameLeft[i];
        }
        data = streamPairBuffer;
    }
    // A failed write does not stop the recording: later frames are still tried, but only the first
    // failure is logged.
    if (zelWriteStreamImage(streamKind, data, width, height, streamAux) < 0 && !streamErrorLogged_) {
        capMessage("[GetImage] Stream frame not written: %s", zelError);
        streamErrorLogged_ = true;
    }
}
