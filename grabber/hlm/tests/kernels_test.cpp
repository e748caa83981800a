// The conversion kernels against the literal rule model, on both paths.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "imager_rules.h"
#include "kernel_model.h"
#include "kernels.h"

using hlm::KernelContext;
using hlm::uchar;

namespace {

constexpr int kCanary = 64;
constexpr uchar kCanaryByte = 0xA5;

// A plane with canary bytes behind its end.
struct Plane {
    // The payload and the kCanary bytes behind it share one vector, so a small overrun stays in
    // owned memory and is found by canaryIntact() instead of crashing. size counts the payload
    // alone.
    std::vector<uchar> bytes;
    size_t size;
    // A count of 0 or less gives an empty payload that still has its canary. Binning a 1 x 1 frame
    // needs this: its output is 0 x 0, data() is still a usable pointer, and the first byte
    // written would already hit the canary.
    explicit Plane(int count, uchar fill = 0)
        : bytes(static_cast<size_t>(count > 0 ? count : 0) + kCanary, kCanaryByte),
          size(static_cast<size_t>(count > 0 ? count : 0)) {
        // The whole vector starts as canary; only the payload part is then overwritten with fill.
        const size_t n = size;
        for (size_t i = 0; i < n; ++i) bytes[i] = fill;
    }
    uchar* data() { return bytes.data(); }
    uchar operator[](size_t i) const { return bytes[i]; }
    // Finds writes behind the plane. Writes before its start, or writes that happen to store
    // kCanaryByte, do not show.
    bool canaryIntact() const {
        for (size_t i = size; i < bytes.size(); ++i)
            if (bytes[i] != kCanaryByte) return false;
        return true;
    }
};

// A fixed seed gives the same bytes on every run and platform, because the standard defines the
// output of mt19937. Each byte is the low 8 bits of one draw.
std::vector<uchar> randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uchar> v(n);
    for (auto& b : v) b = static_cast<uchar>(rng());
    return v;
}

// Pulls one imager out of a raw frame for the model. In a pair the step is 2, with offset 1 for
// the left imager and 0 for the right: pixel 3 of the left one is raw[7]. A single camera uses
// step 1, offset 0.
model::Img imagerOf(const std::vector<uchar>& raw, int step, int offset, int w, int h) {
    model::Img m{std::vector<int>(static_cast<size_t>(w) * h), w, h};
    for (int i = 0; i < w * h; ++i) m.v[i] = raw[static_cast<size_t>(i) * step + offset];
    return m;
}

// Sets the fields that choose path, algorithm and wanted colours. Gains, phase and simd keep the
// defaults of KernelContext unless the test changes them afterwards.
KernelContext colourHead(int colorAlg, bool mmx, bool left, bool right) {
    KernelContext k;
    k.mmx = mmx;
    k.colorCapable = true;
    k.colorAlg = colorAlg;
    k.colorLeft = left;
    k.colorRight = right;
    return k;
}

}  // namespace

TEST(Gains, FactorsAndWords) {
    // Factors carry 8 fractional bits and words carry 6, so a gain of 1 is 256 or 64 and must
    // leave all 256 byte values as they are.
    EXPECT_EQ(hlm::gainFactor(1.0), 256);
    EXPECT_EQ(hlm::gainWord(1.0), 64);
    for (int s = 0; s < 256; ++s) {
        EXPECT_EQ(hlm::scaleByFactor(s, 256), s);
        EXPECT_EQ(hlm::scaleByWord(s, 64), s);
    }
    // 1.5 gives factor 384, and 255 * 384 >> 8 = 382 has to saturate at 255, not wrap to 126.
    EXPECT_EQ(hlm::scaleByFactor(255, hlm::gainFactor(1.5)), 255);
    EXPECT_EQ(hlm::scaleByWord(255, hlm::gainWord(1.5)), 255);
    // Conversion cuts off instead of rounding: 1.1 * 256 = 281.6 becomes 281 and 1.1 * 64 = 70.4
    // becomes 70.
    EXPECT_EQ(hlm::gainFactor(1.1), 281);
    EXPECT_EQ(hlm::gainWord(1.1), 70);
    // The two scales differ slightly for the same gain: 200 * 281 >> 8 = 219, while 200 * 70 >> 6
    // = 218. The paths therefore need separate expected values.
    EXPECT_EQ(hlm::scaleByFactor(200, 281), 219);
    EXPECT_EQ(hlm::scaleByWord(200, 70), 218);
    EXPECT_EQ(hlm::scaleByFactor(100, 281), 109);
    // Negative gains never make negative bytes.
    EXPECT_EQ(hlm::gainFactor(-0.5), 0);
    EXPECT_EQ(hlm::gainWord(-0.5), 0);
}

