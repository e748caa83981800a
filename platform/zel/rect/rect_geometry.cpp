/*
 * Turns the stereo parameter block into camera models and maps points between raw pixels,
 * rectified pixels and space. ComputeRectTerms derives a rotation and projection for both cameras
 * from their pose; CameraFromSP prefers usable stored terms, falls back to derived ones, and
 * scales the result to the image size. RectToRaw and RawToRect need a model filled this way, as
 * they rely on its inverse matrix. GeometryFromSP reduces the models to the few numbers with which
 * Reconstruct turns a disparity into a point. Nothing is kept between calls, and failure is
 * reported by returning false.
 */
#include "rect/rect_geometry.h"

#include <cmath>
#include <cstring>

#include "zelLensModel.h"

namespace zelrect {

namespace {

// Matrices are row-major throughout. The output must not be the input vector, which is still being
// read.
void MatVec3(const double M[9], const double v[3], double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = M[3 * i] * v[0] + M[3 * i + 1] * v[1] + M[3 * i + 2] * v[2];
}
// Multiplies by the transpose, which for a rotation is its inverse.
void MatTVec3(const double M[9], const double v[3], double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = M[i] * v[0] + M[3 + i] * v[1] + M[6 + i] * v[2];
}
void MatMul3(const double A[9], const double B[9], double C[9]) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            C[3 * i + j] = A[3 * i] * B[j] + A[3 * i + 1] * B[3 + j] + A[3 * i + 2] * B[6 + j];
}
void Cross(const double a[3], const double b[3], double c[3]) {
    c[0] = a[1] * b[2] - a[2] * b[1];
    c[1] = a[2] * b[0] - a[0] * b[2];
    c[2] = a[0] * b[1] - a[1] * b[0];
}
// The negated test also refuses NaN. On failure v is left as it was.
bool Normalise(double v[3]) {
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(n > 1e-12)) return false;
    v[0] /= n;
    v[1] /= n;
    v[2] /= n;
    return true;
}

template <typename T>
bool AllFinite(const T* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// A block of zeros counts as having no stored terms.
bool TermsPresent(const zelCamParams& c) {
    for (float t : c.rectTerms)
        if (t != 0.0f) return true;
    return false;
}

// A rotation that is a rotation, and a projection with a focal length. The
// raw-to-rectified map applies R and its inverse applies R's transpose, so
// a matrix that is not orthonormal would make the two maps disagree.
bool TermsUsable(const zelCamParams& c) {
    const float* t = c.rectTerms;
    // Must come first: NaN compares false, so it would slip through the tolerance tests below.
    if (!AllFinite(t, 21)) return false;
    double R[9];
    for (int i = 0; i < 9; ++i) R[i] = t[i];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const double dot = R[3 * i] * R[3 * j] + R[3 * i + 1] * R[3 * j + 1] + R[3 * i + 2] * R[3 * j + 2];
            if (std::fabs(dot - (i == j ? 1.0 : 0.0)) > 1e-3) return false;
        }
    // Orthonormal rows alone would also admit a mirror image, whose determinant is -1.
    const double det = R[0] * (R[4] * R[8] - R[5] * R[7]) - R[1] * (R[3] * R[8] - R[5] * R[6]) +
                       R[2] * (R[3] * R[7] - R[4] * R[6]);
    if (std::fabs(det - 1.0) > 1e-3) return false;
    // The projection follows the nine rotation terms, so these are P[0], P[5] and P[10]: the two
    // focal lengths and the 1 in the last row.
    return t[9] > 0.0f && t[14] > 0.0f && std::fabs(t[19] - 1.0f) < 1e-3f;
}

}  // namespace

// Cofactors divided by the determinant. Ai must not be A, whose elements are read after the first
// results are stored, and it may hold unusable values when the final check fails.
bool Invert3(const double A[9], double Ai[9]) {
    const double c00 = A[4] * A[8] - A[5] * A[7];
    const double c01 = A[5] * A[6] - A[3] * A[8];
    const double c02 = A[3] * A[7] - A[4] * A[6];
    const double det = A[0] * c00 + A[1] * c01 + A[2] * c02;
    if (!(std::fabs(det) >= 1e-300) || !std::isfinite(det)) return false;
    const double id = 1.0 / det;
    Ai[0] = c00 * id;
    Ai[1] = (A[2] * A[7] - A[1] * A[8]) * id;
    Ai[2] = (A[1] * A[5] - A[2] * A[4]) * id;
    Ai[3] = c01 * id;
    Ai[4] = (A[0] * A[8] - A[2] * A[6]) * id;
    Ai[5] = (A[2] * A[3] - A[0] * A[5]) * id;
    Ai[6] = c02 * id;
    Ai[7] = (A[1] * A[6] - A[0] * A[7]) * id;
    Ai[8] = (A[0] * A[4] - A[1] * A[3]) * id;
    return AllFinite(Ai, 9);
}

