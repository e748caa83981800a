// The printed checkerboard in front of a simulated head: its corners where
// each camera's lens model puts them, its tour of poses, the sensor's noise,
// the description file's settings, and a head whose stored calibration is off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "1394Camera.h"
#include "dcam_protocol.h"
#include "sim_bus.h"
#include "sim_target.h"
#include "zelFiles.h"

using namespace sim1394;

namespace {

constexpr int W = 640, H = 480;

// One imager of a 640 x 480 pair frame (byte 0 right, byte 1 left), smoothed
// with a Gaussian of sigma 2 so that a quadratic describes it near a corner.
std::vector<float> Smoothed(const std::vector<uint8_t>& frame, bool right) {
    std::vector<float> raw(size_t(W) * H), tmp(raw.size(), 0), out(raw.size(), 0);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = frame[2 * i + (right ? 0 : 1)];
    float k[9], sum = 0;
    for (int i = -4; i <= 4; ++i) sum += k[i + 4] = std::exp(-i * i / 8.0f);
    for (int y = 0; y < H; ++y)
        for (int x = 4; x < W - 4; ++x) {
            float a = 0;
            for (int i = -4; i <= 4; ++i) a += k[i + 4] * raw[size_t(y) * W + x + i];
            tmp[size_t(y) * W + x] = a / sum;
        }
    for (int y = 4; y < H - 4; ++y)
        for (int x = 0; x < W; ++x) {
            float a = 0;
            for (int i = -4; i <= 4; ++i) a += k[i + 4] * tmp[size_t(y + i) * W + x];
            out[size_t(y) * W + x] = a / sum;
        }
    return out;
}

// The saddle point of a quadratic fitted to the 3 x 3 pixels nearest (x, y),
// iterated from the start point: a checkerboard corner's sub-pixel place.
bool Saddle(const std::vector<float>& im, double* px, double* py) {
    for (int it = 0; it < 5; ++it) {
        const int cx = int(std::lround(*px)), cy = int(std::lround(*py));
        if (cx < 8 || cy < 8 || cx >= W - 8 || cy >= H - 8) return false;
        double a[6][7] = {};
        for (int y = -1; y <= 1; ++y)
            for (int x = -1; x <= 1; ++x) {
                const double f[6] = {1, double(x), double(y), double(x * x), double(x * y), double(y * y)};
                const double v = im[size_t(cy + y) * W + cx + x];
                for (int i = 0; i < 6; ++i) {
                    for (int j = 0; j < 6; ++j) a[i][j] += f[i] * f[j];
                    a[i][6] += f[i] * v;
                }
            }
        for (int i = 0; i < 6; ++i) {
            int p = i;
            for (int r = i + 1; r < 6; ++r)
                if (std::fabs(a[r][i]) > std::fabs(a[p][i])) p = r;
            for (int j = 0; j < 7; ++j) std::swap(a[i][j], a[p][j]);
            for (int r = 0; r < 6; ++r)
                if (r != i) {
                    const double m = a[r][i] / a[i][i];
                    for (int j = 0; j < 7; ++j) a[r][j] -= m * a[i][j];
                }
        }
        double c[6];
        for (int i = 0; i < 6; ++i) c[i] = a[i][6] / a[i][i];
        const double det = 4 * c[3] * c[5] - c[4] * c[4];
        if (det > -1e-9) return false;  // not a saddle
        *px = cx + (-2 * c[5] * c[1] + c[4] * c[2]) / det;
        *py = cy + (c[4] * c[1] - 2 * c[3] * c[2]) / det;
    }
    return true;
}

class Target : public ::testing::Test {
protected:
    void SetUp() override { SimBus::instance().Clear(); }
    void TearDown() override { SimBus::instance().Clear(); }

    // A mono head showing the board, streaming 640 x 480 pairs at 30 fps.
    SimDevice& Head(const CalibrationTarget& t = CalibrationTarget()) {
        DeviceConfig c = DeviceConfig::StereoHead(false, false);
        c.scene = Scene::Target();
        const bool enabled = c.scene.target.enabled;
        c.scene.target = t;
        c.scene.target.enabled = enabled;
        SimDevice& d = SimBus::instance().Add(c);
        EXPECT_EQ(cam.SelectCamera(0), 0);
        EXPECT_EQ(cam.SetVideoFormat(0), 0);
        EXPECT_EQ(cam.SetVideoMode(3), 0);
        EXPECT_EQ(cam.SetVideoFrameRate(4), 0);
        EXPECT_EQ(d.FrameBytes(), uint32_t(2 * W * H));
        return d;
    }
    std::vector<uint8_t> Frame(SimDevice& d, uint32_t t) {
        std::vector<uint8_t> f(d.FrameBytes());
        EXPECT_EQ(d.Render(f.data(), uint32_t(f.size()), t), f.size());
        return f;
    }
    C1394Camera cam;
};

}  // namespace