TEST(PathSelection, Matrix) {
    for (int mmx = 0; mmx <= 1; ++mmx)
        for (int alg = 0; alg <= 2; ++alg)
            for (int capable = 0; capable <= 1; ++capable) {
                KernelContext k;
                k.mmx = mmx;
                k.colorAlg = alg;
                k.colorCapable = capable;
                // MMX is given up for BEST on a colour head alone. On a head without colour,
                // algorithm 2 has no influence on the path.
                bool expected = mmx && !(alg == 2 && capable);
                EXPECT_EQ(hlm::UseMmxPath(k), expected) << mmx << alg << capable;
            }
}

// Neighbours 1 and 2 around a red or blue site: mean2 gives 1, avg2 gives 2.
TEST(PathSelection, RoundingIdentifiesThePath) {
    const int w = 16, h = 8;
    // Greens of the left imager are 1 or 2, red and blue sites 0. Pixel (2, 5) has greens 1 left,
    // 2 right, 1 above and 1 below. The mean of four gives 5 / 4 = 1 and the vertical mean 1, but
    // the rounded horizontal average gives 2.
    std::vector<uchar> raw(2 * w * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((x + y) % 2 == 0) raw[2 * (y * w + x) + 1] = (x % 4 == y % 2) ? 1 : 2;
    struct Case { bool mmx; int alg; int expected; };
    // The third case matters most: MMX is on, yet algorithm 2 must give the plain result 1.
    for (Case c : {Case{true, 0, 2}, Case{true, 1, 2}, Case{true, 2, 1}, Case{false, 0, 1},
                   Case{false, 1, 1}, Case{false, 2, 1}}) {
        Plane lg(w * h), rg(w * h);
        KernelContext k = colourHead(c.alg, c.mmx, false, false);
        hlm::DeinterleavePair(k, lg.data(), rg.data(), nullptr, nullptr, raw.data(), w, h);
        EXPECT_EQ(lg[2 * w + 5], c.expected) << "mmx " << c.mmx << " alg " << c.alg;
    }
}

TEST(Pair, BytesGoToTheirPlanesOnBothPaths) {
    const int w = 64, h = 8;
    std::vector<uchar> raw(2 * w * h);
    // The 512 pixels run through all byte values twice, and a pixel's two bytes always add up to
    // 255, so they are never equal and an exchange of planes cannot go unnoticed.
    for (int i = 0; i < w * h; ++i) {
        raw[2 * i] = static_cast<uchar>(i);
        raw[2 * i + 1] = static_cast<uchar>(255 - i);
    }
    // simd is also tried with mmx off, where it must make no difference to the result.
    for (bool mmx : {false, true})
        for (bool simd : {false, true}) {
            Plane lg(w * h), rg(w * h);
            KernelContext k;
            k.mmx = mmx;
            k.simd = simd;
            hlm::DeinterleavePair(k, lg.data(), rg.data(), nullptr, nullptr, raw.data(), w, h);
            for (int i = 0; i < w * h; ++i) {
                ASSERT_EQ(rg[i], static_cast<uchar>(i));
                ASSERT_EQ(lg[i], static_cast<uchar>(255 - i));
            }
        }
}

TEST(Pair, Mt9m001SmoothingOnPlainPathOnly) {
    const int w = 8, h = 4;
    std::vector<uchar> raw = randomBytes(2 * w * h, 3);
    model::Img L = imagerOf(raw, 2, 1, w, h);
    KernelContext k;
    // With this imager type at decimation 2 the plain path averages each pixel with its right,
    // lower and lower right neighbours.
    k.imagerType = 3;
    k.decimation = 2;
    Plane lg(w * h), rg(w * h);
    hlm::DeinterleavePair(k, lg.data(), rg.data(), nullptr, nullptr, raw.data(), w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // At the last column and last row just the neighbours inside the frame take part, two
            // samples instead of four, and the corner pixel is copied.
            int e;
            if (x == w - 1 && y == h - 1) e = L.s(y, x);
            else if (x == w - 1) e = (L.s(y, x) + L.s(y + 1, x)) >> 1;
            else if (y == h - 1) e = (L.s(y, x) + L.s(y, x + 1)) >> 1;
            else e = (L.s(y, x) + L.s(y, x + 1) + L.s(y + 1, x) + L.s(y + 1, x + 1)) >> 2;
            EXPECT_EQ(lg[y * w + x], e) << y << "," << x;
        }
    // The same context on the MMX path copies the samples unsmoothed, so the two paths differ on
    // purpose here.
    k.mmx = true;
    hlm::DeinterleavePair(k, lg.data(), rg.data(), nullptr, nullptr, raw.data(), w, h);
    for (int i = 0; i < w * h; ++i) EXPECT_EQ(lg[i], L.v[i]);
}

// Every full-resolution rule on random frames, against the model inside the
// frame; G equals grey everywhere.
TEST(Pair, RulesMatchTheModel) {
    const int w = 40, h = 24;
    std::vector<uchar> raw = randomBytes(2 * w * h, 7);
    const model::Img L = imagerOf(raw, 2, 1, w, h), R = imagerOf(raw, 2, 0, w, h);
    struct Case { bool mmx; int alg; bool simd; };
    // Plain FAST, plain BEST, and the MMX rules once in scalar and once in SIMD form; the last two
    // share one model.
    for (Case c : {Case{false, 0, false}, Case{false, 2, false}, Case{true, 0, false},
                   Case{true, 0, true}}) {
        Plane lg(w * h), rg(w * h), lc(4 * w * h), rc(4 * w * h);
        KernelContext k = colourHead(c.alg, c.mmx, true, true);
        k.simd = c.simd;
        // Red and blue get different gains, so exchanged channels would show. The plain path reads
        // the factors, the MMX path the words, and BEST neither: its model below takes no gain.
        k.gains.factorRed = 281;
        k.gains.factorBlue = 200;
        k.gains.wordRed = 70;
        k.gains.wordBlue = 50;
        hlm::DeinterleavePair(k, lg.data(), rg.data(), lc.data(), rc.data(), raw.data(), w, h);
        // Both imagers are checked with the same rules: side 0 is the left one from byte 1 of each
        // pixel, side 1 the right one from byte 0.
        for (int side = 0; side < 2; ++side) {
            const model::Img& I = side ? R : L;
            const Plane& g = side ? rg : lg;
            const Plane& col = side ? rc : lc;
            // BEST builds red and blue on the edge-directed green, so the model receives that
            // green as a function.
            auto edge = [&](int y, int x) { return model::edgeGreen(I, y, x); };
            // The margin of 3 follows from BEST: a colour difference reads the green one pixel
            // away, and that green reads samples two pixels further. Nearer to the border the
            // model would index outside the frame.
            for (int y = 3; y < h - 3; ++y)
                for (int x = 3; x < w - 3; ++x) {
                    int eg, er, eb;
                    if (c.mmx) {
                        eg = model::roundedGreen(I, y, x);
                        er = model::mmxBilinear(I, y, x, 0, 70);
                        eb = model::mmxBilinear(I, y, x, 2, 50);
                    } else if (c.alg == 0) {
                        eg = model::fourGreen(I, y, x);
                        er = model::bilinear(I, y, x, 0, 281, false);
                        eb = model::bilinear(I, y, x, 2, 200, false);
                    } else {
                        eg = edge(y, x);
                        er = model::colourDiff(I, edge, y, x, 0, false);
                        eb = model::colourDiff(I, edge, y, x, 2, false);
                    }
                    size_t i = static_cast<size_t>(y) * w + x;
                    ASSERT_EQ(g[i], eg) << side << " " << y << "," << x;
                    ASSERT_EQ(col[4 * i + 0], er) << side << " " << y << "," << x;
                    ASSERT_EQ(col[4 * i + 2], eb) << side << " " << y << "," << x;
                }
            // Unlike the red and blue rules, this holds up to the border, so the full plane is
            // compared.
            for (int i = 0; i < w * h; ++i) ASSERT_EQ(col[4 * i + 1], g[i]);
        }
        EXPECT_EQ(k.colorAlg, c.alg) << "both colours keep the choice";
    }
}

TEST(Pair, SimdAndScalarMmxAgreeEverywhere) {
    // Widths 40 and 24 are not multiples of 16, and 24 x 3 has an odd number of rows, so leftover
    // columns and border rows are covered as well as the full-width runs.
    for (auto [w, h] : {std::pair{64, 16}, std::pair{40, 10}, std::pair{1280, 4}, std::pair{24, 3}}) {
        std::vector<uchar> raw = randomBytes(2 * w * h, w + h);
        Plane a(w * h), b(w * h), ca(4 * w * h), cb(4 * w * h), ra(w * h), rb(w * h);
        for (bool simd : {false, true}) {
            KernelContext k = colourHead(0, true, true, false);
            k.simd = simd;
            // 96 is a gain of 1.5 and saturates from sample 171 on; the 300 used for blue
            // saturates from 55 on, since 55 * 300 >> 6 = 257. Overflow handling in the SIMD form
            // has to match the scalar clamp.
            k.gains.wordRed = 96;
            k.gains.wordBlue = 300;  // saturating products
            hlm::DeinterleavePair(k, simd ? a.data() : b.data(), simd ? ra.data() : rb.data(),
                                  simd ? ca.data() : cb.data(), nullptr, raw.data(), w, h);
        }
        // Whole planes are compared, borders and fourth colour bytes included. The random frame is
        // the same for both runs.
        EXPECT_EQ(0, std::memcmp(a.data(), b.data(), w * h));
        EXPECT_EQ(0, std::memcmp(ca.data(), cb.data(), 4 * w * h));
        EXPECT_EQ(0, std::memcmp(ra.data(), rb.data(), w * h));
    }
}

// Averaging equal samples gives the same value, whatever the rule, phase or position, so this
// reaches the borders that the model tests leave out. 255 also shows that the rounding sum 255 +
// 255 + 1 does not wrap.
TEST(Pair, ConstantFramesStayConstant) {
    const int w = 32, h = 16;
    for (int value : {0, 77, 255}) {
        std::vector<uchar> raw(2 * w * h, static_cast<uchar>(value));
        for (bool mmx : {false, true})
            for (int alg : {0, 2})
                for (bool binned : {false, true})
                    for (bool bggr : {false, true}) {
                        Plane lg(w * h), rg(w * h), lc(4 * w * h), rc(4 * w * h);
                        KernelContext k = colourHead(alg, mmx, true, true);
                        k.bayerBGGR = bggr;
                        if (binned)
                            hlm::DeinterleavePairBinned(k, lg.data(), rg.data(), lc.data(),
                                                        rc.data(), raw.data(), w, h);
                        else
                            hlm::DeinterleavePair(k, lg.data(), rg.data(), lc.data(), rc.data(),
                                                  raw.data(), w, h);
                        // The planes have full size in both cases, but binning fills just the
                        // first quarter: 16 x 8 = 128 of 512 pixels.
                        int n = binned ? (w / 2) * (h / 2) : w * h;
                        for (int i = 0; i < n; ++i) {
                            ASSERT_EQ(lg[i], value);
                            ASSERT_EQ(rg[i], value);
                            // The fourth byte is left out, as it does not carry a colour.
                            for (int c = 0; c < 3; ++c) {
                                ASSERT_EQ(lc[4 * i + c], value);
                                ASSERT_EQ(rc[4 * i + c], value);
                            }
                        }
                    }
        // A single camera delivers one byte per pixel, so its frame is half as long as a pair's.
        std::vector<uchar> cam(w * h, static_cast<uchar>(value));
        for (int alg : {0, 2})
            for (bool inv : {false, true}) {
                Plane g(w * h), c(4 * w * h);
                KernelContext k = colourHead(alg, false, true, true);
                hlm::ConvertCameraColor(k, g.data(), c.data(), cam.data(), w, h, inv);
                for (int i = 0; i < w * h; ++i) {
                    ASSERT_EQ(g[i], value);
                    for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(c[4 * i + ch], value);
                }
            }
    }
}

TEST(Rules, EdgeTieTakesVerticalAndDifferenceClamps) {
    // A blue site (odd row, even column) whose second differences tie.
    const int w = 8, h = 8;
    std::vector<uchar> s(w * h, 100);
    int y = 3, x = 4;
    // The sample itself and those two pixels away are all 100, so both second differences are 0
    // and only the tie rule decides. Vertical gives (200 + 220) / 2 = 210, horizontal would give
    // 20.
    s[y * w + x - 1] = 10;  // left and right greens differ from above and below
    s[y * w + x + 1] = 30;
    s[(y - 1) * w + x] = 200;
    s[(y + 1) * w + x] = 220;
    std::vector<uchar> grey(w * h);
    hlm::GreenEdgeDirected(hlm::Samples{s.data(), 1, w, h}, grey.data());
    EXPECT_EQ(grey[y * w + x], 210);

    // Colour differences below 0 and above the limit saturate.
    std::vector<uchar> dark(w * h, 0), bright(w * h, 255), green0(w * h, 0), green255(w * h, 255);
    std::vector<uchar> col(4 * w * h);
    hlm::ColourDifference(hlm::Samples{dark.data(), 1, w, h}, hlm::Phase::Standard,
                          green255.data(), col.data());
    // The index is pixel (2, 2), a green site whose red neighbours lie to its left and right. Each
    // differs from green by -255, and -510 + 2 * 255 leaves 0.
    EXPECT_EQ(col[4 * (2 * w + 2) + 0], 0);  // red at a green site: 2 * 255 - 2 * 255 ... below 0
    for (auto& v : dark) v = 0;
    hlm::ColourDifference(hlm::Samples{bright.data(), 1, w, h}, hlm::Phase::Standard,
                          green0.data(), col.data());
    // Now both differences are 255 and green is 0: 510 >> 1 = 255. Pixel (3, 3) is the same case
    // for blue, which has its neighbours left and right on odd rows.
    EXPECT_EQ(col[4 * (2 * w + 2) + 0], 255);
    EXPECT_EQ(col[4 * (3 * w + 3) + 2], 255);
}

TEST(Pair, LeftOnlyColourSwitchesToFastAfterAPlainFrame) {
    const int w = 16, h = 8;
    std::vector<uchar> raw = randomBytes(2 * w * h, 9);
    // The right colour plane is passed although the context does not want it; its fill value shows
    // that the flag decides, not the pointer.
    Plane lg(w * h), rg(w * h), lc(4 * w * h), rc(4 * w * h, 0x11);
    KernelContext k = colourHead(2, true, true, false);
    hlm::DeinterleavePair(k, lg.data(), rg.data(), lc.data(), rc.data(), raw.data(), w, h);
    // The kernel changes the caller's context: after a plain frame with just the left colour
    // wanted, BEST has become FAST. A caller that keeps the context between frames therefore gets
    // another algorithm, and another path, from the second frame on.
    EXPECT_EQ(k.colorAlg, 0);
    EXPECT_TRUE(hlm::UseMmxPath(k)) << "frame 2 takes the MMX path";
    for (int i = 0; i < 4 * w * h; ++i) ASSERT_EQ(rc[i], 0x11) << "right colour untouched";
    // With both colours wanted the choice stays BEST however many frames are converted.
    KernelContext both = colourHead(2, true, true, true);
    for (int f = 0; f < 3; ++f)
        hlm::DeinterleavePair(both, lg.data(), rg.data(), lc.data(), rc.data(), raw.data(), w, h);
    EXPECT_EQ(both.colorAlg, 2);
}

TEST(Pair, BggrAtBinningOneIsThePlainStandardResult) {
    const int w = 32, h = 16;
    std::vector<uchar> raw = randomBytes(2 * w * h, 11);
    Plane a(w * h), b(w * h), ca(4 * w * h), cb(4 * w * h), ra(w * h), rb(w * h);
    // mmx is on here, but algorithm 2 sends the frame down the plain path, so it can be compared
    // with a context that has mmx off.
    KernelContext bggr = colourHead(2, true, true, false);
    bggr.bayerBGGR = true;
    KernelContext plain = colourHead(2, false, true, false);
    hlm::DeinterleavePair(bggr, a.data(), ra.data(), ca.data(), nullptr, raw.data(), w, h);
    hlm::DeinterleavePair(plain, b.data(), rb.data(), cb.data(), nullptr, raw.data(), w, h);
    // At full resolution the BGGR flag has no effect on this path: red and blue come out as in the
    // standard phase. It does matter for the binned kernels.
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), w * h));
    EXPECT_EQ(0, std::memcmp(ca.data(), cb.data(), 4 * w * h));
    EXPECT_EQ(bggr.colorAlg, 0);
}

