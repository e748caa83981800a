/*
 * Puts a fake video source and canned dialog answers behind a real viewer, so that tests can drive
 * its callbacks without a device or a user. SetUp resets the shared state and creates the fake,
 * which a test may still adjust before Start. Start hands it to viewerStartup through pendingVideo
 * and giveVideo, since the plugin hook takes no argument. From then on the viewer's calls land in
 * the fake's log, and its file and choice dialogs are answered from scriptedDialogs(). TearDown
 * ends the viewer before it deletes the fake.
 */
#include "viewer_fixture.h"

#include <FL/Fl.H>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "dialogs.h"
#include "file_names.h"
#include "startup.h"
#include "video_buffer.h"
#include "viewer_state.h"
#include "viewer_ui.h"

// Sanitizer builds: see lsan.supp.
extern "C" const char* __lsan_default_options() { return "suppressions=" VIEWER_LSAN_SUPPRESSIONS; }

FakeVideo::FakeVideo() { SetFrameSize(64, 48); }

void FakeVideo::SetFrameSize(int w, int h) {
    left_.assign(size_t(w) * h, 0);
    right_.assign(size_t(w) * h, 0);
    // Both ramps wrap at 251, and the right one runs 7 ahead: right_[0] is 7, the same as
    // left_[7], and right_[244] is 0 again.
    for (size_t i = 0; i < left_.size(); i++) {
        left_[i] = uchar(i % 251);
        right_[i] = uchar((i + 7) % 251);
    }
    frame.ip.width = frame.ip.windowWidth = w;
    frame.ip.height = frame.ip.windowHeight = h;
    frame.SetImages(left_.data(), right_.data(), nullptr, nullptr);
    frame.haveImages = true;
    ip.width = w;
    ip.height = h;
}

std::string FakeVideo::Calls() const {
    std::string s;
    for (const std::string& c : log) s += (s.empty() ? "" : ",") + c;
    return s;
}

// Compares whole log entries, arguments included, so "Open" does not match a logged "Open(0)".
int FakeVideo::Count(const std::string& call) const {
    int n = 0;
    for (const std::string& c : log) n += c == call;
    return n;
}

bool FakeVideo::Open(int index) {
    log.push_back("Open(" + std::to_string(index) + ")");
    // The doubled sign leaves a literal %s in errorText. Code that passed this text on as a printf
    // format would look for an argument that is not there.
    if (!openResult) std::snprintf(errorText, sizeof errorText, "no device %%s here");
    opened = openResult;
    return openResult;
}
bool FakeVideo::Close() {
    log.push_back("Close");
    zelVideoImages::Close();  // as the grabbers do: a recording ends with its source
    return true;
}
bool FakeVideo::Start() {
    log.push_back("Start");
    return startResult;
}
bool FakeVideo::Stop() {
    log.push_back("Stop");
    return true;
}
bool FakeVideo::CheckParams() {
    log.push_back("CheckParams");
    return checkResult;
}
zelStereoImage* FakeVideo::GetImage(int timeout) {
    log.push_back("GetImage(" + std::to_string(timeout) + ")");
    // The time passes before the result is known, so a NULL takes as long as a frame.
    if (frameMs > 0) zos::Sleep(uint32_t(frameMs));
    bool give = endless;
    if (!script.empty()) {
        // A script entry overrides endless and is used up by the call. With script {false, true}
        // and endless false, the calls give NULL, the frame, then NULL from there on.
        give = script.front();
        script.pop_front();
    }
    if (!give) return nullptr;
    // Each call returns the same member object, so whatever the viewer set on it last time has to
    // be reset here. The fake keeps ownership of it.
    frame.haveImages = true;
    frame.haveDisparity = false;
    frame.dp = dp;
    if (!deviceDisparity.empty()) frame.SetDisparity(deviceDisparity.data());
    return &frame;
}
int FakeVideo::Enumerate() {
    log.push_back("Enumerate");
    nameList_.clear();
    // These pointers lead into the strings of names, so after a change to names they hold good
    // only once Enumerate has run again.
    for (std::string& n : names) nameList_.push_back(n.data());
    nameList_.push_back(nullptr);
    return enumerateResult;
}
// NULL before the first Enumerate; after one that found no names, a list holding just the closing
// null.
char** FakeVideo::DeviceIDs() { return nameList_.empty() ? nullptr : nameList_.data(); }
bool FakeVideo::SetCapture(int mode) {
    log.push_back("SetCapture(" + std::to_string(mode) + ")");
    return true;
}
bool FakeVideo::SetColor(bool l, bool r) {
    log.push_back(std::string("SetColor(") + (l ? "1" : "0") + "," + (r ? "1" : "0") + ")");
    // As the 1394 grabber: the right colour needs the left one.
    colorLeft = l;
    colorRight = l && r;
    return true;
}
bool FakeVideo::SetSize(int w, int h) {
    log.push_back("SetSize(" + std::to_string(w) + "," + std::to_string(h) + ")");
    return true;
}
bool FakeVideo::SetFrameDiv(int d) {
    log.push_back("SetFrameDiv(" + std::to_string(d) + ")");
    return true;
}
bool FakeVideo::SetRate(int r) {
    log.push_back("SetRate(" + std::to_string(r) + ")");
    return true;
}
bool FakeVideo::SetProcMode(proc_mode_type mode) {
    log.push_back("SetProcMode(" + std::to_string(int(mode)) + ")");
    return true;
}
bool FakeVideo::SetRect(bool on) {
    log.push_back(std::string("SetRect(") + (on ? "1" : "0") + ")");
    // Switching off returns false whatever rectResult says.
    return on && rectResult;
}
bool FakeVideo::ReadParams() {
    log.push_back("ReadParams()");
    return true;
}
bool FakeVideo::SaveParams() {
    log.push_back("SaveParams()");
    return deviceSaveResult;
}

