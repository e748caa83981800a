// What a new user does with the sample data: load the BMP pairs and step
// through them with Stereo on, load the stream, record it into the buffer,
// play the buffer back and store a frame.
#include "callbacks.h"
#include "main_loop.h"
#include "sample_pairs.h"
#include "video_buffer.h"
#include "viewer_fixture.h"
#include "viewer_state.h"
#include "viewer_ui.h"

namespace {

class UserFlowTest : public ViewerTest {
protected:
    void SetUp() override {
        ViewerTest::SetUp();
        SampleScene scene;
        scene.background = 6;
        scene.box = 20;
        for (int i = 0; i < 4; i++) {
            char base[32];
            std::snprintf(base, sizeof base, "sample%03d", i);
            scene.frame = i;
            ASSERT_TRUE(writeStereoPair(tmp.Path(base), scene));
        }
        ASSERT_TRUE(writeStereoStream(tmp.Path("sample.kpf"), scene, 6));
        Start();
    }
    void Choose(const std::string& name) { scriptedDialogs().files.push_back(name); }
    void Press(Fl_Light_Button* b, bool on) {
        b->value(on);
        b->do_callback();
    }
    TempDir tmp;
};

TEST_F(UserFlowTest, PairsStreamBufferAndStore) {
    // Pairs, Stereo, continuous through the sequence until it ends.
    Choose(tmp.Path("sample000-L.bmp"));
    cb_LoadImages(mainUI->menuBar, nullptr);
    selectChoiceItem(mainUI->functionChoice, 1);
    mainUI->functionChoice->do_callback();
    Press(mainUI->continuousButton, true);
    ASSERT_EQ(acqState, ACQ_CONTINUOUS);
    int frames = 0;
    while (acqState == ACQ_CONTINUOUS && frames < 10) {
        frameStep();
        if (currentImage) {
            EXPECT_TRUE(currentImage->haveDisparity);
            frames++;
        }
    }
    EXPECT_EQ(frames, 4);
    EXPECT_EQ(inputKind, INPUT_NONE);   // the sequence ended

    // The stream, recorded into the ring while it plays.
    Choose(tmp.Path("sample.kpf"));
    cb_LoadStream(mainUI->menuBar, nullptr);
    ASSERT_EQ(currentSource, streamSource);
    Press(mainUI->continuousButton, true);
    ASSERT_EQ(acqState, ACQ_CONTINUOUS) << StatusText();
    updateBuffer();
    ASSERT_TRUE(mainUI->recordButton->active());
    Press(mainUI->recordButton, true);
    for (int i = 0; i < 4; i++) frameStep();
    EXPECT_EQ(bufferCount, 5);
    Press(mainUI->continuousButton, false);

    // Playback of the ring, then the frame on screen stored as a pair.
    selectChoiceItem(mainUI->inputChoice, 2);
    mainUI->inputChoice->do_callback();
    ASSERT_EQ(inputKind, INPUT_BUFFER);
    Press(mainUI->continuousButton, true);
    frameStep();
    frameStep();
    EXPECT_EQ(currentImage, bufferImages[2]);
    EXPECT_TRUE(currentImage->haveDisparity);
    Press(mainUI->freezeButton, true);
    EXPECT_EQ(acqState, ACQ_FREEZE);
    Choose(tmp.Path("kept005-L.bmp"));
    cb_Store(mainUI->menuBar, (void*)"BMP");
    EXPECT_EQ(StatusText(), "Files written");
    EXPECT_TRUE(FileExists(tmp.Path("kept005-L.bmp")));
    EXPECT_TRUE(FileExists(tmp.Path("kept005-R.bmp")));
}

}  // namespace