// One 2 x 2 cell of the left imager (a b / c d), the right imager all zero.
static std::vector<uchar> pairCell(int a, int b, int c, int d) {
    std::vector<uchar> raw(2 * 2 * 2, 0);
    raw[1] = a;
    raw[3] = b;
    raw[5] = c;
    raw[7] = d;
    return raw;
}

TEST(Binned, Cells) {
    // The cell is a b / c d, and -1 in r means that no colour is expected. In the standard phase b
    // is red, c blue and a, d green; with bggr d is red, a blue and b, c green.
    struct Case {
        bool mmx, bggr, colour;
        int cell[4];
        int grey, r, g, b;
    };
    // Plain means cut off: 100 / 4 = 25. The MMX cases use 41 because 101 / 4 would still be 25,
    // while rounded averages of pairs give 15 and 36, then 26. In the last case green is (20 + 30
    // + 1) / 2 = 25 but grey stays 26, so there grey is not simply the green.
    const Case cases[] = {
        {false, false, false, {10, 20, 30, 40}, 25, -1, -1, -1},
        {false, false, true, {10, 20, 30, 40}, 25, 20, 25, 30},
        {false, true, true, {10, 20, 30, 40}, 25, 40, 25, 10},
        {true, false, false, {10, 20, 30, 41}, 26, -1, -1, -1},
        {true, false, true, {10, 20, 30, 41}, 26, 20, 26, 30},
        {true, true, true, {10, 20, 30, 41}, 26, 41, 25, 10},
    };
    for (const Case& c : cases) {
        auto raw = pairCell(c.cell[0], c.cell[1], c.cell[2], c.cell[3]);
        Plane lg(1), rg(1), lc(4, 0x77), rc(4, 0x77);
        // The algorithm is BEST throughout, yet the mmx cases expect MMX rounding: when binning,
        // BEST does not force the plain path as it does at full resolution.
        KernelContext k = colourHead(2, c.mmx, c.colour, false);
        k.bayerBGGR = c.bggr;
        // The size passed is that of the raw frame, 2 x 2, which gives one output pixel.
        hlm::DeinterleavePairBinned(k, lg.data(), rg.data(), lc.data(), rc.data(), raw.data(), 2, 2);
        EXPECT_EQ(lg[0], c.grey);
        if (c.r >= 0) {
            EXPECT_EQ(lc[0], c.r);
            EXPECT_EQ(lc[1], c.g);
            EXPECT_EQ(lc[2], c.b);
            // The plane was filled with 0x77, so this 0 was written by the kernel. Without colour
            // the plane keeps 0x77.
            EXPECT_EQ(lc[3], 0);
        } else {
            EXPECT_EQ(lc[0], 0x77);
        }
        EXPECT_EQ(rc[0], 0x77) << "no right colour";
        EXPECT_TRUE(lg.canaryIntact() && lc.canaryIntact());
    }
}

TEST(CameraPair, BinnedCellsAndGains) {
    std::vector<uchar> cell = {10, 20, 30, 50};  // a b / c d
    Plane g(1), c(4);
    KernelContext k;
    k.colorCapable = true;
    // Unlike DeinterleavePairBinned, the camera kernels take the output size: 1 x 1 here reads a 2
    // x 2 cell. Grey is the mean of all four samples, 110 / 4 = 27.
    hlm::BinCameraGrey(k, g.data(), cell.data(), 1, 1);
    EXPECT_EQ(g[0], 27);
    hlm::BinCameraColor(k, g.data(), c.data(), cell.data(), 1, 1, false);
    // Making colour also changes grey: it is now the mean of the greens, (10 + 50) / 2 = 30,
    // instead of 27.
    EXPECT_EQ(g[0], 30);
    EXPECT_EQ(c[0], 20);
    EXPECT_EQ(c[1], 30);
    EXPECT_EQ(c[2], 30);
    hlm::BinCameraColor(k, g.data(), c.data(), cell.data(), 1, 1, true);
    // The inverted phase exchanges the roles of b and c; the greens a and d stay where they are.
    EXPECT_EQ(c[0], 30);
    EXPECT_EQ(c[2], 20);
    std::vector<uchar> red200 = {0, 200, 0, 0}, red100 = {0, 100, 0, 0};
    k.gains.factorRed = hlm::gainFactor(1.5);
    hlm::BinCameraColor(k, g.data(), c.data(), red200.data(), 1, 1, false);
    // 200 * 384 >> 8 = 300 saturates at 255; below, 100 * 281 >> 8 = 109.
    EXPECT_EQ(c[0], 255);
    k.gains.factorRed = hlm::gainFactor(1.1);
    hlm::BinCameraColor(k, g.data(), c.data(), red100.data(), 1, 1, false);
    EXPECT_EQ(c[0], 109);
}

TEST(CameraPair, FastAppliesGainsBestIgnoresThem) {
    const int w = 24, h = 16;
    std::vector<uchar> raw = randomBytes(w * h, 13);
    model::Img I = imagerOf(raw, 1, 0, w, h);
    for (bool inv : {false, true}) {
        Plane g(w * h), c(4 * w * h, 0x5A);
        // mmx is on, but the expected values are those of the plain rules: single-camera colour
        // conversion does not take the MMX path.
        KernelContext k = colourHead(0, true, true, false);
        k.gains.factorRed = 300;
        k.gains.factorBlue = 180;
        hlm::ConvertCameraColor(k, g.data(), c.data(), raw.data(), w, h, inv);
        // One pixel of margin is enough, because the FAST rules read direct neighbours only.
        for (int y = 1; y < h - 1; ++y)
            for (int x = 1; x < w - 1; ++x) {
                size_t i = static_cast<size_t>(y) * w + x;
                ASSERT_EQ(g[i], model::fourGreen(I, y, x));
                ASSERT_EQ(c[4 * i + 0], model::bilinear(I, y, x, 0, 300, inv)) << inv << y << x;
                ASSERT_EQ(c[4 * i + 2], model::bilinear(I, y, x, 2, 180, inv)) << inv << y << x;
                ASSERT_EQ(c[4 * i + 1], g[i]);
                // FAST clears the fourth byte except in the last two pixels of odd rows. Inside
                // this loop that exempts column w - 2; column w - 1 is checked separately below.
                bool keptEnd = (y % 2 == 1) && x >= w - 2;
                if (!keptEnd) {
                    ASSERT_EQ(c[4 * i + 3], 0);
                }
            }
        // The last two pixels of odd rows keep their fourth byte.
        EXPECT_EQ(c[4 * (static_cast<size_t>(1) * w + w - 1) + 3], 0x5A);
        // Inverted: the red sample on an odd row, column 0, takes the red factor.
        if (inv) {
            // Pixel (1, 0) lies on the border that the loop skips. It must still get the red gain,
            // not the blue one its position would have in the standard phase.
            EXPECT_EQ(c[4 * (static_cast<size_t>(1) * w) + 0], hlm::scaleByFactor(raw[w], 300));
        }
    }
    Plane g1(w * h), c1(4 * w * h), g2(w * h), c2(4 * w * h);
    // Algorithms 1 and 2 must give identical planes for a camera. One has default gains and the
    // other a red factor of 400, so equality also shows that the gains are not applied.
    KernelContext a = colourHead(1, false, true, false), b = colourHead(2, false, true, false);
    b.gains.factorRed = 400;  // BEST has no gains
    hlm::ConvertCameraColor(a, g1.data(), c1.data(), raw.data(), w, h, false);
    hlm::ConvertCameraColor(b, g2.data(), c2.data(), raw.data(), w, h, false);
    EXPECT_EQ(0, std::memcmp(g1.data(), g2.data(), w * h));
    EXPECT_EQ(0, std::memcmp(c1.data(), c2.data(), 4 * w * h));
}

