// Plain-path rules of one imager. Each rule is written once as a per-pixel
// expression over a sample reader; the frame interior reads samples directly,
// the border rows and columns through mirrored coordinates.
#include "imager_rules.h"

#include <cstring>
#include <type_traits>

namespace hlm {
namespace {

// Tags of the two kinds of pixel: Inner<S> reads samples directly with a
// pixel step fixed at compile time (0: the step of the samples), Outer
// through mirrored coordinates.
template <int S>
struct Inner : std::true_type {
    static constexpr int step = S;
};
using Outer = std::false_type;

// Calls f(y, x, Inner<S>{}) where every neighbour within margin lies inside
// the frame and f(y, x, Outer{}) elsewhere.
template <int S, class F>
void forEachPixelStep(int w, int h, int margin, F& f) {
    for (int y = 0; y < h; ++y) {
        bool rowInside = y >= margin && y < h - margin;
        // A row of at most 2 * margin pixels has no interior. Split into strips it would go wrong:
        // with w = 3 and margin 2 column 1 would be visited twice, and with w = 1 the left strip
        // would leave the row.
        if (!rowInside || w <= 2 * margin) {
            for (int x = 0; x < w; ++x) f(y, x, Outer{});
            continue;
        }
        for (int x = 0; x < margin; ++x) f(y, x, Outer{});
        // With w = 8 and margin 1, columns 1 to 6 come here as Inner and columns 0 and 7 go
        // through the mirrored path.
        for (int x = margin; x < w - margin; ++x) f(y, x, Inner<S>{});
        for (int x = w - margin; x < w; ++x) f(y, x, Outer{});
    }
}

// Calls f(y, x, Outer{}) on the border ring of the given margin only.
template <class F>
void forEachBorderPixel(int w, int h, int margin, F&& f) {
    // The split must match the interior loops it is paired with, which run from margin to w -
    // margin and h - margin. Then each pixel is written once, and a frame too small for an
    // interior is covered here entirely.
    for (int y = 0; y < h; ++y) {
        bool rowInside = y >= margin && y < h - margin;
        if (!rowInside || w <= 2 * margin) {
            for (int x = 0; x < w; ++x) f(y, x, Outer{});
            continue;
        }
        for (int x = 0; x < margin; ++x) f(y, x, Outer{});
        for (int x = w - margin; x < w; ++x) f(y, x, Outer{});
    }
}

template <class F>
void forEachPixel(const Samples& s, int margin, F&& f) {
    // Steps 1 and 2 become compile-time constants, so the index arithmetic is fixed in the inner
    // loop; another step is read from the samples at run time.
    if (s.step == 1) forEachPixelStep<1>(s.w, s.h, margin, f);
    else if (s.step == 2) forEachPixelStep<2>(s.w, s.h, margin, f);
    else forEachPixelStep<0>(s.w, s.h, margin, f);
}

// One rule body serves both kinds of pixel: the tag decides at compile time whether (y, x) is used
// directly or mirrored. An Inner tag is a promise that the coordinates lie inside the frame, as
// nothing checks them.
template <class Tag>
inline int sample(const Samples& s, int y, int x) {
    if constexpr (Tag::value) {
        constexpr int S = Tag::step;
        const size_t i = static_cast<size_t>(y) * s.w + x;
        return s.p[S ? i * S : i * s.step];
    } else {
        return s.mir(y, x);
    }
}

template <class Tag>
inline int greenAt(const Plane8& g, int y, int x) {
    // The green plane holds one byte per pixel, so the sample step plays no part here.
    if constexpr (Tag::value) return g.p[static_cast<size_t>(y) * g.w + x];
    else return g.mir(y, x);
}

// Widening y first keeps the product from overflowing int.
inline size_t idx(int y, int x, int w) { return static_cast<size_t>(y) * w + x; }

}  // namespace

namespace {

// Writes rows and columns 1 to size - 2, where all four neighbours exist. The border is left to
// the caller.
template <int S>
void fourGreenInterior(const Samples& s, uchar* grey) {
    const int w = s.w, h = s.h;
    const int st = S ? S : s.step;
    const size_t row = static_cast<size_t>(w) * st;
    for (int y = 1; y < h - 1; ++y) {
        const uchar* c = s.p + static_cast<size_t>(y) * row;
        uchar* out = grey + static_cast<size_t>(y) * w;
        for (int x = 1; x < w - 1; ++x) {
            const uchar* p = c + x * st;
            // Green sites pass through; at the others the four direct neighbours are all green.
            // The row length is made signed before it is negated, since negating a size_t would
            // wrap to a huge index. Neighbours 10, 20, 30 and 41 give 101 >> 2 = 25.
            out[x] = ((x ^ y) & 1) == 0
                         ? *p
                         : static_cast<uchar>(mean4(p[-static_cast<ptrdiff_t>(row)], p[row], p[-st], p[st]));
        }
    }
}

}  // namespace

void GreenFourNeighbour(const Samples& s, uchar* grey) {
    if (s.w > 2 && s.h > 2) {
        if (s.step == 1) fourGreenInterior<1>(s, grey);
        else if (s.step == 2) fourGreenInterior<2>(s, grey);
        else fourGreenInterior<0>(s, grey);
    }
    // Same rule as the interior, now on mirrored coordinates. At (0, 1) the row above is -1, which
    // reflects to row 1, so the value read is still green.
    forEachBorderPixel(s.w, s.h, 1, [&](int y, int x, auto tag) {
        using T = decltype(tag);
        int v;
        if (isGreenSite(y, x)) v = sample<T>(s, y, x);
        else v = mean4(sample<T>(s, y - 1, x), sample<T>(s, y + 1, x), sample<T>(s, y, x - 1),
                       sample<T>(s, y, x + 1));
        grey[idx(y, x, s.w)] = static_cast<uchar>(v);
    });
}

// Uses the two neighbours in the row and none from other rows. The mean rounds down: 10 and 13
// give 11.
void GreenHorizontal(const Samples& s, uchar* grey) {
    forEachPixel(s, 1, [&](int y, int x, auto tag) {
        using T = decltype(tag);
        int v = isGreenSite(y, x) ? sample<T>(s, y, x)
                                  : mean2(sample<T>(s, y, x - 1), sample<T>(s, y, x + 1));
        grey[idx(y, x, s.w)] = static_cast<uchar>(v);
    });
}

namespace {

// Interior rows of the edge-directed green, with direct row pointers.
template <int S>
void edgeGreenInterior(const Samples& s, uchar* grey) {
    const int w = s.w, h = s.h;
    const int st = S ? S : s.step;
    const size_t row = static_cast<size_t>(w) * st;
    // The rule looks two samples away in each direction, hence the margin of 2 at all sides.
    for (int y = 2; y < h - 2; ++y) {
        const uchar* c = s.p + static_cast<size_t>(y) * row;
        uchar* out = grey + static_cast<size_t>(y) * w;
        // First non-green column of this row from column 2.
        int x = 2 + ((y + 2) & 1 ? 0 : 1);
        // Green sites are copied in their own pass, leaving the second loop to step over the other
        // columns two at a time.
        for (int gx = 2; gx < w - 2; gx += 1) {
            if (((gx ^ y) & 1) == 0) out[gx] = c[gx * st];
        }
        // On even rows x starts at 3, on odd rows at 2, so it stays on the non-green sites.
        for (; x < w - 2; x += 2) {
            const int v = c[x * st];
            // Samples two apart have the same colour as v, so this measures how far v departs from
            // a straight line between them. With v = 100, 60 and 140 beside it give dh = 0, while
            // 90 above and below gives dv = 20; the horizontal greens are then averaged.
            const int dh = absInt(2 * v - c[(x - 2) * st] - c[(x + 2) * st]);
            const int dv = absInt(2 * v - c[x * st - 2 * row] - c[x * st + 2 * row]);
            // A tie takes the vertical pair.
            out[x] = static_cast<uchar>(dh < dv ? mean2(c[(x - 1) * st], c[(x + 1) * st])
                                                : mean2(c[x * st - row], c[x * st + row]));
        }
    }
}

}  // namespace

void GreenEdgeDirected(const Samples& s, uchar* grey) {
    const int w = s.w, h = s.h;
    // Frames of 4 or fewer rows or columns have no interior for this rule; the border pass below
    // then covers them completely.
    if (w > 4 && h > 4) {
        if (s.step == 1) edgeGreenInterior<1>(s, grey);
        else if (s.step == 2) edgeGreenInterior<2>(s, grey);
        else edgeGreenInterior<0>(s, grey);
    }
    forEachBorderPixel(w, h, 2, [&](int y, int x, auto tag) {
        using T = decltype(tag);
        int v = sample<T>(s, y, x);
        if (!isGreenSite(y, x)) {
            int dh = absInt(2 * v - sample<T>(s, y, x - 2) - sample<T>(s, y, x + 2));
            int dv = absInt(2 * v - sample<T>(s, y - 2, x) - sample<T>(s, y + 2, x));
            // The comparison must stay the same as in edgeGreenInterior, tie included, or a seam
            // would show where the border meets the interior.
            v = dh < dv ? mean2(sample<T>(s, y, x - 1), sample<T>(s, y, x + 1))
                        : mean2(sample<T>(s, y - 1, x), sample<T>(s, y + 1, x));
        }
        grey[idx(y, x, s.w)] = static_cast<uchar>(v);
    });
}

// Writes w * h bytes to grey. With step 1 the samples are contiguous and go over in one block, so
// the two buffers must not overlap; otherwise one byte is picked every step bytes.
void CopySamples(const Samples& s, uchar* grey) {
    size_t n = static_cast<size_t>(s.w) * s.h;
    if (s.step == 1) {
        std::memcpy(grey, s.p, n);
        return;
    }
    for (size_t i = 0; i < n; ++i) grey[i] = s.p[i * s.step];
}

// Averages each sample with its right, lower and lower-right neighbours. The last column and row
// use the neighbours that exist instead of mirroring, and the bottom right corner is copied.
void SmoothBox(const Samples& s, uchar* grey) {
    const int w = s.w, h = s.h;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            bool lastCol = x == w - 1, lastRow = y == h - 1;
            int v;
            if (lastCol && lastRow) v = s.at(y, x);
            else if (lastCol) v = mean2(s.at(y, x), s.at(y + 1, x));
            else if (lastRow) v = mean2(s.at(y, x), s.at(y, x + 1));
            else v = mean4(s.at(y, x), s.at(y, x + 1), s.at(y + 1, x), s.at(y + 1, x + 1));
            grey[idx(y, x, w)] = static_cast<uchar>(v);
        }
    }
}

