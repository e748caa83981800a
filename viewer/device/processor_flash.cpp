/*
 * Programs a camera's processor flash through command words and their replies. One region goes
 * through flashWrite, which opens flash access, sends 16-byte bursts and a word-by-word tail,
 * reads the region back and closes access again. configureProcessor runs the whole sequence: it
 * checks key, file and both warp tables while the camera is still untouched, then stops the
 * processor, erases, writes the image and the two tables, and restarts. The tables are written
 * only once the image has gone in, and the right one only after the left. Progress and failures go
 * to the log, with keep-alive calls between the long steps.
 */
#include "processor_flash.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Lensbox.h"
#include "clock.h"
#include "dcam_protocol.h"
#include "replace_file.h"
#include "zel.h"

namespace {

constexpr int kBlockBytes = 16;              // one CMD_FLASH_WRITE_BLOCK burst
// 200 bursts of 16 bytes are the 3200 of kProgressBytes, so the write and verify counters in the
// log advance at the same rate; change one with the other.
constexpr int kBlocksPerProgress = 200;
// Has to stay a multiple of kBlocksPerProgress, because the status check sits inside that branch.
// As set, it runs once per 32000 bytes.
constexpr int kBlocksPerStatus = 2000;
constexpr int kProgressBytes = 3200;
constexpr int kVerifyTries = 5;
constexpr int kVerifySpinSteps = 50000;     // busy delay per try, times the try
constexpr int kMaxVerifyErrors = 20;
constexpr int kEraseTries = 20;
constexpr uint32_t kErasePollMs = 1000;
constexpr uint32_t kRestartMs = 2000;
constexpr uint32_t kPackedFirmware = 0x500;  // interface firmware taking packed tables
constexpr uint32_t kCheckedFirmware = 0x601; // firmware using the checked write mode

void flashOff(Lensbox* cam) { sendCommand(cam, dcam::Control(CONTROL_FLASH_OFF)); }

bool blockFailed(const DeviceIo& io, Lensbox* cam) {
    deviceLog(io, "[Device] Failed to complete flash write");
    flashOff(cam);
    return false;
}

// Flash status query of the checked mode: a finished reply with bits 16-31 zero.
bool statusGood(Lensbox* cam) {
    uint32_t reply = 0;
    return sendCommand(cam, dcam::FlashStatus()) && pollCommandDone(cam, &reply) && dcam::ReplyFlashStatusGood(reply);
}

bool statusFailed(const DeviceIo& io, Lensbox* cam) {
    flashOff(cam);
    deviceLog(io, "[Device] Error in writing, aborting");
    return false;
}

// The volatile counter keeps the loop from being optimized away. How long it takes depends on the
// CPU, so it is a rough pause and not a measured time.
void spin(int steps) {
    volatile int sink = 0;
    for (int i = 0; i < steps; ++i) sink = sink + 1;
}

// One flash read of the verify: true with a reply whose top byte is 0.
bool verifyRead(Lensbox* cam, uint32_t* reply) {
    for (int t = 1; t <= kVerifyTries; ++t) {
        // The pause grows with the try: 50000 steps, then 100000, up to 250000 on the fifth,
        // 750000 in all before giving up.
        spin(kVerifySpinSteps * t);
        if (readReply(cam, reply) && !dcam::ReplyBusy(*reply)) return true;
    }
    return false;
}

// Both halves are sent even when the first fails; the results are joined afterwards. A pause of 0
// skips the waits.
bool setAddress(Lensbox* cam, uint32_t wordAddress, uint32_t pauseMs) {
    const bool high = sendCommand(cam, dcam::FlashAddrHigh(wordAddress));
    if (pauseMs) zos::Sleep(pauseMs);
    const bool low = sendCommand(cam, dcam::FlashAddrLow(wordAddress));
    if (pauseMs) zos::Sleep(pauseMs);
    return high && low;
}

// Reads the region back one 16-bit word per command. The start address is set just once, so the
// loop relies on the device moving on by one word with each read. Differences are counted and
// logged instead of ending the pass at the first one, which shows whether a single byte or a whole
// stretch is wrong.
bool verify(const DeviceIo& io, Lensbox* cam, uint32_t wordAddress, const uint8_t* data, int size, int mode) {
    zos::Sleep(COMMAND_REPLY_WAIT_MS);
    if (!setAddress(cam, wordAddress, COMMAND_REPLY_WAIT_MS) || !sendCommand(cam, dcam::FlashReadStart()))
        return blockFailed(io, cam);
    zos::Sleep(COMMAND_REPLY_WAIT_MS);
    // In checked mode a 3000-byte image is compared over its first 1024 bytes only; the rest
    // relies on the status queries in flashWrite. In plain mode all 3000 are compared.
    const int check = mode == kFlashModeChecked ? std::min(size, kCheckedVerifyBytes) : size;
    int errors = 0;
    uint32_t firstBad = 0;
    for (int i = 0; i < check; i += 2) {
        if (i > 0 && i % kProgressBytes == 0) {
            deviceLog(io, "[Device] Verified %d of %d", i / kProgressBytes, size / kProgressBytes);
            deviceKeepAlive(io);
        }
        uint32_t reply = 0xFFFFFFFFu;
        if (!sendCommand(cam, dcam::FlashRead()) || !verifyRead(cam, &reply)) {
            deviceLog(io, "[Device] Time out on verify read: %d %x", 0, reply >> 24);
            flashOff(cam);
            return false;
        }
        // The device counts in 16-bit words, the log also in bytes: with wordAddress 0x100 and i =
        // 6 the word is 0x103 and the byte 518.
        const uint32_t word = wordAddress + static_cast<uint32_t>(i / 2);
        const int byteIndex = static_cast<int>(2 * wordAddress) + i;
        const uint8_t first = dcam::ReplyFlashFirst(reply), second = dcam::ReplyFlashSecond(reply);
        if (first != data[i]) {
            deviceLog(io, "[Device] Wrote %02x, read %02x at addr 0x%06x (byte %d)", data[i], first, word, byteIndex);
            if (errors++ == 0) firstBad = word;
        }
        // With an odd size the last word carries a filler byte, so its second half is not
        // compared.
        if (i + 1 < check && second != data[i + 1]) {
            deviceLog(io, "[Device] Wrote %02x, read %02x at addr 0x%06x (%d)", data[i + 1], second, word,
                      byteIndex + 1);
            if (errors++ == 0) firstBad = word;
        }
        if (errors > kMaxVerifyErrors) {
            deviceLog(io, "[Device] Errcnt >20, failing verify %d", 0);
            flashOff(cam);
            return false;
        }
    }
    // Any wrong byte leaves an image the processor must not boot from.
    if (errors > 0) {
        deviceLog(io, "[Device] Verify failed: %d bytes differ, first at 0x%06x", errors, firstBad);
        flashOff(cam);
        return false;
    }
    return true;
}

}  // namespace

