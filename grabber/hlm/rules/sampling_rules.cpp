/*
 * Turns a wanted output size into sampling settings and a camera format. DeriveSampling gets
 * binning and decimation from a frame divisor and the output width, and ChooseCameraFormat looks
 * these up, with the full size, in one of two tables split at an imager width of 640. A table is
 * read from the top and the first matching row decides, so specific rows must stand before the
 * catch-all rows of the same size. The other functions translate between plain numbers and the
 * camera library's enumerations. No state is kept between calls.
 */
#include "sampling_rules.h"

namespace hlm {

// The outputs are written only through set, so a false return leaves them as they were. Widths are
// tested from the largest down and fall into bands: 512 on a 1280 imager with frameDiv 1 is
// treated like 640, and p = 2 gives binning 1, decimation 2.
bool DeriveSampling(int imagerWidth, int frameDiv, int w, int p, int* bin, int* dec) {
    auto set = [&](int b, int d) {
        *bin = b;
        *dec = d;
        return true;
    };
    if (imagerWidth > 640) {
        switch (frameDiv) {
        case 1:
            if (w > 640) return set(1, 1);
            // Halving is enough in this band; p picks whether decimation or binning does it.
            // Narrower outputs below use both.
            if (w > 320) return p > 1 ? set(1, 2) : set(2, 1);
            return set(2, 2);
        case 2:
            if (w > 640) return false;
            if (w > 320) return set(1, 1);
            return set(2, 1);
        case 3:
            if (w > 320) return false;
            return set(1, 3);
        // A divisor of 0, or one above 3, implies nothing: the call succeeds and the caller's own
        // values stand.
        default: return true;
        }
    }
    switch (frameDiv) {
    case 1:
        if (w > 320) return set(1, 1);
        return p > 1 ? set(1, 2) : set(2, 1);
    case 2:
        if (w > 320) return false;
        return set(1, 1);
    default: return true;
    }
}

namespace {

// One row of a format table. binning 0 matches every binning other than 1;
// decimation -1 any, and decLimit selects "dec <= n" or "dec >= n" rows.
enum DecMatch { DecAny, DecEq, DecLE, DecGE };
// A row with ok false exists to give a refusal its own log line; its divisor is not handed out.
struct Row {
    int w, h;
    int binning;        // 1, or 0 for "not 1", or -1 any
    DecMatch match;
    int decimation;
    bool ok;
    dISIZE size;
    int divisor;
    const char* log;
};

// For 640x480 at binning 2 and decimation 1, the rows for binning 1 fail and the "dec <= 1" row
// gives 1280x960 with divisor 1. At decimation 2 that row fails too, and the catch-all below it
// refuses.
const Row kLargeImager[] = {
    {320, 240, 1, DecAny, 0, false, dISIZE_640x480, 0, "[SetSize] Binning = 1 for 320x240"},
    {320, 240, 0, DecEq, 1, true, dISIZE_640x480, 2, "[SetSize] Input size 640x480, fdiv 2"},
    {320, 240, 0, DecEq, 2, true, dISIZE_640x480, 1, "[SetSize] Input size 640x480, fdiv 1"},
    {320, 240, 0, DecAny, 0, false, dISIZE_640x480, 0, "[SetSize] *** Decimation > 2 for 320x240 output"},
    {640, 480, 1, DecEq, 1, true, dISIZE_640x480, 2, "[SetSize] Input size 640x480, fdiv 2"},
    {640, 480, 1, DecEq, 2, true, dISIZE_640x480, 1, "[SetSize] Input size 640x480, fdiv 1"},
    {640, 480, 1, DecAny, 0, false, dISIZE_640x480, 0, "[SetSize] *** Decimation > 2 for 640x480 output"},
    {640, 480, 0, DecLE, 1, true, dISIZE_1280x960, 1, "[SetSize] Input size 1280x960, fdiv 1"},
    {640, 480, 0, DecAny, 0, false, dISIZE_640x480, 0, "[SetSize] *** Decimation > 1 for 640x480 bin x2 output"},
    {1280, 960, 1, DecEq, 1, true, dISIZE_1280x960, 1, "[SetSize] Input size 1280x960, fdiv 1"},
    {1280, 960, -1, DecAny, 0, false, dISIZE_640x480, 0, "[SetSize] *** Dec, bin > 1 for 1280x960 output"},
    {1024, 768, 1, DecEq, 1, true, dISIZE_1024x768, 1, "[SetSize] Input size 1024x768, fdiv 1"},
    {1024, 768, -1, DecAny, 0, false, dISIZE_640x480, 0, "[SetSize] *** Dec, bin > 1 for 1024x768 output"},
    {512, 384, 1, DecEq, 1, true, dISIZE_512x384, 2, "[SetSize] Input size 512x384, fdiv 2"},
    {512, 384, 1, DecEq, 2, true, dISIZE_512x384, 1, "[SetSize] Input size 512x384, fdiv 1"},
    {512, 384, 1, DecAny, 0, false, dISIZE_640x480, 0, "[SetSize] *** Decimation > 2 for 512x384 output"},
    {512, 384, 0, DecLE, 1, true, dISIZE_1024x768, 1, "[SetSize] Input size 1024x768, fdiv 1"},
    {512, 384, 0, DecGE, 2, false, dISIZE_640x480, 0, "[SetSize] *** Decimation > 1 for 512x384 bin x2 output"},
};

// 320x240 at binning 1 and decimation 2 passes over the first row and takes the second, 320x240
// with divisor 1. 400x304 matches no row at all.
const Row kSmallImager[] = {
    {320, 240, 1, DecEq, 1, true, dISIZE_320x240, 2, "[SetSize] Input size 320x240, fdiv 2"},
    {320, 240, 1, DecEq, 2, true, dISIZE_320x240, 1, "[SetSize] Input size 320x240, fdiv 1"},
    {320, 240, 1, DecAny, 0, false, dISIZE_640x480, 0, "[SetSize] Decimation > 2 for input size 640x480"},
    {320, 240, 0, DecEq, 1, true, dISIZE_640x480, 1, "[SetSize] Input size 640x480, fdiv 1"},
    {320, 240, 0, DecAny, 0, false, dISIZE_640x480, 0, "[SetSize] *** Decimation > 1 for binned 320x240 output"},
    {640, 480, 1, DecEq, 1, true, dISIZE_640x480, 1, "[SetSize] Input size 640x480, fdiv 1"},
    {640, 480, -1, DecAny, 0, false, dISIZE_640x480, 0, "[SetSize] *** Decimation or binning > 1 for 640x480 output"},
};

bool matches(const Row& r, int w, int h, int bin, int dec) {
    if (r.w != w || r.h != h) return false;
    if (r.binning == 1 && bin != 1) return false;
    // Binning 4 therefore meets the same rows as binning 2.
    if (r.binning == 0 && bin == 1) return false;
    switch (r.match) {
    case DecAny: return true;
    case DecEq: return dec == r.decimation;
    case DecLE: return dec <= r.decimation;
    case DecGE: return dec >= r.decimation;
    }
    return false;
}

// N is deduced from the table, so rows can be added without keeping a count in step.
template <size_t N>
FormatChoice choose(const Row (&rows)[N], int w, int h, int bin, int dec) {
    FormatChoice c;
    for (const Row& r : rows) {
        if (!matches(r, w, h, bin, dec)) continue;
        c.ok = r.ok;
        c.size = r.size;
        // Refusal rows hold a divisor of 0; callers get 1 instead, the default of FormatChoice.
        c.divisor = r.ok ? r.divisor : 1;
        c.log = r.log;
        return c;
    }
    // A size neither table lists has no camera format to read it from.
    c.log = "[SetSize] *** Image size not supported";
    // Only an unlisted size sets errorText. A refusal by a row leaves it null and explains itself
    // in the log line alone.
    c.errorText = "Image size not supported";
    return c;
}

}  // namespace

// An imager exactly 640 wide uses the small table. DeriveSampling splits at the same width, and
// the two must stay in agreement.
FormatChoice ChooseCameraFormat(int imagerWidth, int w, int h, int bin, int dec) {
    if (imagerWidth > 640) return choose(kLargeImager, w, h, bin, dec);
    return choose(kSmallImager, w, h, bin, dec);
}

// The rate is read and may be rewritten: 10 becomes 15, so the caller's stored rate matches the
// speed returned. 7 and 3 stand for 7.5 and 3.75.
dISPEED SpeedForRate(int* frameRate) {
    switch (*frameRate) {
    case 60: return dISPEED_60;
    case 30: return dISPEED_30;
    case 15: return dISPEED_15;
    case 7: return dISPEED_7_5;
    case 3: return dISPEED_3_75;
    default: *frameRate = 15; return dISPEED_15;
    }
}

void CameraSizePixels(dISIZE size, int* width, int* height) {
    switch (size) {
    case dISIZE_320x240: *width = 320; *height = 240; return;
    case dISIZE_512x384: *width = 512; *height = 384; return;
    case dISIZE_1024x768: *width = 1024; *height = 768; return;
    case dISIZE_1280x960: *width = 1280; *height = 960; return;
    // An unknown size shares this case, so both outputs are always set.
    case dISIZE_640x480:
    default: *width = 640; *height = 480; return;
    }
}

}  // namespace hlm
