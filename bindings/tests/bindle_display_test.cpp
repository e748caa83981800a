// c_zelDisplay under an X display: what its windows show, what its debug
// window says, and that it hands back control and its windows when the
// user closes them. The stand-in plug-in plays the user: its frame hook
// reads the screen back and closes the windows.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>  // after gtest: X11's macros clash with its names

#include "bindle.h"
#include "bindle_state.h"
#include "fixture_hopper.h"
#include "hopper.h"
#include "zelDisplay.h"

namespace {

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
        if (!fl_display) fl_open_display();
        bindle::ResetStateForTests();
        fixtureReset();
        fx.gamma = 1.0;  // no gamma table: screen values equal frame values
        c_zelGetVideoObject();
        ASSERT_EQ(c_zelError, 0);
    }
    FixtureControl& fx = fixtureControl();
};

std::vector<Fl_Window*> Windows() {
    std::vector<Fl_Window*> all;
    for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w)) all.push_back(w);
    return all;
}

void HideAll() {
    for (Fl_Window* w : Windows()) w->hide();
}

zelWindow* ImageWindowAt(int y) {
    for (Fl_Window* w : Windows())
        if (auto* z = dynamic_cast<zelWindow*>(w); z && z->y() == y) return z;
    return nullptr;
}

std::string DebugText() {
    for (Fl_Window* w : Windows())
        if (auto* d = dynamic_cast<zelDebugWin*>(w)) {
            char* t = d->textBuffer->text();
            std::string s(t);
            free(t);
            return s;
        }
    return {};
}

// Pixel (x, y) of a shown window, R, G, B.
std::vector<int> ScreenPixel(Fl_Window* w, int x, int y) {
    Fl::flush();
    XSync(fl_display, False);
    unsigned char p[3] = {0, 0, 0};
    w->make_current();
    fl_read_image(p, x, y, 1, 1, 0);
    return {p[0], p[1], p[2]};
}

std::vector<int> Grey(int v) { return {v, v, v}; }

TEST(DisplayWithoutSource, ReturnsAtOnceWithoutWindows) {
    bindle::ResetStateForTests();
    c_zelDisplay(1);
    EXPECT_EQ(c_zelError, -1);
    EXPECT_EQ(Fl::first_window(), nullptr);
}

TEST_F(DisplayTest, TimedOutFrameWaitsForTheUserAndReportsFailure) {
    fx.framesLeft = 0;
    static std::string text;
    text.clear();
    Fl::add_timeout(0.3, [](void*) {
        text = DebugText();
        HideAll();
    });
    c_zelDisplay(1);
    EXPECT_EQ(c_zelError, -1);
    EXPECT_NE(text.find("ZEL Debugging Window"), std::string::npos) << text;
    const char* lines[] = {"Fixture Interface\n", "Starting first window...\n",
                           "Starting second window...\n", "No image, timed out...\n"};
    size_t at = 0;
    for (const char* line : lines) {
        at = text.find(line, at);
        EXPECT_NE(at, std::string::npos) << line << " missing or out of order in:\n" << text;
    }
    EXPECT_EQ(fx.lastTimeout, 500);
    // The loop's windows went with it, and so did its hook.
    EXPECT_EQ(Fl::first_window(), nullptr);
    EXPECT_EQ(capDebug, nullptr);
}

TEST_F(DisplayTest, LiveGreyFramesUntilTheUserClosesTheWindows) {
    fx.width = 64;
    fx.height = 48;
    static bool seen;
    static std::string text;
    static capDebugHook hookDuringLoop;
    seen = false;
    fx.onFrame = [](int n) {
        if (n == 1) {
            hookDuringLoop = capDebug;
            if (capDebug) capDebug("[Fixture] grabber line");
        }
        if (n < 3) return;
        zelWindow* left = ImageWindowAt(100);
        zelWindow* right = ImageWindowAt(440);
        ASSERT_NE(left, nullptr);
        ASSERT_NE(right, nullptr);
        const int w = fixtureControl().width;
        if (ScreenPixel(left, 5, 3) == Grey(FixtureGrey(3, 5, w)) &&
            ScreenPixel(left, 63, 47) == Grey(FixtureGrey(47, 63, w)) &&
            ScreenPixel(right, 20, 10) == Grey(FixtureRightGrey(10, 20, w)) &&
            ScreenPixel(left, 100, 100) == Grey(0)) {
            seen = true;
        }
        if (seen || n > 200) {
            text = DebugText();
            HideAll();
        }
    };
    c_zelDisplay(0);
    EXPECT_EQ(c_zelError, 0);
    EXPECT_TRUE(seen) << "the frames never showed on screen";
    EXPECT_NE(hookDuringLoop, nullptr);
    EXPECT_NE(text.find("[Fixture] grabber line"), std::string::npos) << text;
    EXPECT_EQ(Fl::first_window(), nullptr);
    EXPECT_EQ(capDebug, nullptr);
    EXPECT_EQ(c_zelImageObject(), nullptr);  // the loop leaves the current frame alone
}

TEST_F(DisplayTest, ColourLeftAndDisparityRight) {
    fx.width = 64;
    fx.height = 48;
    fx.withColorLeft = true;
    fx.withDisparity = true;
    static bool seen;
    seen = false;
    fx.onFrame = [](int n) {
        if (n < 3) return;
        const int w = fixtureControl().width;
        std::vector<int> colour;
        for (int ch = 0; ch < 3; ++ch) colour.push_back(FixtureColor(4, 9, w, ch, false));
        // Disparity through the palette over numDisp x subpixel; negative
        // values (no match) are black.
        const zelDisparityParams dp;
        const int range = dp.numDisp * dp.subpixel;
        const int d = FixtureDisparity(20, 2);
        const unsigned char* rgb = disparityPalette[d * 255 / range];
        const std::vector<int> dispColour = {rgb[0], rgb[1], rgb[2]};
        ASSERT_LT(FixtureDisparity(2, 30), 0);
        if (ScreenPixel(ImageWindowAt(100), 9, 4) == colour &&
            ScreenPixel(ImageWindowAt(440), 2, 20) == dispColour &&
            ScreenPixel(ImageWindowAt(440), 30, 2) == Grey(0))
            seen = true;
        if (seen || n > 200) HideAll();
    };
    c_zelDisplay(1);
    EXPECT_EQ(c_zelError, 0);
    EXPECT_TRUE(seen) << "colour and disparity never showed on screen";
}

}  // namespace