namespace {

template <int S>
void bilinearInterior(const Samples& s, bool evenRowRed, const uchar* lutEven, const uchar* lutOdd,
                      const uchar* green, uchar* colour, FourthByte fourth) {
    const int w = s.w, h = s.h;
    const int st = S ? S : s.step;
    const size_t row = static_cast<size_t>(w) * st;
    for (int y = 1; y < h - 1; ++y) {
        const uchar* sc = s.p + static_cast<size_t>(y) * row;
        const uchar* sp = sc - row;
        const uchar* sn = sc + row;
        const bool evenRow = (y & 1) == 0;
        // The tables carry the gain of each row's colour, so samples are scaled before they are
        // averaged. The neighbouring rows hold the other colour and need the other table.
        const uchar* here = evenRow ? lutEven : lutOdd;
        const uchar* other = evenRow ? lutOdd : lutEven;
        // Red is byte 0 and blue byte 2. If even rows are red, row 3 is a blue row: ri = 2 and oi
        // = 0.
        const int ri = evenRowRed == evenRow ? 0 : 2;  // byte of the row's own colour
        const int oi = 2 - ri;
        const uchar* gc = green + static_cast<size_t>(y) * w;
        uchar* out = colour + 4 * static_cast<size_t>(y) * w;
        for (int x = 1; x < w - 1; ++x) {
            uchar* px = out + 4 * x;
            int carried, across;
            if (((x ^ y) & 1) != 0) {
                // A site of the row's colour; the rows above and below carry
                // the other colour at their green sites here.
                carried = here[sc[x * st]];
                // Averages each row's pair first and then the two results, rounding down at both
                // stages. This differs from mean4: 3, 0, 1, 0 give 0 here but 1 there. The border
                // code averages in the same order and must keep doing so.
                across = mean2(mean2(other[sp[(x - 1) * st]], other[sp[(x + 1) * st]]),
                               mean2(other[sn[(x - 1) * st]], other[sn[(x + 1) * st]]));
            } else {
                // At a green site the row's own colour lies left and right, the other colour above
                // and below.
                carried = mean2(here[sc[(x - 1) * st]], here[sc[(x + 1) * st]]);
                across = mean2(other[sp[x * st]], other[sn[x * st]]);
            }
            px[ri] = static_cast<uchar>(carried);
            px[oi] = static_cast<uchar>(across);
            px[1] = gc[x];
            // With ZeroButOddRowEnds the last two columns of odd rows keep the fourth byte already
            // in the buffer; at w = 640 these are columns 638 and 639.
            if (fourth == FourthByte::Zero ||
                (fourth == FourthByte::ZeroButOddRowEnds && (evenRow || x < w - 2)))
                px[3] = 0;
        }
    }
}

}  // namespace

