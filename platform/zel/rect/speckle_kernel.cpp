#include "rect/speckle_kernel.h"

#include <cstddef>
#include <emmintrin.h>
#include <utility>

namespace zelspeckle {

namespace {

inline int32_t Find(int32_t* parent, int32_t p) {
    int32_t r = p;
    while (parent[r] != r) r = parent[r];
    while (parent[p] != r) {
        const int32_t n = parent[p];
        parent[p] = r;
        p = n;
    }
    return r;
}

inline int32_t FindReadOnly(const int32_t* parent, int32_t p) {
    while (parent[p] != p) p = parent[p];
    return p;
}

inline bool Close(int a, int b, int diff) { return b >= 0 && (a > b ? a - b : b - a) <= diff; }

// The lower root survives, so roots of earlier rows stay roots.
inline int32_t Link(int32_t* parent, int32_t* size, int32_t a, int32_t b) {
    if (a == b) return a;
    if (a > b) {
        const int32_t t = a;
        a = b;
        b = t;
    }
    parent[b] = a;
    size[a] += size[b];
    return a;
}

}  // namespace

void LabelBand(const int16_t* d, int W, int p0, int p1, int diff, int32_t* parent, int32_t* size) {
    int x = p0 % W;
    int32_t run = -1;  // root of the run the previous pixel belongs to
    for (int p = p0; p < p1; ++p, ++x) {
        if (x == W) x = 0, run = -1;
        const int v = d[p];
        if (v < 0) {
            parent[p] = -1;
            run = -1;
            continue;
        }
        int32_t root = -1;
        if (run >= 0 && Close(v, d[p - 1], diff)) root = Find(parent, run);
        if (p - W >= p0 && Close(v, d[p - W], diff)) {
            const int32_t up = Find(parent, parent[p - W]);
            root = root < 0 ? up : Link(parent, size, root, up);
        }
        if (root < 0) {
            root = p;
            parent[p] = p;
            size[p] = 1;
        } else {
            parent[p] = root;
            ++size[root];
        }
        run = root;
    }
    // Flatten: every pixel names its root directly.
    for (int p = p0; p < p1; ++p)
        if (parent[p] >= 0) parent[p] = Find(parent, parent[p]);
}

void JoinBands(const int16_t* d, int W, int count, const int* bandStart, int bands, int diff,
               int32_t* parent, int32_t* size) {
    for (int b = 1; b < bands; ++b) {
        const int s = bandStart[b];
        for (int p = s; p < s + W && p < count; ++p) {
            if (p - W < 0 || d[p] < 0 || !Close(d[p], d[p - W], diff)) continue;
            Link(parent, size, Find(parent, parent[p]), Find(parent, parent[p - W]));
        }
    }
}

int RemoveSmall(int16_t* d, int p0, int p1, int minSize, const int32_t* parent, const int32_t* size) {
    int removed = 0;
    for (int p = p0; p < p1; ++p) {
        if (parent[p] < 0) continue;
        if (size[FindReadOnly(parent, parent[p])] < minSize) d[p] = -1, ++removed;
    }
    return removed;
}

int FilterSpeckles(int16_t* d, int W, int count, int diff, int minSize, int32_t* parent, int32_t* sizes) {
    if (!d || W <= 0 || count <= 0 || minSize <= 0) return 0;
    LabelBand(d, W, 0, count, diff, parent, sizes);
    return RemoveSmall(d, 0, count, minSize, parent, sizes);
}

}  // namespace zelspeckle

