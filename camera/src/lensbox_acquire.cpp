// Frame acquisition: the capture thread, GetImage's polling and pairing,
// and the host-side processing of each frame handed out.
#include <cstring>

#include "1394Camera.h"
#include "Lensbox.h"
#include "clock.h"
#include "host_kernels.h"
#include "pairing.h"
#include "settings_math.h"
#include "sync.h"

namespace {
// Also the longest time a single event wait can delay the capture loop in noticing a cleared
// runFlag.
constexpr uint32_t kEventWaitMs = 1000;
constexpr uint32_t kMutexWaitMs = 1000;
constexpr uint32_t kPollMs = 10;
constexpr uint32_t kSettleMs = 200;
// A camera that never sends must not hold the caller for good; slow rates
// with a frame divisor still deliver within this.
constexpr uint32_t kFirstFrameWaitMs = 3000;
}  // namespace

// Runs on the capture thread. For each frame event it acquires the frame and publishes its
// pointer, length and tick under the mutex, without copying. There is one slot, so a newer frame
// replaces one not yet fetched. PollFrame copies the bytes under the same mutex, which keeps the
// next AcquireImageEx from running during the copy.
void MSW_Lensbox::CaptureLoop() {
    // Never logs: the log sink belongs to the client thread.
    while (runFlag.load()) {
        zos::Event* ev = driver->GetFrameEvent();
        if (!ev || !ev->Wait(kEventWaitMs)) continue;
        // ShutDownCapture sets this same event to wake the thread, so a signal need not mean a
        // frame.
        if (!runFlag.load()) break;
        if (!mutex.TimedLock(kMutexWaitMs)) continue;
        if (driver->AcquireImageEx(0, nullptr) == 0) {
            uint32_t len = 0;
            const uchar* data = driver->GetRawData(&len);
            frameTick = zos::GetTickCount();
            frameData = data;
            frameLength = data ? len : 0;
            newFrame = data != nullptr;
            // Start waits for this flag, which therefore means that an acquisition has succeeded,
            // not just that the thread exists.
            threadRunning = true;
        }
        mutex.Unlock();
    }
    // Withdraws the published pointer before the thread ends, so that PollFrame cannot copy from
    // it after the driver has stopped.
    mutex.Lock();
    threadRunning = false;
    newFrame = false;
    frameData = nullptr;
    mutex.Unlock();
}

// The order matters: clear the flag, wake the thread, join it, and only then stop the driver.
// Setting the event before clearing the flag could send the thread back into its wait, and
// stopping the driver before the join could do so under a running acquisition.
void MSW_Lensbox::ShutDownCapture() {
    runFlag.store(false);
    // Wake the thread from its frame wait so that it sees the flag now.
    if (zos::Event* ev = driver ? driver->GetFrameEvent() : nullptr) ev->Set();
    thread.Join();
    if (driver) driver->StopImageAcquisition();
}

// Returns true only once the capture thread has acquired a frame, or at once if already running.
// On failure the acquisition is stopped again, so the caller can simply retry.
bool MSW_Lensbox::Start() {
    if (!initialized || !driver || !formatSet) return false;
    if (Running()) return true;
    toggle = false;
    copied = false;
    held = false;
    if (type == dITYPE_RAW) {
        SetSharpness(20);
        SetWhiteBalance(20, 30, false);
    }
    if (driver->StartImageAcquisition() != 0) return false;
    // Clears what an earlier run left behind before the new thread exists; a stale threadRunning
    // would end the wait below at once.
    mutex.Lock();
    newFrame = false;
    threadRunning = false;
    frameData = nullptr;
    mutex.Unlock();

    runFlag.store(true);
    if (!thread.Start([this] { CaptureLoop(); }, zos::ThreadPriority::TimeCritical)) {
        runFlag.store(false);
        driver->StopImageAcquisition();
        return false;
    }
    const uint32_t start = zos::GetTickCount();
    for (;;) {
        bool delivered = false;
        // A lock timeout counts as no delivery yet, and the deadline below still applies.
        if (mutex.TimedLock(kMutexWaitMs)) {
            delivered = threadRunning;
            mutex.Unlock();
        }
        if (delivered) break;
        if (zos::ElapsedSince(start) >= kFirstFrameWaitMs) {
            ShutDownCapture();
            return false;
        }
        zos::Sleep(kPollMs);
    }
    zos::Sleep(kSettleMs);
    return true;
}

