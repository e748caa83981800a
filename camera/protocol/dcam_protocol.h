// Register map, command words and device constants of the maker's 1394
// stereo heads, and the one encoder/decoder of their command protocol.
//
// Everything that speaks to a head (the camera library, the viewer's device
// dialog, the simulated devices) takes its addresses and words from here, so
// that a constant or a field layout can never differ between two of them.
// The functions are pure (no I/O, no state) and header-only, so every user
// includes this file and links nothing.
#pragma once
#include <cstdint>

// ---------------------------------------------------------------------------
// Address spaces (low 32 bits of the node's register address)
// ---------------------------------------------------------------------------
constexpr uint32_t ROM_BUS_INFO = 0xF0000400u;      // bus-info block header
constexpr uint32_t ROM_BUS_INFO_END = 0xF0000410u;  // last quadlet: chip ID low
constexpr uint32_t ROM_UNIQUE_LEAF = 0xF0000428u;   // unique-ID leaf header
constexpr uint32_t ROM_UNIQUE_LEAF_END = 0xF0000430u;

constexpr uint32_t DCAM_BASE = 0xF0F00000u;         // standard IIDC registers
constexpr uint32_t DCAM_INITIALIZE = 0x000u;        // offset; bit 31 = initialize
constexpr uint32_t DCAM_INITIALIZE_BIT = 0x80000000u;

// Flash store
constexpr uint32_t FLASH_STORE_BASE = 0xF0FF0000u;
constexpr uint32_t FLASH_STORE_END = 0xF0FF2800u;   // one past the last byte
constexpr uint32_t BADPIX_FLAGS = 0xF0FF0000u;
constexpr uint32_t BADPIX_LIST1 = 0xF0FF0004u;      // offsets into a 640 x 480 raw frame
constexpr uint32_t BADPIX_LIST2 = 0xF0FF0404u;      // offsets into a 1280 x 960 raw frame
constexpr uint32_t BADPIX_MAX_FLAGS = 200u;         // a larger flags word is not valid
constexpr int BADPIX_MAX_ENTRIES = 198;
constexpr uint32_t BADPIX_LIST_END = 0xFFFFFFFFu;
constexpr uint32_t BADPIX_FLAG_DIST2 = 0x01u;       // neighbour distance 2 (else 1)
constexpr uint32_t BADPIX_FLAG_DOUBLE = 0x10u;      // doubles the distance
constexpr uint32_t FLASH_CALIB = 0xF0FF0800u;
constexpr uint32_t FLASH_USER = 0xF0FF1800u;
constexpr uint32_t FLASH_AREA_BYTES = 4096u;
constexpr uint32_t FLASH_SECTOR_BYTES = 512u;
constexpr int FLASH_AREA_SECTORS = 8;
constexpr uint32_t FLASH_ERASED = 0xFFFFFFFFu;
constexpr uint32_t FLASH_ERASE_WAIT_MS = 100u;
constexpr int FLASH_CALIB_MAX_BYTES = 4087;
constexpr int FLASH_USER_MAX_BYTES = 4095;

// Erasing a sector: word 0 to BADPIX_FLAGS, word 1 to the sector start, then
// wait FLASH_ERASE_WAIT_MS. Word 0 is far above BADPIX_MAX_FLAGS so that a
// guard write left behind never reads as valid bad-pixel flags.
constexpr uint32_t FLASH_ERASE_WORDS[2] = {0xA55AE5A5u, 0x5AA51E5Au};

