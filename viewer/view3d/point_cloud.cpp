/*
 * Turns the depth records of a stereo frame into flat arrays of positions and colours, and picks a
 * depth for the view's centre. gatherPoints and findCenter read records through the same limit,
 * pointRecords, and the same filter, usablePoint, so a record dropped from the cloud for bad
 * values cannot set the centre either. The gamma table must be filled, as buildGammaTable does,
 * before points are gathered; nothing is kept between calls.
 */
#include "point_cloud.h"

#include <algorithm>
#include <cmath>

namespace view3d {

namespace {
constexpr int kUnitsPerPixel = 16;   // the colour rule's disparity units
constexpr int kPaletteSpan = 512;    // disparity units the palette covers
constexpr float kNoDepth = 100000.0f;
constexpr float kMaxCenterZ = 10.0f;

// A negative size counts as 0; cast directly to size_t it would become a huge count.
size_t imageWidth(const zelStereoImage& image) { return size_t(std::max(image.ip.width, 0)); }
size_t imageHeight(const zelStereoImage& image) { return size_t(std::max(image.ip.height, 0)); }
}  // namespace

// NaN fails both comparisons, so it gives 1.0 as well.
double tableGamma(double g) { return (g > 0.0 && g < 1.0) ? g : 1.0; }

void buildGammaTable(double g, float table[256]) {
    for (int i = 0; i < 256; ++i) table[i] = float(std::pow(i / 255.0, g));
}

int paletteEntry(int d, int numDisp) {
    // With numDisp 32 the offsets cancel, so d = 256 gives 256 * 255 / 512 = 127. With numDisp 64,
    // d = 511 gives -1, which is clamped to entry 0.
    long long idx = (long long)d - (long long)kUnitsPerPixel * numDisp + kPaletteSpan;
    if (idx < 0) idx = 0;
    long long k = idx * 255 / kPaletteSpan;
    return int(std::min<long long>(k, 255));
}

size_t pointRecords(const zelStereoImage& image) {
    if (!image.pts3D || image.numPts3D <= 0) return 0;
    return std::min(imageWidth(image) * imageHeight(image), size_t(image.numPts3D));
}

bool usablePoint(const zel3Dpoint& p) {
    return p.valid > 0 && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

int gatherPoints(const zelStereoImage& image, const float gamma[256],
                 const unsigned char palette[256][3], const CloudArrays& out) {
    const size_t records = pointRecords(image);
    const bool fromColor = image.haveColor && image.color;
    int stored = 0;
    // i walks the source records and also picks the colour; stored counts only kept points, so the
    // output has no gaps.
    for (size_t i = 0; i < records && stored < out.capacity; ++i) {
        const zel3Dpoint& p = image.pts3D[i];
        if (!usablePoint(p)) continue;
        out.x[stored] = p.x;
        out.y[stored] = p.y;
        out.z[stored] = p.z;
        const unsigned char* rgb;
        if (fromColor) {
            rgb = image.color + 4 * i;
        } else {
            // No disparity plane: the colour of "far", entry 0.
            int k = image.disparity ? paletteEntry(image.disparity[i], image.dp.numDisp) : 0;
            rgb = palette[k];
        }
        out.red[stored] = gamma[rgb[0]];
        out.green[stored] = gamma[rgb[1]];
        out.blue[stored] = gamma[rgb[2]];
        ++stored;
    }
    return stored;
}

bool findCenter(const zelStereoImage& image, int a, float* centerZ) {
    const int W = int(std::min<size_t>(imageWidth(image), 1u << 30));
    const int H = int(std::min<size_t>(imageHeight(image), 1u << 30));
    const int h = a / 2;
    const int x0 = std::max(W / 2 - h, 0);
    const int y0 = std::max(H / 2 - h, 0);
    // The start stays put and the side shrinks: for a 30 x 3 image and a = 20, y0 is 0 and a
    // becomes 2.
    if (x0 + a > W) a = W - x0 - 1;
    if (y0 + a > H) a = H - y0 - 1;
    *centerZ = 0.0f;
    if (a <= 0) return false;
    const size_t records = pointRecords(image);
    float nearest = kNoDepth;
    bool found = false;
    for (int y = y0; y < y0 + a; ++y) {
        for (int x = x0; x < x0 + a; ++x) {
            const size_t i = size_t(y) * size_t(W) + size_t(x);
            if (i >= records) continue;
            const zel3Dpoint& p = image.pts3D[i];
            if (!usablePoint(p)) continue;
            found = true;
            nearest = std::min(nearest, p.z);
        }
    }
    if (!found) return false;
    *centerZ = std::min(nearest, kMaxCenterZ);
    return true;
}

float searchCenter(const zelStereoImage& image) {
    float z = 1.0f;
    for (int a = 20; a <= 90; a += 10) {
        if (findCenter(image, a, &z)) return z;
        // The failed call left 0 in z, so the fallback depth has to be put back.
        z = 1.0f;
    }
    return z;
}

}  // namespace view3d
