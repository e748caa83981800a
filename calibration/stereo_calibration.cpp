// The calibration run behind the dialog's "Calibrate": pair selection, the
// solver's set-up, the two camera passes with their point files and halt
// checks, and the pair calibration.
#include "stereo_calibration.h"

#include <cstdarg>
#include <cstdio>

namespace {

constexpr int kPairsNeeded = 5;

void Say(void (*hook)(const char*), const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Say(void (*hook)(const char*), const char* fmt, ...) {
    if (!hook) return;
    char text[256];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    hook(text);
}

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct PointsDeleter {
    void operator()(PointArray* a) const { freePointArray(a); }
};
using PointsPtr = std::unique_ptr<PointArray, PointsDeleter>;

PointsPtr ImagePoints(int pair, int side, int* n) {
    return PointsPtr(GetImagePoints(pair, side, n));
}

void WriteLine(FILE* f, const PointArray* pts, int n) {
    if (!f) return;
    for (int k = 0; k < n; ++k) fprintf(f, "%f %f ", pts->row[k][0], pts->row[k][1]);
    fprintf(f, "\n");
}

// A stored pair whose views both found the target's N corners.
bool FullPair(const CalibPair& raw, int p, int N) {
    return raw.left.width != 0 && viewCornerCount(p, 0) == N && viewCornerCount(p, 1) == N;
}

// Does pair p take part in a calibration of W x H pictures with N corners a
// view? A view of another corner count (a failed detection keeps its
// partial list) or a pair of another size would not fit the solver's
// arrays; such a pair is left out of both passes, so the left and right
// views the solver gets stay paired.
bool CalibrationPair(const CalibPair& raw, int p, int W, int H, int N) {
    return FullPair(raw, p, N) && raw.left.width == W && raw.left.height == H &&
           raw.right.width == W && raw.right.height == H;
}

// The picture size of the calibration: the one most pairs with the target's
// corners on both sides share (the later pair on a tie), so that one pair
// of another size, stored last, does not leave all the others out.
void CalibrationSize(const CalibPair* pairs, int N, int* W, int* H) {
    int best = 0;
    for (int p = 0; p < kCalibPairs; ++p) {
        if (pairs[p].left.width == 0) continue;
        if (best == 0) *W = pairs[p].left.width, *H = pairs[p].left.height;
        if (!FullPair(pairs[p], p, N)) continue;
        int n = 0;
        for (int q = 0; q < kCalibPairs; ++q)
            n += CalibrationPair(pairs[q], q, pairs[p].left.width, pairs[p].left.height, N);
        if (n >= best) best = n, *W = pairs[p].left.width, *H = pairs[p].left.height;
    }
}

void FillImage(mxArray* m, const CalibImage& img, int W, int H) {
    double* d = mclGetPr(m);
    for (int x = 0; x < W; ++x)
        for (int y = 0; y < H; ++y) d[size_t(x) * H + y] = img.pixels[size_t(y) * W + x];
}

void FillPoints(mxArray* m, const PointArray* pts, int n) {
    double* d = mclGetPr(m);
    for (int k = 0; k < n; ++k) d[2 * k] = pts->row[k][0], d[2 * k + 1] = pts->row[k][1];
}

void ShowPixelErrors(const StereoCalibHooks& hooks, const char* side) {
    MxArrayPtr e(mlfZel_get_pixel_errors());
    if (e && mxGetM(e.get()) >= 2)
        Say(hooks.status, "%s image pixel errors: %3.2f %3.2f", side, mclGetPr(e.get())[0],
            mclGetPr(e.get())[1]);
    else
        Say(hooks.status, "No pixel errors available!");
}

// A solver result the run does not read.
void Discard(mxArray* a) { MxArrayPtr owned(a); }

MxArrayPtr Scalar(double v) { return MxArrayPtr(mxCreateDoubleScalar(v)); }

bool Running(const StereoCalibHooks& hooks) { return !hooks.running || hooks.running(); }

}  // namespace

StereoCalibResult runStereoCalibration(const CalibPair* pairs, const StereoCalibOptions& o,
                                       const StereoCalibHooks& hooks) {
    StereoCalibResult result;
    FilePtr files[2] = {FilePtr(fopen("ptsleft.txt", "wt")), FilePtr(fopen("ptsright.txt", "wt"))};
    Say(hooks.message, "Calibrating based on detected features; please wait...");

    // The corner count comes from the target, not from whichever pair was
    // detected last: a partial detection must not disqualify the good pairs.
    const int N = targetCornerCount();
    int W = 0, H = 0;
    CalibrationSize(pairs, N, &W, &H);
    int count = 0;
    for (int p = 0; p < kCalibPairs; ++p) {
        if (CalibrationPair(pairs[p], p, W, H, N))
            ++count;
        else if (pairs[p].left.width != 0 && viewCornerCount(p, 0) > 0)
            Say(hooks.status, "Image pair %d left out: its size or corners differ", p + 1);
    }
    result.pairs = count;
    result.width = W, result.height = H;
    if (count < kPairsNeeded) {
        Say(hooks.message, "Not enough images with features: need %d, have %d.", kPairsNeeded, count);
        return result;
    }

    MxArrayPtr mask(mclCreateDoubleMatrix(5, 1, 0));
    if (mask) {
        double* m = mclGetPr(mask.get());
        m[0] = 1;
        m[1] = o.kappa2Fixed ? 0 : 1;
        m[2] = m[3] = o.tauFixed ? 0 : 1;
        m[4] = o.kappa3Fixed ? 0 : 1;
    }
    MxArrayPtr args[10] = {Scalar(count),
                           Scalar(W),
                           Scalar(H),
                           Scalar(o.squaresX - 2),
                           Scalar(o.squaresY - 2),
                           Scalar(o.squareSize),
                           Scalar(o.squareSize),
                           std::move(mask),
                           Scalar(o.fixedAspect ? 0.0 : 1.0),
                           Scalar(o.zeroDisparity ? 1 : 0)};
    Say(hooks.status, "Number of images: %d", count);
    Say(hooks.status, "Panel square size: %d", o.squareSize);
    Say(hooks.status, "Image size: %d %d", W, H);
    Say(hooks.status, "Number of squares: %dx%d", o.squaresX, o.squaresY);
    Say(hooks.status, "Number of radial distortion parameters: %d",
        1 + (o.kappa2Fixed ? 0 : 1) + (o.kappa3Fixed ? 0 : 1));
    Say(hooks.status, "Number of tangential distortion parameters: %d", o.tauFixed ? 0 : 2);
    Say(hooks.status, "%s", o.fixedAspect ? "Fixed aspect ratio" : "Variable aspect ratio");
    Say(hooks.status, "%s",
        o.zeroDisparity ? "Zero disparity at infinity" : "Variable disparity at infinity");
    Discard(mlfZel_setup(args[0].get(), args[1].get(), args[2].get(), args[3].get(), args[4].get(),
                         args[5].get(), args[6].get(), args[7].get(), args[8].get(), args[9].get()));

    MxArrayPtr image(mclCreateDoubleMatrix(H, W, 0));
    MxArrayPtr points(mclCreateDoubleMatrix(2, N, 0));
    if (!image || !points) {
        Say(hooks.message, "Calibration halted");
        result.outcome = StereoCalibOutcome::Halted;
        return result;
    }
    for (int side = 0; side < 2; ++side) {
        for (int p = 0; p < kCalibPairs; ++p) {
            if (!CalibrationPair(pairs[p], p, W, H, N)) continue;
            int n = 0;
            PointsPtr pts = ImagePoints(p, side, &n);
            if (!pts || n != N) continue;
            FillImage(image.get(), side ? pairs[p].right : pairs[p].left, W, H);
            FillPoints(points.get(), pts.get(), n);
            WriteLine(files[side].get(), pts.get(), n);
            Discard(side ? mlfZel_add_right(image.get(), points.get())
                         : mlfZel_add_left(image.get(), points.get()));
            Say(hooks.status, "Found %d points for image %d", n, p + 1);
        }
        if (side == 0) {
            if (hooks.setRunning) hooks.setRunning(true);
            Say(hooks.message, "Calibrating %d left images, please wait...", count);
            Discard(mlfZel_calib_left());
            ShowPixelErrors(hooks, "Left");
        } else {
            Say(hooks.message, "Calibrating %d right images, please wait...", count);
            Discard(mlfZel_calib_right());
            ShowPixelErrors(hooks, "Right");
        }
        if (!Running(hooks)) {
            Say(hooks.message, "Calibration halted");
            result.outcome = StereoCalibOutcome::Halted;
            return result;
        }
    }
    image.reset();
    points.reset();
    files[0].reset();
    files[1].reset();
    Say(hooks.message, "Calibrating %d image pairs, please wait...", count);
    Discard(mlfZel_calib_stereo());
    Discard(mlfZel_set_params());
    Say(hooks.message, "Done calibrating images");
    if (hooks.setRunning) hooks.setRunning(false);
    result.outcome = StereoCalibOutcome::Calibrated;
    return result;
}
