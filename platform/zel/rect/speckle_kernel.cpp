#include "rect/speckle_kernel.h"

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
