// The simulated device's video side: IIDC format, mode and rate, the frame
// producer paced by zos::clock(), the three frame buffers and the rendering
// of each frame layout the heads deliver.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "clock.h"
#include "sim_internal.h"
#include "thread.h"

namespace sim1394 {

namespace {

// A frame the client no longer owns is overwritten with this, so that a
// stale GetRawData pointer shows up as an obviously wrong picture.
constexpr uint8_t kPoison = 0xA5;

// Modes the maker's heads and cameras offer per IIDC format (bit m = mode m).
constexpr uint32_t kMakerModes[3] = {0x6A /* 1,3,5,6 */, 0x28 /* 3,5 */, 0x05 /* 0,2 */};
// The foreign table leaves formats 1 and 2 empty, so SetVideoFormat refuses both on such a device
// whatever their modes are.
constexpr uint32_t kForeignModes[3] = {0x7F /* 0..6 */, 0, 0};

// Picks out the codings with two bytes per pixel. A stereo head uses those two bytes for two
// separate 8-bit pictures, so RenderFrame and EnsureMaps branch on this.
bool TwoByteInterleaved(const char* coding) {
    return std::strcmp(coding, "YUV422") == 0 || std::strcmp(coding, "MONO16") == 0;
}

}  // namespace


// Takes no lock itself; the setters call it with m_ held. The range check comes first because
// format indexes the table and mode is a shift count. Example: format 1 has mask 0x28, so mode 5
// gives 0x28 >> 5 = 1 and is offered, while mode 4 gives 2, whose low bit is 0.
bool SimDeviceImpl::ModeSupported(int format, int mode) const {
    if (format < 0 || format > 2 || mode < 0 || mode > 7) return false;
    if (!dcam::IidcMode(format, mode).valid()) return false;
    const dcam::VideoMode vm = dcam::IidcMode(format, mode);
    if (vm.width > cfg_.imagerWidth || vm.height > cfg_.imagerHeight) return false;
    const uint32_t* table = foreign_ ? kForeignModes : kMakerModes;
    return (table[format] >> mode) & 1u;
}

// Accepts a format only if at least one of its modes is offered. The stored mode is left alone, so
// the client sets the format first and the mode after it; StartStream checks that the resulting
// pair is valid.
int SimDeviceImpl::SetVideoFormat(uint32_t f) {
    // Counted before any check, so refused calls are included.
    ++formatCalls_;
    std::lock_guard<std::mutex> g(m_);
    if (!present_) return CAM_ERROR_NOT_CONNECTED;
    if (streamOn_) return CAM_ERROR_BUSY;  // the format is fixed while frames flow
    if (f > 2 || refusedFormats_.count(int(f))) return CAM_ERROR_INVALID_VIDEO_SETTINGS;
    bool any = false;
    for (int m = 0; m < 8; ++m) any = any || ModeSupported(int(f), m);
    if (!any) return CAM_ERROR_INVALID_VIDEO_SETTINGS;
    format_ = int(f);
    return CAM_SUCCESS;
}

int SimDeviceImpl::SetVideoMode(uint32_t m) {
    ++modeCalls_;
    std::lock_guard<std::mutex> g(m_);
    if (!present_) return CAM_ERROR_NOT_CONNECTED;
    if (streamOn_) return CAM_ERROR_BUSY;  // the format is fixed while frames flow
    // The mode is judged against the format set at this moment. A huge value turns negative in the
    // cast (0xFFFFFFFF becomes -1) and fails the range check in ModeSupported.
    if (refusedModes_.count(int(m)) || !ModeSupported(format_, int(m))) return CAM_ERROR_INVALID_VIDEO_SETTINGS;
    mode_ = int(m);
    return CAM_SUCCESS;
}

int SimDeviceImpl::SetVideoFrameRate(uint32_t r) {
    ++rateCalls_;
    std::lock_guard<std::mutex> g(m_);
    if (!present_) return CAM_ERROR_NOT_CONNECTED;
    if (streamOn_) return CAM_ERROR_BUSY;  // the format is fixed while frames flow
    // The rate is checked against the range 0 to 5 and the refused set only, not against the
    // current mode.
    if (r > 5 || refusedRates_.count(int(r))) return CAM_ERROR_INVALID_VIDEO_SETTINGS;
    rate_ = int(r);
    return CAM_SUCCESS;
}

int SimDeviceImpl::Format() const {
    std::lock_guard<std::mutex> g(m_);
    return format_;
}
int SimDeviceImpl::Mode() const {
    std::lock_guard<std::mutex> g(m_);
    return mode_;
}
int SimDeviceImpl::Rate() const {
    std::lock_guard<std::mutex> g(m_);
    return rate_;
}
uint32_t SimDeviceImpl::FrameBytes() const {
    std::lock_guard<std::mutex> g(m_);
    return dcam::IidcMode(format_, mode_).frameBytes();
}

// Takes m_, which is not recursive, so code that already holds m_ must call FramePeriodLocked
// instead.
double SimDeviceImpl::FramePeriodMs() const {
    std::lock_guard<std::mutex> g(m_);
    return FramePeriodLocked();
}

// Needs m_ held by the caller. Example: 15 frames/s with the 50 Hz setting on becomes 15 * 5/6 =
// 12.5 frames/s, a period of 80 ms instead of 66.7 ms.
double SimDeviceImpl::FramePeriodLocked() const {
    double fps = dcam::IidcRateMilliHz(rate_) / 1000.0;
    // A rate code without a frequency falls back to 15, which also keeps the division below away
    // from zero.
    if (fps <= 0) fps = 15;
    // The register offset is in bytes and local_ holds 32-bit words, hence the division by 4. A
    // value of all ones leaves the rate unchanged.
    const uint32_t rate50 = local_[(REG_RATE_50HZ - LOCAL_BLOCK_BASE) / 4];
    if (!foreign_ && rate50 != 0xFFFFFFFFu && dcam::Rate50HzSet(rate50)) fps *= 5.0 / 6.0;
    return 1000.0 / fps;
}

// ---------------------------------------------------------------------------
// Imager response
// ---------------------------------------------------------------------------
void SimDeviceImpl::TakeSnapshot(Snapshot& s) {
    // All settings are copied under one hold of m_, so a frame is drawn from a consistent set even
    // if the client changes features or registers while it renders.
    std::lock_guard<std::mutex> g(m_);
    s.vm = dcam::IidcMode(format_, mode_);
    s.procMode = procMode_;
    s.horopter = horopter_;
    s.processor = cfg_.processor && processorOn_;
    s.configured = procConfigured_;
    s.phase = cfg_.phase;
    // Only the standard phase is replaced by the inverted one; a mono or other phase from the
    // configuration stays.
    if (cfg_.inverted && s.phase == BayerPhase::Standard) s.phase = BayerPhase::Inverted;
    s.shortBy = shortBy_;
    s.neverSend = neverSend_;
    // The Locked form is needed here, because m_ is already held and FramePeriodMs would deadlock.
    s.periodMs = FramePeriodLocked();

    // Exposure, gain and on-device binning scale the light; brightness and
    // the black level offset it; white balance scales red and blue.
    const FeatureSpec* e = FindFeature(FEATURE_AUTO_EXPOSURE);
    const FeatureSpec* gn = FindFeature(FEATURE_GAIN);
    const FeatureSpec* br = FindFeature(FEATURE_BRIGHTNESS);
    const FeatureSpec* gm = FindFeature(FEATURE_GAMMA);
    const FeatureSpec* wb = FindFeature(FEATURE_WHITE_BALANCE);
    double k = 1.0;
    // Half of the maximum is neutral: value = max / 2 gives a factor of 1 and value = max gives 2.
    // A feature in automatic mode has no effect on the picture.
    if (e && !e->autoOn && e->max > 0) k *= e->value / (e->max / 2.0);
    // Gain runs from a factor of 1 at zero to 5 at the maximum.
    if (gn && !gn->autoOn && gn->max > 0) k *= 1.0 + 4.0 * gn->value / gn->max;
    double offset = 0;
    // The value is first brought to a scale of 256, where 64 is neutral. With max 255, a value of
    // 0 gives an offset of -32 and 255 gives (255 - 64) / 2 = 95.5.
    if (br && !br->autoOn && br->max > 0) offset += (br->value * 256.0 / (br->max + 1) - 64) / 2;
    double chan[3] = {1, 1, 1};
    // 128 is the neutral setting for both values. Green stays at 1, so white balance moves red and
    // blue relative to it.
    if (wb && !wb->autoOn) {
        chan[0] = wb->value2 / 128.0;  // second value: red
        chan[2] = wb->value / 128.0;   // first value: blue
    }
    if (!foreign_ && cfg_.fwVersion != 0xFFFFFFFFu) {
        const uint32_t div = local_[(REG_FRAME_DIV - LOCAL_BLOCK_BASE) / 4];
        // Values 0 and 1 both leave the light as it is; 4 gives 1 + 0.25 * 3 = 1.75. The max keeps
        // the unsigned subtraction from wrapping at 0.
        if (dcam::ParamPresent(div)) k *= 1.0 + 0.25 * (std::max<uint32_t>(1, dcam::ParamValue1(div)) - 1);
        const uint32_t black = local_[(REG_BLACK_LEVEL - LOCAL_BLOCK_BASE) / 4];
        if (dcam::ParamPresent(black)) offset += dcam::ParamValue1(black) / 2.0;
    }
    const bool gamma = gm && gm->value != 0;
    // Precomputes the whole response per channel, so rendering costs one table lookup per sample.
    // Example: input 100 with k = 1.5, channel factor 1 and offset 10 gives 160, and with gamma on
    // about 184.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) {
            double v = i * k * chan[c] + offset;
            // Clamped before the power, since a negative base with a fractional exponent gives
            // NaN.
            if (gamma) v = 255.0 * std::pow(std::clamp(v, 0.0, 255.0) / 255.0, 0.7);
            s.lut[c][i] = uint8_t(std::clamp(std::lround(v), 0L, 255L));
        }
}