// Green must already be filled for the whole frame; it is copied unscaled into byte 1, while red
// and blue are taken from the samples.
void ColourBilinear(const Samples& s, Phase phase, const ColourGains& g, const uchar* green,
                    uchar* colour, FourthByte fourth) {
    // Row y carries the colour of its non-green sites: the even-row colour on
    // even rows. Red is the even-row colour in the standard phase.
    const bool evenRowRed = phase != Phase::Inverted;
    // One entry per byte value replaces a multiplication and clamp at each sample. At factor 384,
    // a gain of 1.5, 100 becomes 150 and 200 is limited from 300 to 255.
    uchar lutEven[256], lutOdd[256];
    const int fEven = evenRowRed ? g.factorRed : g.factorBlue;
    const int fOdd = evenRowRed ? g.factorBlue : g.factorRed;
    for (int v = 0; v < 256; ++v) {
        lutEven[v] = static_cast<uchar>(scaleByFactor(v, fEven));
        lutOdd[v] = static_cast<uchar>(scaleByFactor(v, fOdd));
    }
    const int w = s.w;
    if (s.w > 2 && s.h > 2) {
        if (s.step == 1) bilinearInterior<1>(s, evenRowRed, lutEven, lutOdd, green, colour, fourth);
        else if (s.step == 2) bilinearInterior<2>(s, evenRowRed, lutEven, lutOdd, green, colour, fourth);
        else bilinearInterior<0>(s, evenRowRed, lutEven, lutOdd, green, colour, fourth);
    }
    forEachBorderPixel(s.w, s.h, 1, [&](int y, int x, auto tag) {
        using T = decltype(tag);
        // Value of the colour carried by row yy at column x (scaled samples).
        auto rowValue = [&](int yy, const uchar* lut) {
            // The parity decides whether column x of row yy holds that row's colour. It is taken
            // from yy before mirroring, so row -1 counts as odd, like row 1 to which it reflects.
            int ry = yy & 1;  // parity survives mirroring
            if (((x ^ ry) & 1) != 0) return static_cast<int>(lut[sample<T>(s, yy, x)]);
            return mean2(lut[sample<T>(s, yy, x - 1)], lut[sample<T>(s, yy, x + 1)]);
        };
        const bool evenRow = (y & 1) == 0;
        const uchar* lutHere = evenRow ? lutEven : lutOdd;
        const uchar* lutOther = evenRow ? lutOdd : lutEven;
        int carried = rowValue(y, lutHere);
        // Each neighbouring row is reduced to one value before the two are averaged, which repeats
        // the two-stage rounding of bilinearInterior.
        int other = mean2(rowValue(y - 1, lutOther), rowValue(y + 1, lutOther));
        int evenColour = evenRow ? carried : other;
        int oddColour = evenRow ? other : carried;
        uchar* px = colour + 4 * idx(y, x, w);
        px[0] = static_cast<uchar>(evenRowRed ? evenColour : oddColour);
        px[1] = green[idx(y, x, w)];
        px[2] = static_cast<uchar>(evenRowRed ? oddColour : evenColour);
        if (fourth == FourthByte::Zero ||
            (fourth == FourthByte::ZeroButOddRowEnds && (evenRow || x < w - 2)))
            px[3] = 0;
    });
}

