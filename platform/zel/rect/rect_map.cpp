/*
 * Precomputes where each rectified pixel comes from in the raw image, then resamples grey and
 * four-byte colour images through that table. BuildRemapTable packs a source cell and two blend
 * weights into one word per pixel and notes the span of columns that see the image. RemapRowsWith
 * lets a vector walk do what it can of a span, finishes it with the plain loops and blackens the
 * rest. Source images must have the table's width and height. Rows are independent, so a table can
 * be worked through in separate row ranges.
 */
#include "rect/rect_map.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cpu_features.h"
#include "rect/rect_walks.h"

namespace zelrect {

bool BuildRemapTable(const CameraModel& m, RemapTable* t) {
    const int W = m.width, H = m.height;
    // Blending needs a right and a lower neighbour, hence at least 2 x 2. The pixel offset shares
    // a 32-bit word with both weights, which limits its range: 2048 x 2048 is exactly 2^22 and is
    // refused.
    if (W < 2 || H < 2 || int64_t(W) * H >= (int64_t(1) << 22)) return false;
    t->width = W;
    t->height = H;
    t->entries.assign(size_t(W) * H, 0);
    t->spanBegin.assign(H, 0);
    t->spanEnd.assign(H, 0);
    bool any = false;
    for (int v = 0; v < H; ++v) {
        int first = -1, last = -1;
        uint32_t* row = &t->entries[size_t(v) * W];
        for (int u = 0; u < W; ++u) {
            double x, y;
            const bool ok = RectToRaw(m, u, v, &x, &y);
            // Pixel centres lie on whole numbers, so the border pixels reach half a pixel further
            // out.
            const bool inside = ok && x >= -0.5 && x <= W - 0.5 && y >= -0.5 && y <= H - 0.5;
            if (inside) {
                if (first < 0) first = u;
                last = u;
            }
            // RectToRaw may have left these unset or not finite, and they are about to be
            // converted to int.
            if (!ok) x = 0, y = 0;
            // Samples near the edge (and the rare stray one inside a row's
            // span) take the nearest edge cell.
            x = std::min(std::max(x, 0.0), double(W - 1));
            y = std::min(std::max(y, 0.0), double(H - 1));
            // Stopping at the last but one column and row keeps all four blended pixels inside the
            // image.
            int x0 = std::min(int(x), W - 2), y0 = std::min(int(y), H - 2);
            int fx = int(std::lround((x - x0) * kFracOne));
            int fy = int(std::lround((y - y0) * kFracOne));
            // A full weight on the far pixel is the near pixel of the next cell.
            if (fx == kFracOne) {
                // The weight field can't hold kFracOne itself. With W = 640, an x just below 11
                // moves on to cell 11 with weight 0, but x = 639 must stay in cell 638 and takes
                // the largest weight there is.
                if (x0 < W - 2) ++x0, fx = 0;
                else fx = kFracOne - 1;
            }
            if (fy == kFracOne) {
                if (y0 < H - 2) ++y0, fy = 0;
                else fy = kFracOne - 1;
            }
            row[u] = PackEntry(uint32_t(y0) * W + x0, fx, fy);
        }
        // Spans are half-open, and a row that sees nothing gets the empty span 0 to 0.
        t->spanBegin[v] = first < 0 ? 0 : first;
        t->spanEnd[v] = first < 0 ? 0 : last + 1;
        any = any || first >= 0;
    }
    // A model that sees none of its image (a principal point far outside
    // it, a rotation that turns the view away) gives no rectified image.
    if (!any) *t = RemapTable();
    return any;
}

namespace {

inline uint8_t Blend(uint32_t p00, uint32_t p01, uint32_t p10, uint32_t p11, uint32_t fx,
                     uint32_t fy) {
    // Both horizontal sums keep full precision; the only rounding is the half added before the
    // final shift.
    const uint32_t top = p00 * (kFracOne - fx) + p01 * fx;
    const uint32_t bot = p10 * (kFracOne - fx) + p11 * fx;
    return uint8_t((top * (kFracOne - fy) + bot * fy + (1u << (2 * kFracBits - 1))) >>
                   (2 * kFracBits));
}

void GreyRow(const uint32_t* e, const uint8_t* src, int W, uint8_t* out, int b, int end) {
    for (int u = b; u < end; ++u) {
        const uint32_t en = e[u];
        const uint32_t off = en >> (2 * kFracBits);
        const uint32_t fx = (en >> kFracBits) & (kFracOne - 1), fy = en & (kFracOne - 1);
        const uint8_t* p = src + off;
        out[u] = Blend(p[0], p[1], p[W], p[W + 1], fx, fy);
    }
}

void ColourRow(const uint32_t* e, const uint8_t* src, int W, uint8_t* out, int b, int end) {
    const size_t stride = size_t(W) * 4;
    for (int u = b; u < end; ++u) {
        const uint32_t en = e[u];
        // The offset counts pixels, so it is multiplied by 4 below to reach bytes.
        const uint32_t off = en >> (2 * kFracBits);
        const uint32_t fx = (en >> kFracBits) & (kFracOne - 1), fy = en & (kFracOne - 1);
        const uint32_t w00 = (kFracOne - fx) * (kFracOne - fy), w01 = fx * (kFracOne - fy);
        const uint32_t w10 = (kFracOne - fx) * fy, w11 = fx * fy;
        const uint8_t* p = src + size_t(off) * 4;
        uint8_t* o = out + size_t(u) * 4;
        for (int c = 0; c < 4; ++c)
            o[c] = uint8_t((p[c] * w00 + p[4 + c] * w01 + p[stride + c] * w10 +
                            p[stride + 4 + c] * w11 + (1u << (2 * kFracBits - 1))) >>
                           (2 * kFracBits));
    }
}


}  // namespace

RemapKernel BestRemapKernel() {
    if (zos::IsaRuns(zos::Isa::AVX2)) return RemapKernel::Avx2;
    if (zos::IsaRuns(zos::Isa::SSE2)) return RemapKernel::Sse2;
    return RemapKernel::Plain;
}

bool RemapKernelRuns(RemapKernel k) {
    switch (k) {
        case RemapKernel::Plain: return true;
        case RemapKernel::Sse2: return zos::IsaRuns(zos::Isa::SSE2);
        case RemapKernel::Avx2: return zos::IsaRuns(zos::Isa::AVX2);
    }
    return false;
}

namespace {

// The vector walks of a kernel; NULL for the plain one.
const RemapWalks* WalksOf(RemapKernel k) {
    // A kernel this CPU can't run gets no walks, so asking for it falls back to the plain loops.
    if (!RemapKernelRuns(k)) return nullptr;
    switch (k) {
        case RemapKernel::Sse2: return &kRemapWalksSSE2;
        case RemapKernel::Avx2: return &kRemapWalksAVX2;
        default: return nullptr;
    }
}

}  // namespace

void RemapRows(const RemapTable& t, const uint8_t* grey, uint8_t* greyOut, const uint8_t* rgbx,
               uint8_t* rgbxOut, int row0, int row1) {
    // The CPU is asked once, on the first call.
    static const RemapKernel best = BestRemapKernel();
    RemapRowsWith(best, t, grey, greyOut, rgbx, rgbxOut, row0, row1);
}

void RemapRowsWith(RemapKernel k, const RemapTable& t, const uint8_t* grey, uint8_t* greyOut,
                   const uint8_t* rgbx, uint8_t* rgbxOut, int row0, int row1) {
    const RemapWalks* walks = WalksOf(k);
    // A walk returns the first column it has not done. Without walks that is b, which leaves the
    // whole span to the plain loop.
    auto greyRow = [walks](const uint32_t* e, const uint8_t* src, int W, uint8_t* out, int b, int end) {
        return walks ? walks->grey(e, src, W, out, b, end) : b;
    };
    auto colourRow = [walks](const uint32_t* e, const uint8_t* src, int W, uint8_t* out, uint8_t* green,
                             int b, int end) {
        return walks ? walks->colour(e, src, W, out, green, b, end) : b;
    };
    const int W = t.width;
    row0 = std::max(row0, 0);
    row1 = std::min(row1, t.height);
    for (int v = row0; v < row1; ++v) {
        const uint32_t* e = &t.entries[size_t(v) * W];
        const int b = t.spanBegin[v], end = t.spanEnd[v];
        if (grey && greyOut) {
            uint8_t* out = greyOut + size_t(v) * W;
            std::memset(out, 0, b);
            const int done = greyRow(e, grey, W, out, b, end);
            GreyRow(e, grey, W, out, done, end);
            std::memset(out + end, 0, W - end);
        }
        if (rgbx && rgbxOut) {
            uint8_t* out = rgbxOut + size_t(v) * W * 4;
            std::memset(out, 0, size_t(b) * 4);
            // With a grey output but no grey source, the grey image is taken from the green
            // channel of the remapped colour.
            uint8_t* green = grey ? nullptr : (greyOut ? greyOut + size_t(v) * W : nullptr);
            const int done = colourRow(e, rgbx, W, out, green, b, end);
            ColourRow(e, rgbx, W, out, done, end);
            if (green) {
                std::memset(green, 0, b);
                // The walk has filled green up to done; the remaining columns are copied from the
                // finished colour pixels.
                for (int u = done; u < end; ++u) green[u] = out[size_t(u) * 4 + 1];
                std::memset(green + end, 0, W - end);
            }
            std::memset(out + size_t(end) * 4, 0, size_t(W - end) * 4);
        }
    }
}

bool GreyIsGreen(const uint8_t* grey, const uint8_t* rgbx, size_t n) {
    static const RemapWalks* walks = WalksOf(BestRemapKernel());
    const bool vector = walks && walks->greyIsGreen;
    size_t i = vector ? walks->greyIsGreen(grey, rgbx, n) : 0;
    if (vector && i + 32 <= n) return false;  // the vector check stopped at a difference
    for (; i + 64 <= n; i += 64) {
        // Whole words: the G byte of four pixels against four grey bytes.
        uint32_t diff = 0;
        // Picks byte 1 of each pixel, counting on little-endian words, and lines it up with its
        // grey byte. Differences are gathered and tested once per 64 pixels.
        for (size_t k = i; k < i + 64; k += 4) {
            uint32_t g, c[4];
            std::memcpy(&g, grey + k, 4);
            std::memcpy(c, rgbx + 4 * k, 16);
            const uint32_t green = ((c[0] >> 8) & 0xFF) | (c[1] & 0xFF00) | ((c[2] << 8) & 0xFF0000) |
                                   ((c[3] << 16) & 0xFF000000u);
            diff |= g ^ green;
        }
        if (diff) return false;
    }
    for (; i < n; ++i)
        if (grey[i] != rgbx[4 * i + 1]) return false;
    return true;
}

}  // namespace zelrect
