// A head whose stored calibration is off, calibrated the way a user does it:
// live pairs of the board captured through the 1394 grabber into the
// calibration dialog, corners found by the checkerboard detector, solved,
// sent and uploaded to the head's flash; reopened, the head's rectified
// stereo on the boxes is then as good as that of a well calibrated head.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "calib_dialog.h"
#include "callbacks.h"
#include "hopper.h"
#include "sim_bus.h"
#include "sim_render.h"
#include "viewer_fixture.h"
#include "viewer_state.h"
#include "zel.h"

using namespace sim1394;

namespace {

constexpr int W = 640, H = 480;

// Where a rectified pixel of one camera comes from in its raw image, by the
// host's parameter block.
void RectifiedToRaw(const zelCamParams& c, double x, double y, double* u, double* v) {
    const float* R = c.rectTerms;
    const float* P = c.rectTerms + 9;
    const double rx = (x - P[2]) / P[0], ry = (y - P[6]) / P[5];
    const double X = R[0] * rx + R[3] * ry + R[6], Y = R[1] * rx + R[4] * ry + R[7], Z = R[2] * rx + R[5] * ry + R[8];
    sim1394::CameraModel m{c.intrinsics[3], c.intrinsics[4], c.intrinsics[1], c.intrinsics[2], c.intrinsics[6],
                  c.intrinsics[7], c.intrinsics[8], c.intrinsics[9], c.intrinsics[10]};
    double xd, yd;
    render::Distort(m, X / Z, Y / Z, &xd, &yd);
    *u = m.fx * xd + m.cx;
    *v = m.fy * yd + m.cy;
}

// ... and where a raw pixel lands in the rectified image.
void RawToRectified(const zelCamParams& c, double u, double v, double* x, double* y) {
    sim1394::CameraModel m{c.intrinsics[3], c.intrinsics[4], c.intrinsics[1], c.intrinsics[2], c.intrinsics[6],
                  c.intrinsics[7], c.intrinsics[8], c.intrinsics[9], c.intrinsics[10]};
    double xn, yn;
    render::Undistort(m, (u - m.cx) / m.fx, (v - m.cy) / m.fy, &xn, &yn);
    const float* R = c.rectTerms;
    const float* P = c.rectTerms + 9;
    const double X = R[0] * xn + R[1] * yn + R[2], Y = R[3] * xn + R[4] * yn + R[5], Z = R[6] * xn + R[7] * yn + R[8];
    *x = P[0] * X / Z + P[2];
    *y = P[5] * Y / Z + P[6];
}

// The disparity a perfect matcher finds at rectified left pixel (x, y) of
// the host's rectification: the scene point the true left camera sees
// there, seen by the true right camera, placed by the host's rectification.
// False when the ray meets no surface.
bool TrueDisparity(const SimDevice& d, const zelSP& host, double x, double y, double* disparity,
                   double* rowOffset = nullptr) {
    const HeadGeometry& g = d.Config().geometry;
    double u, v;
    RectifiedToRaw(host.left, x, y, &u, &v);
    double xn, yn;
    render::Undistort(g.left, (u - g.left.cx) / g.left.fx, (v - g.left.cy) / g.left.fy, &xn, &yn);
    double best = 1e300;
    for (const ScenePlane& pl : d.Config().scene.planes) {
        const double t = pl.z;  // along (xn, yn, 1)
        const double px = t * xn, py = t * yn;
        if (pl.x0 < pl.x1 && (px < pl.x0 || px > pl.x1 || py < pl.y0 || py > pl.y1)) continue;
        best = std::min(best, t);
    }
    if (best > 1e299) return false;
    const render::Vec3 P{best * xn - g.tx, best * yn - g.ty, best - g.tz};
    const render::Vec3 Q = render::Rodrigues(g.rx, g.ry, g.rz).Transposed() * P;  // right camera frame
    double xd, yd;
    render::Distort(g.right, Q.x / Q.z, Q.y / Q.z, &xd, &yd);
    double xr, yr;
    RawToRectified(host.right, g.right.fx * xd + g.right.cx, g.right.fy * yd + g.right.cy, &xr, &yr);
    *disparity = x - xr;
    if (rowOffset) *rowOffset = yr - y;
    return true;
}

class CalibrateHead : public ViewerTest {
protected:
    void SetUp() override {
        ViewerTest::SetUp();
        std::string err;
        // The miscalibrated head showing the board (through a slightly soft
        // lens, without noise, so that every run sees the same pictures), and
        // a well calibrated head.
        ASSERT_TRUE(SimBus::instance().Configure("head target blur=1 miscalibrated id=0123\nhead id=0124\n", &err)) << err;
        Start();
        UseVideo();
        fake = videoObject;
        grabber.reset(getVideoObject());
        ASSERT_NE(grabber, nullptr);
    }
    void TearDown() override {
        if (calibDialog) calibDialog->window->hide();
        videoObject = fake;
        currentImage = nullptr;
        if (grabber) grabber->Close();
        grabber.reset();
        ViewerTest::TearDown();
        SimBus::instance().Clear();
    }

