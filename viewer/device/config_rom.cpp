/*
 * Writes a new device id to the camera and keeps the configuration ROM's checksums in step with
 * it. parseDeviceId() turns typed text into a number; setDeviceId() puts it in the local block,
 * then in the serial of two ROM blocks. For each block the serial is written first, then a header
 * whose low half is the CRC computed by configRomCrc() over the block's new contents. ROM writes
 * go through writeRom(), which reads each one back.
 */
#include "config_rom.h"

#include <cctype>
#include <cstdlib>

#include "Lensbox.h"
#include "clock.h"
#include "dcam_protocol.h"

namespace {

// ROM quadlets the procedure touches (offsets inside the two ROM blocks).
constexpr uint32_t kBusInfo1 = ROM_BUS_INFO + 0x4;
constexpr uint32_t kBusInfo2 = ROM_BUS_INFO + 0x8;
constexpr uint32_t kBusInfo3 = ROM_BUS_INFO + 0xC;
// Last of the four quadlets that the bus-info CRC covers, and the one that holds the serial.
constexpr uint32_t kChipIdLow = ROM_BUS_INFO_END;
constexpr uint32_t kLeafHigh = ROM_UNIQUE_LEAF + 0x4;
constexpr uint32_t kLeafLow = ROM_UNIQUE_LEAF_END;
// setDeviceId() makes four ROM writes, so it blocks its caller for at least 400 ms.
constexpr uint32_t kRomSettleMs = 100;
// A stereo head's device type in the serial's bits 16-19.
constexpr uint32_t kStereoSerialType = dcam::UID_TYPE_STEREO << 16;

uint16_t crcStep(uint16_t crc, uint32_t data) {
    uint32_t c = crc;
    // Takes the highest four bits first. The three shifts of sum are the terms of 0x1021: with crc
    // 0 and data 1, the first seven rounds leave 0 and the last gives 0x1000 ^ 0x20 ^ 1 = 0x1021.
    for (int shift = 28; shift >= 0; shift -= 4) {
        const uint32_t sum = ((c >> 12) ^ (data >> shift)) & 0xF;
        c = ((c << 4) ^ (sum << 12) ^ (sum << 5) ^ sum) & 0xFFFF;
    }
    return static_cast<uint16_t>(c);
}

// Writes a ROM quadlet, waits for the device to program it, reads it back.
bool writeRom(Lensbox* cam, uint32_t address, uint32_t value, uint32_t* readBack) {
    const bool written = cam->WriteQuadlet(address, value);
    zos::Sleep(kRomSettleMs);
    *readBack = 0;
    const bool read = cam->ReadQuadlet(address, readBack);
    // A write counts only if the device accepted it and the value read after the wait is the same.
    return written && read && *readBack == value;
}

}  // namespace

uint16_t configRomCrc(const uint32_t* quadlets, int n) {
    uint16_t crc = 0;
    // For the single quadlet 0x01000000 the reversed value is 1, the CRC is 0x1021 and the
    // exchanged result is 0x2110.
    for (int i = 0; i < n; ++i) crc = crcStep(crc, dcam::ByteReverse(quadlets[i]));
    return static_cast<uint16_t>((crc >> 8) | (crc << 8));
}

bool parseDeviceId(const char* text, uint32_t* id) {
    if (!text) return false;
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    uint32_t v = 0;
    int digits = 0;
    // Counting digits, not checking the value, enforces the limit: "1a" gives 0x1a, while "00012"
    // is refused. In a longer entry the high bits just shift out of v before the refusal.
    for (; std::isxdigit(static_cast<unsigned char>(*text)); ++text, ++digits) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
        v = v << 4 | static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    // Text left over here, as in "1 2", also refuses the entry, and the caller's id is then
    // untouched.
    if (*text || digits < 1 || digits > 4) return false;
    *id = v;
    return true;
}

