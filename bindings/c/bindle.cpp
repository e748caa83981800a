// The c_zel operations over the one video source of the process.
#include "bindle.h"

#include "bindle_state.h"
#include "hopper.h"

extern "C" {
ZEL_API int c_zelError = 0;
}

namespace bindle {

State& state() {
    static State s;
    return s;
}

void ResetStateForTests() {
    state() = State{};
    c_zelError = 0;
}

}  // namespace bindle

namespace {

using bindle::state;

// Sets the failure first, so that a call without a source reports -1, and
// returns the source to act on (NULL: nothing more to do).
zelVideoImages* Enter() {
    c_zelError = -1;
    return state().source;
}

void Report(bool ok) {
    if (ok) c_zelError = 0;
}

// A plane is handed out only when the frame says it carries it: a grey
// frame may still point at the colour buffer of an earlier colour frame.
template <typename T>
const T* Plane(const T* plane, bool present) {
    c_zelError = -1;
    if (!state().image || !present || !plane) return nullptr;
    c_zelError = 0;
    return plane;
}

}  // namespace

extern "C" {

void c_zelGetVideoObject(void) {
    bindle::State& s = state();
    if (!s.source) {
        s.source = getVideoObject();
        // The processor is made once: a plug-in that has no source yet may be
        // asked again and again.
        if (!s.process) s.process = new zelStereoProcess();
    }
    c_zelError = s.source ? 0 : -1;
}

zelVideoImages* c_zelSourceObject(void) { return state().source; }

zelStereoImage* c_zelImageObject(void) { return state().image; }

void c_zelOpen(void) {
    if (zelVideoImages* v = Enter()) Report(v->Open(static_cast<const char*>(nullptr)));
}

void c_zelClose(void) {
    if (zelVideoImages* v = Enter()) Report(v->Close());
}

void c_zelReadParamFile(const char* file) {
    if (zelVideoImages* v = Enter()) Report(file && v->ReadParams(file));
}

void c_zelSetSize(int width, int height) {
    if (zelVideoImages* v = Enter()) Report(v->SetSize(width, height));
}

void c_zelSetRate(int fps) {
    if (zelVideoImages* v = Enter()) Report(v->SetRate(fps));
}

void c_zelSetFrameDiv(int divisor) {
    if (zelVideoImages* v = Enter()) Report(v->SetFrameDiv(divisor));
}

void c_zelStart(void) {
    if (zelVideoImages* v = Enter()) Report(v->Start());
}

void c_zelStop(void) {
    if (zelVideoImages* v = Enter()) Report(v->Stop());
}

void c_zelSetRect(int on) {
    // SetRect answers with the state it ended in, so switching off always
    // "succeeds" even on a source that has no rectification.
    if (zelVideoImages* v = Enter()) Report(v->SetRect(on != 0) == (on != 0));
}

void c_zelSetColor(int left, int right) {
    if (zelVideoImages* v = Enter()) Report(v->SetColor(left != 0, right != 0));
}

void c_zelGetImage(int timeoutMs) {
    if (zelVideoImages* v = Enter()) {
        state().image = v->GetImage(timeoutMs);
        Report(state().image != nullptr);
    }
}

void c_zelCalcStereo(void) {
    bindle::State& s = state();
    if (Enter() && s.image && s.process) Report(s.process->CalcStereo(s.image, false));
}

const unsigned char* c_zelImageLeft(void) {
    zelStereoImage* f = state().image;
    return Plane<unsigned char>(f ? f->left : nullptr, f && f->haveImages);
}

const unsigned char* c_zelImageLeftColor(void) {
    zelStereoImage* f = state().image;
    return Plane<unsigned char>(f ? f->color : nullptr, f && f->haveColor);
}

const unsigned char* c_zelImageRight(void) {
    zelStereoImage* f = state().image;
    return Plane<unsigned char>(f ? f->right : nullptr, f && f->haveImages);
}

const unsigned char* c_zelImageRightColor(void) {
    zelStereoImage* f = state().image;
    return Plane<unsigned char>(f ? f->colorRight : nullptr, f && f->haveColorRight);
}

const short* c_zelImageDisparity(void) {
    zelStereoImage* f = state().image;
    return Plane<short>(f ? f->disparity : nullptr, f && f->haveDisparity);
}

}  // extern "C"
