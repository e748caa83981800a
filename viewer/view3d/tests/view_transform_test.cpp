/*
 * Checks the 3D view's matrix chain and its slider, drag and reset arithmetic against
 * hand-computed numbers. Each transform test sets a few fields of a fresh ViewState, builds a
 * matrix from it and passes points through apply(), so an exact position is compared and not
 * matrix entries. One test goes on through the camera to window pixels, and the last one covers
 * the control functions, which need no matrix.
 */
#include <gtest/gtest.h>

#include "view_transform.h"

using namespace view3d;

namespace {
// Treats p as a column vector with w = 1, so column 3 adds the translation. Row 3 is left out,
// which holds for affine matrices only; a perspective matrix needs the divide that projectPoint()
// does.
void apply(const Mat4& m, const double p[3], double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = m.m[i][0] * p[0] + m.m[i][1] * p[1] + m.m[i][2] * p[2] + m.m[i][3];
}
}  // namespace

TEST(View3DTransform, CentreGoesToTheTranslationAndTheTurnFlipsYAndZ) {
    ViewState v;
    v.centerZ = 2.0f;
    v.scale = 4.0f;
    v.transX = 0.5f;
    v.transY = -1.0f;
    double p[3] = {0, 0, 2.0}, q[3];
    apply(viewTransform(v), p, q);
    EXPECT_NEAR(q[0], 0.5, 1e-9);
    EXPECT_NEAR(q[1], -1.0, 1e-9);
    EXPECT_NEAR(q[2], 0.0, 1e-9);
    // rotX 180: a point further away (z up) and higher comes out nearer the
    // eye and lower, scaled.
    double r[3] = {0.25, 0.5, 2.5};
    // By hand: less the centre r is (0.25, 0.5, 0.5), times 4 it is (1, 2, 2), turned 180 about X
    // it is (1, -2, -2), and the shift gives (1.5, -3, -2).
    apply(viewTransform(v), r, q);
    EXPECT_NEAR(q[0], 0.5 + 1.0, 1e-9);
    EXPECT_NEAR(q[1], -1.0 - 2.0, 1e-9);
    EXPECT_NEAR(q[2], -2.0, 1e-9);
}

// The name lists the turns in the order they are multiplied; a point meets them from the right, Z
// first. Two 90 degree turns make a swapped order show up as a different axis.
TEST(View3DTransform, TurnsApplyYThenXThenZ) {
    ViewState v;
    v.rotX = 0.0f;
    v.rotY = 90.0f;
    v.rotZ = 90.0f;
    v.centerZ = 0.0f;
    // Z first: x -> y; X (0): unchanged; Y 90: y stays.
    double p[3] = {1, 0, 0}, q[3];
    apply(viewTransform(v), p, q);
    EXPECT_NEAR(q[0], 0.0, 1e-9);
    EXPECT_NEAR(q[1], 1.0, 1e-9);
    EXPECT_NEAR(q[2], 0.0, 1e-9);
    // (0, 0, 1): Z keeps it, Y 90 takes it to +x.
    double r[3] = {0, 0, 1};
    apply(viewTransform(v), r, q);
    EXPECT_NEAR(q[0], 1.0, 1e-9);
    EXPECT_NEAR(q[2], 0.0, 1e-9);
}

TEST(View3DTransform, CameraLooksDownMinusZAtTheTarget) {
    const double target[3] = {0.5, 0.5, 0.0};
    double q[3];
    apply(lookAt(kViewCamera), target, q);
    EXPECT_NEAR(q[0], 0.0, 1e-9);
    EXPECT_NEAR(q[1], 0.0, 1e-9);
    EXPECT_NEAR(q[2], -4.0, 1e-9);
    // The view's target lands in the middle of the window.
    ViewState v;
    v.rotX = 0.0f;
    v.centerZ = 0.0f;
    const float p[3] = {0.5f, 0.5f, 0.0f};
    double px, py;
    // ASSERT and not EXPECT, since px and py stay unset when the projection refuses the point.
    ASSERT_TRUE(projectPoint(v, p, 400, 300, &px, &py));
    EXPECT_NEAR(px, 200.0, 1e-6);
    EXPECT_NEAR(py, 150.0, 1e-6);
    // Behind the eye: not drawn.
    const float behind[3] = {0.5f, 0.5f, 10.0f};
    EXPECT_FALSE(projectPoint(v, behind, 400, 300, &px, &py));
}

TEST(View3DControls, SlidersDragAndReset) {
    EXPECT_FLOAT_EQ(zoomScale(0.25, kZoomBase), 4.0f);
    EXPECT_FLOAT_EQ(viewShift(0.5), 0.0f);
    EXPECT_FLOAT_EQ(viewShift(0.0), 4.0f);
    EXPECT_FLOAT_EQ(viewShift(1.0), -4.0f);
    EXPECT_FLOAT_EQ(zRotation(0.0), 270.0f);
    EXPECT_FLOAT_EQ(zRotation(1.0), -270.0f);

    ViewState v;
    // One unit of drag is one degree: dx 10 turns Y from 0 to 10, and dy 5 turns X from its
    // starting 180 to 185.
    dragView(&v, 10, 5);
    EXPECT_FLOAT_EQ(v.rotY, 10.0f);
    EXPECT_FLOAT_EQ(v.rotX, 185.0f);

    v.scale = 9.0f, v.transX = 1.0f, v.transY = 2.0f, v.transZ = 3.0f, v.rotZ = 40.0f;
    v.centerZ = 2.5f;
    resetView(&v, kZoomBase);
    EXPECT_FLOAT_EQ(v.scale, 4.0f);
    EXPECT_FLOAT_EQ(v.transX + v.transY + v.transZ + v.rotY + v.rotZ, 0.0f);
    EXPECT_FLOAT_EQ(v.rotX, 180.0f);
    // The centre belongs to the data shown and not to the controls, so a reset must leave it
    // alone.
    EXPECT_FLOAT_EQ(v.centerZ, 2.5f);
}
