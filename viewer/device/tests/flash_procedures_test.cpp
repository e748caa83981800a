// Processor flash write and verify, warp-table packing, configuration files
// and the whole processor configuration, against a simulated head.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numeric>

#include "device_fixture.h"
#include "processor_flash.h"
#include "replace_file.h"
#include "temp_dir.h"
#include "zel.h"

using sim1394::DeviceConfig;

namespace {

// Within a run of 256 bytes no value repeats, because 31 is odd, and the i >> 8 term shifts each
// following run by one, so data stored 256 bytes off is noticed as well. With the default seed,
// byte 0 is 7 * 17 = 119 (0x77), byte 1 is 150 and byte 256 is 120.
std::vector<uint8_t> pattern(int n, int seed = 7) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 31 + seed * 17 + (i >> 8)) & 0xFF);
    return v;
}

// One folder for the test program: each test is its own process.
std::string tempPath(const char* name) {
    // Made on the first call and shared by every later one, so a name used twice in one test means
    // the same file.
    static zeltest::TempDir tmp;
    return tmp.Path(name);
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that can't be opened reads as an empty vector, the same as an empty file. Callers that
// need the file to exist must check for that themselves.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The firmware version picks the path under test: 0x0600 writes without status queries, 0x0602
// with them, and warp tables are packed from 0x500 on.
DeviceConfig headWithFirmware(uint32_t fw) {
    DeviceConfig c = DeviceConfig::StereoHead(true, true);
    c.fwVersion = fw;
    return c;
}

}  // namespace

// --- packing and files -------------------------------------------------------------

TEST(PackBlocks, TrailerOfEachBlockAndPartialBlockFromFollowingBytes) {
    // The source is longer than the 5000 bytes asked for, because the second block is filled up
    // from the bytes that follow. packBlocks reads whole blocks, so its source must be readable up
    // to the next multiple of the block size.
    std::vector<uint8_t> src = pattern(8192);
    // The 0xAA fill shows that the zero bytes of each trailer are really written and not left over
    // from the buffer.
    std::vector<uint8_t> dst(2 * (4096 + 16), 0xAA);
    // 5000 bytes take two blocks, and each grows by a 16-byte trailer: 2 * 4112 = 8224. The result
    // counts the trailers too.
    ASSERT_EQ(packBlocks(5000, src.data(), dst.data(), 4096), 8224);
    EXPECT_EQ(packedSize(5000, 4096), 8224);
    for (int b = 0; b < 2; ++b) {
        const uint8_t* in = src.data() + b * 4096;
        const uint8_t* out = dst.data() + b * 4112;
        // The first trailer byte is the XOR of the 4096 data bytes, the second their sum modulo
        // 256. Both also cover the fill bytes of a partial block.
        uint8_t x = 0, sum = 0;
        for (int i = 0; i < 4096; ++i) {
            x ^= in[i];
            sum = static_cast<uint8_t>(sum + in[i]);
        }
        EXPECT_TRUE(std::equal(in, in + 4096, out)) << "block " << b;
        EXPECT_EQ(out[4096], x);
        EXPECT_EQ(out[4097], sum);
        for (int i = 2; i < 16; ++i) EXPECT_EQ(out[4096 + i], 0) << "block " << b << " trailer byte " << i;
    }
    // An exact multiple of the block size gets no extra empty block.
    EXPECT_EQ(packBlocks(4096, src.data(), dst.data(), 4096), 4112);
}