bool setDeviceId(const DeviceIo& io, Lensbox* cam, uint32_t id) {
    if (!cam) return false;
    id &= 0xFFFF;

    uint32_t type = 0xFFFFFFFFu;
    const bool typeRead = cam->ReadQuadlet(REG_CAMERA_TYPE, &type);
    deviceLog(io, "[Device]  Camera type:  %08x", type);
    // All ones counts as no local block, like a failed read. Trouble with this block is only
    // logged; the ROM is still updated and alone decides the result.
    if (!typeRead || type == 0xFFFFFFFFu) {
        deviceLog(io, "  Couldn't access local params");
    } else {
        deviceLog(io, "  *** Setting ID in local block");
        uint32_t back = 0;
        if (!cam->WriteQuadlet(REG_CAMERA_ID, id)) deviceLog(io, "  Couldn't write the camera id");
        cam->ReadQuadlet(REG_CAMERA_ID, &back);
        deviceLog(io, "  Camera ID:    %08x", back);
        if (!cam->SaveLocalParams()) deviceLog(io, "  Couldn't save the local params");
    }

    const uint32_t serial = id | kStereoSerialType;

    // Everything both CRCs cover, read before the first ROM write.
    uint32_t info[4] = {0, 0, 0, 0}, infoHeader = 0, leaf[2] = {0, 0}, leafHeader = 0, chipLow = 0;
    // The first failed read ends the chain. info[3] and leaf[1] are missing on purpose: they take
    // the new serial below.
    const bool readOk = cam->ReadQuadlet(ROM_BUS_INFO, &infoHeader) && cam->ReadQuadlet(kChipIdLow, &chipLow) &&
                        cam->ReadQuadlet(kBusInfo1, &info[0]) && cam->ReadQuadlet(kBusInfo2, &info[1]) &&
                        cam->ReadQuadlet(kBusInfo3, &info[2]) && cam->ReadQuadlet(ROM_UNIQUE_LEAF, &leafHeader) &&
                        cam->ReadQuadlet(kLeafHigh, &leaf[0]);
    if (!readOk) {
        deviceLog(io, "  Couldn't read the configuration ROM, nothing changed");
        return false;
    }

    // Bus-info block
    uint32_t back = 0;
    deviceLog(io, "  ROM bus info block first quad: %08x", infoHeader);
    deviceLog(io, "  Chip ID low:                   %08x", chipLow);
    deviceLog(io, "  Setting serial number to       %08x", serial);
    bool ok = writeRom(cam, kChipIdLow, serial, &back);
    deviceLog(io, "  Chip ID low:                   %08x", back);
    info[3] = serial;
    uint16_t crc = configRomCrc(info, 4);
    deviceLog(io, "  Setting CRC to                     %04x", crc);
    // Keeps the header's upper half and replaces the CRC: 0x0404abcd with CRC 0x2110 becomes
    // 0x04042110. writeRom() stands before "&& ok" so that it runs even after an earlier failure.
    ok = writeRom(cam, ROM_BUS_INFO, (infoHeader & 0xFFFF0000u) | crc, &back) && ok;
    deviceLog(io, "  ROM bus info block first quad: %08x", back);

    // Unique-ID leaf
    uint32_t leafLow = 0;
    // Read only for the log line, so a failure here does not matter; the CRC uses the new serial.
    cam->ReadQuadlet(kLeafLow, &leafLow);
    deviceLog(io, "  ROM unique leaf ID first quad: %08x", leafHeader);
    deviceLog(io, "  Chip ID low:                   %08x", leafLow);
    deviceLog(io, "  Setting serial number to       %08x", serial);
    ok = writeRom(cam, kLeafLow, serial, &back) && ok;
    deviceLog(io, "  Chip ID low:                   %08x", back);
    leaf[1] = serial;
    crc = configRomCrc(leaf, 2);
    deviceLog(io, "  Setting CRC to                     %04x", crc);
    ok = writeRom(cam, ROM_UNIQUE_LEAF, (leafHeader & 0xFFFF0000u) | crc, &back) && ok;
    deviceLog(io, "  ROM unique leaf ID first quad: %08x", back);

    if (!ok) deviceLog(io, "[Device] Couldn't write the configuration ROM");
    return ok;
}
