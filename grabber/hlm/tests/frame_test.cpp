// The frame path over a scripted camera: buffer sets, guards, the on-device
// stereo unpack, recording.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "clock.h"
#include "fake_camera.h"
#include "hopper.h"
#include "stereo_unpack.h"
#include "temp_dir.h"
#include "zelHLMAcquireVideo.h"

namespace {

// A 640-wide head: 320 x 240 outputs at binning 1 come from a 320 x 240
// camera mode at decimation 2.
struct Head : ::testing::Test {
    FakeBus bus;
    FakeCamera* c = new FakeCamera;
    FakeCamera* r = nullptr;
    zelHLMAcquireVideo* v = nullptr;
    zos::ManualClock clock{0};
    // Members initialise in declaration order, so clock exists before scoped takes its address,
    // and scoped is destroyed first.
    zos::ScopedClock scoped{&clock};
    // With pair set, c becomes the left camera and r the right one, both under the same second
    // name argument. A failed ASSERT_TRUE returns from this helper alone, so the calling test
    // would carry on. r is null until open(true) has run.
    void open(bool pair = false) {
        c->imagerMaxWidth = 640;
        c->imagerMaxHeight = 480;
        c->colorImager = false;
        if (pair) {
            r = new FakeCamera;
            r->colorImager = false;
            bus.Add(DeviceName('3', "4711"), c);
            bus.Add(DeviceName('5', "4711"), r);
        } else {
            bus.Add(DeviceName('8', "0123"), c);
        }
        v = new zelHLMAcquireVideo;
        v->bus = &bus;
        v->Enumerate();
        ASSERT_TRUE(v->Open(0)) << v->errorText;
    }
    // The order is sample, size, start. 320 x 240 is the output size in every case: dec 2, bin 1
    // takes 320 x 240 frames from the camera, dec 1, bin 2 takes 640 x 480 frames and halves them
    // in software.
    void start(int dec = 2, int bin = 1) {
        ASSERT_TRUE(v->SetSample(dec, bin));
        ASSERT_TRUE(v->SetSize(320, 240));
        ASSERT_TRUE(v->Start()) << v->errorText;
    }
    static std::vector<uchar> frame(size_t bytes, uchar value) { return std::vector<uchar>(bytes, value); }
    // Runs before the fixture's members are destroyed, so the source goes while its bus and clock
    // still exist. A test that deletes v itself must set it to nullptr, or it would be deleted
    // twice here.
    void TearDown() override { delete v; }
};

}  // namespace

// The call counter stays at 0 on both sides of the run, so GetImage returns before it reaches the
// camera, not after a failed read.
TEST_F(Head, GuardsBeforeStartAndAfterStop) {
    open();
    EXPECT_EQ(v->GetImage(400), nullptr);
    EXPECT_EQ(c->getImageCalls, 0);
    start();
    v->Stop();
    EXPECT_EQ(v->GetImage(400), nullptr);
    EXPECT_EQ(c->getImageCalls, 0);
}

TEST_F(Head, BufferSetsAlternateAndPlanesSurviveOneMoreFrame) {
    open();
    start();
    // An on-board pair has two bytes per pixel, one from each imager.
    const size_t n = 320 * 240 * 2;
    // Frames are delivered in the order pushed. Their times are 100 * k, so the frame filled with
    // 10 carries time 1000 and the one filled with 30 carries 3000.
    for (uchar k : {10, 20, 30}) c->Push(frame(n, k), 100 * k);
    zelStereoImage* f1 = v->GetImage(0);
    ASSERT_NE(f1, nullptr);
    EXPECT_EQ(c->lastTimeout, 500) << "each camera waits 500 ms whatever the caller asks";
    uchar* a = f1->left;
    EXPECT_EQ(a[0], 10);
    EXPECT_EQ(v->frameTime, 1000u);
    zelStereoImage* f2 = v->GetImage(0);
    ASSERT_NE(f2, nullptr);
    uchar* b = f2->left;
    EXPECT_NE(a, b);
    EXPECT_EQ(a[0], 10) << "set A unchanged during the next GetImage";
    EXPECT_EQ(b[0], 20);
    zelStereoImage* f3 = v->GetImage(0);
    ASSERT_NE(f3, nullptr);
    // The third frame lands in the first set again. A caller may hold a returned plane across one
    // further GetImage; the second one overwrites it, as a[0] going from 10 to 30 shows.
    EXPECT_EQ(f3->left, a);
    EXPECT_EQ(a[0], 30);
    // No frame: NULL, nothing changes.
    EXPECT_EQ(v->GetImage(0), nullptr);
    EXPECT_EQ(v->frameTime, 3000u);
}