// Every way out after access is switched on, good or bad, also switches it off, so each call has
// to open it again. Size 0 sends no data, but still sets the address and starts a read-back with
// nothing to compare.
bool flashWrite(const DeviceIo& io, Lensbox* cam, int wordAddressIn, const uint8_t* data, int size, int mode) {
    if (!cam || !data || size < 0 || wordAddressIn < 0) return false;
    const uint32_t wordAddress = static_cast<uint32_t>(wordAddressIn);
    deviceLog(io, "[Device] Writing %d bytes to address %06x", size, wordAddress);
    if (!sendCommand(cam, dcam::Control(CONTROL_FLASH_ON)) || !setAddress(cam, wordAddress, 0))
        return blockFailed(io, cam);
    if (mode == kFlashModeChecked) {
        uint32_t reply = 0;
        sendCommand(cam, dcam::FlashStatus());
        zos::Sleep(COMMAND_REPLY_WAIT_MS);
        readReply(cam, &reply);
    }

    int pos = 0, blocks = 0;
    // A size of 35 gives two bursts, up to pos 32, and leaves 3 bytes for the tail loop.
    while (size - pos >= kBlockBytes) {
        bool sent = true;
        // sendCommand stands before the && so that all eight words of the burst go out even after
        // one has failed; the failure is then handled once for the whole burst.
        for (int w = 0; w < kBlockBytes; w += 2) sent = sendCommand(cam, dcam::FlashWriteBlock(data[pos + w], data[pos + w + 1])) && sent;
        uint32_t reply = 0;
        if (!sent || !pollCommandDone(cam, &reply) || ((reply >> 16) & 0xFFu) != 0) return blockFailed(io, cam);
        pos += kBlockBytes;
        ++blocks;
        if (blocks % kBlocksPerProgress == 0) {
            if (mode == kFlashModeChecked && blocks % kBlocksPerStatus == 0 && !statusGood(cam))
                return statusFailed(io, cam);
            deviceLog(io, "[Device] Count %d of %d", blocks / kBlocksPerProgress, size / kProgressBytes);
            deviceKeepAlive(io);
        }
    }
    // The tail word by word. An odd last byte goes out with an erased (0xFF)
    // partner, which leaves the flash byte after it untouched.
    for (; pos < size; pos += 2) {
        zos::Sleep(1);
        const uint8_t second = pos + 1 < size ? data[pos + 1] : 0xFF;
        if (!sendCommand(cam, dcam::FlashWrite(data[pos], second))) return blockFailed(io, cam);
    }

    deviceLog(io, "[Device] Finished storing at address %06x, verifying...", wordAddress + static_cast<uint32_t>(size / 2));
    deviceKeepAlive(io);
    // Covers the tail and the bursts since the last periodic check, which the loops above did not
    // query.
    if (mode == kFlashModeChecked && !statusGood(cam)) return statusFailed(io, cam);
    if (!verify(io, cam, wordAddress, data, size, mode)) return false;
    deviceLog(io, "[Device] Verified!");
    flashOff(cam);
    return true;
}

