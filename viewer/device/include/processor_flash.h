// The on-camera processor's flash: the write-and-verify routine, the packed
// form of the warp tables, configuration files, and the whole procedure that
// loads a configuration image and both warp tables and restarts the
// processor. Plain functions over a camera; the dialog adds the file chooser.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "device_io.h"

class Lensbox;
class zelAcquireImages;

// At most this many bytes of a configuration file are used.
constexpr int kConfigMaxBytes = 512000;
// The work buffer: the engine's warp-table capacity, rounded up to whole
// 4096-byte blocks so a last partial block is always completed from inside
// the buffer.
constexpr int kWarpBlockBytes = 4096;
constexpr int kBlockTrailerBytes = 16;
constexpr int kWorkBufferBytes = (512008 + kWarpBlockBytes - 1) / kWarpBlockBytes * kWarpBlockBytes;
// Key seed of scrambled (".dat") configuration files: the seed the
// firmware files were scrambled with. It is a setting, not a constant of the
// program: the environment variable ZEL_CONFIG_KEY (hexadecimal, e.g.
// 4B0B5EED) replaces the default below.
constexpr uint32_t kConfigKeySeed = 0x4B0B5EEDu;
// A key text: 1 to 8 hexadecimal digits, optionally after "0x", nothing
// else. False (and *key untouched) for anything that is not such a value.
bool parseConfigKey(const char* text, uint32_t* key);
// The seed from ZEL_CONFIG_KEY, or the default when it is unset or empty.
// False when the setting is malformed: a wrong key would scramble the image
// the processor boots from, so nobody may fall back silently.
bool configKeySeed(uint32_t* seed);
// mode of flashWrite: 2 adds status checks and verifies only the start.
constexpr int kFlashModePlain = 0;
constexpr int kFlashModeChecked = 2;
constexpr int kCheckedVerifyBytes = 1024;

// Writes size bytes at the processor-flash word address and verifies them.
// False (with its log line, flash access switched off) on any failed
// command write, block, status query or verify.
bool flashWrite(const DeviceIo& io, Lensbox* cam, int wordAddress, const uint8_t* data, int size, int mode);

// Packs n bytes of src into dst as blocks of blockSize bytes, each followed
// by a 16-byte trailer (XOR of the block, sum of the block mod 256, 14
// zeros). src must be readable for the whole last block. Returns the packed
// size, blocks x (blockSize + 16).
int packBlocks(int n, const uint8_t* src, uint8_t* dst, int blockSize);
inline int packedSize(int n, int blockSize) {
    return (n + blockSize - 1) / blockSize * (blockSize + kBlockTrailerBytes);
}

// The file pattern of configuration images that fit the camera.
const char* configFilePattern(bool colorImager, int fwVersion, int cameraVersion);
// A name ending in "dat" (this case only) is a scrambled file.
bool configFileScrambled(const char* name);
// XORs each whole little-endian 32-bit word of buf[0..n) with the key, which
// advances before every word (k := k (k + 1)); trailing 1-3 bytes stay.
void descramble(uint8_t* buf, int n, uint32_t seed);

// Reads a configuration file (at most kConfigMaxBytes) into buf (of
// kWorkBufferBytes) and descrambles it with seed when its name says so; the
// bytes read, -1 when the file cannot be opened. *longer (when given) tells
// whether the file holds more than the bytes used.
int readConfigImage(const char* path, uint8_t* buf, uint32_t seed = kConfigKeySeed, bool* longer = nullptr);

enum class ConfigOutcome {
    Configured,        // image and both tables written and verified
    CantOpen,          // the file could not be opened; the camera untouched
    BadKey,            // ZEL_CONFIG_KEY is malformed; the camera untouched
    EmptyFile,         // the file holds nothing; the camera untouched
    EraseFailed,       // flash never read as erased; processor left off
    ImageFailed,       // image write or verify failed; processor restarted
    NoWarpTable,       // no rectification to build tables from; the camera untouched
    WarpFailed         // a warp table write or verify failed
};

// Loads the configuration file into the processor flash, adds the left and
// right warp tables of the source's rectification, and restarts the
// processor. An empty file or a source without tables stops before the
// erase, so a working processor is never left without its image or tables. The left table is also dumped to leftDumpPath (skipped when
// NULL or the file cannot be created).
ConfigOutcome configureProcessor(const DeviceIo& io, Lensbox* cam, zelAcquireImages* warpSource,
                                 const char* configPath, const char* leftDumpPath);
