// quill: the MATLAB/Octave command bridge over bindle.
//
//   err = quill(command, arg1, arg2)
//
// Each call runs one c_zel operation and returns c_zelError. The image
// commands fill the caller's own arrays in place.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mex.h"

#include "bindle.h"
#include "quill_args.h"
#include "zel.h"

namespace {

// The command word, and later a file name, of the current call.
char buffer[quill::kBufferSize];
// mexErrMsgTxt does not return, so the text it shows must outlive the call.
char errorText[256];
bool locked = false;

[[noreturn]] void Fail(const std::string& text) {
    std::snprintf(errorText, sizeof errorText, "%s", text.c_str());
    mexErrMsgTxt(errorText);
    std::abort();  // not reached: mexErrMsgTxt ends the call
}

void Check(const std::string& error) {
    if (!error.empty()) Fail(error);
}

quill::ArgInfo Describe(const mxArray* a) {
    quill::ArgInfo info;
    info.isChar = mxIsChar(a);
    info.isDouble = mxIsDouble(a);
    info.isComplex = mxIsComplex(a);
    info.isSparse = mxIsSparse(a);
    info.ndims = mxGetNumberOfDimensions(a);
    const mwSize* dims = mxGetDimensions(a);
    for (std::size_t i = 0; i < 3; ++i) info.dims[i] = i < info.ndims ? dims[i] : 1;
    info.rows = mxGetM(a);
    info.cols = mxGetN(a);
    return info;
}

int Scalar(const mxArray* a) {
    const quill::ArgInfo info = Describe(a);
    // Only a real 1 x 1 double is read; ScalarToInt refuses everything else.
    const double value = (info.isDouble && !info.isSparse && mxGetNumberOfElements(a) == 1)
                             ? *mxGetPr(a)
                             : 0.0;
    int out = 0;
    Check(quill::ScalarToInt(info, value, &out));
    return out;
}

const char* String(const mxArray* a) {
    Check(quill::CheckStringArg(Describe(a)));
    buffer[0] = '\0';
    if (mxGetString(a, buffer, sizeof buffer) != 0) Fail(quill::msg::kStringTooLong);
    return buffer;
}

// A fill target checked against the current frame; nothing is written yet.
struct ImageTarget {
    const mxArray* array = nullptr;
    bool color = false;
    const unsigned char* grey = nullptr;
    const unsigned char* rgbx = nullptr;
};

ImageTarget CheckImage(const mxArray* a, const unsigned char* grey, const unsigned char* rgbx) {
    const zelStereoImage* f = c_zelImageObject();
    quill::FrameInfo frame;
    if (f) {
        frame.width = f->ip.width;
        frame.height = f->ip.height;
    }
    frame.haveGrey = f && grey;
    frame.haveColor = f && rgbx;
    ImageTarget t{a, false, grey, rgbx};
    Check(quill::CheckImageTarget(Describe(a), frame, &t.color));
    return t;
}

void Fill(const ImageTarget& t) {
    const zelStereoImage* f = c_zelImageObject();
    double* dst = mxGetPr(t.array);
    if (t.color)
        quill::FillColor(dst, t.rgbx, f->ip.width, f->ip.height);
    else
        quill::FillGrey(dst, t.grey, f->ip.width, f->ip.height);
}

void GetImage(int nrhs, const mxArray* prhs[]) {
    c_zelGetImage(500);
    if (nrhs < 2 || c_zelError != 0) return;
    const unsigned char* leftColor = c_zelImageLeftColor();
    const unsigned char* left = c_zelImageLeft();
    // Both targets are checked before either is written, so a refused call
    // leaves every array as it was.
    const ImageTarget leftTarget = CheckImage(prhs[1], left, leftColor);
    if (nrhs == 3) {
        const unsigned char* rightColor = c_zelImageRightColor();
        const unsigned char* right = c_zelImageRight();
        const ImageTarget rightTarget = CheckImage(prhs[2], right, rightColor);
        Fill(leftTarget);
        Fill(rightTarget);
    } else {
        Fill(leftTarget);
    }
}

void GetDisparity(const mxArray* target) {
    c_zelCalcStereo();
    const short* d = c_zelImageDisparity();
    const zelStereoImage* f = c_zelImageObject();
    const int w = f ? f->ip.width : 0, h = f ? f->ip.height : 0;
    Check(quill::CheckDisparityTarget(Describe(target), w, h, d != nullptr));
    quill::FillDisparity(mxGetPr(target), d, w, h);
}

// At Octave's or MATLAB's exit: no capture thread may outlive the code it
// runs in.
void AtExit() {
    c_zelStop();
    c_zelClose();
}

void Init() {
    c_zelGetVideoObject();
    if (c_zelError == 0 && !locked) {
        // Once a source exists the bridge stays loaded: `clear` must not
        // unload bindle and the plug-in under running capture threads.
        mexLock();
        mexAtExit(AtExit);
        locked = true;
    }
}

void Run(quill::Command command, int nrhs, const mxArray* prhs[]) {
    using quill::Command;
    switch (command) {
    case Command::Init: Init(); break;
    case Command::Open: c_zelOpen(); break;
    case Command::Close: c_zelClose(); break;
    case Command::SetSize: {
        const int width = Scalar(prhs[1]);
        const int height = Scalar(prhs[2]);
        c_zelSetSize(width, height);
        break;
    }
    case Command::SetRate: c_zelSetRate(Scalar(prhs[1])); break;
    case Command::SetFrameDiv: c_zelSetFrameDiv(Scalar(prhs[1])); break;
    case Command::Start: c_zelStart(); break;
    case Command::Stop: c_zelStop(); break;
    case Command::SetRect: c_zelSetRect(Scalar(prhs[1])); break;
    case Command::SetColor: {
        const int right = nrhs == 3 ? Scalar(prhs[2]) : 0;
        const int left = Scalar(prhs[1]);
        c_zelSetColor(left, right);
        break;
    }
    case Command::GetImage: GetImage(nrhs, prhs); break;
    case Command::GetDisparity: GetDisparity(prhs[1]); break;
    case Command::ReadParamFile: c_zelReadParamFile(String(prhs[1])); break;
    case Command::Display: c_zelDisplay(nrhs >= 2 ? Scalar(prhs[1]) : 0); break;
    case Command::Invalid: Fail(quill::msg::kNotValid);
    }
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    Check(quill::CheckCallShape(nlhs, nrhs));
    const quill::ArgInfo name = Describe(prhs[0]);
    Check(quill::CheckCommandArg(name));
    // A word that does not fit is never copied: the buffer would still hold
    // the previous command, and that must not run again.
    buffer[0] = '\0';
    if (!quill::FitsBuffer(name.rows, name.cols) ||
        mxGetString(prhs[0], buffer, sizeof buffer) != 0) {
        mexWarnMsgTxt(quill::msg::kTruncated);
        buffer[0] = '\0';
    }
    plhs[0] = mxCreateDoubleMatrix(1, 1, mxREAL);
    const quill::Command command = quill::ParseCommand(buffer);
    Check(quill::CheckArgCount(command, nrhs));
    Run(command, nrhs, prhs);
    *mxGetPr(plhs[0]) = c_zelError;
}
