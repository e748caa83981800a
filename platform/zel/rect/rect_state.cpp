#include "rect/rect_state.h"

#include <cmath>
#include <cstring>

namespace zelrect {

namespace {

bool SameCamera(const zelCamParams& a, const zelCamParams& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (int i = 0; i < 11; ++i)
        if (a.intrinsics[i] != b.intrinsics[i]) return false;
    for (int i = 0; i < 21; ++i)
        if (a.rectTerms[i] != b.rectTerms[i]) return false;
    return true;
}

void Put16(uint8_t* p, int v) {
    p[0] = uint8_t(v & 0xFF);
    p[1] = uint8_t((v >> 8) & 0xFF);
}
void Put32(uint8_t* p, int32_t v) {
    Put16(p, v & 0xFFFF);
    Put16(p + 2, (v >> 16) & 0xFFFF);
}

}  // namespace

bool SameModel(const zelSP& a, const zelSP& b) {
    return a.haveRect == b.haveRect && a.leftImageWidth == b.leftImageWidth &&
           a.leftImageHeight == b.leftImageHeight && a.rightImageWidth == b.rightImageWidth &&
           a.rightImageHeight == b.rightImageHeight && a.Tx == b.Tx && a.Ty == b.Ty &&
           a.Tz == b.Tz && a.Rx == b.Rx && a.Ry == b.Ry && a.Rz == b.Rz &&
           SameCamera(a.left, b.left) && SameCamera(a.right, b.right);
}

// Incremental warp table of the on-camera processor, little-endian:
//   header, 16 bytes: "ZWT1", width, height (u16), grid step (u8, pixels),
//     fraction bits (u8), camera (u8, 0 left / 1 right), 0 (u8),
//     grid columns, grid rows (u16)
//   per grid row: the source position of its first node (two i32, x then y,
//     in 1/2^bits pixels), then for every further node the step from the
//     node before (two i16).
// The processor walks each row by adding the steps and interpolates linearly
// between nodes, rows as well as columns; the last node of a row or column
// may lie beyond the image.
int WriteWarpTable(const CameraModel& m, int camera, uint8_t* buffer, int capacity) {
    const int W = m.width, H = m.height;
    if (W < 2 || H < 2 || W > 65535 || H > 65535) return -1;
    constexpr int kBits = 6;
    constexpr double kScale = 1 << kBits;
    for (int step = 8; step <= 128; step *= 2) {
        const int gw = (W + step - 1) / step + 1, gh = (H + step - 1) / step + 1;
        const int64_t bytes = 16 + int64_t(gh) * (8 + int64_t(gw - 1) * 4);
        if (bytes > capacity) continue;
        uint8_t* p = buffer;
        std::memcpy(p, "ZWT1", 4);
        Put16(p + 4, W);
        Put16(p + 6, H);
        p[8] = uint8_t(step);
        p[9] = kBits;
        p[10] = uint8_t(camera);
        p[11] = 0;
        Put16(p + 12, gw);
        Put16(p + 14, gh);
        p += 16;
        bool fits = true;
        for (int j = 0; j < gh && fits; ++j) {
            int32_t px = 0, py = 0;
            for (int i = 0; i < gw; ++i) {
                double x, y;
                if (!RectToRaw(m, double(i) * step, double(j) * step, &x, &y)) x = -W, y = -H;
                const int32_t qx = int32_t(std::lround(x * kScale));
                const int32_t qy = int32_t(std::lround(y * kScale));
                if (i == 0) {
                    Put32(p, qx);
                    Put32(p + 4, qy);
                    p += 8;
                } else {
                    const int32_t dx = qx - px, dy = qy - py;
                    if (dx < -32768 || dx > 32767 || dy < -32768 || dy > 32767) {
                        fits = false;
                        break;
                    }
                    Put16(p, dx);
                    Put16(p + 2, dy);
                    p += 4;
                }
                px = qx;
                py = qy;
            }
        }
        if (fits) return int(p - buffer);
        // Steps too large for 16 bits: a coarser grid will not help.
        return -1;
    }
    return -1;
}

}  // namespace zelrect
