// The solver session behind the runtime-style entry points: one calibration
// at a time, kept for the life of the process.
//
// Parameter vector (1 x 75):
//   0..2 Tx, Ty, Tz: the right camera's origin in the left camera's frame
//        (unit of the square size); 3..5 Rx, Ry, Rz: rotation vector of the
//        right camera's axes in the left frame (p_left = R p_right + T);
//   6, 7 calibrated image width and height; 8, 9 unused; 10 aux value (0);
//   11..21 left intrinsics ([1] cx, [2] cy, [3] fx, [4] fy, [6] k1, [7] k2,
//        [8] k3, [9] t1, [10] t2; [0] and [5] 0); 22..42 left rectification
//        terms (rectifying rotation, 9, then the 3 x 4 projection, 12);
//   43..53 right intrinsics; 54..74 right rectification terms.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "mx_array.h"
#include "planar_calib.h"
#include "tessel.h"
#include "zelProcess.h"
#include "zelTypes.h"

namespace {

using tessel::Point2;
using tessel::Point3;

struct Session {
    bool setUp = false;
    int pairs = 0, width = 0, height = 0;
    int cornersX = 0, cornersY = 0;
    double sizeX = 0, sizeY = 0;
    tessel::CalibOptions options;
    bool zeroDisparity = true;
    std::vector<std::vector<Point2>> left, right;
    // The k-th left and the k-th right view added are one pair: each
    // accepted view keeps the number of its add call.
    std::vector<int> leftIds, rightIds;
    int leftAdds = 0, rightAdds = 0;
    tessel::CameraResult leftCam, rightCam;
    tessel::StereoResult stereo;
    bool haveErrors = false;
    double errors[2] = {0, 0};
};

Session session;
tesselPrintHandler printHandler = nullptr;

void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Print(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (printHandler) printHandler(text);
}

mxArray* Status(bool ok) { return mxCreateDoubleScalar(ok ? 1.0 : 0.0); }

bool Scalar(const mxArray* a, double* v) {
    if (!a || a->data.empty() || !std::isfinite(a->data[0])) return false;
    *v = a->data[0];
    return true;
}

// Model grid in one of the two orders a detector may list a grid in:
// x outer (column after column) or y outer (row after row).
std::vector<Point3> Model(bool xOuter) {
    std::vector<Point3> m;
    const Session& s = session;
    if (xOuter) {
        for (int i = 0; i < s.cornersX; ++i)
            for (int j = 0; j < s.cornersY; ++j) m.push_back({s.sizeX * (i + 1), -s.sizeY * (j + 1), 0});
    } else {
        for (int j = 0; j < s.cornersY; ++j)
            for (int i = 0; i < s.cornersX; ++i) m.push_back({s.sizeX * (i + 1), -s.sizeY * (j + 1), 0});
    }
    return m;
}

double HomographyResidual(const std::vector<Point3>& model, const std::vector<Point2>& pts) {
    double H[9];
    if (!tessel::FitHomography(model, pts, H)) return INFINITY;
    double s = 0;
    for (size_t k = 0; k < pts.size(); ++k) {
        const double w = H[6] * model[k].x + H[7] * model[k].y + H[8];
        const double u = (H[0] * model[k].x + H[1] * model[k].y + H[2]) / w;
        const double v = (H[3] * model[k].x + H[4] * model[k].y + H[5]) / w;
        s += (u - pts[k].x) * (u - pts[k].x) + (v - pts[k].y) * (v - pts[k].y);
    }
    return s;
}

// The partner of a right view: the left view of its pair, or none.
const std::vector<Point2>* LeftPartner(int id) {
    const Session& s = session;
    for (size_t i = 0; i < s.leftIds.size(); ++i)
        if (s.leftIds[i] == id) return &s.left[i];
    return nullptr;
}

mxArray* AddView(mxArray* image, mxArray* points, std::vector<std::vector<Point2>>& into,
                 std::vector<int>& ids, int& adds, const char* side, bool right) {
    Session& s = session;
    const int id = adds++;
    if (!s.setUp) {
        Print("[tessel] %s view refused: no calibration set up\n", side);
        return Status(false);
    }
    const size_t n = size_t(s.cornersX) * s.cornersY;
    if (!points || points->rows != 2 || points->cols != n) {
        Print("[tessel] %s view refused: %zu corners, the target has %zu\n", side,
              points ? points->cols : size_t(0), n);
        return Status(false);
    }
    if (image && (image->rows != size_t(s.height) || image->cols != size_t(s.width))) {
        Print("[tessel] %s view refused: image size differs from the set-up\n", side);
        return Status(false);
    }
    std::vector<Point2> pts(n);
    for (size_t k = 0; k < n; ++k) {
        pts[k] = {points->data[2 * k], points->data[2 * k + 1]};
        if (!std::isfinite(pts[k].x) || !std::isfinite(pts[k].y)) {
            Print("[tessel] %s view refused: corner %zu is not a number\n", side, k);
            return Status(false);
        }
    }
    // A list that runs from the bottom right to the top left is turned
    // round, so both views of a pair list the corners in one order.
    if (pts.front().x > pts.back().x && pts.front().y > pts.back().y)
        std::vector<Point2>(pts.rbegin(), pts.rend()).swap(pts);
    // That leaves a board turned about a quarter listed from either end (its
    // first corner above right of its last, or below left), and the detector
    // may start from one end in one view and from the other in the other
    // view: the right view follows the direction of its left partner.
    if (right)
        if (const std::vector<Point2>* l = LeftPartner(id)) {
            const double lx = l->back().x - l->front().x, ly = l->back().y - l->front().y;
            const double rx = pts.back().x - pts.front().x, ry = pts.back().y - pts.front().y;
            if (lx * rx + ly * ry < 0) std::vector<Point2>(pts.rbegin(), pts.rend()).swap(pts);
        }
    into.push_back(std::move(pts));
    ids.push_back(id);
    return Status(true);
}

// Which grid order the detector used: decided on all views together.
bool XOuter() {
    const std::vector<Point3> a = Model(true), b = Model(false);
    double ra = 0, rb = 0;
    for (const auto* set : {&session.left, &session.right})
        for (const auto& v : *set) ra += HomographyResidual(a, v), rb += HomographyResidual(b, v);
    return ra <= rb;
}

// Why a camera calibration gave no result, in the user's terms.
void RefusalMessage(const tessel::CameraResult& r, const char* side) {
    switch (r.refusal) {
    case tessel::Refusal::TooFewPoses:
        Print("[tessel] %s calibration refused: the views show %d distinct board pose(s), %d needed; "
              "move the board between captures\n",
              side, r.distinctPoses, r.posesNeeded);
        break;
    case tessel::Refusal::RankDeficient:
        Print("[tessel] %s calibration refused: the views do not determine the camera "
              "(the equations are singular); tilt the board in different directions\n",
              side);
        break;
    case tessel::Refusal::Uncertain:
        Print("[tessel] %s calibration refused: %s is uncertain by %.0f%%; "
              "tilt the board in different directions\n",
              side, r.uncertainTerm, 100 * r.relativeSpread);
        break;
    case tessel::Refusal::ErrorSpread:
        Print("[tessel] %s calibration refused: view %d has an error of %.2f px against a median "
              "of %.2f px; its corners do not fit the others\n",
              side, r.worstView + 1, r.worstViewRms, r.medianViewRms);
        break;
    case tessel::Refusal::None:
    case tessel::Refusal::NoBaseline:   // a pair's refusal, not a camera's
        Print("[tessel] %s calibration failed\n", side);
        break;
    }
}

mxArray* CalibrateOne(std::vector<std::vector<Point2>>& views, tessel::CameraResult* out,
                      const char* side) {
    Session& s = session;
    s.haveErrors = false;
    *out = tessel::CameraResult();
    if (!s.setUp || views.size() < 2) {
        Print("[tessel] %s calibration needs at least 2 views, has %zu\n", side, views.size());
        return Status(false);
    }
    Print("[tessel] Calibrating %s camera from %zu views\n", side, views.size());
    *out = tessel::CalibrateCamera(Model(XOuter()), views, s.width, s.height, s.options);
    if (!out->ok) {
        RefusalMessage(*out, side);
        return Status(false);
    }
    s.haveErrors = true;
    s.errors[0] = out->errStd[0];
    s.errors[1] = out->errStd[1];
    Print("[tessel] %s: fx %.3f fy %.3f cx %.3f cy %.3f, error %.4f %.4f px\n", side, out->K.fx,
          out->K.fy, out->K.cx, out->K.cy, out->errStd[0], out->errStd[1]);
    return Status(true);
}

void PutIntrinsics(const tessel::Intrinsics& K, double* v) {
    v[1] = K.cx, v[2] = K.cy, v[3] = K.fx, v[4] = K.fy;
    v[6] = K.dist[0], v[7] = K.dist[1], v[8] = K.dist[4], v[9] = K.dist[2], v[10] = K.dist[3];
}

}  // namespace

