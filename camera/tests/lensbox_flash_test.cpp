// The calibration and user texts in the device flash store.
#include <cstring>
#include <string>
#include <vector>

#include "lensbox_fixture.h"

using sim1394::DeviceConfig;
using sim1394::SimDevice;

namespace {

// Deterministic filler of n bytes with no zero and no 0xFF among them, so text can't be mistaken
// for a terminator or for erased flash. Every seventh byte has its top bit set, for example 0xC6
// at i = 3 and 0xCD at i = 10. Since 7 and 4 share no factor, such bytes reach all four lanes of a
// quadlet in the longer texts and would expose sign extension while packing.
std::vector<unsigned char> TextOf(int n) {
    std::vector<unsigned char> t(n);
    for (int i = 0; i < n; ++i) t[i] = static_cast<unsigned char>(i % 7 == 3 ? 0xC3 + (i % 20) : 'A' + i % 26);
    return t;
}

class FlashTest : public LensboxTest {
protected:
    void SetUp() override {
        // The base class empties the simulated bus, so it has to run before the device is added.
        LensboxTest::SetUp();
        DeviceConfig cfg = DeviceConfig::StereoHead();
        // No calibration is stored at the start, which ClearAndEmptyArea relies on for its first
        // calls.
        cfg.storeCalibration = false;
        cfg.badPixelFlags = 0x10;
        dev = &sim().Add(cfg);
        cam = Open();
        ASSERT_NE(cam, nullptr);
    }
    // Reads the quadlets straight from the device with Peek rather than through the camera, so a
    // mistake shared by the library's store and read paths can't hide. Indexes into the result
    // count quadlets, not bytes.
    std::vector<uint32_t> Area(uint32_t base) {
        std::vector<uint32_t> q(FLASH_AREA_BYTES / 4);
        for (size_t i = 0; i < q.size(); ++i) q[i] = dev->Peek(base + 4 * static_cast<uint32_t>(i));
        return q;
    }
    SimDevice* dev = nullptr;
    MSW_Lensbox* cam = nullptr;
};

}  // namespace

TEST_F(FlashTest, RoundTripTable) {
    struct Case {
        int n;
        // The lengths cover full and partly filled last quadlets; 4087 and 4095 are the longest
        // texts accepted in the two areas, as TooLargeLeavesTheOldText refuses one byte more. The
        // cases share one device, so later ones run with text already in the other area.
        bool calib;
    } cases[] = {{1, true}, {3, true}, {4, true}, {5, true}, {8, false}, {4087, true}, {4095, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << (c.calib ? " calib" : " user"));
        const uint32_t base = c.calib ? FLASH_CALIB : FLASH_USER;
        const uint32_t other = c.calib ? FLASH_USER : FLASH_CALIB;
        const std::vector<uint32_t> otherBefore = Area(other);
        const uint32_t flagsBefore = dev->Peek(BADPIX_FLAGS);
        std::vector<unsigned char> t = TextOf(c.n);
        const char* text = reinterpret_cast<const char*>(t.data());
        ASSERT_TRUE(c.calib ? cam->SetCalib(text, c.n) : cam->SetUser(text, c.n));
        // Log lines pile up over the cases, but each length occurs once and Logged compares whole
        // lines, so an earlier case can't satisfy this.
        EXPECT_TRUE(Logged("Wrote " + std::to_string(c.n) + " bytes"));

        // The exact quadlet image: big-endian lanes, zero-filled, closing zero(s).
        const std::vector<uint32_t> img = Area(base);
        const int full = c.n / 4;
        for (int i = 0; i < full; ++i) {
            const uint32_t want = uint32_t(t[4 * i]) << 24 | uint32_t(t[4 * i + 1]) << 16 |
                                  uint32_t(t[4 * i + 2]) << 8 | t[4 * i + 3];
            ASSERT_EQ(img[i], want) << i;
        }
        // The leftover bytes fill the quadlet from the top lane down. With n = 5, full is 1 and
        // the fifth byte lands in bits 31 to 24 of quadlet 1; with n = 4 nothing is left over and
        // quadlet 1 is all zero.
        uint32_t partial = 0;
        for (int k = 0; k < c.n % 4; ++k) partial |= uint32_t(t[4 * full + k]) << (24 - 8 * k);
        if (full < 1024) {
            EXPECT_EQ(img[full], partial);
        }
        // For 4095 bytes full is 1023, so the partial quadlet is the last one and its low zero
        // byte alone ends the text; there is no further quadlet to look at.
        if (full + 1 < 1024) {
            EXPECT_EQ(img[full + 1], 0u);
        }
        for (int i = full + 2; i < 1024; ++i) ASSERT_EQ(img[i], FLASH_ERASED) << i;
        EXPECT_EQ(Area(other), otherBefore);  // nothing outside the area
        EXPECT_EQ(dev->Peek(BADPIX_FLAGS), flagsBefore);

        // The nonzero fill proves that the terminator checked below was written by the read.
        std::vector<char> buf(c.n + 16, '\x5A');
        ASSERT_TRUE(c.calib ? cam->GetCalib(buf.data(), static_cast<int>(buf.size()))
                            : cam->GetUser(buf.data(), static_cast<int>(buf.size())));
        EXPECT_EQ(std::memcmp(buf.data(), text, c.n), 0);
        EXPECT_EQ(buf[c.n], '\0');
    }
}

