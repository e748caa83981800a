// The 3D view's camera and view transform as plain matrix math, so the
// pictures the GL window draws can be predicted and checked, and the mapping
// of the controls onto the view.
#pragma once

namespace view3d {

// The fixed camera of the view.
struct ViewCamera {
    double fovY, aspect, zNear, zFar;
    double eye[3], target[3], up[3];
};
constexpr ViewCamera kViewCamera = {40.0, 1.0, 0.5, 100.0,
                                    {0.5, 0.5, 4.0}, {0.5, 0.5, 0.0}, {0.0, 1.0, 0.0}};

// The user's view of the cloud: turn (degrees), scale and move it about
// its centre.
struct ViewState {
    float rotY = 0.0f, rotX = 180.0f, rotZ = 0.0f;
    float scale = 1.0f;
    float transX = 0.0f, transY = 0.0f, transZ = 0.0f;
    float centerX = 0.0f, centerY = 0.0f, centerZ = 1.0f;
};

// 4 x 4 matrix, m[row][col], acting on column vectors.
struct Mat4 {
    double m[4][4];
    static Mat4 identity();
    Mat4 operator*(const Mat4& b) const;
};

Mat4 translation(double x, double y, double z);
Mat4 rotation(double degrees, double ax, double ay, double az);  // unit axis
Mat4 scaling(double s);
Mat4 lookAt(const ViewCamera& c);
Mat4 perspective(const ViewCamera& c);

// Transform the view applies after the camera: translate, turn about Y, X
// then Z, scale, and bring the centre to the origin.
Mat4 viewTransform(const ViewState& v);
// Camera times view transform: the model-view matrix of a draw.
Mat4 modelView(const ViewState& v);

// Window pixel (x right, y up from the bottom row) where point p lands in a
// w x h view; false when it is behind the eye or outside the depth range.
bool projectPoint(const ViewState& v, const float p[3], int w, int h, double* px, double* py);

// Controls. Slider values are 0..1.
constexpr float kZoomBase = 16.0f;
float zoomScale(double v, float zoomBase);  // v x base
float viewShift(double v);                  // (0.5 - v) x 8
float zRotation(double v);                  // (0.5 - v) x 540 degrees
// A drag of dx, dy pixels turns one degree a pixel about Y and X.
void dragView(ViewState* v, int dx, int dy);
// What "Reset View" restores (centre untouched).
void resetView(ViewState* v, float zoomBase);

}  // namespace view3d
