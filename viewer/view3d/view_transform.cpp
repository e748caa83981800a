/*
 * Builds the matrices that carry a 3D point into the view's window, and turns control positions
 * into view settings. Matrices are indexed row first and multiply column vectors, so in a product
 * the rightmost factor acts first. A point goes through viewTransform(), then lookAt(), then
 * perspective(), and projectPoint() runs that whole chain. The control functions only change
 * ViewState numbers, which take effect when the next matrix is built from them.
 */
#include "view_transform.h"

#include <cmath>

namespace view3d {

Mat4 Mat4::identity() {
    Mat4 r{};
    for (int i = 0; i < 4; ++i) r.m[i][i] = 1.0;
    return r;
}

// Row times column, summed into a zeroed result; a * b applies b to a point before a.
Mat4 Mat4::operator*(const Mat4& b) const {
    Mat4 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) r.m[i][j] += m[i][k] * b.m[k][j];
    return r;
}

Mat4 translation(double x, double y, double z) {
    Mat4 r = Mat4::identity();
    r.m[0][3] = x;
    r.m[1][3] = y;
    r.m[2][3] = z;
    return r;
}

// Axis-angle rotation, counter-clockwise when the axis points at the viewer. The axis must have
// length 1, as it is not normalized here. Example: 90 degrees about Z makes column 0 (0, 1, 0), so
// +x turns to +y.
Mat4 rotation(double degrees, double x, double y, double z) {
    const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a), t = 1.0 - c;
    Mat4 r = Mat4::identity();
    r.m[0][0] = t * x * x + c;     r.m[0][1] = t * x * y - s * z; r.m[0][2] = t * x * z + s * y;
    r.m[1][0] = t * x * y + s * z; r.m[1][1] = t * y * y + c;     r.m[1][2] = t * y * z - s * x;
    r.m[2][0] = t * x * z - s * y; r.m[2][1] = t * y * z + s * x; r.m[2][2] = t * z * z + c;
    return r;
}

Mat4 scaling(double s) {
    Mat4 r = Mat4::identity();
    r.m[0][0] = r.m[1][1] = r.m[2][2] = s;
    return r;
}

// The rows become the camera's right, up and backward axes, which puts the viewing direction on
// -z. The up vector must not be parallel to the line of sight, or the cross product is zero and
// the right and up rows vanish.
Mat4 lookAt(const ViewCamera& c) {
    double f[3] = {c.target[0] - c.eye[0], c.target[1] - c.eye[1], c.target[2] - c.eye[2]};
    auto normalize = [](double* v) {
        double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // A zero vector stays zero instead of being divided by zero.
        if (n > 0) v[0] /= n, v[1] /= n, v[2] /= n;
    };
    auto cross = [](const double* a, const double* b, double* r) {
        r[0] = a[1] * b[2] - a[2] * b[1];
        r[1] = a[2] * b[0] - a[0] * b[2];
        r[2] = a[0] * b[1] - a[1] * b[0];
    };
    normalize(f);
    double s[3], u[3];
    cross(f, c.up, s);
    normalize(s);
    cross(s, f, u);
    Mat4 r = Mat4::identity();
    for (int j = 0; j < 3; ++j) {
        r.m[0][j] = s[j];
        r.m[1][j] = u[j];
        r.m[2][j] = -f[j];
    }
    return r * translation(-c.eye[0], -c.eye[1], -c.eye[2]);
}

Mat4 perspective(const ViewCamera& c) {
    // Dividing by 360 and not 180 halves the angle while turning it to radians: a fovY of 90 gives
    // tan(45) and f = 1.
    const double f = 1.0 / std::tan(c.fovY * M_PI / 360.0);
    Mat4 r{};
    r.m[0][0] = f / c.aspect;
    r.m[1][1] = f;
    r.m[2][2] = (c.zFar + c.zNear) / (c.zNear - c.zFar);
    r.m[2][3] = 2.0 * c.zFar * c.zNear / (c.zNear - c.zFar);
    // Makes w equal to minus the eye-space z, so it is positive in front of the eye. With the two
    // depth terms above, zNear maps to -1 and zFar to +1 after the divide.
    r.m[3][2] = -1.0;
    return r;
}

// Read from the right: centre to the origin, zoom, turns about Z, X and Y, then shift. As the
// shift comes last, the zoom and the turns do not alter it.
Mat4 viewTransform(const ViewState& v) {
    return translation(v.transX, v.transY, v.transZ) * rotation(v.rotY, 0, 1, 0) *
           rotation(v.rotX, 1, 0, 0) * rotation(v.rotZ, 0, 0, 1) * scaling(v.scale) *
           translation(-v.centerX, -v.centerY, -v.centerZ);
}

Mat4 modelView(const ViewState& v) { return lookAt(kViewCamera) * viewTransform(v); }

// Writes px and py only when it returns true. Sideways there is no clipping, so they may lie
// outside 0..w and 0..h. py grows with the camera's up direction, so it counts from the bottom
// edge.
bool projectPoint(const ViewState& v, const float p[3], int w, int h, double* px, double* py) {
    const Mat4 m = perspective(kViewCamera) * modelView(v);
    double clip[4];
    for (int i = 0; i < 4; ++i)
        clip[i] = m.m[i][0] * p[0] + m.m[i][1] * p[1] + m.m[i][2] * p[2] + m.m[i][3];
    // Must precede the divide: w is zero in the eye's plane and negative behind it, where the
    // divide would mirror the point into view.
    if (clip[3] <= 0.0) return false;
    const double nx = clip[0] / clip[3], ny = clip[1] / clip[3], nz = clip[2] / clip[3];
    if (nz < -1.0 || nz > 1.0) return false;
    *px = (nx + 1.0) * 0.5 * w;
    *py = (ny + 1.0) * 0.5 * h;
    return true;
}

float zoomScale(double v, float zoomBase) { return float(v * zoomBase); }
// Slider positions 0 to 1 give +4 to -4, with no shift at 0.5; zRotation() likewise runs from 270
// to -270 degrees.
float viewShift(double v) { return float((0.5 - v) * 8.0); }
float zRotation(double v) { return float((0.5 - v) * 540.0); }

// Angles add up without wrapping at 360, which the sine and cosine in rotation() tolerate.
void dragView(ViewState* v, int dx, int dy) {
    v->rotY += float(dx);
    v->rotX += float(dy);
}

// Sets zoom, shifts and turns to their rest values but keeps the centre fields. The zoom equals
// what zoomScale() gives for a slider at 0.25, and rotX 180 turns Y and Z over.
void resetView(ViewState* v, float zoomBase) {
    v->scale = zoomScale(0.25, zoomBase);
    v->transY = 0.0f;
    v->transX = 0.0f;
    v->rotX = 180.0f;
    v->rotY = 0.0f;
    v->rotZ = 0.0f;
    v->transZ = 0.0f;
}

}  // namespace view3d
