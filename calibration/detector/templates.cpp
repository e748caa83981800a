#include "templates.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "numerics.h"

void makeSquareTemplate(Image* templ, int centreValue, float angle, float cornerX[4],
                        float cornerY[4]) {
    const int b = templ->width / 2;
    const int side = 3 * b;
    Image* canvas = newImage8(side, side);
    if (!canvas) return;
    uint8_t* c = pixels8(canvas);
    const uint8_t other = centreValue == 255 ? 0 : 255;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int bx = x / b, by = y / b;
            // The edge-middle blocks of the 3 x 3 grid take the other value.
            c[y * side + x] = ((bx + by) % 2 == 1) ? other : uint8_t(centreValue);
        }
    const float cc = b - 0.5f, d = 2 * b - 0.5f;
    const float cxs[4] = {cc, d, d, cc}, cys[4] = {cc, cc, d, d};
    Affine r{std::cos(angle), std::sin(angle), -std::sin(angle), std::cos(angle),
             b - 0.5f,        b - 0.5f,        1.5f * b - 0.5f,  1.5f * b - 0.5f};
    warpAffine8(templ, nullptr, canvas, &r);
    Affine inv;
    invertAffine(&inv, &r);
    for (int k = 0; k < 4; ++k) mapAffine(&cornerX[k], &cornerY[k], cxs[k], cys[k], &inv);
    blurBinomial8(templ, templ, nullptr);
    freeImage(canvas);
}

namespace {
// floor and ceil by a conversion to int where that is exact (the ray's
// coordinates always are, the library's own test for them costs more). They
// differ from std::floor and std::ceil only in the sign of a zero result,
// which the half the ray adds or takes next makes vanish.
inline float rayFloor(float x) {
    if (!(std::fabs(x) < 4194304.0f)) return std::floor(x);
    const float t = float(int(x));
    return t > x ? t - 1.0f : t;
}
inline float rayCeil(float x) {
    if (!(std::fabs(x) < 4194304.0f)) return std::ceil(x);
    const float t = float(int(x));
    return t < x ? t + 1.0f : t;
}
}  // namespace

void drawEdgeRay(Image* image, float x0, float y0, float dx, float dy, int side) {
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(dx) || !std::isfinite(dy)) return;
    const int w = image->width, h = image->height;
    // Far outside starts cannot be converted to pixel indices; they draw nothing.
    if (std::fabs(x0) > 1e6f || std::fabs(y0) > 1e6f) return;
    int i = dx > 0 ? int(std::ceil(x0)) : int(std::floor(x0));
    int j = dy > 0 ? int(std::ceil(y0)) : int(std::floor(y0));
    float px = x0, py = y0;
    const float sg = float(side);
    uint8_t* p = pixels8(image);
    while (i >= 0 && i < w && j >= 0 && j < h) {
        float tc, tr;
        if (dx == 0) tc = 100000.0f;
        else if (dx > 0) tc = (rayFloor(px + 0.5f) + 0.5f - px) / dx;
        else tc = (rayCeil(px - 0.5f) - 0.5f - px) / dx;
        if (dy == 0) tr = 100000.0f;
        else if (dy > 0) tr = (rayFloor(py + 0.5f) + 0.5f - py) / dy;
        else tr = (rayCeil(py - 0.5f) - 0.5f - py) / dy;
        const float t = tc < tr ? tc : tr;
        // A direction too small for the step to the next pixel to be a float
        // ends the ray (it would otherwise stay on one pixel for ever).
        if (!std::isfinite(t)) break;
        const float qx = px + t * dx, qy = py + t * dy;
        const float kx[4] = {i - 0.5f, i + 0.5f, i + 0.5f, i - 0.5f};
        const float ky[4] = {j - 0.5f, j - 0.5f, j + 0.5f, j + 0.5f};
        // The polygon's vertices as doubles, each converted once (exactly)
        // rather than at both of its edges, with room for the first one
        // repeated after the last.
        double polyX[7], polyY[7];
        // Which side of the edge each pixel corner lies on, all four in one
        // straight pass before the polygon is put together.
        const float ex = qx - px, ey = qy - py;
        bool inside[4];
        for (int k = 0; k < 4; ++k) inside[k] = sg * ((ky[k] - py) * ex - (kx[k] - px) * ey) < 0;
        int n = 0;
        bool inserted = false;
        for (int k = 0; k < 4; ++k) {
            const bool in = inside[k];
            if (!in && !inserted) {
                if (side > 0) {
                    polyX[n] = qx, polyY[n++] = qy;
                    polyX[n] = px, polyY[n++] = py;
                } else {
                    polyX[n] = px, polyY[n++] = py;
                    polyX[n] = qx, polyY[n++] = qy;
                }
                inserted = true;
            }
            if (in) polyX[n] = kx[k], polyY[n++] = ky[k];
        }
        // The closing edge reads the repeated first vertex, which spares a
        // division per edge.
        polyX[n] = polyX[0], polyY[n] = polyY[0];
        double area = 0;
        for (int k = 0; k < n; ++k) area += polyX[k] * polyY[k + 1] - polyX[k + 1] * polyY[k];
        int64_t v = nearestInt(std::fabs(area) * 127.5);
        if (v > 255) v = 255;
        p[j * w + i] = uint8_t(v);
        px = qx;
        py = qy;
        const bool col = tc <= tr, row = tr <= tc;
        if (col) i += dx > 0 ? 1 : -1;
        if (row) j += dy > 0 ? 1 : -1;
    }
}