namespace {

// Interior of the colour-difference rule with direct row pointers.
template <int S>
void colourDiffInterior(const Samples& s, bool evenRowRed, const uchar* green, uchar* colour) {
    const int w = s.w, h = s.h;
    const int st = S ? S : s.step;
    const size_t row = static_cast<size_t>(w) * st;
    for (int y = 1; y < h - 1; ++y) {
        const uchar* sc = s.p + static_cast<size_t>(y) * row;
        const uchar* sp = sc - row;
        const uchar* sn = sc + row;
        // Besides its own row the rule reads the green rows above and below, so the green plane
        // has to be complete before this runs.
        const uchar* gc = green + static_cast<size_t>(y) * w;
        const uchar* gp = gc - w;
        const uchar* gn = gc + w;
        uchar* out = colour + 4 * static_cast<size_t>(y) * w;
        const bool evenRow = (y & 1) == 0;
        const int ri = evenRowRed == evenRow ? 0 : 2;  // byte of the row's own colour
        const int oi = 2 - ri;
        for (int x = 1; x < w - 1; ++x) {
            const int g = gc[x];
            uchar* px = out + 4 * x;
            if (((x ^ y) & 1) == 0) {
                // Averages colour minus green over the two neighbours and adds the green here.
                // Samples 120 and 130 over greens 100 and 110 with g = 105 give 20 + 20 + 210 =
                // 250, halved to 125. Clamping to 0..511 before the shift keeps the result within
                // 0..255.
                int horiz = clampInt(sc[(x - 1) * st] - gc[x - 1] + sc[(x + 1) * st] - gc[x + 1] + 2 * g,
                                     0, 511) >> 1;
                int vert = clampInt(sp[x * st] - gp[x] + sn[x * st] - gn[x] + 2 * g, 0, 511) >> 1;
                px[ri] = static_cast<uchar>(horiz);
                px[oi] = static_cast<uchar>(vert);
            } else {
                // The other colour sits on the four diagonals. Four differences plus 4 * g are
                // limited to 1023, and a quarter of that is at most 255.
                int diag = clampInt(sp[(x - 1) * st] - gp[x - 1] + sp[(x + 1) * st] - gp[x + 1] +
                                        sn[(x - 1) * st] - gn[x - 1] + sn[(x + 1) * st] - gn[x + 1] +
                                        4 * g,
                                    0, 1023) >> 2;
                // The site's own colour is the raw sample, unscaled: no gains enter this rule.
                px[ri] = sc[x * st];
                px[oi] = static_cast<uchar>(diag);
            }
            px[1] = static_cast<uchar>(g);
        }
    }
}

}  // namespace

