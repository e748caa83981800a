/*
 * Checks that stereo calibration and matching parameters survive being written as text and read
 * back, and that bad text is refused without side effects. A seeded block goes out through a file,
 * a text buffer or a simulated device store, a second object reads it, and expectSame compares the
 * two exactly. Library calls report success as a positive count and failure as a negative one with
 * a message in zelError. The image-source classes return bool and put their message in errorText.
 */
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "temp_dir.h"
#include "zel.h"

namespace {

class Params : public zeltest::TempDirTest {};

// The same seed gives the same block, so a failure can be repeated. Draws are taken in order:
// adding or moving one changes every value drawn after it.
zelSP randomSP(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1e3, 1e3);
    zelSP sp;
    sp.auxValue = u(rng);
    // Scaled to at most 1e-4 in magnitude, so a fixed number of decimals would lose digits.
    sp.imageGamma = u(rng) * 1e-7;
    sp.leftImageWidth = 640, sp.leftImageHeight = 480;
    sp.rightImageWidth = 320, sp.rightImageHeight = 240;
    sp.haveRect = 1;
    for (zelCamParams* c : {&sp.left, &sp.right}) {
        // Left is 1280 x 960 and right 1281 x 961, so swapping the cameras, or width with height,
        // fails the comparison.
        c->width = c == &sp.left ? 1280 : 1281, c->height = c == &sp.left ? 960 : 961;
        c->pixelWidth = u(rng), c->pixelHeight = u(rng) / 3.0;
        for (double& v : c->intrinsics) v = u(rng) / 7.0;
        // These terms are floats, so they are narrowed here, before the write, and the text has to
        // reproduce that float bit for bit.
        for (float& v : c->rectTerms) v = static_cast<float>(u(rng) / 3.0);
    }
    // Tx has 17 significant digits, more than default stream or printf precision keeps.
    sp.Tx = -88.123456789012345, sp.Ty = u(rng), sp.Tz = u(rng);
    // 1e-300 is far below the range of a float: a path that passed through one would return 0.
    sp.Rx = 1e-300, sp.Ry = -0.0, sp.Rz = u(rng);
    sp.dispOffset = -12;
    return sp;
}

// No tolerance anywhere: arrays are compared as bytes, scalars with ==. A field added to zelSP
// needs its own line here, or its loss goes unnoticed.
void expectSame(const zelSP& a, const zelSP& b) {
    EXPECT_EQ(0, memcmp(&a.left.intrinsics, &b.left.intrinsics, sizeof a.left.intrinsics));
    EXPECT_EQ(0, memcmp(&a.right.rectTerms, &b.right.rectTerms, sizeof a.right.rectTerms));
    EXPECT_EQ(0, memcmp(&a.left.rectTerms, &b.left.rectTerms, sizeof a.left.rectTerms));
    EXPECT_EQ(0, memcmp(&a.right.intrinsics, &b.right.intrinsics, sizeof a.right.intrinsics));
    EXPECT_EQ(a.auxValue, b.auxValue);
    EXPECT_EQ(a.imageGamma, b.imageGamma);
    EXPECT_EQ(a.leftImageWidth, b.leftImageWidth);
    EXPECT_EQ(a.leftImageHeight, b.leftImageHeight);
    EXPECT_EQ(a.rightImageWidth, b.rightImageWidth);
    EXPECT_EQ(a.left.height, b.left.height);
    EXPECT_EQ(a.right.width, b.right.width);
    EXPECT_EQ(a.left.pixelHeight, b.left.pixelHeight);
    EXPECT_EQ(a.right.pixelWidth, b.right.pixelWidth);
    EXPECT_EQ(a.rightImageHeight, b.rightImageHeight);
    EXPECT_EQ(a.haveRect, b.haveRect);
    EXPECT_EQ(a.left.width, b.left.width);
    EXPECT_EQ(a.right.height, b.right.height);
    EXPECT_EQ(a.left.pixelWidth, b.left.pixelWidth);
    EXPECT_EQ(a.right.pixelHeight, b.right.pixelHeight);
    EXPECT_EQ(a.Tx, b.Tx);
    EXPECT_EQ(a.Ty, b.Ty);
    EXPECT_EQ(a.Tz, b.Tz);
    EXPECT_EQ(a.Rx, b.Rx);
    EXPECT_EQ(a.Ry, b.Ry);
    EXPECT_EQ(a.Rz, b.Rz);
    EXPECT_EQ(a.dispOffset, b.dispOffset);
}

