// The 3D window under X: what show3D builds and replaces, what the GL view
// draws (read back from its frame buffer), and what the controls and mouse
// drags do to the view.
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/gl.h>

#include <cmath>
#include <string>
#include <vector>

#include "Display3DUI.h"
#include "clock.h"
#include "later_dialogs.h"
#include "view_transform.h"

namespace {

struct Rgb { float r, g, b; };

// A frame of w x h point records over the test's own planes.
struct Frame {
    zelStereoImage image;
    std::vector<zel3Dpoint> points;
    std::vector<short> disparity;
    std::vector<unsigned char> color;
    Frame(int w, int h) : points(size_t(w) * h, zel3Dpoint{0, 0, 0, 0}), disparity(size_t(w) * h, -1),
                          color(size_t(w) * h * 4, 0) {
        image.ip.width = w;
        image.ip.height = h;
        image.ip.gamma = 0.85;
        image.pts3D = points.data();
        image.numPts3D = w * h;
        image.disparity = disparity.data();
        image.color = color.data();
        image.have3D = true;
    }
    ~Frame() {
        image.pts3D = nullptr;
        image.disparity = nullptr;
        image.color = nullptr;
    }
    void set(int px, int py, float x, float y, float z, unsigned char r, unsigned char g, unsigned char b) {
        const size_t i = size_t(py) * image.ip.width + px;
        points[i] = zel3Dpoint{1, z, y, x};
        color[4 * i] = r, color[4 * i + 1] = g, color[4 * i + 2] = b;
    }
};

class View3DTest : public ::testing::Test {
protected:
    zos::ManualClock clock{0};
    zos::ScopedClock scoped{&clock};

    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    }
    void TearDown() override { reset3DView(); }

    PointCloudWindow* view() { return display3D->view; }

    void settle() {
        for (int i = 0; i < 20; ++i) Fl::check();
        Fl::flush();
    }

    // Draws the view once more into its back buffer and reads it back.
    std::vector<float> readBack(int* w, int* h) {
        settle();
        PointCloudWindow* v = view();
        v->make_current();
        v->draw();
        glFinish();
        *w = v->w();
        *h = v->h();
        std::vector<float> px(size_t(*w) * *h * 3);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, *w, *h, GL_RGB, GL_FLOAT, px.data());
        return px;
    }

    // The brightest pixel near (x, y) (GL window coordinates).
    static Rgb near(const std::vector<float>& px, int w, int h, double x, double y, int r = 2) {
        Rgb best{0, 0, 0};
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) {
                const int cx = int(x) + dx, cy = int(y) + dy;
                if (cx < 0 || cy < 0 || cx >= w || cy >= h) continue;
                const float* p = &px[(size_t(cy) * w + cx) * 3];
                if (p[0] + p[1] + p[2] > best.r + best.g + best.b) best = {p[0], p[1], p[2]};
            }
        return best;
    }

    static int litPixels(const std::vector<float>& px) {
        int n = 0;
        for (size_t i = 0; i < px.size(); i += 3) n += px[i] + px[i + 1] + px[i + 2] > 0.05f;
        return n;
    }
};

TEST_F(View3DTest, ResetFreesTheWindowAndTheNextShowBuildsItAfresh) {
    Frame f(16, 16);
    show3D(&f.image);
    ASSERT_NE(display3D, nullptr);
    reset3DView();
    EXPECT_EQ(display3D, nullptr);

    // The built size went with the window: the new window's constructed
    // view is replaced as on the first show.
    show3D(&f.image);
    ASSERT_NE(display3D, nullptr);
    EXPECT_TRUE(display3D->window->shown());
    EXPECT_EQ(display3D->view->box(), FL_EMBOSSED_FRAME);
}

TEST_F(View3DTest, FirstShowBuildsTheWindowAndReplacesTheConstructedView) {
    Frame f(16, 16);
    show3D(&f.image);
    ASSERT_NE(display3D, nullptr);
    Display3DUI* ui = display3D;
    EXPECT_STREQ(ui->window->label(), "Duoscope 3D Display");
    EXPECT_EQ(ui->window->w(), 542);
    EXPECT_EQ(ui->window->h(), 341);
    EXPECT_TRUE(ui->window->shown());
    EXPECT_EQ(ui->window->resizable(), ui->view);
    EXPECT_EQ(ui->view->parent(), ui->window);
    EXPECT_EQ(ui->view->box(), FL_EMBOSSED_FRAME);
    EXPECT_EQ(ui->view->x(), 120);
    EXPECT_EQ(ui->view->y(), 5);
    EXPECT_EQ(ui->view->w(), 415);
    EXPECT_EQ(ui->view->h(), 330);
    EXPECT_DOUBLE_EQ(ui->zoomSlider->value(), 0.25);
    EXPECT_DOUBLE_EQ(ui->yViewSlider->value(), 0.5);
    EXPECT_DOUBLE_EQ(ui->xViewSlider->value(), 0.5);
    EXPECT_DOUBLE_EQ(ui->zRotRoller->value(), 0.5);

    // Same size: the view and what was done to it stay.
    PointCloudWindow* first = ui->view;
    first->rotY = 33.0f;
    show3D(&f.image);
    EXPECT_EQ(ui->view, first);
    EXPECT_FLOAT_EQ(ui->view->rotY, 33.0f);

    // A view the user resized is replaced by a fresh one of the new size.
    first->size(300, 200);
    show3D(&f.image);
    ASSERT_NE(ui->view, nullptr);
    EXPECT_EQ(ui->view->w(), 300);
    EXPECT_EQ(ui->view->h(), 200);
    EXPECT_FLOAT_EQ(ui->view->rotY, 0.0f);
    EXPECT_FLOAT_EQ(ui->view->rotX, 180.0f);
    EXPECT_EQ(ui->window->resizable(), ui->view);
    // Back to the usual size for the other tests.
    ui->view->size(415, 330);
    show3D(&f.image);
    EXPECT_EQ(ui->view->w(), 415);
}

