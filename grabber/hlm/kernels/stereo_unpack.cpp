/*
 * Turns a frame of 2-byte pixels, disparity in byte 0 and image in byte 1, into separate planes.
 * DeviceStereoWindow works out where valid disparities belong in the output and clamps that window
 * to the plane; UnpackDisparity then relies on it to place them, marking everything else -1. The
 * image functions need no window and fill the whole plane. With b equal to 2 the raw frame is 2w x
 * 2h for a w x h output, and each output pixel is made from a 2 x 2 cell.
 */
#include "stereo_unpack.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace hlm {

// For w = 640, h = 480, b = 1, c = 11, bx = by = 9 and no offsets, the width is 640 - 18 = 622,
// the left 9 - 1 = 8, the height 480 - 20 = 460 and the top 9, before clamping.
StereoWindow DeviceStereoWindow(int w, int h, int b, int c, int bx, int by, int hx, int oy) {
    if (b != 2) b = 1;
    // Widened to 64 bits so that the sums and absolute values below cannot overflow for any int
    // arguments.
    const int64_t C = c, BX = bx, BY = by, HX = hx, OY = oy;
    int64_t vw = w - (BX + C + std::llabs(HX) - 2) / b;
    // Either sign of hx narrows the window, but only a positive one moves its left edge; for the
    // top edge it is a negative oy.
    int64_t vl = (BX + C - 2) / 2 + std::max<int64_t>(HX, 0) - 1;
    int64_t vh = h - (BY + C + std::llabs(OY)) / b;
    int64_t vt = (BY + C - 2) / 2 + std::max<int64_t>(-OY, 0);
    if (b == 2) {
        vl /= 2;
        vt /= 2;
    }
    const int64_t shift = DeviceStereoShift(b);
    // Writes start at validLeft - shift and validTop; they must start inside
    // the plane and the window must end inside it.
    vl = std::clamp<int64_t>(vl, shift, std::max<int64_t>(shift, w + shift));
    vt = std::clamp<int64_t>(vt, 0, std::max(h, 0));
    // The size limits use the start values already clamped above, so this order must stay.
    vw = std::clamp<int64_t>(vw, 0, std::max<int64_t>(0, w - (vl - shift)));
    vh = std::clamp<int64_t>(vh, 0, std::max<int64_t>(0, h - vt));
    StereoWindow win;
    win.validLeft = static_cast<int>(vl);
    win.validTop = static_cast<int>(vt);
    win.validWidth = static_cast<int>(vw);
    win.validHeight = static_cast<int>(vh);
    return win;
}

// capacity counts shorts, not bytes. A plane too small is left untouched, while a window that does
// not fit leaves it filled with -1. validTop must not be negative, which DeviceStereoWindow
// ensures.
void UnpackDisparity(short* disp, size_t capacity, const uchar* raw, int w, int h, int b,
                     const StereoWindow& win) {
    if (w <= 0 || h <= 0) return;
    const size_t n = static_cast<size_t>(w) * h;
    if (n > capacity) return;
    std::fill(disp, disp + n, static_cast<short>(-1));
    const int vw = win.validWidth, vh = win.validHeight;
    const int col0 = win.validLeft - DeviceStereoShift(b == 2 ? 2 : 1);
    if (vw <= 0 || vh <= 0 || col0 < 0 || col0 + vw > w || win.validTop + vh > h) return;
    if (b != 2) {
        for (int r = 0; r < vh; ++r) {
            // The source block is the last vh rows and last vw columns of the raw frame, whereas
            // the destination starts at validTop and col0.
            const uchar* src = raw + 2 * (static_cast<size_t>(h - vh + r) * w + (w - vw));
            short* dst = disp + static_cast<size_t>(win.validTop + r) * w + col0;
            for (int k = 0; k < vw; ++k) {
                int d = src[2 * k];
                // Zero means no disparity and becomes -1; others are scaled by 4, so 255 gives
                // 1020.
                dst[k] = d ? static_cast<short>(4 * d) : static_cast<short>(-1);
            }
        }
        return;
    }
    const size_t rawW = 2 * static_cast<size_t>(w);
    for (int r = 0; r < vh; ++r) {
        // Output row r reads raw rows y0 and y0 + 1; a raw row is rawW pixels, or 2 * rawW bytes.
        const size_t y0 = 2 * static_cast<size_t>(h - vh) + 2 * r;
        const uchar* row0 = raw + 2 * (y0 * rawW + 2 * static_cast<size_t>(w - vw));
        const uchar* row1 = row0 + 2 * rawW;
        short* dst = disp + static_cast<size_t>(win.validTop + r) * w + col0;
        for (int k = 0; k < vw; ++k) {
            int v[4] = {row0[4 * k], row0[4 * k + 2], row1[4 * k], row1[4 * k + 2]};
            int s = 0, cnt = 0;
            for (int x : v)
                if (x) {
                    s += x;
                    ++cnt;
                }
            // Zeros are left out of the mean so they do not pull it down: 10, 0, 13, 12 gives 35 /
            // 3 = 11, stored as 22.
            dst[k] = cnt ? static_cast<short>((s / cnt) * 2) : static_cast<short>(-1);
        }
    }
}

void UnpackImageBytes(uchar* grey, const uchar* raw, int w, int h) {
    if (w <= 0 || h <= 0) return;
    const size_t n = static_cast<size_t>(w) * h;
    for (size_t i = 0; i < n; ++i) grey[i] = raw[2 * i + 1];
}

void UnpackBinnedImage(uchar* grey, uchar* colour, const uchar* raw, int w, int h) {
    if (w <= 0 || h <= 0) return;
    const size_t rawW = 2 * static_cast<size_t>(w);
    for (int y = 0; y < h; ++y) {
        // The final + 1 selects the image byte; neighbouring samples are then 2 bytes apart and
        // cells 4.
        const uchar* r0 = raw + 2 * (2 * static_cast<size_t>(y) * rawW) + 1;
        const uchar* r1 = r0 + 2 * rawW;
        for (int x = 0; x < w; ++x) {
            int a = r0[4 * x], bb = r0[4 * x + 2], c = r1[4 * x], d = r1[4 * x + 2];
            size_t i = static_cast<size_t>(y) * w + x;
            // A colour plane changes the grey too: it becomes the mean of the two greens a and d,
            // instead of the truncated mean of all four samples.
            if (colour) {
                int g = mean2(a, d);
                grey[i] = static_cast<uchar>(g);
                uchar* px = colour + 4 * i;
                px[0] = static_cast<uchar>(bb);
                px[1] = static_cast<uchar>(g);
                px[2] = static_cast<uchar>(c);
                px[3] = 0;
            } else {
                grey[i] = static_cast<uchar>((a + bb + c + d) >> 2);
            }
        }
    }
}

}  // namespace hlm