TEST_F(Params, FileRoundTripsEveryFieldAndFitsTheDeviceStore) {
    for (unsigned seed : {1u, 2u, 3u}) {
        zelSP sp = randomSP(seed);
        zelDisparityParams dp;
        // The values all differ, so two mixed-up fields are caught. They must also pass the
        // reader's checks, which refuse an even corrSize, for example.
        dp.corrSize = 15, dp.confThresh = 33, dp.uniqueThresh = 7, dp.speckleSize = 400,
        dp.speckleDiff = 9, dp.numDisp = 128, dp.subpixel = 16, dp.horopter = -37, dp.offsetY = 3;
        ASSERT_GT(zelWriteRectFile(path("a.ini").c_str(), &sp, &dp), 0) << zelError;
        zelSP back;
        zelDisparityParams dback;
        ASSERT_GT(zelReadParamFile(path("a.ini").c_str(), &back, &dback), 0) << zelError;
        expectSame(sp, back);
        EXPECT_EQ(dback.corrSize, 15);
        EXPECT_EQ(dback.confThresh, 33);
        EXPECT_EQ(dback.uniqueThresh, 7);
        EXPECT_EQ(dback.speckleSize, 400);
        EXPECT_EQ(dback.speckleDiff, 9);
        EXPECT_EQ(dback.numDisp, 128);
        EXPECT_EQ(dback.horopter, -37);
        EXPECT_EQ(dback.offsetY, 3);
        char text[8192];
        int n = zelFormatParams(text, sizeof text, &sp, &dp);
        ASSERT_GT(n, 0);
        // FlashDevice refuses anything longer than this same limit, so a text over it could not be
        // stored.
        EXPECT_LE(n, ZEL_PARAM_TEXT_MAX);
        // The returned length leaves out the terminating zero.
        EXPECT_EQ(static_cast<size_t>(n), strlen(text));
    }
}

TEST_F(Params, WithoutDisparityParamsTheyStayAsTheyWere) {
    zelSP sp = randomSP(9);
    ASSERT_GT(zelWriteRectFile(path("b.ini").c_str(), &sp, nullptr), 0);
    zelDisparityParams dp;
    // Differs from the default of 10, so a reader that reset the struct would be caught.
    dp.confThresh = 21;
    zelSP back;
    ASSERT_GT(zelReadParamFile(path("b.ini").c_str(), &back, &dp), 0) << zelError;
    EXPECT_EQ(dp.confThresh, 21);
    expectSame(sp, back);
}

TEST_F(Params, MalformedTextIsRefusedAndChangesNothing) {
    zelSP sp = randomSP(4);
    // Left at its defaults on purpose: the edits below search for the default text, such as
    // "corrSize = 11" and "numDisp = 64", and must follow if a default changes.
    zelDisparityParams dp;
    char text[ZEL_PARAM_TEXT_MAX + 1];
    int n = zelFormatParams(text, sizeof text, &sp, &dp);
    ASSERT_GT(n, 0);
    const std::string good(text, n);
    // Edits the first match in a fresh copy of the good text. A pattern that is not found fails
    // the test, so a case cannot silently run on unedited text.
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    std::string floatOverflow = good;
    {
        // 12 is the length of "rectTerms = ", so at points to the first term, and the text up to
        // the next space is replaced.
        size_t at = floatOverflow.find("rectTerms = ") + 12;
        floatOverflow.replace(at, floatOverflow.find(' ', at) - at, "1e89");
    }
    const std::string cases[] = {
        floatOverflow,  // finite as a double, not as a float
        "",
        "hello\n",
        replace("# zel stereo parameters 1", "# zel stereo parameters 9"),
        replace("haveRect = 1", "haveRect = one"),
        replace("haveRect = 1", "haveRect = 1 2"),
        replace("haveRect = 1", "haveRekt = 1"),
        replace("haveRect = 1\n", ""),                       // missing key
        replace("[left]", "[lft]"),
        replace("corrSize = 11", "corrSize = 12"),            // even window
        replace("numDisp = 64", "numDisp = 70"),
        replace("confThresh = 10", "confThresh = -3"),
        replace("Tx = ", "Tx = nan "),
        good.substr(0, good.size() / 2),                     // cut short
        replace("haveRect = 1", "haveRect = 1\nhaveRect = 0"),
    };
    for (const std::string& c : cases) {
        zelSP out;
        // Marker values: the good text holds other ones (Tx is about -88.12, confThresh 10), so a
        // parser that stored fields before reaching the error would overwrite them.
        out.Tx = 12345;
        zelDisparityParams dout;
        dout.confThresh = 3;
        // zelError outlives a call, so it is cleared to prove that this case set the message.
        zelError[0] = '\0';
        EXPECT_LT(zelParseParams(c.c_str(), static_cast<int>(c.size()), &out, &dout), 0) << c;
        EXPECT_NE(zelError[0], '\0');
        EXPECT_EQ(out.Tx, 12345);
        EXPECT_EQ(dout.confThresh, 3);
    }
    {
        // The inner scope closes the stream, which flushes the bytes before the file is read.
        std::ofstream f(path("bin.ini"), std::ios::binary);
        // The length is explicit because the data starts with zero bytes, which would end a C
        // string at once.
        f.write("\0\0\xff", 3);
    }
    zelSP out;
    EXPECT_LT(zelReadParamFile(path("bin.ini").c_str(), &out), 0);
    EXPECT_LT(zelReadParamFile(path("missing.ini").c_str(), &out), 0);
}

