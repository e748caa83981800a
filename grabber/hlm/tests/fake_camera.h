// A scripted camera and bus for the grabber's decision tables: every call is
// logged, frames come from a queue, and failures can be set per operation.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "Lensbox.h"
#include "dcam_protocol.h"

// Test settings are plain public fields: set the flags and capabilities before the call they
// should affect, then inspect calls and writes afterwards.
class FakeCamera : public Lensbox {
public:
    FakeCamera() {
        initialized = true;
        colorImager = true;
        balanceOnCamera = false;
        imagerType = 3;
    }
    std::vector<std::string> calls;
    std::vector<uint32_t> writes;      // words written to REG_COMMAND
    // Each flag is the result its operation reports. Start, Stop, SetFormat, SetProcMode,
    // SaveLocalParams and ReadQuadlet log themselves before looking at it, so a failed attempt
    // still shows in calls.
    bool startOk = true, stopOk = true, formatOk = true, procOk = true, writeOk = true,
         readOk = true, saveOk = true;
    // Follows Start and Stop, and GetImage delivers nothing while it is false.
    bool streaming = false;
    dISIZE size = dISIZE_640x480;
    dITYPE type = dITYPE_YUV422;
    dISPEED speed = dISPEED_30;
    uint32_t readValue = 0x1234;
    std::string calib;                  // device calibration text, empty: none
    struct Frame {
        std::vector<uchar> bytes;
        uint32_t tick;
    };
    std::deque<Frame> frames;
    // Owns the bytes of the frame handed out last; the pointer from GetImage points in here.
    std::vector<uchar> current;
    int getImageCalls = 0;
    int lastTimeout = -1;

    // The format attribute counts the implicit this as argument 1, hence 2 and 3. Lines are cut at
    // 159 characters.
    void log(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        char b[160];
        va_list a;
        va_start(a, fmt);
        vsnprintf(b, sizeof b, fmt, a);
        va_end(a);
        calls.push_back(b);
    }
    // Counts the calls that begin with prefix, so "SetFormat 0 1" also counts "SetFormat 0 1 2 1
    // 1", and "SetGamma" counts both of its settings.
    int count(const std::string& prefix) const {
        int n = 0;
        for (const auto& c : calls) n += c.rfind(prefix, 0) == 0;
        return n;
    }