// Rodrigues' formula: the vector's direction is the axis and its length the angle in radians. For
// (0, 0, pi/2), R[1] is -1 and R[3] is 1, which turns x into y.
void RotationFromVector(double rx, double ry, double rz, double R[9]) {
    const double th = std::sqrt(rx * rx + ry * ry + rz * rz);
    // Without a length there is no axis to divide out, so the identity stands in.
    if (th < 1e-15) {
        const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        for (int i = 0; i < 9; ++i) R[i] = I[i];
        return;
    }
    const double x = rx / th, y = ry / th, z = rz / th;
    const double c = std::cos(th), s = std::sin(th), C = 1 - c;
    R[0] = c + x * x * C;
    R[1] = x * y * C - z * s;
    R[2] = x * z * C + y * s;
    R[3] = y * x * C + z * s;
    R[4] = c + y * y * C;
    R[5] = y * z * C - x * s;
    R[6] = z * x * C - y * s;
    R[7] = z * y * C + x * s;
    R[8] = c + z * z * C;
}

void AppliedSize(const zelSP& sp, int camera, int* w, int* h) {
    const zelCamParams& c = camera ? sp.right : sp.left;
    int aw = camera ? sp.rightImageWidth : sp.leftImageWidth;
    int ah = camera ? sp.rightImageHeight : sp.leftImageHeight;
    // Width and height fall back as a pair, so an image width is never combined with a calibration
    // height.
    if (aw <= 0 || ah <= 0) {
        aw = c.width;
        ah = c.height;
    }
    *w = aw > 0 ? aw : 0;
    *h = ah > 0 ? ah : 0;
}

// Writes to sp only after both cameras have passed every check. Needs positive focal lengths and a
// baseline of non-zero length.
bool ComputeRectTerms(zelSP* sp) {
    const double* li = sp->left.intrinsics;
    const double* ri = sp->right.intrinsics;
    if (!(li[3] > 0 && li[4] > 0 && ri[3] > 0 && ri[4] > 0)) return false;
    if (!AllFinite(li + 1, 4) || !AllFinite(ri + 1, 4)) return false;
    if (!std::isfinite(sp->Rx) || !std::isfinite(sp->Ry) || !std::isfinite(sp->Rz)) return false;
    double T[3] = {sp->Tx, sp->Ty, sp->Tz};
    double B = std::sqrt(T[0] * T[0] + T[1] * T[1] + T[2] * T[2]);
    if (!(B > 1e-9) || !std::isfinite(B)) return false;
    double Rot[9];
    RotationFromVector(sp->Rx, sp->Ry, sp->Rz, Rot);
    double e1[3] = {T[0] / B, T[1] / B, T[2] / B};
    // A rig recorded the other way round keeps its images upright: the
    // baseline axis points to +x and the disparities change sign instead.
    if (e1[0] < 0) {
        // For T = (-100, 0, 0) the axis becomes (1, 0, 0) and B becomes -100, which makes the
        // right camera's P[3] positive.
        for (double& e : e1) e = -e;
        B = -B;
    }
    // Sum of the left camera's optical axis and the right one's seen in the left frame, so the new
    // view lies midway between them. Axes that point in opposite directions cancel out, and the
    // left one is used.
    double zm[3] = {Rot[2], Rot[5], 1.0 + Rot[8]};
    if (!Normalise(zm)) zm[0] = 0, zm[1] = 0, zm[2] = 1;
    double e2[3], e3[3];
    Cross(zm, e1, e2);
    // Fails when the baseline runs along the viewing direction, since no row direction can be
    // derived then.
    if (!Normalise(e2)) return false;
    Cross(e1, e2, e3);
    const double Rrect[9] = {e1[0], e1[1], e1[2], e2[0], e2[1], e2[2], e3[0], e3[1], e3[2]};
    double RR[9];
    // Right-camera rays are first turned into the left frame, then into the rectified one.
    MatMul3(Rrect, Rot, RR);
    // Both cameras get the same focal length and principal point, so that a point falls on the
    // same row in both images.
    const double f = 0.5 * (li[4] + ri[4]);
    const double cx = 0.5 * (li[1] + ri[1]);
    const double cy = 0.5 * (li[2] + ri[2]);
    // The terms are stored as floats: a focal length, principal point or
    // baseline beyond their range gives no terms, and the block stays as it was.
    float terms[2][21];
    for (int cam = 0; cam < 2; ++cam) {
        float* t = terms[cam];
        const double* R = cam ? RR : Rrect;
        for (int i = 0; i < 9; ++i) t[i] = static_cast<float>(R[i]);
        const double P[12] = {f, 0, cx, cam ? -f * B : 0.0, 0, f, cy, 0, 0, 0, 1, 0};
        for (int i = 0; i < 12; ++i) t[9 + i] = static_cast<float>(P[i]);
        if (!AllFinite(t, 21)) return false;
    }
    std::memcpy(sp->left.rectTerms, terms[0], sizeof terms[0]);
    std::memcpy(sp->right.rectTerms, terms[1], sizeof terms[1]);
    sp->haveRect = 1;
    return true;
}

