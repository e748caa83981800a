#include "measures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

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

void nccMap(Image* map, const Image* image, const Image* templ, Image* work) {
    const int W = image->width, H = image->height, w = templ->width, h = templ->height;
    uint8_t* m = pixels8(map);
    std::fill(m, m + size_t(map->width) * map->height, uint8_t(128));
    if (W < w || H < h || map->width != W || map->height != H) return;
    const uint8_t* I = pixels8(image);
    const uint8_t* T = pixels8(templ);
    uint16_t* sq = pixels16(work);
    for (size_t i = 0; i < size_t(W) * H; ++i) sq[i] = uint16_t(I[i] * I[i]);
    int n;
    float meanT, stdT;
    imageMeanStd(templ, &n, &meanT, &stdT);
    for (int j = 0; j + h <= H; ++j)
        for (int i = 0; i + w <= W; ++i) {
            uint64_t sTI = 0, sI = 0, sI2 = 0;
            for (int y = 0; y < h; ++y) {
                const uint8_t* row = I + size_t(j + y) * W + i;
                const uint16_t* row2 = sq + size_t(j + y) * W + i;
                const uint8_t* trow = T + size_t(y) * w;
                for (int x = 0; x < w; ++x) {
                    sTI += uint32_t(trow[x]) * row[x];
                    sI += row[x];
                    sI2 += row2[x];
                }
            }
            const float meanI = float(double(sI) / n);
            const float var = float(double(sI2) / n) - meanI * meanI;
            const float stdI = std::sqrt(var > 0 ? var : 0.0f);
            uint8_t v = 128;
            if (stdI != 0.0f && stdT != 0.0f) {
                const float ncc = (float(double(sTI) / n) - meanT * meanI) / (stdT * stdI);
                const float c = std::max(-1.0f, std::min(1.0f, ncc));
                v = uint8_t(128 + int(127.0f * c));
            }
            m[size_t(j + h / 2) * W + i + w / 2] = v;
        }
}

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

struct ActiveEdge {
    double x, dx;
    int edge;
};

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

void addActiveEdges(std::vector<ActiveEdge>& active, const std::vector<double>& vx,
                    const std::vector<double>& vy, int e, double Y) {
    const int n = int(vx.size());
    const int a = e, b = (e + 1) % n;
    const int r = vy[a] < vy[b] ? a : b, s = r == a ? b : a;
    const double dx = (vx[s] - vx[r]) / (vy[s] - vy[r]);
    active.push_back({dx * (Y - vy[r]) + vx[r], dx, e});
}

void removeActiveEdge(std::vector<ActiveEdge>& active, int e) {
    for (size_t i = 0; i < active.size(); ++i)
        if (active[i].edge == e) {
            active.erase(active.begin() + long(i));
            return;
        }
}

}  // namespace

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
    const int first = std::max(y0, int(std::ceil(ymin - 0.5)));
    const int last = std::min(y1, int(std::floor(ymax - 0.5)));
    std::vector<ActiveEdge> active;
    int k = 0;
    for (int y = first; y <= last; ++y) {
        const double Y = y + 0.5;
        for (; k < n && vy[size_t(order[size_t(k)])] <= Y; ++k) {
            const int i = order[size_t(k)];
            const int p = i > 0 ? i - 1 : n - 1;
            if (vy[size_t(p)] <= Y - 1) removeActiveEdge(active, p);
            else if (vy[size_t(p)] > Y) addActiveEdges(active, vx, vy, p, Y);
            const int q = i < n - 1 ? i + 1 : 0;
            if (vy[size_t(q)] <= Y - 1) removeActiveEdge(active, i);
            else if (vy[size_t(q)] > Y) addActiveEdges(active, vx, vy, i, Y);
        }
        std::sort(active.begin(), active.end(),
                  [](const ActiveEdge& a, const ActiveEdge& b) { return a.x < b.x; });
        for (size_t j = 0; j + 1 < active.size(); j += 2) {
            int xl = int(std::ceil(active[j].x - 0.5));
            int xr = int(std::floor(active[j + 1].x - 0.5));
            if (xl < x0) xl = x0;
            if (xr > x1) xr = x1;
            if (xl <= xr) fillSpan(image, y, xl, xr, value);
            active[j].x += active[j].dx;
            active[j + 1].x += active[j + 1].dx;
        }
    }
}

namespace {
void put16(std::FILE* f, unsigned v) {
    std::fputc(int(v & 0xff), f);
    std::fputc(int((v >> 8) & 0xff), f);
}
void put32(std::FILE* f, uint32_t v) {
    put16(f, v & 0xffff);
    put16(f, v >> 16);
}
}  // namespace

int writeBmp8(const Image* image, const char* path, const uint8_t* red, const uint8_t* green,
              const uint8_t* blue) {
    std::FILE* f = path ? std::fopen(path, "wb") : nullptr;
    if (!f) {
        std::fprintf(stderr, "Can't open file %s for writing\n", path ? path : "(null)");
        return -1;
    }
    const int w = image->width, h = image->height;
    const uint32_t row = uint32_t((w + 3) & ~3);
    std::fputc('B', f);
    std::fputc('M', f);
    put32(f, 1078 + row * uint32_t(h));
    put32(f, 0);
    put32(f, 1078);
    put32(f, 40);
    put32(f, uint32_t(w));
    put32(f, uint32_t(h));
    put16(f, 1);
    put16(f, 8);
    for (int i = 0; i < 4; ++i) put32(f, 0);
    put32(f, 256);
    put32(f, 256);
    const bool table = red && green && blue;
    for (int i = 0; i < 256; ++i) {
        std::fputc(table ? blue[i] : i, f);
        std::fputc(table ? green[i] : i, f);
        std::fputc(table ? red[i] : i, f);
        std::fputc(0, f);
    }
    const uint8_t zeros[4] = {0, 0, 0, 0};
    for (int y = h - 1; y >= 0; --y) {
        std::fwrite(pixels8(image) + size_t(y) * w, 1, size_t(w), f);
        std::fwrite(zeros, 1, row - uint32_t(w), f);
    }
    const bool ok = !std::ferror(f);
    if (std::fclose(f) != 0 || !ok) return -1;
    return 0;
}
