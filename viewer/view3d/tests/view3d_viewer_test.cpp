// The main window's "3D Display" button in a running viewer: a sample pair
// matched with Stereo on, then the button opens the 3D window on that frame.
#include <FL/Fl_Button.H>

#include "Display3DUI.h"
#include "callbacks.h"
#include "main_loop.h"
#include "panels.h"
#include "sample_pairs.h"
#include "viewer_fixture.h"
#include "viewer_state.h"
#include "viewer_ui.h"

namespace {

// A head of 320 x 240 pixels, focal length 250 pixels, 90 mm apart, already
// rectified: what a calibration hands the sources.
zelSP rig() {
    zelSP sp;
    for (zelCamParams* c : {&sp.left, &sp.right}) {
        c->width = 320;
        c->height = 240;
        c->intrinsics[1] = 160;
        c->intrinsics[2] = 120;
        c->intrinsics[3] = 250;
        c->intrinsics[4] = 250;
    }
    sp.Tx = 90;
    zelStereoRectify(&sp);
    sp.leftImageWidth = sp.rightImageWidth = 320;
    sp.leftImageHeight = sp.rightImageHeight = 240;
    return sp;
}

class View3DViewerTest : public ViewerTest {
protected:
    TempDir tmp;
};

TEST_F(View3DViewerTest, ThreeDDisplayButtonShowsTheCurrentFramesPoints) {
    SampleScene scene;
    scene.background = 6;
    scene.box = 20;
    scene.frame = 10;
    ASSERT_TRUE(writeStereoPair(tmp.Path("sample000"), scene));
    Start();
    scriptedDialogs().files.push_back(tmp.Path("sample000-L.bmp"));
    cb_LoadImages(mainUI->menuBar, nullptr);
    zelSP sp = rig();
    applyRectParams(&sp);
    selectChoiceItem(mainUI->functionChoice, 1);
    mainUI->functionChoice->do_callback();
    mainUI->continuousButton->value(1);
    mainUI->continuousButton->do_callback();
    for (int i = 0; i < 3 && !(currentImage && currentImage->haveDisparity); i++) frameStep();
    mainUI->continuousButton->value(0);
    mainUI->continuousButton->do_callback();
    ASSERT_NE(currentImage, nullptr);
    ASSERT_TRUE(currentImage->haveDisparity);

    ASSERT_EQ(display3D, nullptr);
    mainUI->display3DButton->do_callback();
    ASSERT_NE(display3D, nullptr);
    EXPECT_TRUE(display3D->window->shown());
    EXPECT_NE(StatusText(), "3D view is not available in this build");
    ASSERT_TRUE(currentImage->have3D);
    int valid = 0;
    for (int i = 0; i < currentImage->numPts3D; i++) valid += currentImage->pts3D[i].valid > 0;
    EXPECT_GT(valid, 0);
    EXPECT_EQ(display3D->view->numPoints, valid);
    // The near box is at the centre: 250 px x 0.09 m / 20 px.
    EXPECT_NEAR(display3D->view->centerZ, 250 * 0.09 / 20, 0.1);
    // The view took copies: the frame may go on without it.
    EXPECT_NE(display3D->view->pointX, nullptr);
}

}  // namespace