// Camera 0 is the left, any other value the right. A width or height of 0 or less selects the
// applied size. The model may be partly filled when this returns false.
bool CameraFromSP(const zelSP& sp, int camera, int width, int height, CameraModel* m) {
    const zelCamParams& c = camera ? sp.right : sp.left;
    int W = width, H = height;
    if (W <= 0 || H <= 0) AppliedSize(sp, camera, &W, &H);
    if (W <= 0 || H <= 0) return false;
    const int cw = c.width > 0 ? c.width : W;
    const int ch = c.height > 0 ? c.height : H;
    // Calibration may be for another size: 1280 wide against a 640 image gives 0.5, so an fx of
    // 1000 becomes 500.
    const double sx = double(W) / cw, sy = double(H) / ch;
    const double* in = c.intrinsics;
    if (!(in[3] > 0 && in[4] > 0) || !AllFinite(in + 1, 4) || !AllFinite(in + 6, 5)) return false;
    m->width = W;
    m->height = H;
    m->fx = in[3] * sx;
    m->fy = in[4] * sy;
    m->cx = in[1] * sx;
    m->cy = in[2] * sy;
    m->k1 = in[6];
    m->k2 = in[7];
    m->k3 = in[8];
    m->t1 = in[9];
    m->t2 = in[10];

    float terms[21];
    bool haveTerms = TermsPresent(c) && TermsUsable(c);
    if (haveTerms) {
        for (int i = 0; i < 21; ++i) terms[i] = c.rectTerms[i];
    } else {
        // Derived on a copy, as the caller's block is read-only here.
        zelSP derived = sp;
        if (ComputeRectTerms(&derived)) {
            const zelCamParams& d = camera ? derived.right : derived.left;
            for (int i = 0; i < 21; ++i) terms[i] = d.rectTerms[i];
            haveTerms = true;
        }
    }
    if (haveTerms) {
        for (int i = 0; i < 9; ++i) m->R[i] = terms[i];
        for (int i = 0; i < 12; ++i) m->P[i] = terms[9 + i];
        // The fourth column is scaled along with the rest, which keeps -P[3] / P[0], the baseline,
        // independent of image size.
        for (int i = 0; i < 4; ++i) {
            m->P[i] *= sx;
            m->P[4 + i] *= sy;
        }
    } else {
        // No pose: rectification only removes the lens distortion.
        const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        for (int i = 0; i < 9; ++i) m->R[i] = I[i];
        const double P[12] = {m->fx, 0, m->cx, 0, 0, m->fy, m->cy, 0, 0, 0, 1, 0};
        for (int i = 0; i < 12; ++i) m->P[i] = P[i];
    }
    const double K[9] = {m->P[0], m->P[1], m->P[2], m->P[4], m->P[5], m->P[6], m->P[8], m->P[9], m->P[10]};
    return Invert3(K, m->Kinv);
}

namespace {

zelLensDistortion Lens(const CameraModel& m) {
    zelLensDistortion d;
    d.k1 = m.k1, d.k2 = m.k2, d.k3 = m.k3, d.t1 = m.t1, d.t2 = m.t2;
    return d;
}

}  // namespace

void Distort(const CameraModel& m, double x, double y, double* xd, double* yd) {
    zelDistort(Lens(m), x, y, xd, yd);
}

