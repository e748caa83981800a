// The simulated device's register side: local parameter block, command
// register with the imager and processor register files, processor flash,
// flash store, configuration ROM and the IIDC feature table.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "clock.h"
#include "sim_internal.h"
#include "thread.h"

namespace sim1394 {

namespace {

// Feature tables per kind of node. Maker heads: the imager's controls;
// the colour-only ones are dropped for monochrome imagers.
const FeatureSpec kMakerFeatures[] = {
    // id                      auto   manual onePush min max  value v2  autoOn
    {FEATURE_BRIGHTNESS,       true,  true,  false,  0, 255, 64,   0,  false},
    {FEATURE_AUTO_EXPOSURE,    true,  true,  true,   0, 511, 256,  0,  false},
    {FEATURE_SHARPNESS,        false, true,  false,  0, 255, 32,   0,  false},
    {FEATURE_WHITE_BALANCE,    true,  true,  false,  0, 255, 128, 128, false},
    {FEATURE_SATURATION,       false, true,  false,  0, 255, 64,   0,  false},
    {FEATURE_GAMMA,            false, true,  false,  0, 1,   0,    0,  false},
    {FEATURE_GAIN,             true,  true,  true,   0, 255, 0,    0,  false},
};
// No white balance or saturation rows here, which matches the constructor forcing a foreign device
// to a monochrome phase. Brightness, exposure and gain start in auto, and a DCAM initialize copies
// these rows back over the live state.
const FeatureSpec kForeignFeatures[] = {
    {FEATURE_BRIGHTNESS,       true,  true,  false,  0, 1023, 256, 0,  true},
    {FEATURE_AUTO_EXPOSURE,    true,  true,  false,  0, 1023, 512, 0,  true},
    {FEATURE_SHARPNESS,        false, true,  false,  0, 255,  64,  0,  false},
    {FEATURE_GAMMA,            false, true,  false,  0, 1,    0,   0,  false},
    {FEATURE_GAIN,             true,  true,  false,  0, 680,  0,   0,  true},
};

// Local parameter words at power-on: maxima of the maker's firmware.
constexpr uint32_t kBlackLevelMax = 0x40;
constexpr uint32_t kYOffsetMax = 8;
constexpr uint32_t kXOffsetMax = 63;

// Turns a byte address into a word index without any range check, so callers test the block limits
// first. A misaligned address rounds down to the word that contains it.
constexpr int LocalIndex(uint32_t address) { return int((address - LOCAL_BLOCK_BASE) / 4); }

// These registers hold a single value: WriteLocked forces their second value byte to zero,
// whatever the writer sends.
bool IsOneValue(uint32_t address) { return address == REG_X_OFFSET || address == REG_FRAME_DIV; }

// DCAM register offsets (standard IIDC layout) the simulation serves.
constexpr uint32_t DCAM_V_FORMAT_INQ = 0x100;
constexpr uint32_t DCAM_V_MODE_INQ = 0x180;     // + 4 x format
constexpr uint32_t DCAM_FEATURE_INQ = 0x500;    // + 4 x feature
// Rate, mode and format are reported in the top three bits of their words, so mode 3 reads as
// 0x60000000. WriteLocked accepts writes to these offsets without changing the state.
constexpr uint32_t DCAM_CUR_RATE = 0x600;
constexpr uint32_t DCAM_CUR_MODE = 0x604;
constexpr uint32_t DCAM_CUR_FORMAT = 0x608;
constexpr uint32_t DCAM_ISO_EN = 0x614;
constexpr uint32_t DCAM_FEATURE_CTRL = 0x800;   // + 4 x feature

// Zero padding matters: ChipId joins two of these into exactly 16 digits, which Description then
// cuts into byte pairs by position.
std::string Hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

}  // namespace

// The IEEE 1212 CRC-16, taken four bits at a time from a zero start. Quadlets are byte-reversed
// before summing and the result is swapped back the same way, so callers pass and compare values
// in the order rom_ holds them.
uint16_t ConfigRomCrc(const uint32_t* quadlets, int n) {
    uint32_t crc = 0;
    for (int i = 0; i < n; ++i) {
        const uint32_t data = dcam::ByteReverse(quadlets[i]);
        for (int shift = 28; shift >= 0; shift -= 4) {
            const uint32_t sum = ((crc >> 12) ^ (data >> shift)) & 0xF;
            // One nibble step for polynomial 0x1021. With crc 0 and a nibble of 1, sum is 1 and
            // the new crc is 0x1000 ^ 0x0020 ^ 0x0001 = 0x1021. The mask drops the bits shifted
            // out above 16.
            crc = ((crc << 4) ^ (sum << 12) ^ (sum << 5) ^ sum) & 0xFFFF;
        }
    }
    // Swaps the two bytes, so an internal 0x1234 is returned as 0x3412.
    return uint16_t(((crc & 0xFF) << 8) | (crc >> 8));
}

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------
SimDeviceImpl::SimDeviceImpl(const DeviceConfig& c)
    : cfg_(c),
      foreign_(c.kind == DeviceKind::ForeignIidc || c.kind == DeviceKind::Descriptor),
      scene_(c.scene) {
    // An all-ones firmware version is the mark for "no local parameter block": ReadLocked and
    // WriteLocked refuse that block when they see it. The foreign company default has to be set
    // here, before the maker's default below fills any id that is still zero.
    if (foreign_) {
        cfg_.fwVersion = 0xFFFFFFFFu;
        cfg_.storeCalibration = false;
        cfg_.processor = false;
        cfg_.phase = BayerPhase::Mono;
        if (cfg_.companyId == 0) cfg_.companyId = 0x00A0B1;
    }
    // A configuration that asks for a processor on another kind of node is overruled here. Later
    // code tests cfg_.processor alone and does not look at the kind again.
    if (cfg_.kind != DeviceKind::StereoHead) cfg_.processor = false;
    if (cfg_.companyId == 0) cfg_.companyId = MAKER_COMPANY_ID;
    const bool foreign = foreign_;
    // The rows are copied, so each device changes its own features_ while the constant tables stay
    // intact as the source for a later reset.
    for (const FeatureSpec& f : foreign ? std::vector<FeatureSpec>(std::begin(kForeignFeatures), std::end(kForeignFeatures))
                                        : std::vector<FeatureSpec>(std::begin(kMakerFeatures), std::end(kMakerFeatures))) {
        const bool colourOnly = f.id == FEATURE_WHITE_BALANCE || f.id == FEATURE_SATURATION;
        if (colourOnly && cfg_.phase == BayerPhase::Mono) continue;
        features_.push_back(f);
    }
    // Without a processor procFlash_ stays empty, and the flash commands use that emptiness as
    // their test for having no flash.
    if (cfg_.processor) {
        // Factory contents: a configuration image and both warp tables.
        procFlash_.assign(kProcessorFlashBytes, 0xFF);
        // Byte 0 comes out as 0x07, so the start of the image does not look erased and
        // RegionProgrammed finds it at the first power-on.
        for (uint32_t i = 0; i < kFactoryConfigBytes; ++i) procFlash_[i] = uint8_t((i * 31 + 7) ^ (i >> 8));
        // The KOBU_FLASH constants are 16-bit word addresses; doubling them gives byte offsets
        // into procFlash_. The base term makes the fill differ with the 64 KiB block a table
        // starts in.
        for (uint32_t base : {KOBU_FLASH_WARP_LEFT * 2, KOBU_FLASH_WARP_RIGHT * 2})
            for (uint32_t i = 0; i < kFactoryTableBytes; ++i) procFlash_[base + i] = uint8_t(i * 13 + base / 0x10000);
    }
    rect_ = render::Rectify(cfg_.geometry);
    // A tour given in the configuration wins; one is generated from the geometry only when that
    // list is empty.
    tour_ = scene_.target.tour.empty() ? sim1394::TargetTour(scene_.target, cfg_.geometry) : scene_.target.tour;
    badPix640_ = cfg_.badPixels640;
    badPix1280_ = cfg_.badPixels1280;
    InitRegisters();
    InitFlashStore();
    BuildRom();
    format_ = 0;
    mode_ = foreign_ ? 1 : 3;
}

SimDeviceImpl::~SimDeviceImpl() {
    // The producer has to stop before the buffers are released, or it could still be using memory
    // that is already freed. The buffers go back through zos::AlignedFree, not delete.
    StopProducer();
    for (uint8_t* b : buffers_) zos::AlignedFree(b);
}

void SimDeviceImpl::InitRegisters() {
    // Words that get no value below keep reading as all ones. On a device without the local block
    // the whole array stays that way and saved_ matches it.
    local_.fill(0xFFFFFFFFu);
    if (foreign_ || cfg_.fwVersion == 0xFFFFFFFFu) {
        saved_ = local_;
        return;
    }
    local_[LocalIndex(REG_COMMAND)] = 0;
    local_[LocalIndex(REG_FW_VERSION)] = cfg_.fwVersion;
    local_[LocalIndex(REG_CAMERA_TYPE)] = cfg_.cameraVersion & 0xFF;
    // Three cases for the top byte: 1 or 0 when the firmware knows about inversion, and the
    // CAMERA_ID_NO_INVERSION marker when it does not. An inverted camera with id 0x1234 gives
    // 0x01001234.
    const uint32_t inv = dcam::FirmwareHasInversion(cfg_.fwVersion) ? (cfg_.inverted ? 1u : 0u) : CAMERA_ID_NO_INVERSION;
    local_[LocalIndex(REG_CAMERA_ID)] = inv << 24 | cfg_.deviceId;
    // Parameter words keep their maximum from bit 16 up and their current values in the two low
    // bytes, so 0x00400000 means maximum 0x40 with both values at zero. WriteLocked later takes
    // the limit from this stored word.
    local_[LocalIndex(REG_BLACK_LEVEL)] = kBlackLevelMax << 16;
    local_[LocalIndex(REG_Y_OFFSET)] = kYOffsetMax << 16;
    local_[LocalIndex(REG_X_OFFSET)] = kXOffsetMax << 16;
    local_[LocalIndex(REG_IMAGER_SIZE)] = dcam::ImagerSizeWord(cfg_.imagerWidth, cfg_.imagerHeight);
    // The divider starts at 1, not 0. An imager 1280 or more wide gets 0x00020001, a smaller one
    // 0x00010001.
    local_[LocalIndex(REG_FRAME_DIV)] = (cfg_.imagerWidth >= 1280 ? 2u : 1u) << 16 | 1u;
    // Bit 0 clear is the same word a RATE_WRITE_60HZ write leaves behind, so the device starts in
    // the 60 Hz setting.
    local_[LocalIndex(REG_RATE_50HZ)] = 0x00010000u;
    // The version sits in bits 8 to 23 and the low byte is the writable part, starting at zero:
    // version 0x0102 gives 0x00010200.
    local_[LocalIndex(REG_KOBU)] = cfg_.processor ? (cfg_.kobuVersion & 0xFFFF) << 8 : 0xFFFFFFFFu;
    // The saved copy starts equal to the power-on state, so SavedLocal has meaningful contents
    // before the first save command.
    saved_ = local_;
}

void SimDeviceImpl::InitFlashStore() {
    // Everything starts erased because programming can only clear bits. A foreign device keeps the
    // array too, but its reads and writes of this range are refused.
    store_.assign((FLASH_STORE_END - FLASH_STORE_BASE) / 4, FLASH_ERASED);
    if (foreign_) return;
    store_[0] = cfg_.badPixelFlags;
    auto putList = [&](uint32_t base, const std::vector<uint32_t>& list) {
        // Entries past BADPIX_MAX_ENTRIES are dropped. The end mark is written only when there is
        // room for it, so a full list has no mark and a reader must also stop at the maximum
        // count.
        size_t i = 0;
        for (; i < list.size() && i < size_t(BADPIX_MAX_ENTRIES); ++i) store_[(base - FLASH_STORE_BASE) / 4 + i] = list[i];
        if (i < size_t(BADPIX_MAX_ENTRIES)) store_[(base - FLASH_STORE_BASE) / 4 + i] = BADPIX_LIST_END;
    };
    // A flags word above BADPIX_MAX_FLAGS leaves both lists erased, even if the configuration
    // supplies entries.
    if (cfg_.badPixelFlags <= BADPIX_MAX_FLAGS) {
        putList(BADPIX_LIST1, cfg_.badPixels640);
        putList(BADPIX_LIST2, cfg_.badPixels1280);
    }
    if (cfg_.storeCalibration && cfg_.fwVersion != 0xFFFFFFFFu) StoreCalibration();
}

void SimDeviceImpl::StoreCalibration() {
    bool ok = false;
    // With storedDiffers set, the flash gets a calibration that disagrees with the geometry the
    // device was built with. If the text cannot be made or is too long, nothing is written and the
    // area stays erased.
    const std::string text = CalibrationText(cfg_.storedDiffers ? cfg_.storedGeometry : cfg_.geometry, &ok);
    if (!ok || text.size() > size_t(FLASH_CALIB_MAX_BYTES)) return;
    // The same packing the camera library uses: big-endian bytes, then a zero quadlet.
    const size_t base = (FLASH_CALIB - FLASH_STORE_BASE) / 4;
    // Rounds up to whole quadlets: 5 characters take 2, the second holding one character and three
    // zero bytes.
    const size_t quads = (text.size() + 3) / 4;
    for (size_t q = 0; q < quads; ++q) {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const size_t i = q * 4 + k;
            // The first character lands in the top byte, so "CAL1" becomes 0x43414C31. Going
            // through uint8_t keeps a character with its high bit set from sign-extending into the
            // other bytes.
            v |= uint32_t(i < text.size() ? uint8_t(text[i]) : 0) << (24 - 8 * k);
        }
        store_[base + q] = v;
    }
    // The terminating quadlet is skipped when the text already fills the area, as it would
    // otherwise land in the next one.
    if (quads < FLASH_AREA_BYTES / 4) store_[base + quads] = 0;
}