// ---------------------------------------------------------------------------
// Rendering
// ---------------------------------------------------------------------------
void SimDeviceImpl::EnsureMaps(const Snapshot& s, bool allModes) {
    using render::View;
    // Needs mapsM_ held. Maps are rebuilt only when size or view no longer match, so the call is
    // cheap for an unchanged mode. StartStream passes allModes to build in advance what a mode
    // switch during streaming may need; RenderFrame asks only for what the current frame reads.
    const int w = s.vm.width, h = s.vm.height;
    auto need = [&](View v) {
        render::RayMap& m = maps_[int(v)];
        if (!m.Matches(w, h, v)) {
            render::BuildRayMap(m, scene_, cfg_.geometry, rect_, v, w, h);
            // The packed disparity is derived from the rectified left map, so rebuilding that map
            // must mark packed_ as stale. The marker -1000 makes the horopter comparison below
            // fail.
            if (v == View::RectLeft) packedHoropter_ = -1000;
        }
        render::TargetMap& tm = targetMaps_[int(v)];
        if (scene_.target.enabled && !tm.Matches(w, h, v))
            render::BuildTargetMap(tm, cfg_.geometry, rect_, v, w, h);
    };
    const bool head = cfg_.kind == DeviceKind::StereoHead;
    const bool rightOnly = cfg_.kind == DeviceKind::PairRight ||
                           (cfg_.kind == DeviceKind::FixedPair && cfg_.deviceId == 0x2202);
    if (head && TwoByteInterleaved(s.vm.coding) && allModes) {
        // Everything the head may be switched to while it streams.
        need(View::RawLeft);
        need(View::RawRight);
        if (cfg_.processor) {
            need(View::RectLeft);
            need(View::RectRight);
        }
    }
    if (head && TwoByteInterleaved(s.vm.coding)) {
        // Mode 2 is not included, because RenderFrame computes that picture from the pixel
        // coordinates alone.
        const bool proc = s.processor && s.procMode >= 3 && s.procMode <= 5;
        if (proc && s.procMode == 3) {
            need(View::RectLeft);
            need(View::RectRight);
        } else if (proc) {
            need(View::RectLeft);
            if (s.procMode == 5) need(View::RawLeft);
            // The disparity picture is packed again only after the horopter or its source map has
            // changed, not for each frame.
            if (packedHoropter_ != s.horopter) {
                render::PackDisparity(maps_[int(View::RectLeft)], s.horopter, packed_);
                packedHoropter_ = s.horopter;
            }
        } else {
            need(View::RawLeft);
            need(View::RawRight);
        }
    } else {
        need(rightOnly ? View::RawRight : View::RawLeft);
    }
    // The work buffers only grow. A larger one left from an earlier mode is fine, since rendering
    // indexes them with the current width and height.
    if (scratch_.size() < size_t(w) * h) scratch_.assign(size_t(w) * h, 0);
    if (scene_.target.enabled && spanLo_.size() < size_t(h)) {
        spanLo_.assign(size_t(h), 0);
        spanHi_.assign(size_t(h), 0);
    }
    if (scene_.target.enabled && rowPaper_.size() < size_t(w)) {
        rowPaper_.assign(size_t(w), 0.0f);
        rowInk_.assign(size_t(w), 0.0f);
    }
}