    // Opens a head for host stereo at 640 x 480 and starts it; frames then
    // come one by one as the test pushes them.
    void OpenHead(const char* serial, bool rectify) {
        ASSERT_TRUE(grabber->Open(serial)) << grabber->errorText;
        ASSERT_TRUE(grabber->SetProcMode(PROC_MODE_NONE));
        ASSERT_TRUE(grabber->SetSample(1, 1));
        ASSERT_TRUE(grabber->SetFrameDiv(0));
        ASSERT_TRUE(grabber->SetSize(W, H));
        ASSERT_EQ(grabber->SetRect(rectify), rectify);
        StartOnTimedFrames(Device(serial));
    }
    // Starts the grabber on timed frames (for the first frame the start
    // waits for), then paces the head by hand. That wait runs on real time:
    // the head renders the frame in real time, and on a loaded machine or a
    // sanitizer build virtual time would run out before it is drawn. Virtual
    // time then goes on from the real tick.
    void StartOnTimedFrames(SimDevice& d) {
        d.SetPacing(Pacing::Timed);
        zos::setClock(nullptr);
        const bool running = grabber->Start();
        clock.Set(zos::clock().Ticks());
        zos::setClock(&clock);
        d.SetPacing(Pacing::Manual);
        ASSERT_TRUE(running) << grabber->errorText;
    }
    SimDevice& Device(const char* serial) { return SimBus::instance().Device(std::string(serial) == "80123" ? 0 : 1); }

    // A frame of the scene at time t (the same pose of the board).
    zelStereoImage* FrameAt(SimDevice& d, uint32_t t) {
        clock.Set(t);
        // The grabber hands out the frame before the one it last took: two
        // frames of the scene at time t (the grabber's own waits move the
        // clock on a little, within the pose), and the second is one of them.
        int fresh = 0;
        zelStereoImage* f = nullptr;
        for (int attempt = 0; attempt < 12 && fresh < 2; ++attempt) {
            // Every thread that waits moves virtual time on (the capture
            // thread too, while it waits for a frame), so on a loaded machine
            // it can run past the pose between two frames: the next frame is
            // then taken at t again.
            if (clock.Ticks() - t > 500) clock.Set(t);
            if (!d.PushFrame()) return nullptr;
            f = grabber->GetImage(400);
            const bool now = f && d.TakenFrameTime() >= t && d.TargetPoseAt(d.TakenFrameTime()) == d.TargetPoseAt(t);
            fresh = now ? fresh + 1 : 0;
        }
        return fresh == 2 ? f : nullptr;
    }

