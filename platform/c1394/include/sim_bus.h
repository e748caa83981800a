// The simulated 1394 bus: the devices behind C1394Camera on this platform.
//
// Tests build a bus in code (SimBus::instance().clear(), then add devices);
// programs get the bus described by the file named in SIM1394_CONFIG, or,
// without it, one colour stereo head with the on-camera processor. Every
// device speaks the maker's register and command protocol (camera/
// dcam_protocol.h), keeps its flash, ROM and local registers, and streams
// frames rendered from a synthetic scene through its own camera model, paced
// by zos::clock() (or pushed one by one by a test).
//
// All calls are thread-safe. Devices are shared objects: a SimDevice& stays
// valid until SimBus::clear() (or the end of the process), also after the
// node has been removed from the bus.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct zelSP;

namespace sim1394 {

// What kind of node it is.
enum class DeviceKind {
    StereoHead,   // maker stereo head: two imagers interleaved, device type 8
    PairLeft,     // left camera of a matched pair (device type 3)
    PairRight,    // right camera of a matched pair (device type 5)
    FixedPair,    // one camera of the fixed pair (serials 2201 / 2202, type 1)
    ForeignIidc,  // another maker's IIDC camera (mono, no local block)
    Descriptor    // a node that only has a description (for scan tests)
};

// Colour filter layout of an imager. Standard: even rows G R G R..., odd rows
// B G B G...; Inverted: even rows G B..., odd rows R G...; BGGR: even rows
// B G..., odd rows G R...
enum class BayerPhase { Mono, Standard, Inverted, BGGR };

// Pinhole camera with lens distortion, at the calibration size 640 x 480
// (scaled for other frame sizes). The meaning of every term is that of the
// engine's stereo parameter block (zelTypes.h: intrinsics [1]..[10]).
struct CameraModel {
    double fx = 640, fy = 640, cx = 319.5, cy = 239.5;
    double k1 = 0, k2 = 0, k3 = 0, t1 = 0, t2 = 0;
};

// A stereo head's optics. The right camera's centre sits at (tx, ty, tz) mm
// in the left camera's frame; (rx, ry, rz) is the rotation vector of the
// right camera's axes in the left camera's frame (X_left = R X_right + T).
struct HeadGeometry {
    CameraModel left, right;
    double tx = 90, ty = 0, tz = 0;
    double rx = 0, ry = 0, rz = 0;
};

// A fronto-parallel textured rectangle at depth z (mm) in the left camera's
// frame; x0 >= x1 makes it unbounded. Its texture drifts by (vx, vy) mm/s so
// that the video is visibly live while the geometry stays fixed.
struct ScenePlane {
    double z = 3000;
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    double vx = 0, vy = 0;
    int texture = 0;      // which texture tile (0..3)
    double texelMm = 0;   // texel size on the plane; 0 = z / 500
};

// Where the printed board sits: board point (X, Y, 0) mm, X across the
// squares and Y down them from the outer corner of the first square, is at
// r * (X, Y, 0) + t in the left camera's frame (r row-major).
struct BoardPose {
    double r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double t[3] = {0, 0, 600};
};

// A printed checkerboard held in front of the cameras on a tour of poses,
// each held for holdFrames frames, then the next (after the last, the first
// again). It is drawn in front of the scene's planes, which stay its
// background.
struct CalibrationTarget {
    bool enabled = false;
    int squaresX = 9, squaresY = 7;   // squares across and down
    double squareMm = 27;
    double marginSquares = 1;         // white paper around the squares
    int holdFrames = 60;              // about 2 s at 30 fps
    double noise = 0;                 // sensor noise, grey levels (standard deviation)
    double blur = 0;                  // extra blur, pixels of footprint
    uint8_t white = 190, black = 30;  // paper and ink as the imager sees them at unit gain
    std::vector<BoardPose> tour;      // empty: the standard tour for the head's optics
};

struct Scene {
    std::vector<ScenePlane> planes;  // nearest hit wins
    CalibrationTarget target;
    // The default scene: a far wall, a panel at mid depth, a near box face.
    static Scene Default();
    // The default scene with the checkerboard tour in front of it.
    static Scene Target();
};

// The standard tour of a board in front of a head: distances from about
// 0.5 to 0.9 m, tilts up to 45 degrees, in-plane turns up to 30 degrees and
// positions near the image corners, each pose seen whole by both cameras.
std::vector<BoardPose> TargetTour(const CalibrationTarget& target, const HeadGeometry& g);
// A head's stored calibration as a miscalibrated head would have it: both
// focal lengths 2 % long, principal points 4 px off, the right camera turned
// 0.5 degree further about the vertical axis.
HeadGeometry PerturbedGeometry(const HeadGeometry& g);

struct DeviceConfig {
    DeviceKind kind = DeviceKind::StereoHead;
    BayerPhase phase = BayerPhase::Standard;
    bool inverted = false;        // imager mounted upside down (unique ID bit and REG_CAMERA_ID)
    bool processor = false;       // on-camera stereo processor
    uint16_t deviceId = 0x0123;   // serial: the last 4 hex digits of the chip id
    uint32_t deviceType = 8;      // unique-ID type nibble (0, 1, 3, 5, 8, 0xF)
    uint32_t imagerCode = 3;      // unique ID top byte
    uint32_t companyId = 0;       // 0 = the maker's
    uint32_t fwVersion = 0x0602;  // REG_FW_VERSION (0xFFFFFFFF: no local block)
    uint32_t cameraVersion = 6;   // REG_CAMERA_TYPE
    uint32_t kobuVersion = 0x0A05;  // processor firmware (REG_KOBU bits 8-23), if processor
    int imagerWidth = 1280, imagerHeight = 960;
    std::string model = "MHLM2";  // model word of the description
    std::string description;      // non-empty: used verbatim as the node description
    HeadGeometry geometry;        // the true optics: frames are rendered through them (also a single camera's left model)
    Scene scene = Scene::Default();
    bool storeCalibration = true; // calibration text in FLASH_CALIB
    // What the flash calibration says, when it differs from the true optics
    // (a head whose calibration is off).
    bool storedDiffers = false;
    HeadGeometry storedGeometry;
    uint32_t badPixelFlags = 0;   // BADPIX_FLAGS (erased flash if 0xFFFFFFFF)
    std::vector<uint32_t> badPixels640, badPixels1280;  // raw-frame byte offsets

