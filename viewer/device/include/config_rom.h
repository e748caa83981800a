// The device id in the configuration ROM: its IEEE 1212 CRC-16 and the
// procedure that writes a new id into the local block, the bus-info block
// and the unique-ID leaf.
#pragma once
#include <cstdint>

#include "device_io.h"

// CRC-16 (polynomial 0x1021, initial 0, four bits at a time) over ROM
// quadlets as ReadQuadlet returns them: each is byte-reversed before it
// enters the CRC, and the result's two bytes are exchanged, ready for the
// header's low half.
uint16_t configRomCrc(const uint32_t* quadlets, int n);

// Parses a typed device id: 1 to 4 hex digits, surrounding blanks allowed.
// Anything else (empty, other characters, more than 16 bits) is refused,
// because the id shares the unique ID's low half with the device type.
bool parseDeviceId(const char* text, uint32_t* id);

// Sets the device id of a stereo head: local block (when the device has
// one) and both ROM places with fresh CRCs. Every value the CRCs cover is
// read before anything is written, so a read failure leaves the ROM as it
// was; every write is checked. True only when both ROM headers were
// accepted and read back as written.
bool setDeviceId(const DeviceIo& io, Lensbox* cam, uint32_t id);