void SimDeviceImpl::UniqueIdLocked(uint32_t* low, uint32_t* high) const {
    *high = RomLocked(0xF000040Cu);
    *low = dcam::ByteReverse(RomLocked(0xF0000410u));
}

void SimDeviceImpl::BuildRom() {
    // Type 0xF is widened to 0xFF, and inversion is then not recorded. Otherwise inversion adds
    // 0x10: type 2, inverted, with device id 0x1234 gives the stored quadlet 0x00121234, which
    // UniqueIdLocked hands out as 0x34121200.
    uint32_t typeByte = cfg_.deviceType & 0xF;
    if (cfg_.deviceType == 0xF)
        typeByte = 0xFF;
    else if (cfg_.inverted)
        typeByte |= 0x10;
    const uint32_t uniqueLow = typeByte << 16 | cfg_.deviceId;  // byte-reversed form
    // The top byte is the imager code and the low 24 bits are the company id, so neither can spill
    // into the other.
    const uint32_t high = (cfg_.imagerCode & 0xFF) << 24 | (cfg_.companyId & 0xFFFFFF);
    rom_.fill(0);
    // Maps a bus address to its quadlet with no bounds check; use it only with addresses inside
    // the ROM window.
    auto at = [&](uint32_t a) -> uint32_t& { return rom_[(a - kRomBase) / 4]; };
    at(0xF0000404u) = 0x31333934u;  // "1394"
    at(0xF0000408u) = 0x20FF5003u;  // bus capabilities
    at(0xF000040Cu) = high;
    at(0xF0000410u) = uniqueLow;
    at(0xF000042Cu) = high;
    at(0xF0000430u) = uniqueLow;
    // The checksums come last because they cover the quadlets set above. The id is stored twice,
    // in the bus information block and in the unique-id leaf, and each copy has its own header.
    const uint32_t info[4] = {at(0xF0000404u), at(0xF0000408u), at(0xF000040Cu), at(0xF0000410u)};
    // The upper half gives the lengths, four quadlets of information and four covered by the CRC;
    // the lower half is the CRC. The leaf header below has a length of two in the same place.
    at(ROM_BUS_INFO) = 0x04040000u | ConfigRomCrc(info, 4);
    const uint32_t leaf[2] = {at(0xF000042Cu), at(0xF0000430u)};
    at(ROM_UNIQUE_LEAF) = 0x00020000u | ConfigRomCrc(leaf, 2);
}