// Returns the bytes written, or 0 when the mode is invalid or the buffer too small. It takes
// mapsM_ itself, so the caller must not hold it. Acquire calls this with sm_ held, which fixes the
// lock order: never take sm_ while holding mapsM_.
uint32_t SimDeviceImpl::RenderFrame(const Snapshot& s, uint8_t* out, uint32_t capacity, uint32_t t) {
    using render::View;
    const uint32_t bytes = s.vm.frameBytes();
    if (!s.vm.valid() || capacity < bytes) return 0;
    render::Shading sh;
    std::memcpy(sh.lut, s.lut, sizeof sh.lut);

    std::lock_guard<std::mutex> g(mapsM_);
    render::SceneMotion(scene_, t, sh);
    EnsureMaps(s, false);
    const int w = s.vm.width, h = s.vm.height;
    const size_t n = size_t(w) * h;
    const bool head = cfg_.kind == DeviceKind::StereoHead;
    const bool rightOnly = cfg_.kind == DeviceKind::PairRight ||
                           (cfg_.kind == DeviceKind::FixedPair && cfg_.deviceId == 0x2202);
    bool sensorBytes = false;  // raw imager samples: bad pixels show

    if (head && TwoByteInterleaved(s.vm.coding)) {
        // Byte 0 of a pixel from the right imager (or the disparity), byte 1 from the left.
        const bool proc = s.processor && s.procMode >= 2 && s.procMode <= 5;
        // A processor that is switched on but not yet configured delivers an all-zero frame of
        // full size.
        if (proc && !s.configured) {
            std::memset(out, 0, bytes);
        } else if (proc && s.procMode == 2) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // A test ramp: the column goes into the even bytes and the row into the odd
                    // ones, both modulo 256, so column 300 shows as 44.
                    out[2 * (size_t(y) * w + x)] = uint8_t(x);
                    out[2 * (size_t(y) * w + x) + 1] = uint8_t(y);
                }
        } else if (proc && s.procMode == 3) {
            // The rectified pictures are drawn without a Bayer pattern, as resampling would
            // already have mixed the colours of the mosaic.
            RenderScenePair(s, sh, t, View::RectRight, View::RectLeft, BayerPhase::Mono, out);
        } else if (proc) {
            // Disparity fills the even bytes; the left picture, rectified in mode 4 and raw in
            // mode 5, then fills the odd bytes through out + 1 with step 2.
            for (size_t i = 0; i < n; ++i) out[2 * i] = packed_[i];
            if (s.procMode == 4) {
                RenderScene(s, sh, t, View::RectLeft, -1, BayerPhase::Mono, out + 1, 2);
            } else {
                RenderScene(s, sh, t, View::RawLeft, -1, s.phase, out + 1, 2);
            }
        } else {
            RenderScenePair(s, sh, t, View::RawRight, View::RawLeft, s.phase, out);
            sensorBytes = true;
        }
    } else {
        const View view = rightOnly ? View::RawRight : View::RawLeft;
        const char* coding = s.vm.coding;
        if (std::strcmp(coding, "MONO8") == 0) {
            RenderScene(s, sh, t, view, -1, s.phase, out, 1);
            sensorBytes = true;
        } else if (std::strcmp(coding, "YUV422") == 0) {  // U Y V Y
            // 128 is neutral chroma, so the picture comes out grey, with the green channel serving
            // as luma.
            for (size_t i = 0; i < n; ++i) out[2 * i] = 128;
            RenderScene(s, sh, t, view, 1, s.phase, out + 1, 2);
        } else if (std::strcmp(coding, "MONO16") == 0) {
            RenderScene(s, sh, t, view, 1, s.phase, out, 2);
            // The sample is the high byte, which comes first: a sample of 200 is stored as C8 00,
            // that is 51200.
            for (size_t i = 0; i < n; ++i) out[2 * i + 1] = 0;
        } else if (std::strcmp(coding, "RGB") == 0) {
            for (int c = 0; c < 3; ++c) {
                // A mono imager has no colours to separate, so all three output channels take the
                // same one.
                const int ch = s.phase == BayerPhase::Mono ? 1 : c;
                RenderScene(s, sh, t, view, ch, s.phase, out + c, 3);
            }
        } else if (std::strcmp(coding, "YUV444") == 0) {  // U Y V
            for (size_t i = 0; i < n; ++i) out[3 * i] = out[3 * i + 2] = 128;
            RenderScene(s, sh, t, view, 1, s.phase, out + 1, 3);
        } else {  // YUV411: U Y Y V Y Y
            RenderScene(s, sh, t, view, 1, s.phase, scratch_.data(), 1);
            // Four pixels share one chroma pair and take six bytes: pixels 4 to 7 start at byte 6,
            // pixels 8 to 11 at byte 12.
            for (size_t q = 0; q + 3 < n; q += 4) {
                uint8_t* o = out + q / 4 * 6;
                o[0] = 128;
                o[1] = scratch_[q];
                o[2] = scratch_[q + 1];
                o[3] = 128;
                o[4] = scratch_[q + 2];
                o[5] = scratch_[q + 3];
            }
        }
    }
    if (sensorBytes) {
        // The lists exist for two sizes only, and other sizes show no bad pixels. Entries are byte
        // offsets into the frame, so in a two-imager frame an even entry hits the right picture
        // and an odd one the left.
        const std::vector<uint32_t>* list = (w == 640 && h == 480) ? &badPix640_
                                            : (w == 1280 && h == 960) ? &badPix1280_ : nullptr;
        if (list)
            for (uint32_t p : *list)
                if (p < bytes) out[p] = 255;  // a stuck-bright pixel
    }
    return bytes;
}

