// Test fixture of the viewer: a scripted, recording video source, scripted
// dialogs, a manual clock, and a whole viewer started with hidden windows.
#pragma once
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "clock.h"
#include "temp_dir.h"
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
    // When not empty, every frame carries this plane as its disparity, as
    // frames from a head with its own stereo processor do.
    std::vector<short> deviceDisparity;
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

using zeltest::TempDir;

bool FileExists(const std::string& path);