// ---------------------------------------------------------------------------
// Identity
// ---------------------------------------------------------------------------
void SimDeviceImpl::UniqueId(uint32_t* low, uint32_t* high) const {
    std::lock_guard<std::mutex> g(m_);
    UniqueIdLocked(low, high);
}

std::string SimDeviceImpl::ChipId() const {
    uint32_t low, high;
    // Takes the mutex through UniqueId and so must not be called with m_ already held, since
    // std::mutex cannot be locked twice by one thread.
    UniqueId(&low, &high);
    // Reversing low again undoes the reversal in UniqueIdLocked, so the text shows both quadlets
    // just as the ROM stores them.
    return Hex8(high) + Hex8(dcam::ByteReverse(low));
}

std::string SimDeviceImpl::Description() const {
    // A Descriptor device returns its configured text even when it is empty; other kinds fall back
    // to a generated one.
    if (!cfg_.description.empty() || cfg_.kind == DeviceKind::Descriptor) return cfg_.description;
    // The bus scan reverses the byte order of the hex text in parentheses.
    const std::string chip = ChipId();
    std::string hex;
    // Walks the eight byte pairs from last to first, keeping the digits inside a pair in order:
    // 0011223344556677 becomes 7766554433221100.
    for (int pair = 7; pair >= 0; --pair) hex += chip.substr(size_t(pair) * 2, 2);
    if (cfg_.kind == DeviceKind::ForeignIidc) return "ACME FW-CAM (" + hex + ")";
    return "OSTREL " + cfg_.model + " (" + hex + ")";
}

bool SimDeviceImpl::LinkUp() const {
    std::lock_guard<std::mutex> g(m_);
    return present_.load() && !linkFails_;
}

// ---------------------------------------------------------------------------
// Features
// ---------------------------------------------------------------------------
FeatureSpec* SimDeviceImpl::FindFeature(int id) {
    // A null result means this device lacks the feature. The pointer leads into features_, so it
    // is to be used while m_ is held.
    for (FeatureSpec& f : features_)
        if (f.id == id) return &f;
    return nullptr;
}
const FeatureSpec* SimDeviceImpl::FindFeature(int id) const {
    for (const FeatureSpec& f : features_)
        if (f.id == id) return &f;
    return nullptr;
}

c1394::FeatureInfo SimDeviceImpl::GetFeatureInfo(int feature) const {
    std::lock_guard<std::mutex> g(m_);
    c1394::FeatureInfo info;
    const FeatureSpec* f = FindFeature(feature);
    // An absent feature gives the default-constructed info and no error, so callers have to check
    // present.
    if (!f) return info;
    info.present = true;
    info.autoMode = f->autoAvail;
    info.manualMode = f->manualAvail;
    info.onePush = f->onePush;
    info.min = f->min;
    info.max = f->max;
    return info;
}

int SimDeviceImpl::SetFeatureAuto(int feature, bool on) {
    std::lock_guard<std::mutex> g(m_);
    if (!present_) return CAM_ERROR_NOT_CONNECTED;
    FeatureSpec* f = FindFeature(feature);
    if (!f) return CAM_ERROR;
    // Each direction needs its own support flag: auto cannot be switched on without autoAvail, nor
    // off without manualAvail.
    if (on && !f->autoAvail) return CAM_ERROR;
    if (!on && !f->manualAvail) return CAM_ERROR;
    f->autoOn = on;
    return CAM_SUCCESS;
}

