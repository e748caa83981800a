// The video buffer: recording, the ring's edges, stepping, resizing and
// playback order.
#include "callbacks.h"
#include "main_loop.h"
#include "video_buffer.h"
#include "viewer_fixture.h"
#include "viewer_state.h"
#include "viewer_ui.h"

namespace {

// Starts each test with the video source running in continuous mode, so that one frameStep()
// delivers one frame.
class BufferTest : public ViewerTest {
protected:
    void SetUp() override {
        ViewerTest::SetUp();
        Start();
        UseVideo();
        acqState = ACQ_CONTINUOUS;
    }
    // Sets the button before calling its callback, as a click would. Recording goes on from
    // position 0, so n frames land in slots 1 to n and the count becomes n + 1.
    void Record(int frames) {
        mainUI->recordButton->value(1);
        cb_Record(mainUI->recordButton, nullptr);
        for (int i = 0; i < frames; i++) frameStep();
    }
    // Slot the next playback step shows.
    int NextShownSlot() {
        // The slot is found by comparing pointers; -1 means the image on screen belongs to no slot
        // of the ring.
        frameStep();
        for (int i = 0; i < bufferSize; i++)
            if (bufferImages[i] == currentImage) return i;
        return -1;
    }
    // Single mode with no grab pending: a step moves on once a test or a callback sets grabCount
    // to 1.
    void PlayBuffer() {
        inputKind = INPUT_BUFFER;
        acqState = ACQ_SINGLE;
        grabCount = 0;
    }
};

TEST_F(BufferTest, RingFillsAndStopsRecording) {
    // The ring has 200 slots. 199 frames go to slots 1 to 199, so the ring is full but recording
    // is still on; the next frame is what switches it off.
    Record(199);
    EXPECT_EQ(bufferCount, 200);   // slot 0 keeps its image from before
    EXPECT_EQ(bufferPos, 199);
    EXPECT_TRUE(bufferRecord);
    frameStep();   // the 200th frame finds the ring full
    EXPECT_EQ(bufferCount, 200);
    EXPECT_EQ(bufferPos, 199);
    EXPECT_FALSE(bufferRecord);
    EXPECT_EQ(mainUI->recordButton->value(), 0);
    EXPECT_EQ(mainUI->bufferFillSlider->value(), 200);
    EXPECT_TRUE(mainUI->clearButton->active());
}

TEST_F(BufferTest, OnlyVideoInputIsRecorded) {
    inputKind = INPUT_FILE;
    mainUI->recordButton->value(1);
    cb_Record(mainUI->recordButton, nullptr);
    EXPECT_FALSE(bufferRecord);
    EXPECT_EQ(mainUI->recordButton->value(), 0);
    // Sets the flag past the button's own check, to show that the frame step also looks at the
    // input kind before it stores.
    bufferRecord = true;   // left on from an earlier video input
    for (int i = 0; i < 3; i++) frameStep();
    EXPECT_EQ(bufferCount, 0);
}

TEST_F(BufferTest, ClearStopsRecording) {
    Record(5);
    cb_Clear(mainUI->clearButton, nullptr);
    EXPECT_EQ(bufferCount, 0);
    EXPECT_EQ(bufferPos, 0);
    EXPECT_FALSE(bufferRecord);
    EXPECT_EQ(mainUI->recordButton->value(), 0);
    EXPECT_FALSE(mainUI->clearButton->active());
    Record(2);
    EXPECT_EQ(bufferCount, 3);
}

TEST_F(BufferTest, CurrentFrameSteps) {
    Record(9);   // 10 frames
    ASSERT_EQ(bufferCount, 10);
    PlayBuffer();
    // Values outside 0 to 9 wrap around the ten recorded frames: -1 shows slot 9 and 10 shows slot
    // 0.
    const struct {
        int value, slot;
    } cases[] = {{-1, 9}, {0, 0}, {3, 3}, {9, 9}, {10, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        mainUI->currentFrameCounter->value(c.value);
        cb_CurrentFrame(mainUI->currentFrameCounter, nullptr);
        EXPECT_EQ(grabCount, 1);
        EXPECT_EQ(NextShownSlot(), c.slot);
    }
}

TEST_F(BufferTest, PlaybackOrderAfterRecording) {
    Record(3);   // slots 1..3, count 4
    PlayBuffer();
    // Playback advances before it shows, so position 0 gives slot 1 first; after slot 3, the last
    // of four, it returns to 0.
    bufferPos = 0;
    acqState = ACQ_CONTINUOUS;
    std::vector<int> shown;
    for (int i = 0; i < 6; i++) shown.push_back(NextShownSlot());
    EXPECT_EQ(shown, (std::vector<int>{1, 2, 3, 0, 1, 2}));
}

TEST_F(BufferTest, ResizeKeepsCountWithinTheRing) {
    Record(9);
    PlayBuffer();
    // One step from position 6 shows slot 7, which the shrink to five slots then releases while it
    // is on screen.
    bufferPos = 6;
    grabCount = 1;
    frameStep();   // slot 7 on screen
    ASSERT_EQ(currentImage, bufferImages[7]);
    mainUI->bufferSizeCounter->value(5);
    cb_BufferSize(mainUI->bufferSizeCounter, nullptr);
    EXPECT_EQ(bufferSize, 5);
    EXPECT_EQ(bufferCount, 5);
    EXPECT_EQ(bufferPos, 0);
    EXPECT_EQ(grabCount, 1);
    EXPECT_EQ(bufferImages[5], nullptr);
    EXPECT_EQ(currentImage, nullptr);   // its slot was released
    // A size of 0 is raised to 1, which also cuts the count to 1. Growing to 100 allocates slots
    // again but brings no frames back, so the count stays 1.
    mainUI->bufferSizeCounter->value(0);
    cb_BufferSize(mainUI->bufferSizeCounter, nullptr);
    EXPECT_EQ(bufferSize, 1);
    mainUI->bufferSizeCounter->value(100);
    cb_BufferSize(mainUI->bufferSizeCounter, nullptr);
    EXPECT_EQ(bufferSize, 100);
    EXPECT_NE(bufferImages[99], nullptr);
    EXPECT_EQ(bufferCount, 1);
}

TEST_F(BufferTest, BufferFramesGetTheCurrentCalibration) {
    Record(2);
    PlayBuffer();
    // Changed after recording, so the frame can get this value during playback and not from the
    // time it was stored.
    video->GetSP()->Tx = -120.0;
    grabCount = 1;
    frameStep();
    ASSERT_NE(currentImage, nullptr);
    EXPECT_DOUBLE_EQ(currentImage->sp.Tx, -120.0);
}

}  // namespace
