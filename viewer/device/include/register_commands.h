// Raw register commands of the device dialog's register section: the user
// types a register (or a range "lo-hi") and a value in hex. Plain functions
// over the camera; the dialog shows the text they return in its Val: field.
#pragma once
#include <cstdint>
#include <string>

#include "device_io.h"

// Hex as strtol reads it (0 for text that is no number), at most 0xFFFFFFFF.
uint32_t parseHex(const char* text);
// "lo-hi" (either order) gives both bounds; a plain register gives it twice.
// Every bound, a plain register's too, is kept to the register field
// (maxRegister: 0xFF for the 8-bit field, 0xFFFF for the 16-bit one), so
// first <= last <= maxRegister.
void parseRegisterRange(const char* text, uint32_t maxRegister, uint32_t* first, uint32_t* last);

// Writes the generic register command (the register kept to the command's
// field), waits 10 ms, reads the reply; logs it and returns "%02x %02x" of
// reply bits 8-15 and 0-7.
std::string readDeviceRegister(const DeviceIo& io, Lensbox* cam, uint32_t command, uint32_t reg);
// Imager / FPGA "Read" over a typed register or range; the last value shown.
std::string readRegisterRange(const DeviceIo& io, Lensbox* cam, uint32_t command, const char* regText);

void imagerWrite(Lensbox* left, Lensbox* right, uint32_t reg, uint32_t value);
void fpgaWrite(Lensbox* cam, uint32_t reg, uint32_t value);
void eepromCmd(Lensbox* cam, uint32_t subCode);
void eepromWrite2(Lensbox* cam, uint32_t address, uint32_t value);
void eepromWrite(Lensbox* cam, uint32_t value);
void eepromRead2(Lensbox* cam, uint32_t high, uint32_t low);
std::string eepromRead(const DeviceIo& io, Lensbox* cam, uint32_t reg);
// IIDC register at DCAM_BASE + offset; returns "%08x" of what was read.
std::string dcamRead(const DeviceIo& io, Lensbox* cam, uint32_t offset);
void dcamWrite(const DeviceIo& io, Lensbox* cam, uint32_t offset, uint32_t value);
