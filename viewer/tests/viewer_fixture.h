// Test fixture of the viewer: a scripted, recording video source, scripted
// dialogs, a manual clock, and a whole viewer started with hidden windows.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "clock.h"
#include "zel.h"

// A video source that hands out a scripted sequence of frames and NULLs and
// records the calls the viewer makes.
class FakeVideo : public zelVideoImages {
public:
    FakeVideo();

    // Frame size of the frames handed out (the planes hold a ramp).
    void SetFrameSize(int w, int h);
    // Next GetImage results: true a frame, false NULL. When the script is
    // empty GetImage returns a frame when `endless`, else NULL.
    std::deque<bool> script;
    bool endless = true;

    int frameMs = 0;          // each frame takes this long (on the clock in use)
    bool openResult = true;
    bool startResult = true;
    bool checkResult = true;
    bool rectResult = true;
    bool deviceSaveResult = true;
    int enumerateResult = 0;
    std::vector<std::string> names;

    // The calls in order, e.g. "Start", "GetImage(400)", "Stop".
    std::vector<std::string> log;
    std::string Calls() const;   // log joined with ","
    int Count(const std::string& call) const;

    using zelVideoImages::Open;
    bool Open(int index) override;
    bool Close() override;
    bool Start() override;
    bool Stop() override;
    bool CheckParams() override;
    zelStereoImage* GetImage(int timeout) override;
    int Enumerate() override;
    char** DeviceIDs() override;
    bool SetCapture(int mode) override;
    bool SetColor(bool left, bool right) override;
    bool SetSize(int w, int h) override;
    bool SetFrameDiv(int d) override;
    bool SetRate(int r) override;
    bool SetProcMode(proc_mode_type mode) override;
    bool SetRect(bool on) override;
    bool ReadParams() override;
    bool SaveParams() override;
    using zelVideoImages::ReadParams;
    using zelVideoImages::SaveParams;

    zelStereoImage frame;

private:
    std::vector<uchar> left_, right_;
    std::vector<char*> nameList_;
};

// Dialog answers scripted by the tests.
struct ScriptedDialogs {
    std::deque<std::string> files;   // chooser answers; "" = cancel
    std::vector<std::string> chooserCalls;   // "message|pattern|start"
    int choiceAnswer = 0;
    int choiceCalls = 0;
};
ScriptedDialogs& scriptedDialogs();

// A viewer started with a FakeVideo, hidden windows and a manual clock.
class ViewerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Starts the viewer; tests that need enumeration results set them first.
    void Start(bool show = false);

    // Text of the status line.
    std::string StatusText() const;
    // The debug window's whole text.
    std::string DebugText() const;
    // Makes the current source the fake, input Video, as an opened device does.
    void UseVideo();

    FakeVideo* video = nullptr;
    zos::ManualClock clock{0};
    zos::ScopedClock* scoped = nullptr;
    bool started = false;
};

// A temporary folder removed at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
};

bool FileExists(const std::string& path);

// Each file that includes this header reports, before main, which copy of
// this header it was compiled from (its modification time, as the compiler
// saw it) and the sizes it sees for the fixture's classes; a test program
// whose files disagree with viewer_fixture.cpp stops at once with a message
// naming the file. Such a program reads the fake's fields at offsets nobody
// writes (a test clears one log and reads another). It happens when an object
// was compiled from a copy of this header that was being edited while the
// build ran: the object's time stamp is then newer than the header's, and make
// never rebuilds it.
void noteFixtureLayout(const char* file, const char* headerStamp, size_t fakeVideo, size_t viewerTest,
                       size_t dialogs);
namespace {
[[maybe_unused]] const char* viewerFixtureHeaderStamp() { return __TIMESTAMP__; }
[[maybe_unused]] const bool viewerFixtureLayoutNoted =
    (noteFixtureLayout(__BASE_FILE__, viewerFixtureHeaderStamp(), sizeof(FakeVideo), sizeof(ViewerTest),
                       sizeof(ScriptedDialogs)),
     true);
}  // namespace
