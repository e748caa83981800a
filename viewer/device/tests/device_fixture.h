// Virtual time, a simulated bus with one stereo head, the camera object
// over it, and the procedures' lines collected.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Lensbox.h"
#include "clock.h"
#include "dcam_protocol.h"
#include "device_io.h"
#include "lensbox_testing.h"
#include "sim_bus.h"

// Gives each test a cleared simulated bus, a manual clock and an empty log. A test has to call
// Open before device() or CountCommands, since both go through device_, which is null until then.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        zos::setClock(&clock_);
        sim().Clear();
        lines().clear();
        io.log = &DeviceTest::Collect;
    }
    void TearDown() override {
        // The bus object goes first, while the simulated device behind it still exists; the manual
        // clock is detached last.
        delete bus_;
        bus_ = nullptr;
        dcamShutdownForTests();
        sim().Clear();
        zos::setClock(nullptr);
    }

    static sim1394::SimBus& sim() { return sim1394::SimBus::instance(); }

    // Adds the device and opens its camera object.
    Lensbox* Open(const sim1394::DeviceConfig& c) {
        device_ = &sim().Add(c);
        bus_ = new MSW_dSystem;
        Lensbox* cam = bus_->InitCamera(0);
        EXPECT_NE(cam, nullptr);
        return cam;
    }
    sim1394::SimDevice& device() { return *device_; }

    static std::vector<std::string>& lines() {
        static std::vector<std::string> l;
        return l;
    }
    // Static, so it has no fixture object to write to; the lines therefore live in a static list
    // that SetUp has to empty.
    static void Collect(const char* line) { lines().push_back(line); }
    static bool Logged(const std::string& line) {
        return std::find(lines().begin(), lines().end(), line) != lines().end();
    }
    // The top byte of a command word names the command: 0x12345678 counts for commandByte 0x12.
    int CountCommands(uint32_t commandByte) const {
        int n = 0;
        for (uint32_t w : device_->CommandTrace())
            if ((w >> 24) == commandByte) ++n;
        return n;
    }

    DeviceIo io;
    zos::ManualClock clock_{1000};
    MSW_dSystem* bus_ = nullptr;
    sim1394::SimDevice* device_ = nullptr;
};