TEST_F(View3DTest, PointsAreDrawnWhereTheViewPutsThemInTheirColours) {
    // A frame whose central points sit 2 m away; points in a small cross
    // about the optical axis, red, green and blue.
    Frame f(64, 48);
    f.set(32, 24, 0.0f, 0.0f, 2.0f, 255, 0, 0);
    f.set(10, 10, 0.2f, 0.0f, 2.0f, 0, 255, 0);
    f.set(50, 40, 0.0f, 0.2f, 2.0f, 0, 0, 255);
    f.image.haveColor = true;
    show3D(&f.image);
    PointCloudWindow* v = view();
    ASSERT_EQ(v->numPoints, 3);
    EXPECT_FLOAT_EQ(v->centerZ, 2.0f);
    v->showAxes = 0;
    v->scale = 4.0f;  // as the Zoom slider's 0.25 gives
    v->viewChanged = 1;

    int w, h;
    std::vector<float> px = readBack(&w, &h);
    const view3d::ViewState s = v->viewState();
    struct Expect { float p[3]; Rgb c; } cases[] = {
        {{0.0f, 0.0f, 2.0f}, {1, 0, 0}}, {{0.2f, 0.0f, 2.0f}, {0, 1, 0}}, {{0.0f, 0.2f, 2.0f}, {0, 0, 1}}};
    for (const Expect& e : cases) {
        double x, y;
        ASSERT_TRUE(view3d::projectPoint(s, e.p, w, h, &x, &y));
        const Rgb got = near(px, w, h, x, y);
        EXPECT_NEAR(got.r, e.c.r, 0.05) << e.p[0] << "," << e.p[1];
        EXPECT_NEAR(got.g, e.c.g, 0.05) << e.p[0] << "," << e.p[1];
        EXPECT_NEAR(got.b, e.c.b, 0.05) << e.p[0] << "," << e.p[1];
    }
    // Only the three points are lit (each a few pixels at most).
    EXPECT_GE(litPixels(px), 3);
    EXPECT_LE(litPixels(px), 3 * 9);

    // The matrix GL drew with is the one the math predicts.
    double gl[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, gl);
    const view3d::Mat4 m = view3d::modelView(s);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(gl[c * 4 + r], m.m[r][c], 1e-4) << r << "," << c;
}

TEST_F(View3DTest, FrameWithoutPointsShowsOnlyTheAxesUntilTheyAreSwitchedOff) {
    Frame f(32, 32);  // no valid record
    show3D(&f.image);
    PointCloudWindow* v = view();
    EXPECT_EQ(v->numPoints, 0);
    EXPECT_FLOAT_EQ(v->centerZ, 1.0f);
    // The constructor's view, whatever an earlier test in this process did.
    v->scale = 1.0f, v->rotX = 180.0f, v->rotY = v->rotZ = 0.0f, v->transX = v->transY = 0.0f;
    v->showAxes = 1;
    v->viewChanged = 1;
    int w, h;
    std::vector<float> px = readBack(&w, &h);
    const view3d::ViewState s = v->viewState();
    // Halfway along the X axis (blue) and the Y axis (green).
    const float onX[3] = {0.5f, 0.0f, 0.0f}, onY[3] = {0.0f, 0.5f, 0.0f};
    double x, y;
    ASSERT_TRUE(view3d::projectPoint(s, onX, w, h, &x, &y));
    Rgb c = near(px, w, h, x, y);
    EXPECT_GT(c.b, 0.9f);
    EXPECT_LT(c.r + c.g, 0.1f);
    ASSERT_TRUE(view3d::projectPoint(s, onY, w, h, &x, &y));
    c = near(px, w, h, x, y);
    EXPECT_GT(c.g, 0.9f);
    EXPECT_LT(c.r + c.b, 0.1f);

    // The "Display Axes" button turns them off.
    Fl_Button* axes = nullptr;
    for (int i = 0; i < display3D->window->children(); ++i) {
        Fl_Group* g = display3D->window->child(i)->as_group();
        for (int j = 0; g && j < g->children(); ++j) {
            Fl_Group* inner = g->child(j)->as_group();
            for (int k = 0; inner && k < inner->children(); ++k)
                if (inner->child(k)->label() && std::string(inner->child(k)->label()) == "Display Axes")
                    axes = static_cast<Fl_Button*>(inner->child(k));
        }
    }
    ASSERT_NE(axes, nullptr);
    EXPECT_EQ(axes->value(), 1);
    axes->value(0);
    axes->do_callback();
    EXPECT_EQ(v->showAxes, 0);
    px = readBack(&w, &h);
    EXPECT_EQ(litPixels(px), 0);
    axes->value(1);
    axes->do_callback();
    EXPECT_EQ(v->showAxes, 1);
}

