/*
 * Turns stored image planes into the rows a window draws. zelFitImage picks the reduction, its
 * steps go into a zelRowContext, and the row functions walk the plane with them, passing grey and
 * colour bytes through the gamma table and disparities through the palette.
 */
#include "imageRows.h"

#include <cmath>

#include "disparityPalette.h"

// 1280 x 960 in a 640 x 480 window is halved once by the height loop, giving decimation 2; the
// width then fits already.
zelFit zelFitImage(int width, int height, int stride, int step, int x, int y, int winWidth,
                   int winHeight) {
    zelFit f{width, height, x, y, step, stride, 1};
    // Both axes shrink together; a limit on k keeps the steps from
    // overflowing for a degenerate window.
    auto halve = [&f]() {
        f.width /= 2;
        f.height /= 2;
        f.xOffset /= 2;
        f.yOffset /= 2;
        f.pixelStep *= 2;
        f.lineStride *= 2;
        f.decimation *= 2;
    };
    while (f.height > winHeight && f.height > 0 && f.decimation < (1 << 20)) halve();
    while (f.width > winWidth && f.width > 0 && f.decimation < (1 << 20)) halve();
    return f;
}

void zelBuildGammaTable(double gamma, uchar table[256]) {
    for (int i = 0; i < 256; ++i) {
        int v = (int)(std::pow(i / 255.0, gamma) * 255.0 + 0.5);
        table[i] = (uchar)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

void zelMonoRow(const zelRowContext& c, int x, int y, int w, uchar* out) {
    // Widening to long first keeps the offset product from overflowing int.
    const uchar* p = (const uchar*)c.buffer + (long)y * c.lineStride + (long)x * c.pixelStep;
    for (int i = 0; i < w; ++i, p += c.pixelStep) out[i] = c.gammaTable[*p];
}

void zelColorRow(const zelRowContext& c, int x, int y, int w, uchar* out) {
    const uchar* p =
        (const uchar*)c.buffer + 4 * ((long)y * c.lineStride + (long)x * c.pixelStep);
    // Pixels are four bytes apart; the fourth is skipped.
    const long step = 4L * c.pixelStep;
    for (int i = 0; i < w; ++i, p += step, out += 3) {
        out[0] = c.gammaTable[p[0]];
        out[1] = c.gammaTable[p[1]];
        out[2] = c.gammaTable[p[2]];
    }
}

void zelDisparityColor(int d, int dispRange, uchar rgb[3]) {
    if (d < 0 || dispRange <= 0) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return;
    }
    // 16 of 64 gives 4080 / 64 = 63. Full scale gives 255, a black palette entry.
    long k = (long)d * 255 / dispRange;
    if (k > 255) k = 255;
    rgb[0] = disparityPalette[k][0];
    rgb[1] = disparityPalette[k][1];
    rgb[2] = disparityPalette[k][2];
}

void zelDisparityRow(const zelRowContext& c, int x, int y, int w, uchar* out) {
    const int16_t* p =
        (const int16_t*)c.buffer + (long)y * c.lineStride + (long)x * c.pixelStep;
    for (int i = 0; i < w; ++i, p += c.pixelStep, out += 3) zelDisparityColor(*p, c.dispRange, out);
}
