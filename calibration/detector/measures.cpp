/*
 * Measures grey images and compares them with templates, and also draws filled polygons and writes
 * 8-bit BMP files. The central path is nccMaps: running column sums give each window's sum and sum
 * of squares, correlateRow gives its products with a template, and nccRow turns the three into a
 * byte centred on 128. Where a vector kernel exists it does the first columns of a row and the
 * plain loop finishes from the column it returns, so both must give identical bits. Pixels are
 * addressed by width, not stride, so rows must be packed.
 */
#include "measures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "replace_file.h"
#include "kernels.h"

// Mean and standard deviation come from one pass of exact integer sums, using variance = mean of
// squares minus squared mean. Pixels 10 and 20 give 250 - 225 = 25, hence a deviation of 5.
// Rounding to float can leave a nearly flat image with a tiny negative variance, which is taken as
// 0 before the root.
void imageMeanStd(const Image* image, int* n, float* mean, float* stdDev) {
    const int count = image->width * image->height;
    const uint8_t* p = pixels8(image);
    uint64_t s = 0, s2 = 0;
    for (int i = 0; i < count; ++i) {
        s += p[i];
        s2 += uint64_t(p[i]) * p[i];
    }
    const float m = float(double(s) / count);
    const float var = float(double(s2) / count) - m * m;
    *n = count;
    *mean = m;
    *stdDev = std::sqrt(var > 0 ? var : 0.0f);
}

namespace {
// Scans row by row and replaces the best value on a strict improvement, so the first of several
// equal pixels wins. If no pixel beats start, the position stays (-1, -1): an all-zero image does
// this in imageMax8, an all-255 image in imageMin8.
template <typename Better>
int imageExtreme8(int* x, int* y, const Image* image, int start, Better better) {
    int best = start, bx = -1, by = -1;
    const uint8_t* p = pixels8(image);
    for (int j = 0; j < image->height; ++j)
        for (int i = 0; i < image->width; ++i) {
            const int v = p[j * image->width + i];
            if (better(v, best)) best = v, bx = i, by = j;
        }
    *x = bx;
    *y = by;
    return best;
}
}  // namespace

int imageMax8(int* x, int* y, const Image* image) {
    return imageExtreme8(x, y, image, 0, [](int v, int b) { return v > b; });
}

int imageMin8(int* x, int* y, const Image* image) {
    return imageExtreme8(x, y, image, 255, [](int v, int b) { return v < b; });
}

namespace {

// Template-image products of one map row: out[i] = sum over the w x h
// window at column i of T * I, for i in [first, count). Integer sums, so
// any summation order gives the same value.
// The template's tap pairs (x, x + 1) of the vector path, as 32-bit words
// of two 16-bit halves; it takes templates of up to 4096 pixels.
constexpr int kMaxTapPairs = 2048;

void correlateRowPlain(double* out, int first, int count, const uint8_t* I, int W, const uint8_t* T, int w,
                       int h) {
    for (int i = first; i < count; ++i) {
        uint64_t s = 0;
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = I + size_t(y) * W + i;
            const uint8_t* trow = T + size_t(y) * w;
            for (int x = 0; x < w; ++x) s += uint32_t(trow[x]) * row[x];
        }
        out[i] = double(s);
    }
}

// Packs two neighbouring template pixels into one word, the left one in the low half: 3 and 5
// become 3 + 5 * 65536. The width must be even so that no pair straddles two rows and row y starts
// at word y * w / 2. Odd widths and templates above the size limit return false, which leaves the
// work to the plain loop.
bool makeTapPairs(int32_t* taps, const uint8_t* T, int w, int h) {
    if (w % 2 != 0 || w * h > 2 * kMaxTapPairs) return false;
    for (int k = 0; k < w * h / 2; ++k) taps[k] = int32_t(uint32_t(T[2 * k]) | (uint32_t(T[2 * k + 1]) << 16));
    return true;
}