TEST_F(Head, FramesOfAnotherSizeAreRefused) {
    open();
    start();
    c->size = dISIZE_640x480;  // the camera no longer matches the format chosen
    // The pushed frame has the full length for 640 x 480, so it is its size and not a short buffer
    // that gets it refused.
    c->Push(frame(640 * 480 * 2, 7), 5);
    EXPECT_EQ(v->GetImage(0), nullptr);
    // A refused frame does not move on to the other buffer set.
    EXPECT_EQ(v->bufferToggle, 0);
}

TEST_F(Head, PairWhoseRightCameraFailsLeavesEverythingAsItWas) {
    open(true);
    start();
    // Each camera of a pair sends one byte per pixel, unlike the two-byte frames of a single head.
    const size_t n = 320 * 240;
    c->Push(frame(n, 1), 10);
    r->Push(frame(n, 2), 11);
    ASSERT_NE(v->GetImage(0), nullptr);
    // After one good pair the toggle is 1, so this is the plane the next good pair has to fill.
    uchar* firstB = v->sets[1].left;
    c->Push(frame(n, 3), 20);  // the right camera has nothing
    // The left frame filled with 3 is consumed by this failed call. Frames come out in push order,
    // so if it had stayed queued it would be paired with the right camera's 5 below, and left[0]
    // would be 3 instead of 4.
    EXPECT_EQ(v->GetImage(0), nullptr);
    EXPECT_EQ(v->bufferToggle, 1);
    EXPECT_EQ(v->frameTime, 10u) << "frameTime changes only with a whole pair";
    c->Push(frame(n, 4), 30);
    r->Push(frame(n, 5), 31);
    zelStereoImage* f = v->GetImage(0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->left, firstB);
    EXPECT_EQ(f->left[0], 4);
    EXPECT_EQ(f->right[0], 5);
    // The time of a pair is the left camera's, 30, and not the right camera's 31.
    EXPECT_EQ(v->frameTime, 30u);
}

TEST_F(Head, SwappedPairRecordsRightSlotInByteZeroAndWritesTheParameterFileOnce) {
    open(true);
    ASSERT_TRUE(v->SetSwap(true));
    start(1, 2);  // 320 x 240 at binning 2 from 640 x 480 frames
    zeltest::TempDir tmp;
    std::string base = tmp.Path("rec");
    ASSERT_TRUE(v->StreamOpen(base.c_str(), 2, nullptr, 0)) << v->errorText;
    ASSERT_TRUE(v->StreamStart());
    // Frames arrive at camera resolution; the halving to 320 x 240 happens after they have been
    // read.
    const size_t n = 640 * 480;
    for (int i = 0; i < 2; ++i) {
        std::vector<uchar> left(n), right(n);
        for (size_t k = 0; k < n; ++k) {
            // The two patterns differ at the sample checked below: at k = 5 the left camera has 5
            // and the right one 200 - 5 = 195, so exchanged bytes would be noticed.
            left[k] = static_cast<uchar>(k);
            right[k] = static_cast<uchar>(200 - (k & 63));
        }
        c->Push(left, 10 + i);
        r->Push(right, 10 + i);
        zelStereoImage* f = v->GetImage(0);
        ASSERT_NE(f, nullptr);
        // With swap the right camera's frame is the left image: byte 1.
        EXPECT_EQ(v->streamPairBuffer[2 * 5], left[5]);
        // The pair buffer interleaves the right slot in byte 0 and the left slot in byte 1. Pixel
        // 5 sits at bytes 10 and 11, which hold 5 from the left camera and 195 from the right.
        EXPECT_EQ(v->streamPairBuffer[2 * 5 + 1], right[5]);
    }
    v->StreamStop();
    // The stream is stopped and the source closed before the files are looked at, so that the size
    // measured is the final one.
    v->Close();
    struct stat st;
    EXPECT_EQ(stat((base + ".ini").c_str(), &st), 0) << "parameter file beside the stream";
    ASSERT_EQ(stat((base + ".kpf").c_str(), &st), 0);
    // 32 bytes once, then for each of the two frames 20 bytes and the unbinned pair of 2 * 307200
    // bytes: 32 + 2 * 614420 = 1228872.
    EXPECT_EQ(static_cast<size_t>(st.st_size), 32 + 2 * (20 + n * 2));
}