// Local parameter block
constexpr uint32_t LOCAL_BLOCK_BASE = 0xF0FFF000u;
constexpr uint32_t REG_COMMAND = 0xF0FFF000u;
constexpr uint32_t REG_FW_VERSION = 0xF0FFF004u;
constexpr uint32_t REG_CAMERA_TYPE = 0xF0FFF008u;
constexpr uint32_t REG_CAMERA_ID = 0xF0FFF00Cu;
constexpr uint32_t REG_BLACK_LEVEL = 0xF0FFF010u;
constexpr uint32_t REG_Y_OFFSET = 0xF0FFF014u;
constexpr uint32_t REG_X_OFFSET = 0xF0FFF018u;
constexpr uint32_t REG_IMAGER_SIZE = 0xF0FFF01Cu;
constexpr uint32_t REG_FRAME_DIV = 0xF0FFF020u;
constexpr uint32_t REG_RATE_50HZ = 0xF0FFF024u;
constexpr uint32_t REG_KOBU = 0xF0FFF028u;
constexpr uint32_t LOCAL_BLOCK_END = 0xF0FFF02Cu;   // one past REG_KOBU

constexpr uint32_t CAMERA_ID_INVERTED = 0x01000000u;  // write: id | this = inverted
constexpr uint32_t CAMERA_ID_NO_INVERSION = 0xFFu;    // read: top byte, no parameter
constexpr uint32_t RATE_WRITE_50HZ = 0x00010001u;
constexpr uint32_t RATE_WRITE_60HZ = 0x00010000u;
constexpr uint32_t LOCAL_WRITE_FLAG = 0x100u;         // or-ed into the max field (bit 24)

// Maker's IEEE company ID: low 24 bits of the unique ID's high half.
constexpr uint32_t MAKER_COMPANY_ID = 0x05E7E1u;

// ---------------------------------------------------------------------------
// Command register
// ---------------------------------------------------------------------------
constexpr uint32_t CMD_IMAGER_READ = 0x02u;
constexpr uint32_t CMD_IMAGER_WRITE = 0x04u;
constexpr uint32_t CMD_FPGA_READ = 0x06u;
constexpr uint32_t CMD_FPGA_WRITE = 0x08u;
constexpr uint32_t CMD_FLASH_ADDR_HIGH = 0x09u;
constexpr uint32_t CMD_FLASH_ADDR_LOW = 0x0Au;
constexpr uint32_t CMD_FLASH_WRITE = 0x0Bu;
constexpr uint32_t CMD_FLASH_WRITE_BLOCK = 0x0Cu;
constexpr uint32_t CMD_CONTROL = 0x0Du;
constexpr uint32_t CMD_FLASH_READ_START = 0x0Eu;
constexpr uint32_t CMD_FLASH_READ = 0x0Fu;
constexpr uint32_t CMD_FLASH_STATUS = 0x11u;

// Sub-codes of CMD_CONTROL
constexpr uint32_t CONTROL_FLASH_ERASE = 0x03u;
constexpr uint32_t CONTROL_PROC_OFF = 0x10u;
constexpr uint32_t CONTROL_PROC_ON = 0x11u;      // reloads the processor configuration
constexpr uint32_t CONTROL_FLASH_ON = 0x12u;
constexpr uint32_t CONTROL_FLASH_OFF = 0x13u;

// The device stores its local registers in non-volatile memory. Its command
// byte (0x53) is used by no other command.
constexpr uint32_t SAVE_PARAMS_COMMAND = 0x53415645u;

// Processor registers, written with CMD_FPGA_WRITE and value 0.
constexpr uint32_t KOBU_REG_UNIQ = 0x00u;      // + threshold 0..63
constexpr uint32_t KOBU_REG_CONF = 0x40u;      // + threshold 0..63
constexpr uint32_t KOBU_REG_MODE = 0x90u;      // + (mode & 7)
constexpr uint32_t KOBU_REG_PROBE = 0x9Cu;
constexpr uint32_t KOBU_REG_HOROPTER = 0xC0u;  // | horopter 0..63
constexpr uint32_t KOBU_THRESH_MAX = 63u;
constexpr uint32_t KOBU_HOROPTER_MAX = 63u;
constexpr uint32_t KOBU_PROBE = 0x089C0000u;