// Straight on, tilted by 45 degrees, near an image corner, far away: in both
// cameras every inner corner is where the lens model (distortion included)
// projects it, to a few hundredths of a pixel.
TEST_F(Target, CornersSitWhereTheLensModelPutsThem) {
    SimDevice& d = Head();
    const std::vector<BoardPose> tour = d.TargetTour();
    ASSERT_GE(tour.size(), 12u);
    const HeadGeometry& g = d.Config().geometry;
    for (int pose : {0, 5, 9, 10, 14}) {
        const std::vector<uint8_t> f = Frame(d, d.TargetPoseTime(pose));
        ASSERT_EQ(d.TargetPoseAt(d.TargetPoseTime(pose)), pose);
        for (bool right : {false, true}) {
            const std::vector<float> im = Smoothed(f, right);
            double sum2 = 0, worst = 0;
            int n = 0;
            for (int j = 1; j < 9; ++j)
                for (int i = 1; i < 7; ++i) {
                    double u, v;
                    ASSERT_TRUE(render::ProjectBoardPoint(tour[size_t(pose)], g, right, 27.0 * j, 27.0 * i, &u, &v));
                    double x = u + 0.3, y = v - 0.3;
                    ASSERT_TRUE(Saddle(im, &x, &y)) << "pose " << pose << " corner " << j << "," << i;
                    const double e = std::hypot(x - u, y - v);
                    sum2 += e * e;
                    worst = std::max(worst, e);
                    ++n;
                }
            EXPECT_LT(std::sqrt(sum2 / n), 0.03) << "pose " << pose << (right ? " right" : " left");
            EXPECT_LT(worst, 0.06) << "pose " << pose << (right ? " right" : " left");
        }
    }
}

// Each pose is held for the set number of frames, then the next comes; the
// tour is seen whole by both cameras and reaches tilts, turns and corners.
TEST_F(Target, TourHoldsEachPoseThenMovesOnAndShowsTheBoardWhole) {
    CalibrationTarget t;
    t.holdFrames = 15;  // half a second at 30 fps
    SimDevice& d = Head(t);
    const std::vector<BoardPose> tour = d.TargetTour();
    EXPECT_EQ(d.TargetPoseAt(0), 0);
    EXPECT_EQ(d.TargetPoseAt(495), 0);   // frame 14 of 30 fps
    EXPECT_EQ(d.TargetPoseAt(505), 1);
    EXPECT_EQ(d.TargetPoseAt(d.TargetPoseTime(3)), 3);
    EXPECT_EQ(d.TargetPoseAt(uint32_t(500 * tour.size() + 10)), 0) << "after the last pose, the first";

    const HeadGeometry& g = d.Config().geometry;
    double maxTilt = 0, maxRoll = 0, nearestCorner = 1e9;
    for (const BoardPose& p : tour) {
        maxTilt = std::max(maxTilt, std::acos(std::min(1.0, std::fabs(p.r[8]))) * 180 / M_PI);
        maxRoll = std::max(maxRoll, std::fabs(std::atan2(p.r[3], p.r[0])) * 180 / M_PI);
        for (bool right : {false, true})
            for (double X : {-27.0, 270.0})
                for (double Y : {-27.0, 216.0}) {
                    double u, v;
                    ASSERT_TRUE(render::ProjectBoardPoint(p, g, right, X, Y, &u, &v));
                    EXPECT_TRUE(u > 0 && v > 0 && u < W && v < H) << u << "," << v;
                    nearestCorner = std::min({nearestCorner, std::hypot(u, v), std::hypot(W - u, v),
                                              std::hypot(u, H - v), std::hypot(W - u, H - v)});
                }
    }
    EXPECT_GE(maxTilt, 40);
    EXPECT_GE(maxRoll, 20);
    EXPECT_LT(nearestCorner, 60);

    // Distinct views: the board's centre moves between consecutive poses.
    for (size_t i = 1; i < tour.size(); ++i) {
        double u0, v0, u1, v1;
        render::ProjectBoardPoint(tour[i - 1], g, false, 121.5, 94.5, &u0, &v0);
        render::ProjectBoardPoint(tour[i], g, false, 121.5, 94.5, &u1, &v1);
        double turn = 0;
        for (int k = 0; k < 9; ++k) turn += std::fabs(tour[i].r[k] - tour[i - 1].r[k]);
        EXPECT_TRUE(std::hypot(u1 - u0, v1 - v0) > 10 || turn > 0.2) << "pose " << i;
    }
}

