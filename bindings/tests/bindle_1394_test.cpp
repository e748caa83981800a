// bindle through the 1394 build of the plug-in, against the simulated bus's
// default colour stereo head: a grab and its planes, and the live display
// with disparity, closed by a timer.
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>  // after gtest: X11's macros clash with its names

#include "bindle.h"
#include "hopper.h"
#include "zelDisplay.h"

namespace {

// One source per process: both cases open it the same way.
void OpenHead() {
    // The source has to exist before it can be opened, and size and colour are set before the
    // start because a size change is refused once the head runs.
    c_zelGetVideoObject();
    ASSERT_EQ(c_zelError, 0);
    c_zelOpen();
    ASSERT_EQ(c_zelError, 0);
    c_zelSetSize(320, 240);
    ASSERT_EQ(c_zelError, 0);
    c_zelSetColor(1, 0);
    ASSERT_EQ(c_zelError, 0);
    c_zelStart();
    ASSERT_EQ(c_zelError, 0);
}

// Variance of n bytes lying step apart, as the mean of the squares minus the square of the mean. A
// flat picture gives 0; half zeros and half 20s give 200 - 100 = 100. The limit of 25.0 used below
// stands for a standard deviation of 5 levels.
double Spread(const unsigned char* p, int n, int step) {
    double sum = 0, sum2 = 0;
    for (int i = 0; i < n; ++i) {
        sum += p[i * step];
        sum2 += double(p[i * step]) * p[i * step];
    }
    const double mean = sum / n;
    return sum2 / n - mean * mean;
}

TEST(Bindle1394, GrabsAndMatchesFramesOfTheSimulatedHead) {
    EXPECT_STRNE(zelVideoIdent, "Null Interface");
    OpenHead();
    c_zelSetSize(640, 480);
    EXPECT_EQ(c_zelError, -1);  // refused while running
    c_zelGetImage(1000);
    ASSERT_EQ(c_zelError, 0);
    zelStereoImage* f = c_zelImageObject();
    ASSERT_NE(f, nullptr);
    // Still the size set in OpenHead, so the refused 640 x 480 changed nothing.
    EXPECT_EQ(f->ip.width, 320);
    EXPECT_EQ(f->ip.height, 240);
    const unsigned char* left = c_zelImageLeft();
    ASSERT_NE(left, nullptr);
    EXPECT_GT(Spread(left, 320 * 240, 1), 25.0);
    ASSERT_NE(c_zelImageRight(), nullptr);
    const unsigned char* colour = c_zelImageLeftColor();
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(c_zelImageRightColor(), nullptr);  // right colour not asked for
    EXPECT_EQ(c_zelError, -1);
    c_zelCalcStereo();
    EXPECT_EQ(c_zelError, 0);
    const short* d = c_zelImageDisparity();
    ASSERT_NE(d, nullptr);
    int matched = 0;
    for (int i = 0; i < 320 * 240; ++i) matched += d[i] > 0;
    // At least 769 of the 76800 pixels need a positive disparity.
    EXPECT_GT(matched, 320 * 240 / 100);
    c_zelStop();
    EXPECT_EQ(c_zelError, 0);
    c_zelClose();
    EXPECT_EQ(c_zelError, 0);
}

TEST(Bindle1394, LiveDisplayWithDisparityUntilClosed) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    OpenHead();
    // Static, because a lambda passed as a plain function pointer cannot capture locals.
    static double leftSpread;
    static int shownWindows;
    // A variance is not negative, so -1 remaining here shows that the window was never read.
    leftSpread = -1;
    shownWindows = 0;
    // Fires inside the event loop that c_zelDisplay runs. The windows are collected first, since
    // hiding one takes it off the list being walked.
    Fl::add_timeout(1.5, [](void*) {
        std::vector<Fl_Window*> all;
        for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w)) all.push_back(w);
        shownWindows = static_cast<int>(all.size());
        for (Fl_Window* w : all)
            if (auto* z = dynamic_cast<zelWindow*>(w); z && z->y() == 100) {
                std::vector<unsigned char> p(320 * 240 * 3);
                Fl::flush();
                // Waits until the X server has handled the drawing requests, so the read-back sees
                // the finished picture.
                XSync(fl_display, False);
                z->make_current();
                fl_read_image(p.data(), 0, 0, 320, 240, 0);
                // Starting at byte 1 with step 3 measures the green channel alone.
                leftSpread = Spread(p.data() + 1, 320 * 240, 3);
            }
        // With no window left shown, c_zelDisplay returns to the test.
        for (Fl_Window* w : all) w->hide();
    });
    c_zelDisplay(1);
    EXPECT_EQ(c_zelError, 0);
    EXPECT_EQ(shownWindows, 3);
    EXPECT_GT(leftSpread, 25.0) << "the live image did not reach the screen";
    EXPECT_EQ(Fl::first_window(), nullptr);
    c_zelStop();
    c_zelClose();
}

}  // namespace
