// The library's pure kernels: description parser, format table, flash text
// packing, scaling, auto exposure, bad-pixel repair and host conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bus_parse.h"
#include "flash_text.h"
#include "format_table.h"
#include "host_kernels.h"
#include "settings_math.h"

using namespace dcam;

// --- node descriptions ---------------------------------------------------------

TEST(NodeDescription, ParsesTheMakersDescriptions) {
    struct Case {
        const char* text;
        bool accept;
        const char* model;
        const char* chip;
    } cases[] = {
        {"OSTREL MHLM2 (0123456789ABCDEF)", true, "MHLM2", "EFCDAB8967452301"},
        {"ostrel mhlm2-c (0123456789ABCDEF)", true, "MHLM2-C", "EFCDAB8967452301"},
        {"Ostrel MHLM2 (0123456789ABCDEF)", false, nullptr, nullptr},  // mixed case is not the vendor
        {"XX OSTREL MHLM2 (0123456789ABCDEF)", true, "MHLM2", "EFCDAB8967452301"},
        // vendor word glued to a longer word: the model follows the next blank
        {"OSTRELDESIGN STH (0123456789ABCDEF)", true, "STH", "EFCDAB8967452301"},
        // a long model word is cut at 20 and cannot shift the chip id
        {"OSTREL ABCDEFGHIJKLMNOPQRSTUVWXYZ (0123456789ABCDEF)", true, "ABCDEFGHIJKLMNOPQRST",
         "EFCDAB8967452301"},
        {"OSTREL M (0123456789ABCDE)", true, "M", "DEBC9A7867452301"},
        {"OSTREL M (0123456789ABCD)", true, "M", "CDAB896767452301"},
        {"OSTREL M (0123456789ABC)", true, "M", "BC9A785667452301"},
    };
    for (const Case& c : cases) {
        NodeIdentity id;
        const bool ok = ParseNodeDescription(c.text, std::strlen(c.text) + 1, false, &id);
        ASSERT_EQ(ok, c.accept) << c.text;
        if (!ok) continue;
        EXPECT_EQ(id.model, c.model) << c.text;
        EXPECT_EQ(id.chipId, c.chip) << c.text;
        EXPECT_EQ(id.name, std::string("Ostrel Design ") + c.model + " #" + c.chip);
    }
}

TEST(NodeDescription, ChipIdTransformOverlapsForShortIds) {
    // 16 digits: the byte order of the 8-byte number is reversed.
    EXPECT_EQ(ChipIdFromText("0123456789ABCDEF", 16), "EFCDAB8967452301");
    // 14 digits: the first and last 8 characters overlap by two.
    EXPECT_EQ(ChipIdFromText("0123456789ABCD", 14), "CDAB896767452301");
}

TEST(NodeDescription, VendorPositionBound) {
    // Found at L-11, not at L-10.
    std::string at11 = "abcdOSTREL 12345";  // L = 16, vendor at 4 = L - 12
    EXPECT_EQ(FindVendor(at11.c_str(), at11.size()), 4);
    std::string atL11 = "abcdeOSTREL 1234";  // vendor at 5 = L - 11
    EXPECT_EQ(FindVendor(atL11.c_str(), atL11.size()), 5);
    std::string atL10 = "abcdefOSTREL 123";  // vendor at 6 = L - 10
    EXPECT_EQ(FindVendor(atL10.c_str(), atL10.size()), -1);
}