TEST_F(Head, OnDeviceThresholdsReachTheDeviceOnce) {
    c->kobuPresent = true;
    open();
    ASSERT_TRUE(v->SetProcMode(PROC_MODE_DISPARITY));
    start();
    for (int i = 0; i < 3; ++i) c->Push(frame(320 * 240 * 2, 0), i);
    ASSERT_NE(v->GetImage(0), nullptr);
    EXPECT_EQ(v->stereoImage->dp.numDisp, 64);
    // The parameter is written straight into the image structure, without a setter; the next
    // GetImage has to notice the change and pass it to the camera.
    v->stereoImage->dp.confThresh = 25;
    // Drops whatever was sent during start and the first frame, so the counts below cover the two
    // later frames alone.
    c->calls.clear();
    ASSERT_NE(v->GetImage(0), nullptr);
    ASSERT_NE(v->GetImage(0), nullptr);
    EXPECT_EQ(c->count("SetConfThresh 25"), 1);
    // Counting by the bare name as well shows that no second call with some other value was made.
    // The uniqueness threshold was not changed, so it is not sent at all.
    EXPECT_EQ(c->count("SetConfThresh"), 1);
    EXPECT_EQ(c->count("SetUniqThresh"), 0);
}

TEST_F(Head, OnDeviceOutputAbove640x480IsRefused) {
    c->kobuPresent = true;
    // open() would set the width back to 640, so this test builds the source by itself.
    c->imagerMaxWidth = 1280;
    bus.Add(DeviceName('8', "0123"), c);
    v = new zelHLMAcquireVideo;
    v->bus = &bus;
    v->Enumerate();
    ASSERT_TRUE(v->Open(0));
    ASSERT_TRUE(v->SetProcMode(PROC_MODE_DISPARITY));
    EXPECT_FALSE(v->SetSize(1280, 960));
    // Even when written into the members directly.
    v->ip.width = v->stereoImage->ip.width = v->ip.windowWidth = v->stereoImage->ip.windowWidth = 1280;
    v->ip.height = v->stereoImage->ip.height = v->ip.windowHeight = v->stereoImage->ip.windowHeight = 960;
    EXPECT_FALSE(v->Start());
    EXPECT_STREQ(v->errorText, "Image size not supported");
}

TEST(StereoUnpack, WindowTable) {
    // b is the binning, hx and oy are the last two arguments of DeviceStereoWindow, and the other
    // four are the expected width, left, height and top of the window.
    struct Case { int b, hx, oy, vw, vl, vh, vt; };
    const Case cases[] = {
        {1, 0, 0, 298, 10, 216, 11}, {2, 0, 0, 309, 5, 228, 5},
        {1, 5, 0, 293, 15, 216, 11}, {1, -5, 0, 293, 10, 216, 11},
        {1, 0, 3, 298, 10, 213, 11}, {1, 0, -3, 298, 10, 213, 14},
        {2, 5, 0, 307, 7, 228, 5},   {2, 0, -3, 309, 5, 227, 7},
    };
    // Offsets cost area and may move an edge. At binning 1, hx 5 takes the width from 298 to 293
    // and the left edge from 10 to 15, while -5 costs the same width and leaves the edge at 10.
    // For oy it is the negative sign that moves the top, 11 to 14. At binning 2, hx 5 costs two
    // columns.
    for (const Case& k : cases) {
        hlm::StereoWindow w = hlm::DeviceStereoWindow(320, 240, k.b, 15, 9, 9, k.hx, k.oy);
        EXPECT_EQ(w.validWidth, k.vw) << k.b << " " << k.hx << " " << k.oy;
        EXPECT_EQ(w.validLeft, k.vl) << k.b << " " << k.hx << " " << k.oy;
        EXPECT_EQ(w.validHeight, k.vh) << k.b << " " << k.hx << " " << k.oy;
        EXPECT_EQ(w.validTop, k.vt) << k.b << " " << k.hx << " " << k.oy;
    }
}

