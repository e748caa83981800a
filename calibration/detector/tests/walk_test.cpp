// Linking, run counts and the grid walk on hand-built square blocks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "cornerfit.h"
#include "detector.h"

namespace {

// cols x rows squares with unrotated corner order (0 top-left, side 0 on top),
// optionally without one square; squares made row by row from the top-left.
struct Block {
    std::vector<Corner*> corners;
    std::vector<Square*> squares;
    Block(int cols, int rows, int skipX = -1, int skipY = -1) {
        const float ang[2] = {0, 1.57075f};
        for (int j = 0; j <= rows; ++j)
            for (int i = 0; i <= cols; ++i) corners.push_back(newCorner(10.0f * i, 10.0f * j, ang, 0, nullptr, 0));
        auto at = [&](int i, int j) { return corners[size_t(j * (cols + 1) + i)]; };
        for (int j = 0; j < rows; ++j)
            for (int i = 0; i < cols; ++i) {
                if (i == skipX && j == skipY) continue;
                Corner* c[4] = {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
                Square* s = newSquare(c);
                s->group = 1;
                for (int k = 0; k < 4; ++k) c[k]->squares[k] = s;
                squares.push_back(s);
            }
        linkSquares(corners.data(), int(corners.size()));
        propagateRuns(squares.data(), int(squares.size()));
    }
    ~Block() {
        for (auto* c : corners) std::free(c);
        for (auto* s : squares) std::free(s);
    }
};

}  // namespace

TEST(GridWalk, CompleteBlockRowByRowFromTopLeft) {
    Block b(7, 5);
    EXPECT_EQ(b.squares[0]->runs[1], 6);
    EXPECT_EQ(b.squares[0]->runs[2], 4);
    int n = 0;
    FloatArray pts = orderCorners(&n, b.squares.data(), int(b.squares.size()));
    ASSERT_EQ(n, 48);
    for (int k = 0; k < 48; ++k) {
        EXPECT_EQ(pts[k][0], 10.0f * (k % 8));
        EXPECT_EQ(pts[k][1], 10.0f * (k / 8));
    }
    freeFloatArray(pts, n);
}

TEST(GridWalk, GapsDropOrShortenTheGrid) {
    {
        Block b(7, 5, 4, 3);  // away from the start square's row and column
        int n = -1;
        FloatArray pts = orderCorners(&n, b.squares.data(), int(b.squares.size()));
        EXPECT_EQ(n, 0);
        EXPECT_EQ(pts, nullptr);
    }
    {
        Block b(7, 5, 3, 0);  // in the start square's row
        int n = 0;
        FloatArray pts = orderCorners(&n, b.squares.data(), int(b.squares.size()));
        EXPECT_LT(n, 48);
        freeFloatArray(pts, n);
    }
    int n = -1;
    EXPECT_EQ(orderCorners(&n, nullptr, 0), nullptr);
    EXPECT_EQ(n, 0);
}

TEST(GridWalk, TwoPatchesGiveNoPoints) {
    Block b(3, 3);
    b.squares[4]->group = 2;
    int n = -1;
    EXPECT_EQ(orderCorners(&n, b.squares.data(), int(b.squares.size())), nullptr);
    EXPECT_EQ(n, 0);
}

TEST(GridWalk, NeighbourCycleStaysBounded) {
    // Inconsistent links (a ring along one direction) must neither run
    // forever nor give a grid: no square ends the ring, so none can start
    // the walk.
    Block b(3, 1);
    b.squares[2]->neighbours[1] = b.squares[0];
    b.squares[0]->neighbours[3] = b.squares[2];
    const int count = int(b.squares.size());
    propagateRuns(b.squares.data(), count);
    for (const Square* s : b.squares) {
        EXPECT_GT(s->runs[1], 0);
        EXPECT_GT(s->runs[3], 0);
        for (int d = 0; d < 4; ++d) {
            EXPECT_GE(s->runs[d], 0);
            EXPECT_LE(s->runs[d], (count + 1) * (count + 1));
        }
        EXPECT_EQ(s->runs[0], 0);
        EXPECT_EQ(s->runs[2], 0);
    }
    int n = -1;
    FloatArray pts = orderCorners(&n, b.squares.data(), count);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(pts, nullptr);
    freeFloatArray(pts, n);
}