TEST(NodeDescription, RejectsMalformedTextWithoutReadingPastIt) {
    const char* bad[] = {
        "",
        "OSTREL M",                       // 8 characters
        "OSTREL MHL",                     // 10 characters
        "OSTREL MHLM2",                   // no chip id
        "OSTREL MHLM2 0123456789ABCDEF",  // no parentheses
        "OSTREL MHLM2 (0123456789ABCDEF",  // no closing parenthesis
        "OSTREL MHLM2 (0123456789AB)",    // 12 digits
        "OSTREL MHLM2 (0123456789ABCDEF0)",  // 17 digits
        "OSTREL MHLM2 (0123456789ABCDEG)",   // not hex
        "OSTRELXXXXXXXXXXXXXXXXXX (0123456789ABCDEF)",  // no blank within 10
        "OSTREL ",
        "OSTREL           ",
    };
    for (const char* t : bad) {
        // Exact-size heap copies let ASan see any read past the text.
        std::vector<char> copy(t, t + std::strlen(t) + 1);
        NodeIdentity id;
        EXPECT_FALSE(ParseNodeDescription(copy.data(), copy.size(), false, &id)) << t;
    }
    // 1023 characters of vendor words and no chip id.
    std::string longText;
    while (longText.size() < 1023) longText += "OSTREL ";
    longText.resize(1023);
    std::vector<char> copy(longText.begin(), longText.end());
    copy.push_back('\0');
    NodeIdentity id;
    EXPECT_FALSE(ParseNodeDescription(copy.data(), copy.size(), false, &id));
    // An unterminated buffer is bounded by its size.
    std::vector<char> raw(40, 'O');
    EXPECT_FALSE(ParseNodeDescription(raw.data(), raw.size(), true, &id));
}

TEST(NodeDescription, AcceptAllTakesAnyVendor) {
    const char* t = "FOOBAR CAM9 (0011223344556677)";
    NodeIdentity id;
    EXPECT_FALSE(ParseNodeDescription(t, std::strlen(t) + 1, false, &id));
    ASSERT_TRUE(ParseNodeDescription(t, std::strlen(t) + 1, true, &id));
    EXPECT_EQ(id.model, "CAM9");
    EXPECT_EQ(id.chipId, "7766554433221100");
}

// --- formats -----------------------------------------------------------------------

