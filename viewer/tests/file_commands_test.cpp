// File commands: names, choosers, loads with their fall-back, stores that
// report only what the engine wrote, the buffer round trip, parameters and
// streams.
#include <FL/Fl.H>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "acquisition.h"
#include "callbacks.h"
#include "file_commands.h"
#include "file_names.h"
#include "main_loop.h"
#include "sample_pairs.h"
#include "video_buffer.h"
#include "viewer_fixture.h"
#include "viewer_state.h"
#include "viewer_ui.h"

namespace {

// The successor drops the side suffix and extension and counts up the last three digits, so
// pair017-L.bmp gives pair018. 999 goes round to 000 and still counts as valid, while a
// four-letter stem without digits comes back unchanged. Stems of three characters or fewer are
// refused, and nextNameValid must agree with the return value.
TEST(FileNames, NextSequenceName) {
    const struct {
        const char* name;
        bool ok;
        const char* next;
    } cases[] = {{"pair017-L.bmp", true, "pair018"}, {"pair019", true, "pair020"},
                 {"pair999", true, "pair000"},       {"pair", true, "pair"},
                 {"a.bmp", false, nullptr},          {"abc", false, nullptr},
                 {"/x.bmp", false, nullptr},         {"d/run009-R.bmp", true, "d/run010"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nextSequenceName(c.name), c.ok);
        EXPECT_EQ(nextNameValid, c.ok);
        if (c.ok) {
            EXPECT_STREQ(nextName, c.next);
        }
    }
    char out[kNameLength];
    // Both calls yield a name; the result tells a caller whether the number went round, so it can
    // stop before reaching earlier files.
    EXPECT_EQ(sequenceSuccessor("x999", out, sizeof out), Successor::Wrapped);
    EXPECT_EQ(sequenceSuccessor("x998", out, sizeof out), Successor::Next);
}

TEST(FileNames, BufferBaseAndParameterNames) {
    // A stem that ends in three digits is kept as the first name of the sequence. Otherwise 000 is
    // added: take05 has two digits and becomes take05000, and shot-R first loses its suffix. The
    // three-letter run keeps just its first letter, giving r000, and one or two letters are
    // refused.
    const struct {
        const char* name;
        const char* base;   // nullptr: refused
    } bases[] = {{"run.bmp", "r000"},     {"take05", "take05000"}, {"take005", "take005"},
                 {"pair017-L.bmp", "pair017"}, {"shot-R", "shot000"}, {"x.bmp", nullptr},
                 {"/x.bmp", nullptr},     {"dir/ab.bmp", nullptr},  {"", nullptr}};
    for (const auto& b : bases) {
        SCOPED_TRACE(b.name);
        char out[kNameLength] = "";
        EXPECT_EQ(bufferBaseName(b.name, out, sizeof out), b.base != nullptr);
        if (b.base) {
            EXPECT_STREQ(out, b.base);
        }
    }
    // The extension .ini is added behind another extension, not put in its place, so cal.txt
    // becomes cal.txt.ini; a name that already ends in .ini stays as it is.
    const char* params[][2] = {{"cal.txt", "cal.txt.ini"}, {"cal.ini", "cal.ini"}, {"ab", ".ini"}};
    for (const auto& p : params) {
        char out[kNameLength];
        parameterFileName(p[0], out, sizeof out);
        EXPECT_STREQ(out, p[1]);
    }
}

// A name that does not fit is refused whole, never cut into another name.
TEST(FileNames, NamesPastTheLimitAreRefusedNotCut) {
    // The directory part is 6 + 230 + 1 = 237 characters long. With 255 as the longest name
    // accepted, 18 characters remain for the file name; the cases below sit on both sides of that
    // edge. For example, calibration.txt makes 252 characters, and .ini would take it to 256.
    const std::string dir = "/data/" + std::string(230, 'd') + "/";
    struct {
        std::string chosen;
        bool ok;
    } params[] = {
        {"/data/" + std::string(238, 'd') + "/calib-final.ini", false},  // 260 characters
        {dir + "calibration.txt", false},                     // fits, but not with ".ini"
        {dir + std::string(255 - 4 - dir.size(), 'c') + ".ini", true},
        {dir + std::string(255 - 4 - dir.size(), 'c'), true}, // exactly 255 with ".ini"
        {dir + std::string(256 - 4 - dir.size(), 'c'), false},
    };
    for (const auto& p : params) {
        SCOPED_TRACE(p.chosen.size());
        // The old text shows that a refusal empties the output instead of leaving an earlier name
        // in it.
        char out[kNameLength] = "stale";
        EXPECT_EQ(parameterFileName(p.chosen.c_str(), out, sizeof out), p.ok);
        if (p.ok) {
            EXPECT_EQ(std::string(out).size(), 255u);
        } else {
            EXPECT_STREQ(out, "");
        }
    }
    char small[8];
    // cal.txt.ini needs 12 bytes with its terminating null, and the buffer has 8.
    EXPECT_FALSE(parameterFileName("cal.txt", small, sizeof small));  // 11 characters

    char out[kNameLength] = "stale";
    // 237 + 15 + 3 makes exactly 255 characters. The successor of 009 has the same length, so it
    // still fits, with its digits at positions 252 to 254.
    const std::string numbered = dir + std::string(255 - dir.size() - 3, 'n') + "009";
    EXPECT_EQ(sequenceSuccessor(numbered.c_str(), out, sizeof out), Successor::Next);
    EXPECT_EQ(std::string(out).substr(252), "010");
    // The extra digit makes the stem 256 characters long, so the name is too long even after
    // -L.bmp is dropped.
    const std::string tooLong = numbered + "1-L.bmp";
    EXPECT_EQ(sequenceSuccessor(tooLong.c_str(), out, sizeof out), Successor::TooLong);
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(nextSequenceName(tooLong.c_str()));
    EXPECT_FALSE(nextNameValid);
    // pair018 has 7 characters and needs 8 bytes with the null; the size passed is 7, one short,
    // although the array itself would hold it.
    EXPECT_EQ(sequenceSuccessor("pair017", small, 7), Successor::TooLong);
    // The added 000 counts towards the limit: 237 + 16 + 3 = 256 is refused, and 237 + 15 + 3 =
    // 255 is accepted.
    EXPECT_FALSE(bufferBaseName((dir + std::string(30, 'r') + ".bmp").c_str(), out, sizeof out));
    EXPECT_FALSE(bufferBaseName((dir + std::string(16, 'r')).c_str(), out, sizeof out));  // + "000"
    EXPECT_TRUE(bufferBaseName((dir + std::string(15, 'r')).c_str(), out, sizeof out));
}

// Runs the menu callbacks on a started viewer, with the file chooser scripted. Choose() queues the
// next answer, so it has to come before the callback that opens the chooser; an empty name stands
// for a cancelled dialog.
class FileCommandTest : public ViewerTest {
protected:
    void SetUp() override {
        ViewerTest::SetUp();
        Start();
    }
    void Choose(const std::string& name) { scriptedDialogs().files.push_back(name); }
    // Loads base-L.bmp as the current pair and shows it.
    void LoadPair(const std::string& base) {
        // Just the left file is named; the command finds the right one itself. The load alone does
        // not put the pair on screen, hence the step after it.
        Choose(base + "-L.bmp");
        cb_LoadImages(mainUI->menuBar, nullptr);
        frameStep();
    }
    Fl_Widget* bar() { return mainUI->menuBar; }
    TempDir tmp;
};

// The start directory goes to the chooser once. The second call passes none, logged as (null),
// although ZELDIR is still set.
TEST_F(FileCommandTest, ChooserStartsInZeldirData) {
    setenv("ZELDIR", "D:/stereo", 1);
    Choose("");
    cb_LoadImages(bar(), nullptr);
    Choose("");
    cb_LoadImages(bar(), nullptr);
    // Removed before the first ASSERT, which would leave the test on failure and let the variable
    // reach later tests.
    unsetenv("ZELDIR");
    ASSERT_EQ(scriptedDialogs().chooserCalls.size(), 2u);
    EXPECT_EQ(scriptedDialogs().chooserCalls[0], "Load BMP files|{*.bmp}|D:/stereo/data");
    EXPECT_EQ(scriptedDialogs().chooserCalls[1], "Load BMP files|{*.bmp}|(null)");
    EXPECT_NE(DebugText().find("[File] Dirname: D:/stereo/data"), std::string::npos);
}

TEST_F(FileCommandTest, LoadPairShowsItAtTheNextStep) {
    ASSERT_TRUE(writeStereoPair(tmp.Path("pair000"), 64, 48, 4, 0));
    LoadPair(tmp.Path("pair000"));
    EXPECT_EQ(inputKind, INPUT_FILE);
    EXPECT_EQ(currentSource, fileSource);
    EXPECT_STREQ(chosenItemText(mainUI->inputChoice), "File");
    EXPECT_TRUE(mainUI->continuousButton->active());
    EXPECT_FALSE(mainUI->sizeChoice->active());
    ASSERT_NE(currentImage, nullptr);
    EXPECT_EQ(currentImage->ip.width, 64);
    EXPECT_TRUE(currentImage->haveImages);
}

TEST_F(FileCommandTest, FailedLoadFallsBackToNone) {
    // Starts from running video, so the test sees the failed load close that source and end
    // continuous mode, not just keep an idle viewer idle.
    UseVideo();
    acqState = ACQ_CONTINUOUS;
    Choose(tmp.Path("missing-L.bmp"));
    cb_LoadImages(bar(), nullptr);
    EXPECT_EQ(inputKind, INPUT_NONE);
    EXPECT_EQ(acqState, ACQ_SINGLE);
    EXPECT_EQ(currentSource, nullptr);
    EXPECT_EQ(StatusText(), std::string(fileSource->errorText));
    EXPECT_EQ(video->Count("Close"), 1);
    // Twenty steps without a source must add nothing to the log; a message for each step would
    // make it grow without end.
    const size_t log = DebugText().size();
    for (int i = 0; i < 20; i++) frameStep();
    EXPECT_EQ(DebugText().size(), log);
}

TEST_F(FileCommandTest, StoresReportWhatWasWritten) {
    // No frame is loaded yet. A cancelled chooser, a disparity store and an image store each have
    // to report their own reason.
    Choose("");
    cb_Store(bar(), (void*)"BMP");
    EXPECT_EQ(StatusText(), "Images not stored");
    Choose(tmp.Path("d.txt"));
    cb_Store(bar(), (void*)"Disparity");
    EXPECT_EQ(StatusText(), "No 3D data!");
    Choose(tmp.Path("none.bmp"));
    cb_Store(bar(), (void*)"BMP");
    EXPECT_EQ(StatusText(), "No images, did not write file");

    ASSERT_TRUE(writeStereoPair(tmp.Path("src000"), 64, 48, 4, 0));
    LoadPair(tmp.Path("src000"));
    Choose(tmp.Path("pair017-L.bmp"));
    cb_Store(bar(), (void*)"BMP");
    EXPECT_EQ(StatusText(), "Files written");
    EXPECT_TRUE(FileExists(tmp.Path("pair017-L.bmp")));
    EXPECT_TRUE(FileExists(tmp.Path("pair017-R.bmp")));
    // The next chooser proposes the next number.
    Choose("");
    // The store of pair017 leaves pair018 as the proposal, without side suffix or extension.
    cb_Store(bar(), (void*)"BMP");
    EXPECT_EQ(scriptedDialogs().chooserCalls.back(),
              "Store current images to file|{*.bmp}|" + tmp.Path("pair018"));

    // The name itself is valid and a pair is loaded, so the missing directory is what makes each
    // kind of store fail; the status must not claim success.
    const std::string nowhere = tmp.Path("no/such/dir/x017.bmp");
    for (const char* kind : {"BMP", "Disparity", "Disparity BMP", "3D"}) {
        SCOPED_TRACE(kind);
        Choose(nowhere);
        cb_Store(bar(), (void*)kind);
        EXPECT_EQ(StatusText(), "Couldn't write " + nowhere);
    }
    Choose(tmp.Path("disp.txt"));
    cb_Store(bar(), (void*)"Disparity");
    EXPECT_EQ(StatusText(), "Disparity image stored");
    EXPECT_TRUE(FileExists(tmp.Path("disp.txt")));
}

TEST_F(FileCommandTest, FramesPastTheSizeRuleStoreNothing) {
    // As large as the frame buffer, but wider than any frame.
    std::vector<uchar> wide(5120 * 240, 90);
    // 5120 * 240 and 1280 * 960 are both 1228800 pixels, so a check of the pixel count alone would
    // let this pair through. The width has to be checked on its own.
    ASSERT_GT(zelWriteImageBMP(tmp.Path("wide-L.bmp").c_str(), wide.data(), 5120, 240), 0);
    ASSERT_GT(zelWriteImageBMP(tmp.Path("wide-R.bmp").c_str(), wide.data(), 5120, 240), 0);
    LoadPair(tmp.Path("wide"));
    EXPECT_NE(StatusText().find("5120 x 240 is outside the largest frame, 1280 x 960"),
              std::string::npos)
        << StatusText();
    EXPECT_EQ(currentImage, nullptr);
    for (const char* kind : {"3D", "WRL"}) {
        Choose(tmp.Path(std::string("wide.") + kind));
        cb_Store(bar(), (void*)kind);
        EXPECT_EQ(StatusText(), "No 3D data!");
    }

    // A frame that claims a size past the rule, whatever brought it here.
    ASSERT_TRUE(writeStereoPair(tmp.Path("src000"), 64, 48, 4, 0));
    LoadPair(tmp.Path("src000"));
    ASSERT_NE(currentImage, nullptr);
    // With both flags cleared, the store has to compute its data afresh. The size fields now claim
    // 5120 x 240 while the arrays were made for 64 x 48, so the refusal must come before the
    // pixels are read.
    currentImage->haveDisparity = currentImage->have3D = false;
    currentImage->ip.width = 5120;
    currentImage->ip.height = 240;
    for (const char* kind : {"3D", "WRL"}) {
        SCOPED_TRACE(kind);
        Choose(tmp.Path("big.txt"));
        cb_Store(bar(), (void*)kind);
        // rfind with position 0 tests for a prefix, leaving the rest of the message open.
        EXPECT_EQ(StatusText().rfind("No 3D data: image size 5120 x 240", 0), 0u) << StatusText();
        EXPECT_FALSE(currentImage->have3D);
    }
    Choose(tmp.Path("big.txt"));
    cb_Store(bar(), (void*)"Disparity");
    EXPECT_EQ(StatusText(), "No disparity data!");
    // The 3D, WRL and disparity stores above were all given this name, and none of them may leave
    // a file behind, not even an empty one.
    EXPECT_FALSE(FileExists(tmp.Path("big.txt")));
}

TEST_F(FileCommandTest, RecordingReplacesTheChosenFileOnlyWhenClosed) {
    const std::string name = tmp.Path("rec.kpf");
    { std::ofstream(name, std::ios::binary) << "older recording"; }
    auto contents = [&] {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::vector<uchar> pair(640 * 480 * 2, 7);
    // Each round records into a file that already has content and closes it by another route, so
    // both routes are checked for finishing the recording.
    for (int round = 0; round < 2; ++round) {
        Choose(name);
        cb_StoreStream(bar(), nullptr);
        ASSERT_EQ(StatusText(), "Opened streaming file " + name);
        // Opening the stream must leave the chosen file untouched, so that a recording that is
        // never finished does not cost the user the older one.
        EXPECT_EQ(contents(), "older recording");
        for (int on = 0; on < 2; ++on) {  // "Stream" on and off twice into one file
            mainUI->streamButton->value(1);
            cb_Stream(mainUI->streamButton, nullptr);
            // One frame for each time the button is on, two in all. Switching it off pauses the
            // recording without closing the file, so the old content is still there afterwards.
            ASSERT_GT(zelWriteStreamImage(1, pair.data(), 640, 480, videoObject->streamAux), 0);
            mainUI->streamButton->value(0);
            cb_Stream(mainUI->streamButton, nullptr);
            EXPECT_EQ(contents(), "older recording");
        }
        // Closed by an Input change the first time, by exit the second.
        if (round == 0) {
            selectChoiceItem(mainUI->inputChoice, 0);
            mainUI->inputChoice->do_callback();
        } else {
            requestExit();
        }
        // Reading the file back proves that it was completed: it opens as a stream and yields both
        // frames before GetImage returns null.
        zelStreamImages src;
        ASSERT_TRUE(src.Open(name.c_str())) << round << ": " << src.errorText;
        int frames = 0;
        while (src.GetImage(0)) ++frames;
        EXPECT_EQ(frames, 2) << round;
        { std::ofstream(name, std::ios::binary) << "older recording"; }
    }
}

// Frames for the buffer, straight into the ring.
void fillRing(FakeVideo* video, int frames) {
    inputKind = INPUT_VIDEO;
    currentSource = video;
    // Sets the state directly instead of going through the Record button. Starting from position
    // -1, three frames fill slots 0 to 2 and the count is 3, without the extra slot that recording
    // from position 0 counts.
    bufferRecord = true;
    acqState = ACQ_CONTINUOUS;
    bufferPos = -1;   // the first recorded frame goes to slot 0
    for (int i = 0; i < frames; i++) frameStep();
    acqState = ACQ_SINGLE;
}

TEST_F(FileCommandTest, BufferStoreThenLoadRoundTrip) {
    fillRing(video, 3);
    ASSERT_EQ(bufferCount, 3);
    // run.bmp gives the base r000, so three frames become r000, r001 and r002. The status names
    // r003, the number after the last file written.
    Choose(tmp.Path("run.bmp"));
    cb_Store(bar(), (void*)"buffer");
    EXPECT_EQ(StatusText(), "Wrote 3 files at " + tmp.Path("r003"));
    for (const char* n : {"r000-L.bmp", "r001-R.bmp", "r002-L.bmp"})
        EXPECT_TRUE(FileExists(tmp.Path(n))) << n;
    EXPECT_FALSE(FileExists(tmp.Path("r003-L.bmp")));
    // The next chooser proposes the next free name of the sequence.
    Choose("");
    cb_Store(bar(), (void*)"buffer");
    EXPECT_EQ(scriptedDialogs().chooserCalls.back(), "Store current images to file|{*.bmp}|" + tmp.Path("r003"));

    cb_Clear(mainUI->clearButton, nullptr);
    // The load follows the numbers from r000 until a file is missing, here r003. It then switches
    // the input to the buffer in single mode with one grab pending, which lets the next step show
    // slot 0.
    Choose(tmp.Path("r000-L.bmp"));
    cb_LoadVideoBuffer(bar(), nullptr);
    EXPECT_EQ(bufferCount, 3);
    EXPECT_EQ(inputKind, INPUT_BUFFER);
    EXPECT_EQ(acqState, ACQ_SINGLE);
    EXPECT_EQ(grabCount, 1);
    EXPECT_EQ(StatusText(), "3 file(s) read: " + tmp.dir());
    EXPECT_STREQ(chosenItemText(mainUI->inputChoice), "Buffer");
    frameStep();   // playback starts with slot 0
    EXPECT_EQ(currentImage, bufferImages[0]);
    EXPECT_EQ(currentImage->ip.width, 64);
}

TEST_F(FileCommandTest, BufferLoadStopsAtTheRingSize) {
    for (int i = 0; i < 5; i++) {
        char base[32];
        std::snprintf(base, sizeof base, "seq%03d", i);
        ASSERT_TRUE(writeStereoPair(tmp.Path(base), 32, 24, 2, i));
    }
    // Five pairs are on disk but the ring has three slots, so the load has to end at the ring's
    // size and not at the last file.
    mainUI->bufferSizeCounter->value(3);
    cb_BufferSize(mainUI->bufferSizeCounter, nullptr);
    ASSERT_EQ(bufferSize, 3);
    Choose(tmp.Path("seq000-L.bmp"));
    cb_LoadVideoBuffer(bar(), nullptr);
    EXPECT_EQ(bufferCount, 3);
}

// A buffer load keeps the interface alive; what would re-enter it is refused.
TEST_F(FileCommandTest, CommandsWaitForARunningBufferLoad) {
    for (int i = 0; i < 12; i++) {
        char base[32];
        std::snprintf(base, sizeof base, "long%03d", i);
        ASSERT_TRUE(writeStereoPair(tmp.Path(base), 32, 24, 2, i));
    }
    // The timeout callback is a lambda without captures, as a plain function pointer requires, so
    // it reports through a static. The reset below keeps a repeated run of the test from seeing
    // the old value.
    static bool fired;
    fired = false;
    // Due at once, the timeout runs the first time the load lets FLTK handle events. That puts a
    // resize, a second load and a clear in the middle of the running load.
    Fl::add_timeout(0.0, [](void*) {
        fired = true;
        mainUI->bufferSizeCounter->value(1);
        cb_BufferSize(mainUI->bufferSizeCounter, nullptr);
        cb_LoadImages(mainUI->menuBar, nullptr);
        cb_Clear(mainUI->clearButton, nullptr);
    });
    Choose(tmp.Path("long000-L.bmp"));
    Choose(tmp.Path("long005-L.bmp"));   // would be taken by a re-entered load
    cb_LoadVideoBuffer(bar(), nullptr);
    ASSERT_TRUE(fired);
    // The size is still the default 200 and all twelve pairs are in, so neither the resize nor the
    // clear took effect. The name left in the queue shows that the second load did not open a
    // chooser.
    EXPECT_EQ(bufferSize, 200);
    EXPECT_EQ(bufferCount, 12);
    EXPECT_EQ(scriptedDialogs().files.size(), 1u);
    EXPECT_NE(DebugText().find("Busy"), std::string::npos);
    EXPECT_FALSE(commandRunning);
}

TEST_F(FileCommandTest, BufferStoreNeverWrapsOntoEarlierFiles) {
    fillRing(video, 3);
    // Three frames starting at 998 need 998, 999 and a third number that would go round to 000.
    // The store writes the first two, stops there and reports the wrap instead of a full success.
    Choose(tmp.Path("x998"));
    cb_Store(bar(), (void*)"buffer");
    EXPECT_TRUE(FileExists(tmp.Path("x998-L.bmp")));
    EXPECT_TRUE(FileExists(tmp.Path("x999-L.bmp")));
    EXPECT_FALSE(FileExists(tmp.Path("x000-L.bmp")));
    EXPECT_NE(StatusText().find("wrap"), std::string::npos);
    EXPECT_EQ(StatusText().find("Wrote"), std::string::npos);
    Choose("");
    cb_Store(bar(), (void*)"buffer");
    EXPECT_EQ(scriptedDialogs().chooserCalls.back().find("x000"), std::string::npos) << "no wrapped name proposed";
}

TEST_F(FileCommandTest, BufferStoreRefusesNamesWithoutABase) {
    fillRing(video, 2);
    // The stem ab is too short to give a base; without the refusal, the files would be named by
    // their number alone.
    Choose(tmp.Path("ab.bmp"));
    cb_Store(bar(), (void*)"buffer");
    EXPECT_EQ(StatusText().find("Wrote"), std::string::npos);
    EXPECT_FALSE(FileExists(tmp.Path("000-L.bmp")));
    // This name does give a base, r000, so the failure comes from writing into a missing directory
    // and is reported as such.
    Choose(tmp.Path("no/dir/run.bmp"));
    cb_Store(bar(), (void*)"buffer");
    EXPECT_NE(StatusText().find("Couldn't write"), std::string::npos);
}

// Continuous saving writes one numbered file per window and new frame; a
// frozen frame is not saved again.
TEST_F(FileCommandTest, ContinuousSavingOfNewFramesOnly) {
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Continuous saving writes to the working directory, so the test moves into its temporary one
    // and goes back before the checks.
    ASSERT_EQ(chdir(tmp.dir().c_str()), 0);
    // The command is a toggle: this call turns saving on and the second one turns it off.
    cb_StoreContinuous(bar(), nullptr);
    EXPECT_NE(DebugText().find("Turning on continuous saving"), std::string::npos);
    UseVideo();
    acqState = ACQ_CONTINUOUS;
    frameStep();
    frameStep();
    // Two continuous steps have written numbers 00000 and 00001. The frozen step, and the later
    // one after saving is turned off, must not produce 00002.
    acqState = ACQ_FREEZE;
    frameStep();
    cb_StoreContinuous(bar(), nullptr);
    acqState = ACQ_CONTINUOUS;
    frameStep();
    EXPECT_NE(DebugText().find("Turning off continuous saving"), std::string::npos);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_TRUE(FileExists(tmp.Path("zel-image-left-00000.bmp")));
    EXPECT_TRUE(FileExists(tmp.Path("zel-image-right-00001.bmp")));
    EXPECT_FALSE(FileExists(tmp.Path("zel-image-left-00002.bmp")));
}

TEST_F(FileCommandTest, ParametersFilesAndDevice) {
    const std::string cal = tmp.Path("cal.txt");
    Choose(cal);
    cb_StoreParameters(bar(), nullptr);
    EXPECT_EQ(StatusText(), cal + ".ini written");
    EXPECT_TRUE(FileExists(cal + ".ini"));
    Choose(tmp.Path("no/dir/cal.ini"));
    cb_StoreParameters(bar(), nullptr);
    EXPECT_EQ(StatusText(), "Couldn't write " + tmp.Path("no/dir/cal.ini"));

    Choose(cal + ".ini");
    cb_LoadParameters(bar(), nullptr);
    EXPECT_EQ(StatusText(), cal + ".ini read");
    // During continuous acquisition both loading from a file and reading from the device are
    // refused, with the same message.
    acqState = ACQ_CONTINUOUS;
    Choose(cal + ".ini");
    cb_LoadParameters(bar(), nullptr);
    EXPECT_EQ(StatusText(), "Can't change parameters during processing");
    cb_DownloadFromDevice(bar(), nullptr);
    EXPECT_EQ(StatusText(), "Can't change parameters during processing");
    acqState = ACQ_SINGLE;
    // The log is emptied so that Calls() holds just what this command does: a single read from the
    // device.
    video->log.clear();
    cb_DownloadFromDevice(bar(), nullptr);
    EXPECT_EQ(video->Calls(), "ReadParams()");

    // Answers 0 and 1 must leave the device alone; 2 is the one that writes. The count is checked
    // after both refusals, so a write by either would show.
    for (int answer : {0, 1}) {
        scriptedDialogs().choiceAnswer = answer;
        cb_UploadToDevice(bar(), nullptr);
    }
    EXPECT_EQ(video->Count("SaveParams()"), 0);
    scriptedDialogs().choiceAnswer = 2;
    cb_UploadToDevice(bar(), nullptr);
    EXPECT_EQ(video->Count("SaveParams()"), 1);
    EXPECT_EQ(StatusText(), "Parameters written to device");
    // The device now reports a failed save, which has to reach the status line instead of the
    // success message.
    video->deviceSaveResult = false;
    cb_UploadToDevice(bar(), nullptr);
    EXPECT_EQ(StatusText(), "Couldn't write parameters to device");
}

TEST_F(FileCommandTest, StreamLoadAndCounter) {
    const std::string name = tmp.Path("walk.kpf");
    ASSERT_GE(zelStreamFile(name.c_str(), 32, 24, 12, 0), 0);
    std::vector<uchar> pair(32 * 24 * 2);
    for (int f = 0; f < 12; f++) {
        // The bytes depend on the frame number, so the frames differ; the largest value, 11 * 10 +
        // 6 = 116, fits in a uchar.
        for (size_t i = 0; i < pair.size(); i++) pair[i] = uchar(f * 10 + i % 7);
        ASSERT_GE(zelWriteStreamImage(1, pair.data(), 32, 24, nullptr), 0);
    }
    // The engine's stream is closed before the viewer opens the file, so that the recording is
    // complete when it is read.
    zelStreamClose();
    Choose(name);
    cb_LoadStream(bar(), nullptr);
    ASSERT_EQ(currentSource, streamSource);
    EXPECT_EQ(inputKind, INPUT_VIDEO);
    EXPECT_TRUE(mainUI->streamCounter->active());
    // Each round asks for one frame, so ten rounds reach frame 10 of 12 and stay clear of the end
    // of the stream.
    for (int i = 0; i < 10; i++) {
        grabCount = 1;
        frameStep();
    }
    ASSERT_EQ(streamSource->frameNum, 10);
    EXPECT_EQ(mainUI->streamCounter->value(), 10);
    // The step after the callback shows frame 5 itself, not the one after it. No grabCount is set
    // here, so the callback has to request the frame.
    mainUI->streamCounter->value(5);
    cb_StreamCounter(mainUI->streamCounter, nullptr);
    frameStep();
    EXPECT_EQ(streamSource->frameNum, 5);
    // Stream frames count from 1, so 0 is raised to 1 both in the widget and in the frame shown
    // next.
    mainUI->streamCounter->value(0);
    cb_StreamCounter(mainUI->streamCounter, nullptr);
    EXPECT_EQ(mainUI->streamCounter->value(), 1);
    frameStep();
    EXPECT_EQ(streamSource->frameNum, 1);

    Choose(tmp.Path("no/dir/out.kpf"));
    cb_StoreStream(bar(), nullptr);
    // Compares the start of the message; the reason after the dash is left open. With no file
    // open, the Stream button must stay inactive.
    EXPECT_EQ(StatusText().rfind("Can't open streaming file " + tmp.Path("no/dir/out.kpf") + " - ", 0),
              0u);
    EXPECT_FALSE(mainUI->streamButton->active());
}

}  // namespace
