// Writes a small random-dot stereo sequence: a square floating at 12 px
// disparity in front of a background at 4 px, drifting a little per pair.
// Usage: pairpack_sample <directory> [pairs]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zel.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "Usage is: pairpack_sample <directory> [pairs]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int pairs = argc > 2 ? atoi(argv[2]) : 5;
    if (pairs < 1 || pairs > 999) {
        fprintf(stderr, "pairs must be 1..999\n");
        return 2;
    }
    const int w = 320, h = 240;
    std::vector<uchar> dots(static_cast<size_t>(w + 64) * h), left(w * h), right(w * h);
    unsigned seed = 12345;
    for (uchar& d : dots) {
        seed = seed * 1103515245u + 12345u;
        d = static_cast<uchar>((seed >> 16) & 0xff);
    }
    for (int p = 0; p < pairs; ++p) {
        const int sx = 110 + 4 * p, sy = 80;  // the square's top-left corner in the left image
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool inSquare = x >= sx && x < sx + 100 && y >= sy && y < sy + 80;
                const int d = inSquare ? 12 : 4;
                // The left image sees texture point x + 32; the right sees it d px further left.
                left[y * w + x] = dots[static_cast<size_t>(y) * (w + 64) + x + 32];
                const int src = x + 32 + d;
                right[y * w + x] = dots[static_cast<size_t>(y) * (w + 64) + src];
            }
        char ln[512], rn[512];
        snprintf(ln, sizeof ln, "%s/left%03d.bmp", dir.c_str(), p);
        snprintf(rn, sizeof rn, "%s/right%03d.bmp", dir.c_str(), p);
        if (zelWriteImageBMP(ln, left.data(), w, h) < 0 || zelWriteImageBMP(rn, right.data(), w, h) < 0) {
            fprintf(stderr, "pairpack_sample: %s\n", zelError);
            return 1;
        }
    }
    printf("Wrote %d pairs to %s\n", pairs, dir.c_str());
    return 0;
}