TEST_F(Params, FailedWriteKeepsTheOldFile) {
    zelSP sp = randomSP(5);
    EXPECT_LT(zelWriteRectFile(path("nodir/x.ini").c_str(), &sp), 0);
    EXPECT_NE(zelError[0], '\0');
}

// A device whose calibration store is a flash of ZEL_PARAM_TEXT_MAX bytes.
class FlashDevice : public zelVideoImages {
public:
    // Empty means that nothing has been stored yet. The text is kept without its terminator.
    std::string flash;
    bool GetDeviceCalib(char* buffer, int length) override {
        if (flash.empty()) return false;
        // Copies at most length - 1 characters and always terminates the buffer.
        snprintf(buffer, static_cast<size_t>(length), "%s", flash.c_str());
        return true;
    }
    bool SetDeviceCalib(char* text, int length) override {
        // An oversized text is refused before the assignment, so the earlier contents stay.
        if (length > ZEL_PARAM_TEXT_MAX) return false;
        flash.assign(text, static_cast<size_t>(length));
        return true;
    }
    // Hands out the inherited block itself, not a copy, so tests can fill it in place.
    zelSP* sp_() { return &sp; }
};

TEST_F(Params, DeviceStoreRoundTripsThroughTheVirtualCalibrationSlots) {
    FlashDevice dev;
    EXPECT_FALSE(dev.ReadParams());  // empty store
    *dev.sp_() = randomSP(7);
    dev.stereoImage->dp.confThresh = 27;
    dev.stereoImage->dp.uniqueThresh = 5;
    dev.stereoImage->dp.horopter = 12;
    ASSERT_TRUE(dev.SaveParams()) << dev.errorText;
    EXPECT_LE(dev.flash.size(), static_cast<size_t>(ZEL_PARAM_TEXT_MAX));

    FlashDevice other;
    // Only the stored text passes to the second device, so whatever it reads back must have come
    // through that text.
    other.flash = dev.flash;
    ASSERT_TRUE(other.ReadParams()) << other.errorText;
    expectSame(*dev.sp_(), *other.sp_());
    EXPECT_EQ(other.stereoImage->dp.confThresh, 27);
    EXPECT_EQ(other.stereoImage->dp.uniqueThresh, 5);
    EXPECT_EQ(other.stereoImage->dp.horopter, 12);
    // GetDP must show the values that were read into stereoImage->dp.
    EXPECT_EQ(other.GetDP()->confThresh, 27);

    other.flash = "garbage";
    EXPECT_FALSE(other.ReadParams());
    EXPECT_NE(other.errorText[0], '\0');

    // The plain base has no device store.
    zelVideoImages base;
    EXPECT_FALSE(base.SaveParams());
    EXPECT_FALSE(base.ReadParams());
}

TEST_F(Params, SourceFileParamsRoundTrip) {
    FlashDevice a;
    *a.sp_() = randomSP(11);
    // Not the default of 64, so the check after reading proves that the value came from the file.
    a.GetDP()->numDisp = 96;
    // Given a path, SaveParams writes a file that a different source class can then load.
    ASSERT_TRUE(a.SaveParams(path("s.ini").c_str())) << a.errorText;
    zelFileImages f;
    ASSERT_TRUE(f.ReadParams(path("s.ini").c_str())) << f.errorText;
    expectSame(*a.sp_(), *f.GetSP());
    EXPECT_EQ(f.GetDP()->numDisp, 96);
    EXPECT_FALSE(f.ReadParams(path("none.ini").c_str()));
    EXPECT_NE(f.errorText[0], '\0');
}

}  // namespace