// Needs mapsM_ held; -1 means that no board is shown. Each pose lasts holdFrames periods and the
// tour repeats. Example: 10 frames of 100 ms make 1000 ms per pose, so t = 3500 gives pose 3, or
// pose 0 in a tour of three.
int SimDeviceImpl::PoseIndexLocked(uint32_t t, double periodMs) const {
    if (!scene_.target.enabled || tour_.empty()) return -1;
    const double hold = std::max(1, scene_.target.holdFrames) * std::max(periodMs, 1.0);
    return int(uint64_t(t / hold) % tour_.size());
}

// Draws one view into every step-th byte of out. A negative channel means a raw mosaic, with the
// channel taken from phase for each pixel; otherwise that one channel is drawn everywhere. Needs
// mapsM_ held and the maps of the view already built.
void SimDeviceImpl::RenderScene(const Snapshot& s, const render::Shading& sh, uint32_t t, render::View v,
                               int channel, BayerPhase phase, uint8_t* out, int step) {
    const render::RayMap& map = maps_[int(v)];
    const int pose = PoseIndexLocked(t, s.periodMs);
    if (pose < 0) {
        if (channel < 0)
            render::RenderView(map, sh, phase, out, step);
        else
            render::RenderChannel(map, sh, channel, out, step);
        return;
    }
    // The placement points into the shared span buffers, which the next PlaceTarget call
    // overwrites, so it must be used up before another view is placed.
    const render::TargetPlacement pl =
        render::PlaceTarget(scene_.target, tour_[size_t(pose)], cfg_.geometry, rect_, v, map.width, map.height,
                            spanLo_.data(), spanHi_.data());
    // Noise differs per frame and per imager.
    const uint32_t seed = uint32_t(t / std::max(s.periodMs, 1.0)) * 4 + uint32_t(v);
    render::RenderTargetView(map, targetMaps_[int(v)], pl, scene_.target, sh, phase, channel, seed, rowPaper_.data(),
                             rowInk_.data(), out, step);
}

