// The 1394 grabber end to end over the simulated bus: the default colour head
// with its stereo processor, opened by index and by serial number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clock.h"
#include "hopper.h"
#include "lensbox_testing.h"
#include "sim_bus.h"
#include "zelHLMAcquireVideo.h"

namespace {

std::vector<std::string> gLog;
void collect(const char* line) { gLog.push_back(line); }

class LiveHead : public ::testing::Test {
protected:
    void SetUp() override {
        dcamShutdownForTests();
        sim1394::SimBus::instance().ConfigureDefault();
        gLog.clear();
        capDebug = collect;
    }
    void TearDown() override {
        capDebug = nullptr;
        dcamShutdownForTests();
    }
};

std::string allLines() {
    std::string s;
    for (const auto& l : gLog) s += l + "\n";
    return s;
}

bool logged(const std::string& line) {
    for (const auto& l : gLog)
        if (l == line) return true;
    return false;
}

}  // namespace

TEST_F(LiveHead, OpensByIndexAndSerialAndDeliversAlternatingSets) {
    zelVideoImages* v = getVideoObject();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Enumerate(), 1);
    ASSERT_TRUE(v->Open(0)) << v->errorText;
    auto* g = static_cast<zelHLMAcquireVideo*>(v);
    EXPECT_TRUE(logged("[Open] Stereo processing on camera, mode 3"));
    EXPECT_EQ(v->procMode, PROC_MODE_RECTIFIED);
    EXPECT_TRUE(v->rectifiedOnDevice);
    EXPECT_TRUE(v->colorCapable);
    EXPECT_EQ(g->leftIndex, 0);
    EXPECT_EQ(g->rightIndex, -1);

    ASSERT_TRUE(v->SetProcMode(PROC_MODE_NONE));
    ASSERT_TRUE(v->SetSize(320, 240));
    ASSERT_TRUE(v->Start()) << v->errorText << allLines();
    uchar* planes[3];
    for (int i = 0; i < 3; ++i) {
        zelStereoImage* f = v->GetImage(400);
        ASSERT_NE(f, nullptr) << "frame " << i;
        planes[i] = f->left;
        EXPECT_TRUE(f->haveImages);
    }
    EXPECT_NE(planes[0], planes[1]);
    EXPECT_EQ(planes[0], planes[2]);
    EXPECT_TRUE(v->Stop());
    EXPECT_EQ(v->GetImage(0), nullptr);
    EXPECT_TRUE(v->Close());

    zelVideoImages* s = getVideoObject();
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->Open("0123")) << s->errorText;
    EXPECT_TRUE(s->Close());
}