// The map values of one row from the window sums (as doubles, exact below
// 2^53); the vector kernel does four positions at a time with the same
// IEEE operations in the same order, hence the same bits.
int nccRowPlain(uint8_t* out, int first, int count, const double* sI, const double* sI2, const double* sTI, int n,
                float meanT, float stdT) {
    for (int i = first; i < count; ++i) {
        const float meanI = float(sI[i] / n);
        const float var = float(sI2[i] / n) - meanI * meanI;
        const float stdI = std::sqrt(var > 0 ? var : 0.0f);
        uint8_t v = 128;
        // A flat window or flat template has no defined correlation and takes the neutral 128,
        // which also avoids dividing by zero.
        if (stdI != 0.0f && stdT != 0.0f) {
            const float ncc = (float(sTI[i] / n) - meanT * meanI) / (stdT * stdI);
            const float c = std::max(-1.0f, std::min(1.0f, ncc));
            // Correlations from -1 to 1 land on 1 to 255, with the fraction cut toward zero: 0.5
            // gives 128 + 63 = 191 and -0.5 gives 128 - 63 = 65. The clamp before it keeps
            // rounding from pushing the byte out of range.
            v = uint8_t(128 + int(127.0f * c));
        }
        out[i] = v;
    }
    return count;
}

int nccRow(uint8_t* out, int count, const double* sI, const double* sI2, const double* sTI, int n, float meanT,
           float stdT) {
    static const VectorKernels* const vk = vectorKernels();
    const int first = vk ? vk->nccRow(out, count, sI, sI2, sTI, n, meanT, stdT) : 0;
    return nccRowPlain(out, first, count, sI, sI2, sTI, n, meanT, stdT);
}

// rows, tapRows: the vector path's pair rows and tap pairs of the nRows
// row groups, or null for the plain loop.
void correlateRow(double* out, int count, const uint8_t* I, const uint32_t* const* rows, int W, const uint8_t* T,
                  const int32_t* const* tapRows, int nRows, int w, int h) {
    // The vector path works on row groups, so it gets nRows, while the plain loop walks all h
    // template rows. Both give the same integer sum, so they can share one output row.
    static const VectorKernels* const vk = vectorKernels();
    int first = 0;
    if (vk && rows && tapRows)
        first = w == 16 ? vk->correlateRow16(out, count, rows, W, tapRows, w, nRows)
                        : vk->correlateRow(out, count, rows, W, tapRows, w, nRows);
    correlateRowPlain(out, first, count, I, W, T, w, h);
}

}  // namespace

namespace {
// The image rows one map row needs summed: every template row group of
// every template, each distinct set of rows once. A set that is the union
// of two smaller disjoint sets (the four-row groups of a template whose
// rows mirror, from the mirrored pairs of another) is their sum, one pass.
struct RowSets {
    std::vector<std::vector<int>> rows;  // ascending template rows
    std::vector<int> partA, partB;       // the two parts, or -1
    std::vector<int> order;              // smaller sets first

    int find(const std::vector<int>& r) const {
        for (size_t k = 0; k < rows.size(); ++k)
            if (rows[k] == r) return int(k);
        return -1;
    }
    // Returns the index of an equal set if there is one, so templates that need the same image
    // rows share one sum. Sets compare as vectors, hence rows must be in ascending order.
    int add(const std::vector<int>& r) {
        const int k = find(r);
        if (k >= 0) return k;
        rows.push_back(r);
        return int(rows.size()) - 1;
    }
    // Looks for two smaller sets that together make up each larger one: {0, 3, 4, 7} can be the
    // sum of {0, 7} and {3, 4}. Both parts are strictly smaller than their union, so going through
    // order by size guarantees they are summed first. A set without such a split keeps -1 and is
    // summed from its single rows.
    void plan() {
        const int n = int(rows.size());
        partA.assign(size_t(n), -1);
        partB.assign(size_t(n), -1);
        order.resize(size_t(n));
        for (int k = 0; k < n; ++k) order[size_t(k)] = k;
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return rows[size_t(a)].size() < rows[size_t(b)].size(); });
        for (int s = 0; s < n; ++s) {
            const std::vector<int>& r = rows[size_t(s)];
            if (r.size() < 2) continue;
            for (int a = 0; a < n && partA[size_t(s)] < 0; ++a) {
                const std::vector<int>& ra = rows[size_t(a)];
                if (ra.size() >= r.size() || !std::includes(r.begin(), r.end(), ra.begin(), ra.end())) continue;
                std::vector<int> rest;
                std::set_difference(r.begin(), r.end(), ra.begin(), ra.end(), std::back_inserter(rest));
                const int b = find(rest);
                if (b >= 0) partA[size_t(s)] = a, partB[size_t(s)] = b;
            }
        }
    }
};
}  // namespace

