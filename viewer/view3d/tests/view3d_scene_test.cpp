// The 3D Display path on a matched frame: a sample scene (a box 16 pixels of
// disparity in front of a background at 8) through the engine's matcher and
// reconstruction, then show3D, as the main window's button does it.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/gl.h>

#include <cstdio>
#include <vector>

#include "Display3DUI.h"
#include "clock.h"
#include "sample_pairs.h"

namespace {

zelSP rig(int w, int h, double f, double baselineMm) {
    zelSP sp;
    for (zelCamParams* c : {&sp.left, &sp.right}) {
        c->width = w;
        c->height = h;
        c->intrinsics[1] = w / 2;
        c->intrinsics[2] = h / 2;
        c->intrinsics[3] = f;
        c->intrinsics[4] = f;
    }
    sp.Tx = baselineMm;
    zelStereoRectify(&sp);
    sp.leftImageWidth = sp.rightImageWidth = w;
    sp.leftImageHeight = sp.rightImageHeight = h;
    return sp;
}

// Writes the view's picture as a binary PPM when VIEW3D_SNAPSHOT names a file.
void snapshot(const std::vector<unsigned char>& rgb, int w, int h) {
    const char* name = getenv("VIEW3D_SNAPSHOT");
    if (!name) return;
    FILE* f = fopen(name, "wb");
    if (!f) return;
    fprintf(f, "P6\n%d %d\n255\n", w, h);
    for (int y = h - 1; y >= 0; --y) fwrite(&rgb[size_t(y) * w * 3], 1, size_t(w) * 3, f);
    fclose(f);
}

TEST(View3DScene, MatchedSceneShowsItsPointsAboutTheNearBox) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    zos::ManualClock clock{0};
    zos::ScopedClock scoped{&clock};

    SampleScene scene;
    scene.background = 8;
    scene.box = 16;
    scene.frame = 10;  // the box covers the image centre
    std::vector<uchar> left, right;
    makeStereoPair(scene, &left, &right);

    zelStereoImage frame;
    frame.ip.width = scene.width;
    frame.ip.height = scene.height;
    frame.SetImages(left.data(), right.data(), nullptr, nullptr, nullptr, nullptr, true, false);
    frame.haveImages = true;
    frame.dp.numDisp = 32;
    frame.sp = rig(scene.width, scene.height, 250.0, 90.0);
    zelStereoProcess process;
    ASSERT_TRUE(process.CalcStereo(&frame, false));
    frame.have3D = false;
    ASSERT_TRUE(process.Calc3D(&frame, 0, 0, 0, 0));

    show3D(&frame);
    PointCloudWindow* v = display3D->view;
    EXPECT_GT(v->numPoints, scene.width * scene.height / 2);
    // Z = f B / d: 250 px x 0.09 m / 16 px.
    EXPECT_NEAR(v->centerZ, 250 * 0.09 / 16, 0.1);

    for (int i = 0; i < 20; ++i) Fl::check();
    Fl::flush();
    v->make_current();
    v->draw();
    glFinish();
    const int w = v->w(), h = v->h();
    std::vector<unsigned char> rgb(size_t(w) * h * 3);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    snapshot(rgb, w, h);
    size_t lit = 0;
    for (size_t i = 0; i < rgb.size(); i += 3) lit += rgb[i] + rgb[i + 1] + rgb[i + 2] > 30;
    // The cloud fills a good part of the view, not a few stray pixels.
    EXPECT_GT(lit, size_t(w) * h / 20);
    frame.ReleaseImages();
}

}  // namespace