namespace {
// Zero bytes of the word to 255, the others kept, without a carry between
// bytes: a byte's high bit is set in (b & 0x7f) + 0x7f | b iff it is nonzero.
template <typename Word>
void raiseZeroBytes(uint8_t* at) {
    constexpr Word ones = Word(~Word(0)) / 0xff;  // 0x01 in every byte
    constexpr Word high = ones * 0x80, low = ones * 0x7f;
    Word v;
    std::memcpy(&v, at, sizeof v);
    const Word nonzero = (((v & low) + low) | v) & high;
    v |= ((~nonzero & high) >> 7) * 0xff;
    std::memcpy(at, &v, sizeof v);
}

// row[from, to)'s zero bytes to 255, a word at a time; raising is
// idempotent, so the last word may overlap the one before.
void raiseZeroRun(uint8_t* row, int from, int to) {
    const int n = to - from;
    if (n >= 8) {
        int x = from;
        for (; x + 8 <= to; x += 8) raiseZeroBytes<uint64_t>(row + x);
        if (x < to) raiseZeroBytes<uint64_t>(row + to - 8);
    } else if (n >= 4) {
        raiseZeroBytes<uint32_t>(row + from);
        raiseZeroBytes<uint32_t>(row + to - 4);
    } else {
        for (int x = from; x < to; ++x) row[x] = row[x] == 0 ? uint8_t(255) : row[x];
    }
}
}  // namespace

void drawHalfPlane(Image* image, float angle, float offset, int side) {
    const int w = image->width, h = image->height;
    const float c = std::cos(angle), s = std::sin(angle);
    const float sg = float(side);
    const float x0 = w / 2 - 0.5f - sg * s * offset, y0 = h / 2 - 0.5f + sg * c * offset;
    clearImage8(image);
    drawEdgeRay(image, x0, y0, c, s, side);
    drawEdgeRay(image, x0, y0, -c, -s, side == 1 ? -1 : 1);
    if (w <= 0) return;
    uint8_t* p = pixels8(image);
    // Along a row the test's value sg ((x - x0) s - dyc) is monotone in x:
    // every operation is a rounded subtraction or a product by a constant of
    // the row, each monotone. So the pixels it holds for are one run reaching
    // an end of the row (all or none when both ends agree, and none when it
    // is NaN anywhere, as it then is everywhere); the run's far end is found
    // by bisection with the test written out, the same floats per pixel.
    for (int y = 0; y < h; ++y) {
        const float dyc = (y - y0) * c;
        auto inside = [&](int x) { return sg * ((x - x0) * s - dyc) > 0; };
        uint8_t* row = p + y * w;
        const bool first = inside(0), last = inside(w - 1);
        int from = 0, to = -1;  // the filled run [from, to]
        if (first && last) to = w - 1;
        else if (first != last) {
            // lo holds the ends' value at 0, hi the other one.
            int lo = 0, hi = w - 1;
            while (hi - lo > 1) {
                const int mid = lo + (hi - lo) / 2;
                (inside(mid) == first ? lo : hi) = mid;
            }
            if (first) to = lo;
            else from = hi, to = w - 1;
        }
        raiseZeroRun(row, from, to + 1);
    }
}