// Fills one map per template, writing the score of each window at its centre pixel. All templates
// must share one size and all maps must have the image's size; otherwise every map is filled with
// 128. A null image or a count of 0 leaves the maps untouched.
void nccMaps(Image* const maps[], const Image* image, const Image* const templs[], int count) {
    if (!image || count <= 0) return;
    const int W = image->width, H = image->height, w = templs[0]->width, h = templs[0]->height;
    bool fits = W >= w && H >= h;
    for (int t = 0; t < count; ++t)
        fits = fits && maps[t]->width == W && maps[t]->height == H && templs[t]->width == w &&
               templs[t]->height == h;
    // Every window centre gets its value below: only the border where no
    // window fits takes the neutral value first.
    for (int t = 0; t < count; ++t) {
        uint8_t* m = pixels8(maps[t]);
        const int mw = maps[t]->width, mh = maps[t]->height;
        if (!fits) {
            std::fill(m, m + size_t(mw) * mh, uint8_t(128));
            continue;
        }
        // There are H - h + 1 window rows and W - w + 1 window columns. For W = 10 and w = 4, left
        // is 2 and right is 9, so columns 2 to 8 get scores and columns 0, 1 and 9 stay neutral.
        const int top = h / 2, bottom = top + H - h + 1, left = w / 2, right = left + W - w + 1;
        std::fill(m, m + size_t(top) * W, uint8_t(128));
        std::fill(m + size_t(bottom) * W, m + size_t(H) * W, uint8_t(128));
        for (int y = top; y < bottom; ++y) {
            std::fill(m + size_t(y) * W, m + size_t(y) * W + left, uint8_t(128));
            std::fill(m + size_t(y) * W + right, m + size_t(y + 1) * W, uint8_t(128));
        }
    }
    if (!fits) return;
    const uint8_t* I = pixels8(image);
    static const VectorKernels* const vk = vectorKernels();
    std::vector<int> n(static_cast<size_t>(count));
    std::vector<float> meanT(static_cast<size_t>(count)), stdT(static_cast<size_t>(count));
    for (int t = 0; t < count; ++t) imageMeanStd(templs[t], &n[size_t(t)], &meanT[size_t(t)], &stdT[size_t(t)]);
    // Window sums of I and I^2 from running column sums, shared by the
    // templates; the products with each template row by row.
    const int positions = W - w + 1;
    std::vector<int64_t> colI, colI2;
    std::vector<double> winI(static_cast<size_t>(positions)), winI2(winI.size()), winTI(winI.size());
    std::unique_ptr<uint32_t[]> pairs;
    std::vector<int32_t> taps;
    // Identical template rows meet the sum of their image rows once.
    std::vector<std::vector<std::vector<int>>> groups(static_cast<size_t>(count));
    std::vector<std::vector<int>> groupSet(static_cast<size_t>(count));  // each group's row set
    RowSets sets;
    std::vector<uint32_t> setSums;
    std::vector<const uint32_t*> setRows;
    // One template that makeTapPairs refuses turns the vector correlation off for all of them.
    bool tapsMade = vk != nullptr;
    if (tapsMade) taps.resize(size_t(count) * kMaxTapPairs);
    for (int t = 0; tapsMade && t < count; ++t)
        tapsMade = makeTapPairs(taps.data() + size_t(t) * kMaxTapPairs, pixels8(templs[t]), w, h);
    for (int t = 0; tapsMade && t < count; ++t) {
        const uint8_t* T = pixels8(templs[t]);
        for (int y = 0; y < h; ++y) {
            size_t g = 0;
            // Templates taller than 128 rows skip the comparison, so each row gets a group of its
            // own. That makes more than 128 groups, groupSet stays empty, and these templates go
            // to the plain loop, which keeps the fixed arrays of 128 below within bounds.
            while (g < groups[size_t(t)].size() &&
                   (h > 128 || std::memcmp(T + size_t(groups[size_t(t)][g][0]) * w, T + size_t(y) * w, size_t(w)) != 0))
                ++g;
            if (g == groups[size_t(t)].size()) groups[size_t(t)].emplace_back();
            groups[size_t(t)][g].push_back(y);
        }
        if (groups[size_t(t)].size() <= 128)
            for (const std::vector<int>& g : groups[size_t(t)]) groupSet[size_t(t)].push_back(sets.add(g));
    }
    if (tapsMade) {
        sets.plan();
        setSums.resize(sets.rows.size() * size_t(W));
        setRows.resize(sets.rows.size());
        // Every element is written: no zero fill first.
        const size_t pixels = size_t(W) * H;
        pairs.reset(new uint32_t[pixels]);
        // Each word holds a pixel and its right neighbour, matching the layout of the template's
        // pairs. At a row's last column the neighbour is the next row's first pixel, but a window
        // of even width needs no pair that starts there. The last pixel of the image has no
        // neighbour and is stored alone, to avoid reading past the end.
        for (size_t k = 0; k + 1 < pixels; ++k) pairs[k] = I[k] | (uint32_t(I[k + 1]) << 16);
        pairs[pixels - 1] = I[pixels - 1];
    }
    // Windows of up to 66051 pixels have sums below 2^32: then column sums
    // and prefix sums along the row may wrap in 32 bits, the differences
    // that give a window's sums stay exact. Larger windows sum in 64 bits.
    const bool narrow = size_t(w) * h <= 66051;
    // Windows of up to 33025 pixels have sums of squares below 2^31.
    const bool small = size_t(w) * h <= 33025;
    if (!narrow) colI.assign(size_t(W), 0), colI2.assign(size_t(W), 0);
    std::vector<uint32_t> col32(narrow ? size_t(W) : 0), col2_32(col32.size());
    std::vector<uint32_t> pre(narrow ? size_t(W) + 1 : 0), pre2(pre.size());
    // Sums the first h image rows into the columns, which is the state for map row 0. Later map
    // rows update these sums instead of building them again.
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = I + size_t(y) * W;
        if (narrow)
            for (int x = 0; x < W; ++x) col32[size_t(x)] += row[x], col2_32[size_t(x)] += uint32_t(row[x] * row[x]);
        else
            for (int x = 0; x < W; ++x) colI[size_t(x)] += row[x], colI2[size_t(x)] += row[x] * row[x];
    }
    for (int j = 0; j + h <= H; ++j) {
        if (narrow) {
            uint32_t* __restrict c1 = col32.data();
            uint32_t* __restrict c2 = col2_32.data();
            // Moves the window down one row by adding the row that enters and taking off the one
            // that leaves. With h = 4 and j = 1, row 4 comes in and row 0 goes out.
            if (j > 0) {
                const uint8_t* in = I + size_t(j + h - 1) * W;
                const uint8_t* out = I + size_t(j - 1) * W;
                if (vk)
                    vk->moveColumnSums(c1, c2, in, out, W);
                else
                    for (int x = 0; x < W; ++x) {
                        c1[x] += uint32_t(in[x]) - uint32_t(out[x]);
                        c2[x] += uint32_t(in[x] * in[x]) - uint32_t(out[x] * out[x]);
                    }
            }
            uint32_t* __restrict p1 = pre.data();
            uint32_t* __restrict p2 = pre2.data();
            double* __restrict o1 = winI.data();
            double* __restrict o2 = winI2.data();
            if (vk && small) {
                vk->windowSums(o1, o2, p1, p2, c1, c2, W, w);
            } else {
                // p1[0] and p2[0] keep the zero they were created with. Column sums 3, 5, 4 give
                // prefixes 0, 3, 8, 12, so windows two wide sum to 8 - 0 = 8 and 12 - 3 = 9.
                for (int x = 0; x < W; ++x) p1[x + 1] = p1[x] + c1[x], p2[x + 1] = p2[x] + c2[x];
                if (small)
                    // The same values through a signed conversion, which the
                    // processor has as one instruction (unsigned takes several).
                    for (int i = 0; i < positions; ++i) {
                        o1[i] = double(int32_t(p1[i + w] - p1[i]));
                        o2[i] = double(int32_t(p2[i + w] - p2[i]));
                    }
                else
                    for (int i = 0; i < positions; ++i) {
                        o1[i] = double(p1[i + w] - p1[i]);
                        o2[i] = double(p2[i + w] - p2[i]);
                    }
            }
        } else {
            if (j > 0) {
                const uint8_t* in = I + size_t(j + h - 1) * W;
                const uint8_t* out = I + size_t(j - 1) * W;
                for (int x = 0; x < W; ++x) {
                    colI[size_t(x)] += in[x] - out[x];
                    colI2[size_t(x)] += in[x] * in[x] - out[x] * out[x];
                }
            }
            // Wide windows slide along the row instead of using prefix sums: the first is added up
            // in full, then each step adds the column entering on the right and drops the one
            // leaving on the left.
            int64_t sI = 0, sI2 = 0;
            for (int x = 0; x < w; ++x) sI += colI[size_t(x)], sI2 += colI2[size_t(x)];
            for (int i = 0; i < positions; ++i) {
                if (i > 0) {
                    sI += colI[size_t(i + w - 1)] - colI[size_t(i - 1)];
                    sI2 += colI2[size_t(i + w - 1)] - colI2[size_t(i - 1)];
                }
                winI[size_t(i)] = double(sI);
                winI2[size_t(i)] = double(sI2);
            }
        }
        if (tapsMade)
            for (int k : sets.order) {
                const std::vector<int>& r = sets.rows[size_t(k)];
                const uint32_t* first = pairs.get() + size_t(j + r[0]) * W;
                if (r.size() == 1) {
                    // A set of one row needs no sum, so it points straight into pairs.
                    setRows[size_t(k)] = first;
                    continue;
                }
                uint32_t* sum = setSums.data() + size_t(k) * W;
                const int a = sets.partA[size_t(k)], b = sets.partB[size_t(k)];
                if (a >= 0) {
                    const uint32_t* parts[2] = {setRows[size_t(a)], setRows[size_t(b)]};
                    vk->sumRows(sum, parts, 2, W);
                } else {
                    // The vector path takes at most 128 rows a set.
                    const uint32_t* members[128];
                    for (size_t q = 0; q < r.size(); ++q) members[q] = pairs.get() + size_t(j + r[q]) * W;
                    vk->sumRows(sum, members, int(r.size()), W);
                }
                setRows[size_t(k)] = sum;
            }
        for (int t = 0; t < count; ++t) {
            const uint32_t* rows[128];
            const int32_t* tapRows[128];
            int nRows = 0;
            if (tapsMade && !groupSet[size_t(t)].empty()) {
                for (size_t g = 0; g < groups[size_t(t)].size(); ++g) {
                    rows[nRows] = setRows[size_t(groupSet[size_t(t)][g])];
                    // The rows of a group are identical, so the pairs of its first row stand for
                    // all of them. Each template row takes w / 2 words.
                    tapRows[nRows] = taps.data() + size_t(t) * kMaxTapPairs + size_t(groups[size_t(t)][g][0]) * (w / 2);
                    ++nRows;
                }
            }
            correlateRow(winTI.data(), positions, I + size_t(j) * W, nRows ? rows : nullptr, W, pixels8(templs[t]),
                         nRows ? tapRows : nullptr, nRows, w, h);
            nccRow(pixels8(maps[t]) + size_t(j + h / 2) * W + w / 2, positions, winI.data(), winI2.data(),
                   winTI.data(), n[size_t(t)], meanT[size_t(t)], stdT[size_t(t)]);
        }
    }
}