TEST(ConfigFiles, PatternScramblingAndKey) {
    // At 0x400 the third argument decides between 2 and 3, while 0x500 gives 4 even with a 5
    // there. The first argument only adds _color to the name.
    EXPECT_STREQ(configFilePattern(true, 0x400, 5), "{do_sys_color-2.*.bin,do_sys_color-2.*.dat}");
    EXPECT_STREQ(configFilePattern(false, 0x400, 6), "{do_sys-3.*.bin,do_sys-3.*.dat}");
    EXPECT_STREQ(configFilePattern(true, 0x602, 6), "{do_sys_color-4.*.bin,do_sys_color-4.*.dat}");
    EXPECT_STREQ(configFilePattern(false, 0x500, 5), "{do_sys-4.*.bin,do_sys-4.*.dat}");

    // The suffix is compared case-sensitively, and a name shorter than the suffix, such as "at",
    // must give false without reading in front of the string.
    EXPECT_TRUE(configFileScrambled("/x/do_sys-4.1.dat"));
    EXPECT_FALSE(configFileScrambled("/x/do_sys-4.1.DAT"));
    EXPECT_FALSE(configFileScrambled("/x/do_sys-4.1.bin"));
    EXPECT_FALSE(configFileScrambled("at"));

    // The key advances before every word; a seed of 0 leaves data as it is,
    // and descrambling twice gives the original back. The 1-3 trailing
    // bytes are never touched.
    std::vector<uint8_t> data = pattern(11), copy = data;
    descramble(data.data(), 11, 0);
    EXPECT_EQ(data, copy);
    descramble(data.data(), 11, kConfigKeySeed);
    // First key word, in 32-bit arithmetic that wraps. The 11 bytes make two words and three
    // trailing bytes, so bytes 8 to 10 must come out unchanged.
    uint32_t k = kConfigKeySeed * (kConfigKeySeed + 1);
    // Words are put together low byte first, whatever the byte order of the host. The casts come
    // before the shifts so that a high byte shifted by 24 can't overflow a signed int.
    const uint32_t w0 = uint32_t(copy[0]) | uint32_t(copy[1]) << 8 | uint32_t(copy[2]) << 16 | uint32_t(copy[3]) << 24;
    const uint32_t got = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
    EXPECT_EQ(got, w0 ^ k);
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + 8, data.end()), std::vector<uint8_t>(copy.begin() + 8, copy.end()));
    descramble(data.data(), 11, kConfigKeySeed);
    EXPECT_EQ(data, copy);
}

TEST(ConfigFiles, KeySeedIsASettingAndAMalformedOneIsRefused) {
    // A value inherited from the calling shell would hide the built-in seed.
    unsetenv("ZEL_CONFIG_KEY");
    uint32_t seed = 0;
    ASSERT_TRUE(configKeySeed(&seed));
    EXPECT_EQ(seed, kConfigKeySeed);
    struct Case {
        const char* text;
        bool ok;
        uint32_t key;
    };
    // The whole text has to be hexadecimal digits with an optional 0x. Signs, leading blanks and
    // trailing characters are refused although strtoul would take them, and 100000000 is refused
    // because it needs 33 bits.
    const Case cases[] = {
        {"1234abcd", true, 0x1234ABCDu}, {"0xFFFFFFFF", true, 0xFFFFFFFFu}, {"7", true, 7},
        {"", true, kConfigKeySeed},      {"-1", false, 0},                  {"zz", false, 0},
        {"100000000", false, 0},         {"%n%n", false, 0},                {"12x", false, 0},
        {"0x", false, 0},                {" 12", false, 0},                 {"+12", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        setenv("ZEL_CONFIG_KEY", c.text, 1);
        // A marker value: a refused setting must leave the caller's seed alone, an accepted one
        // must replace it.
        seed = 0x55u;
        EXPECT_EQ(configKeySeed(&seed), c.ok);
        EXPECT_EQ(seed, c.ok ? c.key : 0x55u);
    }
    unsetenv("ZEL_CONFIG_KEY");
}

TEST(ConfigFiles, ReadsAtMostTheImageSizeAndDescramblesDatOnly) {
    // The work buffer is larger than the biggest image, so the byte just past the image can be
    // checked. It starts as zero, and a read that went too far would change it.
    std::vector<uint8_t> buf(kWorkBufferBytes, 0);
    const std::vector<uint8_t> big = pattern(kConfigMaxBytes + 1001);
    writeFile(tempPath("big.bin"), big);
    bool longer = false;
    ASSERT_EQ(readConfigImage(tempPath("big.bin").c_str(), buf.data(), kConfigKeySeed, &longer), kConfigMaxBytes);
    EXPECT_TRUE(longer);
    EXPECT_TRUE(std::equal(big.begin(), big.begin() + kConfigMaxBytes, buf.begin()));
    EXPECT_EQ(buf[kConfigMaxBytes], 0) << "nothing beyond the image size";
    writeFile(tempPath("exact.bin"), std::vector<uint8_t>(big.begin(), big.begin() + kConfigMaxBytes));
    // The flag is still true from the previous read, so this also shows that readConfigImage
    // resets it. A file of exactly the maximum size doesn't count as longer.
    ASSERT_EQ(readConfigImage(tempPath("exact.bin").c_str(), buf.data(), kConfigKeySeed, &longer), kConfigMaxBytes);
    EXPECT_FALSE(longer);

    // Ten bytes are two whole words and two trailing bytes, which is why byte 8 is the same in the
    // .dat file and in the buffer.
    const std::vector<uint8_t> small = pattern(10);
    writeFile(tempPath("small.DAT"), small);
    ASSERT_EQ(readConfigImage(tempPath("small.DAT").c_str(), buf.data()), 10);
    EXPECT_TRUE(std::equal(small.begin(), small.end(), buf.begin())) << "upper-case DAT is read plain";
    writeFile(tempPath("small.dat"), small);
    ASSERT_EQ(readConfigImage(tempPath("small.dat").c_str(), buf.data()), 10);
    std::vector<uint8_t> expect = small;
    descramble(expect.data(), 10, kConfigKeySeed);
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), buf.begin()));
    EXPECT_EQ(buf[8], small[8]);
    EXPECT_EQ(readConfigImage(tempPath("missing.bin").c_str(), buf.data()), -1);
}

