/*
 * Checks the stereo frame object, the files it stores and a few library globals. A test attaches
 * its own planes with SetImages and SetDisparity, which keep pointers, or asks zelFrameDisparity
 * and zelFramePoints for storage the frame owns; the have flags then tell the save methods what
 * may be written. CopyFrom is the route to independent data. The store tests read the results back
 * from a temporary folder, and also run with an injected write limit to see that old files
 * survive. The limit, the debug hook and the SIMD override are global, so each test that sets one
 * puts it back.
 */
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "clock.h"
#include "replace_file.h"
#include "temp_dir.h"
#include "zel.h"
#include "zel_internal.h"

namespace {

class Frame : public zeltest::TempDirTest {};

TEST(FrameFlags, SetImagesClearsResultsAndSetDisparitySetsIt) {
    zelStereoImage img;
    EXPECT_FALSE(img.haveImages);
    EXPECT_EQ(img.transform[0], 1.0);
    EXPECT_EQ(img.transform[1], 0.0);
    EXPECT_EQ(img.transform[15], 1.0);
    std::vector<uchar> l(320 * 240), r(320 * 240);
    std::vector<short> d(320 * 240, 5);
    // Set by hand with no results behind them, so the checks below prove that SetImages cleared
    // the flags rather than found them clear.
    img.haveDisparity = img.have3D = true;
    ASSERT_TRUE(img.SetImages(l.data(), r.data(), nullptr, nullptr));
    EXPECT_TRUE(img.haveImages);
    EXPECT_FALSE(img.haveDisparity);
    EXPECT_FALSE(img.have3D);
    EXPECT_EQ(img.left, l.data());  // the caller's plane, not a copy
    EXPECT_FALSE(img.SetDisparity(nullptr));
    EXPECT_FALSE(img.haveDisparity);
    ASSERT_TRUE(img.SetDisparity(d.data()));
    EXPECT_TRUE(img.haveDisparity);
    EXPECT_EQ(img.disparity, d.data());
    // The vectors still free their own memory when the test ends, so ReleaseImages must drop the
    // pointers without deleting what they point to.
    img.ReleaseImages();
    EXPECT_EQ(img.left, nullptr);
    EXPECT_FALSE(img.haveImages);
    EXPECT_EQ(l.size(), 320u * 240u);  // caller's planes untouched
}

TEST(FrameCopy, DeepCopyReusesItsAllocation) {
    zelStereoImage src;
    src.ip.width = 8, src.ip.height = 4;
    // 8 x 4 is 32 pixels, with 4 bytes each for colour. The checks at 31 and 127 look at the last
    // elements, where a copy that is too short would show.
    std::vector<uchar> l(32, 7), r(32, 9), c(128, 3);
    std::vector<short> d(32, 44);
    src.SetImages(l.data(), r.data(), c.data(), nullptr);
    src.SetDisparity(d.data());
    src.dp.confThresh = 19;
    src.sp.Tz = 4.5;
    zelStereoImage dst;
    ASSERT_TRUE(dst.CopyFrom(&src, 0));
    EXPECT_TRUE(dst.haveImages);
    EXPECT_TRUE(dst.haveColor);
    EXPECT_TRUE(dst.haveDisparity);
    EXPECT_NE(dst.left, l.data());
    EXPECT_EQ(dst.left[31], 7);
    EXPECT_EQ(dst.right[0], 9);
    EXPECT_EQ(dst.color[127], 3);
    EXPECT_EQ(dst.disparity[31], 44);
    EXPECT_EQ(dst.dp.confThresh, 19);
    EXPECT_EQ(dst.sp.Tz, 4.5);
    zel3Dpoint* pts = zelFramePoints(&src, 32);
    for (int i = 0; i < 32; ++i) pts[i] = zel3Dpoint{i % 2, 1.0f * i, 0, 0};
    src.have3D = true;
    // Every second record is valid, hence 16 of 32. The copy must still carry all 32, since record
    // 31 is checked below: points are stored per pixel, and numPts3D does not limit the copy here.
    src.numPts3D = 16;
    ASSERT_TRUE(dst.CopyFrom(&src, 0));
    ASSERT_TRUE(dst.have3D);
    EXPECT_NE(dst.pts3D, pts);
    EXPECT_EQ(dst.numPts3D, 16);
    EXPECT_EQ(dst.pts3D[31].valid, 1);
    EXPECT_EQ(dst.pts3D[31].z, 31.0f);
    // A change to the source plane stays invisible until the next CopyFrom. That copy needs just 4
    // x 4 = 16 pixels, so it fits the 32 already allocated and the plane pointer must not move.
    uchar* owned = dst.left;
    l[0] = 1;
    EXPECT_EQ(dst.left[0], 7);
    src.ip.width = 4;  // smaller: same storage
    ASSERT_TRUE(dst.CopyFrom(&src, 0));
    EXPECT_EQ(dst.left, owned);
    EXPECT_EQ(dst.left[0], 1);
}

TEST(FrameHooks, OwnedDisparityAndPointsAreReused) {
    zelStereoImage img;
    img.ip.width = 6, img.ip.height = 5;
    short* d = zelFrameDisparity(&img);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(img.disparity, d);
    // Index 29 is the last of 6 x 5 values, so this write needs the full allocation.
    d[29] = 1;
    EXPECT_EQ(zelFrameDisparity(&img), d);
    zel3Dpoint* p = zelFramePoints(&img, 30);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(img.pts3D, p);
    // A request for 10 records is met by the existing 30 without moving them; a request for 0, or
    // a frame with zero width, gives null.
    EXPECT_EQ(zelFramePoints(&img, 10), p);
    EXPECT_EQ(zelFramePoints(&img, 0), nullptr);
    img.ip.width = 0;
    EXPECT_EQ(zelFrameDisparity(&img), nullptr);
}

TEST_F(Frame, SaveToFileNamesAndHonestFailures) {
    zelStereoImage img;
    img.ip.width = 3, img.ip.height = 2;
    EXPECT_FALSE(img.SaveToFile(path("none").c_str()));  // no images
    std::vector<uchar> l(6, 1), r(6, 2);
    img.SetImages(l.data(), r.data(), nullptr, nullptr);
    // A .bmp ending and a dash with one letter are taken off before -L.bmp and -R.bmp are added:
    // pair017-L.bmp gives the pair017 pair, r000 gives the r000 pair, and x-Q gives x-L.bmp.
    for (const char* n : {"pair017-L.bmp", "r000", "x-Q"}) {
        ASSERT_TRUE(img.SaveToFile(path(n).c_str())) << n;
    }
    std::vector<uchar> out(6);
    int w, h;
    for (const char* n : {"pair017-L.bmp", "pair017-R.bmp", "r000-L.bmp", "r000-R.bmp", "x-L.bmp"})
        EXPECT_GT(zelReadFileBMP(path(n).c_str(), out.data(), &w, &h, 1), 0) << n;
    EXPECT_FALSE(img.SaveToFile(path("no/dir/a").c_str()));
    EXPECT_FALSE(img.SaveDisparity(path("d.txt").c_str(), false));  // no disparity
    EXPECT_FALSE(img.Save3DPointArray(path("p.txt").c_str()));
    EXPECT_FALSE(img.SaveWRL(path("p.wrl").c_str()));
}

TEST_F(Frame, DisparityAndPointFiles) {
    zelStereoImage img;
    img.ip.width = 4, img.ip.height = 2;
    std::vector<uchar> l(8, 100), r(8, 100);
    img.SetImages(l.data(), r.data(), nullptr, nullptr);
    // The values cover both ends of the range: in the text file negative ones come out as -1, so
    // -7 is expected as -1, while large ones such as 5000 are kept. The picture instead clamps,
    // with negative values black and 1024 or more white; 512 gives 512 * 255 / 1024 = 127.5, cut
    // to 127.
    short d[8] = {-1, 0, 16, 512, 1023, 1024, 5000, -7};
    img.SetDisparity(d);
    ASSERT_TRUE(img.SaveDisparity(path("d.txt").c_str(), false));
    std::ifstream t(path("d.txt"));
    std::string header, row1, row2;
    std::getline(t, header);
    std::getline(t, row1);
    std::getline(t, row2);
    EXPECT_EQ(row1, "-1 0 16 512");
    EXPECT_EQ(row2, "1023 1024 5000 -1");
    ASSERT_TRUE(img.SaveDisparity(path("d.bmp").c_str(), true));
    uchar px[8];
    int w, h;
    ASSERT_GT(zelReadFileBMP(path("d.bmp").c_str(), px, &w, &h, 1), 0);
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[3], 127);  // 512 of 64 * 16 full scale
    EXPECT_EQ(px[5], 255);  // at or above full scale

