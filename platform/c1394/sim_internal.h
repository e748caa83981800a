// Inside the simulated bus: the device model (registers, commands, flashes,
// ROM, features, streaming) and the driver port that serves C1394Camera.
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "1394Camera.h"
#include "c1394_backend.h"
#include "dcam_protocol.h"
#include "sim_bus.h"
#include "sim_render.h"
#include "sim_target.h"
#include "sync.h"

namespace sim1394 {

// The features a node's kind offers: data, not code.
struct FeatureSpec {
    // FindFeature looks specs up by this number, so it has to be unique within one node's list.
    int id;
    bool autoAvail, manualAvail, onePush;
    uint16_t min, max, value, value2;
    bool autoOn;
};

// Local parameter block layout (index = (address - LOCAL_BLOCK_BASE) / 4).
constexpr int kLocalRegs = int((LOCAL_BLOCK_END - LOCAL_BLOCK_BASE) / 4);
// RomLocked turns a byte address into an index by subtracting this base and dividing by 4, so
// 0xF0000408 reads rom_[2].
constexpr uint32_t kRomBase = 0xF0000400u;
constexpr int kRomQuadlets = 16;                       // 0x400 .. 0x43C
// The range of words in the note means 16-bit words: 0x80000 of them at two bytes each make the
// 1,048,576 bytes.
constexpr uint32_t kProcessorFlashBytes = 1u << 20;    // words 0 .. 0x7FFFF
constexpr uint32_t kEraseMs = 2500;                     // processor flash erase time
constexpr uint32_t kBusyWord = 0x80000000u;
constexpr uint32_t kFactoryConfigBytes = 0x10000;   // processor image at factory
constexpr uint32_t kFactoryTableBytes = 4112;       // one packed block per warp table

// Four mutexes split the state: m_ covers registers, features, format and faults; mapsM_ the scene
// and ray maps; sm_ the frame buffers; renderM_ lets one frame be rendered at a time. Rendering
// works from a Snapshot of the settings instead of the live registers. The mutex, atomic and
// thread members make the class non-copyable, and the bus holds it by shared_ptr.
class SimDeviceImpl : public SimDevice {
public:
    explicit SimDeviceImpl(const DeviceConfig& c);
    ~SimDeviceImpl() override;

    // --- SimDevice ---
    const DeviceConfig& Config() const override { return cfg_; }
    std::string Description() const override;
    void UniqueId(uint32_t* low, uint32_t* high) const override;
    std::string ChipId() const override;
    // Reads an atomic, so it needs no lock and may be called while another thread holds m_.
    bool Present() const override { return present_.load(); }
    uint32_t Peek(uint32_t address) const override;
    void Poke(uint32_t address, uint32_t value) override;
    uint32_t SavedLocal(uint32_t address) const override;
    int SaveCount() const override;
    FeatureState Feature(int feature) const override;
    uint16_t ImagerRegister(int reg) const override;
    uint16_t FpgaRegister(int reg) const override;
    int ProcMode() const override;
    int Horopter() const override;
    bool ProcessorOn() const override;
    bool FlashAccessOn() const override;
    bool ProcessorConfigured() const override;
    std::vector<uint8_t> ProcessorFlash(uint32_t byteOffset, uint32_t bytes) const override;
    uint32_t ProcessorFlashBytes() const override { return cfg_.processor ? kProcessorFlashBytes : 0; }
    bool RomCrcValid() const override;
    std::vector<uint32_t> CommandTrace() const override;
    void ClearCommandTrace() override;
    int CommandReplyReads() const override;
    int FormatCalls() const override { return formatCalls_.load(); }
    int ModeCalls() const override { return modeCalls_.load(); }
    int RateCalls() const override { return rateCalls_.load(); }
    int Format() const override;
    int Mode() const override;
    int Rate() const override;
    bool Streaming() const override;
    uint64_t FramesProduced() const override { return framesProduced_.load(); }
    uint32_t TakenFrameTime() const override;
    uint32_t FrameBytes() const override;
    void StereoParams(zelSP* sp) const override;
    void StoredStereoParams(zelSP* sp) const override;
    int TargetPoseAt(uint32_t t) const override;
    uint32_t TargetPoseTime(int pose) const override;
    std::vector<BoardPose> TargetTour() const override;
    double TrueDisparity(double x, double y) const override;
    void SetPacing(Pacing p) override;
    bool PushFrame() override;
    uint32_t Render(uint8_t* out, uint32_t capacity, uint32_t t) override;
    void SetScene(const Scene& s) override;
    void FailLink(bool on) override;
    void RefuseFormat(int format, bool on) override;
    void RefuseMode(int mode, bool on) override;
    void RefuseRate(int rate, bool on) override;
    void FailReadAt(uint32_t address, bool on) override;
    void FailWriteAt(uint32_t address, bool on) override;
    void SetBusyReplies(int n) override;
    void NeverSend(bool on) override;
    void ShortFrames(uint32_t missingBytes) override;
    void Disappear() override;
    void FlashEraseNeverFinishes(bool on) override;
    void FlashBlockError(uint8_t code) override;
    void FlashStatusFails(bool on) override;
    void FlipReadBackBytes(int count) override;