TEST_F(FlashTest, TooLargeLeavesTheOldText) {
    std::vector<unsigned char> t = TextOf(100);
    ASSERT_TRUE(cam->SetCalib(reinterpret_cast<const char*>(t.data()), 100));
    const std::vector<uint32_t> before = Area(FLASH_CALIB);
    // One byte over the limit must be refused before the erase, or the old text would be lost.
    std::vector<unsigned char> big = TextOf(4088);
    EXPECT_FALSE(cam->SetCalib(reinterpret_cast<const char*>(big.data()), 4088));
    EXPECT_TRUE(Logged("[SetCalib] Calibration file too large"));
    EXPECT_EQ(Area(FLASH_CALIB), before);
    std::vector<unsigned char> bigUser = TextOf(4096);
    EXPECT_FALSE(cam->SetUser(reinterpret_cast<const char*>(bigUser.data()), 4096));
    EXPECT_TRUE(Logged("[SetUser] User info too large"));
}

TEST_F(FlashTest, ClearAndEmptyArea) {
    EXPECT_TRUE(cam->SetCalib(nullptr, 0));
    EXPECT_TRUE(Logged("[SetCalib] No calibration parameters"));
    EXPECT_TRUE(Logged("[SetCalib] Cleared calibration parameters"));
    EXPECT_FALSE(Logged("[SetCalib] Erasing calibration parameters"));
    // A null buffer with length 0 only asks whether a text is present.
    EXPECT_FALSE(cam->GetCalib(nullptr, 0));
    EXPECT_TRUE(Logged("[GetCalib] No calibration parameters"));

    ASSERT_TRUE(cam->SetCalib("abc", 3));
    EXPECT_TRUE(cam->GetCalib(nullptr, 0));
    EXPECT_TRUE(Logged("[GetCalib] Found calibration"));
    // The "Cleared" line was already logged by the first call, so the log is emptied to make the
    // checks below count.
    logLines().clear();
    const uint32_t t0 = clock.Ticks();
    EXPECT_TRUE(cam->SetCalib(nullptr, 0));
    EXPECT_GE(clock.Ticks() - t0, 800u);  // 8 sectors, 100 ms each
    EXPECT_TRUE(Logged("[SetCalib] Erasing calibration parameters"));
    EXPECT_TRUE(Logged("[SetCalib] Cleared calibration parameters"));
    for (uint32_t q : Area(FLASH_CALIB)) ASSERT_EQ(q, FLASH_ERASED);
    EXPECT_FALSE(cam->SetCalib(nullptr, 5));  // no text to store
}

TEST_F(FlashTest, RewriteErasesFirst) {
    ASSERT_TRUE(cam->SetUser("first text", 10));
    ASSERT_TRUE(cam->SetUser("2nd", 3));
    EXPECT_TRUE(Logged("[SetUser] Erasing previous user info"));
    char buf[32];
    ASSERT_TRUE(cam->GetUser(buf, sizeof buf));
    EXPECT_STREQ(buf, "2nd");
    // A first quadlet left erased while later ones are not: erase anyway.
    dev->Poke(FLASH_USER, FLASH_ERASED);
    // After "2nd" was stored, quadlet 1 holds the closing zero, so the area still isn't blank
    // although its first quadlet now reads as erased.
    logLines().clear();
    ASSERT_TRUE(cam->SetUser("abcdefghij", 10));
    EXPECT_TRUE(Logged("[SetUser] Erasing previous user info"));
    ASSERT_TRUE(cam->GetUser(buf, sizeof buf));
    EXPECT_STREQ(buf, "abcdefghij");
}