TEST(CameraPair, GreyKernels) {
    const int w = 16, h = 8;
    std::vector<uchar> raw = randomBytes(w * h, 17);
    model::Img I = imagerOf(raw, 1, 0, w, h);
    Plane g(w * h);
    // A default context has no colour, and its frame is copied as it is.
    KernelContext mono;
    hlm::ConvertCameraGrey(mono, g.data(), raw.data(), w, h);
    EXPECT_EQ(0, std::memcmp(g.data(), raw.data(), w * h));
    KernelContext fast = colourHead(0, false, false, false);
    hlm::ConvertCameraGrey(fast, g.data(), raw.data(), w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 1; x < w - 1; ++x) {
            // Grey alone uses the two horizontal greens, unlike the mean of four that colour
            // conversion gives with FAST. No row above or below is read, so the first and last
            // rows can be checked and just the outer columns are left out.
            int e = model::green(y, x) ? I.s(y, x) : (I.s(y, x - 1) + I.s(y, x + 1)) / 2;
            ASSERT_EQ(g[y * w + x], e);
        }
}

TEST(DeviceImage, EqualsTheLeftImagerOfAPair) {
    const int w = 32, h = 16;
    std::vector<uchar> raw = randomBytes(2 * w * h, 19);
    for (bool mmx : {false, true})
        for (int alg : {0, 2}) {
            Plane lg(w * h), rg(w * h), lc(4 * w * h), dg(w * h), dc(4 * w * h), scratch(w * h);
            KernelContext kp = colourHead(alg, mmx, true, false);
            // Copied before the first call, because DeinterleavePair may change colorAlg and both
            // kernels have to start from the same choice.
            KernelContext kd = kp;
            hlm::DeinterleavePair(kp, lg.data(), rg.data(), lc.data(), nullptr, raw.data(), w, h);
            std::vector<uchar> other = raw;
            // The even bytes hold disparity in a device frame. Flipping bits in each of them makes
            // a kernel that reads the wrong byte give a different image.
            for (int i = 0; i < w * h; ++i) other[2 * i] ^= 0x5C;  // disparity bytes only
            hlm::ConvertDeviceImage(kd, dg.data(), scratch.data(), dc.data(), other.data(), w, h);
            EXPECT_EQ(0, std::memcmp(lg.data(), dg.data(), w * h)) << mmx << alg;
            EXPECT_EQ(0, std::memcmp(lc.data(), dc.data(), 4 * w * h)) << mmx << alg;
            EXPECT_EQ(kd.colorAlg, kp.colorAlg);
            // The plain path with left colour leaves algorithm 0. The remaining case, MMX with
            // FAST, started at 0, so its value says nothing about the switch.
            if (!mmx || alg == 2) {
                EXPECT_EQ(kd.colorAlg, 0);
            }
            EXPECT_TRUE(dg.canaryIntact() && dc.canaryIntact() && scratch.canaryIntact());
        }
}