    // --- driver side (SimPort) ---
    bool LinkUp() const;
    c1394::FeatureInfo GetFeatureInfo(int feature) const;
    int SetFeatureAuto(int feature, bool on);
    int SetFeatureValue(int feature, uint16_t a, uint16_t b);
    int GetFeatureValue(int feature, uint16_t* a, uint16_t* b, bool* autoOn) const;
    int SetVideoFormat(uint32_t f);
    int SetVideoMode(uint32_t m);
    int SetVideoFrameRate(uint32_t r);
    int StartStream();
    int StopStream();
    // Points at a member, so the pointer is good only while the device lives; whoever waits on it
    // should also keep the shared_ptr from SimBusImpl::Node.
    zos::Event* FrameEvent() { return &frameEvent_; }
    int Acquire(int* dropped);
    unsigned char* RawData(uint32_t* length);
    int Read(uint32_t address, uint32_t* value);
    int Write(uint32_t address, uint32_t value);

private:
    // Registers (m_ held).
    bool ReadLocked(uint32_t address, uint32_t* value, bool sideEffects);
    // Runs with m_ already held by the caller. std::mutex is not recursive, so nothing called from
    // here may lock m_ again, which rules out public methods that take it themselves.
    bool WriteLocked(uint32_t address, uint32_t value);
    void CommandLocked(uint32_t word);
    uint32_t CommandReplyLocked();
    void ProgramProcessorFlash(uint8_t b0, uint8_t b1);
    bool EraseBusyLocked() const;
    bool RegionProgrammed(uint32_t byte) const;
    void InitRegisters();
    void InitFlashStore();
    void StoreCalibration();
    void BuildRom();
    // Does no range check: the address must lie in kRomBase .. kRomBase + 0x3C. A lower one would
    // wrap around in unsigned arithmetic and index far outside rom_.
    uint32_t RomLocked(uint32_t address) const { return rom_[(address - kRomBase) / 4]; }
    bool ModeSupported(int format, int mode) const;
    FeatureSpec* FindFeature(int id);
    // Const methods such as Feature and GetFeatureInfo can only reach this overload, which gives
    // them the spec without letting them change it.
    const FeatureSpec* FindFeature(int id) const;
    void UniqueIdLocked(uint32_t* low, uint32_t* high) const;

    // Streaming.
    struct Snapshot {
        // The table is the one member without a default initialiser, so it is zeroed here;
        // otherwise a fresh Snapshot would carry indeterminate bytes.
        Snapshot() { std::memset(lut, 0, sizeof lut); }
        dcam::VideoMode vm;
        int procMode = 0, horopter = 0;
        bool processor = false;
        bool configured = true;
        BayerPhase phase = BayerPhase::Mono;
        uint8_t lut[3][256];
        uint32_t shortBy = 0;
        bool neverSend = false;
        // About 66.7 ms, which is 15 frames a second.
        double periodMs = 1000.0 / 15;
    };

