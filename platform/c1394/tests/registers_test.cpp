// Register and command semantics of the simulated heads.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "1394Camera.h"
#include "clock.h"
#include "dcam_protocol.h"
#include "sim_bus.h"
#include "temp_dir.h"

using namespace sim1394;

namespace {

class Registers : public ::testing::Test {
protected:
    void SetUp() override {
        SimBus::instance().Clear();
        dev = &SimBus::instance().Add(DeviceConfig::StereoHead(true, true));
        cam = std::make_unique<C1394Camera>();
        ASSERT_EQ(cam->SelectCamera(0), 0);
    }
    void TearDown() override {
        cam.reset();
        SimBus::instance().Clear();
    }
    uint32_t Read(uint32_t a) {
        uint32_t v = 0xDEADBEEF;
        EXPECT_EQ(cam->ReadQuadlet(a, &v), 0) << std::hex << a;
        return v;
    }
    void Write(uint32_t a, uint32_t v) { EXPECT_EQ(cam->WriteQuadlet(a, v), 0) << std::hex << a; }
    // Issues a command and reads its reply after the protocol's wait.
    uint32_t Command(uint32_t word) {
        Write(REG_COMMAND, word);
        zos::Sleep(COMMAND_REPLY_WAIT_MS);
        return Read(REG_COMMAND);
    }