// Single-template form of nccMaps. The map does not depend on work, which receives the squared
// pixels when its size matches the image; 255 * 255 = 65025 still fits its 16 bits.
void nccMap(Image* map, const Image* image, const Image* templ, Image* work) {
    // The squares of the image, as the 16-bit work image has always held them.
    if (image && work && work->width == image->width && work->height == image->height) {
        const uint8_t* I = pixels8(image);
        uint16_t* sq = pixels16(work);
        for (size_t i = 0; i < size_t(image->width) * image->height; ++i) sq[i] = uint16_t(I[i] * I[i]);
    }
    nccMaps(&map, image, &templ, 1);
}

// Correlates two whole images and returns the raw value, without nccMaps' clamp or byte scale. The
// loop runs over the pixel count of a, so b must have at least as many. If either image is flat
// the result is 1e10, far outside the normal -1 to 1, so callers must test for it before taking a
// high score as a good match.
float nccScore(const Image* a, const Image* b) {
    int na, nb;
    float ma, sa, mb, sb;
    imageMeanStd(a, &na, &ma, &sa);
    imageMeanStd(b, &nb, &mb, &sb);
    if (sa == 0.0f || sb == 0.0f) return 1e10f;
    const uint8_t* pa = pixels8(a);
    const uint8_t* pb = pixels8(b);
    uint64_t s = 0;
    for (int i = 0; i < na; ++i) s += uint32_t(pa[i]) * pb[i];
    return (float(double(s) / na) - ma * mb) / (sa * sb);
}

