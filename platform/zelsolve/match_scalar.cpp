// The band matcher in plain C++: the rules of the vector kernels written out
// candidate by candidate, with no shortcut of theirs (no running minimum in
// lanes, no bit masks). The vector builds must give the same bytes; it also
// serves as the reference the benchmark checks result changes against.
#include <cstdint>
#include <vector>

#include "match_kernel.h"

namespace zelmatch {

void MatchBandScalar(const MatchSetup& s, int y0, int y1, void*) {
    const int W = s.width, D = s.numDisp, r = s.radius;
    y0 = y0 < 0 ? 0 : y0;
    y1 = y1 > s.height ? s.height : y1;
    // Rows outside the valid window now, the others as they are taken.
    auto clearRow = [&](int y) {
        int16_t* o = s.out + size_t(y) * W;
        for (int x = 0; x < W; ++x) o[x] = -1;
    };
    for (int y = y0; y < y1; ++y)
        if (y < s.yMin || y > s.yMax) clearRow(y);
    const int ya = y0 > s.yMin ? y0 : s.yMin, yb = y1 - 1 < s.yMax ? y1 - 1 : s.yMax;
    if (ya > yb || s.xMin > s.xMax) return;

    // Column sums over the window's rows for every column a window of the
    // row touches, recomputed from the rows for each output row.
    const int cx0 = s.xMin - r, cx1 = s.xMax + r, nc = cx1 - cx0 + 1;
    std::vector<int> col(size_t(nc) * D), tex(nc), cost(D);
    const int maxOut = D * s.subpixel - 1;
    for (int y = ya; y <= yb; ++y) {
        if (s.claim && !s.claim->Take(y)) break;
        clearRow(y);
        for (int c = cx0; c <= cx1; ++c) {
            int t = 0;
            for (int k = 0; k < D; ++k) col[size_t(c - cx0) * D + k] = 0;
            for (int yy = y - r; yy <= y + r; ++yy) {
                const int lv = s.left[size_t(yy - s.leftRow0) * W + c];
                t += lv > kCap ? lv - kCap : kCap - lv;
                // Candidate k compares with right column c - minDisp - k,
                // stored mirrored.
                const uint8_t* rr = s.rightRev + size_t(yy + s.offsetY - s.rightRow0) * W + (W - 1 - c + s.minDisp);
                for (int k = 0; k < D; ++k) {
                    const int dv = lv - rr[k];
                    col[size_t(c - cx0) * D + k] += dv < 0 ? -dv : dv;
                }
            }
            tex[c - cx0] = t;
        }
        int16_t* o = s.out + size_t(y) * W;
        for (int x = s.xMin; x <= s.xMax; ++x) {
            int texSum = 0;
            for (int c = x - r; c <= x + r; ++c) texSum += tex[c - cx0];
            if (texSum < s.textureMin) continue;
            for (int k = 0; k < D; ++k) {
                int sum = 0;
                for (int c = x - r; c <= x + r; ++c) sum += col[size_t(c - cx0) * D + k];
                cost[k] = sum;
            }
            int bi = 0;
            for (int k = 1; k < D; ++k)
                if (cost[k] < cost[bi]) bi = k;
            const int best = cost[bi];
            if (s.uniqueness > 0) {
                // Another candidate, not next to the best, nearly as good.
                const int thr = best + best * s.uniqueness / 100;
                bool ambiguous = false;
                for (int k = 0; k < D; ++k)
                    if ((k < bi - 1 || k > bi + 1) && cost[k] <= thr) ambiguous = true;
                if (ambiguous) continue;
            }
            int val = bi * s.subpixel;
            if (bi > 0 && bi < D - 1) {
                // Equiangular (V) fit; float division, rounded half away from zero.
                const int p = cost[bi - 1], n = cost[bi + 1];
                const int den = 2 * ((p > n ? p : n) - best);
                if (den > 0) {
                    const float q = float((p - n) * s.subpixel) / float(den);
                    val += int(q >= 0 ? q + 0.5f : q - 0.5f);
                }
            }
            o[x] = int16_t(val < 0 ? 0 : (val > maxOut ? maxOut : val));
        }
        if (s.rowDone) s.rowDone(s.rowDoneCtx, y);
    }
}

}  // namespace zelmatch
