// The main window on screen with a BMP pair loaded and its disparity
// computed: the left window shows the grey image, the right one the
// disparity palette. The picture is kept as duoscope-screenshot.bmp.
// gtest before the X headers, whose macros clash with its names.
#include "viewer_fixture.h"

#include <FL/Fl.H>

#include "gui_fixture.h"  // showAndSettle, readBack (display tests)
#include "callbacks.h"
#include "main_loop.h"
#include "sample_pairs.h"
#include "viewer_state.h"
#include "viewer_ui.h"

namespace {

class ScreenshotTest : public ViewerTest {};

TEST_F(ScreenshotTest, PairWithDisparity) {
    TempDir tmp;
    SampleScene scene;   // a near box (20 px) in front of a wall (6 px)
    scene.background = 6;
    scene.box = 20;
    ASSERT_TRUE(writeStereoPair(tmp.Path("scene000"), scene));
    Start(true);
    showAndSettle(mainUI->mainWindow);
    showAndSettle(mainUI->leftWindow);
    showAndSettle(mainUI->rightWindow);

    scriptedDialogs().files.push_back(tmp.Path("scene000-L.bmp"));
    cb_LoadImages(mainUI->menuBar, nullptr);
    selectChoiceItem(mainUI->functionChoice, 1);
    mainUI->functionChoice->do_callback();
    ASSERT_EQ(functionMode, 1);
    frameStep();
    ASSERT_NE(currentImage, nullptr);
    ASSERT_TRUE(currentImage->haveDisparity);
    for (int i = 0; i < 5; i++) Fl::wait(0.01);

    const std::vector<uchar> left = readBack(mainUI->leftWindow);
    const std::vector<uchar> right = readBack(mainUI->rightWindow);
    int grey = 0, textured = 0, coloured = 0;
    const size_t pixels = left.size() / 3;
    for (size_t i = 0; i < pixels; i++) {
        const uchar* l = &left[i * 3];
        grey += l[0] == l[1] && l[1] == l[2];
        textured += l[0] > 20;
        const uchar* r = &right[i * 3];
        coloured += !(r[0] == r[1] && r[1] == r[2]);
    }
    EXPECT_EQ(grey, int(pixels));                 // the left image is grey
    EXPECT_GT(textured, int(pixels) * 9 / 10);    // and drawn
    EXPECT_GT(coloured, int(pixels) / 2);         // the right window shows the palette
    // Wall and box at different depths: two different palette colours.
    const uchar* wall = &right[(size_t(30) * 320 + 300) * 3];
    const uchar* box = &right[(size_t(120) * 320 + 110) * 3];
    EXPECT_TRUE(wall[0] != box[0] || wall[1] != box[1] || wall[2] != box[2]);

    Fl_Window* main = mainUI->mainWindow;
    const std::vector<uchar> shot = readBack(main);
    std::vector<uchar> rgbx(size_t(main->w()) * main->h() * 4);
    for (size_t i = 0; i < shot.size() / 3; i++)
        for (int c = 0; c < 3; c++) rgbx[i * 4 + c] = shot[i * 3 + c];
    EXPECT_GE(zelWriteImageColorBMP("duoscope-screenshot.bmp", rgbx.data(), main->w(), main->h(), 0),
              0);
}

}  // namespace