    // Gathers the settings a frame depends on into s. RenderFrame and the scene renderers take
    // that copy by const reference, so one frame is drawn from one consistent set of values.
    void TakeSnapshot(Snapshot& s);
    void EnsureMaps(const Snapshot& s, bool allModes);
    uint32_t RenderFrame(const Snapshot& s, uint8_t* out, uint32_t capacity, uint32_t t);
    int RenderNext(const Snapshot& s, uint32_t t, uint32_t* bytes, bool deferred);
    bool Publish(int idx, uint32_t bytes, uint32_t shortBy, uint32_t t);
    void ProducerLoop();
    void StopProducer();
    double FramePeriodMs() const;
    double FramePeriodLocked() const;
    // Here the lock meant by the suffix is mapsM_, not m_. The frame period comes in as an
    // argument, so the caller has to obtain it beforehand.
    int PoseIndexLocked(uint32_t t, double periodMs) const;  // mapsM_ held
    // A view of the scene (with the board when there is one), as RenderView
    // (channel < 0) or RenderChannel would; a pair interleaved as RenderPair.
    void RenderScene(const Snapshot& s, const render::Shading& sh, uint32_t t, render::View v, int channel,
                     BayerPhase phase, uint8_t* out, int step);
    void RenderScenePair(const Snapshot& s, const render::Shading& sh, uint32_t t, render::View first,
                         render::View second, BayerPhase phase, uint8_t* out);

    DeviceConfig cfg_;
    // Declared after cfg_ because members are initialised in declaration order, which lets its
    // initialiser read cfg_. Being const, it can be read from any thread without a lock.
    const bool foreign_;  // another maker's node: no local block, store or processor
    std::atomic<bool> present_{true};

    // Mutable so that the const getters can lock it too.
    mutable std::mutex m_;  // registers, features, format, faults
    std::array<uint32_t, kLocalRegs> local_{};
    // Same size and indexing as local_, so one register index addresses the live value and its
    // saved counterpart.
    std::array<uint32_t, kLocalRegs> saved_{};
    int saveCount_ = 0;
    std::vector<uint32_t> store_;   // flash store quadlets
    bool eraseArmed_ = false;
    uint32_t storeBusyUntil_ = 0;
    bool storeBusy_ = false;
    std::array<uint32_t, kRomQuadlets> rom_{};
    std::array<uint16_t, 256> imagerRegs_{};
    std::array<uint16_t, 256> fpgaRegs_{};
    std::vector<FeatureSpec> features_;
    int format_ = 0, mode_ = 5, rate_ = 4;
    int procMode_ = 0, horopter_ = 0, confThresh_ = 10, uniqThresh_ = 10;
    bool processorOn_ = true, flashAccess_ = false;
    bool procConfigured_ = true;  // booted from a complete flash
    uint32_t flashAddr_ = 0, readPtr_ = 0;
    int blockWords_ = 0;
    bool erasing_ = false;
    uint32_t eraseDoneAt_ = 0;
    std::vector<uint8_t> procFlash_;
    uint32_t reply_ = 0;
    uint32_t lastCommand_ = 0;
    uint32_t replyReadyAt_ = 0;
    int busyLeft_ = 0;
    std::vector<uint32_t> trace_;
    int replyReads_ = 0;
    // Atomic because FormatCalls, ModeCalls and RateCalls read them without taking m_.
    std::atomic<int> formatCalls_{0}, modeCalls_{0}, rateCalls_{0};

    // Faults.
    bool linkFails_ = false;
    // Sets keep one entry per code, so inserting the same code twice is still undone by a single
    // erase.
    std::set<int> refusedFormats_, refusedModes_, refusedRates_;
    std::set<uint32_t> failReads_, failWrites_;
    int busyReplies_ = 0;
    bool neverSend_ = false;
    uint32_t shortBy_ = 0;
    bool eraseNeverFinishes_ = false;
    uint8_t blockError_ = 0;
    bool statusFails_ = false;
    int flipBytes_ = 0;
    std::vector<uint32_t> badPix640_, badPix1280_;

