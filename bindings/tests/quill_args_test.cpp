// The quill bridge's argument checks and fills, without Octave.
#include <cmath>
#include <climits>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quill_args.h"

namespace {

using quill::ArgInfo;
using quill::Command;

// Checks the quill functions that vet a call's arguments, using plain ArgInfo records in place of
// interpreter arrays. Doubles and Text build well-formed descriptions, and the tests then spoil
// one property at a time and compare the message that comes back, where an empty one means
// accepted. Like the interpreter, Doubles folds the planes into cols: 240 x 320 x 3 has 240 rows
// and 960 cols, while dims keeps the three sizes apart. The last test runs the fill functions on
// real buffers and compares every element.
ArgInfo Doubles(std::size_t rows, std::size_t cols, std::size_t planes = 1) {
    ArgInfo a;
    a.isDouble = true;
    a.ndims = planes > 1 ? 3 : 2;
    a.dims[0] = rows;
    a.dims[1] = cols;
    a.dims[2] = planes;
    a.rows = rows;
    a.cols = cols * planes;
    return a;
}

// Sets just the character flag and the sizes; the other fields, ndims among them, keep ArgInfo's
// own defaults.
ArgInfo Text(std::size_t rows, std::size_t cols) {
    ArgInfo a;
    a.isChar = true;
    a.dims[0] = a.rows = rows;
    a.dims[1] = a.cols = cols;
    return a;
}

TEST(QuillArgs, CommandWordsMatchExactly) {
    const char* words[] = {"init", "open", "close", "setSize", "setRate", "setFrameDiv", "start",
                           "stop", "setRect", "setColor", "getImage", "getDisparity",
                           "readParamFile", "display"};
    // The index doubles as the enumerator's value, so "init" must be 0 and "display" 13.
    // Reordering Command without this list fails here.
    for (int i = 0; i < 14; ++i) EXPECT_EQ(quill::ParseCommand(words[i]), static_cast<Command>(i));
    // Near misses in case, a trailing blank, a prefix and an extension: a comparison that ignores
    // case or stops early would accept one of them.
    for (const char* bad : {"Open", "INIT", "init ", "", "get", "displayx"})
        EXPECT_EQ(quill::ParseCommand(bad), Command::Invalid) << bad;
    EXPECT_EQ(quill::ParseCommand(nullptr), Command::Invalid);
}

TEST(QuillArgs, CallShape) {
    // The first number counts outputs and the second inputs, the command word included. With no
    // output asked for, 0 and 4 inputs are refused.
    EXPECT_EQ(quill::CheckCallShape(0, 0), quill::msg::kInputCount);
    EXPECT_EQ(quill::CheckCallShape(0, 4), quill::msg::kInputCount);
    EXPECT_EQ(quill::CheckCallShape(2, 1), quill::msg::kOutputCount);
    EXPECT_EQ(quill::CheckCallShape(1, 3), "");
    EXPECT_EQ(quill::CheckCallShape(0, 1), "");
    EXPECT_EQ(quill::CheckCommandArg(Doubles(1, 1)), quill::msg::kNameNotString);
    EXPECT_EQ(quill::CheckCommandArg(Text(2, 4)), quill::msg::kNameNotRow);
    // An empty text is 0 x 0 and not 1 x 0, so it fails as not being a row.
    EXPECT_EQ(quill::CheckCommandArg(Text(0, 0)), quill::msg::kNameNotRow);
    EXPECT_EQ(quill::CheckCommandArg(Text(1, 4)), "");
}

TEST(QuillArgs, BufferHolds126Characters) {
    EXPECT_TRUE(quill::FitsBuffer(1, 126));
    EXPECT_FALSE(quill::FitsBuffer(1, 127));
    // The product counts, not the row length: 2 x 64 is 128 characters.
    EXPECT_FALSE(quill::FitsBuffer(2, 64));
    // With no rows there are no characters, whatever the column count says.
    EXPECT_TRUE(quill::FitsBuffer(0, 500));
    // rows x cols must not wrap around into "fits".
    EXPECT_FALSE(quill::FitsBuffer(std::size_t(1) << 33, std::size_t(1) << 31));
    // Here the product itself does not wrap, but adding even one to it for a terminator would.
    EXPECT_FALSE(quill::FitsBuffer(1, std::numeric_limits<std::size_t>::max()));
}

// The counts include the command word, so setSize with its 2 arguments passes at 3 and fails at 2.
TEST(QuillArgs, ArgumentCounts) {
    struct Case {
        Command c;
        int nrhs;
        const char* error;
    } cases[] = {
        {Command::SetSize, 2, "setSize takes 2 arguments."},
        {Command::SetSize, 3, ""},
        {Command::SetRate, 1, "setRate takes one argument."},
        {Command::SetRate, 3, "setRate takes one argument."},
        {Command::SetFrameDiv, 3, "setFrameDiv takes one argument."},
        {Command::SetRect, 1, "setRect takes one argument."},
        {Command::SetColor, 1, "Should be one or two arguments to setColor."},
        {Command::SetColor, 2, ""},
        {Command::SetColor, 3, ""},
        {Command::GetDisparity, 3, "Should be one argument to getDisparity."},
        {Command::ReadParamFile, 1, "readParamFile takes one argument."},
        {Command::GetImage, 1, ""},
        {Command::GetImage, 3, ""},
        {Command::Init, 3, ""},
        {Command::Display, 2, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quill::CheckArgCount(c.c, c.nrhs), c.error) << static_cast<int>(c.c) << " " << c.nrhs;
}

TEST(QuillArgs, ScalarsTruncateTowardZeroAndRefuseWhatIsNoInt) {
    // The edges are set by the truncated value: 2147483647.9 still becomes INT_MAX, while
    // 2147483648.0 is the first number too large.
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double v;
        bool ok;
        int expected;
    } cases[] = {{7.9, true, 7},          {7.5, true, 7},       {-2.7, true, -2},
                 {0.0, true, 0},          {2147483647.0, true, INT_MAX},
                 {2147483647.9, true, INT_MAX}, {-2147483648.0, true, INT_MIN},
                 {2147483648.0, false, 0}, {-2147483649.0, false, 0},
                 {std::nan(""), false, 0}, {inf, false, 0}, {-inf, false, 0}, {1e300, false, 0}};
    for (const Case& c : cases) {
        // A marker no case expects, so a refusal that still writes to out is caught.
        int out = 12345;
        const std::string e = quill::ScalarToInt(Doubles(1, 1), c.v, &out);
        EXPECT_EQ(e.empty(), c.ok) << c.v;
        EXPECT_EQ(out, c.ok ? c.expected : 12345) << c.v;
    }
    int out = 0;
    ArgInfo complex = Doubles(1, 1);
    complex.isComplex = true;
    ArgInfo sparse = Doubles(1, 1);
    sparse.isSparse = true;
    ArgInfo single = Doubles(1, 1);
    single.isDouble = false;
    // The value 1.0 would be fine each time, so the refusal must come from the description: wrong
    // size, complex, sparse, not double or text.
    for (const ArgInfo& a : {Doubles(1, 2), Doubles(0, 0), complex, sparse, single, Text(1, 1)})
        EXPECT_EQ(quill::ScalarToInt(a, 1.0, &out), quill::msg::kNotScalar);
}

TEST(QuillArgs, StringArguments) {
    EXPECT_EQ(quill::CheckStringArg(Doubles(1, 4)), quill::msg::kNotString);
    // Six characters would fit the buffer, so this is refused for its two rows and not for its
    // length.
    EXPECT_EQ(quill::CheckStringArg(Text(2, 3)), quill::msg::kStringNotRow);
    EXPECT_EQ(quill::CheckStringArg(Text(1, 126)), "");
    EXPECT_EQ(quill::CheckStringArg(Text(1, 127)), quill::msg::kStringTooLong);
}

TEST(QuillArgs, ImageTargetsMustMatchTheFrameExactly) {
    // FrameInfo takes width before height, while arrays are given as rows by columns, so 320, 240
    // matches a 240 x 320 array.
    quill::FrameInfo grey{320, 240, true, false};
    quill::FrameInfo colour{320, 240, true, true};
    const std::string sizeError =
        "Image array must be 240 x 320 (grayscale) or 240 x 320 x 3 (color).";
    ArgInfo sparse = Doubles(240, 320);
    sparse.isSparse = true;
    ArgInfo complex = Doubles(240, 320, 3);
    complex.isComplex = true;
    ArgInfo single = Doubles(240, 320);
    single.isDouble = false;
    // The sizes stay those of a good colour array and ndims alone is changed, so the check must
    // look at ndims itself.
    ArgInfo fourD = Doubles(240, 320, 3);
    fourD.ndims = 4;
    // The transposed case has as many elements as the right one, so comparing totals would not be
    // enough. A colour target needs a colour plane, but a grey target also accepts a colour frame
    // that has a grey plane.
    struct Case {
        const char* what;
        ArgInfo a;
        quill::FrameInfo f;
        std::string error;
        bool color;
    } cases[] = {
        {"grey", Doubles(240, 320), grey, "", false},
        {"colour", Doubles(240, 320, 3), colour, "", true},
        {"grey target of a colour frame", Doubles(240, 320), colour, "", false},
        {"colour target of a grey frame", Doubles(240, 320, 3), grey, quill::msg::kImageNull, false},
        {"no grey plane", Doubles(240, 320), quill::FrameInfo{320, 240, false, true},
         quill::msg::kImageNull, false},
        {"transposed", Doubles(320, 240), grey, sizeError, false},
        {"larger", Doubles(480, 640), grey, sizeError, false},
        {"smaller", Doubles(240, 319), grey, sizeError, false},
        {"four planes", Doubles(240, 320, 4), colour, sizeError, false},
        {"four dimensions", fourD, colour, quill::msg::kImageDims, false},
        {"sparse", sparse, grey, "Image array must be a real, full double array.", false},
        {"complex", complex, colour, "Image array must be a real, full double array.", false},
        {"single", single, grey, "Image array must be a real, full double array.", false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of what is expected, so an accepted case passes only if the
        // function really writes the flag. After a refusal the flag is not examined.
        bool color = !c.color;
        EXPECT_EQ(quill::CheckImageTarget(c.a, c.f, &color), c.error) << c.what;
        if (c.error.empty()) {
            EXPECT_EQ(color, c.color) << c.what;
        }
    }
}

TEST(QuillArgs, DisparityTargets) {
    ArgInfo sparse = Doubles(4, 5);
    sparse.isSparse = true;
    // The sizes are passed as width 5 and height 4, for an array of 4 rows and 5 columns.
    EXPECT_EQ(quill::CheckDisparityTarget(Doubles(4, 5), 5, 4, true), "");
    EXPECT_EQ(quill::CheckDisparityTarget(Doubles(4, 5), 5, 4, false), quill::msg::kImageNull);
    // Extra planes get a message of their own, distinct from the one for a wrong size.
    EXPECT_EQ(quill::CheckDisparityTarget(Doubles(4, 5, 3), 5, 4, true), quill::msg::kDisparityDims);
    EXPECT_EQ(quill::CheckDisparityTarget(Doubles(5, 4), 5, 4, true), "Disparity array must be 4 x 5.");
    EXPECT_EQ(quill::CheckDisparityTarget(sparse, 5, 4, true),
              "Disparity array must be a real, full double array.");
}

TEST(QuillArgs, FillsTurnRowMajorPlanesIntoColumnMajorArrays) {
    // Width and height differ, so swapped strides cannot pass unnoticed.
    const int w = 5, h = 3;
    std::vector<std::uint8_t> grey(w * h), rgbx(4 * w * h);
    std::vector<std::int16_t> disp(w * h);
    for (int i = 0; i < w * h; ++i) {
        grey[i] = static_cast<std::uint8_t>(10 + i);
        rgbx[4 * i] = static_cast<std::uint8_t>(i);
        rgbx[4 * i + 1] = static_cast<std::uint8_t>(100 + i);
        rgbx[4 * i + 2] = static_cast<std::uint8_t>(255 - i);
        // The fourth byte belongs to no channel; 77 occurs in none of the other three, so reading
        // it by mistake shows.
        rgbx[4 * i + 3] = 77;
        // Runs from -700 to 700, so the sign has to survive the conversion.
        disp[i] = static_cast<std::int16_t>(i * 100 - 700);
    }
    std::vector<double> g(w * h), c(3 * w * h), d(w * h);
    quill::FillGrey(g.data(), grey.data(), w, h);
    quill::FillColor(c.data(), rgbx.data(), w, h);
    quill::FillDisparity(d.data(), disp.data(), w, h);
    for (int r = 0; r < h; ++r)
        for (int col = 0; col < w; ++col) {
            // For row 1, column 3 the source index is 3 + 5 * 1 = 8 and the target index is 1 + 3
            // * 3 = 10.
            const int src = col + w * r, dst = r + h * col;
            EXPECT_EQ(g[dst], grey[src]);
            // The colour planes lie 15 elements apart: source pixel 8, channel 2 lands at 10 + 30
            // = 40 as 247 / 256. Dividing by 256 is exact in binary, so plain equality holds.
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_EQ(c[dst + w * h * ch], rgbx[4 * src + ch] / 256.0);
            EXPECT_EQ(d[dst], disp[src]);
        }
    EXPECT_EQ(c[0 + w * h * 2], 255 / 256.0);  // white is just short of 1
    EXPECT_LT(d[0], 0);
}

}  // namespace