// Odd and tiny sizes: nothing is written past any plane.
TEST(Canaries, EveryKernelStaysInsideItsPlanes) {
    // The sizes include odd widths and heights, a single pixel, and frames too small for rules
    // that look two samples away.
    for (auto [w, h] : {std::pair{100, 75}, std::pair{13, 7}, std::pair{1, 1}, std::pair{8, 8},
                        std::pair{2, 3}, std::pair{33, 2}}) {
        std::vector<uchar> raw = randomBytes(2 * static_cast<size_t>(w) * h + 1, w * h);
        for (bool mmx : {false, true})
            for (int alg : {0, 2})
                for (bool capable : {false, true}) {
                    KernelContext k = colourHead(alg, mmx, capable, capable);
                    k.colorCapable = capable;
                    Plane lg(w * h), rg(w * h), lc(4 * w * h), rc(4 * w * h);
                    hlm::DeinterleavePair(k, lg.data(), rg.data(), lc.data(), rc.data(),
                                          raw.data(), w, h);
                    ASSERT_TRUE(lg.canaryIntact() && rg.canaryIntact() && lc.canaryIntact() &&
                                rc.canaryIntact())
                        << w << "x" << h;
                    // Odd sizes lose their last column or row: 13 x 7 becomes 6 x 3. A 1 x 1 frame
                    // becomes 0 x 0, where nothing at all may be written.
                    int ow = w / 2, oh = h / 2;
                    Plane bg(ow * oh), bgr(ow * oh), bc(4 * ow * oh), bcr(4 * ow * oh);
                    // Set again so that the binned kernels run with the algorithm under test,
                    // whatever the previous call left in the context.
                    k.colorAlg = alg;
                    hlm::DeinterleavePairBinned(k, bg.data(), bgr.data(), bc.data(), bcr.data(),
                                                raw.data(), w, h);
                    ASSERT_TRUE(bg.canaryIntact() && bgr.canaryIntact() && bc.canaryIntact() &&
                                bcr.canaryIntact());
                    Plane cg(w * h), cc(4 * w * h), s(w * h);
                    hlm::ConvertCameraColor(k, cg.data(), cc.data(), raw.data(), w, h, true);
                    hlm::ConvertCameraGrey(k, cg.data(), raw.data(), w, h);
                    hlm::ConvertDeviceImage(k, cg.data(), s.data(), cc.data(), raw.data(), w, h);
                    ASSERT_TRUE(cg.canaryIntact() && cc.canaryIntact() && s.canaryIntact());
                    // The camera binning kernels are given the output size and read twice that in
                    // each direction, hence four samples per output pixel.
                    std::vector<uchar> big(4 * static_cast<size_t>(w) * h);
                    hlm::BinCameraColor(k, cg.data(), cc.data(), big.data(), w, h, false);
                    hlm::BinCameraGrey(k, cg.data(), big.data(), w, h);
                    ASSERT_TRUE(cg.canaryIntact() && cc.canaryIntact());
                }
    }
}