    // How well the engine's matcher finds the boxes' disparity in rectified
    // frames: the share of the pixels it matched that are within a pixel of
    // the truth (as the grabber's tests measure it), and the share of all
    // pixels on a surface that it matched so well.
    struct Accuracy {
        double ofMatched = 0, ofAll = 0;
        double meanError = 0;  // pixels, over the matched
    };
    Accuracy StereoAccuracy(SimDevice& d) {
        // The boxes held still, so that every measurement sees the same picture.
        Scene boxes = Scene::Default();
        for (ScenePlane& p : boxes.planes) p.vx = p.vy = 0;
        d.SetScene(boxes);
        zelStereoImage* f = nullptr;
        for (int i = 0; i < 3; ++i) f = FrameAt(d, clock.Ticks() + 34);
        EXPECT_NE(f, nullptr);
        if (!f) return {};
        EXPECT_TRUE(f->ip.rectified);
        zelStereoProcess proc;
        EXPECT_TRUE(proc.CalcStereo(f));
        const zelSP& host = *grabber->GetSP();
        int all = 0, matched = 0, close = 0;
        double errors = 0;
        for (int y = 60; y < 420; y += 12)
            for (int x = 120; x < 560; x += 12) {
                double truth;
                if (!TrueDisparity(d, host, x, y, &truth)) continue;
                ++all;
                const short m = f->disparity[y * W + x];
                if (m < 0) continue;
                ++matched;
                const double e = std::fabs(m / double(f->dp.subpixel) - truth);
                errors += std::min(e, 4.0);
                if (e < 1.0) ++close;
            }
        EXPECT_GT(all, 1000);
        EXPECT_GT(matched, all / 3);
        return {matched ? double(close) / matched : 0, all ? double(close) / all : 0, matched ? errors / matched : 9};
    }

    // Row offsets of the corners of every pair whose views both show the
    // whole board, after the engine's rectification with a block.
    static double EpipolarRms(const zelSP& sp, int* points) {
        zelWarpProcess warp;
        double sum2 = 0;
        *points = 0;
        for (int p = 0; p < kCalibPairs; ++p) {
            int nl = 0, nr = 0;
            PointArray* l = GetImagePoints(p, 0, &nl);
            PointArray* r = GetImagePoints(p, 1, &nr);
            if (l && r && nl == 48 && nr == 48) {
                // Both lists from the top left.
                auto at = [](PointArray* a, int n, int k) {
                    const bool reversed = a->row[0][0] > a->row[n - 1][0] && a->row[0][1] > a->row[n - 1][1];
                    return a->row[reversed ? n - 1 - k : k];
                };
                for (int k = 0; k < 48; ++k) {
                    float xl, yl, xr, yr;
                    warp.rectAddr(&xl, &yl, at(l, nl, k)[0], at(l, nl, k)[1], &sp, 100);
                    warp.rectAddr(&xr, &yr, at(r, nr, k)[0], at(r, nr, k)[1], &sp, 101);
                    sum2 += double(yr - yl) * (yr - yl);
                    ++*points;
                }
            }
            freePointArray(l);
            freePointArray(r);
        }
        return *points ? std::sqrt(sum2 / *points) : 1e9;
    }

    std::unique_ptr<zelVideoImages> grabber;
    zelVideoImages* fake = nullptr;
};

}  // namespace