int SimDeviceImpl::SetFeatureValue(int feature, uint16_t a, uint16_t b) {
    std::lock_guard<std::mutex> g(m_);
    if (!present_) return CAM_ERROR_NOT_CONNECTED;
    FeatureSpec* f = FindFeature(feature);
    if (!f || !f->manualAvail) return CAM_ERROR;
    // Values out of range are clamped and still report success, so asking the maker's gain for 300
    // stores 255. The auto state is left alone, and b counts only for white balance.
    f->value = std::clamp<uint16_t>(a, f->min, f->max);
    if (feature == FEATURE_WHITE_BALANCE) f->value2 = std::clamp<uint16_t>(b, f->min, f->max);
    return CAM_SUCCESS;
}

int SimDeviceImpl::GetFeatureValue(int feature, uint16_t* a, uint16_t* b, bool* autoOn) const {
    std::lock_guard<std::mutex> g(m_);
    *a = *b = 0;
    *autoOn = false;
    // The outputs were cleared first, so a caller that gets CAM_ERROR still holds defined values.
    // Unlike the setters, this does not require the device to be present.
    const FeatureSpec* f = FindFeature(feature);
    if (!f) return CAM_ERROR;
    *a = f->value;
    *b = f->value2;
    *autoOn = f->autoOn;
    return CAM_SUCCESS;
}

FeatureState SimDeviceImpl::Feature(int feature) const {
    std::lock_guard<std::mutex> g(m_);
    FeatureState s;
    const FeatureSpec* f = FindFeature(feature);
    if (!f) return s;
    s.present = true;
    s.autoAvail = f->autoAvail;
    s.manualAvail = f->manualAvail;
    s.onePush = f->onePush;
    s.min = f->min;
    s.max = f->max;
    s.autoOn = f->autoOn;
    s.value = f->value;
    s.value2 = f->value2;
    return s;
}

// ---------------------------------------------------------------------------
// Quadlets
// ---------------------------------------------------------------------------
int SimDeviceImpl::Read(uint32_t address, uint32_t* value) {
    std::lock_guard<std::mutex> g(m_);
    // Checks run from the outside in: a lost link reports "not connected", then an injected
    // address fault or an address nobody serves reports a failed transaction. The caller's value
    // is assigned only on success.
    if (!present_ || linkFails_) return CAM_ERROR_NOT_CONNECTED;
    if (failReads_.count(address)) return CAM_ERROR_TRANSACTION;
    uint32_t v = 0;
    if (!ReadLocked(address, &v, true)) return CAM_ERROR_TRANSACTION;
    *value = v;
    return CAM_SUCCESS;
}

int SimDeviceImpl::Write(uint32_t address, uint32_t value) {
    std::lock_guard<std::mutex> g(m_);
    if (!present_ || linkFails_) return CAM_ERROR_NOT_CONNECTED;
    // An injected failure returns before WriteLocked, so a refused command write changes no
    // register and is not added to the trace.
    if (failWrites_.count(address)) return CAM_ERROR_TRANSACTION;
    return WriteLocked(address, value) ? CAM_SUCCESS : CAM_ERROR_TRANSACTION;
}

uint32_t SimDeviceImpl::Peek(uint32_t address) const {
    std::lock_guard<std::mutex> g(m_);
    uint32_t v = 0xFFFFFFFFu;
    // The cast lets the const method share ReadLocked. Passing false makes the command register
    // return its pending reply directly, without counting a poll or using up a busy answer. An
    // address that cannot be read leaves v at all ones, and link faults do not apply.
    const_cast<SimDeviceImpl*>(this)->ReadLocked(address, &v, false);
    return v;
}

void SimDeviceImpl::Poke(uint32_t address, uint32_t value) {
    std::lock_guard<std::mutex> g(m_);
    // Stores the raw word, bypassing the checks WriteLocked makes: no write flag, no clamping, no
    // CRC test and no clear-only flash rule. Misaligned addresses and those outside the three
    // ranges are ignored.
    if (address >= LOCAL_BLOCK_BASE && address < LOCAL_BLOCK_END && (address & 3) == 0)
        local_[LocalIndex(address)] = value;
    else if (address >= FLASH_STORE_BASE && address < FLASH_STORE_END && (address & 3) == 0)
        store_[(address - FLASH_STORE_BASE) / 4] = value;
    else if (address >= kRomBase && address < kRomBase + 4 * kRomQuadlets && (address & 3) == 0)
        rom_[(address - kRomBase) / 4] = value;
}

uint32_t SimDeviceImpl::SavedLocal(uint32_t address) const {
    std::lock_guard<std::mutex> g(m_);
    // Gives the word from the last save, or from power-on if there was none, not the live register
    // that Read returns.
    if (address < LOCAL_BLOCK_BASE || address >= LOCAL_BLOCK_END) return 0xFFFFFFFFu;
    return saved_[LocalIndex(address)];
}

int SimDeviceImpl::SaveCount() const {
    std::lock_guard<std::mutex> g(m_);
    return saveCount_;
}