TEST(StereoUnpack, DisparitiesLandInTheWindow) {
    const int w = 320, h = 240;
    std::vector<uchar> raw(2 * w * h, 0);
    // The disparity is the even byte of each raw pixel. Values run from 1 to 7, so no pixel but
    // the last reads as missing.
    for (int i = 0; i < w * h; ++i) raw[2 * i] = static_cast<uchar>(1 + i % 7);
    raw[2 * ((h - 1) * w + (w - 1))] = 0;  // a pixel without disparity
    // 64 extra elements behind the plane, preset to a pattern, to show a write past its end.
    std::vector<short> disp(w * h + 64, 0x5555);
    hlm::StereoWindow win = hlm::DeviceStereoWindow(w, h, 1, 15, 9, 9, 0, 0);
    hlm::UnpackDisparity(disp.data(), w * h, raw.data(), w, h, 1, win);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            short d = disp[y * w + x];
            // Window for these settings: top 11 and height 216 give rows 11 to 226. The left edge
            // 10 is moved 6 columns to the left on output, so width 298 covers columns 4 to 301.
            // Everything outside must be -1, not the preset 0x5555.
            bool inside = y >= 11 && y <= 226 && x >= 4 && x <= 301;
            if (!inside) {
                ASSERT_EQ(d, -1) << y << "," << x;
                continue;
            }
            // The device puts the valid area in the bottom right corner of its frame, starting at
            // row 240 - 216 = 24 and column 320 - 298 = 22. Output (11, 4) therefore comes from
            // raw (24, 22), and output (226, 301) from raw (239, 319), the pixel zeroed above.
            int sy = h - 216 + (y - 11), sx = w - 298 + (x - 4);
            int byte = raw[2 * (sy * w + sx)];
            // Disparities are stored in quarter steps at binning 1, so byte 7 becomes 28; byte 0
            // means no disparity and becomes -1.
            ASSERT_EQ(d, byte ? 4 * byte : -1) << y << "," << x;
        }
    EXPECT_EQ(disp[226 * w + 301], -1);
    EXPECT_EQ(disp[w * h], 0x5555);
    // Binning 2: the cell (10, 0, 12, 0) gives 22, a cell of zeros -1.
    std::vector<uchar> binned(2 * 4 * 4, 0);
    binned[0] = 10;
    // Raw rows are 4 pixels of 2 bytes, so this is row 1, column 0: the pixel under the 10, in the
    // same 2 x 2 cell.
    binned[2 * 4 + 0] = 12;
    std::vector<short> d2(4, 0);
    hlm::StereoWindow all{3, 0, 2, 2};
    hlm::UnpackDisparity(d2.data(), 4, binned.data(), 2, 2, 2, all);
    EXPECT_EQ(d2[0], 22);
    EXPECT_EQ(d2[1], -1);
}

// Hostile parameters keep every write inside the plane (run under ASan).
TEST(StereoUnpack, HostileParametersStayInsideThePlane) {
    struct Case { int c, bx, by, hx, oy; };
    // The list covers a window larger than the 64 x 48 image, offsets that push it out of the
    // frame on either side, negative borders, and values at the ends of int, where a plain int sum
    // would overflow.
    const Case cases[] = {{5, 9, 9, 0, 0},     {1, 0, 0, 0, 0},        {1000, 9, 9, 0, 0},
                          {15, 9, 9, 400, 0},  {15, 9, 9, -400, -300}, {15, -50, -50, 0, 0},
                          {15, 9, 500, 0, 0},  {2147483647, 2147483647, 9, -2147483647, 0}};
    for (int b : {1, 2})
        for (const Case& k : cases) {
            const int w = 64, h = 48;
            // Sized for binning 2, which reads twice the width and height; binning 1 uses the
            // first quarter of it.
            std::vector<uchar> raw(2 * (2 * w) * (2 * h), 9);
            std::vector<short> disp(w * h);
            hlm::StereoWindow win = hlm::DeviceStereoWindow(w, h, b, k.c, k.bx, k.by, k.hx, k.oy);
            int shift = hlm::DeviceStereoShift(b);
            // The first column written is validLeft - shift, so this difference and not validLeft
            // itself has to stay in range. A window may shrink to zero width or height but not
            // below.
            EXPECT_GE(win.validLeft - shift, 0);
            EXPECT_GE(win.validTop, 0);
            EXPECT_GE(win.validWidth, 0);
            EXPECT_GE(win.validHeight, 0);
            EXPECT_LE(win.validLeft - shift + win.validWidth, w);
            EXPECT_LE(win.validTop + win.validHeight, h);
            hlm::UnpackDisparity(disp.data(), disp.size(), raw.data(), w, h, b, win);
        }
}