// Fills bytes 0 to 2 of each pixel and leaves the fourth as it was. The green plane is read at
// neighbouring pixels too, so it must be finished for the entire frame, borders included.
void ColourDifference(const Samples& s, Phase phase, const uchar* green, uchar* colour) {
    const bool evenRowRed = phase != Phase::Inverted;
    const int w = s.w, h = s.h;
    if (w > 2 && h > 2) {
        if (s.step == 1) colourDiffInterior<1>(s, evenRowRed, green, colour);
        else if (s.step == 2) colourDiffInterior<2>(s, evenRowRed, green, colour);
        else colourDiffInterior<0>(s, evenRowRed, green, colour);
    }
    const Plane8 gp{green, w, h};
    forEachBorderPixel(w, h, 1, [&](int y, int x, auto tag) {
        using T = decltype(tag);
        // Sample and green are mirrored alike, so the difference is always between two values of
        // the same pixel.
        auto diff = [&](int yy, int xx) { return sample<T>(s, yy, xx) - greenAt<T>(gp, yy, xx); };
        const int gHere = greenAt<T>(gp, y, x);
        const bool evenRow = (y & 1) == 0;
        int evenColour, oddColour;
        if (isGreenSite(y, x)) {
            // The row's own colour sits left and right, the other above and below.
            int horiz = clampInt(diff(y, x - 1) + diff(y, x + 1) + 2 * gHere, 0, 511) >> 1;
            int vert = clampInt(diff(y - 1, x) + diff(y + 1, x) + 2 * gHere, 0, 511) >> 1;
            evenColour = evenRow ? horiz : vert;
            oddColour = evenRow ? vert : horiz;
        } else {
            int own = sample<T>(s, y, x);
            int diag = clampInt(diff(y - 1, x - 1) + diff(y - 1, x + 1) + diff(y + 1, x - 1) +
                                    diff(y + 1, x + 1) + 4 * gHere,
                                0, 1023) >>
                       2;
            evenColour = evenRow ? own : diag;
            oddColour = evenRow ? diag : own;
        }
        uchar* px = colour + 4 * idx(y, x, w);
        px[0] = static_cast<uchar>(evenRowRed ? evenColour : oddColour);
        px[1] = static_cast<uchar>(gHere);
        px[2] = static_cast<uchar>(evenRowRed ? oddColour : evenColour);
    });
}