TEST(FormatTable, ModesAndBytes) {
    struct Case {
        dISIZE size;
        dITYPE type;
        dISPEED speed;
        bool raw, makerColour;
        FormatError err;
        int format, mode, rate, bpp;
        uint32_t frameBytes;
    } cases[] = {
        {dISIZE_640x480, dITYPE_RAW, dISPEED_30, true, true, FORMAT_OK, 0, 5, 4, 1, 640 * 480},
        {dISIZE_1280x960, dITYPE_RAW, dISPEED_15, true, false, FORMAT_OK, 2, 2, 3, 1, 1280 * 960},
        {dISIZE_1024x768, dITYPE_MONO, dISPEED_7_5, false, false, FORMAT_OK, 1, 5, 2, 1, 1024 * 768},
        {dISIZE_640x480, dITYPE_COLOR, dISPEED_60, false, true, FORMAT_OK, 0, 5, 5, 1, 640 * 480},
        {dISIZE_1280x960, dITYPE_COLOR, dISPEED_3_75, false, true, FORMAT_OK, 2, 2, 1, 1, 1280 * 960},
        {dISIZE_640x480, dITYPE_COLOR, dISPEED_15, true, false, FORMAT_OK, 0, 4, 3, 3, 640 * 480 * 3},
        {dISIZE_640x480, dITYPE_COLOR, dISPEED_30, false, false, FORMAT_OK, 0, 2, 4, 2, 640 * 480 * 3 / 2},
        {dISIZE_640x480, dITYPE_COLOR, dISPEED_15, false, false, FORMAT_OK, 0, 4, 3, 3, 640 * 480 * 3},
        {dISIZE_320x240, dITYPE_COLOR, dISPEED_15, false, false, FORMAT_OK, 0, 1, 3, 2, 320 * 240 * 2},
        {dISIZE_1280x960, dITYPE_YUV422, dISPEED_15, false, false, FORMAT_OK, 2, 0, 3, 2, 1280 * 960 * 2},
        {dISIZE_640x480, dITYPE_YUV411, dISPEED_30, false, false, FORMAT_OK, 0, 2, 4, 2, 640 * 480 * 3 / 2},
        {dISIZE_320x240, dITYPE_MONO, dISPEED_30, false, false, FORMAT_OK, 0, 1, 4, 2, 320 * 240 * 2},
        {dISIZE_512x384, dITYPE_RAW, dISPEED_30, true, true, FORMAT_BAD_SIZE, 0, 0, 0, 0, 0},
        {static_cast<dISIZE>(2), dITYPE_RAW, dISPEED_30, true, true, FORMAT_BAD_SIZE, 0, 0, 0, 0, 0},
        {dISIZE_320x240, dITYPE_RAW, dISPEED_30, true, true, FORMAT_BAD_TYPE, 0, 0, 0, 0, 0},
        {dISIZE_1024x768, dITYPE_YUV422, dISPEED_30, false, false, FORMAT_BAD_TYPE, 0, 0, 0, 0, 0},
        {dISIZE_320x240, dITYPE_MONO, dISPEED_30, true, false, FORMAT_BAD_TYPE, 0, 0, 0, 0, 0},
        {dISIZE_1024x768, dITYPE_COLOR, dISPEED_30, false, false, FORMAT_BAD_TYPE, 0, 0, 0, 0, 0},
        {dISIZE_640x480, dITYPE_RAW, static_cast<dISPEED>(3), true, true, FORMAT_BAD_SPEED, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        FormatChoice f;
        const FormatError e = ChooseFormat(c.size, c.type, c.speed, c.raw, c.makerColour, &f);
        SCOPED_TRACE(testing::Message() << "size " << c.size << " type " << c.type << " speed " << c.speed);
        ASSERT_EQ(e, c.err);
        if (e != FORMAT_OK) continue;
        EXPECT_EQ(f.iidcFormat, c.format);
        EXPECT_EQ(f.iidcMode, c.mode);
        EXPECT_EQ(f.iidcRate, c.rate);
        EXPECT_EQ(f.bytesPerPixel, c.bpp);
        EXPECT_EQ(f.frameBytes, c.frameBytes);
    }
}

TEST(Scaling, PercentAndExposure) {
    EXPECT_EQ(scaleExposure(100, 511), 387);
    EXPECT_EQ(scaleExposure(20, 511), 20);
    EXPECT_EQ(scaleExposure(30, 511), 30);
    EXPECT_EQ(scaleExposure(31, 511), 35);
    EXPECT_EQ(scaleExposure(50, 100), 50);
    EXPECT_EQ(scalePercent(14, 255), 35);
    EXPECT_DOUBLE_EQ(hostGain(50), 1.0);
    EXPECT_DOUBLE_EQ(hostGain(100), 1.4);
    EXPECT_DOUBLE_EQ(hostGain(0), 0.6);
}

// --- flash text ---------------------------------------------------------------------

TEST(FlashText, PackedImage) {
    uint32_t q[1024];
    const unsigned char t5[] = {'a', 'b', 'c', 'd', 0xE9};
    ASSERT_EQ(PackText(t5, 5, q, 1024), 3);
    EXPECT_EQ(q[0], 0x61626364u);
    EXPECT_EQ(q[1], 0xE9000000u);
    EXPECT_EQ(q[2], 0u);
    ASSERT_EQ(PackText(t5, 4, q, 1024), 3);  // a multiple of 4: two zero quadlets
    EXPECT_EQ(q[1], 0u);
    EXPECT_EQ(q[2], 0u);
    ASSERT_EQ(PackText(t5, 1, q, 1024), 2);
    EXPECT_EQ(q[0], 0x61000000u);
    std::vector<unsigned char> big(4095, 'x');
    EXPECT_EQ(PackText(big.data(), 4095, q, 1024), 1024);  // the closing zero falls outside
    EXPECT_EQ(q[1023], 0x78787800u);
    char out[4];
    UnpackQuadlet(0x41FF0042u, out);
    EXPECT_EQ(static_cast<unsigned char>(out[1]), 0xFF);
    EXPECT_EQ(out[3], 'B');
}

// --- auto exposure ----------------------------------------------------------------------

TEST(AutoExposure, StepTable) {
    const int w = 64, h = 64;
    std::vector<uint8_t> f(w * h);
    AeParams p;
    auto eval = [&](uint8_t v, int b = 1) {
        std::fill(f.begin(), f.end(), v);
        return AeEvaluate(f.data(), w / b, h, b, p);
    };
    EXPECT_EQ(eval(0), 5);     // all dark: brighten by the largest step
    EXPECT_EQ(eval(255), -1);  // all bright: the smallest step, as tuned
    EXPECT_EQ(eval(100), 0);   // neither
    // Mixed: half the samples dark, half bright.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f[y * w + x] = (x / 8) % 2 ? 255 : 0;
    // bright 0.5 against dark 0.5 x 2/3 - 0.02: darken by one step
    EXPECT_EQ(AeEvaluate(f.data(), w, h, 1, p), -1);
    p.deadBand = 0.2;  // a wide dead band absorbs the difference
    EXPECT_EQ(AeEvaluate(f.data(), w, h, 1, p), 0);
}

TEST(AutoExposure, SamplesEveryEighthPixelAndRow) {
    const int w = 64, h = 64;
    std::vector<uint8_t> f(w * h, 100);
    // Dark pixels only where the sampler never looks.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (y % 8 || x % 8) f[y * w + x] = 0;
    EXPECT_EQ(AeEvaluate(f.data(), w, h, 1, AeParams()), 0);
    // Two bytes a pixel: samples at byte offsets 0, 16, 32 ... of each row.
    std::vector<uint8_t> g(w * 2 * h, 0);
    for (int y = 0; y < h; y += 8)
        for (int x = 0; x < w * 2; x += 16) g[y * w * 2 + x] = 255;
    EXPECT_LT(AeEvaluate(g.data(), w, h, 2, AeParams()), 0);
}

// --- bad pixels ---------------------------------------------------------------------------

TEST(BadPixels, DistanceAndBounds) {
    EXPECT_EQ(BadPixelDistance(0x00), 1);
    EXPECT_EQ(BadPixelDistance(0x01), 2);
    EXPECT_EQ(BadPixelDistance(0x10), 2);
    EXPECT_EQ(BadPixelDistance(0x11), 4);
    std::vector<uint8_t> f(16);
    for (int i = 0; i < 16; ++i) f[i] = static_cast<uint8_t>(i * 10);
    const uint32_t offs[] = {0, 1, 5, 14, 15, 1000};
    std::vector<uint8_t> g = f;
    RepairBadPixels(g.data(), g.size(), offs, 6, 2);
    EXPECT_EQ(g[0], f[0]);    // p - d outside
    EXPECT_EQ(g[1], f[1]);
    EXPECT_EQ(g[5], (30 + 70) / 2);
    EXPECT_EQ(g[14], f[14]);  // p + d outside
    EXPECT_EQ(g[15], f[15]);
}

// --- host conversions -------------------------------------------------------------------------

namespace {
// 6 x 6 mosaic: green 100 everywhere it sits; channel 0 samples 200, channel 2 samples 50.
std::vector<uint8_t> Mosaic(bool inverted) {
    std::vector<uint8_t> m(36);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool green = (y % 2) == (x % 2);
            int v = 100;
            if (!green) {
                bool ch0 = (y % 2) == 0;
                if (inverted) ch0 = !ch0;
                v = ch0 ? 200 : 50;
            }
            m[y * 6 + x] = static_cast<uint8_t>(v);
        }
    return m;
}
}  // namespace

