// A literal model of the colour rules, pixel by pixel, written straight from
// the rules rather than from the kernels' structure. Valid where every
// neighbour a rule reads lies inside the frame.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace model {

struct Img {
    std::vector<int> v;  // samples of one imager
    int w, h;
    int s(int y, int x) const { return v[y * w + x]; }
};

inline bool green(int y, int x) { return (y + x) % 2 == 0; }
inline int mean2(int a, int b) { return (a + b) / 2; }
inline int avg2(int a, int b) { return (a + b + 1) / 2; }
inline int lim(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

inline int fourGreen(const Img& i, int y, int x) {
    if (green(y, x)) return i.s(y, x);
    return (i.s(y - 1, x) + i.s(y + 1, x) + i.s(y, x - 1) + i.s(y, x + 1)) / 4;
}
inline int roundedGreen(const Img& i, int y, int x) {
    if (green(y, x)) return i.s(y, x);
    return avg2(i.s(y, x - 1), i.s(y, x + 1));
}
inline int edgeGreen(const Img& i, int y, int x) {
    if (green(y, x)) return i.s(y, x);
    int v = i.s(y, x);
    int dh = std::abs(2 * v - i.s(y, x - 2) - i.s(y, x + 2));
    int dv = std::abs(2 * v - i.s(y - 2, x) - i.s(y + 2, x));
    if (dh < dv) return mean2(i.s(y, x - 1), i.s(y, x + 1));
    return mean2(i.s(y - 1, x), i.s(y + 1, x));
}

// Which colour a non-green site holds: 0 red, 2 blue.
inline int siteColour(int y, int x, bool inverted) {
    bool evenRowSite = y % 2 == 0 && x % 2 == 1;
    bool red = inverted ? !evenRowSite : evenRowSite;
    return red ? 0 : 2;
}

// Plain FAST: channel ch (0 red, 2 blue) with factor f, gains before averaging.
inline int bilinear(const Img& i, int y, int x, int ch, int f, bool inverted) {
    auto sc = [&](int yy, int xx) { return lim((i.s(yy, xx) * f) >> 8); };
    auto isCh = [&](int yy, int xx) { return !green(yy, xx) && siteColour(yy, xx, inverted) == ch; };
    auto rowVal = [&](int yy) {
        if (isCh(yy, x)) return sc(yy, x);
        return mean2(sc(yy, x - 1), sc(yy, x + 1));
    };
    // Does row y carry this colour?
    bool carries = isCh(y, x) || isCh(y, x - 1 >= 0 ? x - 1 : x + 1);
    if (carries) return rowVal(y);
    return mean2(rowVal(y - 1), rowVal(y + 1));
}

// MMX bilinear: avg2, gains (words) after averaging.
inline int mmxBilinear(const Img& i, int y, int x, int ch, int word) {
    auto sw = [&](int v) { return lim((v * word) >> 6); };
    auto isCh = [&](int yy, int xx) { return !green(yy, xx) && siteColour(yy, xx, false) == ch; };
    auto rowVal = [&](int yy) {
        if (isCh(yy, x)) return i.s(yy, x);
        return avg2(i.s(yy, x - 1), i.s(yy, x + 1));
    };
    bool carries = isCh(y, x) || isCh(y, x + 1);
    if (carries) return sw(rowVal(y));
    return sw(avg2(rowVal(y - 1), rowVal(y + 1)));
}

// BEST colour difference on a given green.
template <class G>
int colourDiff(const Img& i, const G& g, int y, int x, int ch, bool inverted) {
    auto isCh = [&](int yy, int xx) { return !green(yy, xx) && siteColour(yy, xx, inverted) == ch; };
    auto D = [&](int yy, int xx) { return i.s(yy, xx) - g(yy, xx); };
    if (isCh(y, x)) return i.s(y, x);
    int gc = g(y, x);
    auto clamp = [](int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
    if (green(y, x)) {
        if (isCh(y, x - 1)) return clamp(D(y, x - 1) + D(y, x + 1) + 2 * gc, 511) >> 1;
        return clamp(D(y - 1, x) + D(y + 1, x) + 2 * gc, 511) >> 1;
    }
    return clamp(D(y - 1, x - 1) + D(y - 1, x + 1) + D(y + 1, x - 1) + D(y + 1, x + 1) + 4 * gc,
                 1023) >> 2;
}

}  // namespace model
