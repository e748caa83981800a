#include "bayer.h"

namespace {
// Colour of the site (x, y): 0 red, 1 green, 2 blue.
inline int site(int x, int y, BayerPhase ph) {
    int c = (y & 1) == 0 ? ((x & 1) == 0 ? 0 : 1) : ((x & 1) == 0 ? 1 : 2);
    if (ph == BayerPhase::BGGR && c != 1) c = 2 - c;
    return c;
}
}  // namespace

void zelDemosaic(const uchar* src, size_t stride, int w, int h, BayerPhase ph, uchar* grey,
                 uchar* rgbx) {
    auto at = [&](int x, int y) -> int {
        // Mirroring keeps the Bayer phase; images of one or two samples
        // across then clamp to what is there.
        auto fold = [](int v, int n) {
            if (v < 0) v = -v;
            if (v >= n) v = 2 * n - 2 - v;
            return v < 0 ? 0 : (v >= n ? n - 1 : v);
        };
        x = fold(x, w);
        y = fold(y, h);
        return src[(static_cast<size_t>(y) * w + x) * stride];
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int c = site(x, y, ph);
            int v[3];
            v[c] = at(x, y);
            int cross = (at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1) + 2) / 4;
            int diag = (at(x - 1, y - 1) + at(x + 1, y - 1) + at(x - 1, y + 1) +
                        at(x + 1, y + 1) + 2) / 4;
            if (c == 1) {
                // Green site: the red/blue neighbours lie on its row or its column.
                int horiz = (at(x - 1, y) + at(x + 1, y) + 1) / 2;
                int vert = (at(x, y - 1) + at(x, y + 1) + 1) / 2;
                int rowColour = site(x + 1, y, ph);  // 0 or 2
                v[rowColour] = horiz;
                v[2 - rowColour] = vert;
            } else {
                v[1] = cross;
                v[2 - c] = diag;
            }
            size_t i = static_cast<size_t>(y) * w + x;
            if (grey) grey[i] = static_cast<uchar>(v[1]);
            if (rgbx) {
                rgbx[4 * i] = static_cast<uchar>(v[0]);
                rgbx[4 * i + 1] = static_cast<uchar>(v[1]);
                rgbx[4 * i + 2] = static_cast<uchar>(v[2]);
                rgbx[4 * i + 3] = 0;
            }
        }
}