    zos::ManualClock clock{5000};
    zos::ScopedClock use{&clock};
    SimDevice* dev = nullptr;
    std::unique_ptr<C1394Camera> cam;
};

TEST_F(Registers, LocalBlockIdentityAndWriteRules) {
    EXPECT_TRUE(dcam::FirmwareGate(Read(REG_FW_VERSION)));
    EXPECT_EQ(Read(REG_CAMERA_TYPE), 6u);
    EXPECT_EQ(Read(REG_IMAGER_SIZE), dcam::ImagerSizeWord(1280, 960));
    EXPECT_TRUE(dcam::KobuPresentWord(Read(REG_KOBU)));

    const uint32_t y = Read(REG_Y_OFFSET);
    ASSERT_TRUE(dcam::ParamPresent(y));
    const uint32_t max = dcam::ParamMax(y);
    // Values are clamped to the maximum; the maximum byte stays.
    Write(REG_Y_OFFSET, dcam::LocalWrite(max, 3, 200));
    EXPECT_EQ(Read(REG_Y_OFFSET), max << 16 | max << 8 | 3u);
    // Without the write flag, or with another maximum, a write is ignored.
    Write(REG_Y_OFFSET, max << 16 | 1u);
    Write(REG_Y_OFFSET, dcam::LocalWrite(max + 1, 1, 1));
    EXPECT_EQ(Read(REG_Y_OFFSET), max << 16 | max << 8 | 3u);
    // One-value registers keep bits 8-15 zero.
    const uint32_t xmax = dcam::ParamMax(Read(REG_X_OFFSET));
    Write(REG_X_OFFSET, dcam::LocalWrite(xmax, 20, 9));
    EXPECT_EQ(Read(REG_X_OFFSET), xmax << 16 | 20u);
    Write(REG_FRAME_DIV, dcam::LocalWrite1(2, 2));
    EXPECT_EQ(dcam::ParamValue1(Read(REG_FRAME_DIV)), 2u);

    Write(REG_CAMERA_ID, 0x0123 | CAMERA_ID_INVERTED);
    EXPECT_EQ(Read(REG_CAMERA_ID), 0x01000123u);
    Write(REG_RATE_50HZ, RATE_WRITE_50HZ);
    EXPECT_TRUE(dcam::Rate50HzSet(Read(REG_RATE_50HZ)));

    // Nothing is persisted until the save command.
    EXPECT_EQ(dev->SaveCount(), 0);
    EXPECT_NE(dev->SavedLocal(REG_Y_OFFSET), Read(REG_Y_OFFSET));
    Write(REG_COMMAND, SAVE_PARAMS_COMMAND);
    EXPECT_EQ(dev->SaveCount(), 1);
    EXPECT_EQ(dev->SavedLocal(REG_Y_OFFSET), Read(REG_Y_OFFSET));
    EXPECT_EQ(dev->SavedLocal(REG_RATE_50HZ), 0x00010001u);
}

TEST_F(Registers, CommandRepliesAndBusy) {
    Write(REG_COMMAND, dcam::ImagerWrite(0x21, 0x1234));
    EXPECT_EQ(dev->ImagerRegister(0x21), 0x1234);
    // A register read answers only after the protocol's wait.
    Write(REG_COMMAND, dcam::ImagerRead(0x21));
    EXPECT_TRUE(dcam::ReplyBusy(Read(REG_COMMAND)));
    zos::Sleep(COMMAND_REPLY_WAIT_MS);
    EXPECT_EQ(Read(REG_COMMAND), 0x1234u);

    // Four injected busy replies, then the answer; five make a poll give up.
    dev->SetBusyReplies(4);
    Write(REG_COMMAND, dcam::FpgaWrite(0x05, 0x77));
    const int before = dev->CommandReplyReads();
    int busy = 0;
    uint32_t reply = 0;
    for (int i = 0; i < COMMAND_POLL_TRIES; ++i) {
        reply = Read(REG_COMMAND);
        if (!dcam::ReplyBusy(reply)) break;
        ++busy;
        zos::Sleep(COMMAND_POLL_INTERVAL_MS);
    }
    EXPECT_EQ(busy, 4);
    EXPECT_EQ(reply, 0u);
    EXPECT_EQ(dev->CommandReplyReads() - before, 5);
    dev->SetBusyReplies(0);

    // Processor words change the processor's state.
    Write(REG_COMMAND, dcam::KOBU_MODE(4));
    Write(REG_COMMAND, dcam::KOBU_HOROPTER(12));
    Write(REG_COMMAND, KOBU_PROBE);
    EXPECT_EQ(dev->ProcMode(), 4);
    EXPECT_EQ(dev->Horopter(), 12);
    EXPECT_EQ(dev->CommandTrace().back(), KOBU_PROBE);
}

TEST_F(Registers, ProcessorFlashIsNor) {
    ASSERT_EQ(dev->ProcessorFlashBytes(), 1u << 20);
    Write(REG_COMMAND, dcam::Control(CONTROL_PROC_OFF));
    Write(REG_COMMAND, dcam::Control(CONTROL_FLASH_ON));
    EXPECT_FALSE(dev->ProcessorOn());
    EXPECT_TRUE(dev->FlashAccessOn());

    // Program some bytes, then erase: the erase takes time and reads 0xFF after.
    auto writeBlock = [&](uint32_t word, const uint8_t* b) {
        Write(REG_COMMAND, dcam::FlashAddrHigh(word));
        Write(REG_COMMAND, dcam::FlashAddrLow(word));
        for (int i = 0; i < 8; ++i) Write(REG_COMMAND, dcam::FlashWriteBlock(b[2 * i], b[2 * i + 1]));
        return Read(REG_COMMAND);  // block completion
    };
    // The factory flash holds an image and both tables; erase it first.
    EXPECT_NE(dev->ProcessorFlash(0, 4), std::vector<uint8_t>(4, 0xFF));
    Write(REG_COMMAND, dcam::Control(CONTROL_FLASH_ERASE));
    zos::Sleep(3000);
    const uint8_t a[16] = {0x0F, 0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    EXPECT_EQ(writeBlock(0x40000, a), 0u);
    EXPECT_EQ(dev->ProcessorFlash(0x80000, 2), (std::vector<uint8_t>{0x0F, 0xF0}));
    // Programming only clears bits: writing over unerased bytes ANDs them.
    const uint8_t b[16] = {0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(writeBlock(0x40000, b), 0u);
    EXPECT_EQ(dev->ProcessorFlash(0x80000, 2), (std::vector<uint8_t>{0x00, 0xF0}));

    Write(REG_COMMAND, dcam::Control(CONTROL_FLASH_ERASE));
    Write(REG_COMMAND, dcam::FlashRead());
    zos::Sleep(10);
    // A processor started from a flash without its image delivers nothing.
    Write(REG_COMMAND, dcam::Control(CONTROL_PROC_ON));
    EXPECT_FALSE(dev->ProcessorConfigured());
    Write(REG_COMMAND, dcam::Control(CONTROL_PROC_OFF));
    EXPECT_NE(Read(REG_COMMAND) & 0xFF, 0xFFu);  // still erasing
    zos::Sleep(3000);
    EXPECT_EQ(Command(dcam::FlashRead()) & 0xFF, 0xFFu);

    // Write and read back through the read pointer.
    EXPECT_EQ(writeBlock(0x60000, a), 0u);
    Write(REG_COMMAND, dcam::FlashAddrHigh(0x60000));
    Write(REG_COMMAND, dcam::FlashAddrLow(0x60000));
    Write(REG_COMMAND, dcam::FlashReadStart());
    for (int i = 0; i < 8; ++i) {
        const uint32_t r = Command(dcam::FlashRead());
        EXPECT_EQ(dcam::ReplyFlashFirst(r), a[2 * i]);
        EXPECT_EQ(dcam::ReplyFlashSecond(r), a[2 * i + 1]);
    }
    EXPECT_EQ(Command(dcam::FlashStatus()), 0u);

    // Faults: block error code, failing status, flipped read-back, endless erase.
    dev->FlashBlockError(0x42);
    EXPECT_EQ((writeBlock(0x100, a) >> 16) & 0xFF, 0x42u);
    dev->FlashBlockError(0);
    dev->FlashStatusFails(true);
    EXPECT_FALSE(dcam::ReplyFlashStatusGood(Command(dcam::FlashStatus())));
    dev->FlashStatusFails(false);
    dev->FlipReadBackBytes(1);
    Write(REG_COMMAND, dcam::FlashAddrLow(0));
    Write(REG_COMMAND, dcam::FlashAddrHigh(0x60000));
    Write(REG_COMMAND, dcam::FlashAddrLow(0));
    Write(REG_COMMAND, dcam::FlashReadStart());
    EXPECT_EQ(dcam::ReplyFlashFirst(Command(dcam::FlashRead())), uint8_t(~a[0]));
    dev->FlashEraseNeverFinishes(true);
    Write(REG_COMMAND, dcam::Control(CONTROL_FLASH_ERASE));
    zos::Sleep(30000);
    EXPECT_NE(Command(dcam::FlashRead()) & 0xFF, 0xFFu);

    // Without flash access nothing is programmed and the block reports an error.
    dev->FlashEraseNeverFinishes(false);
    zos::Sleep(3000);
    Write(REG_COMMAND, dcam::Control(CONTROL_FLASH_OFF));
    EXPECT_NE((writeBlock(0x200, a) >> 16) & 0xFF, 0u);
    EXPECT_EQ(dev->ProcessorFlash(0x400, 1)[0], 0xFF);
}

TEST_F(Registers, FlashStoreSectorEraseNeedsBothGuardsInOrder) {
    const uint32_t flags = Read(BADPIX_FLAGS);
    const uint32_t sector = dcam::SectorAddress(FLASH_USER, 2);
    Write(sector, 0x12345678);
    EXPECT_EQ(Read(sector), 0x12345678u);
    // Second guard alone is just a write (it only clears bits).
    Write(sector, FLASH_ERASE_WORDS[1]);
    EXPECT_EQ(Read(sector), 0x12345678u & FLASH_ERASE_WORDS[1]);
    // Both in order erase the sector; the flags word is not clobbered.
    Write(BADPIX_FLAGS, FLASH_ERASE_WORDS[0]);
    Write(sector, FLASH_ERASE_WORDS[1]);
    EXPECT_EQ(Read(BADPIX_FLAGS), flags);
    for (uint32_t a = sector; a < sector + FLASH_SECTOR_BYTES; a += 4) ASSERT_EQ(Read(a), FLASH_ERASED);
    // Writes during the erase time are lost.
    Write(sector, 0x11111111);
    EXPECT_EQ(Read(sector), FLASH_ERASED);
    zos::Sleep(FLASH_ERASE_WAIT_MS);
    Write(sector, 0x11111111);
    EXPECT_EQ(Read(sector), 0x11111111u);
    // Neighbouring sectors keep their contents.
    EXPECT_NE(Read(FLASH_CALIB), FLASH_ERASED);
}

TEST_F(Registers, RomHeadersAreCrcChecked) {
    EXPECT_TRUE(dev->RomCrcValid());
    const uint32_t header = Read(ROM_BUS_INFO);
    const uint32_t serial = 0x0777 | 0x80000;
    Write(ROM_BUS_INFO_END, serial);
    EXPECT_FALSE(dev->RomCrcValid());
    // A header with a stale CRC is refused and left as it was.
    EXPECT_GT(cam->WriteQuadlet(ROM_BUS_INFO, header), 0);
    EXPECT_EQ(Read(ROM_BUS_INFO), header);
    const uint32_t info[4] = {Read(0xF0000404), Read(0xF0000408), Read(0xF000040C), Read(0xF0000410)};
    Write(ROM_BUS_INFO, (header & 0xFFFF0000u) | ConfigRomCrc(info, 4));
    const uint32_t leafHeader = Read(ROM_UNIQUE_LEAF);
    Write(ROM_UNIQUE_LEAF_END, serial);
    const uint32_t leaf[2] = {Read(0xF000042C), Read(0xF0000430)};
    Write(ROM_UNIQUE_LEAF, (leafHeader & 0xFFFF0000u) | ConfigRomCrc(leaf, 2));
    EXPECT_TRUE(dev->RomCrcValid());
    // The new identity is what the driver reports from now on.
    LARGE_INTEGER id;
    cam->GetCameraUniqueID(&id);
    EXPECT_EQ(dcam::ByteReverse(id.u.LowPart), serial);
    EXPECT_EQ(dev->ChipId().substr(11), "80777");
    // The rest of the ROM is read-only.
    EXPECT_GT(cam->WriteQuadlet(0xF0000414, 1), 0);
}

TEST_F(Registers, InjectedTransactionFaultsAndTheIidcSpace) {
    dev->FailReadAt(REG_KOBU);
    uint32_t v = 0x1234;
    EXPECT_GT(cam->ReadQuadlet(REG_KOBU, &v), 0);
    EXPECT_EQ(v, 0x1234u);
    dev->FailReadAt(REG_KOBU, false);
    EXPECT_EQ(cam->ReadQuadlet(REG_KOBU, &v), 0);
    dev->FailWriteAt(REG_COMMAND);
    EXPECT_GT(cam->WriteQuadlet(REG_COMMAND, KOBU_PROBE), 0);
    EXPECT_TRUE(dev->CommandTrace().empty());
    // Unmapped addresses fail; the IIDC registers answer.
    EXPECT_GT(cam->ReadQuadlet(0xF0E00000, &v), 0);
    cam->GetCameraControl(FEATURE_GAIN)->SetValue(77);
    EXPECT_EQ(Read(DCAM_BASE + 0x800 + 4 * FEATURE_GAIN) & 0xFFF, 77u);
    Write(DCAM_BASE + DCAM_INITIALIZE, DCAM_INITIALIZE_BIT);
    EXPECT_NE(dev->Feature(FEATURE_GAIN).value, 77);
}

TEST(Config, DescriptionFile) {
    const std::string text =
        "# a bus of every kind\n"
        "head color processor id=0123\n"
        "head mono noprocessor fw=0x5ff\n"
        "head bggr inverted\n"
        "pair-left serial=0456\n"
        "pair-right serial=0456 mono\n"
        "fixed serial=2201\n"
        "fixed serial=2202\n"
        "foreign\n"
        "node \"OSTREL (broken\"   # malformed\n";
    std::string err;
    ASSERT_TRUE(SimBus::instance().Configure(text, &err)) << err;
    SimBus& bus = SimBus::instance();
    ASSERT_EQ(bus.Count(), 9);
    EXPECT_TRUE(bus.Device(0).Config().processor);
    EXPECT_EQ(bus.Device(1).Config().phase, BayerPhase::Mono);
    EXPECT_EQ(bus.Device(1).Config().fwVersion, 0x5FFu);
    EXPECT_EQ(bus.Device(2).Config().phase, BayerPhase::BGGR);
    EXPECT_EQ(bus.Device(3).ChipId().substr(11), "30456");
    EXPECT_EQ(bus.Device(4).ChipId().substr(11), "50456");
    EXPECT_EQ(bus.Device(6).ChipId().substr(11), "12202");
    EXPECT_EQ(bus.Device(8).Description(), "OSTREL (broken");

    ASSERT_TRUE(bus.Configure("bus absent\n", &err));
    EXPECT_FALSE(bus.BusPresent());
    struct {
        const char* text;
        const char* error;
    } bad[] = {{"head id=12345\n", "line 1"}, {"\nwidget\n", "line 2"}, {"head sparkle\n", "sparkle"},
               {"node \"open\n", "quote"}, {"bus maybe\n", "bus"}};
    for (auto& b : bad) {
        EXPECT_FALSE(bus.Configure(b.text, &err)) << b.text;
        EXPECT_NE(err.find(b.error), std::string::npos) << err;
    }
    EXPECT_FALSE(bus.BusPresent());  // a refused file changes nothing

    zeltest::TempDir tmp;
    const std::string path = tmp.Path("sim1394_bus.txt");
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("head mono\nforeign\n", f);
    std::fclose(f);
    ASSERT_TRUE(bus.ConfigureFile(path, &err)) << err;
    EXPECT_TRUE(bus.BusPresent());
    EXPECT_EQ(bus.Count(), 2);
    std::remove(path.c_str());
    EXPECT_FALSE(bus.ConfigureFile(path, &err));
    EXPECT_NE(err.find(path), std::string::npos);
    bus.Clear();
}

}  // namespace
