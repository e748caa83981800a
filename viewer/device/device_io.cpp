/*
 * Gives the device procedures their log output, GUI keep-alive and access to the command register.
 * A command is sent with sendCommand(), and pollCommandDone() then repeats readReply() until the
 * camera is no longer busy.
 */
#include "device_io.h"

#include <cstdarg>
#include <cstdio>

#include "Lensbox.h"
#include "clock.h"
#include "dcam_protocol.h"

void deviceLog(const DeviceIo& io, const char* format, ...) {
    if (!io.log) return;
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // The buffer ends with this call, so a sink that keeps the line must copy it.
    io.log(line);
}

void deviceKeepAlive(const DeviceIo& io) {
    if (io.keepAlive) io.keepAlive();
}

bool sendCommand(Lensbox* cam, uint32_t word) { return cam && cam->WriteQuadlet(REG_COMMAND, word); }

bool readReply(Lensbox* cam, uint32_t* reply) { return cam && cam->ReadQuadlet(REG_COMMAND, reply); }

bool pollCommandDone(Lensbox* cam, uint32_t* reply) {
    for (int i = 0; i < COMMAND_POLL_TRIES; ++i) {
        if (i > 0) zos::Sleep(COMMAND_POLL_INTERVAL_MS);
        uint32_t r = 0xFFFFFFFFu;
        // A failed read is retried like a busy reply; if the tries run out, *reply is left
        // untouched.
        if (readReply(cam, &r) && !dcam::ReplyBusy(r)) {
            *reply = r;
            return true;
        }
    }
    return false;
}