bool MSW_Lensbox::Stop() {
    if (!initialized) return false;
    // A thread that is still there is shut down even if Running() says no. With neither, there is
    // nothing to do and the call succeeds.
    if (!Running() && !thread.Running()) return true;
    copied = false;
    pendingTime = 0;
    held = false;
    ShutDownCapture();
    zos::Sleep(kSettleMs);
    return true;
}

// Selects the camera whose frames GetImage must match in time. A negative index turns pairing off;
// an index that is out of range, empty or this camera itself also turns it off, but returns false.
bool MSW_Lensbox::SetSync(int partner) {
    held = false;
    if (partner < 0) {
        syncPartner = -1;
        return true;
    }
    if (!system || partner >= system->numCameras || !system->cameras[partner] || system->cameras[partner] == this) {
        syncPartner = -1;
        return false;
    }
    syncPartner = partner;
    return true;
}

bool MSW_Lensbox::FramePending() {
    mutex.Lock();
    const bool pending = newFrame;
    mutex.Unlock();
    return pending;
}

void MSW_Lensbox::FlushImages() {
    copied = false;
    held = false;
    pendingTime = 0;
}

bool MSW_Lensbox::ReadyImage(int timeoutMs) {
    if (!Running()) return false;
    uchar* scratch = nullptr;
    // GetImage clears held on entry, so the flag can only be set from its result. While set, the
    // next GetImage uses the frame already in rawBuffer instead of polling.
    held = GetImage(&scratch, timeoutMs, nullptr, nullptr);
    return held;
}

// Copies the next published frame into rawBuffer and gives its tick. Each sleep takes 10 ms off
// the budget, which is tested afterwards, so at least one try is made: a budget of 20 allows three
// tries and one of 0 allows one.
bool MSW_Lensbox::PollFrame(int* remaining, uint32_t* tick) {
    for (;;) {
        copied = false;
        // Only tries the lock, so a busy capture thread costs one poll interval instead of
        // blocking the caller.
        if (mutex.TryLock()) {
            if (newFrame) {
                // A frame of another length than the format's (a short frame,
                // or a mode the members do not describe) is dropped.
                if (frameData && frameLength == frameBytes) {
                    std::memcpy(rawBuffer, frameData, frameBytes);
                    *tick = frameTick;
                    copied = true;
                }
                // Cleared for a dropped frame too, so the loop goes on to wait for the next one.
                newFrame = false;
            }
            mutex.Unlock();
        }
        if (copied) return true;
        zos::Sleep(kPollMs);
        *remaining -= static_cast<int>(kPollMs);
        if (*remaining < 0) return false;
    }
}

// Tells GetImage one of three things: true for a matched pair, false with the budget untouched to
// fetch another own frame, false with remaining at -1 to give up.
bool MSW_Lensbox::PairWithPartner(uint32_t tick, int* remaining) {
    MSW_Lensbox* partner = nullptr;
    if (system && syncPartner < system->numCameras)
        partner = static_cast<MSW_Lensbox*>(system->cameras[syncPartner]);
    if (!partner || partner == this) {
        *remaining = -1;  // no partner to pair with (gone after a rescan)
        return false;
    }
    const int tol = system->syncTolerance;
    // Must precede the fetch below, because a partner that still held a frame would return that
    // one instead of polling for a new one.
    partner->held = false;
    switch (dcam::DecidePair(tick, partner->pendingTime, tol)) {
    case dcam::PairStep::Matched: partner->held = true; return true;
    case dcam::PairStep::FetchAgain: return false;
    case dcam::PairStep::FetchPartner: break;
    }
    uint32_t pt = 0;
    // With a null image pointer the partner returns before its own pairing step. Two cameras that
    // name each other as partner would otherwise call back and forth without end.
    if (!partner->GetImage(nullptr, *remaining, nullptr, &pt)) {
        *remaining = -1;  // the partner has nothing: give up
        return false;
    }
    if (!dcam::WithinTolerance(tick, pt, tol)) return false;
    // The partner's next GetImage now returns this matching frame.
    partner->held = true;
    return true;
}

