#include "register_commands.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Lensbox.h"
#include "clock.h"
#include "dcam_protocol.h"

namespace {

constexpr uint32_t kMaxRegister = 0xFF;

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
    return text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 16)) : 0;
}

void parseRegisterRange(const char* text, uint32_t* first, uint32_t* last) {
    unsigned a = 0, b = 0;
    if (text && std::sscanf(text, "%x-%x", &a, &b) == 2) {
        *first = std::min<uint32_t>(std::min(a, b), kMaxRegister);
        *last = std::min<uint32_t>(std::max(a, b), kMaxRegister);
    } else {
        *first = *last = parseHex(text);
    }
}

std::string readDeviceRegister(const DeviceIo& io, Lensbox* cam, uint32_t command, uint32_t reg) {
    if (!cam) return std::string();
    commandAndWait(cam, dcam::RegisterCommand(command, reg));
    uint32_t reply = 0;
    readReply(cam, &reply);
    deviceLog(io, "[Device] Register %02x: %02x %02x", reg, (reply >> 8) & 0xFF, reply & 0xFF);
    return hexPair(reply);
}

std::string readRegisterRange(const DeviceIo& io, Lensbox* cam, uint32_t command, const char* regText) {
    uint32_t first = 0, last = 0;
    parseRegisterRange(regText, &first, &last);
    std::string shown;
    for (uint32_t r = first; r <= last; ++r) shown = readDeviceRegister(io, cam, command, r);
    return shown;
}

void imagerWrite(Lensbox* left, Lensbox* right, uint32_t reg, uint32_t value) {
    const uint32_t word = dcam::ImagerWrite(reg, value & 0xFFFF);
    sendCommand(left, word);
    if (right) sendCommand(right, word);
    zos::Sleep(COMMAND_REPLY_WAIT_MS);
}

void fpgaWrite(Lensbox* cam, uint32_t reg, uint32_t value) { commandAndWait(cam, dcam::FpgaWrite(reg, value)); }

void eepromCmd(Lensbox* cam, uint32_t subCode) { commandAndWait(cam, dcam::Control(subCode & 0xFF)); }

void eepromWrite2(Lensbox* cam, uint32_t address, uint32_t value) {
    sendCommand(cam, dcam::FlashAddrLow(address & 0xFFFF));
    commandAndWait(cam, dcam::RegisterCommand(CMD_FLASH_WRITE, value));
}

void eepromWrite(Lensbox* cam, uint32_t value) { commandAndWait(cam, dcam::RegisterCommand(CMD_FLASH_WRITE_BLOCK, value)); }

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