// Processor flash word addresses
constexpr uint32_t KOBU_FLASH_CONFIG = 0x00000u;
constexpr uint32_t KOBU_FLASH_WARP_LEFT = 0x40000u;
constexpr uint32_t KOBU_FLASH_WARP_RIGHT = 0x60000u;

// Timing of the command protocol
constexpr uint32_t COMMAND_REPLY_WAIT_MS = 10u;  // write, wait, then read the reply
constexpr int COMMAND_POLL_TRIES = 5;            // waitCommandDone reads at most this often
constexpr uint32_t COMMAND_POLL_INTERVAL_MS = 1u;

namespace dcam {

// --- addresses -------------------------------------------------------------

// An address whose top nibble is not 0xF is an offset into the IIDC space.
constexpr uint32_t MapAddress(uint32_t address) {
    return (address >> 28) == 0xFu ? address : (address | DCAM_BASE);
}

constexpr uint32_t SectorAddress(uint32_t area, int sector) {
    return area + static_cast<uint32_t>(sector) * FLASH_SECTOR_BYTES;
}

// --- command words ---------------------------------------------------------
// Field layout: command byte in bits 24-31; RR (8-bit register) and HH and CC
// in bits 16-23; VVVV in bits 0-15; AAAA and DDDD in bits 8-23 (DDDD's first
// byte in bits 16-23).

constexpr uint32_t CommandWord(uint32_t cmd) { return (cmd & 0xFFu) << 24; }
constexpr uint32_t ImagerRead(uint32_t reg) { return CommandWord(CMD_IMAGER_READ) | (reg & 0xFFu) << 16; }
constexpr uint32_t ImagerWrite(uint32_t reg, uint32_t value) {
    return CommandWord(CMD_IMAGER_WRITE) | (reg & 0xFFu) << 16 | (value & 0xFFFFu);
}
constexpr uint32_t FpgaRead(uint32_t reg) { return CommandWord(CMD_FPGA_READ) | (reg & 0xFFu) << 16; }
constexpr uint32_t FpgaWrite(uint32_t reg, uint32_t value) {
    return CommandWord(CMD_FPGA_WRITE) | (reg & 0xFFu) << 16 | (value & 0xFFFFu);
}
constexpr uint32_t FlashAddrHigh(uint32_t wordAddress) {
    return CommandWord(CMD_FLASH_ADDR_HIGH) | ((wordAddress >> 16) & 0xFFu) << 16;
}
constexpr uint32_t FlashAddrLow(uint32_t wordAddress) {
    return CommandWord(CMD_FLASH_ADDR_LOW) | (wordAddress & 0xFFFFu) << 8;
}
constexpr uint32_t FlashWrite(uint8_t first, uint8_t second) {
    return CommandWord(CMD_FLASH_WRITE) | uint32_t(first) << 16 | uint32_t(second) << 8;
}
constexpr uint32_t FlashWriteBlock(uint8_t first, uint8_t second) {
    return CommandWord(CMD_FLASH_WRITE_BLOCK) | uint32_t(first) << 16 | uint32_t(second) << 8;
}
constexpr uint32_t Control(uint32_t subCode) { return CommandWord(CMD_CONTROL) | (subCode & 0xFFu) << 16; }
constexpr uint32_t FlashReadStart() { return CommandWord(CMD_FLASH_READ_START); }
constexpr uint32_t FlashRead() { return CommandWord(CMD_FLASH_READ); }
constexpr uint32_t FlashStatus() { return CommandWord(CMD_FLASH_STATUS); }

// A register command from a command byte and a register number, as the
// device dialog builds it from user input. Named commands follow their field
// layout (so CMD_CONTROL's sub-code and CMD_FLASH_ADDR_HIGH's HH land in bits
// 16-23); other command bytes follow the generic rule: register in bits 16-23
// below 9, a 16-bit register in bits 8-23 from 9 on.
constexpr uint32_t RegisterCommand(uint32_t cmd, uint32_t reg) {
    switch (cmd & 0xFFu) {
    case CMD_IMAGER_READ: return ImagerRead(reg);
    case CMD_FPGA_READ: return FpgaRead(reg);
    case CMD_FLASH_ADDR_HIGH: return CommandWord(cmd) | (reg & 0xFFu) << 16;
    case CMD_FLASH_ADDR_LOW: return FlashAddrLow(reg);
    case CMD_CONTROL: return Control(reg);
    default:
        return (cmd & 0xFFu) < 9 ? CommandWord(cmd) | (reg & 0xFFu) << 16 : CommandWord(cmd) | (reg & 0xFFFFu) << 8;
    }
}
// The largest register RegisterCommand can carry for a command byte.
constexpr uint32_t RegisterFieldMax(uint32_t cmd) {
    switch (cmd & 0xFFu) {
    case CMD_FLASH_ADDR_LOW: return 0xFFFFu;
    case CMD_IMAGER_READ:
    case CMD_FPGA_READ:
    case CMD_FLASH_ADDR_HIGH:
    case CMD_CONTROL: return 0xFFu;
    default: return (cmd & 0xFFu) < 9 ? 0xFFu : 0xFFFFu;
    }
}

// Processor register words, (register | 0x800) << 16.
constexpr uint32_t KobuWord(uint32_t reg) { return FpgaWrite(reg, 0); }
constexpr uint32_t ClampKobu(int v, uint32_t max) {
    return v < 0 ? 0u : (static_cast<uint32_t>(v) > max ? max : static_cast<uint32_t>(v));
}
constexpr uint32_t KOBU_UNIQ(int v) { return KobuWord(KOBU_REG_UNIQ + ClampKobu(v, KOBU_THRESH_MAX)); }
constexpr uint32_t KOBU_CONF(int v) { return KobuWord(KOBU_REG_CONF + ClampKobu(v, KOBU_THRESH_MAX)); }
constexpr uint32_t KOBU_MODE(int mode) { return KobuWord(KOBU_REG_MODE + (static_cast<uint32_t>(mode) & 7u)); }
// Horopters above 63 would alias into the neighbouring register bits.
constexpr uint32_t KOBU_HOROPTER(int x) { return KobuWord(KOBU_REG_HOROPTER | ClampKobu(x, KOBU_HOROPTER_MAX)); }

// REG_KOBU write: processor firmware and mode, bit 24 marks the write.
constexpr uint32_t KobuModeWrite(uint32_t kobuVersion, uint32_t mode) {
    return ((kobuVersion | 0x10000u) << 8) | (mode & 0xFFu);
}

// A decoded command word (the simulator's view of what arrived).
struct Command {
    uint32_t cmd = 0;      // command byte
    uint32_t reg = 0;      // RR, HH or CC (bits 16-23)
    uint32_t value = 0;    // VVVV (bits 0-15)
    uint32_t address = 0;  // AAAA (bits 8-23)
    uint8_t data0 = 0;     // DDDD first byte (bits 16-23)
    uint8_t data1 = 0;     // DDDD second byte (bits 8-15)
};
constexpr Command DecodeCommand(uint32_t word) {
    Command c;
    c.cmd = word >> 24;
    c.reg = (word >> 16) & 0xFFu;
    c.value = word & 0xFFFFu;
    c.address = (word >> 8) & 0xFFFFu;
    c.data0 = static_cast<uint8_t>((word >> 16) & 0xFFu);
    c.data1 = static_cast<uint8_t>((word >> 8) & 0xFFu);
    return c;
}

// --- replies ---------------------------------------------------------------
constexpr bool ReplyBusy(uint32_t reply) { return (reply >> 24) != 0; }
constexpr uint32_t ReplyValue(uint32_t reply) { return reply & 0xFFFFu; }
// CMD_FLASH_READ: bits 8-15 are the first byte, bits 0-7 the second.
constexpr uint8_t ReplyFlashFirst(uint32_t reply) { return static_cast<uint8_t>(reply >> 8); }
constexpr uint8_t ReplyFlashSecond(uint32_t reply) { return static_cast<uint8_t>(reply); }
constexpr bool ReplyFlashStatusGood(uint32_t reply) { return (reply >> 16) == 0; }

// --- parameter words of the local block --------------------------------------
constexpr uint32_t ParamMax(uint32_t word) { return (word >> 16) & 0xFFu; }
constexpr bool ParamPresent(uint32_t word) { return ParamMax(word) != 0 && ParamMax(word) != 0xFFu; }
constexpr uint32_t ParamValue1(uint32_t word) { return word & 0xFFu; }
constexpr uint32_t ParamValue2(uint32_t word) { return (word >> 8) & 0xFFu; }
constexpr uint32_t ClampParam(int v, uint32_t max) { return ClampKobu(v, max); }
// A local write: both values clamped to 0..max, the maximum sent back
// unchanged with the write flag.
constexpr uint32_t LocalWrite(uint32_t max, int v1, int v2) {
    return ClampParam(v1, max) | ClampParam(v2, max) << 8 | ((max & 0xFFu) | LOCAL_WRITE_FLAG) << 16;
}
constexpr uint32_t LocalWrite1(uint32_t max, int v) { return LocalWrite(max, v, 0); }

// --- firmware word -----------------------------------------------------------
constexpr uint32_t FwMajor(uint32_t word) { return (word >> 8) & 0xFFu; }
constexpr uint32_t FwMinor(uint32_t word) { return word & 0xFFu; }
// The local block exists: version 2.x up to x = 10, nothing above bit 15.
constexpr bool FirmwareGate(uint32_t word) { return word <= 0xFFFFu && FwMajor(word) >= 2 && FwMinor(word) <= 10; }
constexpr bool FirmwareHasInversion(uint32_t word) { return FwMinor(word) >= 2; }
// Below this interface firmware, quadlet reads disturb a streaming camera.
constexpr uint32_t FW_READ_WHILE_STREAMING = 0x600u;

// --- other registers ---------------------------------------------------------
constexpr uint32_t CameraIdValue(uint32_t word) { return word & 0xFFFFu; }
constexpr uint32_t CameraIdInversion(uint32_t word) { return word >> 24; }
constexpr bool ImagerSizePresent(uint32_t word) { return word != 0 && word != 0xFFFFFFFFu; }
constexpr uint32_t ImagerSizeWidth(uint32_t word) { return word >> 16; }
constexpr uint32_t ImagerSizeHeight(uint32_t word) { return word & 0xFFFFu; }
constexpr uint32_t ImagerSizeWord(uint32_t w, uint32_t h) { return (w & 0xFFFFu) << 16 | (h & 0xFFFFu); }
constexpr bool Rate50HzAvailable(uint32_t word) { return ParamPresent(word); }
constexpr bool Rate50HzSet(uint32_t word) { return (word & 0xFFu) != 0; }
constexpr uint32_t KobuFirmware(uint32_t word) { return (word >> 8) & 0xFFFFu; }
// A processor answers with a version in bits 16-23 (1..254) and bits 8-15 not 255.
constexpr bool KobuPresentWord(uint32_t word) {
    return ((word >> 16) & 0xFFu) >= 1 && ((word >> 16) & 0xFFu) <= 254 && ((word >> 8) & 0xFFu) != 0xFFu;
}
// SetProcMode writes REG_KOBU when bits 8-15 of the version are neither 0 nor 0xFF.
constexpr bool KobuVersionWritable(uint32_t kobuVersion) {
    return ((kobuVersion >> 8) & 0xFFu) != 0 && ((kobuVersion >> 8) & 0xFFu) != 0xFFu;
}

// --- unique ID -------------------------------------------------------------
constexpr uint32_t ByteReverse(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
constexpr uint32_t UidCompany(uint32_t high) { return high & 0xFFFFFFu; }
constexpr uint32_t UidImager(uint32_t high) { return high >> 24; }
constexpr bool UidMaker(uint32_t high) { return UidCompany(high) == MAKER_COMPANY_ID; }
constexpr uint32_t UidHigh(uint32_t imager) { return (imager & 0xFFu) << 24 | MAKER_COMPANY_ID; }
// The low half as the driver gives it: bit 12 marks an inverted imager
// unless byte 1 is 0xFF.
constexpr bool UidInverted(uint32_t lowRaw) { return ((lowRaw >> 8) & 0xFFu) != 0xFFu && (lowRaw & 0x1000u) != 0; }
// Byte-reversed low half (Lensbox::uniqueIdLow): device id and type.
constexpr uint32_t UidDeviceId(uint32_t uniqueIdLow) { return uniqueIdLow & 0xFFFFu; }
constexpr uint32_t UidDeviceType(uint32_t uniqueIdLow) { return (uniqueIdLow >> 16) & 0xFu; }
enum UidType : uint32_t { UID_TYPE_NONE = 0, UID_TYPE_LEFT = 3, UID_TYPE_RIGHT = 5, UID_TYPE_STEREO = 8 };

// --- IIDC video formats ----------------------------------------------------
// Frame geometry of an IIDC format/mode; bytes a pixel as a fraction so that
// YUV411's 12 bits a pixel are exact.
struct VideoMode {
    int width = 0, height = 0;
    int bytesNum = 0, bytesDen = 1;  // bytes per pixel = bytesNum / bytesDen
    const char* coding = nullptr;    // "YUV444", "YUV422", "YUV411", "RGB", "MONO8", "MONO16"
    bool valid() const { return width > 0; }
    uint32_t frameBytes() const {
        return static_cast<uint32_t>(static_cast<uint64_t>(width) * height * bytesNum / bytesDen);
    }
};
// Formats 0..2, modes 0..7; an invalid mode has width 0.
inline VideoMode IidcMode(int format, int mode) {
    static const VideoMode kModes[3][8] = {
        {{160, 120, 3, 1, "YUV444"}, {320, 240, 2, 1, "YUV422"}, {640, 480, 3, 2, "YUV411"},
         {640, 480, 2, 1, "YUV422"}, {640, 480, 3, 1, "RGB"}, {640, 480, 1, 1, "MONO8"},
         {640, 480, 2, 1, "MONO16"}, {}},
        {{800, 600, 2, 1, "YUV422"}, {800, 600, 3, 1, "RGB"}, {800, 600, 1, 1, "MONO8"},
         {1024, 768, 2, 1, "YUV422"}, {1024, 768, 3, 1, "RGB"}, {1024, 768, 1, 1, "MONO8"},
         {800, 600, 2, 1, "MONO16"}, {1024, 768, 2, 1, "MONO16"}},
        {{1280, 960, 2, 1, "YUV422"}, {1280, 960, 3, 1, "RGB"}, {1280, 960, 1, 1, "MONO8"},
         {1600, 1200, 2, 1, "YUV422"}, {1600, 1200, 3, 1, "RGB"}, {1600, 1200, 1, 1, "MONO8"},
         {1280, 960, 2, 1, "MONO16"}, {1600, 1200, 2, 1, "MONO16"}},
    };
    if (format < 0 || format > 2 || mode < 0 || mode > 7) return VideoMode{};
    return kModes[format][mode];
}
// Frame rates 0..5 (1.875, 3.75, 7.5, 15, 30, 60 fps) in millihertz; 0 if unknown.
constexpr int IidcRateMilliHz(int rate) {
    return rate == 0 ? 1875 : rate == 1 ? 3750 : rate == 2 ? 7500 : rate == 3 ? 15000 : rate == 4 ? 30000 : rate == 5 ? 60000 : 0;
}

}  // namespace dcam