    zel3Dpoint* p = zelFramePoints(&img, 8);
    for (int i = 0; i < 8; ++i) p[i] = zel3Dpoint{0, 0, 0, 0};
    // The point array exists by now, but the save must go by have3D and refuse.
    EXPECT_TRUE(img.Save3DPointArray(path("p.txt").c_str()) == false);  // have3D not set
    img.have3D = true;
    img.numPts3D = 8;
    EXPECT_FALSE(img.SaveWRL(path("empty.wrl").c_str()));  // no valid point
    // The initialiser order is valid, z, y, x. Pixel 5 of a 4-wide frame is row 1, column 1. The
    // text file lists x, y, z unchanged, while the VRML file negates y and z, so 2.5 is expected
    // as -2.50000.
    p[5] = zel3Dpoint{1, 2.5f, -0.25f, 0.125f};
    ASSERT_TRUE(img.Save3DPointArray(path("p.txt").c_str()));
    std::ifstream pt(path("p.txt"));
    std::stringstream all;
    all << pt.rdbuf();
    EXPECT_NE(all.str().find("1 1 0.125000 -0.250000 2.500000"), std::string::npos) << all.str();
    ASSERT_TRUE(img.SaveWRL(path("p.wrl").c_str()));
    std::ifstream wrl(path("p.wrl"));
    std::stringstream ws;
    ws << wrl.rdbuf();
    EXPECT_EQ(ws.str().rfind("#VRML V2.0 utf8", 0), 0u);
    EXPECT_NE(ws.str().find("0.12500 0.25000 -2.50000"), std::string::npos);
}