TEST(Binned, SimdAndScalarMmxAgree) {
    // 66 raw pixels give 33 output pixels, an odd count that leaves a remainder for any vector
    // width; 2 x 2 is a single cell.
    for (auto [w, h] : {std::pair{1280, 8}, std::pair{96, 6}, std::pair{66, 4}, std::pair{2, 2}}) {
        std::vector<uchar> raw = randomBytes(2 * static_cast<size_t>(w) * h, w * 3 + h);
        const int ow = w / 2, oh = h / 2;
        for (bool bggr : {false, true})
            for (uint16_t word : {64, 96, 300}) {
                // Index 0 holds the scalar result and index 1 the SIMD result, each in its own
                // planes so that they can be compared whole.
                Plane g[2] = {Plane(ow * oh), Plane(ow * oh)}, gr[2] = {Plane(ow * oh), Plane(ow * oh)};
                Plane c[2] = {Plane(4 * ow * oh), Plane(4 * ow * oh)}, cr[2] = {Plane(4 * ow * oh), Plane(4 * ow * oh)};
                for (int simd = 0; simd < 2; ++simd) {
                    KernelContext k = colourHead(0, true, true, true);
                    k.simd = simd;
                    k.bayerBGGR = bggr;
                    k.gains.wordRed = word;
                    k.gains.wordBlue = 50;
                    hlm::DeinterleavePairBinned(k, g[simd].data(), gr[simd].data(), c[simd].data(),
                                                cr[simd].data(), raw.data(), w, h);
                    ASSERT_TRUE(g[simd].canaryIntact() && c[simd].canaryIntact() &&
                                gr[simd].canaryIntact() && cr[simd].canaryIntact());
                }
                EXPECT_EQ(0, std::memcmp(g[0].data(), g[1].data(), ow * oh)) << w;
                EXPECT_EQ(0, std::memcmp(gr[0].data(), gr[1].data(), ow * oh)) << w;
                EXPECT_EQ(0, std::memcmp(c[0].data(), c[1].data(), 4 * ow * oh)) << w;
                EXPECT_EQ(0, std::memcmp(cr[0].data(), cr[1].data(), 4 * ow * oh)) << w;
            }
    }
}

TEST(CameraPair, BestMatchesTheModelInBothPhases) {
    const int w = 30, h = 20;
    std::vector<uchar> raw = randomBytes(w * h, 23);
    model::Img I = imagerOf(raw, 1, 0, w, h);
    auto edge = [&](int y, int x) { return model::edgeGreen(I, y, x); };
    for (bool inv : {false, true}) {
        Plane g(w * h), c(4 * w * h, 0x3C);
        KernelContext k = colourHead(2, false, true, false);
        hlm::ConvertCameraColor(k, g.data(), c.data(), raw.data(), w, h, inv);
        // The same margin of 3 as for a pair: one pixel to the neighbouring green and two more for
        // the samples that its edge test reads.
        for (int y = 3; y < h - 3; ++y)
            for (int x = 3; x < w - 3; ++x) {
                size_t i = static_cast<size_t>(y) * w + x;
                // The green does not depend on the phase, because turning the pattern exchanges
                // red and blue sites and leaves the green ones in place. The same model green
                // therefore serves both passes.
                ASSERT_EQ(g[i], edge(y, x));
                ASSERT_EQ(c[4 * i + 0], model::colourDiff(I, edge, y, x, 0, inv)) << inv << y << x;
                ASSERT_EQ(c[4 * i + 1], g[i]);
                ASSERT_EQ(c[4 * i + 2], model::colourDiff(I, edge, y, x, 2, inv)) << inv << y << x;
                ASSERT_EQ(c[4 * i + 3], 0x3C) << "BEST leaves the fourth byte";
            }
    }
}
