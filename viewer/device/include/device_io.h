// What the device procedures need besides the camera: where their diagnostic
// lines go and how the GUI is kept alive during long flash operations. The
// dialog routes lines to the debug window and calls Fl::check(); tests
// collect the lines and keep nothing alive.
#pragma once
#include <cstdint>

class Lensbox;

struct DeviceIo {
    void (*log)(const char* line) = nullptr;  // one finished line, may be NULL
    void (*keepAlive)() = nullptr;            // may be NULL
};

// Formats one line (cut to 255 characters) and hands it to io.log.
void deviceLog(const DeviceIo& io, const char* format, ...) __attribute__((format(printf, 2, 3)));
void deviceKeepAlive(const DeviceIo& io);

// The camera's command register, spoken only through the camera's own
// quadlet operations so that every Lensbox (and every test double) works.
bool sendCommand(Lensbox* cam, uint32_t word);
// Reads REG_COMMAND once, without waiting.
bool readReply(Lensbox* cam, uint32_t* reply);
// Busy poll: up to five reads 1 ms apart; true with the first reply whose
// top byte is 0.
bool pollCommandDone(Lensbox* cam, uint32_t* reply);
