// The stereo parameter block each simulated head renders with, and the
// calibration text it keeps in its flash store (made by the engine's own
// parameter-file code, so the host reads back exactly this block).
#include <cmath>
#include <cstring>

#include "sim_internal.h"
#include "zelFiles.h"

namespace sim1394 {

namespace {

// 5.2 um pixels of a 1280 x 960 imager, seen at 640 x 480.
constexpr double kPixelMm = 0.0104;

void FillCamera(const CameraModel& m, const render::Mat3& rect, double f, double cx, double cy, double shift,
                zelCamParams* c) {
    c->width = 640;
    c->height = 480;
    c->pixelWidth = c->pixelHeight = kPixelMm;
    for (double& v : c->intrinsics) v = 0;
    c->intrinsics[1] = m.cx;
    c->intrinsics[2] = m.cy;
    c->intrinsics[3] = m.fx;
    c->intrinsics[4] = m.fy;
    c->intrinsics[6] = m.k1;
    c->intrinsics[7] = m.k2;
    c->intrinsics[8] = m.k3;
    c->intrinsics[9] = m.t1;
    c->intrinsics[10] = m.t2;
    for (int i = 0; i < 9; ++i) c->rectTerms[i] = float(rect.m[i]);
    const double p[12] = {f, 0, cx, shift, 0, f, cy, 0, 0, 0, 1, 0};
    for (int i = 0; i < 12; ++i) c->rectTerms[9 + i] = float(p[i]);
}

}  // namespace

void FillStereoParams(const HeadGeometry& g, zelSP* sp) {
    *sp = zelSP();
    const render::Rectification r = render::Rectify(g);
    sp->leftImageWidth = sp->rightImageWidth = 640;
    sp->leftImageHeight = sp->rightImageHeight = 480;
    sp->haveRect = 1;
    FillCamera(g.left, r.leftRect, r.f, r.cx, r.cy, 0, &sp->left);
    // The right rectified camera sits one baseline along the rectified x axis.
    FillCamera(g.right, r.rightRect, r.f, r.cx, r.cy, -r.f * r.baseline, &sp->right);
    sp->Tx = g.tx;
    sp->Ty = g.ty;
    sp->Tz = g.tz;
    sp->Rx = g.rx;
    sp->Ry = g.ry;
    sp->Rz = g.rz;
}

std::string CalibrationText(const HeadGeometry& g, bool* ok) {
    zelSP sp;
    FillStereoParams(g, &sp);
    char text[ZEL_PARAM_TEXT_MAX + 1];
    const int n = zelFormatParams(text, sizeof text, &sp, nullptr);
    *ok = n > 0;
    return n > 0 ? std::string(text, size_t(n)) : std::string();
}

void SimDeviceImpl::StereoParams(zelSP* sp) const { FillStereoParams(cfg_.geometry, sp); }

void SimDeviceImpl::StoredStereoParams(zelSP* sp) const {
    FillStereoParams(cfg_.storedDiffers ? cfg_.storedGeometry : cfg_.geometry, sp);
}

double SimDeviceImpl::TrueDisparity(double x, double y) const {
    std::lock_guard<std::mutex> g(mapsM_);
    return render::CastDisparity(scene_, cfg_.geometry, rect_, x, y);
}

}  // namespace sim1394