TEST_F(View3DTest, ControlsAndDragsMoveTheView) {
    Frame f(8, 8);
    show3D(&f.image);
    Display3DUI* ui = display3D;
    PointCloudWindow* v = view();
    struct Case { Fl_Valuator* w; double value; float PointCloudWindow::*field; float expect; } cases[] = {
        {ui->zoomSlider, 0.5, &PointCloudWindow::scale, 8.0f},
        {ui->yViewSlider, 0.25, &PointCloudWindow::transY, 2.0f},
        {ui->xViewSlider, 1.0, &PointCloudWindow::transX, -4.0f},
        {ui->zRotRoller, 0.0, &PointCloudWindow::rotZ, 270.0f},
    };
    for (const Case& c : cases) {
        v->viewChanged = 0;
        c.w->value(c.value);
        c.w->do_callback();
        EXPECT_FLOAT_EQ(v->*c.field, c.expect) << c.w->label();
        EXPECT_EQ(v->viewChanged, 1) << c.w->label();
    }

    // Drag 10 pixels right and 5 down: one degree a pixel.
    const float rotY = v->rotY, rotX = v->rotX;
    Fl::e_x = 100, Fl::e_y = 100;
    EXPECT_EQ(v->handle(FL_PUSH), 1);
    Fl::e_x = 110, Fl::e_y = 105;
    EXPECT_EQ(v->handle(FL_DRAG), 1);
    EXPECT_FLOAT_EQ(v->rotY, rotY + 10.0f);
    EXPECT_FLOAT_EQ(v->rotX, rotX + 5.0f);
    EXPECT_EQ(v->handle(FL_RELEASE), 1);
    Fl::e_x = 200;
    v->handle(FL_DRAG);  // no longer dragging
    EXPECT_FLOAT_EQ(v->rotY, rotY + 10.0f);

    // Reset View puts controls and view back; the centre stays.
    v->centerZ = 2.5f;
    cb_ResetView(nullptr, nullptr);
    EXPECT_DOUBLE_EQ(ui->zoomSlider->value(), 0.25);
    EXPECT_DOUBLE_EQ(ui->yViewSlider->value(), 0.5);
    EXPECT_DOUBLE_EQ(ui->xViewSlider->value(), 0.5);
    EXPECT_DOUBLE_EQ(ui->zRotRoller->value(), 0.5);
    EXPECT_FLOAT_EQ(v->scale, 4.0f);
    EXPECT_FLOAT_EQ(v->transX, 0.0f);
    EXPECT_FLOAT_EQ(v->transY, 0.0f);
    EXPECT_FLOAT_EQ(v->rotX, 180.0f);
    EXPECT_FLOAT_EQ(v->rotY, 0.0f);
    EXPECT_FLOAT_EQ(v->rotZ, 0.0f);
    EXPECT_FLOAT_EQ(v->centerZ, 2.5f);
}

TEST_F(View3DTest, ReloadKeepsTheArraysAndHostileFramesLoadNothingTheyDoNotHold) {
    Frame big(40, 30);
    for (int i = 0; i < 40 * 30; ++i) big.points[i] = zel3Dpoint{1, 1.0f, 0.0f, 0.0f};
    show3D(&big.image);
    PointCloudWindow* v = view();
    EXPECT_EQ(v->numPoints, 1200);
    const int capacity = v->capacity;
    float* arrays = v->pointX;
    EXPECT_GE(capacity, 1200);

    // Fewer points: the same arrays.
    Frame small(10, 10);
    small.points[55] = zel3Dpoint{1, 3.0f, 0.0f, 0.0f};
    show3D(&small.image);
    EXPECT_EQ(v->numPoints, 1);
    EXPECT_EQ(v->capacity, capacity);
    EXPECT_EQ(v->pointX, arrays);

    // A count far beyond the frame's records reads only width x height.
    small.image.numPts3D = 0x7fffffff;
    show3D(&small.image);
    EXPECT_EQ(v->numPoints, 1);
    EXPECT_EQ(v->capacity, capacity);

    // No points at all, or no frame: an empty cloud about depth 1.
    small.image.pts3D = nullptr;
    show3D(&small.image);
    EXPECT_EQ(v->numPoints, 0);
    EXPECT_FLOAT_EQ(v->centerZ, 1.0f);
    show3D(nullptr);
    EXPECT_EQ(v->numPoints, 0);
    int w, h;
    readBack(&w, &h);  // draws without touching the arrays
}

}  // namespace