// The first view goes to the even bytes and the second to the odd ones. Without a board both are
// drawn in a single pass; with one, each view needs its own placement and so its own pass.
void SimDeviceImpl::RenderScenePair(const Snapshot& s, const render::Shading& sh, uint32_t t, render::View first,
                                   render::View second, BayerPhase phase, uint8_t* out) {
    if (PoseIndexLocked(t, s.periodMs) < 0) {
        render::RenderPair(maps_[int(first)], maps_[int(second)], sh, phase, out);
        return;
    }
    RenderScene(s, sh, t, first, -1, phase, out, 2);
    RenderScene(s, sh, t, second, -1, phase, out + 1, 2);
}

int SimDeviceImpl::TargetPoseAt(uint32_t t) const {
    // The period is read before mapsM_ is taken, so m_ is never locked inside mapsM_.
    const double period = FramePeriodMs();
    std::lock_guard<std::mutex> g(mapsM_);
    return PoseIndexLocked(t, period);
}

// The inverse of TargetPoseAt for the first round of the tour. It returns the middle of the pose's
// time, away from the rounding at either end: with 1000 ms per pose, pose 3 gives 3500. A negative
// pose counts as 0.
uint32_t SimDeviceImpl::TargetPoseTime(int pose) const {
    const double period = FramePeriodMs();
    std::lock_guard<std::mutex> g(mapsM_);
    const double hold = std::max(1, scene_.target.holdFrames) * std::max(period, 1.0);
    return uint32_t(std::llround((std::max(pose, 0) + 0.5) * hold));
}