    // Ready-made kinds. Serial numbers are hex digits of deviceId.
    static DeviceConfig StereoHead(bool color = true, bool processor = true);
    static DeviceConfig Pair(bool left, uint16_t serial, bool color = true);
    static DeviceConfig FixedPairCamera(uint16_t serial);  // 0x2201 or 0x2202
    static DeviceConfig Foreign();
    static DeviceConfig Malformed(const std::string& description);
};

enum class Pacing {
    Timed,   // frames at the set rate on zos::clock() (the default)
    Manual   // only SimDevice::PushFrame produces frames
};

struct FeatureState {
    bool present = false, autoAvail = false, manualAvail = false, onePush = false;
    uint16_t min = 0, max = 0;
    bool autoOn = false;
    uint16_t value = 0, value2 = 0;
};

class SimDevice {
public:
    virtual ~SimDevice() = default;

    virtual const DeviceConfig& Config() const = 0;
    virtual std::string Description() const = 0;
    virtual void UniqueId(uint32_t* low, uint32_t* high) const = 0;
    // The chip-id text the bus scan derives from the description.
    virtual std::string ChipId() const = 0;
    virtual bool Present() const = 0;

    // --- state read-back (no faults, no side effects) ---
    virtual uint32_t Peek(uint32_t address) const = 0;   // any register, store or ROM quadlet
    virtual void Poke(uint32_t address, uint32_t value) = 0;  // bypasses the write rules
    virtual uint32_t SavedLocal(uint32_t address) const = 0;  // as persisted by SAVE_PARAMS_COMMAND
    virtual int SaveCount() const = 0;
    virtual FeatureState Feature(int feature) const = 0;
    virtual uint16_t ImagerRegister(int reg) const = 0;
    virtual uint16_t FpgaRegister(int reg) const = 0;
    virtual int ProcMode() const = 0;         // processor mode last set
    virtual int Horopter() const = 0;
    virtual bool ProcessorOn() const = 0;
    virtual bool FlashAccessOn() const = 0;
    // The processor last started (CONTROL 0x11) from a flash holding a
    // configuration image and both warp tables; otherwise its processed modes
    // (2-5) deliver all-zero frames.
    virtual bool ProcessorConfigured() const = 0;
    virtual std::vector<uint8_t> ProcessorFlash(uint32_t byteOffset, uint32_t bytes) const = 0;
    virtual uint32_t ProcessorFlashBytes() const = 0;
    virtual bool RomCrcValid() const = 0;     // both ROM headers match their data
    virtual std::vector<uint32_t> CommandTrace() const = 0;  // every word written to REG_COMMAND
    virtual void ClearCommandTrace() = 0;
    virtual int CommandReplyReads() const = 0;  // reads of REG_COMMAND
    virtual int FormatCalls() const = 0;
    virtual int ModeCalls() const = 0;
    virtual int RateCalls() const = 0;
    virtual int Format() const = 0;
    virtual int Mode() const = 0;
    virtual int Rate() const = 0;
    virtual bool Streaming() const = 0;
    virtual uint64_t FramesProduced() const = 0;
    // Clock tick (ms) at which the frame last taken with AcquireImageEx was
    // exposed: the time stamp its scene was rendered for.
    virtual uint32_t TakenFrameTime() const = 0;
    virtual uint32_t FrameBytes() const = 0;   // of the current format and mode
    // The stereo parameter block of the optics the device renders with (its
    // true model), at 640 x 480, with its rectification terms.
    virtual void StereoParams(zelSP* sp) const = 0;
    // The block its factory calibration in the flash store holds (equal to
    // StereoParams unless the head was built with a stored calibration that
    // is off).
    virtual void StoredStereoParams(zelSP* sp) const = 0;
    // The calibration target's pose at scene time t ms (pose index into the
    // tour; -1 without a target), and the scene time in the middle of a pose
    // at the current frame rate.
    virtual int TargetPoseAt(uint32_t t) const = 0;
    virtual uint32_t TargetPoseTime(int pose) const = 0;
    virtual std::vector<BoardPose> TargetTour() const = 0;
    // The ideal disparity (pixels at 640 x 480, rectified left image) at a
    // rectified left pixel; < 0 when the ray hits nothing.
    virtual double TrueDisparity(double x, double y) const = 0;