ScriptedDialogs& scriptedDialogs() {
    static ScriptedDialogs d;
    return d;
}

namespace {

FakeVideo* pendingVideo = nullptr;
zelVideoImages* giveVideo() { return pendingVideo; }
// Nothing to release here, because TearDown deletes the fake.
void closeVideo() {}
void setHook(zelDebugHook) {}

const char* scriptedChooser(const char* message, const char* pattern, const char* start, int) {
    ScriptedDialogs& d = scriptedDialogs();
    d.chooserCalls.push_back(std::string(message) + "|" + pattern + "|" + (start ? start : "(null)"));
    // Static so that the returned pointer outlives the call; the next answer overwrites it. An
    // empty queue and an empty answer both come back as a cancel, and the call is recorded either
    // way.
    static std::string answer;
    if (d.files.empty()) return nullptr;
    answer = d.files.front();
    d.files.pop_front();
    return answer.empty() ? nullptr : answer.c_str();
}
int scriptedChoice(const char*, const char*, const char*, const char*) {
    scriptedDialogs().choiceCalls++;
    return scriptedDialogs().choiceAnswer;
}
void scriptedAlert(const char*) {}
int scriptedAsk(const char*) { return 0; }

}  // namespace

void ViewerTest::SetUp() {
    scriptedDialogs() = ScriptedDialogs{};
    viewerDialogs() = ViewerDialogs{scriptedChooser, scriptedChoice, scriptedAlert, scriptedAsk};
    resetViewerState();
    resetFileNames();
    video = new FakeVideo();
    scoped = new zos::ScopedClock(&clock);
}

void ViewerTest::Start(bool show) {
    pendingVideo = video;
    ViewerPlugin plugin;
    plugin.getVideoObject = giveVideo;
    plugin.closeVideoObject = closeVideo;
    plugin.setDebugHook = setHook;
    plugin.ident = "Null Interface";
    // A failed assertion leaves only this function, with started still false, so TearDown then
    // skips viewerTeardown.
    ASSERT_TRUE(viewerStartup(plugin, show));
    started = true;
    // Drops the calls made during start-up, so a test's log begins with its own actions.
    video->log.clear();
}

void ViewerTest::TearDown() {
    if (started) viewerTeardown();
    // Lets FLTK finish pending events and widget deletions while the fake still exists.
    Fl::check();
    delete video;
    delete scoped;
    resetViewerDialogs();
}

std::string ViewerTest::StatusText() const {
    return mainUI && mainUI->statusOutput->value() ? mainUI->statusOutput->value() : "";
}

std::string ViewerTest::DebugText() const {
    if (!debugWindow) return "";
    char* text = debugWindow->textBuffer->text();
    std::string s(text ? text : "");
    // The text buffer returns a malloc'ed copy that the caller must free.
    free(text);
    return s;
}

void ViewerTest::UseVideo() {
    // Sets the state directly without Open or Start, so nothing is added to the fake's log.
    currentSource = video;
    inputKind = INPUT_VIDEO;
    acqState = ACQ_SINGLE;
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }
