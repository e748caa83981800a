// What the simulated heads deliver: a pair that the stored calibration
// rectifies to horizontal epipolar lines with the scene's known disparity,
// the processor's layouts, and the imager's response to its settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "1394Camera.h"
#include "clock.h"
#include "dcam_protocol.h"
#include "sim_bus.h"
#include "zelFiles.h"
#include "zelSources.h"

using namespace sim1394;

namespace {

// Every image here is this size; the helpers index with W and H directly, so a frame in another
// video mode must not be passed to them.
constexpr int W = 640, H = 480;

// One grey image, stored row by row. A value of -1 marks a pixel with no source in the raw image.
// at() does no range check, so callers must stay inside.
struct Grey {
    int w = 0, h = 0;
    std::vector<float> p;
    float at(int x, int y) const { return p[size_t(y) * w + x]; }
};

// Samples between four neighbouring pixels, where step is the distance in bytes between samples of
// one imager. The 1.001 margin keeps the right and lower neighbours inside: with w = 640 the
// largest x accepted is 638.999, which reads columns 638 and 639. Outside that range the result is
// -1, which can't be confused with a grey value.
float Bilinear(const uint8_t* img, int step, int w, int h, double x, double y) {
    if (x < 0 || y < 0 || x > w - 1.001 || y > h - 1.001) return -1;
    const int xi = int(x), yi = int(y);
    const double fx = x - xi, fy = y - yi;
    auto px = [&](int u, int v) { return double(img[(size_t(v) * w + u) * step]); };
    return float((px(xi, yi) * (1 - fx) + px(xi + 1, yi) * fx) * (1 - fy) +
                 (px(xi, yi + 1) * (1 - fx) + px(xi + 1, yi + 1) * fx) * fy);
}

// Rectifies one camera's raw image with the terms of a stereo parameter block:
// rectified pixel -> rectified ray -> camera ray -> lens distortion -> raw pixel.
Grey RectifyWith(const zelCamParams& c, const uint8_t* raw, int step) {
    Grey g;
    g.w = W;
    g.h = H;
    g.p.assign(size_t(W) * H, -1);
    // The first nine terms are a 3 x 3 rotation by rows, and the projection follows as rows of
    // four: P[0] and P[5] are its focal lengths, P[2] and P[6] its centre.
    const float* R = c.rectTerms;
    const float* P = c.rectTerms + 9;
    const double cx = c.intrinsics[1], cy = c.intrinsics[2], fx = c.intrinsics[3], fy = c.intrinsics[4];
    const double k1 = c.intrinsics[6], k2 = c.intrinsics[7], k3 = c.intrinsics[8];
    const double t1 = c.intrinsics[9], t2 = c.intrinsics[10];
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // The mapping runs backwards, from output pixel to raw position, so each rectified
            // pixel gets exactly one value and no holes appear. At x = P[2] the ray has rx = 0.
            const double rx = (x - P[2]) / P[0], ry = (y - P[6]) / P[5];
            // camera ray = R^T (rx, ry, 1)
            const double X = R[0] * rx + R[3] * ry + R[6];
            const double Y = R[1] * rx + R[4] * ry + R[7];
            const double Z = R[2] * rx + R[5] * ry + R[8];
            // Dividing by Z brings the rotated ray back to unit depth, which the distortion terms
            // below are written for.
            const double xn = X / Z, yn = Y / Z, r2 = xn * xn + yn * yn;
            // Nested form of 1 + k1 r2 + k2 r2^2 + k3 r2^3, where r2 is already the squared
            // radius. The t1 and t2 terms after it are the tangential part.
            const double rad = 1 + r2 * (k1 + r2 * (k2 + r2 * k3));
            const double xd = xn * rad + 2 * t1 * xn * yn + t2 * (r2 + 2 * xn * xn);
            const double yd = yn * rad + t1 * (r2 + 2 * yn * yn) + 2 * t2 * xn * yn;
            g.p[size_t(y) * W + x] = Bilinear(raw, step, W, H, fx * xd + cx, fy * yd + cy);
        }
    return g;
}

// Takes one imager's bytes as they are, without rectification. With step 2 the caller picks the
// imager by starting at byte 0 or byte 1. No pixel becomes -1 here, so Match rejects blocks of
// such an image only at its borders.
Grey Plain(const uint8_t* raw, int step) {
    Grey g;
    g.w = W;
    g.h = H;
    g.p.resize(size_t(W) * H);
    for (size_t i = 0; i < g.p.size(); ++i) g.p[i] = raw[i * step];
    return g;
}

// Best match of the left block at (x, y) in the right image: disparity with
// sub-pixel refinement, and the row offset it was found at.
bool Match(const Grey& L, const Grey& R, int x, int y, int maxDy, double* disp, int* dyBest) {
    // The block is 11 x 11 pixels, five to each side of the centre.
    constexpr int r = 5;
    double best = 1e30;
    int bd = -1, bdy = 0;
    // Costs along the unshifted row, kept for the sub-pixel step. Entries stay at 1e30 where the
    // block could not be compared.
    std::vector<double> costAt(80, 1e30);
    for (int dy = -maxDy; dy <= maxDy; ++dy)
        for (int d = 0; d < 75; ++d) {
            double sad = 0;
            bool ok = true;
            for (int v = -r; v <= r && ok; ++v)
                for (int u = -r; u <= r; ++u) {
                    // A left point at column x appears d columns further left in the right image:
                    // x = 100 with d = 20 is compared with column 80. A positive dy looks further
                    // down in the right image.
                    const int xl = x + u, yl = y + v, xr = xl - d, yr = yl + dy;
                    // xl < 0 and xr >= W need no test of their own: d is never negative, so xr <=
                    // xl and the two column checks cover them.
                    if (xr < 0 || yr < 0 || yr >= H || yl < 0 || yl >= H || xl >= W) {
                        ok = false;
                        break;
                    }
                    const float a = L.at(xl, yl), b = R.at(xr, yr);
                    // One pixel without a source discards the whole candidate. Skipping just that
                    // pixel would give a smaller sum and let incomplete blocks win.
                    if (a < 0 || b < 0) {
                        ok = false;
                        break;
                    }
                    sad += std::fabs(a - b);
                }
            if (!ok) continue;
            if (dy == 0) costAt[size_t(d)] = sad;
            // On equal sums the first candidate stays, that is the lowest dy and then the lowest
            // d.
            if (sad < best) {
                best = sad;
                bd = d;
                bdy = dy;
            }
        }
    // No candidate was usable. The outputs are left unset, so callers must check the result before
    // reading them.
    if (bd < 0) return false;
    double sub = bd;
    // The refinement needs costs on both sides from the same row, so it is left out for a row
    // offset and at either end of the search range, 0 and 74.
    if (bdy == 0 && bd > 0 && bd < 74) {
        const double a = costAt[size_t(bd - 1)], b = costAt[size_t(bd)], c = costAt[size_t(bd + 1)];
        // Vertex of the parabola through three costs. For a = 30, b = 10, c = 20, den is 30 and
        // the shift is 0.5 * 10 / 30, about 0.17 towards the cheaper neighbour. As b is the
        // minimum, the shift stays within half a pixel.
        const double den = a - 2 * b + c;
        if (den > 0) sub = bd + 0.5 * (a - c) / den;
    }
    *disp = sub;
    *dyBest = bdy;
    return true;
}

// Reads the calibration text from flash one quadlet at a time, most significant byte first:
// 0x41424344 gives "ABCD". A zero or erased quadlet ends the text, as does the end of the area.
// Zero bytes within the last quadlet are still appended.
std::string ReadCalibration(C1394Camera& cam) {
    std::string text;
    for (uint32_t a = FLASH_CALIB; a < FLASH_CALIB + FLASH_AREA_BYTES; a += 4) {
        uint32_t q = 0;
        EXPECT_EQ(cam.ReadQuadlet(a, &q), 0);
        if (q == 0 || q == FLASH_ERASED) break;
        for (int k = 0; k < 4; ++k) text += char(q >> (24 - 8 * k));
    }
    return text;
}

class Render : public ::testing::Test {
protected:
    // The bus is one shared instance, so it is emptied on both sides of each test; otherwise the
    // camera indices would not start at 0.
    void SetUp() override { SimBus::instance().Clear(); }
    void TearDown() override { SimBus::instance().Clear(); }
    // Renders one frame at time t in milliseconds. The buffer is sized from the device's current
    // video mode, so the mode must be set first.
    std::vector<uint8_t> Frame(SimDevice& d, uint32_t t = 0) {
        std::vector<uint8_t> f(d.FrameBytes());
        EXPECT_EQ(d.Render(f.data(), uint32_t(f.size()), t), f.size());
        return f;
    }
};

TEST_F(Render, StoredCalibrationRectifiesToTheSceneDisparity) {
    SimDevice& d = SimBus::instance().Add(DeviceConfig::StereoHead(false, false));
    C1394Camera cam;
    ASSERT_EQ(cam.SelectCamera(0), 0);
    ASSERT_EQ(d.FrameBytes(), uint32_t(W * H * 2));  // 640 x 480, two bytes a pixel

    // The calibration text in the flash store is the block the head renders with.
    const std::string text = ReadCalibration(cam);
    ASSERT_FALSE(text.empty());
    zelSP sp, truth;
    ASSERT_GE(zelParseParams(text.c_str(), int(text.size()), &sp, nullptr), 0) << zelError;
    d.StereoParams(&truth);
    EXPECT_EQ(sp.haveRect, 1);
    EXPECT_DOUBLE_EQ(sp.Tx, truth.Tx);
    EXPECT_DOUBLE_EQ(sp.left.intrinsics[6], truth.left.intrinsics[6]);
    // Index 12 is P[3], the last term in the first row of the projection.
    EXPECT_FLOAT_EQ(sp.right.rectTerms[12], truth.right.rectTerms[12]);

    const std::vector<uint8_t> f = Frame(d);
    // Byte 0 of each pixel is the right imager, byte 1 the left.
    const Grey rl = RectifyWith(sp.left, f.data() + 1, 2), rr = RectifyWith(sp.right, f.data(), 2);
    const Grey pl = Plain(f.data() + 1, 2), pr = Plain(f.data(), 2);

    int tried = 0, onRow = 0, exact = 0, rawOffRow = 0;
    // The margins keep every search inside the image: from x = 100, a disparity of 74 and a half
    // block of 5 still leave column 21, and from y = 40, 8 rows of offset leave row 27.
    for (int y = 40; y < H - 40; y += 37)
        for (int x = 100; x < W - 40; x += 41) {
            // Only points well inside one surface: the disparity is flat around them.
            const double t = d.TrueDisparity(x, y);
            if (t < 0) continue;
            // Probes 8 pixels to each side in steps of 4, around the point, around the place t
            // columns to its left, and along the column. A block across a depth step would hold
            // two disparities and match neither reliably.
            bool flat = true;
            for (int k = -8; k <= 8 && flat; k += 4)
                flat = std::fabs(d.TrueDisparity(x + k, y) - t) < 0.3 && std::fabs(d.TrueDisparity(x - t + k, y) - t) < 0.3 &&
                       std::fabs(d.TrueDisparity(x, y + k) - t) < 0.3;
            if (!flat) continue;
            double disp;
            int dy;
            if (!Match(rl, rr, x, y, 3, &disp, &dy)) continue;
            ++tried;
            onRow += dy == 0;
            exact += dy == 0 && std::fabs(disp - t) < 0.5;
            double rd;
            int rdy;
            // The raw pair is searched 8 rows up and down, instead of 3, so that the larger offset
            // can be found. A point with no raw match does not count as off its row.
            if (Match(pl, pr, x, y, 8, &rd, &rdy)) rawOffRow += std::abs(rdy) >= 3;
        }
    // Without this minimum the percentages would pass on nothing, since 0 >= 0. They round down:
    // 41 points need 38 on the row and 36 exact.
    ASSERT_GT(tried, 40);
    EXPECT_GE(onRow, tried * 95 / 100) << "epipolar lines are not horizontal";
    EXPECT_GE(exact, tried * 90 / 100) << "disparity differs from the scene's";
    // Without rectification the same points sit rows apart: rectification matters.
    EXPECT_GE(rawOffRow, tried / 2);
}

// The engine's own rectification with the head's stored block.
class EngineRectifier : public zelAcquireImages {
public:
    // Lets the test rectify a frame it has filled itself, with no acquisition running.
    bool Run(zelStereoImage* f) { return RectifyFrame(f); }
};

TEST_F(Render, EngineRectificationWithTheStoredCalibration) {
    SimDevice& d = SimBus::instance().Add(DeviceConfig::StereoHead(false, false));
    C1394Camera cam;
    ASSERT_EQ(cam.SelectCamera(0), 0);
    const std::string text = ReadCalibration(cam);
    zelSP sp;
    ASSERT_GE(zelParseParams(text.c_str(), int(text.size()), &sp, nullptr), 0) << zelError;
    EngineRectifier rect;
    rect.SetRectParams(&sp);
    ASSERT_TRUE(rect.SetRect(true));

    const std::vector<uint8_t> f = Frame(d);
    std::vector<uint8_t> left(size_t(W) * H), right(size_t(W) * H);
    // The engine takes one plane per imager, so the interleaved frame is split: odd bytes to the
    // left, even bytes to the right.
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = f[2 * i + 1];
        right[i] = f[2 * i];
    }
    zelStereoImage img;
    img.ip.width = W;
    img.ip.height = H;
    ASSERT_TRUE(img.SetImages(left.data(), right.data(), nullptr, nullptr));
    img.haveImages = true;
    ASSERT_TRUE(rect.Run(&img));
    const Grey rl = Plain(img.left, 1), rr = Plain(img.right, 1);

    int tried = 0, good = 0;
    for (int y = 40; y < H - 40; y += 37)
        for (int x = 100; x < W - 40; x += 41) {
            const double t = d.TrueDisparity(x, y);
            if (t < 0) continue;
            bool flat = true;
            for (int k = -8; k <= 8 && flat; k += 4)
                flat = std::fabs(d.TrueDisparity(x + k, y) - t) < 0.3 && std::fabs(d.TrueDisparity(x - t + k, y) - t) < 0.3 &&
                       std::fabs(d.TrueDisparity(x, y + k) - t) < 0.3;
            double disp;
            int dy;
            if (!flat || !Match(rl, rr, x, y, 3, &disp, &dy)) continue;
            ++tried;
            // The engine's result is in whole grey levels, whose rounding also enters the block
            // costs; the tolerance here is 0.6 pixel.
            good += dy == 0 && std::fabs(disp - t) < 0.6;
        }
    ASSERT_GT(tried, 40);
    EXPECT_GE(good, tried * 90 / 100);
}

TEST_F(Render, ProcessorLayouts) {
    SimDevice& d = SimBus::instance().Add(DeviceConfig::StereoHead(true, true));
    C1394Camera cam;
    ASSERT_EQ(cam.SelectCamera(0), 0);
    ASSERT_EQ(cam.WriteQuadlet(REG_COMMAND, dcam::KOBU_MODE(3)), 0);
    // All frames compared below are rendered at time 500, so the scene is the same and only the
    // mode differs.
    const std::vector<uint8_t> m3 = Frame(d, 500);
    ASSERT_EQ(cam.WriteQuadlet(REG_COMMAND, dcam::KOBU_MODE(4)), 0);
    const std::vector<uint8_t> m4 = Frame(d, 500);
    ASSERT_EQ(cam.WriteQuadlet(REG_COMMAND, dcam::KOBU_MODE(5)), 0);
    const std::vector<uint8_t> m5 = Frame(d, 500);
    ASSERT_EQ(cam.WriteQuadlet(REG_COMMAND, dcam::KOBU_MODE(1)), 0);
    const std::vector<uint8_t> m1 = Frame(d, 500);

    int checked = 0, good = 0, sameLeft = 0, diffRaw = 0;
    for (int y = 0; y < H; y += 7)
        for (int x = 0; x < W; x += 5) {
            const size_t i = size_t(y) * W + x;
            sameLeft += m4[2 * i + 1] == m3[2 * i + 1];   // mode 4: rectified left grey as in mode 3
            diffRaw += m5[2 * i + 1] != m4[2 * i + 1];    // mode 5: the unrectified left instead
            EXPECT_EQ(m5[2 * i], m4[2 * i]);             // same disparity bytes
            if (x < 12 || y < 7) {
                EXPECT_EQ(m4[2 * i], 0) << x << "," << y;  // outside the packed window
                continue;
            }
            // The disparity image is shifted by 12 columns and 7 rows: the byte at (112, 57)
            // belongs to scene point (100, 50).
            const double t = d.TrueDisparity(x - 12, y - 7);
            if (t < 0) continue;
            ++checked;
            // The byte holds four times the disparity. For t = 10.3 the expected value is 41, and
            // 40 to 42 pass.
            good += std::abs(int(m4[2 * i]) - int(std::lround(4 * t))) <= 1;
        }
    EXPECT_GT(checked, 5000);
    EXPECT_GE(good, checked * 99 / 100);
    EXPECT_GT(sameLeft, 0);
    // Every sample must agree: rows 0 to 476 in steps of 7 are 69, columns 0 to 635 in steps of 5
    // are 128.
    EXPECT_EQ(sameLeft, (H / 7 + 1) * (W / 5));
    EXPECT_GT(diffRaw, (H / 7) * (W / 5) / 2);
    // With the processor off (or in mode 1) the pair passes through as from a plain head.
    int differs = 0;
    for (size_t i = 0; i < m1.size(); i += 2) differs += m1[i] != m4[i];
    // Only even bytes are compared, so a quarter of the frame size means more than half of them
    // must differ.
    EXPECT_GT(differs, int(m1.size() / 4));

    // Restarted from an erased flash the processor delivers nothing; with an
    // image and both tables written it works again.
    zos::ManualClock clock(100);
    zos::ScopedClock use(&clock);
    // ASSERT_EQ leaves only the lambda on failure; the test itself carries on.
    auto control = [&](uint32_t cc) { ASSERT_EQ(cam.WriteQuadlet(REG_COMMAND, dcam::Control(cc)), 0); };
    // The flash is opened only while the processor is off and closed before it is started again.
    // The writes further down follow the same order.
    control(CONTROL_PROC_OFF);
    control(CONTROL_FLASH_ON);
    control(CONTROL_FLASH_ERASE);
    zos::Sleep(5000);
    control(CONTROL_FLASH_OFF);
    control(CONTROL_PROC_ON);
    ASSERT_EQ(cam.WriteQuadlet(REG_COMMAND, dcam::KOBU_MODE(4)), 0);
    EXPECT_EQ(Frame(d, 500), std::vector<uint8_t>(m4.size(), 0));
    control(CONTROL_PROC_OFF);
    control(CONTROL_FLASH_ON);
    // The address is given once per area, high part first, and the eight blocks then follow
    // without a new one. All three areas get the same filler data.
    for (uint32_t word : {KOBU_FLASH_CONFIG, KOBU_FLASH_WARP_LEFT, KOBU_FLASH_WARP_RIGHT}) {
        ASSERT_EQ(cam.WriteQuadlet(REG_COMMAND, dcam::FlashAddrHigh(word)), 0);
        ASSERT_EQ(cam.WriteQuadlet(REG_COMMAND, dcam::FlashAddrLow(word)), 0);
        for (int i = 0; i < 8; ++i) ASSERT_EQ(cam.WriteQuadlet(REG_COMMAND, dcam::FlashWriteBlock(0x12, 0x34)), 0);
    }
    control(CONTROL_FLASH_OFF);
    control(CONTROL_PROC_ON);
    EXPECT_TRUE(d.ProcessorConfigured());
    // The mode is not written again after this restart, so mode 4 has to carry over for the frame
    // to match.
    EXPECT_EQ(Frame(d, 500), m4);
}

TEST_F(Render, BayerPhasesAndImagerResponse) {
    SimBus& bus = SimBus::instance();
    DeviceConfig c = DeviceConfig::StereoHead(true, false);
    // These are byte offsets in the interleaved frame. Both are odd, so they fall on the left
    // imager: 40001 is pixel 20000, at row 31, column 160.
    c.badPixels640 = {1001, 40001};
    SimDevice& colour = bus.Add(c);
    DeviceConfig inv = DeviceConfig::StereoHead(true, false);
    inv.inverted = true;
    SimDevice& inverted = bus.Add(inv);
    C1394Camera cam;
    ASSERT_EQ(cam.SelectCamera(0), 0);
    C1394Camera cam2;
    ASSERT_EQ(cam2.SelectCamera(1), 0);

    const std::vector<uint8_t> base = Frame(colour);
    EXPECT_EQ(base[1001], 255);  // listed bad pixels are visibly bad
    EXPECT_EQ(base[40001], 255);

    // Red gain up: only the red sites of the mosaic brighten.
    auto siteGain = [&](SimDevice& d, C1394Camera& k) {
        const std::vector<uint8_t> before = Frame(d);
        C1394CameraControl* wb = k.GetCameraControl(FEATURE_WHITE_BALANCE);
        EXPECT_EQ(wb->SetAutoMode(0), 0);
        // Blue is set to 128 while the first frame uses the starting values, so the zero sums
        // expected at the other sites rely on blue starting at 128.
        EXPECT_EQ(wb->SetValue(128, 200), 0);  // first blue, second red
        const std::vector<uint8_t> after = Frame(d);
        EXPECT_EQ(wb->SetValue(128, 128), 0);
        std::vector<double> sum(4, 0);
        for (int y = 10; y < H - 10; ++y)
            for (int x = 10; x < W - 10; ++x) {
                const size_t i = 2 * (size_t(y) * W + x) + 1;
                // Sums the left imager's change by mosaic site: 0 and 1 are the even rows, 2 and 3
                // the odd rows, with the even column first.
                sum[size_t((y & 1) * 2 + (x & 1))] += double(after[i]) - before[i];
            }
        return sum;
    };
    std::vector<double> s = siteGain(colour, cam);
    EXPECT_GT(s[1], 1000.0);  // even row, odd column: red in the standard phase
    EXPECT_EQ(s[0], 0.0);
    EXPECT_EQ(s[2], 0.0);
    EXPECT_EQ(s[3], 0.0);
    // A half turn of an image with even sides flips both parities: column 1, row 0 goes to column
    // 638, row 479. Red therefore moves from site 1 to site 2.
    s = siteGain(inverted, cam2);
    EXPECT_GT(s[2], 1000.0);  // odd row, even column: red on an inverted imager
    EXPECT_EQ(s[1], 0.0);

    // Exposure and gain move the picture's level.
    auto mean = [&](const std::vector<uint8_t>& f) {
        double m = 0;
        for (size_t i = 1; i < f.size(); i += 2) m += f[i];
        return m / (f.size() / 2);
    };
    C1394CameraControl* exposure = cam.GetCameraControl(FEATURE_AUTO_EXPOSURE);
    ASSERT_EQ(exposure->SetValue(128), 0);
    const double dark = mean(Frame(colour));
    ASSERT_EQ(exposure->SetValue(300), 0);
    const double bright = mean(Frame(colour));
    // Exposure stays at 300, so this step measures the gain alone.
    ASSERT_EQ(cam.GetCameraControl(FEATURE_GAIN)->SetValue(200), 0);
    const double brighter = mean(Frame(colour));
    EXPECT_LT(dark + 20, bright);
    EXPECT_LT(bright + 10, brighter);

    // The scene moves: frames some seconds apart differ.
    ASSERT_EQ(cam.GetCameraControl(FEATURE_GAIN)->SetValue(0), 0);
    // Both settings are put back before the two frames, which then differ only in time.
    ASSERT_EQ(exposure->SetValue(256), 0);
    const std::vector<uint8_t> later = Frame(colour, 4000);
    int changed = 0;
    const std::vector<uint8_t> now = Frame(colour, 0);
    // An odd step visits both imagers' bytes in turn. Of 204800 samples, more than 61440 must
    // change.
    for (size_t i = 0; i < now.size(); i += 3) changed += now[i] != later[i];
    EXPECT_GT(changed, int(now.size() / 10));
}

TEST_F(Render, CameraPairsAndOtherLayouts) {
    SimBus& bus = SimBus::instance();
    SimDevice& left = bus.Add(DeviceConfig::Pair(true, 0x0456, false));
    SimDevice& right = bus.Add(DeviceConfig::Pair(false, 0x0456, false));
    SimDevice& head = bus.Add(DeviceConfig::StereoHead(false, false));
    SimDevice& foreign = bus.Add(DeviceConfig::Foreign());
    C1394Camera a, b, h, f;
    ASSERT_EQ(a.SelectCamera(0), 0);
    ASSERT_EQ(b.SelectCamera(1), 0);
    ASSERT_EQ(h.SelectCamera(2), 0);
    ASSERT_EQ(f.SelectCamera(3), 0);
    // Only the pair is switched to one byte a pixel; the head keeps two, hence the different
    // indexing in the comparison below.
    for (C1394Camera* c : {&a, &b}) {
        ASSERT_EQ(c->SetVideoFormat(0), 0);
        ASSERT_EQ(c->SetVideoMode(5), 0);  // one byte a pixel
    }
    ASSERT_EQ(left.FrameBytes(), uint32_t(W * H));
    // Each camera of a pair shows what the matching imager of a head shows.
    const std::vector<uint8_t> l = Frame(left), r = Frame(right), hd = Frame(head);
    for (size_t i = 0; i < l.size(); i += 101) {
        ASSERT_EQ(l[i], hd[2 * i + 1]);
        ASSERT_EQ(r[i], hd[2 * i]);
    }
    // Another maker's camera: YUV with the picture in the luminance bytes.
    ASSERT_EQ(f.SetVideoFormat(0), 0);
    ASSERT_EQ(f.SetVideoMode(1), 0);
    EXPECT_EQ(foreign.FrameBytes(), 320u * 240u * 2u);
    const std::vector<uint8_t> y = Frame(foreign);
    // The first byte is a colour byte, and 128 is its neutral value.
    EXPECT_EQ(y[0], 128);
    ASSERT_EQ(f.SetVideoMode(2), 0);
    EXPECT_EQ(foreign.FrameBytes(), 640u * 480u * 3u / 2u);
    ASSERT_EQ(f.SetVideoMode(4), 0);
    EXPECT_EQ(Frame(foreign).size(), 640u * 480u * 3u);
    // 1280 x 960 from the head.
    ASSERT_EQ(h.SetVideoFormat(2), 0);
    ASSERT_EQ(h.SetVideoMode(0), 0);
    EXPECT_EQ(Frame(head).size(), 1280u * 960u * 2u);
}

}  // namespace