std::vector<BoardPose> SimDeviceImpl::TargetTour() const {
    std::lock_guard<std::mutex> g(mapsM_);
    return tour_;
}

uint32_t SimDeviceImpl::Render(uint8_t* out, uint32_t capacity, uint32_t t) {
    Snapshot s;
    TakeSnapshot(s);
    std::lock_guard<std::mutex> r(renderM_);
    return RenderFrame(s, out, capacity, t);
}

// A tour supplied with the target is used as it is; otherwise one is generated for the board and
// this geometry. Clearing all maps makes the next EnsureMaps rebuild them for the new scene.
void SimDeviceImpl::SetScene(const Scene& s) {
    std::lock_guard<std::mutex> g(mapsM_);
    scene_ = s;
    tour_ = s.target.tour.empty() ? sim1394::TargetTour(s.target, cfg_.geometry) : s.target.tour;
    for (render::RayMap& m : maps_) m = render::RayMap{};
    for (render::TargetMap& m : targetMaps_) m = render::TargetMap{};
    packedHoropter_ = -1000;
}

// ---------------------------------------------------------------------------
// Streaming
// ---------------------------------------------------------------------------
bool SimDeviceImpl::Streaming() const {
    std::lock_guard<std::mutex> g(sm_);
    return streaming_;
}

void SimDeviceImpl::SetPacing(Pacing p) {
    bool restart = false;
    {
        std::lock_guard<std::mutex> g(sm_);
        if (pacing_ == p) return;
        pacing_ = p;
        restart = streaming_;
    }
    // Called without sm_, because the producer needs that lock to see the stop flag before it can
    // be joined. The stream itself stays on with its buffers; under a pacing other than Timed,
    // frames come from PushFrame.
    StopProducer();
    if (restart && p == Pacing::Timed) {
        std::lock_guard<std::mutex> g(sm_);
        stopProducer_ = false;
        producer_ = std::thread([this] { ProducerLoop(); });
    }
}

int SimDeviceImpl::StartStream() {
    if (!present_) return CAM_ERROR_NOT_CONNECTED;
    Snapshot s;
    TakeSnapshot(s);
    if (!s.vm.valid()) return CAM_ERROR_INVALID_VIDEO_SETTINGS;
    {
        // The pixel-to-scene maps of this mode are made before the first
        // frame, never while frames are due.
        std::lock_guard<std::mutex> mg(mapsM_);
        // The map lock is released again before sm_ is taken below, in keeping with the lock order
        // that Acquire relies on.
        EnsureMaps(s, true);
    }
    std::lock_guard<std::mutex> g(sm_);
    if (streaming_) return CAM_SUCCESS;
    // Room for the largest layout a client might assume for this pixel grid,
    // so that a client copying a wrong size reads our bytes, not foreign memory.
    const uint32_t bytes = std::max<uint32_t>(s.vm.frameBytes(), uint32_t(s.vm.width) * s.vm.height * 3);
    if (bytes != bufferBytes_) {
        for (uint8_t* b : buffers_) zos::AlignedFree(b);
        buffers_.clear();
        for (int i = 0; i < 3; ++i) {
            uint8_t* b = static_cast<uint8_t*>(zos::AlignedAlloc(bytes));
            if (!b) {
                // On failure all buffers are released and the size is set to 0, so that the next
                // start allocates afresh.
                for (uint8_t* x : buffers_) zos::AlignedFree(x);
                buffers_.clear();
                bufferBytes_ = 0;
                return CAM_ERROR;
            }
            std::memset(b, kPoison, bytes);
            buffers_.push_back(b);
        }
        bufferBytes_ = bytes;
    }
    held_ = ready_ = -1;
    dropped_ = 0;
    streaming_ = true;
    // streaming_ belongs to sm_; streamOn_ is its twin that the format, mode and rate setters read
    // under m_.
    streamOn_ = true;
    // Must come before the producer starts, or the signal of the first frame could be erased.
    frameEvent_.Reset();
    if (pacing_ == Pacing::Timed) {
        stopProducer_ = false;
        producer_ = std::thread([this] { ProducerLoop(); });
    }
    return CAM_SUCCESS;
}