// For n = 5000 and blocks of 4096 the count rounds up to 2, so 8192 bytes are read from src and 2
// x 4112 = 8224 written to dst, which must have room for them. The bytes past n in the last block
// are copied and counted in its trailer as they are. A zero or negative n or blockSize writes
// nothing and returns 0.
int packBlocks(int n, const uint8_t* src, uint8_t* dst, int blockSize) {
    if (n <= 0 || blockSize <= 0) return 0;
    const int blocks = (n + blockSize - 1) / blockSize;
    uint8_t* out = dst;
    for (int b = 0; b < blocks; ++b) {
        const uint8_t* in = src + static_cast<size_t>(b) * blockSize;
        uint8_t x = 0, sum = 0;
        for (int i = 0; i < blockSize; ++i) {
            x ^= in[i];
            // Both checks cover the data only, not the trailer. Bytes ff 02 followed by zeros give
            // x = fd and, as 0x101 wraps to one byte, sum = 01.
            sum = static_cast<uint8_t>(sum + in[i]);
        }
        std::memcpy(out, in, blockSize);
        out += blockSize;
        std::memset(out, 0, kBlockTrailerBytes);
        out[0] = x;
        out[1] = sum;
        out += kBlockTrailerBytes;
    }
    return blocks * (blockSize + kBlockTrailerBytes);
}