namespace {
// The X-corner's half-planes, kept between calls (one detection at a time).
// One corner fit asks for the same few edge angles again and again (the
// model and the Jacobian's raised and lowered angles), so each side keeps
// its last few planes, keyed by the exact angle.
struct HalfPlane {
    Image* image = nullptr;
    float angle = 0;
    bool valid = false;
};
constexpr int kPlanes = 4;
HalfPlane planes[2][kPlanes];
int nextPlane[2] = {0, 0};

const Image* halfPlane(int sideIndex, float angle, int side, int w, int h) {
    for (HalfPlane& p : planes[sideIndex])
        if (p.valid && p.image->width == w && p.image->height == h &&
            std::memcmp(&p.angle, &angle, sizeof angle) == 0)
            return p.image;
    HalfPlane& p = planes[sideIndex][nextPlane[sideIndex]];
    nextPlane[sideIndex] = (nextPlane[sideIndex] + 1) % kPlanes;
    if (p.image && (p.image->width != w || p.image->height != h)) {
        freeImage(p.image);
        p.image = nullptr;
    }
    if (!p.image) p.image = newImage8(w, h);
    p.valid = false;
    if (!p.image) return nullptr;
    drawHalfPlane(p.image, angle, 0, side);
    p.angle = angle;
    p.valid = true;
    return p.image;
}
}  // namespace

void makeXCornerTemplate(Image* out, const float angles[2], int blur) {
    const Image* a = halfPlane(0, angles[0], -1, out->width, out->height);
    const Image* b = halfPlane(1, angles[1], +1, out->width, out->height);
    if (!a || !b) {
        clearImage8(out);
        return;
    }
    // The half-planes are images of their own, never the output.
    const uint8_t* __restrict pa = pixels8(a);
    const uint8_t* __restrict pb = pixels8(b);
    uint8_t* __restrict po = pixels8(out);
    const int n = out->width * out->height;
    for (int i = 0; i < n; ++i) po[i] = uint8_t(std::abs(int(pa[i]) - int(pb[i])));
    if (blur) blurBinomial8(out, out, nullptr);
}

void stretchContrast(Image* image) {
    // The darkest and brightest values (where they lie does not matter here).
    uint8_t* p = pixels8(image);
    const int n = image->width * image->height;
    uint8_t lo = 255, hi = 0;
    for (int i = 0; i < n; ++i) {
        lo = p[i] < lo ? p[i] : lo;
        hi = p[i] > hi ? p[i] : hi;
    }
    if (n <= 0 || lo >= hi) return;
    // (v - lo) * 255 / (hi - lo), cut down, with the division done as a
    // multiply and a shift: for numerators below 2^16 and a divisor d below
    // 2^8, m = ceil(2^(16 + l) / d) with 2^l >= d gives the exact quotient.
    const uint32_t d = uint32_t(hi - lo);
    int l = 0;
    while ((1u << l) < d) ++l;
    const int shift = 16 + l;
    const uint64_t m = ((uint64_t(1) << shift) + d - 1) / d;
    for (int i = 0; i < n; ++i) p[i] = uint8_t((uint64_t(uint32_t(p[i] - lo) * 255u) * m) >> shift);
}
