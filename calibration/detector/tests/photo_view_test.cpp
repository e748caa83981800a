// The detector on views like photographs of a printed board: lens
// distortion, uneven light, low contrast and gamma, block quantisation,
// motion blur, a small board, turned boards, no paper margin, clutter and a
// second board beside it. A board wholly in view is found with its corners
// in the grid's own order; a board that is not (cut by the image edge,
// burnt out by a highlight) is never reported whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "board_render.h"
#include "detector.h"
#include "photo_effects.h"

namespace {

// Board b of the view rotated by deg about its middle, scaled, its middle
// at (cx, cy).
void place(BoardView& v, double deg, double scale, double cx, double cy) {
    const double a = deg * M_PI / 180, c = std::cos(a) * scale, s = std::sin(a) * scale;
    const double hw = v.squaresX * v.square / 2, hh = v.squaresY * v.square / 2;
    const double H[9] = {c, -s, cx - (c * hw - s * hh), s, c, cy - (s * hw + c * hh), 0, 0, 1};
    for (int i = 0; i < 9; ++i) v.H[i] = H[i];
}

std::vector<float> detect(const std::vector<uint8_t>& img, int w, int h) {
    std::vector<float> xy(2 * kMaxPoints);
    const auto t0 = std::chrono::steady_clock::now();
    const int n = zeldetectFindCorners(img.data(), w, h, 1, xy.data(), kMaxPoints);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%d corners in %.1f ms\n", n, ms);
    xy.resize(size_t(2 * n));
    return xy;
}

// The largest distance of the points from the board's inner corners taken
// row by row (along the board's x) or in exactly the reverse order: the
// order the walk gives, whichever end it starts from. Infinite when the
// counts differ.
double gridError(const BoardView& v, const std::vector<float>& xy) {
    const auto truth = boardCorners(v);
    if (xy.size() != 2 * truth.size()) return INFINITY;
    const size_t n = truth.size();
    double forward = 0, reverse = 0;
    for (size_t k = 0; k < n; ++k) {
        const auto& f = truth[k];
        const auto& r = truth[n - 1 - k];
        forward = std::max(forward, std::hypot(xy[2 * k] - f.first, xy[2 * k + 1] - f.second));
        reverse = std::max(reverse, std::hypot(xy[2 * k] - r.first, xy[2 * k + 1] - r.second));
    }
    return std::min(forward, reverse);
}

struct PhotoCase {
    const char* name;
    double deg = 4, scale = 1.2, cx = 320, cy = 240;
    double k1 = 0;
    uint8_t dark = 30, light = 220;
    double margin = 0.6;
    uint8_t background = 128;
    photo::Effects effects;
    bool clutter = false;   // text and frames to the left of the board
    bool secondBoard = false;
};

PhotoCase named(const char* name) {
    PhotoCase c;
    c.name = name;
    return c;
}

std::vector<PhotoCase> photoCases() {
    std::vector<PhotoCase> cs;
    PhotoCase c = named("barrel");
    c.k1 = -0.3, c.scale = 1.4;
    cs.push_back(c);
    c = named("pincushion");
    c.k1 = 0.2, c.scale = 1.4;
    cs.push_back(c);
    c = named("one_side_3x_darker_vignetted");
    c.effects.leftGain = 1.0 / 3, c.effects.vignette = 0.5;
    cs.push_back(c);
    c = named("low_contrast_gamma_noise");
    c.dark = 100, c.light = 150, c.effects.gamma = 2.2, c.effects.noise = 2;
    cs.push_back(c);
    c = named("jpeg_quality_30");
    c.effects.jpegQuality = 30;
    cs.push_back(c);
    c = named("motion_blur_7");
    c.effects.motion = 7;
    cs.push_back(c);
    c = named("small_15_percent_of_the_width");
    c.scale = 0.15 * 640 / (9 * 40), c.cx = 250, c.cy = 200;
    cs.push_back(c);
    const struct {
        const char* name;
        double deg;
    } turns[] = {{"turned_45", 45}, {"turned_90", 90}, {"turned_180", 180}, {"turned_minus_90", -90}};
    for (const auto& t : turns) {
        c = named(t.name);
        c.deg = t.deg, c.scale = 0.9;
        cs.push_back(c);
    }
    c = named("no_margin_dark_background");
    c.margin = 0, c.background = 20;
    cs.push_back(c);
    c = named("clutter_beside");
    c.clutter = true, c.scale = 0.8, c.cx = 420;
    cs.push_back(c);
    c = named("two_boards");
    c.secondBoard = true, c.scale = 0.6, c.cx = 160;
    cs.push_back(c);
    c = named("like_a_photograph");
    c.deg = -20, c.scale = 0.95, c.k1 = -0.17, c.dark = 60, c.light = 190;
    c.effects.leftGain = 0.5, c.effects.vignette = 0.4, c.effects.noise = 3, c.effects.gamma = 2.2;
    c.effects.jpegQuality = 70, c.effects.motion = 3;
    cs.push_back(c);
    return cs;
}

class PhotoViews : public ::testing::TestWithParam<PhotoCase> {};

TEST_P(PhotoViews, BoardFoundInGridOrder) {
    const PhotoCase& c = GetParam();
    BoardView v;
    place(v, c.deg, c.scale, c.cx, c.cy);
    v.k1 = c.k1, v.dark = c.dark, v.light = c.light, v.margin = c.margin, v.background = c.background;
    std::vector<uint8_t> img = renderBoard(v);
    BoardView other;
    if (c.secondBoard) {
        place(other, 45, 0.6, 480, 240);
        photo::drawBoardOver(img, other);
    }
    if (c.clutter) photo::drawClutter(img, v.width, 5, 20, 235, 460, 3);
    img = photo::apply(img, v.width, v.height, c.effects);
    const auto xy = detect(img, v.width, v.height);
    double err = gridError(v, xy);
    if (c.secondBoard) err = std::min(err, gridError(other, xy));
    EXPECT_LT(err, 0.3) << xy.size() / 2 << " corners";
}

INSTANTIATE_TEST_SUITE_P(Photographs, PhotoViews, ::testing::ValuesIn(photoCases()),
                         [](const ::testing::TestParamInfo<PhotoCase>& i) { return std::string(i.param.name); });

}  // namespace

// Boards not wholly in view: cut by an edge of the image, or with squares
// burnt out by a highlight. A partial grid is allowed (the calibration
// rejects it by its count); the whole board's count with wrong corners is not.
TEST(PhotoViews, BoardNotWhollyInViewIsNeverReportedWhole) {
    struct Cut {
        const char* name;
        double cx, cy;
        photo::Effects effects;
    };
    photo::Effects spot;
    spot.spotX = 250, spot.spotY = 260, spot.spotSigma = 50, spot.spotPeak = 300;
    const Cut cuts[] = {{"cut_left", 100, 240, {}},  {"cut_right", 560, 240, {}}, {"cut_top", 320, 20, {}},
                        {"cut_bottom", 320, 430, {}}, {"highlight", 320, 240, spot}};
    for (const Cut& c : cuts) {
        BoardView v;
        place(v, 3, c.name[0] == 'h' ? 1.2 : 1.0, c.cx, c.cy);
        const auto xy = detect(photo::apply(renderBoard(v), v.width, v.height, c.effects), v.width, v.height);
        if (xy.size() / 2 == boardCorners(v).size()) EXPECT_LT(gridError(v, xy), 0.5) << c.name;
        else EXPECT_LT(xy.size() / 2, boardCorners(v).size()) << c.name;
    }
}