TEST(HostConversion, BilinearFlatColourWithGains) {
    for (bool inverted : {false, true}) {
        std::vector<uint8_t> m = Mosaic(inverted), rgb(36 * 3);
        BayerParams p;
        p.inverted = inverted;
        BayerToRgbBilinear(m.data(), 6, 6, p, rgb.data());
        for (int i = 0; i < 36; ++i) {
            EXPECT_EQ(rgb[i * 3], 200) << i;
            EXPECT_EQ(rgb[i * 3 + 1], 100) << i;
            EXPECT_EQ(rgb[i * 3 + 2], 50) << i;
        }
        p.gain0 = GainFixed(1.4);  // 200 * 358 = 71600: capped at 0xFF00 -> 255
        p.gain2 = GainFixed(0.6);  // 50 * 153 >> 8 = 29
        BayerToRgbBilinear(m.data(), 6, 6, p, rgb.data());
        EXPECT_EQ(rgb[7 * 3], 255);
        EXPECT_EQ(rgb[7 * 3 + 2], 29);
        p.gain0 = GainFixed(-0.5);  // a negative gain gives 0, never a wrapped byte
        BayerToRgbBilinear(m.data(), 6, 6, p, rgb.data());
        EXPECT_EQ(rgb[7 * 3], 0);
    }
}