// Fetches a frame, pairs it if a partner is set, processes it and hands out a pointer to one of
// this object's buffers, whose contents last until a later fetch overwrites them. A null image
// stops after the fetch, leaving the raw frame in place for a later call.
bool MSW_Lensbox::GetImage(uchar** image, int timeoutMs, int* seq, uint32_t* time) {
    if (!Running() || !formatSet) return false;
    uint32_t tick = 0;
    if (held) {
        held = false;
        tick = heldTime;
        if (time) *time = tick;
        if (!image) return true;
    } else {
        if (timeoutMs < 0) return false;
        int remaining = timeoutMs;
        for (;;) {
            if (!PollFrame(&remaining, &tick)) return false;
            // Charges each fetched frame one poll interval even if it came at once. Without this,
            // frames that keep arriving but never match the partner would loop for ever.
            remaining -= static_cast<int>(kPollMs);
            if (time) *time = tick;
            pendingTime = tick;
            heldTime = tick;
            if (!image) return true;
            if (syncPartner < 0) break;
            if (PairWithPartner(tick, &remaining)) break;
            if (remaining < 0) return false;
        }
    }

    // Processing of the raw buffer
    if (softwareAE && procMode != PROC_MODE_DISPARITY && procMode != PROC_MODE_DISPARITY_RAW) AutoExposure();
    // Repair works in place on the raw bytes, so it has to come before the conversions, which
    // would spread a bad value to neighbouring pixels.
    RepairBadPixels();

    // Hand-out
    uchar* out = rawBuffer;
    if (raw || type == dITYPE_RAW) {
        out = rawBuffer;
    } else if (makerDevice && colorImager) {
        if (type == dITYPE_COLOR) {
            dcam::BayerParams bp;
            bp.inverted = imageInverted;
            bp.gain0 = dcam::GainFixed(hostGainB);
            bp.gain2 = dcam::GainFixed(hostGainA);
            if (colorAlg == 0)
                dcam::BayerToRgbBilinear(rawBuffer, width, height, bp, rgbBuffer);
            else
                dcam::BayerToRgbEdge(rawBuffer, width, height, bp, rgbBuffer);
        } else {
            dcam::BayerToGrey(rawBuffer, width, height, rgbBuffer);
        }
        out = rgbBuffer;
    } else if (size == dISIZE_320x240) {
        if (type == dITYPE_MONO) dcam::YuvToGrey(rawBuffer, width, height, rgbBuffer);
        out = rgbBuffer;
    }
    *image = out;
    if (seq) *seq = sequence[toggle ? 1 : 0];
    pendingTime = 0;
    toggle = !toggle;
    return true;
}

// Measures on every fourth call: three calls only count up, the next one evaluates and resets the
// counter. The new percentages are kept in the members, and only the control that AeApply reports
// is written, scaled to its maximum.
void MSW_Lensbox::AutoExposure() {
    if (aeCounter < 3) {
        ++aeCounter;
        return;
    }
    aeCounter = 0;
    dcam::AeParams p;
    p.darkWeight = aeDarkWeight;
    p.step = aeStep;
    p.deadBand = aeDeadBand;
    const int step = dcam::AeEvaluate(rawBuffer, width, height, bytesPerPixel, p);
    if (step == 0) return;
    dcam::AeState st;
    st.exposurePct = exposurePct;
    st.gainPct = gainPct;
    st.exposureAuto = exposureAuto;
    st.gainAuto = gainAuto;
    const dcam::AeAction action = dcam::AeApply(step, &st);
    exposurePct = st.exposurePct;
    gainPct = st.gainPct;
    if (action == dcam::AE_GAIN) {
        if (C1394CameraControl* c = driver ? driver->GetCameraControl(FEATURE_GAIN) : nullptr)
            c->SetValue(static_cast<uint16_t>(dcam::scalePercent(gainPct, gainMax)), 0);
    } else if (action == dcam::AE_EXPOSURE) {
        if (C1394CameraControl* c = driver ? driver->GetCameraControl(FEATURE_AUTO_EXPOSURE) : nullptr)
            c->SetValue(static_cast<uint16_t>(dcam::scaleExposure(exposurePct, exposureMax)), 0);
    }
}

// Lists exist for two sizes, index 0 for 640x480 and 1 for 1280x960; at other sizes the frame is
// left as it is.
void MSW_Lensbox::RepairBadPixels() {
    const int which = size == dISIZE_640x480 ? 0 : (size == dISIZE_1280x960 ? 1 : -1);
    if (which < 0 || badPixelList.count[which] == 0) return;
    const size_t bytes = static_cast<size_t>(width) * height * bytesPerPixel;
    dcam::RepairBadPixels(rawBuffer, bytes, badPixelList.offsets[which], badPixelList.count[which],
                          dcam::BadPixelDistance(badPixelList.flags));
}