TEST_F(Head, EachFrameKeepsThePhaseOfItsCameraUnderSwap) {
    c->colorImager = true;
    open(true);
    // r is created inside open(), after which Open has already run, so its capability and the
    // source's own colorCapable are set by hand.
    r->colorImager = true;
    c->imageInverted = true;  // the left camera is mounted upside down
    // Colour comes from the right camera's capability.
    v->colorCapable = true;
    v->colorAlg = 0;
    ASSERT_TRUE(v->SetColor(true, true));
    ASSERT_TRUE(v->SetSwap(true));
    start();
    const size_t n = 320 * 240;
    std::vector<uchar> leftRaw(n), rightRaw(n);
    for (size_t i = 0; i < n; ++i) {
        // The products wrap modulo 256, which gives two different patterns with no flat areas, so
        // a mixed-up camera shows.
        leftRaw[i] = static_cast<uchar>(i * 7);
        rightRaw[i] = static_cast<uchar>(i * 13 + 5);
    }
    c->Push(leftRaw, 1);
    r->Push(rightRaw, 1);
    zelStereoImage* f = v->GetImage(0);
    ASSERT_NE(f, nullptr);
    // The expected planes come from calling the kernel directly with the same algorithm and
    // default gains; the test is about which frame and which phase GetImage hands to it.
    hlm::KernelContext k;
    k.colorCapable = true;
    k.colorAlg = 0;
    std::vector<uchar> g(n), col(4 * n), g2(n), col2(4 * n);
    // Left slot: the right camera's frame in its own (standard) phase.
    hlm::ConvertCameraColor(k, g.data(), col.data(), rightRaw.data(), 320, 240, false);
    // Right slot: the left camera's frame, converted in the inverted phase because that camera is
    // upside down. The phase belongs to the camera and does not follow the slot.
    hlm::ConvertCameraColor(k, g2.data(), col2.data(), leftRaw.data(), 320, 240, true);
    for (size_t i = 0; i < n; ++i) {
        // The wrong phase would exchange red and blue, so comparing red on one side and blue on
        // the other is enough to reveal it.
        ASSERT_EQ(f->color[4 * i], col[4 * i]) << i;
        ASSERT_EQ(f->colorRight[4 * i + 2], col2[4 * i + 2]) << i;
    }
}

TEST_F(Head, DeviceStreamsAreMarkedAndLongStreamNamesWriteNoParameterFile) {
    c->kobuPresent = true;
    open();
    ASSERT_TRUE(v->SetProcMode(PROC_MODE_DISPARITY));
    start();
    c->Push(frame(320 * 240 * 2, 3), 1);
    std::string longName(254, 'a');
    // The stream state is set directly instead of through StreamOpen, so GetImage meets a name
    // that is too long with the parameter file still due.
    std::snprintf(v->streamName, sizeof v->streamName, "%s", longName.c_str());
    v->streamParamsDue = true;
    v->streamOn = true;
    std::vector<std::string> lines;
    // The lambda captures nothing, so it can serve as a plain function pointer; it reaches the
    // local vector through this static pointer.
    static std::vector<std::string>* sink;
    sink = &lines;
    capDebug = [](const char* l) { sink->push_back(l); };
    ASSERT_NE(v->GetImage(0), nullptr);
    // The hook lives outside the fixture and must not go on pointing at a vector that ends with
    // this test.
    capDebug = nullptr;
    EXPECT_EQ(v->streamKind, ZEL_STREAM_DEVICE_GREY);
    // The request is cleared although no file was written, so the attempt is not repeated on every
    // following frame.
    EXPECT_FALSE(v->streamParamsDue);
    bool tooLong = false;
    for (auto& l : lines) tooLong |= l == "[GetImage] Stream name too long for its parameter file";
    EXPECT_TRUE(tooLong);
    struct stat st;
    EXPECT_NE(stat((longName + ".ini").c_str(), &st), 0);
    // No stream was really opened, so the flag is taken back before TearDown destroys the source.
    v->streamOn = false;
}

TEST_F(Head, DestroyingARunningSourceStopsItsCamera) {
    open();
    start();
    EXPECT_TRUE(c->streaming);
    delete v;
    v = nullptr;
    // The camera is read after the source is gone, so it has to outlive the source.
    EXPECT_FALSE(c->streaming);
}

// At binning 2 the cell is read in the device image's own phase, G R / B G.
TEST(StereoUnpack, BinnedImageCells) {
    // One output pixel: raw 2 x 2 pixels of (disparity, image) bytes.
    std::vector<uchar> raw = {0, 10, 0, 200, 0, 50, 0, 30};  // a=10 b=200 / c=50 d=30
    // Colour starts at 1 so that the fourth byte shows it is really written as 0.
    uchar grey = 0, colour[4] = {1, 1, 1, 1};
    hlm::UnpackBinnedImage(&grey, colour, raw.data(), 1, 1);
    EXPECT_EQ(colour[0], 200);  // red
    EXPECT_EQ(colour[1], 20);   // mean of the greens
    EXPECT_EQ(colour[2], 50);   // blue
    EXPECT_EQ(colour[3], 0);
    // When colour is made, grey is the mean of the two greens, (10 + 30) / 2 = 20. Without a
    // colour plane it is the mean of all four samples, 290 >> 2 = 72.
    EXPECT_EQ(grey, 20);
    hlm::UnpackBinnedImage(&grey, nullptr, raw.data(), 1, 1);
    EXPECT_EQ(grey, (10 + 200 + 50 + 30) >> 2);
}

// The engine's SIMD answer picks the path; a plain frame with only the left
// colour wanted leaves the source on FAST.
TEST_F(Head, EngineAnswerPicksThePathAndLeftColourSwitchesToFast) {
    c->colorImager = true;
    open();
    v->colorCapable = true;
    v->colorAlg = 2;
    ASSERT_TRUE(v->SetColor(true, false));
    start();
    // Neighbours 1 and 2 around every red and blue site of the left imager.
    const int w = 320, h = 240;
    // Green sites of the left imager get 1 or 2, red and blue sites stay 0. Pixel (2, 5) has 1 to
    // its left and 2 to its right, with 1 above and below: the plain rules give 1, the MMX average
    // (1 + 2 + 1) / 2 = 2.
    std::vector<uchar> raw(2 * w * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((x + y) % 2 == 0) raw[2 * (y * w + x) + 1] = (x % 4 == y % 2) ? 1 : 2;
    zelForceMMX(1);
    c->Push(raw, 1);
    zelStereoImage* f = v->GetImage(0);
    ASSERT_NE(f, nullptr);
    // The engine says MMX, but BEST on a colour head takes the plain path. Since only the left
    // colour was wanted, that frame leaves FAST behind, and the second frame can go the MMX way.
    EXPECT_EQ(v->colorAlg, 0) << "BEST on the plain path, then FAST";
    EXPECT_EQ(f->left[2 * w + 5], 1) << "plain rounding";
    c->Push(raw, 2);
    f = v->GetImage(0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->left[2 * w + 5], 2) << "MMX rounding";
    // The answer changes without a restart and the next frame follows it, so the engine is asked
    // again for each frame.
    zelForceMMX(0);
    c->Push(raw, 3);
    f = v->GetImage(0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->left[2 * w + 5], 1);
    // The forced answer is not part of the fixture, so it is released here to keep it from
    // reaching the tests that run later.
    zelForceMMX(-1);
}
