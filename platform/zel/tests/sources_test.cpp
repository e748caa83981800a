/*
 * Checks the image sources by round trip. Small BMP pairs, or a saved frame, go into the test's
 * own directory and come back through Open and repeated GetImage calls on a zelFileImages, which
 * ends with a null frame. The fill values tell frames and sides apart, so a wrong file, a swapped
 * pair or a skipped number shows up as a wrong pixel. The last test needs no files and looks at
 * sources on which nothing was opened.
 */
#include <cstring>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "zel.h"

namespace {

class FileSource : public zeltest::TempDirTest {
protected:
    // Left image filled with value l, right with r.
    void writePair(const std::string& base, int w, int h, uchar l, uchar r) {
        std::vector<uchar> a(w * h, l), b(w * h, r);
        // A fatal failure here returns from writePair only; the calling test goes on to its next
        // statement.
        ASSERT_GT(zelWriteImageBMP(path(base + "-L.bmp").c_str(), a.data(), w, h), 0);
        ASSERT_GT(zelWriteImageBMP(path(base + "-R.bmp").c_str(), b.data(), w, h), 0);
    }
};

TEST_F(FileSource, StepsThroughTheNumberedSequenceWithoutStart) {
    // Left holds the sequence number and right 100 more, so pair018 must give 18 and 118; index 23
    // is the last pixel of 6 x 4.
    writePair("pair017", 6, 4, 17, 117);
    writePair("pair018", 6, 4, 18, 118);
    writePair("pair019", 6, 4, 19, 119);
    zelFileImages src;
    ASSERT_TRUE(src.Open(path("pair017-L.bmp").c_str())) << src.errorText;
    for (int n = 17; n <= 19; ++n) {
        zelStereoImage* f = src.GetImage(400);
        ASSERT_NE(f, nullptr) << n;
        EXPECT_EQ(f->left[0], n);
        EXPECT_EQ(f->right[23], 100 + n);
        EXPECT_EQ(f->ip.width, 6);
        EXPECT_EQ(f->ip.height, 4);
        EXPECT_TRUE(f->haveImages);
        EXPECT_EQ(std::string(src.Name()), path("pair0" + std::to_string(n) + "-L.bmp"));
    }
    // Asked twice, because the end has to last: a second call must not start again at 017.
    EXPECT_EQ(src.GetImage(0), nullptr);
    EXPECT_EQ(src.GetImage(0), nullptr);
}

TEST_F(FileSource, CarryAcrossDigitsAndSwap) {
    writePair("s099", 2, 2, 1, 2);
    writePair("s100", 2, 2, 3, 4);
    zelFileImages src;
    src.SetSwap(true);
    // The bare base name opens the pair too. Going from 099 to 100 changes all three digits, and
    // with swap on, the left image shows the right file's 2.
    ASSERT_TRUE(src.Open(path("s099").c_str()));
    zelStereoImage* f = src.GetImage(0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->left[0], 2);
    f = src.GetImage(0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->right[0], 3);
    EXPECT_EQ(src.GetImage(0), nullptr);
}

TEST_F(FileSource, UnnumberedNameGivesOnePairAndFailuresSayWhy) {
    writePair("single", 3, 3, 5, 6);
    writePair("mixed", 3, 3, 5, 6);
    std::vector<uchar> big(4 * 3, 1);
    // Overwrites only the right half, leaving 3 x 3 on the left against 4 x 3 on the right.
    ASSERT_GT(zelWriteImageBMP(path("mixed-R.bmp").c_str(), big.data(), 4, 3), 0);
    zelFileImages src;
    ASSERT_TRUE(src.Open(path("single-R.bmp").c_str()));
    EXPECT_NE(src.GetImage(0), nullptr);
    EXPECT_EQ(src.GetImage(0), nullptr);
    EXPECT_FALSE(src.Open(path("missing017-L.bmp").c_str()));
    EXPECT_NE(src.errorText[0], '\0');
    // After a failed Open the source gives nothing, not the pair it had before.
    EXPECT_EQ(src.GetImage(0), nullptr);
    EXPECT_FALSE(src.Open(path("mixed-L.bmp").c_str()));
    EXPECT_NE(strstr(src.errorText, "right image"), nullptr) << src.errorText;
}

TEST_F(FileSource, PairsOutsideTheFrameSizeRuleAreRefused) {
    // 5120 x 240 has exactly as many pixels as 1280 x 960, so a check on area alone would let it
    // through. The next two cases exceed one side by a single pixel.
    struct Case {
        int w, h;
        bool ok;
    } cases[] = {{5120, 240, false}, {1281, 4, false}, {4, 961, false}, {1280, 960, true}};
    for (const Case& c : cases) {
        writePair("big", c.w, c.h, 1, 2);
        zelFileImages src;
        EXPECT_EQ(src.Open(path("big-L.bmp").c_str()), c.ok) << c.w << " x " << c.h;
        if (!c.ok) {
            EXPECT_NE(strstr(src.errorText, "outside the largest frame, 1280 x 960"), nullptr)
                << src.errorText;
        }
    }
    // Later pairs of a sequence are held to it too.
    writePair("seq000", 4, 4, 1, 2);
    writePair("seq001", 5120, 240, 1, 2);
    zelFileImages src;
    ASSERT_TRUE(src.Open(path("seq000").c_str()));
    EXPECT_NE(src.GetImage(0), nullptr);
    EXPECT_EQ(src.GetImage(0), nullptr);
    EXPECT_NE(strstr(src.errorText, "5120 x 240"), nullptr) << src.errorText;
}

TEST_F(FileSource, SavedFrameWithColourReadsBack) {
    zelStereoImage img;
    img.ip.width = 4, img.ip.height = 2;
    std::vector<uchar> l(8, 40), r(8, 80), c(32);
    // Colour takes four bytes per pixel, so 8 pixels need 32 bytes; the fourth byte of each stays
    // 0.
    for (int i = 0; i < 8; ++i) c[4 * i] = 250, c[4 * i + 1] = 40, c[4 * i + 2] = 9;
    img.SetImages(l.data(), r.data(), c.data(), nullptr);
    ASSERT_TRUE(img.SaveToFile(path("take005-L.bmp").c_str()));
    zelFileImages src;
    ASSERT_TRUE(src.Open(path("take005-L.bmp").c_str()));
    zelStereoImage* f = src.GetImage(0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->left[7], 40);
    EXPECT_EQ(f->right[7], 80);
    ASSERT_TRUE(f->haveColor);
    EXPECT_FALSE(f->haveColorRight);
    EXPECT_EQ(f->color[4 * 7], 250);
    EXPECT_EQ(f->color[4 * 7 + 2], 9);
}

TEST_F(FileSource, SourcesCopyTheirRecordsIntoEachFrame) {
    writePair("r000", 5, 3, 1, 2);
    zelFileImages src;
    src.GetDP()->confThresh = 31;
    src.GetSP()->Tx = -90.0;
    ASSERT_TRUE(src.Open(path("r000-L.bmp").c_str()));
    zelStereoImage* f = src.GetImage(0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->dp.confThresh, 31);
    EXPECT_EQ(f->sp.Tx, -90.0);
    // The test never sets this width: it comes from the 5 x 3 pair, while Tx and confThresh come
    // from the source's records.
    EXPECT_EQ(f->sp.leftImageWidth, 5);
    EXPECT_FALSE(f->haveDisparity);
}

TEST(VideoBase, EmptyDeviceListAndHarmlessSlots) {
    zelVideoImages v;
    EXPECT_EQ(v.Enumerate(), 0);
    ASSERT_NE(v.DeviceIDs(), nullptr);
    // The list ends at a null pointer, so a null first entry means no devices.
    EXPECT_EQ(v.DeviceIDs()[0], nullptr);
    EXPECT_NE(v.stereoImage, nullptr);
    EXPECT_TRUE(v.Stop());
    EXPECT_TRUE(v.Close());
    EXPECT_TRUE(v.CheckParams());
    EXPECT_EQ(v.GetImage(0), nullptr);
    EXPECT_FALSE(v.Open(0));
    zelStreamImages s;
    EXPECT_TRUE(s.Start());
    EXPECT_TRUE(s.Stop());
    EXPECT_EQ(s.GetImage(0), nullptr);
    EXPECT_FALSE(s.SkipFrame(-1));
    zelFileImages f;
    EXPECT_EQ(f.GetImage(0), nullptr);
    EXPECT_STREQ(f.Name(), "");
}

}  // namespace
