// fixturectl: steers the stand-in plug-in from Octave test scripts.
//   fixturectl('reset')
//   fixturectl('set', field, value)     a number or a flag of FixtureControl
//   v = fixturectl('get', field)        numbers, flags and 'paramFile'
//   v = fixturectl('plane', name)       the last frame's raw plane as a row
//                                       ('left', 'right', 'color',
//                                       'colorRight', 'disparity')
#include <cstring>
#include <string>

#include "mex.h"

#include "fixture_hopper.h"

namespace {

// Turns script calls into reads and writes of the fixture's shared control record. mexFunction
// reads a command word and a name through Text, then looks the name up in two tables of member
// pointers, one for ints and one for bools, so exposing another such field takes just a table row.
// The commands reset and plane, and a get of paramFile, are answered before the tables are
// searched. Row turns a pixel plane into a row vector of doubles.
struct IntField {
    const char* name;
    int FixtureControl::*field;
};
struct BoolField {
    const char* name;
    bool FixtureControl::*field;
};

const IntField kInts[] = {
    {"created", &FixtureControl::created},     {"opens", &FixtureControl::opens},
    {"closes", &FixtureControl::closes},       {"starts", &FixtureControl::starts},
    {"stops", &FixtureControl::stops},         {"sizeW", &FixtureControl::sizeW},
    {"sizeH", &FixtureControl::sizeH},         {"rate", &FixtureControl::rate},
    {"frameDiv", &FixtureControl::frameDiv},   {"rectRequests", &FixtureControl::rectRequests},
    {"colorCalls", &FixtureControl::colorCalls}, {"lastTimeout", &FixtureControl::lastTimeout},
    {"width", &FixtureControl::width},         {"height", &FixtureControl::height},
    {"framesLeft", &FixtureControl::framesLeft}, {"framesServed", &FixtureControl::framesServed},
};

const BoolField kBools[] = {
    {"createFails", &FixtureControl::createFails},
    {"openResult", &FixtureControl::openResult},
    {"closeResult", &FixtureControl::closeResult},
    {"readParamsResult", &FixtureControl::readParamsResult},
    {"setSizeResult", &FixtureControl::setSizeResult},
    {"setRateResult", &FixtureControl::setRateResult},
    {"setFrameDivResult", &FixtureControl::setFrameDivResult},
    {"startResult", &FixtureControl::startResult},
    {"stopResult", &FixtureControl::stopResult},
    {"setColorResult", &FixtureControl::setColorResult},
    {"setRectReturns", &FixtureControl::setRectReturns},
    {"rectOn", &FixtureControl::rectOn},
    {"colorL", &FixtureControl::colorL},
    {"colorR", &FixtureControl::colorR},
    {"withColorLeft", &FixtureControl::withColorLeft},
    {"withColorRight", &FixtureControl::withColorRight},
    {"withDisparity", &FixtureControl::withDisparity},
};

std::string Text(const mxArray* a) {
    char buf[64] = {0};
    // mxGetString fails when text and terminator do not fit, so names may have up to 63
    // characters. mexErrMsgTxt does not return, so buf is valid below.
    if (!mxIsChar(a) || mxGetString(a, buf, sizeof buf) != 0) mexErrMsgTxt("fixturectl: bad name");
    return buf;
}

template <typename T>
mxArray* Row(const std::vector<T>& v) {
    // A plane that was never filled, or was emptied by a reset, comes out as a 1 x 0 matrix.
    mxArray* out = mxCreateDoubleMatrix(1, v.size(), mxREAL);
    double* p = mxGetPr(out);
    for (size_t i = 0; i < v.size(); ++i) p[i] = v[i];
    return out;
}

}  // namespace

// The output count is left unnamed because plhs has room for one value even when the caller asks
// for none.
extern "C" void mexFunction(int, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    FixtureControl& c = fixtureControl();
    if (nrhs < 1) mexErrMsgTxt("fixturectl: command?");
    const std::string cmd = Text(prhs[0]);
    if (cmd == "reset") {
        fixtureReset();
        return;
    }
    if (nrhs < 2) mexErrMsgTxt("fixturectl: field?");
    const std::string name = Text(prhs[1]);
    if (cmd == "plane") {
        if (name == "left") plhs[0] = Row(c.left);
        else if (name == "right") plhs[0] = Row(c.right);
        else if (name == "color") plhs[0] = Row(c.color);
        else if (name == "colorRight") plhs[0] = Row(c.colorRight);
        else if (name == "disparity") plhs[0] = Row(c.disparity);
        else mexErrMsgTxt("fixturectl: no such plane");
        return;
    }
    // Handled apart, since the tables hold just int and bool members.
    if (cmd == "get" && name == "paramFile") {
        plhs[0] = mxCreateString(c.paramFile.c_str());
        return;
    }
    for (const IntField& f : kInts)
        if (name == f.name) {
            // The cast drops the fraction, so 3.9 is stored as 3. The result is read back after
            // the write, so a set returns the value now in force.
            if (cmd == "set" && nrhs == 3) c.*f.field = static_cast<int>(mxGetScalar(prhs[2]));
            plhs[0] = mxCreateDoubleScalar(c.*f.field);
            return;
        }
    for (const BoolField& f : kBools)
        if (name == f.name) {
            // Any non-zero number counts as true: 0.5 switches a flag on, though it would store 0
            // in an int field.
            if (cmd == "set" && nrhs == 3) c.*f.field = mxGetScalar(prhs[2]) != 0;
            plhs[0] = mxCreateDoubleScalar(c.*f.field);
            return;
        }
    mexErrMsgTxt("fixturectl: no such field");
}
