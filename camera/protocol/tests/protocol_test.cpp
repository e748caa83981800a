/*
 * Pins the header's bit layouts and decoding rules to literal words, so that a moved field or
 * changed mask fails here. Many inputs are edge values: just past a clamp, a version limit or the
 * end of a table. Encoders are compared with words written out in full, and some results go back
 * through DecodeCommand or the Uid readers to show that both directions agree. The functions keep
 * no state, so the tests can run in any order.
 */
#include "dcam_protocol.h"

#include <gtest/gtest.h>

using namespace dcam;

TEST(Protocol, AddressMapping) {
    EXPECT_EQ(MapAddress(0x004u), 0xF0F00004u);
    EXPECT_EQ(MapAddress(0xF0FFF004u), 0xF0FFF004u);
    // The top nibble is 0, so the base is or-ed in, not added: 0x0FFFF004 | 0xF0F00000 gives
    // 0xFFFFF004.
    EXPECT_EQ(MapAddress(0x0FFFF004u), 0xFFFFF004u);
    EXPECT_EQ(SectorAddress(FLASH_CALIB, 7), 0xF0FF0800u + 7 * 512);
}

TEST(Protocol, FirmwareGate) {
    // The minor number may reach 10, so 0x020A passes and 0x020B fails; the major has a floor of 2
    // but no ceiling of its own, so 0x0902 passes.
    struct { uint32_t word; bool pass; } cases[] = {
        {0x020A, true}, {0x0200, true}, {0x0902, true}, {0x010A, false},
        {0x020B, false}, {0x1020A, false}, {0xFFFFFFFFu, false}, {0, false}};
    for (auto& c : cases) EXPECT_EQ(FirmwareGate(c.word), c.pass) << std::hex << c.word;
    EXPECT_FALSE(FirmwareHasInversion(0x0301));
    EXPECT_TRUE(FirmwareHasInversion(0x0202));
}

TEST(Protocol, LocalWriteClampsAndKeepsMax) {
    EXPECT_EQ(LocalWrite1(2, 2), 0x01020002u);
    // 150 is cut to 100 (0x64) and -4 to 0, while the top half carries 0x64 | 0x100 = 0x164.
    EXPECT_EQ(LocalWrite(100, 150, -4), 0x01640064u);
    EXPECT_EQ(LocalWrite(0x40, 3, 5), 0x01400503u);
    EXPECT_FALSE(ParamPresent(0x00000505u));
    EXPECT_FALSE(ParamPresent(0x00FF0505u));
    EXPECT_TRUE(ParamPresent(0x00400102u));
    EXPECT_EQ(ParamValue1(0x00400102u), 2u);
    EXPECT_EQ(ParamValue2(0x00400102u), 1u);
}

TEST(Protocol, ProcessorWords) {
    EXPECT_EQ(KOBU_PROBE, 0x089C0000u);
    EXPECT_EQ(KobuWord(KOBU_REG_PROBE), KOBU_PROBE);
    EXPECT_EQ(KOBU_MODE(5), 0x08950000u);
    // Modes wrap where thresholds clamp: 13 & 7 = 5, the same word as mode 5.
    EXPECT_EQ(KOBU_MODE(13), 0x08950000u);
    EXPECT_EQ(KOBU_CONF(63), 0x087F0000u);
    EXPECT_EQ(KOBU_CONF(70), 0x087F0000u);
    EXPECT_EQ(KOBU_UNIQ(-3), 0x08000000u);
    EXPECT_EQ(KOBU_HOROPTER(10), 0x08CA0000u);
    EXPECT_EQ(KOBU_HOROPTER(100), 0x08FF0000u);  // clamped, never aliases to 36
    EXPECT_EQ(KobuModeWrite(0x0203, 4), 0x01020304u);
    EXPECT_TRUE(KobuPresentWord(0x00020300u));
    EXPECT_FALSE(KobuPresentWord(0x00000300u));
    EXPECT_FALSE(KobuPresentWord(0x00FF0300u));
    EXPECT_FALSE(KobuPresentWord(0x0002FF00u));
}

TEST(Protocol, CommandFieldsRoundTrip) {
    EXPECT_EQ(Control(CONTROL_PROC_ON), 0x0D110000u);
    EXPECT_EQ(FlashAddrHigh(0x060000), 0x09060000u);
    EXPECT_EQ(FlashAddrLow(0x061234), 0x0A123400u);
    EXPECT_EQ(FlashWrite(0xAB, 0xCD), 0x0BABCD00u);
    EXPECT_EQ(ImagerWrite(0x35, 0x1234), 0x04351234u);
    // The dialog's register command: named commands by their fields.
    EXPECT_EQ(RegisterCommand(CMD_CONTROL, 0x03), 0x0D030000u);
    EXPECT_EQ(RegisterCommand(CMD_FLASH_ADDR_HIGH, 0x04), 0x09040000u);
    EXPECT_EQ(RegisterCommand(CMD_FPGA_READ, 0x21), 0x06210000u);
    // 0x10 has no named layout and is not below 9, so its 16-bit register goes to bits 8-23.
    EXPECT_EQ(RegisterCommand(0x10, 0x1234), 0x10123400u);
    Command c = DecodeCommand(FlashWriteBlock(0x12, 0x34));
    EXPECT_EQ(c.cmd, CMD_FLASH_WRITE_BLOCK);
    EXPECT_EQ(c.data0, 0x12);
    EXPECT_EQ(c.data1, 0x34);
    c = DecodeCommand(Control(CONTROL_FLASH_OFF));
    EXPECT_EQ(c.cmd, CMD_CONTROL);
    EXPECT_EQ(c.reg, CONTROL_FLASH_OFF);
    EXPECT_EQ(DecodeCommand(FlashAddrLow(0xBEEF)).address, 0xBEEFu);
    EXPECT_NE(SAVE_PARAMS_COMMAND >> 24, CMD_FLASH_STATUS);
    EXPECT_GT(FLASH_ERASE_WORDS[0], BADPIX_MAX_FLAGS);
}

TEST(Protocol, UniqueIdFields) {
    EXPECT_EQ(ByteReverse(0x12345678u), 0x78563412u);
    EXPECT_TRUE(UidMaker(UidHigh(3)));
    EXPECT_EQ(UidImager(UidHigh(3)), 3u);
    EXPECT_TRUE(UidInverted(0x00001000u));
    // Bit 12 is set in 0xFF00, but a byte 1 of 0xFF overrules it.
    EXPECT_FALSE(UidInverted(0x0000FF00u));
    EXPECT_FALSE(UidInverted(0x00000E00u));
}

TEST(Protocol, IidcModes) {
    EXPECT_EQ(IidcMode(0, 2).frameBytes(), 640u * 480 * 3 / 2);  // YUV411
    EXPECT_EQ(IidcMode(0, 5).frameBytes(), 640u * 480);
    EXPECT_EQ(IidcMode(2, 2).frameBytes(), 1280u * 960);
    EXPECT_EQ(IidcMode(1, 5).width, 1024);
    EXPECT_FALSE(IidcMode(0, 7).valid());
    EXPECT_FALSE(IidcMode(3, 0).valid());
    EXPECT_EQ(IidcRateMilliHz(4), 30000);
}