namespace {

// An edge crossed by the current scan line. x is where it crosses the row's centre line, dx is how
// far that point moves per row, and edge e joins vertex e to vertex e + 1, wrapping at the end.
struct ActiveEdge {
    double x, dx;
    int edge;
};

// Both ends are inclusive and may come in either order. Spans wholly outside the image are dropped
// and the others are cut to it, so callers may pass rows and columns beyond the border.
void fillSpan(Image* image, int y, int xa, int xb, int value) {
    const int w = image->width;
    if (y < 0 || y >= image->height) return;
    if (xa < 0 && xb < 0) return;
    if (xa >= w && xb >= w) return;
    if (xa > xb) std::swap(xa, xb);
    xa = std::max(xa, 0);
    xb = std::min(xb, w - 1);
    std::fill(pixels8(image) + size_t(y) * w + xa, pixels8(image) + size_t(y) * w + xb + 1,
              uint8_t(value));
}

// Computes the crossing at Y from the end with the smaller y. The edge from (0, 0) to (4, 8) has
// dx = 0.5 and crosses Y = 2.5 at x = 1.25. The caller adds an edge when one end is at or above Y
// and the other below it, so the division never meets a horizontal edge.
void addActiveEdges(std::vector<ActiveEdge>& active, const std::vector<double>& vx,
                    const std::vector<double>& vy, int e, double Y) {
    const int n = int(vx.size());
    const int a = e, b = (e + 1) % n;
    const int r = vy[a] < vy[b] ? a : b, s = r == a ? b : a;
    const double dx = (vx[s] - vx[r]) / (vy[s] - vy[r]);
    active.push_back({dx * (Y - vy[r]) + vx[r], dx, e});
}

// An edge that is not in the list is ignored. This happens when the fill starts at a y0 below the
// whole edge, which was then never added.
void removeActiveEdge(std::vector<ActiveEdge>& active, int e) {
    for (size_t i = 0; i < active.size(); ++i)
        if (active[i].edge == e) {
            active.erase(active.begin() + long(i));
            return;
        }
}

}  // namespace