// The sensor's noise changes from frame to frame on the board; without noise
// the board's pixels repeat exactly while it holds still.
TEST_F(Target, NoiseVariesFromFrameToFrame) {
    for (double noise : {0.0, 3.0}) {
        SimBus::instance().Clear();
        CalibrationTarget t;
        t.noise = noise;
        SimDevice& d = Head(t);
        const uint32_t at = d.TargetPoseTime(0);
        const std::vector<uint8_t> a = Frame(d, at), b = Frame(d, at + 34);
        // The middle of the first pose's board: paper and squares only.
        double sum2 = 0;
        int n = 0;
        for (int y = 200; y < 280; ++y)
            for (int x = 280; x < 360; ++x) {
                const double e = double(a[2 * (size_t(y) * W + x) + 1]) - b[2 * (size_t(y) * W + x) + 1];
                sum2 += e * e;
                ++n;
            }
        const double spread = std::sqrt(sum2 / n);
        if (noise == 0)
            EXPECT_EQ(spread, 0);
        else
            EXPECT_NEAR(spread, noise * std::sqrt(2.0), 1.5);
    }
}

TEST_F(Target, DescriptionFileSettings) {
    std::string err;
    SimBus& bus = SimBus::instance();
    ASSERT_TRUE(bus.Configure("head target squares=8x6 square=30.5 hold=10 noise=2 blur=0.5 miscalibrated\n"
                              "head\n",
                              &err))
        << err;
    ASSERT_EQ(bus.Count(), 2);
    const DeviceConfig& c = bus.Device(0).Config();
    EXPECT_TRUE(c.scene.target.enabled);
    EXPECT_EQ(c.scene.target.squaresX, 8);
    EXPECT_EQ(c.scene.target.squaresY, 6);
    EXPECT_DOUBLE_EQ(c.scene.target.squareMm, 30.5);
    EXPECT_EQ(c.scene.target.holdFrames, 10);
    EXPECT_DOUBLE_EQ(c.scene.target.noise, 2);
    EXPECT_DOUBLE_EQ(c.scene.target.blur, 0.5);
    EXPECT_TRUE(c.storedDiffers);
    EXPECT_FALSE(bus.Device(1).Config().scene.target.enabled) << "the boxes stay the default";
    EXPECT_FALSE(bus.Device(1).Config().storedDiffers);
    EXPECT_EQ(bus.Device(1).TargetPoseAt(1000), -1);

    for (const char* bad : {"head squares=2x6\n", "head squares=9\n", "head square=0\n", "head hold=0\n",
                            "head noise=-1\n", "head blur=x\n", "head square=nan\n"}) {
        EXPECT_FALSE(bus.Configure(bad, &err)) << bad;
        EXPECT_NE(err.find("line 1"), std::string::npos) << err;
    }
}

// The miscalibrated head renders with its true optics and keeps a perturbed
// model in its flash store: focal lengths 2 % long, principal points 4 px
// off, the right camera turned half a degree.
TEST_F(Target, MiscalibratedHeadStoresAPerturbedModel) {
    std::string err;
    ASSERT_TRUE(SimBus::instance().Configure("head mono noprocessor target miscalibrated\n", &err)) << err;
    SimDevice& d = SimBus::instance().Device(0);
    zelSP truth, stored;
    d.StereoParams(&truth);
    d.StoredStereoParams(&stored);
    EXPECT_NEAR(stored.left.intrinsics[3] / truth.left.intrinsics[3], 1.02, 1e-9);
    EXPECT_NEAR(stored.right.intrinsics[4] / truth.right.intrinsics[4], 1.02, 1e-9);
    EXPECT_NEAR(stored.left.intrinsics[1] - truth.left.intrinsics[1], 4, 1e-9);
    EXPECT_NEAR(stored.right.intrinsics[2] - truth.right.intrinsics[2], -4, 1e-9);
    EXPECT_NEAR((stored.Rx - truth.Rx) * 180 / M_PI, 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(stored.Tx, truth.Tx);

    // What the host reads from the flash is the perturbed model.
    C1394Camera driver;
    ASSERT_EQ(driver.SelectCamera(0), 0);
    std::string text;
    for (uint32_t a = FLASH_CALIB; a < FLASH_CALIB + FLASH_AREA_BYTES; a += 4) {
        uint32_t q = 0;
        ASSERT_EQ(driver.ReadQuadlet(a, &q), 0);
        if (q == 0 || q == FLASH_ERASED) break;
        for (int k = 0; k < 4; ++k) text += char(q >> (24 - 8 * k));
    }
    zelSP read;
    ASSERT_GE(zelParseParams(text.c_str(), int(text.size()), &read, nullptr), 0) << zelError;
    EXPECT_NEAR(read.left.intrinsics[3], stored.left.intrinsics[3], 1e-3);
    EXPECT_NEAR(read.Rx, stored.Rx, 1e-6);
}