void SimDeviceImpl::StopProducer() {
    std::thread t;
    {
        std::lock_guard<std::mutex> g(sm_);
        stopProducer_ = true;
        // Moving the handle out under the lock means that a second caller finds an empty thread
        // and does not join twice. The join itself happens after the lock is released.
        t = std::move(producer_);
    }
    smCv_.notify_all();
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
}

int SimDeviceImpl::StopStream() {
    // The producer must be gone before renderM_ is taken, because it holds that lock while it
    // waits for a frame's due time. Taking renderM_ next waits for a PushFrame still at work, so
    // nobody writes into the buffers while they are poisoned.
    StopProducer();
    std::lock_guard<std::mutex> r(renderM_);
    std::lock_guard<std::mutex> g(sm_);
    if (!streaming_) return CAM_SUCCESS;
    streaming_ = false;
    streamOn_ = false;
    for (uint8_t* b : buffers_) std::memset(b, kPoison, bufferBytes_);
    held_ = ready_ = -1;
    frameEvent_.Reset();
    return CAM_SUCCESS;
}

// Returns the slot that was filled, or -1. Callers hold renderM_, so two producers cannot choose
// the same slot. Rendering runs without sm_, which lets the client take the ready frame meanwhile;
// the new slot stays unknown to it until Publish.
int SimDeviceImpl::RenderNext(const Snapshot& s, uint32_t t, uint32_t* bytes, bool deferred) {
    int idx = -1;
    {
        std::lock_guard<std::mutex> g(sm_);
        if (!streaming_) return -1;
        // With three buffers, at most one held and one ready, a slot is left for the next frame.
        for (int i = 0; i < int(buffers_.size()); ++i)
            if (i != held_ && i != ready_) {
                idx = i;
                break;
            }
        if (idx < 0) return -1;
        // A deferred frame keeps its settings and time per slot, so Acquire can later draw the
        // picture that was due then.
        deferred_[size_t(idx)] = deferred;
        if (deferred) {
            deferredShot_[size_t(idx)] = s;
            deferredTime_[size_t(idx)] = t;
        }
    }
    *bytes = deferred ? s.vm.frameBytes() : RenderFrame(s, buffers_[size_t(idx)], bufferBytes_, t);
    return idx;
}

bool SimDeviceImpl::Publish(int idx, uint32_t bytes, uint32_t shortBy, uint32_t t) {
    {
        std::lock_guard<std::mutex> g(sm_);
        if (!streaming_ || !present_) return false;
        readyTime_ = t;
        // Only the newest frame waits for the client. One that was never taken is replaced and
        // counted as dropped.
        if (ready_ >= 0) ++dropped_;
        ready_ = idx;
        // The shortening is capped at the frame size: 1000 bytes short by 300 report 700, and
        // short by 2000 report 0 instead of wrapping.
        readyLength_ = bytes - std::min(bytes, shortBy);
    }
    ++framesProduced_;
    frameEvent_.Set();
    return true;
}

// Renders and publishes one frame at once, stamped with the current time. Returns false if the
// stream is off, the device is gone or it is set to send nothing.
bool SimDeviceImpl::PushFrame() {
    {
        std::lock_guard<std::mutex> g(sm_);
        if (!streaming_) return false;
    }
    Snapshot s;
    TakeSnapshot(s);
    if (!present_ || s.neverSend) return false;
    std::lock_guard<std::mutex> r(renderM_);
    uint32_t bytes = 0;
    const uint32_t now = zos::GetTickCount();
    const int idx = RenderNext(s, now, &bytes, false);
    return idx >= 0 && Publish(idx, bytes, s.shortBy, now);
}