// --- flashWrite ----------------------------------------------------------------------

TEST_F(DeviceTest, FlashWriteStoresAndVerifiesEveryByteBeforeCheckedFirmware) {
    Lensbox* cam = Open(headWithFirmware(0x0600));
    // Flash access has to be on before the erase, and the erase has to be over before flashWrite
    // starts; flashWrite itself does not erase.
    sendCommand(cam, dcam::Control(CONTROL_FLASH_ON));
    sendCommand(cam, dcam::Control(CONTROL_FLASH_ERASE));
    zos::Sleep(30000);
    // Drops the setup commands, so the counts below belong to flashWrite alone.
    device().ClearCommandTrace();
    // 5000 bytes: 312 blocks and an 8-byte tail.
    const std::vector<uint8_t> data = pattern(5000);
    // Flash addresses count 16-bit words while the image is counted in bytes. Word 0x100 is byte
    // 0x200, and 5000 bytes are 2500 (0x9c4) words, so writing ends at word 0xac4 and the full
    // verify takes 2500 reads.
    ASSERT_TRUE(flashWrite(io, cam, 0x100, data.data(), 5000, kFlashModePlain));
    EXPECT_EQ(device().ProcessorFlash(0x200, 5000), data);
    EXPECT_EQ(CountCommands(CMD_FLASH_READ), 2500) << "every byte pair read back";
    EXPECT_EQ(CountCommands(CMD_FLASH_STATUS), 0);
    EXPECT_TRUE(Logged("[Device] Writing 5000 bytes to address 000100"));
    EXPECT_TRUE(Logged("[Device] Count 1 of 1"));
    EXPECT_TRUE(Logged("[Device] Finished storing at address 000ac4, verifying..."));
    EXPECT_TRUE(Logged("[Device] Verified 1 of 1"));
    EXPECT_TRUE(Logged("[Device] Verified!"));
    EXPECT_FALSE(device().FlashAccessOn());
}

TEST_F(DeviceTest, FlashWriteCheckedModeVerifiesTheFirst1024Bytes) {
    Lensbox* cam = Open(headWithFirmware(0x0602));
    sendCommand(cam, dcam::Control(CONTROL_FLASH_ON));
    sendCommand(cam, dcam::Control(CONTROL_FLASH_ERASE));
    zos::Sleep(30000);
    device().ClearCommandTrace();
    // 4000 bytes are 250 whole blocks of 16 and leave no tail, yet the closing status query is
    // still sent. The verify stops after 1024 bytes, which is 512 word reads.
    const std::vector<uint8_t> data = pattern(4000);
    ASSERT_TRUE(flashWrite(io, cam, 0, data.data(), 4000, kFlashModeChecked));
    EXPECT_EQ(device().ProcessorFlash(0, 4000), data);
    EXPECT_EQ(CountCommands(CMD_FLASH_READ), 512);
    EXPECT_EQ(CountCommands(CMD_FLASH_STATUS), 2) << "before the blocks and after the tail";
}

TEST_F(DeviceTest, FlashWriteOddLengthKeepsItsLastByte) {
    Lensbox* cam = Open(headWithFirmware(0x0600));
    sendCommand(cam, dcam::Control(CONTROL_FLASH_ON));
    sendCommand(cam, dcam::Control(CONTROL_FLASH_ERASE));
    zos::Sleep(30000);
    // 37 bytes are two blocks and five more bytes, so the last byte shares a flash word with a
    // byte that isn't part of the image. That neighbour must be written as 0xFF, the erased value.
    const std::vector<uint8_t> data = pattern(37);
    ASSERT_TRUE(flashWrite(io, cam, 0, data.data(), 37, kFlashModePlain));
    std::vector<uint8_t> stored = device().ProcessorFlash(0, 38);
    EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.begin() + 37), data);
    EXPECT_EQ(stored[37], 0xFF) << "the byte after the image stays erased";
}