extern "C" {

bool tesselInitialize() { return true; }

void mlfSetPrintHandler(tesselPrintHandler handler) { printHandler = handler; }

mxArray* mlfZel_setup(mxArray* pairs, mxArray* width, mxArray* height, mxArray* squaresX,
                      mxArray* squaresY, mxArray* squareSizeX, mxArray* squareSizeY,
                      mxArray* distortionMask, mxArray* aspect, mxArray* zeroDisparity) {
    Session fresh;
    session = fresh;
    double np, w, h, sx, sy, qx, qy, as, zd;
    if (!Scalar(pairs, &np) || !Scalar(width, &w) || !Scalar(height, &h) || !Scalar(squaresX, &sx) ||
        !Scalar(squaresY, &sy) || !Scalar(squareSizeX, &qx) || !Scalar(squareSizeY, &qy) ||
        !Scalar(aspect, &as) || !Scalar(zeroDisparity, &zd) || !distortionMask ||
        distortionMask->data.size() != 5) {
        Print("[tessel] set-up refused: missing or malformed argument\n");
        return Status(false);
    }
    if (w < 8 || h < 8 || w > 16384 || h > 16384 || sx < 1 || sy < 1 || sx > 100 || sy > 100 ||
        !(qx > 0) || !(qy > 0)) {
        Print("[tessel] set-up refused: image %gx%g, squares %gx%g, size %g %g\n", w, h, sx, sy, qx, qy);
        return Status(false);
    }
    Session& s = session;
    s.pairs = int(np);
    s.width = int(w), s.height = int(h);
    s.cornersX = int(sx) + 1, s.cornersY = int(sy) + 1;
    s.sizeX = qx, s.sizeY = qy;
    for (int i = 0; i < 5; ++i) s.options.estimateDist[i] = distortionMask->data[i] != 0;
    s.options.estimateDist[0] = true;
    s.options.estimateAspect = as != 0;
    s.zeroDisparity = zd != 0;
    s.setUp = true;
    Print("[tessel] Set up: %d pairs, %dx%d, %dx%d corners\n", s.pairs, s.width, s.height,
          s.cornersX, s.cornersY);
    return Status(true);
}

mxArray* mlfZel_add_left(mxArray* image, mxArray* points) {
    return AddView(image, points, session.left, session.leftIds, session.leftAdds, "left", false);
}

mxArray* mlfZel_add_right(mxArray* image, mxArray* points) {
    return AddView(image, points, session.right, session.rightIds, session.rightAdds, "right", true);
}

mxArray* mlfZel_calib_left() { return CalibrateOne(session.left, &session.leftCam, "left"); }

mxArray* mlfZel_calib_right() { return CalibrateOne(session.right, &session.rightCam, "right"); }

mxArray* mlfZel_calib_stereo() {
    Session& s = session;
    s.stereo = tessel::StereoResult();
    if (!s.leftCam.ok || !s.rightCam.ok) {
        Print("[tessel] stereo calibration needs both cameras calibrated\n");
        return Status(false);
    }
    if (s.leftIds == s.rightIds) {
        s.stereo = tessel::CalibrateStereo(Model(XOuter()), s.left, s.right, s.leftCam, s.rightCam,
                                           s.options);
    } else {
        // A view refused on one side leaves its partner out; pairing by
        // position would match the views of different board poses after it.
        std::vector<std::vector<Point2>> left, right;
        tessel::CameraResult leftCam = s.leftCam, rightCam = s.rightCam;
        leftCam.poses.clear(), rightCam.poses.clear();
        for (size_t i = 0, j = 0; i < s.leftIds.size() && j < s.rightIds.size();) {
            if (s.leftIds[i] < s.rightIds[j]) {
                ++i;
            } else if (s.rightIds[j] < s.leftIds[i]) {
                ++j;
            } else {
                left.push_back(s.left[i]), right.push_back(s.right[j]);
                leftCam.poses.push_back(s.leftCam.poses[i]);
                rightCam.poses.push_back(s.rightCam.poses[j]);
                ++i, ++j;
            }
        }
        Print("[tessel] %zu left and %zu right views: pairing the %zu pairs whose views both were "
              "accepted\n",
              s.left.size(), s.right.size(), left.size());
        s.stereo = tessel::CalibrateStereo(Model(XOuter()), left, right, leftCam, rightCam, s.options);
    }
    if (!s.stereo.ok) {
        if (s.stereo.refusal == tessel::Refusal::NoBaseline)
            Print("[tessel] stereo calibration refused: the views show no baseline (the cameras are "
                  "%.3g apart, uncertain by %.3g); the left and right images must come from the two "
                  "cameras\n",
                  s.stereo.baseline, s.stereo.baselineSpread);
        else if (s.stereo.refusal == tessel::Refusal::RankDeficient)
            Print("[tessel] stereo calibration refused: the views do not determine the camera pair "
                  "(the equations are singular)\n");
        else
            Print("[tessel] stereo calibration failed\n");
        return Status(false);
    }
    Print("[tessel] Stereo: error %.4f px\n", s.stereo.rms);
    return Status(true);
}

mxArray* mlfZel_get_pixel_errors() {
    if (!session.haveErrors) return mxCreateDoubleScalar(0.0);
    mxArray* a = mclCreateDoubleMatrix(2, 1, 0);
    if (a) a->data[0] = session.errors[0], a->data[1] = session.errors[1];
    return a;
}

mxArray* mlfZel_set_params() {
    const Session& s = session;
    if (!s.stereo.ok) return mxCreateDoubleScalar(0.0);
    zelSP sp;
    // p_r = Rrel p_l + trel  =>  p_l = Rrel^T p_r - Rrel^T trel
    double Rrel[9];
    tessel::RotationFromVector(s.stereo.relative.r, Rrel);
    const double* t = s.stereo.relative.t;
    sp.Tx = -(Rrel[0] * t[0] + Rrel[3] * t[1] + Rrel[6] * t[2]);
    sp.Ty = -(Rrel[1] * t[0] + Rrel[4] * t[1] + Rrel[7] * t[2]);
    sp.Tz = -(Rrel[2] * t[0] + Rrel[5] * t[1] + Rrel[8] * t[2]);
    sp.Rx = -s.stereo.relative.r[0];
    sp.Ry = -s.stereo.relative.r[1];
    sp.Rz = -s.stereo.relative.r[2];
    sp.left.width = sp.right.width = s.width;
    sp.left.height = sp.right.height = s.height;
    PutIntrinsics(s.stereo.left, sp.left.intrinsics);
    PutIntrinsics(s.stereo.right, sp.right.intrinsics);
    if (!zelStereoRectify(&sp)) return mxCreateDoubleScalar(0.0);
    mxArray* v = mclCreateDoubleMatrix(1, 75, 0);
    if (!v) return nullptr;
    double* d = v->data.data();
    d[0] = sp.Tx, d[1] = sp.Ty, d[2] = sp.Tz, d[3] = sp.Rx, d[4] = sp.Ry, d[5] = sp.Rz;
    d[6] = s.width, d[7] = s.height, d[10] = sp.auxValue;
    for (int i = 0; i < 11; ++i) d[11 + i] = sp.left.intrinsics[i], d[43 + i] = sp.right.intrinsics[i];
    for (int i = 0; i < 21; ++i) d[22 + i] = sp.left.rectTerms[i], d[54 + i] = sp.right.rectTerms[i];
    return v;
}
}
