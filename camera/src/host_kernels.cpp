/*
 * Host-side pixel work on 8-bit frames: exposure measurement and stepping, bad pixel repair, and
 * conversion of mosaic or YUV data to colour or grey. The functions keep no state between calls
 * and work on buffers the caller owns and sizes. AeEvaluate's signed step is meant for AeApply,
 * which moves exposure or gain percentages. The colour converters share one mosaic layout, with
 * green where row and column parity agree, and use 8.8 fixed-point gains as GainFixed makes them.
 */
#include "host_kernels.h"

#include <cstdlib>
#include <initializer_list>

namespace dcam {

// Samples the first byte of every eighth pixel in every eighth row and compares the share of dark
// samples with the share of bright ones. A positive result asks for a brighter picture, a negative
// one for a darker picture, 0 for no change; the size is 1 to 5.
int AeEvaluate(const uint8_t* frame, int width, int height, int b, const AeParams& p) {
    if (!frame || width <= 0 || height <= 0 || b <= 0) return 0;
    const size_t rowBytes = static_cast<size_t>(width) * b;
    long n = 0, darkCount = 0, brightCount = 0;
    for (int y = 0; y < height; y += 8) {
        const uint8_t* row = frame + static_cast<size_t>(y) * rowBytes;
        for (size_t off = 0; off < rowBytes; off += 8 * static_cast<size_t>(b)) {
            const uint8_t s = row[off];
            if (s < 48) ++darkCount;
            if (s > 160) ++brightCount;
            ++n;
        }
    }
    if (n == 0) return 0;
    const double bright = double(brightCount) / n;
    double dark = double(darkCount) / n * p.darkWeight;
    // With few samples at either extreme the exposure is left alone. The dark share is already
    // weighted here, so darkWeight also shifts this threshold.
    if (bright < 0.05 && dark < 0.05) return 0;
    // Kept as the device makers tuned it: with no dark samples at all dark
    // goes negative and an overexposed frame darkens by the smallest step.
    dark -= 0.02;
    auto clampStep = [](double v) {
        int s = static_cast<int>(v);
        return s < 1 ? 1 : (s > 5 ? 5 : s);
    };
    // The step grows with the ratio of the two shares, and 0.001 keeps the divisor above zero when
    // nothing is bright. With darkWeight 1, step 1 and deadBand 0.1, half the samples dark and a
    // tenth bright give dark 0.48, then 0.48 / 0.101 + 0.5 = 5.25, so the result is 5.
    if (dark - p.deadBand > bright) return clampStep(dark / (bright + 0.001) * p.step + 0.5);
    if (bright - p.deadBand > dark) return -clampStep(bright / (dark + 0.001) * p.step + 0.5);
    return 0;
}

// Moves one control per call and reports which, so the caller knows what to write to the camera.
// Brightening uses exposure before gain and darkening takes gain back before exposure, which keeps
// gain as low as the automatic controls allow. A step is cut at the limit and the rest is not
// passed on: exposure 98 with step 5 becomes 100 and gain stays.
AeAction AeApply(int step, AeState* s) {
    if (step > 0) {
        auto raiseGain = [&] {
            if (!s->gainAuto || s->gainPct >= 100) return AE_NONE;
            s->gainPct = s->gainPct + step > 100 ? 100 : s->gainPct + step;
            return AE_GAIN;
        };
        if (s->exposurePct == 100) return raiseGain();
        if (s->exposureAuto) {
            s->exposurePct = s->exposurePct + step > 100 ? 100 : s->exposurePct + step;
            return AE_EXPOSURE;
        }
        return raiseGain();
    }
    if (step < 0) {
        if (s->gainPct != 0 && s->gainAuto) {
            s->gainPct = s->gainPct + step < 0 ? 0 : s->gainPct + step;
            return AE_GAIN;
        }
        // Reached when gain is already 0 or not automatic. Exposure bottoms out at 1, not 0.
        if (s->exposurePct != 1 && s->exposureAuto) {
            s->exposurePct = s->exposurePct + step < 1 ? 1 : s->exposurePct + step;
            return AE_EXPOSURE;
        }
    }
    return AE_NONE;
}

// Distance in bytes to the neighbours used for repair: 1, 2 or 4. Each of the two flag bits
// doubles it, so 0x11 gives 4.
int BadPixelDistance(uint32_t flags) {
    int d = (flags & 0x01u) ? 2 : 1;
    if (flags & 0x10u) d *= 2;
    return d;
}

// Replaces each listed byte, in place, by the mean of the bytes d before and d after it. Offsets
// are linear, so at a row's end a neighbour may lie in the adjacent row. Entries are handled in
// list order, and a repaired byte can feed a later repair.
void RepairBadPixels(uint8_t* frame, size_t bytes, const uint32_t* offsets, int count, int d) {
    if (!frame || !offsets || d <= 0) return;
    const size_t ud = static_cast<size_t>(d);
    for (int i = 0; i < count; ++i) {
        const size_t p = offsets[i];
        // An entry lacking a neighbour inside the buffer on either side is skipped. Testing p < ud
        // first also keeps p - ud from wrapping, since both are unsigned.
        if (p < ud || p + ud >= bytes) continue;
        frame[p] = static_cast<uint8_t>((frame[p - ud] + frame[p + ud]) >> 1);
    }
}

int GainFixed(double gain) {
    // Written as a negated comparison so that NaN gives 0 as well. Above that, 1.0 becomes 256 and
    // 1.5 becomes 384, with a ceiling of 0xFF00, which is 255.0.
    if (!(gain > 0)) return 0;
    double g = gain * 256;
    return g > 0xFF00 ? 0xFF00 : static_cast<int>(g);
}

namespace {

// Site of a pixel in the mosaic: 0 = channel 0, 1 = green, 2 = channel 2.
inline int Site(int x, int y, bool inverted) {
    const bool evenRow = (y & 1) == 0, evenCol = (x & 1) == 0;
    if (evenRow == evenCol) return 1;       // even row even col, odd row odd col
    const int c = evenRow ? 0 : 2;          // even rows' odd cols hold channel 0
    return inverted ? 2 - c : c;
}

// Mirrors a coordinate by two so the mosaic phase is kept at the border.
inline int Fold(int v, int n) {
    // For n = 8, -1 becomes 1 and 8 becomes 6: parity is unchanged, so the sample belongs to the
    // same channel as the one it replaces.
    if (v < 0) v += 2;
    if (v >= n) v -= 2;
    return v < 0 ? 0 : (v >= n ? n - 1 : v);
}

struct Mosaic {
    const uint8_t* data;
    int w, h;
    bool inverted;
    int gain0, gain2;
    // Raw sample with its channel gain, 0..255.
    int At(int x, int y) const {
        x = Fold(x, w);
        y = Fold(y, h);
        int v = data[static_cast<size_t>(y) * w + x];
        const int s = Site(x, y, inverted);
        if (s == 1) return v;
        int prod = v * (s == 0 ? gain0 : gain2);
        // The cap keeps the shifted result within a byte. With gain 384, a sample of 100 gives
        // 38400 >> 8 = 150, while 200 gives 76800, capped to 65280, hence 255.
        if (prod > 0xFF00) prod = 0xFF00;
        if (prod < 0) prod = 0;
        return prod >> 8;
    }
};

inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Handles one pixel at any position, since At folds coordinates outside the frame. It is the slow
// path for borders; the interior loop of BayerToRgbBilinear repeats the same arithmetic with
// tables, so a change here must be made there too.
void BilinearPixel(const Mosaic& m, int x, int y, uint8_t* out) {
    const int s = Site(x, y, m.inverted);
    int ch[3];
    if (s == 1) {
        ch[1] = m.At(x, y);
        const int horiz = (m.At(x - 1, y) + m.At(x + 1, y)) >> 1;
        const int vert = (m.At(x, y - 1) + m.At(x, y + 1)) >> 1;
        // At a green site the left and right neighbours carry one chroma channel and those above
        // and below the other. Only parity matters to Site, so x + 1 needs no folding.
        const int rowSite = Site(x + 1, y, m.inverted);  // chroma channel of this row
        ch[rowSite] = horiz;
        ch[2 - rowSite] = vert;
    } else {
        ch[s] = m.At(x, y);
        ch[1] = (m.At(x - 1, y) + m.At(x + 1, y) + m.At(x, y - 1) + m.At(x, y + 1)) >> 2;
        ch[2 - s] = (m.At(x - 1, y - 1) + m.At(x + 1, y - 1) + m.At(x - 1, y + 1) + m.At(x + 1, y + 1)) >> 2;
    }
    out[0] = static_cast<uint8_t>(ch[0]);
    out[1] = static_cast<uint8_t>(ch[1]);
    out[2] = static_cast<uint8_t>(ch[2]);
}

}  // namespace

// Writes three bytes a pixel in the order channel 0, green, channel 2. Gains are applied to the
// samples before averaging, and input and output must not overlap because neighbouring input is
// read after output has been written.
void BayerToRgbBilinear(const uint8_t* bayer, int w, int h, const BayerParams& p, uint8_t* rgb) {
    if (!bayer || !rgb || w < 2 || h < 2) return;
    const Mosaic m{bayer, w, h, p.inverted, p.gain0, p.gain2};
    // Gained samples of the two chroma channels, as Mosaic::At computes them.
    uint8_t lut[3][256];
    for (int v = 0; v < 256; ++v) {
        for (int c : {0, 2}) {
            int prod = v * (c == 0 ? p.gain0 : p.gain2);
            prod = prod < 0 ? 0 : (prod > 0xFF00 ? 0xFF00 : prod);
            lut[c][v] = static_cast<uint8_t>(prod >> 8);
        }
        lut[1][v] = static_cast<uint8_t>(v);
    }
    for (int y = 0; y < h; ++y) {
        uint8_t* out = rgb + static_cast<size_t>(y) * w * 3;
        // The first and last rows lack a neighbour above or below, and a width of 2 has no
        // interior columns, so these rows go entirely through the folding path.
        if (y == 0 || y == h - 1 || w < 3) {
            for (int x = 0; x < w; ++x) BilinearPixel(m, x, y, out + x * 3);
            continue;
        }
        BilinearPixel(m, 0, y, out);
        BilinearPixel(m, w - 1, y, out + (w - 1) * 3);
        const uint8_t* up = bayer + static_cast<size_t>(y - 1) * w;
        const uint8_t* cur = up + w;
        const uint8_t* down = cur + w;
        // Chroma channel of this row and of the rows above and below.
        const int rowCh = ((y & 1) == 0) != p.inverted ? 0 : 2;
        const int colCh = 2 - rowCh;
        const uint8_t* lr = lut[rowCh];
        const uint8_t* lc = lut[colCh];
        const int greenPhase = y & 1;
        for (int x = 1; x < w - 1; ++x) {
            uint8_t* o = out + x * 3;
            if ((x & 1) == greenPhase) {
                o[1] = cur[x];
                o[rowCh] = static_cast<uint8_t>((lr[cur[x - 1]] + lr[cur[x + 1]]) >> 1);
                o[colCh] = static_cast<uint8_t>((lc[up[x]] + lc[down[x]]) >> 1);
            } else {
                o[rowCh] = lr[cur[x]];
                o[1] = static_cast<uint8_t>((cur[x - 1] + cur[x + 1] + up[x] + down[x]) >> 2);
                o[colCh] = static_cast<uint8_t>(
                    (lc[up[x - 1]] + lc[up[x + 1]] + lc[down[x - 1]] + lc[down[x + 1]]) >> 2);
            }
        }
    }
}

// Interpolates green along the direction of least change, then rebuilds chroma from its difference
// to green, and applies gains last. The two-pixel border keeps its bilinear values, as does the
// whole frame when either side is under 6.
void BayerToRgbEdge(const uint8_t* bayer, int w, int h, const BayerParams& p, uint8_t* rgb) {
    if (!bayer || !rgb || w < 2 || h < 2) return;
    // Borders and the starting point: the bilinear result without gains.
    BayerParams plain = p;
    // 256 is unity gain. The passes below mix raw samples with the green and chroma stored here,
    // so gains at this point would distort the differences and be applied twice.
    plain.gain0 = plain.gain2 = 256;
    BayerToRgbBilinear(bayer, w, h, plain, rgb);
    if (w >= 6 && h >= 6) {
        auto raw = [&](int x, int y) { return int(bayer[static_cast<size_t>(y) * w + x]); };
        // Pass 1: green at chroma sites along the smoother direction.
        for (int y = 2; y < h - 2; ++y)
            for (int x = 2; x < w - 2; ++x) {
                if (Site(x, y, p.inverted) == 1) continue;
                const int c = raw(x, y);
                // Samples two away are of the same channel, so this measures curvature along the
                // row. With c = 100, 100 on both sides and 50 above and below, dh is 0 and dv is
                // 100, so green comes from left and right. Ties go to the vertical pair.
                const int dh = std::abs(2 * c - raw(x - 2, y) - raw(x + 2, y));
                const int dv = std::abs(2 * c - raw(x, y - 2) - raw(x, y + 2));
                const int g = dv <= dh ? (raw(x, y - 1) + raw(x, y + 1)) >> 1 : (raw(x - 1, y) + raw(x + 1, y)) >> 1;
                rgb[(static_cast<size_t>(y) * w + x) * 3 + 1] = static_cast<uint8_t>(g);
            }
        auto green = [&](int x, int y) { return int(rgb[(static_cast<size_t>(y) * w + x) * 3 + 1]); };
        // Chroma minus green, meaningful only at chroma sites. Pass 2 needs this for the row below
        // as well, so pass 1 must have finished over the whole frame.
        auto diff = [&](int x, int y) { return raw(x, y) - green(x, y); };
        // Green plus the mean of two differences: 100 with 10 and 20 gives 230 >> 1 = 115.
        // Clamping the sum before the shift holds the result to 0..255; four does the same with
        // four differences.
        auto two = [&](int g, int a, int b) {
            int s = 2 * g + a + b;
            return (s < 0 ? 0 : (s > 511 ? 511 : s)) >> 1;
        };
        auto four = [&](int g, int a, int b, int c, int d) {
            int s = 4 * g + a + b + c + d;
            return (s < 0 ? 0 : (s > 1023 ? 1023 : s)) >> 2;
        };
        // Pass 2: chroma from the colour differences of the nearest sites.
        for (int y = 2; y < h - 2; ++y)
            for (int x = 2; x < w - 2; ++x) {
                uint8_t* o = rgb + (static_cast<size_t>(y) * w + x) * 3;
                const int s = Site(x, y, p.inverted);
                const int g = green(x, y);
                int ch[3];
                ch[1] = g;
                if (s == 1) {
                    const int rowSite = Site(x + 1, y, p.inverted);
                    ch[rowSite] = two(g, diff(x - 1, y), diff(x + 1, y));
                    ch[2 - rowSite] = two(g, diff(x, y - 1), diff(x, y + 1));
                } else {
                    ch[s] = raw(x, y);
                    ch[2 - s] = four(g, diff(x - 1, y - 1), diff(x + 1, y - 1), diff(x - 1, y + 1), diff(x + 1, y + 1));
                }
                // Only chroma is stored. Green stays as pass 1 left it, so later pixels can still
                // take differences from it while the pass works in place.
                o[0] = static_cast<uint8_t>(ch[0]);
                o[2] = static_cast<uint8_t>(ch[2]);
            }
    }
    if (p.gain0 != 256 || p.gain2 != 256) {
        const size_t n = static_cast<size_t>(w) * h;
        for (size_t i = 0; i < n; ++i) {
            rgb[i * 3] = Clamp255((rgb[i * 3] * p.gain0) >> 8);
            rgb[i * 3 + 2] = Clamp255((rgb[i * 3 + 2] * p.gain2) >> 8);
        }
    }
}

// Keeps green samples and fills each chroma site with the mean of its left and right greens;
// chroma is not used. Swapping the chroma channels leaves green in place, so no inversion flag is
// needed.
void BayerToGrey(const uint8_t* bayer, int w, int h, uint8_t* grey) {
    if (!bayer || !grey || w < 2 || h < 1) return;
    for (int y = 0; y < h; ++y) {
        const uint8_t* r = bayer + static_cast<size_t>(y) * w;
        uint8_t* o = grey + static_cast<size_t>(y) * w;
        const int greenPhase = y & 1;  // green at even columns on even rows, odd on odd rows
        for (int x = 0; x < w; ++x) {
            if ((x & 1) == greenPhase) {
                o[x] = r[x];
            } else {
                // At a row's end the one existing neighbour counts twice. This relies on w being
                // at least 2.
                const int left = x > 0 ? r[x - 1] : r[x + 1];
                const int right = x + 1 < w ? r[x + 1] : r[x - 1];
                o[x] = static_cast<uint8_t>((left + right) >> 1);
            }
        }
    }
}

void YuvToGrey(const uint8_t* yuv, int w, int h, uint8_t* grey) {
    if (!yuv || !grey || w <= 0 || h <= 0) return;
    const size_t n = static_cast<size_t>(w) * h;
    // Each pixel takes two bytes and the second is its luma, so pixel 3 is read from byte 7.
    for (size_t k = 0; k < n; ++k) grey[k] = yuv[2 * k + 1];
}

}  // namespace dcam