// Firmware decides first, camera version second: 0x602 gives family 4 whatever the camera, 0x400
// gives 3 with camera version 6 and 2 with version 5. The tables below begin at family 2, hence
// the index family - 2; a new family needs an entry in both.
const char* configFilePattern(bool colorImager, int fwVersion, int cameraVersion) {
    // Interface firmware 0x500 and later expects the newest images; with an
    // older camera firmware too, as no other family fits it.
    const int family = fwVersion >= 0x500 ? 4 : cameraVersion >= 6 ? 3 : 2;
    static const char* const kColor[] = {"{do_sys_color-2.*.bin,do_sys_color-2.*.dat}",
                                         "{do_sys_color-3.*.bin,do_sys_color-3.*.dat}",
                                         "{do_sys_color-4.*.bin,do_sys_color-4.*.dat}"};
    static const char* const kGrey[] = {"{do_sys-2.*.bin,do_sys-2.*.dat}", "{do_sys-3.*.bin,do_sys-3.*.dat}",
                                        "{do_sys-4.*.bin,do_sys-4.*.dat}"};
    return colorImager ? kColor[family - 2] : kGrey[family - 2];
}

bool configFileScrambled(const char* name) {
    const size_t n = name ? std::strlen(name) : 0;
    return n >= 3 && std::strcmp(name + n - 3, "dat") == 0;
}

// XOR undoes itself, so the same call with the same seed both scrambles and restores. Seed 1 gives
// the keys 2, 6 and 42 for the first three words; seed 0 stays 0 and leaves the buffer as it is,
// which readConfigImage uses for plain files. The words are put together byte by byte, so the
// result does not depend on the host's byte order.
void descramble(uint8_t* buf, int n, uint32_t seed) {
    uint32_t k = seed;
    for (int i = 0; i + 4 <= n; i += 4) {
        k = k * (k + 1);
        uint32_t w = uint32_t(buf[i]) | uint32_t(buf[i + 1]) << 8 | uint32_t(buf[i + 2]) << 16 | uint32_t(buf[i + 3]) << 24;
        w ^= k;
        buf[i] = uint8_t(w);
        buf[i + 1] = uint8_t(w >> 8);
        buf[i + 2] = uint8_t(w >> 16);
        buf[i + 3] = uint8_t(w >> 24);
    }
}