namespace zelspeckle {

namespace {

inline int Dist(int a, int b) { return a > b ? a - b : b - a; }

// Valid pixel and neighbour with a step of more than diff (16-bit lanes).
inline __m128i Apart(__m128i v, __m128i n, __m128i diff) {
    const __m128i d = _mm_max_epi16(_mm_sub_epi16(v, n), _mm_sub_epi16(n, v));
    return _mm_cmpgt_epi16(d, diff);
}

// Starts, ends and links up of pixels r[0 .. 15] (r[-1] and r[16] are in
// the row) as bits, pixel 0 in bit 0.
inline void JoinBits16(const int16_t* r, const int16_t* a, __m128i diff, uint64_t* start, uint64_t* end,
                       uint64_t* up) {
    auto ld = [](const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const __m128i none = _mm_set1_epi16(-1);
    __m128i st[2], en[2], lk[2];
    for (int h = 0; h < 2; ++h) {
        const __m128i v = ld(r + 8 * h), l = ld(r + 8 * h - 1), rt = ld(r + 8 * h + 1), t = ld(a + 8 * h);
        const __m128i valid = _mm_cmpgt_epi16(v, none);
        // Not joined: the neighbour is invalid or too far.
        const __m128i offL = _mm_or_si128(_mm_cmpgt_epi16(_mm_setzero_si128(), l), Apart(v, l, diff));
        const __m128i offR = _mm_or_si128(_mm_cmpgt_epi16(_mm_setzero_si128(), rt), Apart(v, rt, diff));
        const __m128i onT = _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi16(_mm_setzero_si128(), t), Apart(v, t, diff)), valid);
        st[h] = _mm_and_si128(valid, offL);
        en[h] = _mm_and_si128(valid, offR);
        lk[h] = onT;
    }
    *start = uint32_t(_mm_movemask_epi8(_mm_packs_epi16(st[0], st[1])));
    *end = uint32_t(_mm_movemask_epi8(_mm_packs_epi16(en[0], en[1])));
    *up = uint32_t(_mm_movemask_epi8(_mm_packs_epi16(lk[0], lk[1])));
}

inline int32_t FindRoot(int32_t* root, int32_t i) {
    while (root[i] != i) {
        root[i] = root[root[i]];
        i = root[i];
    }
    return i;
}

}  // namespace

int FindRuns(const int16_t* d, int W, int count, int y0, int y1, int diff, uint32_t* span,
             int capacity, int32_t* runsTo, uint64_t* linkUp, bool linkFirst) {
    const int words = LinkWords(W);
    // Per row: starts (a valid pixel not joined to its left neighbour), ends
    // (one not joined to its right neighbour) and links to the row above, as
    // bits: 16 pixels a vector inside the row, one by one at its edges.
    // In 16 bits: any negative diff joins nothing, as -1 does.
    const __m128i diffc = _mm_set1_epi16(int16_t(diff < 0 ? -1 : (diff < 32767 ? diff : 32767)));
    int runs = 0, closed = 0;
    for (int y = y0; y < y1; ++y) {
        const int p0 = y * W;
        const int w = count - p0 < W ? count - p0 : W;
        const int16_t* row = d + p0;
        const int16_t* above = y > 0 && (y > y0 || linkFirst) ? row - W : nullptr;
        uint64_t* link = linkUp + size_t(y - y0) * words;
        for (int k = 0; k < words; ++k) {
            const int x0 = 64 * k;
            uint64_t s = 0, e = 0, u = 0;
            for (int i = 0; i < 64; i += 16) {
                const int xs = x0 + i;
                uint64_t sb = 0, eb = 0, ub = 0;
                if (above && xs > 0 && xs + 17 <= w) {
                    // Inside the row: no edge to guard. A difference of two
                    // values wraps only when one is negative, and then the
                    // pixel or its neighbour is invalid anyway.
                    JoinBits16(row + xs, above + xs, diffc, &sb, &eb, &ub);
                } else {
                    for (int j = 0; j < 16 && xs + j < w; ++j) {
                        const int x = xs + j;
                        const int v = row[x];
                        if (v < 0) continue;
                        const bool joinL = x > 0 && row[x - 1] >= 0 && Dist(v, row[x - 1]) <= diff;
                        const bool joinR = x + 1 < w && row[x + 1] >= 0 && Dist(v, row[x + 1]) <= diff;
                        sb |= uint64_t(!joinL) << j;
                        eb |= uint64_t(!joinR) << j;
                        ub |= uint64_t(above && Close(v, above[x], diff)) << j;
                    }
                }
                s |= sb << i;
                e |= eb << i;
                u |= ub << i;
            }
            link[k] = u;
            // Starts and ends alternate along the row, so the n-th end closes
            // the n-th run; a run's end never comes before its start's word.
            for (; s; s &= s - 1) {
                if (runs >= capacity) return -1;
                span[runs++] = uint32_t(x0 + __builtin_ctzll(s));
            }
            for (; e; e &= e - 1) span[closed++] |= uint32_t(x0 + __builtin_ctzll(e)) << 16;
        }
        runsTo[y - y0] = runs;
    }
    return runs;
}