TEST_F(CalibrateHead, CapturedTourCalibratesTheHeadAndUploadedRectificationMatches) {
    SimDevice& head = Device("80123");
    zelSP truth;
    head.StereoParams(&truth);

    // The stored calibration is off: rectified stereo suffers.
    OpenHead("80123", true);
    const Accuracy before = StereoAccuracy(head);
    grabber->Stop();

    // Raw pairs of the board, one from each pose of its tour.
    // The board as the description gave it, in front of boxes held still.
    Scene board = head.Config().scene;
    for (ScenePlane& pl : board.planes) pl.vx = pl.vy = 0;
    head.SetScene(board);
    grabber->SetRect(false);
    ASSERT_FALSE(grabber->GetRect());
    StartOnTimedFrames(head);
    if (HasFatalFailure()) return;
    openCalibDialog();
    const int poses = int(head.TargetTour().size());
    ASSERT_GE(poses, 12);
    const uint32_t tour = head.TargetPoseTime(poses) - head.TargetPoseTime(0);
    const uint32_t start = (clock.Ticks() / tour + 1) * tour;
    for (int p = 0; p < poses && p < kCalibPairs; ++p) {
        const uint32_t t = start + head.TargetPoseTime(p);
        ASSERT_EQ(head.TargetPoseAt(t), p);
        currentImage = FrameAt(head, t);
        ASSERT_NE(currentImage, nullptr) << "pose " << p;
        ASSERT_FALSE(currentImage->ip.rectified);
        calibDialog->tabs->value(calibDialog->pairTabs[p]);
        cb_PairCapture(nullptr, calibDialog);
        ASSERT_EQ(rawPairs[p].left.width, W) << "pose " << p;
    }
    cb_Features(nullptr, calibDialog);
    int found = 0;
    for (int p = 0; p < kCalibPairs; ++p) {
        int nl = 0, nr = 0;
        PointArray* l = GetImagePoints(p, 0, &nl);
        PointArray* r = GetImagePoints(p, 1, &nr);
        found += l && r && nl == 48 && nr == 48;
        freePointArray(l);
        freePointArray(r);
    }
    EXPECT_GE(found, 12);

    cb_Calibrate(nullptr, calibDialog);
    const zelSP& sp = solverParams;
    ASSERT_EQ(sp.haveRect, 1) << DebugText();
    const zelCamParams* cams[2][2] = {{&sp.left, &truth.left}, {&sp.right, &truth.right}};
    for (auto& c : cams) {
        const double* got = c[0]->intrinsics;
        const double* want = c[1]->intrinsics;
        EXPECT_NEAR(got[3] / want[3], 1.0, 0.005) << "fx";
        EXPECT_NEAR(got[4] / want[4], 1.0, 0.005) << "fy";
        EXPECT_NEAR(got[1], want[1], 2.0) << "cx";
        EXPECT_NEAR(got[2], want[2], 2.0) << "cy";
        std::printf("[ measured ] %s: fx %+.3f %%, fy %+.3f %%, cx %+.3f px, cy %+.3f px\n",
                    c[0] == &sp.left ? "left" : "right", 100 * (got[3] / want[3] - 1), 100 * (got[4] / want[4] - 1),
                    got[1] - want[1], got[2] - want[2]);
    }
    const double baseline = std::sqrt(sp.Tx * sp.Tx + sp.Ty * sp.Ty + sp.Tz * sp.Tz);
    const double trueBaseline = std::sqrt(truth.Tx * truth.Tx + truth.Ty * truth.Ty + truth.Tz * truth.Tz);
    EXPECT_NEAR(baseline / trueBaseline, 1.0, 0.005);
    int points = 0;
    const double rms = EpipolarRms(sp, &points);
    EXPECT_GE(points, 12 * 48);
    EXPECT_LT(rms, 0.1);
    std::printf("[ measured ] baseline %+.3f %%, epipolar rms %.4f px over %d corners\n",
                100 * (baseline / trueBaseline - 1), rms, points);

    // Send, then File > Upload to Device.
    videoObject = grabber.get();
    cb_Send(nullptr, calibDialog);
    scriptedDialogs().choiceAnswer = 2;
    cb_UploadToDevice(nullptr, nullptr);
    EXPECT_EQ(StatusText(), "Parameters written to device");
    videoObject = fake;
    currentImage = nullptr;
    grabber->Stop();
    grabber->Close();

    // Reopened, the head rectifies with what it was given.
    OpenHead("80123", true);
    const Accuracy after = StereoAccuracy(head);
    grabber->Stop();
    grabber->Close();
    OpenHead("80124", true);
    const Accuracy calibrated = StereoAccuracy(Device("80124"));
    std::printf("[ measured ] within 1 px of the matched: before %.1f %%, after %.1f %%, well calibrated head %.1f %%\n",
                100 * before.ofMatched, 100 * after.ofMatched, 100 * calibrated.ofMatched);
    std::printf("[ measured ] within 1 px of all: before %.1f %%, after %.1f %%, well calibrated head %.1f %%\n",
                100 * before.ofAll, 100 * after.ofAll, 100 * calibrated.ofAll);
    std::printf("[ measured ] mean error of the matched (at most 4 px each): before %.3f px, after %.3f px, well calibrated head %.3f px\n",
                before.meanError, after.meanError, calibrated.meanError);
    EXPECT_LT(after.meanError, 0.75 * before.meanError) << "clearly better than before";
    EXPECT_GT(after.ofAll, before.ofAll + 0.03) << "clearly better than before";
    EXPECT_GT(after.ofMatched, calibrated.ofMatched - 0.02);
    EXPECT_GT(after.ofAll, calibrated.ofAll - 0.02);
}