    bool Start() override { log("Start"); streaming = startOk; return startOk; }
    // A failed Stop leaves the camera streaming, whereas a failed Start leaves it not streaming.
    bool Stop() override { log("Stop"); if (stopOk) streaming = false; return stopOk; }
    bool Reset() override { return true; }
    int Index() override { return 0; }
    bool SetSync(int) override { return true; }
    // The logged numbers are size, type, speed, divisor and raw. A refused format keeps the
    // previous size, type and speed.
    bool SetFormat(dISIZE s, dITYPE t, dISPEED sp, int div, bool raw) override {
        log("SetFormat %d %d %d %d %d", s, t, sp, div, raw);
        if (!formatOk) return false;
        size = s;
        type = t;
        speed = sp;
        return true;
    }
    dISIZE Size() override { return size; }
    dITYPE Type() override { return type; }
    dISPEED Speed() override { return speed; }
    void SetExposure(int p, bool a) override { log("SetExposure %d %d", p, a); }
    void SetGain(int p, bool a) override { log("SetGain %d %d", p, a); }
    void SetBrightness(int p, bool a) override { log("SetBrightness %d %d", p, a); }
    void SetWhiteBalance(int a, int b, bool au) override { log("SetWhiteBalance %d %d %d", a, b, au); }
    void SetSaturation(int p) override { log("SetSaturation %d", p); }
    void SetGamma(bool on) override { log("SetGamma %d", on); }
    void SetSharpness(int p) override { log("SetSharpness %d", p); }
    void SetYOffset(int a, int b) override { log("SetYOffset %d %d", a, b); }
    void SetXOffset(int x) override { log("SetXOffset %d", x); }
    void SetBlackLevel(int, int) override {}
    bool SaveLocalParams() override { log("SaveLocalParams"); return saveOk; }
    // Text that does not fit is cut to length - 1 characters plus the terminator, and the call
    // still succeeds.
    bool GetCalib(char* buffer, int length) override {
        if (calib.empty() || length <= 0) return false;
        std::snprintf(buffer, length, "%s", calib.c_str());
        return true;
    }
    // Takes exactly length characters and does not look for a terminator, so text must hold that
    // many.
    bool SetCalib(const char* text, int length) override {
        calib.assign(text, length);
        return true;
    }
    bool GetUser(char*, int) override { return false; }
    bool SetUser(const char*, int) override { return false; }
    bool SetProcMode(proc_mode_type m) override {
        log("SetProcMode %d", m);
        if (procOk) procMode = m;
        return procOk;
    }
    // Both thresholds succeed only on a camera with kobuPresent set.
    bool SetConfThresh(int v) override { log("SetConfThresh %d", v); return kobuPresent; }
    bool SetUniqThresh(int v) override { log("SetUniqThresh %d", v); return kobuPresent; }
    // Never waits: the timeout is only recorded, and an empty queue fails at once.
    bool GetImage(uchar** image, int timeoutMs, int*, uint32_t* time) override {
        ++getImageCalls;
        lastTimeout = timeoutMs;
        if (!streaming || frames.empty()) return false;
        // The bytes move into current before the queue entry is popped, so the returned pointer
        // stays good until the next successful GetImage replaces them.
        current = std::move(frames.front().bytes);
        if (time) *time = frames.front().tick;
        frames.pop_front();
        if (image) *image = current.data();
        return true;
    }
    bool ReadyImage(int) override { return false; }
    void FlushImages() override {}
    // Every address reads as readValue, and *v is left alone on failure.
    bool ReadQuadlet(uint32_t a, uint32_t* v) override {
        log("Read %08x", a);
        if (!readOk) return false;
        *v = readValue;
        return true;
    }
    bool WriteQuadlet(uint32_t a, uint32_t v) override {
        // The word is recorded even when writeOk is false; writes to other addresses leave no
        // trace.
        if (a == REG_COMMAND) writes.push_back(v);
        return writeOk;
    }
    void Push(std::vector<uchar> bytes, uint32_t tick) { frames.push_back({std::move(bytes), tick}); }
};

// Owns its cameras and deletes them in the destructor, so a camera given to Add must come from new
// and nobody else may delete it. InitCamera hands out the same object on each call for an index.
class FakeBus : public dSystem {
public:
    std::vector<std::string> names;
    std::vector<FakeCamera*> cameras;
    std::vector<char*> ptrs;
    std::vector<int> inits;
    bool failInit = false;
    ~FakeBus() override {
        for (auto* c : cameras) delete c;
    }
    void Add(const std::string& name, FakeCamera* cam = nullptr) {
        names.push_back(name);
        cameras.push_back(cam ? cam : new FakeCamera);
        // Rebuilt in full because growing names can move the strings and leave old pointers
        // dangling. The closing null ends the list and is not counted by NumCameras.
        ptrs.clear();
        for (auto& n : names) ptrs.push_back(const_cast<char*>(n.c_str()));
        ptrs.push_back(nullptr);
    }
    bool Reset() override { return true; }
    int NumCameras() override { return static_cast<int>(names.size()); }
    char** Names() override { return ptrs.empty() ? nullptr : ptrs.data(); }
    char** ChipIDs() override { return nullptr; }
    Lensbox* InitCamera(int i) override {
        // Recorded before the checks, so failed attempts appear in inits too.
        inits.push_back(i);
        if (failInit || i < 0 || i >= NumCameras()) return nullptr;
        return cameras[i];
    }
    Lensbox* InitCamera(const char*) override { return nullptr; }
    bool Start() override { return true; }
    bool Stop() override { return true; }
};

// "Ostrel Design MODEL #<12 hex><type digit><serial>"
inline std::string DeviceName(char type, const char* serial, const char* model = "MHLM2") {
    // The twelve fixed hex digits, the type digit and a four-character serial make the 16 digits
    // PlanDevice reads from the end: type '3' with "4711" ends in "34711".
    return std::string("Ostrel Design ") + model + " #00AB12CD0000" + type + serial;
}