TEST(Globals, SimdAnswerCanBeForcedAndSleepUsesTheClock) {
    // A forced answer holds whichever argument zelCheckMMX gets, and writing zelHasMMX directly
    // does not alter it.
    zelForceMMX(0);
    EXPECT_EQ(zelCheckMMX(true), 0);
    zelForceMMX(1);
    EXPECT_EQ(zelCheckMMX(false), 1);
    zelHasMMX = 0;  // the viewer's switch does not change the answer
    EXPECT_EQ(zelCheckMMX(false), 1);
    zelForceMMX(-1);
    EXPECT_GE(zelEngineVersion, 10);
    // With a manual clock installed, zelSleep moves the time from 1000 to 1200 instead of waiting.
    // A negative duration must leave it there, not turn into a huge unsigned one.
    zos::ManualClock clock(1000);
    zos::ScopedClock use(&clock);
    zelSleep(200);
    EXPECT_EQ(zos::GetTickCount(), 1200u);
    zelSleep(-5);
    EXPECT_EQ(zos::GetTickCount(), 1200u);
}

// The hook is a plain function pointer and cannot capture, so it collects into this global.
// Nothing clears it, so another test using the hook would upset the count of 1 below.
std::vector<std::string> lines;
void hook(const char* l) { lines.emplace_back(l); }

TEST(Globals, DebugLinesAreFormattedOnceAndNeverReused) {
    zelDebug = hook;
    // The argument itself contains conversions. If the finished line were used as a format a
    // second time, %s and %n would go looking for arguments that were not passed.
    zelDebugf("[x] %s", "%s%n%s");
    zelDebug = nullptr;
    zelDebugf("dropped");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[x] %s%n%s");
}

}  // namespace