// Distortion has no simple inverse, so Newton's method searches for the point that distorts to
// (xd, yd), starting from that point itself.
bool Undistort(const CameraModel& m, double xd, double yd, double* xo, double* yo) {
    const zelLensDistortion lens = Lens(m);
    double x = xd, y = yd;
    for (int it = 0; it < 30; ++it) {
        double px, py;
        zelDistort(lens, x, y, &px, &py);
        const double fx = px - xd;
        const double fy = py - yd;
        if (std::fabs(fx) < 1e-14 && std::fabs(fy) < 1e-14) break;
        double J[4];
        zelDistortJacobian(lens, x, y, J);
        const double a = J[0], b = J[1], c = J[2], d = J[3];
        const double det = a * d - b * c;
        // A nearly singular Jacobian would throw the next step far away.
        if (std::fabs(det) < 1e-12) return false;
        x -= (d * fx - b * fy) / det;
        y -= (a * fy - c * fx) / det;
        if (!std::isfinite(x) || !std::isfinite(y)) return false;
    }
    double cx, cy;
    Distort(m, x, y, &cx, &cy);
    // The loop can also end by running out of steps, so the answer is distorted again and
    // compared. The outputs are set only when it agrees.
    if (std::fabs(cx - xd) > 1e-7 || std::fabs(cy - yd) > 1e-7) return false;
    *xo = x;
    *yo = y;
    return true;
}

// Rectified pixel to ray, back through the rotation, then lens distortion and the raw intrinsics.
// After a false return x and y may be unset or not finite.
bool RectToRaw(const CameraModel& m, double u, double v, double* x, double* y) {
    const double p[3] = {u, v, 1.0};
    double ray[3], r[3];
    MatVec3(m.Kinv, p, ray);
    MatTVec3(m.R, ray, r);
    // The ray points sideways or backwards and cannot meet the raw image.
    if (!(r[2] > 1e-9)) return false;
    double xd, yd;
    Distort(m, r[0] / r[2], r[1] / r[2], &xd, &yd);
    *x = m.fx * xd + m.cx;
    *y = m.fy * yd + m.cy;
    return std::isfinite(*x) && std::isfinite(*y);
}

bool RawToRect(const CameraModel& m, double x, double y, double* u, double* v) {
    double xn, yn;
    if (!Undistort(m, (x - m.cx) / m.fx, (y - m.cy) / m.fy, &xn, &yn)) return false;
    const double ray[3] = {xn, yn, 1.0};
    double q[3];
    MatVec3(m.R, ray, q);
    const double w = m.P[8] * q[0] + m.P[9] * q[1] + m.P[10] * q[2];
    if (!(w > 1e-9)) return false;
    *u = (m.P[0] * q[0] + m.P[1] * q[1] + m.P[2] * q[2]) / w;
    *v = (m.P[4] * q[0] + m.P[5] * q[1] + m.P[6] * q[2]) / w;
    return true;
}

bool GeometryFromSP(const zelSP& sp, StereoGeometry* g) {
    CameraModel L, R;
    if (!CameraFromSP(sp, 0, 0, 0, &L)) return false;
    const double T = std::sqrt(sp.Tx * sp.Tx + sp.Ty * sp.Ty + sp.Tz * sp.Tz);
    // The right camera is built at the left one's size, so that the two projections share a scale
    // and can be compared.
    if (sp.haveRect > 0 && CameraFromSP(sp, 1, L.width, L.height, &R)) {
        g->f = L.P[0];
        g->fy = L.P[5];
        g->cx = L.P[2];
        g->cy = L.P[6];
        // The sign is kept: a rig recorded the other way round has a negative baseline. Terms
        // without a translation fall back to the length of T.
        g->baseline = R.P[0] != 0 ? -R.P[3] / R.P[0] : 0.0;
        if (g->baseline == 0) g->baseline = T;
        g->offset = L.P[2] - R.P[2];
    } else {
        g->f = L.fx;
        g->fy = L.fy;
        g->cx = L.cx;
        g->cy = L.cy;
        g->baseline = T;
        g->offset = 0;
    }
    const double terms[6] = {g->f, g->fy, g->cx, g->cy, g->baseline, g->offset};
    return g->f > 0 && g->fy > 0 && g->baseline != 0 && AllFinite(terms, 6);
}

bool Reconstruct(const StereoGeometry& g, double x, double y, double d, double* X, double* Y,
                 double* Z) {
    // The offset is the disparity of a point at infinity, hence no answer at zero. With f 500,
    // baseline 100 mm and 25 pixels beyond the offset, z is 2000 mm, stored as 2.0.
    const double dd = d - g.offset;
    if (dd == 0) return false;
    const double z = g.f * g.baseline / dd;  // mm
    // A negative baseline with a negative disparity still gives a positive depth; mixed signs put
    // the point behind the camera.
    if (!(z > 0) || !std::isfinite(z)) return false;
    *Z = z * 1e-3;
    *X = (x - g.cx) * z / g.f * 1e-3;
    *Y = (y - g.cy) * z / g.fy * 1e-3;
    return true;
}

}  // namespace zelrect
