/*
 * Draws the synthetic scene pixel by pixel and stores it as a BMP pair or as a stream of
 * two-channel frames. Both kinds of output come from makeStereoPair, so a given scene and frame
 * number yield the same pixels either way. Nothing is random or kept between calls.
 */
#include "sample_pairs.h"

#include <cstdint>

namespace {

// Deterministic texture with structure at several scales (block matching
// needs texture everywhere).
uchar texture(int x, int y, int seed) {
    // Halving the coordinates gives each 2 x 2 block one hash, and the seed sets the wall (0)
    // apart from the box (1).
    uint32_t h = uint32_t(x / 2) * 73856093u ^ uint32_t(y / 2) * 19349663u ^ uint32_t(seed) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    const int coarse = ((x / 16 + y / 16) % 2) * 60;
    // The sum stays within a byte: at most 40 + 60 + 127 = 227.
    return uchar(40 + coarse + (h & 0x7f));
}

// Left-image box of the frame: a third of the image, moving right.
void boxOf(const SampleScene& s, int* x0, int* y0, int* x1, int* y1) {
    // At width 320 the box is 106 wide and x0 is 53 + (4 * frame) % 161. Frame 40 gives 213, with
    // the right edge at 319, still inside the image; frame 41 wraps to 56.
    const int w = s.width / 3, h = s.height / 3;
    *x0 = s.width / 6 + (s.frame * 4) % (s.width - w - s.width / 6);
    *y0 = s.height / 3;
    *x1 = *x0 + w;
    *y1 = *y0 + h;
}

}  // namespace

// The box test comes first in both images, so the box hides the wall. With x0 = 53 and a box
// disparity of 20, the box starts at column 33 on the right.
void makeStereoPair(const SampleScene& s, std::vector<uchar>* left, std::vector<uchar>* right) {
    const size_t n = size_t(s.width) * s.height;
    left->assign(n, 0);
    right->assign(n, 0);
    int x0, y0, x1, y1;
    boxOf(s, &x0, &y0, &x1, &y1);
    auto inBox = [&](int x, int y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
    for (int y = 0; y < s.height; y++) {
        for (int x = 0; x < s.width; x++) {
            // Surfaces carry their texture with them: the box's is fixed to the box.
            (*left)[size_t(y) * s.width + x] =
                inBox(x, y) ? texture(x - x0, y - y0, 1) : texture(x, y, 0);
            // The right camera sees the left image's point (x + d, y) at x.
            const int xb = x + s.box;
            (*right)[size_t(y) * s.width + x] =
                inBox(xb, y) ? texture(xb - x0, y - y0, 1) : texture(x + s.background, y, 0);
        }
    }
}

bool writeStereoPair(const std::string& base, const SampleScene& scene) {
    std::vector<uchar> l, r;
    makeStereoPair(scene, &l, &r);
    return zelWriteImageBMP((base + "-L.bmp").c_str(), l.data(), scene.width, scene.height) >= 0 &&
           zelWriteImageBMP((base + "-R.bmp").c_str(), r.data(), scene.width, scene.height) >= 0;
}

bool writeStereoPair(const std::string& base, int w, int h, int shift, int frame) {
    SampleScene s;
    s.width = w;
    s.height = h;
    s.background = s.box = shift;
    s.frame = frame;
    return writeStereoPair(base, s);
}

// The scene is taken by value, so stepping its frame number leaves the caller's copy alone.
bool writeStereoStream(const std::string& name, SampleScene scene, int frames) {
    if (zelStreamFile(name.c_str(), scene.width, scene.height, frames, 0) < 0) return false;
    std::vector<uchar> l, r, pair(size_t(scene.width) * scene.height * 2);
    bool ok = true;
    for (int f = 0; f < frames && ok; f++) {
        scene.frame = f;
        makeStereoPair(scene, &l, &r);
        for (size_t i = 0; i < l.size(); i++) {
            // Each pixel takes two bytes, left then right.
            pair[2 * i] = l[i];
            pair[2 * i + 1] = r[i];
        }
        ok = zelWriteStreamImage(ZEL_STREAM_GREY, pair.data(), scene.width, scene.height, nullptr) >= 0;
    }
    // Reached after a failed write too, which ends the loop early, so an opened stream is closed
    // either way.
    zelStreamClose();
    return ok;
}