    // --- streaming control ---
    virtual void SetPacing(Pacing p) = 0;
    // Produces one frame now (while streaming). False when not streaming, the
    // device never sends, or the node is gone.
    virtual bool PushFrame() = 0;
    // Renders one frame of the current format into out (capacity bytes) at
    // scene time t ms; the bytes written. For benchmarks and tests.
    virtual uint32_t Render(uint8_t* out, uint32_t capacity, uint32_t t) = 0;
    virtual void SetScene(const Scene& s) = 0;

    // --- faults ---
    virtual void FailLink(bool on) = 0;                 // CheckLink fails
    virtual void RefuseFormat(int format, bool on = true) = 0;
    virtual void RefuseMode(int mode, bool on = true) = 0;
    virtual void RefuseRate(int rate, bool on = true) = 0;
    virtual void FailReadAt(uint32_t address, bool on = true) = 0;
    virtual void FailWriteAt(uint32_t address, bool on = true) = 0;
    virtual void SetBusyReplies(int n) = 0;   // each command's first n reply reads are busy
    virtual void NeverSend(bool on) = 0;      // streams but never delivers a frame
    virtual void ShortFrames(uint32_t missingBytes) = 0;  // deliver frames this much short
    virtual void Disappear() = 0;             // the node leaves the bus
    virtual void FlashEraseNeverFinishes(bool on) = 0;
    virtual void FlashBlockError(uint8_t code) = 0;  // error code of the next block completions (0 = none)
    virtual void FlashStatusFails(bool on) = 0;
    virtual void FlipReadBackBytes(int count) = 0;   // the next count flash read-back bytes come back inverted
};

class SimBus {
public:
    static SimBus& instance();

    // Empty bus with a bus present, no faults; counts as configured.
    virtual void Clear() = 0;
    // With no bus, RefreshCameraList returns -1.
    virtual void SetBusPresent(bool on) = 0;
    virtual bool BusPresent() const = 0;
    virtual SimDevice& Add(const DeviceConfig& c) = 0;
    virtual int Count() const = 0;              // nodes currently on the bus
    virtual SimDevice& Device(int node) = 0;    // node in 0..Count()-1
    virtual void Remove(int node) = 0;          // the node disappears
    // One colour stereo head with the processor.
    virtual void ConfigureDefault() = 0;
    // Replaces the bus by the one the text or file describes (README.md).
    virtual bool Configure(const std::string& text, std::string* error) = 0;
    virtual bool ConfigureFile(const std::string& path, std::string* error) = 0;
    // Builds the bus once, from SIM1394_CONFIG or the default, unless it was
    // configured already. The driver calls it on first use.
    virtual void EnsureConfigured() = 0;

protected:
    virtual ~SimBus() = default;
};

// The environment variable naming the description file.
constexpr const char* kConfigVariable = "SIM1394_CONFIG";

// IEEE 1212 CRC-16 of configuration ROM quadlets, as the device checks it:
// each quadlet as ReadQuadlet gives it is byte-reversed before it enters the
// CRC, and the two bytes of the result are exchanged before the result is
// placed in the header's low half.
uint16_t ConfigRomCrc(const uint32_t* quadlets, int n);

}  // namespace sim1394
