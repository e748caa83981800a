// Argument checks and array fills of the quill bridge.
#include "quill_args.h"

#include <cmath>
#include <climits>
#include <cstring>

namespace quill {
namespace {

// Decides from plain descriptions of MATLAB arguments whether a command may run, and copies image
// planes into MATLAB arrays once it may. Commands are looked up by word in one table and their
// input counts in a second, both keyed by the same enum. The checks return an empty string to
// accept or a text for the user to refuse, and the first failing condition picks the text. The
// fills check nothing themselves: they rely on the target checks having matched the array against
// the frame. Nothing is remembered between calls.
struct CommandName {
    const char* word;
    Command command;
};

// In the order the bridge has always matched them; the first match runs.
constexpr CommandName kCommands[] = {
    {"init", Command::Init},
    {"open", Command::Open},
    {"close", Command::Close},
    {"setSize", Command::SetSize},
    {"setRate", Command::SetRate},
    {"setFrameDiv", Command::SetFrameDiv},
    {"start", Command::Start},
    {"stop", Command::Stop},
    {"setRect", Command::SetRect},
    {"setColor", Command::SetColor},
    {"getImage", Command::GetImage},
    {"getDisparity", Command::GetDisparity},
    {"readParamFile", Command::ReadParamFile},
    {"display", Command::Display},
};

// Input counts (nrhs, the command included) each command accepts, and the
// usage text otherwise. min 1 / max 3 means "any".
struct Arity {
    Command command;
    int minInputs;
    int maxInputs;
    const char* usage;
};

// A command without a row here, such as Init, GetImage or Display, takes whatever count
// CheckCallShape let through.
constexpr Arity kArity[] = {
    {Command::SetSize, 3, 3, "setSize takes 2 arguments."},
    {Command::SetRate, 2, 2, "setRate takes one argument."},
    {Command::SetFrameDiv, 2, 2, "setFrameDiv takes one argument."},
    {Command::SetRect, 2, 2, "setRect takes one argument."},
    {Command::SetColor, 2, 3, "Should be one or two arguments to setColor."},
    {Command::GetDisparity, 2, 2, "Should be one argument to getDisparity."},
    {Command::ReadParamFile, 2, 2, "readParamFile takes one argument."},
};

const char* const kNotRealDouble = "Image array must be a real, full double array.";
const char* const kDisparityNotRealDouble = "Disparity array must be a real, full double array.";

bool IsRealFullDouble(const ArgInfo& a) {
    return a.isDouble && !a.isComplex && !a.isSparse;
}

// Height comes first because MATLAB writes rows x columns: a frame 320 wide and 240 high reads
// "240 x 320".
std::string SizeText(const char* what, int height, int width, const char* tail) {
    return std::string(what) + " must be " + std::to_string(height) + " x " +
           std::to_string(width) + tail;
}

}  // namespace

Command ParseCommand(const char* word) {
    if (!word) return Command::Invalid;
    for (const CommandName& c : kCommands)
        if (std::strcmp(word, c.word) == 0) return c.command;
    return Command::Invalid;
}

std::string CheckCallShape(int nlhs, int nrhs) {
    if (nrhs < 1 || nrhs > 3) return msg::kInputCount;
    if (nlhs > 1) return msg::kOutputCount;
    return {};
}

std::string CheckCommandArg(const ArgInfo& a) {
    if (!a.isChar) return msg::kNameNotString;
    if (a.rows != 1) return msg::kNameNotRow;
    return {};
}

bool FitsBuffer(std::size_t rows, std::size_t cols) {
    const std::size_t room = kBufferSize - 1;
    if (rows == 0 || cols == 0) return true;
    if (rows > room || cols > room) return false;
    // Both factors are at most 126 here, so the product cannot wrap around. 2 x 63 = 126 still
    // fits, 2 x 64 = 128 does not.
    return rows * cols <= room;
}

std::string CheckArgCount(Command c, int nrhs) {
    // Invalid has no row either, so an unknown word passes this check and is refused later, in the
    // bridge's Run, with kNotValid.
    for (const Arity& a : kArity)
        if (a.command == c && (nrhs < a.minInputs || nrhs > a.maxInputs)) return a.usage;
    return {};
}

std::string ScalarToInt(const ArgInfo& a, double value, int* out) {
    if (!IsRealFullDouble(a) || a.ndims != 2 || a.rows != 1 || a.cols != 1)
        return msg::kNotScalar;
    // NaN must be caught here: it compares false against both limits below and would reach the
    // cast.
    if (!std::isfinite(value)) return msg::kNotScalar;
    // Truncating before the range test lets 2147483647.9 pass as 2147483647, while 2147483648.0 is
    // refused.
    const double t = std::trunc(value);
    if (t < static_cast<double>(INT_MIN) || t > static_cast<double>(INT_MAX))
        return msg::kNotScalar;
    *out = static_cast<int>(t);
    return {};
}

std::string CheckStringArg(const ArgInfo& a) {
    if (!a.isChar) return msg::kNotString;
    if (a.rows != 1) return msg::kStringNotRow;
    if (!FitsBuffer(a.rows, a.cols)) return msg::kStringTooLong;
    return {};
}

std::string CheckImageTarget(const ArgInfo& a, const FrameInfo& f, bool* color) {
    // The grey plane is required for a colour target too, since this test runs before the
    // dimensions are looked at. It also keeps zero and negative sizes away from the unsigned casts
    // below, where -1 would become a huge number.
    if (!f.haveGrey || f.width <= 0 || f.height <= 0) return msg::kImageNull;
    const auto h = static_cast<std::size_t>(f.height);
    const auto w = static_cast<std::size_t>(f.width);
    const std::string sizeText =
        SizeText("Image array", f.height, f.width, " (grayscale) or ") +
        std::to_string(f.height) + " x " + std::to_string(f.width) + " x 3 (color).";
    if (a.ndims == 2) {
        if (!IsRealFullDouble(a)) return kNotRealDouble;
        if (a.dims[0] != h || a.dims[1] != w) return sizeText;
        *color = false;
        return {};
    }
    if (a.ndims == 3) {
        if (!f.haveColor) return msg::kImageNull;
        if (!IsRealFullDouble(a)) return kNotRealDouble;
        // A 320 x 240 frame needs dims 240, 320, 3; the swapped 320 x 240 x 3 is refused even
        // though it has as many elements.
        if (a.dims[0] != h || a.dims[1] != w || a.dims[2] != 3) return sizeText;
        *color = true;
        return {};
    }
    return msg::kImageDims;
}

std::string CheckDisparityTarget(const ArgInfo& a, int width, int height, bool havePlane) {
    if (!havePlane || width <= 0 || height <= 0) return msg::kImageNull;
    if (a.ndims != 2) return msg::kDisparityDims;
    if (!IsRealFullDouble(a)) return kDisparityNotRealDouble;
    if (a.dims[0] != static_cast<std::size_t>(height) ||
        a.dims[1] != static_cast<std::size_t>(width))
        return SizeText("Disparity array", height, width, ".");
    return {};
}

void FillGrey(double* dst, const std::uint8_t* grey, int width, int height) {
    // With width 3 and height 2 the source is read at 0, 3, 1, 4, 2, 5 while dst simply advances.
    for (int c = 0; c < width; ++c) {
        const std::uint8_t* src = grey + c;
        for (int r = 0; r < height; ++r, src += width) *dst++ = *src;
    }
}

void FillColor(double* dst, const std::uint8_t* rgbx, int width, int height) {
    // The cast makes the product a size_t. For 320 x 240 the green plane starts at element 76800
    // and the blue one at 153600.
    const std::size_t plane = static_cast<std::size_t>(width) * height;
    const std::size_t rowBytes = 4 * static_cast<std::size_t>(width);
    double* red = dst;
    double* green = dst + plane;
    double* blue = dst + 2 * plane;
    // One pass over the source; three sequential streams into the planes.
    for (int c = 0; c < width; ++c) {
        // Column c starts 4 * c bytes into the first row; adding rowBytes then moves down one row
        // in the same column. The fourth byte of a pixel is skipped.
        const std::uint8_t* src = rgbx + 4 * static_cast<std::size_t>(c);
        for (int r = 0; r < height; ++r, src += rowBytes) {
            *red++ = src[0] / 256.0;
            *green++ = src[1] / 256.0;
            *blue++ = src[2] / 256.0;
        }
    }
}

void FillDisparity(double* dst, const std::int16_t* disp, int width, int height) {
    for (int c = 0; c < width; ++c) {
        const std::int16_t* src = disp + c;
        for (int r = 0; r < height; ++r, src += width) *dst++ = *src;
    }
}

}  // namespace quill
