// Argument checks and array fills of the quill MEX bridge, kept free of the
// MEX interface so they can be tested and fuzzed on their own. The bridge
// describes each MATLAB argument as an ArgInfo and asks these functions
// whether a command may run; an empty std::string means "go ahead",
// anything else is the error text handed to MATLAB.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace quill {

// The command word and file names share one buffer of 126 characters and
// the terminating NUL.
constexpr std::size_t kBufferSize = 127;

// Texts the bridge shows to MATLAB users.
namespace msg {
constexpr const char* kInputCount = "One, two, or three inputs required.";
constexpr const char* kOutputCount = "Too many output arguments";
constexpr const char* kNameNotString = "Input function name must be a string.";
constexpr const char* kNameNotRow = "Input function name must be a row vector.";
constexpr const char* kTruncated = "Not enough space. String is truncated.";
constexpr const char* kNotValid = "Not a valid function.";
constexpr const char* kNotScalar = "Parameter must be a scalar.";
constexpr const char* kNotString = "Parameter must be a string.";
constexpr const char* kStringNotRow = "Parameter string must be a row vector.";
constexpr const char* kStringTooLong = "Parameter string is too long.";
constexpr const char* kImageNull = "Image is NULL.";
constexpr const char* kImageDims = "Image array must be 2 (grayscale) or 3 (color) dimensions.";
constexpr const char* kDisparityDims = "Disparity array must be 2 dimensions.";
}  // namespace msg

// What the bridge needs to know of one MATLAB array. dims holds the first
// three dimensions (the rest only count through ndims); cols is N as MATLAB
// reports it, the product of all dimensions after the first.
struct ArgInfo {
    bool isChar = false;
    bool isDouble = false;
    bool isComplex = false;
    bool isSparse = false;
    std::size_t ndims = 2;
    std::size_t dims[3] = {0, 0, 1};
    std::size_t rows = 0;
    std::size_t cols = 0;
};

enum class Command {
    Init, Open, Close, SetSize, SetRate, SetFrameDiv, Start, Stop, SetRect,
    SetColor, GetImage, GetDisparity, ReadParamFile, Display, Invalid
};

// Exact, case-sensitive match of the command word.
Command ParseCommand(const char* word);

// nrhs 1..3, nlhs at most 1.
std::string CheckCallShape(int nlhs, int nrhs);

// The command word must be a char row vector.
std::string CheckCommandArg(const ArgInfo& a);

// True when rows x cols characters and the NUL fit into kBufferSize bytes.
// A text that does not fit is never copied: a partial or stale buffer must
// not run as a command or open a different file.
bool FitsBuffer(std::size_t rows, std::size_t cols);

// The number of inputs the command takes; its usage text otherwise.
std::string CheckArgCount(Command c, int nrhs);

// A real, full, 1 x 1 double whose value truncated toward zero is an int.
// NaN, infinities and values beyond the int range are refused rather than
// converted (the conversion would be undefined).
std::string ScalarToInt(const ArgInfo& a, double value, int* out);

// A char row vector that fits the buffer; longer names are an error rather
// than a cut name that would read some other file.
std::string CheckStringArg(const ArgInfo& a);

// The frame as the bridge sees it: size and which planes are present.
struct FrameInfo {
    int width = 0;
    int height = 0;
    bool haveGrey = false;
    bool haveColor = false;
};

// A fill target must be a real, full double array of exactly height x width
// (grey) or height x width x 3 (colour); anything else is refused before a
// single element is written. *color tells which fill applies.
std::string CheckImageTarget(const ArgInfo& a, const FrameInfo& f, bool* color);
std::string CheckDisparityTarget(const ArgInfo& a, int width, int height, bool havePlane);

// Row-major planes into column-major arrays of height rows. Rows run
// innermost so the writes into the array are sequential.
void FillGrey(double* dst, const std::uint8_t* grey, int width, int height);
// 4-byte R, G, B, x pixels into three planes, each byte / 256.0.
void FillColor(double* dst, const std::uint8_t* rgbx, int width, int height);
// Raw signed disparity values, negative ones (no match) included.
void FillDisparity(double* dst, const std::int16_t* disp, int width, int height);

}  // namespace quill
