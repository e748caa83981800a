// What the user types into the Firmware Parameters dialog's register
// fields. The first input byte picks the field width and the command; the
// rest is the text, as the input widget hands it over (NUL-terminated):
//  - a register or range "lo-hi" is kept to the field: first <= last <= the
//    field's largest register, the same for every text, and a read over it
//    (on no camera, so nothing waits) visits exactly last - first + 1
//    registers, never more than the field holds;
//  - a hex value never wraps: it is at most 0xFFFFFFFF, and a plain run of
//    hex digits reads as the number it spells, saturated;
//  - a device id is accepted exactly when it is 1 to 4 hex digits between
//    blanks (white space), and then equals them.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config_rom.h"
#include "dcam_protocol.h"
#include "register_commands.h"
#include "fuzz_util.h"

namespace {

int gLines = 0;
void countLine(const char*) { ++gLines; }

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Independent model of the device-id rule.
bool modelDeviceId(const std::string& t, uint32_t* id) {
    size_t b = 0, e = t.size();
    while (b < e && isBlank(t[b])) ++b;
    while (e > b && isBlank(t[e - 1])) --e;
    if (e - b < 1 || e - b > 4) return false;
    uint32_t v = 0;
    for (size_t i = b; i < e; ++i) {
        if (!isHex(t[i])) return false;
        v = v << 4 | static_cast<uint32_t>(std::strtoul(std::string(1, t[i]).c_str(), nullptr, 16));
    }
    *id = v;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    static const uint32_t kCommands[] = {CMD_IMAGER_READ, CMD_FPGA_READ, CMD_FLASH_READ, CMD_FLASH_ADDR_LOW};
    const uint32_t command = kCommands[data[0] & 3];
    const uint32_t maxRegister = dcam::RegisterFieldMax(command);
    check(maxRegister == 0xFFu || maxRegister == 0xFFFFu);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const char* t = text.c_str();  // the widget's text ends at the first NUL

    uint32_t first = 0xDEADu, last = 0xBEEFu;
    parseRegisterRange(t, maxRegister, &first, &last);
    check(first <= last && last <= maxRegister);
    uint32_t first2 = 0, last2 = 0;
    parseRegisterRange(t, maxRegister, &first2, &last2);
    check(first2 == first && last2 == last);
    // An 8-bit field holds the same text's bounds kept to 0xFF.
    uint32_t first8 = 0, last8 = 0;
    parseRegisterRange(t, 0xFF, &first8, &last8);
    check(first8 == (first < 0xFF ? first : 0xFF) && last8 == (last < 0xFF ? last : 0xFF));

    DeviceIo io;
    io.log = countLine;
    gLines = 0;
    check(readRegisterRange(io, nullptr, command, t).empty());
    check(gLines == 0);  // no camera: nothing read, nothing logged

    const uint32_t value = parseHex(t);
    size_t digits = 0;
    while (isHex(t[digits])) ++digits;
    const bool prefixed = t[0] == '0' && (t[1] == 'x' || t[1] == 'X');  // strtoul takes "0x" too
    if (digits > 0 && digits <= 8 && !prefixed) {
        check(value == static_cast<uint32_t>(std::strtoull(std::string(t, digits).c_str(), nullptr, 16)));
    } else if (digits > 8 && !prefixed) {
        size_t lead = 0;
        while (lead < digits && t[lead] == '0') ++lead;
        if (digits - lead > 8) check(value == 0xFFFFFFFFu);
    }

    uint32_t id = 0x12345u, want = 0x54321u;
    const bool ok = parseDeviceId(t, &id);
    check(ok == modelDeviceId(t, &want));
    if (ok) check(id == want && id <= 0xFFFFu);
    return 0;
}
