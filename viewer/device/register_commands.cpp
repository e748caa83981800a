/*
 * Sends single register commands to a camera and turns the replies into hex text. A typed read
 * goes through parseRegisterRange to readDeviceRegister, which sends the command word, waits and
 * then fetches the reply; the wait has to stay between the two, as it gives the device time to
 * answer. The EEPROM calls reuse the flash command words, while the DCAM pair bypasses them and
 * accesses quadlets directly.
 */
#include "register_commands.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Lensbox.h"
#include "clock.h"
#include "dcam_protocol.h"

namespace {

std::string hexPair(uint32_t reply) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x %02x", (reply >> 8) & 0xFF, reply & 0xFF);
    return text;
}

void commandAndWait(Lensbox* cam, uint32_t word) {
    sendCommand(cam, word);
    zos::Sleep(COMMAND_REPLY_WAIT_MS);
}

}  // namespace

uint32_t parseHex(const char* text) {
    // Saturates: a longer number must not wrap into a small one.
    return text ? static_cast<uint32_t>(std::min<unsigned long>(std::strtoul(text, nullptr, 16), 0xFFFFFFFFul)) : 0;
}

// Typed "12-10" gives 0x10 to 0x12; "12-" has no second number and gives 0x12 twice; with an 8-bit
// field "300" becomes 0xFF.
void parseRegisterRange(const char* text, uint32_t maxRegister, uint32_t* first, uint32_t* last) {
    // strtoul, not sscanf's %x: the typed text may be any length, and a value
    // beyond 32 bits (or a negative one) must not wrap into a small register.
    const auto keep = [maxRegister](unsigned long v) {
        return static_cast<uint32_t>(std::min<unsigned long>(v, maxRegister));
    };
    uint32_t a = 0, b = 0;
    if (text) {
        char* end = nullptr;
        a = keep(std::strtoul(text, &end, 16));
        b = a;
        if (end != text && *end == '-') {
            const char* second = end + 1;
            char* end2 = nullptr;
            const unsigned long v = std::strtoul(second, &end2, 16);
            if (end2 != second) b = keep(v);
        }
    }
    *first = std::min(a, b);
    *last = std::max(a, b);
}

std::string readDeviceRegister(const DeviceIo& io, Lensbox* cam, uint32_t command, uint32_t reg) {
    if (!cam) return std::string();
    reg = std::min(reg, dcam::RegisterFieldMax(command));  // what the command word can carry
    commandAndWait(cam, dcam::RegisterCommand(command, reg));
    uint32_t reply = 0;
    readReply(cam, &reply);
    deviceLog(io, "[Device] Register %02x: %02x %02x", reg, (reply >> 8) & 0xFF, reply & 0xFF);
    return hexPair(reply);
}

// Reads upwards with one command and wait per register, and at least one, since first <= last.
// Each value is logged but only the last returned. A full 8-bit range means 256 waits of 10 ms,
// about 2.6 seconds.
std::string readRegisterRange(const DeviceIo& io, Lensbox* cam, uint32_t command, const char* regText) {
    uint32_t first = 0, last = 0;
    parseRegisterRange(regText, dcam::RegisterFieldMax(command), &first, &last);
    std::string shown;
    // A 64-bit counter: it cannot wrap past a last register of 0xFFFFFFFF.
    for (uint64_t r = first; r <= last; ++r) shown = readDeviceRegister(io, cam, command, static_cast<uint32_t>(r));
    return shown;
}

// Both cameras get the word before the one shared wait. The right one may be null; the value is
// cut to 16 bits, so 0x12345 is sent as 0x2345.
void imagerWrite(Lensbox* left, Lensbox* right, uint32_t reg, uint32_t value) {
    const uint32_t word = dcam::ImagerWrite(reg, value & 0xFFFF);
    sendCommand(left, word);
    if (right) sendCommand(right, word);
    zos::Sleep(COMMAND_REPLY_WAIT_MS);
}

void fpgaWrite(Lensbox* cam, uint32_t reg, uint32_t value) { commandAndWait(cam, dcam::FpgaWrite(reg, value)); }

void eepromCmd(Lensbox* cam, uint32_t subCode) { commandAndWait(cam, dcam::Control(subCode & 0xFF)); }

// The address has to go out before the data word. Just its low 16 bits are set here; the high part
// is not sent.
void eepromWrite2(Lensbox* cam, uint32_t address, uint32_t value) {
    sendCommand(cam, dcam::FlashAddrLow(address & 0xFFFF));
    commandAndWait(cam, dcam::RegisterCommand(CMD_FLASH_WRITE, value));
}

void eepromWrite(Lensbox* cam, uint32_t value) { commandAndWait(cam, dcam::RegisterCommand(CMD_FLASH_WRITE_BLOCK, value)); }

// Sets the address, high part first, then starts the read; it fetches no reply. eepromRead does
// that with a read command of its own.
void eepromRead2(Lensbox* cam, uint32_t high, uint32_t low) {
    sendCommand(cam, dcam::RegisterCommand(CMD_FLASH_ADDR_HIGH, high & 0xFF));
    sendCommand(cam, dcam::FlashAddrLow(low & 0xFFFF));
    sendCommand(cam, dcam::FlashReadStart());
}

std::string eepromRead(const DeviceIo& io, Lensbox* cam, uint32_t reg) {
    return readDeviceRegister(io, cam, CMD_FLASH_READ, reg);
}

std::string dcamRead(const DeviceIo& io, Lensbox* cam, uint32_t offset) {
    uint32_t value = 0;
    if (cam) cam->ReadQuadlet(DCAM_BASE + offset, &value);
    deviceLog(io, "[Device] DCAM Register %02x: %04x", offset, value);
    char text[16];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

void dcamWrite(const DeviceIo& io, Lensbox* cam, uint32_t offset, uint32_t value) {
    if (cam) cam->WriteQuadlet(DCAM_BASE + offset, value);
    deviceLog(io, "[Device] DCAM Register %06x: %08x", offset, value);
}