namespace {

std::string slurp(const std::string& n) {
    std::ifstream in(n, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class FrameWrites : public zeltest::TempDirTest {};

// Every store of a frame, against a disk that fills part-way through.
TEST_F(FrameWrites, AFailedStoreKeepsTheOldFile) {
    const int w = 64, h = 48, n = w * h;
    zelStereoImage img;
    img.ip.width = w, img.ip.height = h;
    std::vector<uchar> l(n, 100), r(n, 90), c(4 * n, 50);
    img.SetImages(l.data(), r.data(), c.data(), nullptr);
    std::vector<short> d(n, 40);
    img.SetDisparity(d.data());
    zel3Dpoint* p = zelFramePoints(&img, n);
    // All points are valid and numPts3D equals the pixel count, so the point stores have no reason
    // to refuse except the injected write error.
    for (int i = 0; i < n; ++i) p[i] = zel3Dpoint{1, 1.5f, 0.5f, 0.25f};
    img.have3D = true;
    img.numPts3D = n;
    struct Store {
        const char* file;
        bool (*save)(zelStereoImage&, const std::string&);
    } stores[] = {
        {"d.txt", [](zelStereoImage& f, const std::string& s) { return f.SaveDisparity(s.c_str(), false); }},
        {"d.bmp", [](zelStereoImage& f, const std::string& s) { return f.SaveDisparity(s.c_str(), true); }},
        {"p.txt", [](zelStereoImage& f, const std::string& s) { return f.Save3DPointArray(s.c_str()); }},
        {"p.wrl", [](zelStereoImage& f, const std::string& s) { return f.SaveWRL(s.c_str()); }},
        {"pair-L.bmp", [](zelStereoImage& f, const std::string& s) { return f.SaveToFile(s.c_str()); }},
    };
    for (const Store& s : stores) {
        const std::string target = path(s.file);
        { std::ofstream(target, std::ios::binary) << "the old contents of " << s.file; }
        const std::string before = slurp(target);
        // The limits stop a store at its first byte, early on, and well into the data. Even at one
        // byte a pixel the frame needs 64 x 48 = 3072 bytes, so 3000 cannot complete a store.
        for (long long after : {0LL, 100LL, 3000LL}) {
            zos::FailReplaceWritesAfter(after);
            const bool ok = s.save(img, target);
            zos::FailReplaceWritesAfter(-1);
            EXPECT_FALSE(ok) << s.file << " after " << after;
            EXPECT_NE(strstr(zelError, "write error"), nullptr) << s.file << ": " << zelError;
            EXPECT_EQ(slurp(target), before) << s.file << " after " << after;
        }
        // The same store must succeed without a limit and change the file, which shows that the
        // refusals above came from the limit alone.
        ASSERT_TRUE(s.save(img, target)) << s.file << ": " << zelError;
        EXPECT_NE(slurp(target), before) << s.file;
    }
    // A pair whose right file fails once the left one is written keeps both
    // old files: a new left beside an old right would be two captures.
    const std::string left = path("pair-L.bmp"), right = path("pair-R.bmp");
    { std::ofstream(left, std::ios::binary) << "the old left"; }
    { std::ofstream(right, std::ios::binary) << "the old right"; }
    const std::string oldLeft = slurp(left), oldRight = slurp(right);
    // The limit is 1078 + 3072 + 100 = 4250 bytes: the left file uses 4150 and the right one fails
    // after 100. Both old files can survive only if the left is not put in place until the right
    // is fully written.
    zos::FailReplaceWritesAfter(1078 + 64 * 48 + 100);  // a whole left file, part of the right
    EXPECT_FALSE(img.SaveToFile(left.c_str()));
    zos::FailReplaceWritesAfter(-1);
    EXPECT_EQ(slurp(left), oldLeft);
    EXPECT_EQ(slurp(right), oldRight);
    // Nothing but the stores themselves is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 7);
}

TEST_F(FrameWrites, PointStoresNeedARecordForEveryPixel) {
    zelStereoImage img;
    img.ip.width = 8, img.ip.height = 4;
    std::vector<uchar> l(32, 1), r(32, 2);
    img.SetImages(l.data(), r.data(), nullptr, nullptr);
    zel3Dpoint* p = zelFramePoints(&img, 1);
    p[0] = zel3Dpoint{1, 1, 1, 1};
    img.have3D = true;
    // Each count is below the 32 pixels of the frame. Trusting the array here would read past the
    // single record that was requested.
    for (int count : {0, 1, 31}) {
        img.numPts3D = count;  // the frame claims fewer records than pixels
        EXPECT_FALSE(img.Save3DPointArray(path("p.txt").c_str())) << count;
        EXPECT_FALSE(img.SaveWRL(path("p.wrl").c_str())) << count;
    }
    img.numPts3D = 32;  // claims enough, but the engine's array holds one
    EXPECT_FALSE(img.Save3DPointArray(path("p.txt").c_str()));
    // A frame past the size rule stores nothing.
    short d[32] = {0};
    img.SetDisparity(d);
    // The planes still hold 32 pixels, so the saves must refuse on the dimensions before reading
    // any, or they would run far past the end of d and l.
    img.ip.width = 5120, img.ip.height = 240;
    EXPECT_FALSE(img.SaveDisparity(path("d.txt").c_str(), false));
    EXPECT_FALSE(img.SaveToFile(path("big").c_str()));
    // A refused store must not leave even an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(path("p.txt")));
}

}  // namespace