// Finds the address range and answers from it; false means nobody responds there and becomes a
// transaction error in Read. The caller must hold m_.
bool SimDeviceImpl::ReadLocked(uint32_t address, uint32_t* value, bool sideEffects) {
    if (address & 3) return false;
    const bool hasLocal = !foreign_ && cfg_.fwVersion != 0xFFFFFFFFu;
    if (address >= kRomBase && address < kRomBase + 4 * kRomQuadlets) {
        *value = rom_[(address - kRomBase) / 4];
        return true;
    }
    if (address >= LOCAL_BLOCK_BASE && address < LOCAL_BLOCK_END) {
        if (!hasLocal) return false;
        if (address == REG_COMMAND) {
            // A real read goes through CommandReplyLocked, which may still answer busy. The
            // side-effect-free path shows the final reply even before it is due.
            if (!sideEffects) {
                *value = reply_;
                return true;
            }
            *value = CommandReplyLocked();
            return true;
        }
        *value = local_[LocalIndex(address)];
        return true;
    }
    if (address >= FLASH_STORE_BASE && address < FLASH_STORE_END) {
        if (foreign_) return false;
        *value = store_[(address - FLASH_STORE_BASE) / 4];
        return true;
    }
    if (address >= DCAM_BASE && address < DCAM_BASE + 0x1000) {
        const uint32_t off = address - DCAM_BASE;
        // The initialize register reads back as zero at once, because WriteLocked finishes the
        // reset within the write.
        if (off == DCAM_INITIALIZE) *value = 0;
        else if (off == DCAM_V_FORMAT_INQ) *value = cfg_.imagerWidth >= 1280 ? 0xE0000000u : 0x80000000u;
        else if (off >= DCAM_V_MODE_INQ && off < DCAM_V_MODE_INQ + 12) {
            // Each format has one quadlet, so offset 0x184 is format 1.
            const int f = int(off - DCAM_V_MODE_INQ) / 4;
            uint32_t bits = 0;
            // Modes are numbered from the top bit down: mode 0 is 0x80000000 and mode 3 is
            // 0x10000000.
            for (int m = 0; m < 8; ++m)
                if (ModeSupported(f, m)) bits |= 0x80000000u >> m;
            *value = bits;
        } else if (off == DCAM_CUR_RATE) *value = uint32_t(rate_) << 29;
        else if (off == DCAM_CUR_MODE) *value = uint32_t(mode_) << 29;
        else if (off == DCAM_CUR_FORMAT) *value = uint32_t(format_) << 29;
        else if (off == DCAM_ISO_EN) *value = streaming_ ? 0x80000000u : 0;
        else if (off >= DCAM_FEATURE_INQ && off < DCAM_FEATURE_INQ + 4 * C1394_FEATURE_COUNT) {
            // Packs presence, the capability flags and two 12-bit limits into one word. The
            // maker's gain, with one-push, auto, manual and a range of 0 to 255, reads 0x9B0000FF;
            // an absent feature reads 0.
            const FeatureSpec* f = FindFeature(int(off - DCAM_FEATURE_INQ) / 4);
            *value = f ? (0x80000000u | (f->onePush ? 1u << 28 : 0) | 1u << 27 | (f->autoAvail ? 1u << 25 : 0) |
                          (f->manualAvail ? 1u << 24 : 0) | uint32_t(f->min & 0xFFF) << 12 | (f->max & 0xFFF))
                       : 0;
        } else if (off >= DCAM_FEATURE_CTRL && off < DCAM_FEATURE_CTRL + 4 * C1394_FEATURE_COUNT) {
            const int id = int(off - DCAM_FEATURE_CTRL) / 4;
            // White balance carries two 12-bit values, the others one. At its defaults of 128 and
            // 128 with auto off it reads 0x80080080.
            const FeatureSpec* f = FindFeature(id);
            if (!f) *value = 0;
            else if (id == FEATURE_WHITE_BALANCE)
                *value = 0x80000000u | (f->autoOn ? 1u << 24 : 0) | uint32_t(f->value & 0xFFF) << 12 | (f->value2 & 0xFFF);
            else
                *value = 0x80000000u | (f->autoOn ? 1u << 24 : 0) | (f->value & 0xFFF);
        } else
            *value = 0;
        // Offsets in the DCAM window that have no case of their own read as zero and still
        // succeed.
        return true;
    }
    return false;
}

