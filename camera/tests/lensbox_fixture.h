// Shared fixture of the library tests: virtual time, an empty simulated bus,
// and the library's log lines captured.
#pragma once
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "1394Camera.h"
#include "Lensbox.h"
#include "clock.h"
#include "dcam_protocol.h"
#include "lensbox_testing.h"
#include "settings_math.h"
#include "sim_bus.h"

// The clock of the whole process (the platform layer is one shared
// library); Install switches between virtual and real time inside a test.
class EverywhereClock {
public:
    explicit EverywhereClock(zos::Clock* c) { Install(c); }
    ~EverywhereClock() { Install(nullptr); }
    static void Install(zos::Clock* c) { zos::setClock(c); }
};

class LensboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim().Clear();
        logLines().clear();
        dcamDebug = &LensboxTest::Capture;
    }
    void TearDown() override {
        CloseBus();
        dcamShutdownForTests();
        dcamDebug = nullptr;
        sim().Clear();
    }

    static sim1394::SimBus& sim() { return sim1394::SimBus::instance(); }
    static std::vector<std::string>& logLines() {
        static std::vector<std::string> lines;
        return lines;
    }
    static void Capture(const char* line) {
        std::lock_guard<std::mutex> g(logMutex());
        logLines().push_back(line);
    }
    static std::mutex& logMutex() {
        static std::mutex m;
        return m;
    }
    static bool Logged(const std::string& line) {
        std::lock_guard<std::mutex> g(logMutex());
        for (const std::string& l : logLines())
            if (l == line) return true;
        return false;
    }
    static int LogIndex(const std::string& line) {
        std::lock_guard<std::mutex> g(logMutex());
        for (size_t i = 0; i < logLines().size(); ++i)
            if (logLines()[i] == line) return static_cast<int>(i);
        return -1;
    }

    // A bus over the current simulated nodes and its camera at index i.
    MSW_Lensbox* Open(int i = 0) {
        if (!bus) bus = new MSW_dSystem();
        return static_cast<MSW_Lensbox*>(bus->InitCamera(i));
    }
    // Renders one frame of the device's current format, so that the costly
    // first render (ray maps) is not paid while virtual time runs.
    static void Warm(sim1394::SimDevice& dev) {
        std::vector<uint8_t> buf(1280 * 960 * 3);
        dev.Render(buf.data(), static_cast<uint32_t>(buf.size()), 0);
    }
    void CloseBus() {
        delete bus;
        bus = nullptr;
    }

    zos::ManualClock clock{1000};
    EverywhereClock scoped{&clock};
    MSW_dSystem* bus = nullptr;

public:
    ~LensboxTest() override { delete bus; }
};