bool parseConfigKey(const char* text, uint32_t* key) {
    if (!text) return false;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    uint32_t v = 0;
    int digits = 0;
    for (; *text; ++text, ++digits) {
        const char c = *text;
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        // The ninth digit is refused even when the first ones are zeros, so no digit is ever
        // shifted out of v.
        if (digits == 8) return false;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    if (digits == 0) return false;
    if (key) *key = v;
    return true;
}

// v holds the default until a key parses, and *seed is written only on success, so a malformed
// setting leaves the caller's value alone.
bool configKeySeed(uint32_t* seed) {
    const char* text = std::getenv("ZEL_CONFIG_KEY");
    uint32_t v = kConfigKeySeed;
    if (text && *text && !parseConfigKey(text, &v)) return false;
    if (seed) *seed = v;
    return true;
}

int readConfigImage(const char* path, uint8_t* buf, uint32_t seed, bool* longer) {
    if (longer) *longer = false;
    std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return -1;
    int n = 0;
    bool full = false;
    // Reads in units of 4 bytes; since 512000 divides by 4, n lands exactly on the limit and
    // cannot pass it. A short read ends the loop with its 1-3 bytes kept.
    while (n < kConfigMaxBytes) {
        const size_t got = std::fread(buf + n, 1, 4, f);
        n += static_cast<int>(got);
        if (got < 4) break;
        full = n >= kConfigMaxBytes;
    }
    // Only a read that stopped at the limit can leave bytes behind, so one more byte is tried: a
    // file of exactly 512000 bytes is not longer, one of 512001 is.
    if (full && longer) *longer = std::fgetc(f) != EOF;
    std::fclose(f);
    descramble(buf, n, configFileScrambled(path) ? seed : 0);
    return n;
}

namespace {

void restart(const DeviceIo& io, Lensbox* cam) {
    sendCommand(cam, dcam::Control(CONTROL_FLASH_OFF));
    sendCommand(cam, dcam::Control(CONTROL_PROC_ON));
    deviceLog(io, "[Device] Re-configured FPGA");
    deviceKeepAlive(io);
    zos::Sleep(kRestartMs);
    sendCommand(cam, dcam::Control(CONTROL_FLASH_ON));
}

// Builds one warp table into work, packs or copies it into out and writes it.
ConfigOutcome writeWarpTable(const DeviceIo& io, Lensbox* cam, zelAcquireImages* src, int which, int wordAddress,
                             uint8_t* work, std::vector<uint8_t>& out, const char* dumpPath, int mode) {
    // work must hold kWorkBufferBytes: packBlocks reads on to the end of the last 4096-byte block,
    // past the n table bytes. A missing source counts as -1 and ends like an empty table.
    const int n = src ? src->GenIncWarpTable(work, which) : -1;
    if (n <= 0 || n > zelAcquireImages::kWarpTableCapacity) {
        deviceLog(io, "[Device] No warp table generated");
        return ConfigOutcome::NoWarpTable;
    }
    int size = n;
    // From here on size, not n, is what is dumped and written: a 5000-byte table takes 8224 bytes
    // when packed.
    if (static_cast<uint32_t>(cam->fwVersion) >= kPackedFirmware) {
        out.resize(static_cast<size_t>(packedSize(n, kWarpBlockBytes)));
        size = packBlocks(n, work, out.data(), kWarpBlockBytes);
    } else {
        out.assign(work, work + n);
    }
    if (dumpPath) {
        // The dump replaces an older one only when it was written whole.
        zos::ReplaceFile dump(dumpPath);
        if (dump.IsOpen() && (!dump.Write(out.data(), static_cast<size_t>(size)) || !dump.Commit()))
            deviceLog(io, "[Device] Couldn't write %s", dumpPath);
    }
    deviceLog(io, "[Device] Saving %d bytes to KOBU", size);
    if (!flashWrite(io, cam, wordAddress, out.data(), size, mode)) {
        deviceLog(io, "[Device] Failed to save warp table to KOBU");
        return ConfigOutcome::WarpFailed;
    }
    deviceKeepAlive(io);
    return ConfigOutcome::Configured;
}

}  // namespace

ConfigOutcome configureProcessor(const DeviceIo& io, Lensbox* cam, zelAcquireImages* warpSource,
                                 const char* configPath, const char* leftDumpPath) {
    if (!cam) return ConfigOutcome::CantOpen;
    // work serves twice: it carries the image until that is in flash, then each warp table in
    // turn.
    std::vector<uint8_t> work(static_cast<size_t>(kWorkBufferBytes), 0);
    const int mode = static_cast<uint32_t>(cam->fwVersion) >= kCheckedFirmware ? kFlashModeChecked : kFlashModePlain;

    // A malformed key would scramble the image instead of restoring it; only
    // scrambled files use the key, so a plain image is not held up by it.
    uint32_t seed = kConfigKeySeed;
    if (configPath && configFileScrambled(configPath) && !configKeySeed(&seed)) {
        deviceLog(io, "[Device] ZEL_CONFIG_KEY is malformed (not a hexadecimal 32-bit value); nothing is written");
        return ConfigOutcome::BadKey;
    }
    // The file is read completely before the camera is touched.
    std::FILE* probe = configPath ? std::fopen(configPath, "rb") : nullptr;
    if (!probe) {
        deviceLog(io, "[Device] Can't find file %s", configPath ? configPath : "");
        return ConfigOutcome::CantOpen;
    }
    std::fclose(probe);
    deviceLog(io, "[Device] Opened file %s", configPath);
    deviceKeepAlive(io);
    deviceLog(io, "[Device] Setting FPGA Configuration");
    bool longer = false;
    const int bytes = readConfigImage(configPath, work.data(), seed, &longer);
    if (bytes < 0) {
        deviceLog(io, "[Device] Can't find file %s", configPath);
        return ConfigOutcome::CantOpen;
    }
    deviceLog(io, "[Device] Read %d bytes from file", bytes);
    if (longer) deviceLog(io, "[Device] File longer than 512000 bytes; the rest is not written");
    if (bytes == 0) {
        deviceLog(io, "[Device] Empty configuration file, flash left unchanged");
        return ConfigOutcome::EmptyFile;
    }
    // Both tables must be possible before the erase destroys the old ones.
    {
        // A buffer of its own, as work already holds the image at this point. The tables built
        // here are thrown away and generated again after the erase.
        std::vector<uint8_t> scratch(static_cast<size_t>(kWorkBufferBytes), 0);
        for (int which : {100, 101}) {
            const int n = warpSource ? warpSource->GenIncWarpTable(scratch.data(), which) : -1;
            if (n <= 0 || n > zelAcquireImages::kWarpTableCapacity) {
                deviceLog(io, "[Device] No warp table generated");
                return ConfigOutcome::NoWarpTable;
            }
        }
    }

    const bool reached = sendCommand(cam, dcam::Control(CONTROL_PROC_OFF)) &&
                         sendCommand(cam, dcam::Control(CONTROL_FLASH_ON));
    deviceLog(io, "[Device] Switched off FPGA; switched on EEPROM");
    deviceKeepAlive(io);
    ConfigOutcome outcome = ConfigOutcome::Configured;
    deviceLog(io, "[Device] Erasing flash");
    if (!reached || !sendCommand(cam, dcam::Control(CONTROL_FLASH_ERASE))) {
        // The erase never reached the device: the flash still holds the old
        // image, so the processor can start again from it.
        deviceLog(io, "[Device] Couldn't erase flash!");
        restart(io, cam);
        return ConfigOutcome::EraseFailed;
    }
    deviceKeepAlive(io);

    bool erased = false;
    for (int t = 0; t < kEraseTries && !erased; ++t) {
        zos::Sleep(kErasePollMs);
        // Starts at 0, not 0xFF, and a failed read cannot set erased, so silence is not taken for
        // an erased flash. Up to 20 tries with a one-second sleep each give the erase at least 20
        // seconds.
        uint32_t reply = 0;
        const bool ok = sendCommand(cam, dcam::FlashRead());
        zos::Sleep(COMMAND_REPLY_WAIT_MS);
        const bool read = ok && readReply(cam, &reply);
        deviceLog(io, "[Device] Read: %02x", reply & 0xFF);
        deviceKeepAlive(io);
        erased = read && (reply & 0xFF) == 0xFF;
    }
    // No restart here, unlike the branch above: the erase command did go out, so the old image can
    // no longer be counted on.
    if (!erased) {
        deviceLog(io, "[Device] Couldn't erase flash!");
        return ConfigOutcome::EraseFailed;
    }
    deviceLog(io, "[Device] Flash erased");
    deviceKeepAlive(io);

    std::vector<uint8_t> out;
    if (!flashWrite(io, cam, KOBU_FLASH_CONFIG, work.data(), bytes, mode)) {
        deviceLog(io, "[Device] Failed on FPGA configuration");
        outcome = ConfigOutcome::ImageFailed;
    }
    if (outcome == ConfigOutcome::Configured) {
        deviceLog(io, "[Device] Setting up left image warp table");
        deviceKeepAlive(io);
        outcome = writeWarpTable(io, cam, warpSource, 100, KOBU_FLASH_WARP_LEFT, work.data(), out, leftDumpPath, mode);
    }
    if (outcome == ConfigOutcome::Configured) {
        deviceLog(io, "[Device] Setting up right image warp table");
        deviceKeepAlive(io);
        outcome = writeWarpTable(io, cam, warpSource, 101, KOBU_FLASH_WARP_RIGHT, work.data(), out, nullptr, mode);
    }
    // Reached after a failed write too; outcome then still holds the first failure, since the
    // later writes were skipped.
    restart(io, cam);
    return outcome;
}