    // Scene and ray maps (mapsM_ held while building or rendering).
    mutable std::mutex mapsM_;
    Scene scene_;
    render::Rectification rect_;
    // One slot for each of the four values of render::View. RayMap::Matches compares only size and
    // view, so it does not notice a changed scene_ or rect_; a map has to be emptied or rebuilt
    // when either of them changes.
    render::RayMap maps_[4];
    render::TargetMap targetMaps_[4];   // with a calibration target only
    std::vector<BoardPose> tour_;
    std::vector<int> spanLo_, spanHi_;  // the board's rows in the frame being drawn
    std::vector<float> rowPaper_, rowInk_;
    std::vector<uint8_t> packed_;
    int packedHoropter_ = -1000;
    std::vector<uint8_t> scratch_;

    // Frame buffers (sm_ held): held by the client, ready, being rendered.
    mutable std::mutex sm_;
    // Waits go with sm_. Whatever a waiter tests, such as stopProducer_, must be changed under
    // that mutex, or the notification can slip in between its test and its sleep and be lost.
    std::condition_variable smCv_;
    std::vector<uint8_t*> buffers_;
    uint32_t bufferBytes_ = 0;
    // Indices into buffers_, with -1 for none. They have to be checked before use, since both
    // start out at -1.
    int held_ = -1, ready_ = -1;
    // A frame published on virtual time is rendered when it is taken.
    bool deferred_[3] = {false, false, false};
    // Each slot keeps its own full copy of the settings, so a frame rendered late can still be
    // drawn with the values that held when it was published, whatever the registers say by then.
    Snapshot deferredShot_[3];
    uint32_t deferredTime_[3] = {0, 0, 0};
    uint32_t heldLength_ = 0, readyLength_ = 0;
    int dropped_ = 0;
    bool streaming_ = false;
    // A mirror of streaming_, so both must be changed together; otherwise readers without the lock
    // see a different state from those that hold sm_.
    std::atomic<bool> streamOn_{false};  // streaming_, readable without sm_
    uint32_t readyTime_ = 0, heldTime_ = 0;
    bool stopProducer_ = false;
    Pacing pacing_ = Pacing::Timed;
    // Has to be joined before the device is destroyed: a std::thread that is still joinable in its
    // destructor ends the program. Members die in reverse order, so renderM_, frameEvent_ and
    // framesProduced_ go before this one, and a running producer would be left using dead objects.
    std::thread producer_;
    std::mutex renderM_;   // one frame rendered at a time
    zos::Event frameEvent_{false, false};
    // Atomic because FramesProduced reads it without a lock.
    std::atomic<uint64_t> framesProduced_{0};
};

class SimBusImpl : public SimBus {
public:
    void Clear() override;
    void SetBusPresent(bool on) override;
    bool BusPresent() const override;
    SimDevice& Add(const DeviceConfig& c) override;
    int Count() const override;
    SimDevice& Device(int node) override;
    void Remove(int node) override;
    void ConfigureDefault() override;
    bool Configure(const std::string& text, std::string* error) override;
    bool ConfigureFile(const std::string& path, std::string* error) override;
    void EnsureConfigured() override;

    // The returned shared_ptr shares ownership, so a caller can go on using the device even if the
    // bus drops the node meanwhile.
    std::shared_ptr<SimDeviceImpl> Node(int node) const;

private:
    mutable std::mutex m_;
    bool present_ = true;
    bool configured_ = false;
    std::vector<std::shared_ptr<SimDeviceImpl>> nodes_;
    // Add and Device hand out plain references, which own nothing. Keeping a removed device here
    // stops those references from dangling.
    std::vector<std::shared_ptr<SimDeviceImpl>> retired_;  // removed, still referenced by callers
};

SimBusImpl& Bus();

// Parses the description file format (README.md) into device configs.
bool ParseConfig(const std::string& text, bool* busPresent, std::vector<DeviceConfig>* devices,
                 std::string* error);

// The calibration text the device stores for a geometry.
std::string CalibrationText(const HeadGeometry& g, bool* ok);
void FillStereoParams(const HeadGeometry& g, zelSP* sp);

}  // namespace sim1394