// Scan-line fill that paints the pixels whose centres, at +0.5, lie inside the outline or on it.
// The limits x0 to x1 and y0 to y1 are inclusive; a negative x1 or y1 means the image's last
// column or row. Vertices may run in either direction, and the outline closes from the last to the
// first.
void fillPolygon(Image* image, int n, const float* xs, const float* ys, int value, int x0, int x1,
                 int y0, int y1) {
    if (!image || n <= 0) return;
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 < 0) x1 = image->width - 1;
    if (y1 < 0) y1 = image->height - 1;
    std::vector<double> vx(static_cast<size_t>(n)), vy(static_cast<size_t>(n));
    double ymin = 0, ymax = 0;
    for (int i = 0; i < n; ++i) {
        // A vertex that is not a finite, sane coordinate draws nothing.
        if (!std::isfinite(xs[i]) || !std::isfinite(ys[i]) || std::fabs(xs[i]) > 1e7f ||
            std::fabs(ys[i]) > 1e7f)
            return;
        vx[size_t(i)] = xs[i];
        vy[size_t(i)] = ys[i];
        if (i == 0 || vy[size_t(i)] < ymin) ymin = vy[size_t(i)];
        if (i == 0 || vy[size_t(i)] > ymax) ymax = vy[size_t(i)];
    }
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) order[size_t(i)] = i;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return vy[size_t(a)] < vy[size_t(b)]; });
    // Keeps the rows whose centre lies between the extremes: a polygon from y = 0 to y = 3 covers
    // rows 0 to 2.
    const int first = std::max(y0, int(std::ceil(ymin - 0.5)));
    const int last = std::min(y1, int(std::floor(ymax - 0.5)));
    std::vector<ActiveEdge> active;
    int k = 0;
    for (int y = first; y <= last; ++y) {
        const double Y = y + 0.5;
        // Takes in the vertices passed since the previous row and looks at both edges of each. A
        // neighbour at or before the previous centre line means the edge has ended; one beyond Y
        // means it is now being crossed. An edge lying wholly between the two lines crosses
        // neither and is never listed.
        for (; k < n && vy[size_t(order[size_t(k)])] <= Y; ++k) {
            const int i = order[size_t(k)];
            const int p = i > 0 ? i - 1 : n - 1;
            if (vy[size_t(p)] <= Y - 1) removeActiveEdge(active, p);
            else if (vy[size_t(p)] > Y) addActiveEdges(active, vx, vy, p, Y);
            const int q = i < n - 1 ? i + 1 : 0;
            if (vy[size_t(q)] <= Y - 1) removeActiveEdge(active, i);
            else if (vy[size_t(q)] > Y) addActiveEdges(active, vx, vy, i, Y);
        }
        // Sorted crossings pair up as entry and exit, so areas enclosed twice by a self-crossing
        // outline stay unfilled. The sort is repeated for each row because edges can cross or join
        // the list in between.
        std::sort(active.begin(), active.end(),
                  [](const ActiveEdge& a, const ActiveEdge& b) { return a.x < b.x; });
        for (size_t j = 0; j + 1 < active.size(); j += 2) {
            int xl = int(std::ceil(active[j].x - 0.5));
            int xr = int(std::floor(active[j + 1].x - 0.5));
            if (xl < x0) xl = x0;
            if (xr > x1) xr = x1;
            // A sliver between two pixel centres gives xl > xr. It must be skipped here, since
            // fillSpan would swap the ends and paint it.
            if (xl <= xr) fillSpan(image, y, xl, xr, value);
            active[j].x += active[j].dx;
            active[j + 1].x += active[j + 1].dx;
        }
    }
}