TEST(HostConversion, EdgeDirectedPrefersVerticalOnTie) {
    // Flat mosaic: both second differences are 0, green comes from the rows
    // above and below.
    std::vector<uint8_t> m = Mosaic(false), rgb(36 * 3);
    // Channel-0 site (2, 3) is odd column of an even row? (x=3, y=2) is channel 0.
    m[1 * 6 + 3] = 120;  // above
    m[3 * 6 + 3] = 80;   // below
    BayerToRgbEdge(m.data(), 6, 6, BayerParams(), rgb.data());
    EXPECT_EQ(rgb[(2 * 6 + 3) * 3 + 1], 100);  // (120 + 80) / 2 vertically
    EXPECT_EQ(rgb[(2 * 6 + 3) * 3 + 0], 200);
}

TEST(HostConversion, GreyPlanes) {
    std::vector<uint8_t> m = Mosaic(false), grey(36);
    BayerToGrey(m.data(), 6, 6, grey.data());
    for (uint8_t g : grey) EXPECT_EQ(g, 100);
    std::vector<uint8_t> yuv(2 * 4 * 2);
    for (size_t i = 0; i < yuv.size(); ++i) yuv[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> y(8);
    YuvToGrey(yuv.data(), 4, 2, y.data());
    for (int k = 0; k < 8; ++k) EXPECT_EQ(y[k], 2 * k + 1);
}

// --- pairing ---------------------------------------------------------------------------------

#include "pairing.h"

TEST(Pairing, DecisionTable) {
    struct Case {
        uint32_t tick, pending;
        PairStep step;
    } cases[] = {
        {1000, 1000, PairStep::Matched},
        {1012, 1000, PairStep::Matched},
        {988, 1000, PairStep::Matched},
        {1013, 1000, PairStep::FetchPartner},  // partner's frame is older: fetch on the partner
        {987, 1000, PairStep::FetchAgain},     // this frame is older
        {1000, 0, PairStep::FetchPartner},     // nothing pending on the partner
        {5, 0xFFFFFFF8u, PairStep::FetchPartner},  // 13 apart across the 32-bit wrap, and newer
        {3, 0xFFFFFFF8u, PairStep::Matched},   // 11 apart across the wrap
        {0xFFFFFFF0u, 20, PairStep::FetchAgain},  // before the wrap is older
        {6, 0, PairStep::FetchPartner},        // small ticks never underflow the window
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecidePair(c.tick, c.pending, 12), c.step) << c.tick << " vs " << c.pending;
}

TEST(HostConversion, BilinearInteriorMatchesTheReferenceRule) {
    // A random mosaic: every interior pixel follows the neighbour rule of its site.
    const int w = 10, h = 8;
    std::vector<uint8_t> m(w * h), rgb(w * h * 3);
    uint32_t r = 12345;
    for (uint8_t& v : m) v = static_cast<uint8_t>((r = r * 1103515245u + 12345u) >> 24);
    BayerParams p;
    p.gain0 = 300;
    p.gain2 = 180;
    BayerToRgbBilinear(m.data(), w, h, p, rgb.data());
    auto g0 = [&](int v) { return std::min(v * 300, 0xFF00) >> 8; };
    auto g2 = [&](int v) { return std::min(v * 180, 0xFF00) >> 8; };
    auto at = [&](int x, int y) { return int(m[y * w + x]); };
    // (3, 2): even row, odd column: channel 0
    const uint8_t* o = &rgb[(2 * w + 3) * 3];
    EXPECT_EQ(o[0], g0(at(3, 2)));
    EXPECT_EQ(o[1], (at(2, 2) + at(4, 2) + at(3, 1) + at(3, 3)) >> 2);
    EXPECT_EQ(o[2], (g2(at(2, 1)) + g2(at(4, 1)) + g2(at(2, 3)) + g2(at(4, 3))) >> 2);
    // (4, 2): green on a channel-0 row
    o = &rgb[(2 * w + 4) * 3];
    EXPECT_EQ(o[1], at(4, 2));
    EXPECT_EQ(o[0], (g0(at(3, 2)) + g0(at(5, 2))) >> 1);
    EXPECT_EQ(o[2], (g2(at(4, 1)) + g2(at(4, 3))) >> 1);
    // (4, 3): odd row, even column: channel 2
    o = &rgb[(3 * w + 4) * 3];
    EXPECT_EQ(o[2], g2(at(4, 3)));
}

TEST(AutoExposure, StepApplication) {
    struct Case {
        int step, exposurePct, gainPct;
        bool exposureAuto, gainAuto;
        AeAction action;
        int wantExposure, wantGain;
    } cases[] = {
        {5, 100, 10, true, true, AE_GAIN, 100, 15},       // full exposure: the gain rises
        {5, 100, 98, true, true, AE_GAIN, 100, 100},
        {5, 100, 100, true, true, AE_NONE, 100, 100},
        {5, 100, 10, true, false, AE_NONE, 100, 10},
        {5, 50, 10, true, true, AE_EXPOSURE, 55, 10},
        {5, 98, 10, true, true, AE_EXPOSURE, 100, 10},
        {5, 50, 10, false, true, AE_GAIN, 50, 15},        // manual exposure: gain
        {5, 50, 10, false, false, AE_NONE, 50, 10},
        {-1, 100, 10, true, true, AE_GAIN, 100, 9},       // darken: gain first
        {-5, 100, 3, true, true, AE_GAIN, 100, 0},
        {-5, 100, 0, true, true, AE_EXPOSURE, 95, 0},
        {-5, 3, 0, true, true, AE_EXPOSURE, 1, 0},
        {-5, 1, 0, true, true, AE_NONE, 1, 0},
        {-5, 50, 10, true, false, AE_EXPOSURE, 45, 10},
        {-5, 50, 10, false, false, AE_NONE, 50, 10},
        {0, 50, 10, true, true, AE_NONE, 50, 10},
    };
    for (const Case& c : cases) {
        AeState s;
        s.exposurePct = c.exposurePct;
        s.gainPct = c.gainPct;
        s.exposureAuto = c.exposureAuto;
        s.gainAuto = c.gainAuto;
        SCOPED_TRACE(testing::Message() << c.step << " " << c.exposurePct << " " << c.gainPct);
        EXPECT_EQ(AeApply(c.step, &s), c.action);
        EXPECT_EQ(s.exposurePct, c.wantExposure);
        EXPECT_EQ(s.gainPct, c.wantGain);
    }
}