void SimDeviceImpl::ProducerLoop() {
    // Kept as a double so that fractions of a millisecond add up: at 66.67 ms the frames fall due
    // at 67, 133 and 200, where a rounded period would drift to 201.
    double next = zos::clock().Ticks();
    for (;;) {
        // Read anew for each frame, so a changed 50 Hz setting takes effect from the next one.
        const double period = FramePeriodMs();
        next += period;
        const uint32_t due = uint32_t(int64_t(std::llround(next)) & 0xFFFFFFFF);
        Snapshot s;
        TakeSnapshot(s);
        std::lock_guard<std::mutex> r(renderM_);
        // Render ahead for the frame's own time, then hand it out when it is
        // due, so the timing does not depend on how long rendering takes. On
        // virtual time the picture is rendered when it is taken instead:
        // rendering here would let the clock run on while we work.
        uint32_t bytes = 0;
        const bool deferred = zos::clock().IsVirtual();
        const int idx = (!present_ || s.neverSend) ? -1 : RenderNext(s, due, &bytes, deferred);
        {
            std::unique_lock<std::mutex> lk(sm_);
            for (;;) {
                if (stopProducer_ || !present_) return;
                // The signed difference survives the wrap of the 32-bit tick count: due 5 at tick
                // 0xFFFFFFFB still gives a wait of 10 ms.
                const int32_t wait = int32_t(due - zos::clock().Ticks());
                if (wait <= 0) break;
                // Virtual time only moves when somebody sleeps on it, so poll
                // it briefly in real time instead of sleeping on it ourselves.
                if (zos::clock().IsVirtual())
                    smCv_.wait_for(lk, std::chrono::microseconds(200));
                else
                    smCv_.wait_for(lk, std::chrono::milliseconds(wait));
            }
        }
        if (idx >= 0) Publish(idx, bytes, s.shortBy, due);
        // Behind by more than a frame (virtual time jumped, or a slow
        // machine): the camera goes on from now rather than with a backlog.
        const int32_t late = int32_t(zos::clock().Ticks() - due);
        // Example: with a period of 40 ms, a frame due at 1000 and finished at 1100 is 100 ms
        // late, so the next one is due at 1140 rather than 1040.
        if (late > period) next = zos::clock().Ticks();
    }
}

// Moves the ready frame to the client. The previous one is poisoned and its slot becomes free for
// the producer, so a pointer from RawData holds its picture only until the next successful Acquire
// or StopStream.
int SimDeviceImpl::Acquire(int* dropped) {
    std::lock_guard<std::mutex> g(sm_);
    if (!present_) return CAM_ERROR_NOT_CONNECTED;
    if (!streaming_) return CAM_ERROR_NOT_STREAMING;
    if (ready_ < 0) return CAM_ERROR_NO_FRAME;
    if (held_ >= 0) std::memset(buffers_[size_t(held_)], kPoison, bufferBytes_);
    held_ = ready_;
    heldLength_ = readyLength_;
    ready_ = -1;
    heldTime_ = readyTime_;
    if (deferred_[size_t(held_)]) {
        // Drawn under sm_, so the client cannot get the pointer before the picture is complete.
        RenderFrame(deferredShot_[size_t(held_)], buffers_[size_t(held_)], bufferBytes_, deferredTime_[size_t(held_)]);
        deferred_[size_t(held_)] = false;
    }
    if (dropped) *dropped = dropped_;
    // The count covers the frames lost since the previous successful call.
    dropped_ = 0;
    return CAM_SUCCESS;
}

// Gives the reported length of the held frame, which may be shorter than the picture in the buffer
// when the device is set to send short frames.
unsigned char* SimDeviceImpl::RawData(uint32_t* length) {
    std::lock_guard<std::mutex> g(sm_);
    if (held_ < 0 || !streaming_) {
        if (length) *length = 0;
        return nullptr;
    }
    if (length) *length = heldLength_;
    return buffers_[size_t(held_)];
}

void SimDeviceImpl::Disappear() {
    // Cleared before the producer is stopped, so that Publish and Acquire refuse frames from here
    // on.
    present_ = false;
    StopProducer();
}

}  // namespace sim1394

namespace sim1394 {
// For timed frames this is the time the frame was due, not the moment it was rendered or taken.
uint32_t SimDeviceImpl::TakenFrameTime() const {
    std::lock_guard<std::mutex> g(sm_);
    return heldTime_;
}
}  // namespace sim1394