namespace {
// Writes the low byte first, as BMP requires, whatever the machine's byte order: 1078 becomes
// 0x36, 0x04.
void put16(std::string& b, unsigned v) {
    b += char(v & 0xff);
    b += char((v >> 8) & 0xff);
}
void put32(std::string& b, uint32_t v) {
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}
}  // namespace

// Builds the whole file in memory and then writes it in one go. The colour tables take effect when
// all three are given; otherwise the palette is a grey ramp. Returns 0 on success and -1 on
// failure, with a message on stderr. The image must not be null.
int writeBmp8(const Image* image, const char* path, const uint8_t* red, const uint8_t* green,
              const uint8_t* blue) {
    zos::ReplaceFile f(path);
    if (!f.IsOpen()) {
        std::fprintf(stderr, "Can't open file %s for writing\n", path ? path : "(null)");
        return -1;
    }
    const int w = image->width, h = image->height;
    // BMP rows are padded to a multiple of four bytes, so a width of 5 takes 8.
    const uint32_t row = uint32_t((w + 3) & ~3);
    std::string b;
    b.reserve(1078 + size_t(row) * size_t(h));
    b += "BM";
    // The pixels start after 14 bytes of file header, 40 of info header and 256 * 4 of palette,
    // together 1078.
    put32(b, 1078 + row * uint32_t(h));
    put32(b, 0);
    put32(b, 1078);
    put32(b, 40);
    put32(b, uint32_t(w));
    put32(b, uint32_t(h));
    put16(b, 1);
    put16(b, 8);
    for (int i = 0; i < 4; ++i) put32(b, 0);
    put32(b, 256);
    put32(b, 256);
    const bool table = red && green && blue;
    for (int i = 0; i < 256; ++i) {
        // Palette entries are stored as blue, green, red and a zero byte.
        b += char(table ? blue[i] : i);
        b += char(table ? green[i] : i);
        b += char(table ? red[i] : i);
        b += char(0);
    }
    // A positive height in the header means the bottom row comes first, hence the loop runs
    // backwards.
    for (int y = h - 1; y >= 0; --y) {
        b.append(reinterpret_cast<const char*>(pixels8(image)) + size_t(y) * w, size_t(w));
        b.append(row - uint32_t(w), '\0');
    }
    // The old file stands unless the whole image reached the disk.
    if (!f.Write(b.data(), b.size()) || !f.Commit()) {
        std::fprintf(stderr, "Couldn't write %s: %s\n", path, f.Error());
        return -1;
    }
    return 0;
}