TEST_F(DeviceTest, FlashWriteFailures) {
    struct Case {
        const char* name;
        uint32_t fw;
        int size;
        void (*fault)(sim1394::SimDevice&);
        const char* line;
    };
    // Each fault is paired with the log line that identifies where flashWrite gave up. The status
    // fault needs firmware 0x0602, since 0x0600 sends no status query that could fail, and 21 is
    // the smallest mismatch count that ends the verify early.
    const Case cases[] = {
        {"block error", 0x0600, 64, [](sim1394::SimDevice& d) { d.FlashBlockError(0x42); },
         "[Device] Failed to complete flash write"},
        {"status fails", 0x0602, 64, [](sim1394::SimDevice& d) { d.FlashStatusFails(true); },
         "[Device] Error in writing, aborting"},
        {"busy verify", 0x0600, 8, [](sim1394::SimDevice& d) { d.SetBusyReplies(5); },
         "[Device] Time out on verify read: 0 f"},
        {"21 mismatches", 0x0600, 64, [](sim1394::SimDevice& d) { d.FlipReadBackBytes(21); },
         "[Device] Errcnt >20, failing verify 0"},
        {"command write refused", 0x0600, 64, [](sim1394::SimDevice& d) { d.FailWriteAt(REG_COMMAND); },
         "[Device] Failed to complete flash write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass needs a fresh head, bus and log, otherwise a fault or log line from the
        // previous case would carry over. A Lensbox pointer from an earlier pass must not be used
        // after this.
        sim().Clear();
        lines().clear();
        delete bus_;
        bus_ = nullptr;
        dcamShutdownForTests();
        Lensbox* cam = Open(headWithFirmware(c.fw));
        sendCommand(cam, dcam::Control(CONTROL_FLASH_ON));
        sendCommand(cam, dcam::Control(CONTROL_FLASH_ERASE));
        zos::Sleep(30000);
        // Set only after the erase, so that the fault hits flashWrite and not the preparation.
        c.fault(device());
        const std::vector<uint8_t> data = pattern(c.size);
        EXPECT_FALSE(flashWrite(io, cam, 0, data.data(), c.size, kFlashModePlain + (c.fw >= 0x601 ? 2 : 0)));
        EXPECT_TRUE(Logged(c.line));
        EXPECT_FALSE(Logged("[Device] Verified!"));
        // Switching flash access off is itself a command, so it can't get through when the command
        // register refuses writes. For this case the access state is not checked.
        if (std::string(c.name) != "command write refused") {
            EXPECT_FALSE(device().FlashAccessOn()) << "flash access switched off";
        }
    }
}

TEST_F(DeviceTest, AnyVerifyMismatchFailsTheWrite) {
    // The two ends of the range that doesn't stop the verify early: it runs to the end, reports
    // the count and still fails.
    for (int flipped : {1, 20}) {
        SCOPED_TRACE(flipped);
        sim().Clear();
        lines().clear();
        delete bus_;
        bus_ = nullptr;
        dcamShutdownForTests();
        Lensbox* cam = Open(headWithFirmware(0x0600));
        sendCommand(cam, dcam::Control(CONTROL_FLASH_ON));
        sendCommand(cam, dcam::Control(CONTROL_FLASH_ERASE));
        zos::Sleep(30000);
        device().FlipReadBackBytes(flipped);
        const std::vector<uint8_t> data = pattern(64);
        EXPECT_FALSE(flashWrite(io, cam, 0x10, data.data(), 64, kFlashModePlain));
        char t[64];
        // A flipped byte reads back as its complement, here 77 written and 88 read, and word
        // address 0x10 is byte 32. Without the uint8_t cast, ~ would give an int and print as
        // ffffff88.
        std::snprintf(t, sizeof t, "%02x, read %02x at addr 0x000010 (byte 32)", data[0], uint8_t(~data[0]));
        EXPECT_TRUE(Logged(std::string("[Device] Wrote ") + t));
        std::snprintf(t, sizeof t, "[Device] Verify failed: %d bytes differ, first at 0x000010", flipped);
        EXPECT_TRUE(Logged(t));
        EXPECT_FALSE(Logged("[Device] Verified!"));
        EXPECT_FALSE(device().FlashAccessOn()) << "flash access switched off";
    }
}

// --- the whole configuration -------------------------------------------------------

class ProcessorConfig : public DeviceTest {
protected:
    // A video source holding the head's own rectification.
    void MakeSource() {
        zelSP sp;
        device().StereoParams(&sp);
        source.SetRectParams(&sp);
        ASSERT_TRUE(source.HaveRect());
    }
    // Has no rectification until MakeSource runs; the failure test depends on that to get
    // NoWarpTable.
    zelVideoImages source;
};

TEST_F(ProcessorConfig, PlainImageAndBothTablesReachTheFlashAndTheProcessorStarts) {
    Lensbox* cam = Open(headWithFirmware(0x0602));
    MakeSource();
    const std::vector<uint8_t> image = pattern(6001);
    writeFile(tempPath("do_sys_color-4.1.bin"), image);
    const std::string dump = tempPath("warpleft.bin");
    // With any old dump gone, a non-empty file below can only come from this run.
    std::remove(dump.c_str());
    ASSERT_EQ(configureProcessor(io, cam, &source, tempPath("do_sys_color-4.1.bin").c_str(), dump.c_str()),
              ConfigOutcome::Configured);
    EXPECT_EQ(device().ProcessorFlash(0, 6001), image);
    const std::vector<uint8_t> left = readFile(dump);
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(left.size() % 4112, 0u) << "packed on interface firmware 0x500 and later";
    // The warp table address counts words, so it is doubled for the byte address that
    // ProcessorFlash takes. The dump holds the packed bytes exactly as they were sent to the
    // flash.
    EXPECT_EQ(device().ProcessorFlash(KOBU_FLASH_WARP_LEFT * 2, static_cast<uint32_t>(left.size())), left);
    EXPECT_TRUE(device().ProcessorOn());
    EXPECT_TRUE(device().ProcessorConfigured());
    EXPECT_TRUE(device().FlashAccessOn()) << "flash access back on after the restart pause";
    EXPECT_TRUE(Logged("[Device] Read 6001 bytes from file"));
    EXPECT_FALSE(Logged("[Device] File longer than 512000 bytes; the rest is not written"));
    EXPECT_TRUE(Logged("[Device] Flash erased"));
    EXPECT_TRUE(Logged("[Device] Re-configured FPGA"));
}

TEST_F(ProcessorConfig, UnpackedTablesBeforeFirmware0x500) {
    Lensbox* cam = Open(headWithFirmware(0x0402));
    MakeSource();
    writeFile(tempPath("do_sys_color-3.1.bin"), pattern(100));
    const std::string dump = tempPath("warpleft-old.bin");
    ASSERT_EQ(configureProcessor(io, cam, &source, tempPath("do_sys_color-3.1.bin").c_str(), dump.c_str()),
              ConfigOutcome::Configured);
    // The table is made again straight from the source to learn its unpacked length. A packed dump
    // would be longer, in steps of 4112 bytes.
    std::vector<uint8_t> table(zelAcquireImages::kWarpTableCapacity);
    const int n = source.GenIncWarpTable(table.data(), 100);
    ASSERT_GT(n, 0);
    EXPECT_EQ(readFile(dump).size(), static_cast<size_t>(n));

    // A dump that fails part-way leaves the one before it.
    const std::vector<uint8_t> before = readFile(dump);
    // Makes the dump fail while it is being written. The dump is only a by-product: the outcome
    // stays Configured, and the failure shows in the log alone.
    zos::FailReplaceWritesAfter(10);
    EXPECT_EQ(configureProcessor(io, cam, &source, tempPath("do_sys_color-3.1.bin").c_str(), dump.c_str()),
              ConfigOutcome::Configured);
    // The setting outlives the call, so it is turned off again here.
    zos::FailReplaceWritesAfter(-1);
    EXPECT_TRUE(Logged("[Device] Couldn't write " + dump));
    EXPECT_EQ(readFile(dump), before);
}

TEST_F(ProcessorConfig, FailuresEndWithTheirLineAndTheRestartWhereTheEraseBegan) {
    Lensbox* cam = Open(headWithFirmware(0x0602));
    writeFile(tempPath("img.bin"), pattern(64));

    // A missing file touches nothing.
    device().ClearCommandTrace();
    EXPECT_EQ(configureProcessor(io, cam, &source, tempPath("nope.bin").c_str(), nullptr), ConfigOutcome::CantOpen);
    EXPECT_TRUE(Logged("[Device] Can't find file " + tempPath("nope.bin")));
    EXPECT_TRUE(device().CommandTrace().empty());

    // No rectification, or an empty file: stopped before the erase, the
    // processor as it was.
    const bool wasOn = device().ProcessorOn();
    device().ClearCommandTrace();
    // The image file is good, so the missing rectification is the only thing that can stop this
    // run.
    EXPECT_EQ(configureProcessor(io, cam, &source, tempPath("img.bin").c_str(), nullptr), ConfigOutcome::NoWarpTable);
    EXPECT_TRUE(Logged("[Device] No warp table generated"));
    EXPECT_TRUE(device().CommandTrace().empty());
    EXPECT_EQ(device().ProcessorOn(), wasOn);
    // A file longer than the image says so before anything is erased.
    lines().clear();
    // One byte over the limit is enough. The source still has no rectification, so the outcome is
    // NoWarpTable, which shows that the length is reported before the table is made.
    writeFile(tempPath("long.bin"), pattern(kConfigMaxBytes + 1));
    EXPECT_EQ(configureProcessor(io, cam, &source, tempPath("long.bin").c_str(), nullptr), ConfigOutcome::NoWarpTable);
    EXPECT_TRUE(Logged("[Device] File longer than 512000 bytes; the rest is not written"));
    EXPECT_TRUE(device().CommandTrace().empty());
    // From here on the source can make tables, so the later outcomes come from the file, the key
    // or the flash. Moving this call up would break the two NoWarpTable checks.
    MakeSource();
    writeFile(tempPath("empty.bin"), {});
    EXPECT_EQ(configureProcessor(io, cam, &source, tempPath("empty.bin").c_str(), nullptr), ConfigOutcome::EmptyFile);
    EXPECT_TRUE(device().CommandTrace().empty());

    // A malformed key setting stops before any command.
    for (const char* key : {"-1", "zz", "100000000", "%n%n"}) {
        SCOPED_TRACE(key);
        // Without clearing, the line logged for the previous key would satisfy the check for this
        // one.
        lines().clear();
        device().ClearCommandTrace();
        setenv("ZEL_CONFIG_KEY", key, 1);
        writeFile(tempPath("img.dat"), pattern(64));
        EXPECT_EQ(configureProcessor(io, cam, &source, tempPath("img.dat").c_str(), nullptr), ConfigOutcome::BadKey);
        EXPECT_TRUE(Logged("[Device] ZEL_CONFIG_KEY is malformed (not a hexadecimal 32-bit value); nothing is written"));
        EXPECT_TRUE(device().CommandTrace().empty());
    }
    unsetenv("ZEL_CONFIG_KEY");

    // A failing image write: restarted, not configured.
    lines().clear();
    device().FlashBlockError(0x33);
    EXPECT_EQ(configureProcessor(io, cam, &source, tempPath("img.bin").c_str(), nullptr), ConfigOutcome::ImageFailed);
    EXPECT_TRUE(Logged("[Device] Failed on FPGA configuration"));
    EXPECT_TRUE(device().ProcessorOn());
    // The fault lasts until it is reset, and the next case has to fail in the erase, not in a
    // block write.
    device().FlashBlockError(0);

    // An erase that never ends: twenty polls, the processor stays off.
    lines().clear();
    // In contrast to the failed image write, a failed erase isn't followed by a restart, so the
    // processor is left off.
    device().FlashEraseNeverFinishes(true);
    const uint32_t start = zos::GetTickCount();
    EXPECT_EQ(configureProcessor(io, cam, &source, tempPath("img.bin").c_str(), nullptr), ConfigOutcome::EraseFailed);
    EXPECT_TRUE(Logged("[Device] Couldn't erase flash!"));
    // The log was cleared above because erase polls of earlier runs could add to this count.
    // Twenty polls in at least 20000 ticks means about 1000 ticks for each.
    EXPECT_EQ(std::count(lines().begin(), lines().end(), std::string("[Device] Read: 00")), 20);
    EXPECT_GE(zos::ElapsedSince(start), 20000u);
    EXPECT_FALSE(Logged("[Device] Re-configured FPGA"));
    EXPECT_FALSE(device().ProcessorOn());
}