// The 8 bytes are stored as two text quadlets and a closing zero one, so 12 bytes is enough for a
// full read. Shorter buffers get false, yet still hold a terminated prefix of whole quadlets:
// length 8 leaves no room for a terminator after "12345678", so it yields "1234".
TEST_F(FlashTest, BufferTable) {
    ASSERT_TRUE(cam->SetCalib("12345678", 8));
    struct Case {
        int length;
        bool ok;
        const char* text;
    } cases[] = {{12, true, "12345678"}, {13, true, "12345678"}, {8, false, "1234"}, {5, false, "1234"},
                 {4, false, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<char> buf(c.length + 8, '\x7E');
        EXPECT_EQ(cam->GetCalib(buf.data(), c.length), c.ok);
        EXPECT_STREQ(buf.data(), c.text);
        // Nothing may be written at or past the stated length.
        for (size_t i = static_cast<size_t>(c.length); i < buf.size(); ++i) ASSERT_EQ(buf[i], '\x7E');
    }
    char untouched[4] = {'x', 'y', 'z', 'w'};
    EXPECT_TRUE(cam->GetCalib(untouched, 0));
    EXPECT_EQ(untouched[0], 'x');
}

TEST_F(FlashTest, GateTable) {
    struct Case {
        // The low two bytes are printed as decimal major and minor, so 0x010B reads as (1 11).
        // 0x0001020A is refused although its low half equals the accepted 0x020A, because the
        // upper half is not zero.
        uint32_t word;
        bool failRead;
        const char* line;
    } cases[] = {
        {0x0000010Bu, false, "[GetCalib] Firmware version (1 11) absent or too low"},
        {0x0001020Au, false, "[GetCalib] Firmware version (2 10) absent or too low"},
        {0, true, "[GetCalib] No firmware versioning"},
    };
    // Stored while the version is still accepted, so a false from GetCalib below comes from the
    // gate and not from an empty area.
    ASSERT_TRUE(cam->SetCalib("abcd", 4));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        logLines().clear();
        const uint32_t saved = dev->Peek(REG_FW_VERSION);
        dev->Poke(REG_FW_VERSION, c.word);
        if (c.failRead) dev->FailReadAt(REG_FW_VERSION);
        char buf[16];
        EXPECT_FALSE(cam->GetCalib(buf, sizeof buf));
        EXPECT_TRUE(Logged(c.line));
        dev->FailReadAt(REG_FW_VERSION, false);
        dev->Poke(REG_FW_VERSION, saved);
    }
    dev->Poke(REG_FW_VERSION, 0x0000020Au);
    char buf[16];
    EXPECT_TRUE(cam->GetCalib(buf, sizeof buf));
    EXPECT_TRUE(Logged("[GetCalib] FW firmware:  0000020A"));
    EXPECT_TRUE(cam->SetUser("u", 1));
    EXPECT_TRUE(Logged("[SetUser] FW firmware:  0000020A"));
    EXPECT_TRUE(cam->SetCalib("c", 1));
    // This line has no space after the bracket, unlike the other two, and Logged needs an exact
    // match.
    EXPECT_TRUE(Logged("[SetCalib]FW firmware:  0000020A"));
}

TEST_F(FlashTest, FailedReadOrWriteIsReported) {
    ASSERT_TRUE(cam->SetCalib("old calibration", 15));
    const std::vector<uint32_t> before = Area(FLASH_CALIB);
    // A failed first read ends the store before anything is erased.
    dev->FailReadAt(FLASH_CALIB);
    EXPECT_FALSE(cam->SetCalib("new", 3));
    EXPECT_FALSE(cam->GetCalib(nullptr, 0));
    dev->FailReadAt(FLASH_CALIB, false);
    EXPECT_EQ(Area(FLASH_CALIB), before);
    // A failed write is seen.
    dev->FailWriteAt(FLASH_CALIB + 4);
    // The failing address is the second quadlet, so the store breaks after the text has begun.
    EXPECT_FALSE(cam->SetCalib("new calibration text", 20));
    EXPECT_FALSE(Logged("Wrote 20 bytes"));
    dev->FailWriteAt(FLASH_CALIB + 4, false);
    // A failed read mid-text ends the read with false.
    ASSERT_TRUE(cam->SetCalib("new calibration text", 20));
    // The 20 bytes fill quadlets 0 to 4, so the presence check and two quadlets succeed before
    // this one fails.
    dev->FailReadAt(FLASH_CALIB + 8);
    char buf[64];
    EXPECT_FALSE(cam->GetCalib(buf, sizeof buf));
}

TEST_F(FlashTest, RefusedWhileStreamingOnOldFirmware) {
    EverywhereClock::Install(nullptr);  // frames arrive in real time
    ASSERT_TRUE(cam->SetFormat(dISIZE_640x480, dITYPE_RAW, dISPEED_30, 1, true));
    Warm(*dev);
    ASSERT_TRUE(cam->Start());
    // Set after Start, so the same running camera is tried on both sides of the 0x600 boundary.
    cam->fwVersion = 0x5FF;
    uint32_t v = 0;
    EXPECT_FALSE(cam->ReadQuadlet(REG_FW_VERSION, &v));
    EXPECT_FALSE(cam->GetCalib(nullptr, 0));
    EXPECT_TRUE(Logged("[GetCalib] No firmware versioning"));
    // Writes back the value the register already holds, leaving the device unchanged.
    EXPECT_TRUE(cam->WriteQuadlet(REG_CAMERA_ID, dev->Peek(REG_CAMERA_ID)));  // writes are never refused
    cam->fwVersion = 0x600;
    EXPECT_TRUE(cam->ReadQuadlet(REG_FW_VERSION, &v));
    EXPECT_TRUE(cam->Stop());
}