// The counterpart of ReadLocked, also called with m_ held. True means the bus transaction was
// accepted, not that something changed: several branches ignore a value and still return true, so
// a caller must read back to be sure.
bool SimDeviceImpl::WriteLocked(uint32_t address, uint32_t value) {
    if (address & 3) return false;
    const bool hasLocal = !foreign_ && cfg_.fwVersion != 0xFFFFFFFFu;
    if (address >= kRomBase && address < kRomBase + 4 * kRomQuadlets) {
        auto at = [&](uint32_t a) -> uint32_t& { return rom_[(a - kRomBase) / 4]; };
        switch (address) {
        // Changing one of these leaves the header's CRC stale until it is rewritten, so a writer
        // must send the data quadlets first and the header last.
        case 0xF0000404u: case 0xF0000408u: case 0xF000040Cu: case 0xF0000410u:
        case 0xF000042Cu: case 0xF0000430u:
            at(address) = value;
            return true;
        case ROM_BUS_INFO: {
            // A header is taken only with the CRC of the data it covers.
            const uint32_t info[4] = {at(0xF0000404u), at(0xF0000408u), at(0xF000040Cu), at(0xF0000410u)};
            // Only the low 16 bits are checked; the upper half of the header is stored as given.
            if ((value & 0xFFFF) != ConfigRomCrc(info, 4)) return false;
            at(address) = value;
            return true;
        }
        case ROM_UNIQUE_LEAF: {
            const uint32_t leaf[2] = {at(0xF000042Cu), at(0xF0000430u)};
            if ((value & 0xFFFF) != ConfigRomCrc(leaf, 2)) return false;
            at(address) = value;
            return true;
        }
        default:
            return false;  // the rest of the ROM is read-only
        }
    }
    if (address >= LOCAL_BLOCK_BASE && address < LOCAL_BLOCK_END) {
        if (!hasLocal) return false;
        uint32_t& reg = local_[LocalIndex(address)];
        switch (address) {
        case REG_COMMAND:
            CommandLocked(value);
            return true;
        case REG_CAMERA_ID: {
            // Firmware without inversion keeps its marker byte whatever the writer asks for. Of
            // the remaining bits only the 16-bit device id is kept.
            const uint32_t inv = dcam::FirmwareHasInversion(cfg_.fwVersion)
                                     ? ((value & CAMERA_ID_INVERTED) ? 1u : 0u)
                                     : CAMERA_ID_NO_INVERSION;
            reg = inv << 24 | (value & 0xFFFF);
            return true;
        }
        case REG_BLACK_LEVEL: case REG_Y_OFFSET: case REG_X_OFFSET: case REG_FRAME_DIV: {
            // A local write carries the write flag and the register's own maximum.
            const uint32_t max = dcam::ParamMax(reg);
            if (((value >> 16) & 0x1FF) != (max | LOCAL_WRITE_FLAG)) return true;  // ignored
            // Oversized values are clamped. For the Y offset, with maximum 8, values 5 and 12 are
            // stored as 0x00080805; the maximum goes back in and the write flag is not kept.
            uint32_t v1 = std::min(dcam::ParamValue1(value), max);
            uint32_t v2 = IsOneValue(address) ? 0 : std::min(dcam::ParamValue2(value), max);
            // The frame divider is held at 1 or more.
            if (address == REG_FRAME_DIV && v1 < 1) v1 = 1;
            reg = max << 16 | v2 << 8 | v1;
            return true;
        }
        case REG_RATE_50HZ:
            // Only these two exact words have an effect; any other value leaves the setting as it
            // was.
            if (value == RATE_WRITE_50HZ) reg = 0x00010001u;
            else if (value == RATE_WRITE_60HZ) reg = 0x00010000u;
            return true;
        case REG_KOBU:
            // Bit 24 must be set for the write to count. Only the low byte is taken from the
            // writer, while the version is put back from the configuration.
            if (cfg_.processor && (value & 0x01000000u)) reg = (cfg_.kobuVersion & 0xFFFF) << 8 | (value & 0xFF);
            return true;
        default:
            return true;  // read-only registers ignore writes
        }
    }
    if (address >= FLASH_STORE_BASE && address < FLASH_STORE_END) {
        if (foreign_) return false;
        const uint32_t now = zos::GetTickCount();
        // The subtraction is unsigned so that it survives the tick counter wrapping: at tick 1000
        // with the end at 1500 it gives 0xFFFFFE0C, above the half-way mark, hence still busy. The
        // dropped write reports success.
        if (storeBusy_ && now - storeBusyUntil_ > 0x80000000u) return true;  // still erasing: dropped
        storeBusy_ = false;
        if (address == BADPIX_FLAGS && value == FLASH_ERASE_WORDS[0]) {
            eraseArmed_ = true;  // the guard is not programmed into the flags
            return true;
        }
        const size_t q = (address - FLASH_STORE_BASE) / 4;
        // The second erase word works only as the very next store write after the first, and only
        // at the start of a sector. Anything else falls through, disarms the erase and is
        // programmed as ordinary data.
        if (eraseArmed_ && value == FLASH_ERASE_WORDS[1] && (address - FLASH_STORE_BASE) % FLASH_SECTOR_BYTES == 0) {
            // The contents are erased immediately; only the busy time that follows is simulated,
            // and it holds back writes but not reads.
            std::fill(store_.begin() + q, store_.begin() + q + FLASH_SECTOR_BYTES / 4, FLASH_ERASED);
            eraseArmed_ = false;
            storeBusy_ = true;
            storeBusyUntil_ = now + FLASH_ERASE_WAIT_MS;
            return true;
        }
        eraseArmed_ = false;
        // Programming 0x0F over 0x3C leaves 0x0C. Getting a cleared bit back to one takes a sector
        // erase.
        store_[q] &= value;  // flash programming only clears bits
        return true;
    }
    if (address >= DCAM_BASE && address < DCAM_BASE + 0x1000) {
        const uint32_t off = address - DCAM_BASE;
        if (off == DCAM_INITIALIZE) {
            if (value & DCAM_INITIALIZE_BIT) {
                const bool foreign = foreign_;
                const FeatureSpec* table = foreign ? kForeignFeatures : kMakerFeatures;
                const size_t n = foreign ? std::size(kForeignFeatures) : std::size(kMakerFeatures);
                // Matching by id restores only the features this device has, so rows dropped for a
                // monochrome imager do not return. Mode, format, rate and the local block are not
                // part of this reset.
                for (FeatureSpec& f : features_)
                    for (size_t i = 0; i < n; ++i)
                        if (table[i].id == f.id) f = table[i];
            }
            return true;
        }
        if (off >= DCAM_FEATURE_CTRL && off < DCAM_FEATURE_CTRL + 4 * C1394_FEATURE_COUNT) {
            const int id = int(off - DCAM_FEATURE_CTRL) / 4;
            FeatureSpec* f = FindFeature(id);
            if (!f) return true;
            // The auto bit is kept only where auto exists. The value field is stored in the same
            // write, even when auto is being switched on.
            f->autoOn = (value & (1u << 24)) && f->autoAvail;
            if (id == FEATURE_WHITE_BALANCE) {
                f->value = std::clamp<uint16_t>(uint16_t((value >> 12) & 0xFFF), f->min, f->max);
                f->value2 = std::clamp<uint16_t>(uint16_t(value & 0xFFF), f->min, f->max);
            } else
                f->value = std::clamp<uint16_t>(uint16_t(value & 0xFFF), f->min, f->max);
            return true;
        }
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Command register
// ---------------------------------------------------------------------------
bool SimDeviceImpl::EraseBusyLocked() const {
    // Called with m_ held. The injected fault matters only while an erase is in progress, and
    // being const this cannot clear erasing_; CommandLocked does that.
    if (!erasing_) return false;
    if (eraseNeverFinishes_) return true;
    return zos::GetTickCount() - eraseDoneAt_ > 0x80000000u;  // now before eraseDoneAt_
}

bool SimDeviceImpl::RegionProgrammed(uint32_t byte) const {
    // Looks at the first 16 bytes only, so an image that begins with 16 bytes of 0xFF counts as
    // missing. An empty flash gives false.
    for (uint32_t i = byte; i < byte + 16 && i < procFlash_.size(); ++i)
        if (procFlash_[i] != 0xFF) return true;
    return false;
}

bool SimDeviceImpl::ProcessorConfigured() const {
    std::lock_guard<std::mutex> g(m_);
    return cfg_.processor && procConfigured_;
}

void SimDeviceImpl::ProgramProcessorFlash(uint8_t b0, uint8_t b1) {
    // Refused writes leave no sign here. The command handler advances the address regardless, and
    // only the block command reports the refusal.
    if (procFlash_.empty() || !flashAccess_ || EraseBusyLocked()) return;
    // The flash address counts 16-bit words, so it is doubled, and the mask wraps it into the
    // flash. The byte offset is even, which leaves room for the second byte of the word.
    const uint32_t byte = (flashAddr_ * 2) & (kProcessorFlashBytes - 1);
    procFlash_[byte] &= b0;  // NOR programming only clears bits
    procFlash_[byte + 1] &= b1;
}

// Carries out the command at once and stores its result in reply_; the delay a host sees is made
// afterwards by CommandReplyLocked from busyLeft_ and replyReadyAt_. A new command replaces the
// previous reply, read or not.
void SimDeviceImpl::CommandLocked(uint32_t word) {
    trace_.push_back(word);
    lastCommand_ = word;
    busyLeft_ = busyReplies_;
    replyReadyAt_ = zos::GetTickCount();
    // The save word is compared whole before decoding. The command slot of the snapshot is zeroed
    // so that a saved block does not hold a command.
    if (word == SAVE_PARAMS_COMMAND) {
        saved_ = local_;
        saved_[LocalIndex(REG_COMMAND)] = 0;
        ++saveCount_;
        reply_ = 0;
        return;
    }
    const dcam::Command c = dcam::DecodeCommand(word);
    const bool kobu = cfg_.processor;
    switch (c.cmd) {
    case CMD_IMAGER_READ:
        reply_ = imagerRegs_[c.reg];
        // Register reads push the reply time back by the wait, so polling too early gets the busy
        // word. Writes are answerable at once unless busy replies are configured.
        replyReadyAt_ += COMMAND_REPLY_WAIT_MS;
        break;
    case CMD_IMAGER_WRITE:
        imagerRegs_[c.reg] = uint16_t(c.value);
        reply_ = 0;
        break;
    case CMD_FPGA_READ:
        // Without a processor the read gives 0xFFFF, the same as an unknown command.
        reply_ = kobu ? fpgaRegs_[c.reg] : 0xFFFF;
        replyReadyAt_ += COMMAND_REPLY_WAIT_MS;
        break;
    case CMD_FPGA_WRITE:
        reply_ = 0;
        if (!kobu) break;
        fpgaRegs_[c.reg] = uint16_t(c.value);
        // The setting is encoded in the register number, not in the value written: writing
        // register KOBU_REG_UNIQ + 5 sets the uniqueness threshold to 5. The ranges are tested
        // from low to high, and a number in a gap between them only updates fpgaRegs_.
        if (c.reg < KOBU_REG_CONF) uniqThresh_ = int(c.reg - KOBU_REG_UNIQ);
        else if (c.reg < KOBU_REG_CONF + 0x40) confThresh_ = int(c.reg - KOBU_REG_CONF);
        else if (c.reg >= KOBU_REG_MODE && c.reg < KOBU_REG_MODE + 8) procMode_ = int(c.reg - KOBU_REG_MODE);
        else if (c.reg >= KOBU_REG_HOROPTER) horopter_ = int(c.reg & KOBU_HOROPTER_MAX);
        break;
    case CMD_FLASH_ADDR_HIGH:
        // The address arrives in two halves, each keeping the other's bits. High 0x02 and low
        // 0x8000 give word 0x028000, which is byte 0x050000. Only the low half restarts the block
        // count, so a block begins with that command.
        flashAddr_ = (flashAddr_ & 0xFFFFu) | c.reg << 16;
        reply_ = 0;
        break;
    case CMD_FLASH_ADDR_LOW:
        flashAddr_ = (flashAddr_ & 0xFF0000u) | c.address;
        blockWords_ = 0;
        reply_ = 0;
        break;
    case CMD_FLASH_WRITE:
        ProgramProcessorFlash(c.data0, c.data1);
        // The address moves on even when the write was refused, and wraps at 24 bits.
        flashAddr_ = (flashAddr_ + 1) & 0xFFFFFFu;
        reply_ = 0;
        break;
    case CMD_FLASH_WRITE_BLOCK: {
        const bool ok = !procFlash_.empty() && flashAccess_ && !EraseBusyLocked();
        ProgramProcessorFlash(c.data0, c.data1);
        flashAddr_ = (flashAddr_ + 1) & 0xFFFFFFu;
        reply_ = 0;
        // Words 1 to 7 of a block reply zero; the eighth carries the status in bits 16 to 23. An
        // injected error code comes first, otherwise 0 is success and 0xE1 means the flash was not
        // writable, giving 0x00E10000. Only the state at the eighth word is judged.
        if (++blockWords_ == 8) {
            blockWords_ = 0;
            const uint8_t err = blockError_ ? blockError_ : (ok ? 0 : 0xE1);
            reply_ = uint32_t(err) << 16;
        }
        break;
    }
    case CMD_CONTROL:
        reply_ = 0;
        if (!kobu) break;
        switch (c.reg) {
        case CONTROL_FLASH_ERASE:
            // Erasing needs flash access switched on, or the command is silently ignored. The
            // array is filled at once, and the timer keeps it busy for kEraseMs.
            if (flashAccess_) {
                std::fill(procFlash_.begin(), procFlash_.end(), 0xFF);
                erasing_ = true;
                eraseDoneAt_ = zos::GetTickCount() + kEraseMs;
            }
            break;
        case CONTROL_PROC_OFF: processorOn_ = false; break;
        case CONTROL_PROC_ON:
            // The processor boots from its flash: without a configuration
            // image and both warp tables it delivers no processed output.
            processorOn_ = true;
            // Decided once, at power-on. Flash programmed while the processor is already on does
            // not count until another CONTROL_PROC_ON, and powering on during an erase leaves it
            // unconfigured.
            procConfigured_ = !EraseBusyLocked() && RegionProgrammed(KOBU_FLASH_CONFIG * 2) &&
                              RegionProgrammed(KOBU_FLASH_WARP_LEFT * 2) && RegionProgrammed(KOBU_FLASH_WARP_RIGHT * 2);
            break;
        // This switch gates programming and erasing; reading the flash does not need it.
        case CONTROL_FLASH_ON: flashAccess_ = true; break;
        case CONTROL_FLASH_OFF: flashAccess_ = false; break;
        default: break;
        }
        break;
    case CMD_FLASH_READ_START:
        // Reads advance a pointer of their own, so reading back leaves the write address where it
        // was.
        readPtr_ = flashAddr_;
        reply_ = 0;
        break;
    case CMD_FLASH_READ: {
        if (procFlash_.empty() || EraseBusyLocked()) {
            reply_ = 0;  // reads as programmed zeros until the erase completes
            break;
        }
        const uint32_t byte = (readPtr_ * 2) & (kProcessorFlashBytes - 1);
        uint8_t b0 = procFlash_[byte], b1 = procFlash_[byte + 1];
        // The fault inverts bytes in the reply only and leaves the flash intact. The count is in
        // bytes: with 3, the first word comes back with both bytes wrong and the next with just
        // its first.
        if (flipBytes_ > 0) {
            b0 = uint8_t(~b0);
            --flipBytes_;
        }
        if (flipBytes_ > 0) {
            b1 = uint8_t(~b1);
            --flipBytes_;
        }
        readPtr_ = (readPtr_ + 1) & 0xFFFFFFu;
        reply_ = uint32_t(b0) << 8 | b1;
        break;
    }
    case CMD_FLASH_STATUS:
        reply_ = statusFails_ ? 0x00010000u : 0;
        break;
    default:
        reply_ = 0xFFFF;  // unknown command
        break;
    }
    // Clearing the flag once the time is up matters for the tick comparison: half a counter range
    // later, the old end time would look like the future again and the flash would seem busy.
    if (erasing_ && !EraseBusyLocked()) erasing_ = false;
}

uint32_t SimDeviceImpl::CommandReplyLocked() {
    ++replyReads_;
    // The replies built above leave the top byte zero, so echoing a command whose top byte is set
    // cannot be mistaken for an answer. A command without one could be, so kBusyWord is sent for
    // it.
    const uint32_t busy = (lastCommand_ >> 24) ? lastCommand_ : kBusyWord;
    // Two gates must pass in turn: first the configured number of busy polls, then the reply time.
    // After that, repeated polls keep returning the same reply until another command comes.
    if (busyLeft_ > 0) {
        --busyLeft_;
        return busy;
    }
    if (zos::GetTickCount() - replyReadyAt_ > 0x80000000u) return busy;  // not yet answered
    return reply_;
}

std::vector<uint32_t> SimDeviceImpl::CommandTrace() const {
    std::lock_guard<std::mutex> g(m_);
    return trace_;
}
void SimDeviceImpl::ClearCommandTrace() {
    std::lock_guard<std::mutex> g(m_);
    trace_.clear();
    // The poll counter is reset with the trace, so both cover the same stretch of activity.
    replyReads_ = 0;
}
int SimDeviceImpl::CommandReplyReads() const {
    std::lock_guard<std::mutex> g(m_);
    return replyReads_;
}
uint16_t SimDeviceImpl::ImagerRegister(int reg) const {
    std::lock_guard<std::mutex> g(m_);
    // The mask keeps the index within 256 registers: 0x105 reads register 0x05, and -1 reads 0xFF.
    return imagerRegs_[size_t(reg) & 0xFF];
}
uint16_t SimDeviceImpl::FpgaRegister(int reg) const {
    std::lock_guard<std::mutex> g(m_);
    return fpgaRegs_[size_t(reg) & 0xFF];
}
int SimDeviceImpl::ProcMode() const {
    std::lock_guard<std::mutex> g(m_);
    return procMode_;
}
int SimDeviceImpl::Horopter() const {
    std::lock_guard<std::mutex> g(m_);
    return horopter_;
}
bool SimDeviceImpl::ProcessorOn() const {
    std::lock_guard<std::mutex> g(m_);
    return cfg_.processor && processorOn_;
}
bool SimDeviceImpl::FlashAccessOn() const {
    std::lock_guard<std::mutex> g(m_);
    return flashAccess_;
}
std::vector<uint8_t> SimDeviceImpl::ProcessorFlash(uint32_t byteOffset, uint32_t bytes) const {
    std::lock_guard<std::mutex> g(m_);
    if (byteOffset >= procFlash_.size()) return {};
    // The length is cut to what remains after the offset, so a request past the end gives a short
    // vector. A device without a processor gives an empty one.
    const uint32_t n = std::min<uint32_t>(bytes, uint32_t(procFlash_.size()) - byteOffset);
    return std::vector<uint8_t>(procFlash_.begin() + byteOffset, procFlash_.begin() + byteOffset + n);
}

// Turns false after an id quadlet is changed without its header being rewritten, whether through
// Write or Poke.
bool SimDeviceImpl::RomCrcValid() const {
    std::lock_guard<std::mutex> g(m_);
    const uint32_t info[4] = {RomLocked(0xF0000404u), RomLocked(0xF0000408u), RomLocked(0xF000040Cu),
                              RomLocked(0xF0000410u)};
    const uint32_t leaf[2] = {RomLocked(0xF000042Cu), RomLocked(0xF0000430u)};
    return (RomLocked(ROM_BUS_INFO) & 0xFFFF) == ConfigRomCrc(info, 4) &&
           (RomLocked(ROM_UNIQUE_LEAF) & 0xFFFF) == ConfigRomCrc(leaf, 2);
}

// ---------------------------------------------------------------------------
// Faults
// ---------------------------------------------------------------------------
void SimDeviceImpl::FailLink(bool on) {
    std::lock_guard<std::mutex> g(m_);
    // Read and Write then fail and LinkUp is false, while Peek and Poke keep working for
    // inspection.
    linkFails_ = on;
}
void SimDeviceImpl::RefuseFormat(int f, bool on) {
    std::lock_guard<std::mutex> g(m_);
    if (on) refusedFormats_.insert(f); else refusedFormats_.erase(f);
}
void SimDeviceImpl::RefuseMode(int m, bool on) {
    std::lock_guard<std::mutex> g(m_);
    if (on) refusedModes_.insert(m); else refusedModes_.erase(m);
}
void SimDeviceImpl::RefuseRate(int r, bool on) {
    std::lock_guard<std::mutex> g(m_);
    if (on) refusedRates_.insert(r); else refusedRates_.erase(r);
}
void SimDeviceImpl::FailReadAt(uint32_t a, bool on) {
    std::lock_guard<std::mutex> g(m_);
    // Because the check comes before the register is reached, a failed read of the command
    // register neither counts as a poll nor uses up a busy reply.
    if (on) failReads_.insert(a); else failReads_.erase(a);
}
void SimDeviceImpl::FailWriteAt(uint32_t a, bool on) {
    std::lock_guard<std::mutex> g(m_);
    if (on) failWrites_.insert(a); else failWrites_.erase(a);
}
void SimDeviceImpl::SetBusyReplies(int n) {
    std::lock_guard<std::mutex> g(m_);
    // Takes effect with the next command, since CommandLocked copies the count when the command is
    // written. Negative counts are treated as zero.
    busyReplies_ = std::max(0, n);
}
void SimDeviceImpl::NeverSend(bool on) {
    std::lock_guard<std::mutex> g(m_);
    neverSend_ = on;
}
void SimDeviceImpl::ShortFrames(uint32_t missing) {
    std::lock_guard<std::mutex> g(m_);
    shortBy_ = missing;
}
void SimDeviceImpl::FlashEraseNeverFinishes(bool on) {
    std::lock_guard<std::mutex> g(m_);
    // Applies to an erase already running as well. Switching it off hands the decision back to the
    // clock.
    eraseNeverFinishes_ = on;
}
void SimDeviceImpl::FlashBlockError(uint8_t code) {
    std::lock_guard<std::mutex> g(m_);
    // A code of 0 removes the injected error, and the block status again follows the real state of
    // the flash.
    blockError_ = code;
}
void SimDeviceImpl::FlashStatusFails(bool on) {
    std::lock_guard<std::mutex> g(m_);
    statusFails_ = on;
}
void SimDeviceImpl::FlipReadBackBytes(int count) {
    std::lock_guard<std::mutex> g(m_);
    flipBytes_ = std::max(0, count);
}

}  // namespace sim1394