namespace {

// Positions of red, blue and the two greens inside a 2 x 2 cell (a b / c d).
struct CellMap {
    int red, blue, g1, g2;  // 0 a, 1 b, 2 c, 3 d
};
// In the standard phase a cell reads green, red over blue, green. The inverted phase swaps red and
// blue, and BGGR moves the greens to the other diagonal.
inline CellMap cellMap(Phase phase) {
    switch (phase) {
    case Phase::Standard: return {1, 2, 0, 3};
    case Phase::Inverted: return {2, 1, 0, 3};
    case Phase::BGGR: return {3, 0, 1, 2};
    }
    // Reached just for a value outside the three phases, which is treated as Standard.
    return {1, 2, 0, 3};
}

// Hands f the output index and the four samples in the order a, b, c, d that CellMap uses.
template <class F>
void forEachCell(const Samples& s, int ow, int oh, F&& f) {
    // Only cells that lie wholly inside the imager are read.
    int cw = ow < s.w / 2 ? ow : s.w / 2;
    // Output beyond the available cells is not written: with ow = 320 and an imager 638 wide, cw
    // is 319 and column 319 keeps its old content.
    int ch = oh < s.h / 2 ? oh : s.h / 2;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            int c[4] = {s.at(2 * y, 2 * x), s.at(2 * y, 2 * x + 1), s.at(2 * y + 1, 2 * x),
                        s.at(2 * y + 1, 2 * x + 1)};
            // The index uses ow, not cw, so rows keep their place in the output even when the
            // cells run out early.
            f(idx(y, x, ow), c);
        }
}

}  // namespace

// Without greenGrey the grey is the mean of the whole cell and colour is not touched. With it the
// grey is the mean of the two greens, and colour may be null if grey alone is wanted. No gains are
// applied.
void BinnedPlain(const Samples& s, Phase phase, int ow, int oh, uchar* grey, uchar* colour,
                 bool greenGrey) {
    const CellMap m = cellMap(phase);
    forEachCell(s, ow, oh, [&](size_t i, const int* c) {
        if (!greenGrey) {
            grey[i] = static_cast<uchar>(mean4(c[0], c[1], c[2], c[3]));
            return;
        }
        int gm = mean2(c[m.g1], c[m.g2]);
        grey[i] = static_cast<uchar>(gm);
        if (!colour) return;
        uchar* px = colour + 4 * i;
        px[0] = static_cast<uchar>(c[m.red]);
        px[1] = static_cast<uchar>(gm);
        px[2] = static_cast<uchar>(c[m.blue]);
        px[3] = 0;
    });
}

void BinnedCameraColour(const Samples& s, Phase phase, const ColourGains& g, int ow, int oh,
                        uchar* grey, uchar* colour) {
    const CellMap m = cellMap(phase);
    forEachCell(s, ow, oh, [&](size_t i, const int* c) {
        // The greens are taken from a and d, which holds for the Standard and Inverted phases, the
        // two that BinCameraColor passes.
        int gm = mean2(c[0], c[3]);
        grey[i] = static_cast<uchar>(gm);
        uchar* px = colour + 4 * i;
        // Gains act on red and blue, green stays as it is, so grey and byte 1 are equal.
        px[0] = static_cast<uchar>(scaleByFactor(c[m.red], g.factorRed));
        px[1] = static_cast<uchar>(gm);
        px[2] = static_cast<uchar>(scaleByFactor(c[m.blue], g.factorBlue));
        px[3] = 0;
    });
}

void BinnedMean4(const Samples& s, int ow, int oh, uchar* grey) {
    forEachCell(s, ow, oh, [&](size_t i, const int* c) {
        // The sum is truncated: 10, 11, 12 and 14 give 47 >> 2 = 11.
        grey[i] = static_cast<uchar>(mean4(c[0], c[1], c[2], c[3]));
    });
}

}  // namespace hlm
