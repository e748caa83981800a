// Command words the grabber writes to a camera's command register, with
// every field masked to its width.
#pragma once
#include <cstdint>

#include "dcam_protocol.h"

namespace hlm {

// Imager register write: CMD_IMAGER_WRITE, register in bits 16-23, value in
// bits 0-15.
inline uint32_t ImagerWriteWord(int reg, int value) {
    return dcam::ImagerWrite(static_cast<uint32_t>(reg), static_cast<uint32_t>(value));
}

// Register read request: command in bits 24-31; the register in bits 16-23
// for commands up to 8, else a 16-bit register in bits 8-23.
inline uint32_t RegisterReadWord(int reg, int command) {
    uint32_t c = static_cast<uint32_t>(command) & 0xFFu;
    uint32_t r = static_cast<uint32_t>(reg);
    return c <= 8 ? (c << 24) | (r & 0xFFu) << 16 : (c << 24) | (r & 0xFFFFu) << 8;
}

// Imager registers of the MT9V022 the grabber touches.
constexpr int kRegCompanding = 28;
constexpr int kCompandingOn = 3, kCompandingOff = 2;
constexpr int kAutoExpFilterRegs[5] = {132, 137, 142, 147, 152};
constexpr int kStartClearRegs[4] = {154, 155, 156, 157};

}  // namespace hlm
