// The device id in the configuration ROM, and the raw register commands.
#include "config_rom.h"
#include "device_fixture.h"
#include "register_commands.h"

using sim1394::DeviceConfig;

// Runs the viewer's CRC and the simulated device's over the same quadlets, both a whole block and
// its last two, so a change to one of them alone shows up here.
TEST(ConfigRomCrc, MatchesTheDevicesCheck) {
    const uint32_t cases[][4] = {
        {0, 0, 0, 0}, {0x31333934u, 0xE0FF8112u, 0x05E7E100u, 0x00080123u}, {0xFFFFFFFFu, 1, 2, 3}};
    for (const auto& q : cases) {
        EXPECT_EQ(configRomCrc(q, 4), sim1394::ConfigRomCrc(q, 4));
        EXPECT_EQ(configRomCrc(q + 2, 2), sim1394::ConfigRomCrc(q + 2, 2));
    }
}

TEST(DeviceIdText, OneToFourHexDigits) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t id;
    } cases[] = {{"0123", true, 0x123}, {" ffff ", true, 0xFFFF}, {"A", true, 0xA},  {"", false, 0},
                 {"12345", false, 0},   {"12g4", false, 0},      {"-1", false, 0}, {"0x12", false, 0}};
    for (const Case& c : cases) {
        uint32_t id = 0xDEAD;
        EXPECT_EQ(parseDeviceId(c.text, &id), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(id, c.id) << c.text;
        }
    }
    uint32_t id = 0;
    EXPECT_FALSE(parseDeviceId(nullptr, &id));
}

// The new id must land in the low 16 bits of the last quadlet of both ROM blocks with 0x0008 in
// the upper half, giving 0x00084711. The device starts with 0xFFFF, so an id left in place cannot
// pass.
TEST_F(DeviceTest, DeviceIdReachesLocalBlockAndBothRomPlacesWithValidCrcs) {
    DeviceConfig c = DeviceConfig::StereoHead();
    c.deviceId = 0xFFFF;
    Lensbox* cam = Open(c);
    // Taken after Open, so the comparison below counts only the saves setDeviceId causes, which
    // must be exactly one.
    const int saves = device().SaveCount();
    ASSERT_TRUE(setDeviceId(io, cam, 0x4711));
    EXPECT_EQ(device().Peek(ROM_BUS_INFO_END), 0x00084711u);
    EXPECT_EQ(device().Peek(ROM_UNIQUE_LEAF_END), 0x00084711u);
    EXPECT_TRUE(device().RomCrcValid());
    EXPECT_EQ(device().Peek(REG_CAMERA_ID) & 0xFFFF, 0x4711u);
    EXPECT_EQ(device().SaveCount(), saves + 1);
    EXPECT_TRUE(Logged("  Setting serial number to       00084711"));
    EXPECT_TRUE(Logged("  *** Setting ID in local block"));
}

TEST_F(DeviceTest, DeviceIdWithoutLocalBlockStillSetsTheRom) {
    DeviceConfig c = DeviceConfig::StereoHead();
    // With this version value setDeviceId finds no local block. That is logged but is not a
    // failure: the ROM is still written and the result is true.
    c.fwVersion = 0xFFFFFFFFu;
    Lensbox* cam = Open(c);
    ASSERT_TRUE(setDeviceId(io, cam, 0x0042));
    EXPECT_TRUE(Logged("  Couldn't access local params"));
    EXPECT_EQ(device().Peek(ROM_UNIQUE_LEAF_END), 0x00080042u);
    EXPECT_TRUE(device().RomCrcValid());
}

TEST_F(DeviceTest, DeviceIdFaultsLeaveAConsistentRomAndReportFailure) {
    // A covered quadlet that cannot be read: nothing is written.
    Lensbox* cam = Open(DeviceConfig::StereoHead());
    const uint32_t before = device().Peek(ROM_BUS_INFO_END);
    // The CRC covers this quadlet, so no valid CRC can be formed without reading it. setDeviceId
    // has to find that out before its first write, or the ROM would hold a new id under an old
    // CRC.
    device().FailReadAt(ROM_BUS_INFO + 8);
    EXPECT_FALSE(setDeviceId(io, cam, 0x0077));
    EXPECT_EQ(device().Peek(ROM_BUS_INFO_END), before);
    EXPECT_TRUE(device().RomCrcValid());
    device().FailReadAt(ROM_BUS_INFO + 8, false);

    // A header the device refuses is a failure, never success.
    device().FailWriteAt(ROM_UNIQUE_LEAF);
    EXPECT_FALSE(setDeviceId(io, cam, 0x0077));
    EXPECT_TRUE(Logged("[Device] Couldn't write the configuration ROM"));
}

