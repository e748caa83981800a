// The viewer over a real build of the grabber plug-in: start-up through the
// plug-in's exports, Input "Video", a single grab and continuous capture.
// Built once against the null grabber and once against the 1394 grabber on
// the simulated bus.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <string>

#include "callbacks.h"
#include "clock.h"
#include "dialogs.h"
#include "file_names.h"
#include "hopper.h"
#include "main_loop.h"
#include "startup.h"
#include "video_buffer.h"
#include "viewer_state.h"
#include "viewer_ui.h"

namespace {

void setHook(zelDebugHook hook) { capDebug = hook; }

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetViewerState();
        resetFileNames();
        ViewerPlugin p;
        p.getVideoObject = getVideoObject;
        p.closeVideoObject = closeVideoObject;
        p.setDebugHook = setHook;
        p.ident = zelVideoIdent;
        ASSERT_TRUE(viewerStartup(p, false));
    }
    void TearDown() override {
        // The program keeps its video object to the end; a test frees it.
        zelVideoImages* video = videoObject;
        if (video) video->Close();
        capDebug = nullptr;
        viewerTeardown();
        delete video;
    }
    std::string StatusText() const { return mainUI->statusOutput->value(); }
    bool IsNullBuild() const { return std::string(zelVideoIdent).rfind("HLM", 0) != 0; }
    void ChooseInput(int item) {
        selectChoiceItem(mainUI->inputChoice, item);
        mainUI->inputChoice->do_callback();
    }
};

TEST_F(PluginTest, InputVideo) {
    ChooseInput(1);
    if (IsNullBuild()) {
        EXPECT_EQ(StatusText(), "Open [0] error: No video interface");
        EXPECT_EQ(inputKind, INPUT_NONE);
        return;
    }
    ASSERT_EQ(inputKind, INPUT_VIDEO) << StatusText();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The simulated camera delivers in real time, and the grabber waits a
    // fixed 500 ms for a frame: too short for a sanitizer build.
    GTEST_SKIP() << "live frames need a plain build";
#endif
    grabCount = 1;
    frameStep();
    ASSERT_NE(currentImage, nullptr) << StatusText();
    EXPECT_TRUE(currentImage->haveImages);
    // Continuous capture records into the ring.
    mainUI->continuousButton->value(1);
    cb_Continuous(mainUI->continuousButton, nullptr);
    ASSERT_EQ(acqState, ACQ_CONTINUOUS) << StatusText();
    mainUI->recordButton->value(1);
    cb_Record(mainUI->recordButton, nullptr);
    for (int i = 0; i < 5; i++) frameStep();
    EXPECT_EQ(bufferCount, 6);
    mainUI->continuousButton->value(0);
    cb_Continuous(mainUI->continuousButton, nullptr);
    EXPECT_EQ(acqState, ACQ_SINGLE);
    // And plays it back.
    ChooseInput(2);
    EXPECT_EQ(inputKind, INPUT_BUFFER);
    grabCount = 1;
    frameStep();
    EXPECT_EQ(currentImage, bufferImages[1]);
}

}  // namespace