void LinkRow(const int16_t* d, int W, int count, int y, int diff, uint64_t* link) {
    const int words = LinkWords(W);
    for (int k = 0; k < words; ++k) link[k] = 0;
    const int p0 = y * W;
    if (y <= 0 || p0 >= count) return;
    const int w = count - p0 < W ? count - p0 : W;
    const int16_t* row = d + p0;
    const int16_t* above = row - W;
    for (int x = 0; x < w; ++x)
        if (row[x] >= 0 && Close(row[x], above[x], diff)) link[x >> 6] |= uint64_t(1) << (x & 63);
}

namespace {

// Joins the runs of row y with those of row y - 1 that touch them through a
// linked pixel; roots are compressed on the way.
void JoinRow(const uint32_t* span, const int32_t* rowStart, int y, int words, const uint64_t* linkUp,
             int32_t* root, int32_t* size) {
    const uint64_t* link = linkUp + size_t(y) * words;
    int b = rowStart[y - 1];
    for (int a = rowStart[y]; a < rowStart[y + 1]; ++a) {
        const int ax0 = int(span[a] & 0xFFFF), ax1 = int(span[a] >> 16);
        int x = ax0;
        while (x <= ax1) {
            // Next linked pixel of the run at or after x.
            int k = x >> 6;
            uint64_t bits = link[k] & (~0ull << (x & 63));
            while (!bits && ++k <= (ax1 >> 6)) bits = link[k];
            if (!bits) break;
            x = 64 * k + __builtin_ctzll(bits);
            if (x > ax1) break;
            // The pixel above is valid, so a run of the row above holds it.
            while (int(span[b] >> 16) < x) ++b;
            int ra = FindRoot(root, a), rb = FindRoot(root, b);
            if (ra != rb) {
                if (ra > rb) std::swap(ra, rb);
                root[rb] = ra;
                size[ra] += size[rb];
            }
            x = int(span[b] >> 16) + 1;
        }
    }
}

}  // namespace

void JoinRuns(const uint32_t* span, const int32_t* rowStart, int y0, int y1, int W, const uint64_t* linkUp,
              int32_t* root, int32_t* size) {
    if (y0 >= y1) return;
    const int words = LinkWords(W);
    const int first = rowStart[y0], last = rowStart[y1];
    for (int i = first; i < last; ++i) {
        root[i] = i;
        size[i] = int32_t((span[i] >> 16) - (span[i] & 0xFFFF) + 1);
    }
    for (int y = y0 + 1; y < y1; ++y) JoinRow(span, rowStart, y, words, linkUp, root, size);
    for (int i = first; i < last; ++i) root[i] = FindRoot(root, i);
}

void JoinRunsAcross(const uint32_t* span, const int32_t* rowStart, int y, int W, const uint64_t* linkUp,
                    int32_t* root, int32_t* size) {
    if (y > 0) JoinRow(span, rowStart, y, LinkWords(W), linkUp, root, size);
}

int ClearSmallRuns(int16_t* d, int W, const uint32_t* span, const int32_t* rowStart, int y0, int y1,
                   int minSize, const int32_t* root, const int32_t* size) {
    int cleared = 0;
    for (int y = y0; y < y1; ++y) {
        int16_t* row = d + size_t(y) * W;
        for (int i = rowStart[y]; i < rowStart[y + 1]; ++i) {
            if (size[FindReadOnly(root, i)] >= minSize) continue;
            const int x0 = int(span[i] & 0xFFFF), x1 = int(span[i] >> 16);
            for (int x = x0; x <= x1; ++x) row[x] = -1;
            cleared += x1 - x0 + 1;
        }
    }
    return cleared;
}

}  // namespace zelspeckle