// Bounds are hexadecimal, put in ascending order and capped at max: "12-10" gives 0x10 to 0x12,
// and "0-ffffffff" with max 0xFF gives 0 to 0xFF. "-1" ends at max, a text without hex digits at
// 0, and an open "10-" means the single register 0x10.
TEST(RegisterRange, BoundsInEitherOrderKeptToTheField) {
    struct Case {
        const char* text;
        uint32_t max, first, last;
    };
    const Case cases[] = {
        {"10-12", 0xFF, 0x10, 0x12},     {"12-10", 0xFF, 0x10, 0x12},   {"3f", 0xFF, 0x3F, 0x3F},
        {"0-ffffffff", 0xFF, 0, 0xFF},   {"-1", 0xFF, 0xFF, 0xFF},      {"ffffffff", 0xFF, 0xFF, 0xFF},
        {"100000000", 0xFF, 0xFF, 0xFF}, {"ffffffff", 0xFFFF, 0xFFFF, 0xFFFF},
        {"1234", 0xFFFF, 0x1234, 0x1234}, {"ffffffffffffffffffff-0", 0xFF, 0, 0xFF},
        {"10-", 0xFF, 0x10, 0x10},       {"zz", 0xFF, 0, 0},            {"", 0xFF, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Both start at 1, so an expected 0 proves that the parser wrote it.
        uint32_t a = 1, b = 1;
        parseRegisterRange(c.text, c.max, &a, &b);
        EXPECT_EQ(a, c.first);
        EXPECT_EQ(b, c.last);
    }
}

TEST_F(DeviceTest, RegisterCommandsSendTheirWords) {
    Lensbox* cam = Open(DeviceConfig::StereoHead());
    device().ClearCommandTrace();
    const std::string shown = readRegisterRange(io, cam, CMD_IMAGER_READ, "12-10");
    const std::vector<uint32_t> reads = device().CommandTrace();
    ASSERT_EQ(reads.size(), 3u);
    for (uint32_t r = 0; r < 3; ++r) EXPECT_EQ(reads[r], dcam::ImagerRead(0x10 + r));
    char expect[16];
    // The text returned for a range holds only the last register read, here 0x12, as high byte and
    // then low byte.
    const uint16_t v = device().ImagerRegister(0x12);
    std::snprintf(expect, sizeof expect, "%02x %02x", v >> 8, v & 0xFF);
    EXPECT_EQ(shown, expect);
    // The largest register of the field ends the loop: one read, not 2^32.
    for (const char* text : {"-1", "ffffffff", "fe-ffffffff"}) {
        SCOPED_TRACE(text);
        device().ClearCommandTrace();
        readRegisterRange(io, cam, CMD_FPGA_READ, text);
        const std::vector<uint32_t> words = device().CommandTrace();
        ASSERT_FALSE(words.empty());
        EXPECT_LE(words.size(), 2u);
        // "fe-ffffffff" is capped to 0xFE through 0xFF and gives two reads; the other two texts
        // start and end at 0xFF.
        EXPECT_EQ(words.back(), dcam::FpgaRead(0xFF));
    }
    // A single EEPROM register is kept to its 16-bit field, in the word and the log.
    device().ClearCommandTrace();
    eepromRead(io, cam, parseHex("100000000"));
    // The register number sits in bits 8 to 23, right below the command byte. A wider number would
    // run into the command, so 0x100000000 must go out as 0xFFFF.
    EXPECT_EQ(device().CommandTrace(), std::vector<uint32_t>{(CMD_FLASH_READ << 24) | (0xFFFFu << 8)});
    EXPECT_EQ(lines().back().rfind("[Device] Register ffff: ", 0), 0u) << lines().back();

    device().ClearCommandTrace();
    imagerWrite(cam, nullptr, 0x20, 0x12345);
    fpgaWrite(cam, 0x05, 0xBEEF);
    eepromCmd(cam, 0x112);
    eepromWrite2(cam, 0x1234, 0xABCD);
    eepromWrite(cam, 0x5566);
    eepromRead2(cam, 0x03, 0x4567);
    eepromRead(io, cam, 0x0009);
    // Seven calls give ten words: eepromWrite2 sends address and data, eepromRead2 sends high
    // address, low address and start, the others send one word each. Values are cut to their
    // field, so 0x12345 goes out as 0x2345 and 0x112 as 0x12.
    const std::vector<uint32_t> expectWords = {
        dcam::ImagerWrite(0x20, 0x2345), dcam::FpgaWrite(0x05, 0xBEEF), dcam::Control(0x12),
        dcam::FlashAddrLow(0x1234),      dcam::FlashWrite(0xAB, 0xCD),  dcam::FlashWriteBlock(0x55, 0x66),
        dcam::RegisterCommand(CMD_FLASH_ADDR_HIGH, 3), dcam::FlashAddrLow(0x4567), dcam::FlashReadStart(),
        (CMD_FLASH_READ << 24) | (0x0009u << 8)};
    EXPECT_EQ(device().CommandTrace(), expectWords);
    EXPECT_EQ(device().ImagerRegister(0x20), 0x2345);

    EXPECT_EQ(dcamRead(io, cam, 0x000), "00000000");
    EXPECT_TRUE(Logged("[Device] DCAM Register 00: 0000"));
}
