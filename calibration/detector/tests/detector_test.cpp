#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include "board_render.h"
#include "detector.h"

namespace {

std::vector<float> detect(std::vector<uint8_t>& img, int w, int h) {
    std::vector<float> xy(2 * kMaxPoints);
    const int n = zeldetectFindCorners(img.data(), w, h, 1, xy.data(), kMaxPoints);
    xy.resize(size_t(2 * n));
    return xy;
}

// The points must be the board's inner corners in grid order (row by row
// from one corner, or exactly reversed), each within maxErr pixels.
void expectGrid(const BoardView& v, const std::vector<float>& xy, double maxErr) {
    const auto truth = boardCorners(v);
    ASSERT_EQ(xy.size() / 2, truth.size());
    const size_t n = truth.size();
    // Which of the board's four corners the list starts from decides its order.
    const int cols = v.squaresX - 1, rows = v.squaresY - 1;
    double best = 1e30;
    for (int variant = 0; variant < 8; ++variant) {
        double worst = 0;
        for (size_t k = 0; k < n; ++k) {
            int i, j;
            const bool transpose = variant & 4;
            const int a = transpose ? int(k) % rows : int(k) % cols, b = transpose ? int(k) / rows : int(k) / cols;
            if (transpose && size_t(rows * cols) != n) break;
            i = transpose ? b : a;
            j = transpose ? a : b;
            if (variant & 1) i = cols - 1 - i;
            if (variant & 2) j = rows - 1 - j;
            const auto& t = truth[size_t(j * cols + i)];
            worst = std::max(worst, std::hypot(xy[2 * k] - t.first, xy[2 * k + 1] - t.second));
        }
        best = std::min(best, worst);
    }
    std::printf("worst corner error %.3f px over %zu corners\n", best, n);
    EXPECT_LT(best, maxErr);
}

void setHomography(BoardView& v, double angle, double scale, double tx, double ty, double px = 0, double py = 0) {
    const double c = std::cos(angle) * scale, s = std::sin(angle) * scale;
    const double H[9] = {c, -s, tx, s, c, ty, px, py, 1};
    for (int i = 0; i < 9; ++i) v.H[i] = H[i];
}

}  // namespace

TEST(Detector, FrontalBoardInGridOrder) {
    BoardView v;
    auto img = renderBoard(v);
    auto xy = detect(img, v.width, v.height);
    expectGrid(v, xy, 0.3);
    // Row by row: the first two points are neighbours along a row.
    ASSERT_GE(xy.size(), 4u);
    EXPECT_NEAR(std::hypot(xy[2] - xy[0], xy[3] - xy[1]), 40, 1.5);
}

struct ViewCase {
    const char* name;
    double angle, scale, tx, ty, px, py, k1, noise;
    int blur;
};

class DetectorViews : public ::testing::TestWithParam<ViewCase> {};

TEST_P(DetectorViews, CornersWithinSubPixelError) {
    const ViewCase& c = GetParam();
    BoardView v;
    setHomography(v, c.angle, c.scale, c.tx, c.ty, c.px, c.py);
    v.k1 = c.k1;
    v.noise = c.noise;
    v.blurPasses = c.blur;
    auto img = renderBoard(v, 7);
    auto xy = detect(img, v.width, v.height);
    expectGrid(v, xy, 0.3);
}

INSTANTIATE_TEST_SUITE_P(
    Views, DetectorViews,
    ::testing::Values(ViewCase{"tilted", 0.2, 1.0, 170, 40, 0, 0, 0, 0, 0},
                      ViewCase{"perspective", 0.05, 1.0, 150, 90, 0.0006, 0.0003, 0, 0, 0},
                      ViewCase{"blurred_noisy", -0.1, 1.1, 120, 90, 0, 0, 0, 4, 2},
                      ViewCase{"distorted", 0.0, 1.2, 90, 60, 0, 0, -0.15, 2, 1},
                      ViewCase{"diagonal", 0.785, 0.85, 320, 40, 0, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<ViewCase>& i) { return std::string(i.param.name); });

TEST(Detector, OccludedBoardGivesNoFullGrid) {
    BoardView v;
    auto img = renderBoard(v);
    // Cover the middle of the board: the walk meets a gap, or the grid
    // comes back smaller; never the full count with wrong points.
    for (int y = 190; y < 240; ++y)
        for (int x = 280; x < 340; ++x) img[size_t(y) * v.width + x] = 128;
    auto xy = detect(img, v.width, v.height);
    EXPECT_NE(xy.size() / 2, boardCorners(v).size());
}

TEST(Detector, CornerBeyondTheImageEdgeIsNotReported) {
    // One inner corner lies 8 px above the image; the warp's black fill
    // beyond the edge must not stand in for it and complete the grid.
    BoardView v;
    v.squaresX = 11;
    v.squaresY = 4;
    v.square = 45.076f;
    setHomography(v, std::atan2(-0.844758, -0.535149), 1.0, 358.86, 443.76);
    auto img = renderBoard(v);
    auto xy = detect(img, v.width, v.height);
    EXPECT_NE(xy.size() / 2, boardCorners(v).size());
    for (size_t k = 0; k + 1 < xy.size(); k += 2) {
        EXPECT_GE(xy[k], 0);
        EXPECT_GE(xy[k + 1], 0);
        EXPECT_LE(xy[k], v.width - 1);
        EXPECT_LE(xy[k + 1], v.height - 1);
    }
}

TEST(Detector, NoBoardAndHostileImagesFailCleanly) {
    std::vector<uint8_t> blank(640 * 480, 0);
    EXPECT_TRUE(detect(blank, 640, 480).empty());
    std::vector<uint8_t> grey(640 * 480, 128);
    EXPECT_TRUE(detect(grey, 640, 480).empty());
    std::vector<uint8_t> tiny(8 * 8, 255);
    EXPECT_TRUE(detect(tiny, 8, 8).empty());
    std::vector<uint8_t> one(1, 0);
    EXPECT_TRUE(detect(one, 1, 1).empty());
    EXPECT_TRUE(detect(one, 0, 0).empty());
    EXPECT_TRUE(detect(one, -5, 3).empty());
    EXPECT_EQ(zeldetectFindCorners(nullptr, 640, 480, 1, nullptr, 10), 0);
    // A huge claimed size is refused before any pixel is read.
    EXPECT_TRUE(detect(one, 100000, 100000).empty());
    // Noise has no board: no points at all, not a partial grid.
    std::mt19937 rng(3);
    for (const auto& size : {std::make_pair(320, 240), std::make_pair(640, 480), std::make_pair(480, 640)}) {
        std::vector<uint8_t> noise(size_t(size.first) * size.second);
        for (auto& p : noise) p = uint8_t(rng());
        EXPECT_TRUE(detect(noise, size.first, size.second).empty()) << size.first << "x" << size.second;
    }
}

TEST(Detector, OtherImageSizes) {
    for (int w : {320, 1280}) {
        BoardView v;
        v.width = w;
        v.height = w * 3 / 4;
        const double s = w / 640.0;
        setHomography(v, 0.1, s, 140 * s, 100 * s);
        auto img = renderBoard(v);
        auto xy = detect(img, v.width, v.height);
        expectGrid(v, xy, 0.3);
    }
}

TEST(Detector, CapacityCutsTheCopy) {
    BoardView v;
    auto img = renderBoard(v);
    std::vector<float> xy(2 * 5);
    EXPECT_EQ(zeldetectFindCorners(img.data(), v.width, v.height, 1, xy.data(), 5), 5);
}
