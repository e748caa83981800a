/*
 * Builds repeatable grey stereo pairs by sampling one texture function at two horizontal offsets,
 * in memory or as two BMP files.
 */
#include "sample_pairs.h"

#include <cstdint>

namespace {

// Deterministic texture with structure at several scales (block matching
// needs texture everywhere).
uchar texture(int x, int y) {
    uint32_t h = uint32_t(x / 2) * 73856093u ^ uint32_t(y / 2) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    const int coarse = ((x / 16 + y / 16) % 2) * 60;
    // At most 40 + 60 + 127 = 227, so the sum fits a uchar.
    return uchar(40 + coarse + (h & 0x7f));
}

}  // namespace

// With shift 6, right pixel 100 equals left pixel 106 of the same row.
void makeStereoPair(int w, int h, int shift, int frame, std::vector<uchar>* left,
                    std::vector<uchar>* right) {
    left->assign(size_t(w) * h, 0);
    right->assign(size_t(w) * h, 0);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            (*left)[size_t(y) * w + x] = texture(x + frame * 3, y);
            (*right)[size_t(y) * w + x] = texture(x + shift + frame * 3, y);
        }
    }
}

bool writeStereoPair(const std::string& base, int w, int h, int shift, int frame) {
    std::vector<uchar> l, r;
    makeStereoPair(w, h, shift, frame, &l, &r);
    // A failed left write skips the right one.
    return zelWriteImageBMP((base + "-L.bmp").c_str(), l.data(), w, h) >= 0 &&
           zelWriteImageBMP((base + "-R.bmp").c_str(), r.data(), w, h) >= 0;
}
