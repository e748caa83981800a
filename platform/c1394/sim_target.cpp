/*
 * Draws a flat checkerboard target into the simulated camera pictures and chooses the poses in
 * which it is shown. BuildTargetMap stores a ray and its pixel size for each pixel of a view,
 * independent of the pose, so it can be reused from frame to frame. For a given pose, PlaceTarget
 * derives the map from rays to board squares and the pixel area to look at, and RenderTargetView
 * uses both to blend paper, ink and noise over the scene. TargetTour tries its poses with
 * ProjectBoardPoint until the whole board is seen by both cameras.
 */
#include "sim_target.h"

#include <algorithm>
#include <cmath>

namespace sim1394 {
namespace render {

namespace {

// Ray direction of a view's pixel in its own camera's frame (z > 0), as
// normalised coordinates.
bool PixelRay(const CameraModel& cam, const Mat3& rectToCam, bool rect, double rf, double rfy, double rcx,
              double rcy, double x, double y, double* xn, double* yn) {
    // A rectified pixel has no lens distortion, but its ray belongs to the rotated rectified frame
    // and must be turned back into the camera's own. After that, raw and rectified views can share
    // the same board-to-camera map.
    if (rect) {
        const Vec3 d = rectToCam * Vec3{(x - rcx) / rf, (y - rcy) / rfy, 1.0};
        // A ray that runs sideways or backwards cannot be normalised to z = 1.
        if (d.z <= 1e-9) return false;
        *xn = d.x / d.z;
        *yn = d.y / d.z;
        return true;
    }
    // Removing the distortion here leaves a purely projective relation between ray and board,
    // which a single 3 x 3 matrix can describe.
    Undistort(cam, (x - cam.cx) / cam.fx, (y - cam.cy) / cam.fy, xn, yn);
    return true;
}

// Board-to-camera map of a pose for one camera, board units in squares:
// columns r1 * square, r2 * square, t (in that camera's frame).
Mat3 BoardToCamera(const BoardPose& p, const HeadGeometry& g, bool right, double squareMm) {
    // The rotation is stored by rows, so elements 0, 3 and 6 form its first column. The third
    // column is not needed because the board is flat, with z = 0 at every point.
    Vec3 c1{p.r[0] * squareMm, p.r[3] * squareMm, p.r[6] * squareMm};
    Vec3 c2{p.r[1] * squareMm, p.r[4] * squareMm, p.r[7] * squareMm};
    Vec3 c3{p.t[0], p.t[1], p.t[2]};
    if (right) {
        // The geometry describes the right camera relative to the left. A position is moved by the
        // offset and then turned back, while the two axis directions are only turned.
        const Mat3 toRight = Rodrigues(g.rx, g.ry, g.rz).Transposed();
        c1 = toRight * c1;
        c2 = toRight * c2;
        c3 = toRight * Vec3{c3.x - g.tx, c3.y - g.ty, c3.z - g.tz};
    }
    Mat3 m;
    const double v[9] = {c1.x, c2.x, c3.x, c1.y, c2.y, c3.y, c1.z, c2.z, c3.z};
    std::copy(v, v + 9, m.m);
    return m;
}

// Inverts through the cofactors. It fails for a singular map, as when the board's plane passes
// through the camera's centre and is seen exactly edge-on; out is then left untouched.
bool Invert(const Mat3& a, Mat3* out) {
    const double* m = a.m;
    const double c0 = m[4] * m[8] - m[5] * m[7], c1 = m[5] * m[6] - m[3] * m[8], c2 = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * c0 + m[1] * c1 + m[2] * c2;
    if (std::fabs(det) < 1e-300) return false;
    const double inv[9] = {c0,
                           m[2] * m[7] - m[1] * m[8],
                           m[1] * m[5] - m[2] * m[4],
                           c1,
                           m[0] * m[8] - m[2] * m[6],
                           m[2] * m[3] - m[0] * m[5],
                           c2,
                           m[1] * m[6] - m[0] * m[7],
                           m[0] * m[4] - m[1] * m[3]};
    for (int i = 0; i < 9; ++i) out->m[i] = inv[i] / det;
    return true;
}

// Integral of the square wave that is +1 on [0, 1), -1 on [1, 2) (period 2),
// for x >= 0.
inline float Tri(float x) {
    // Example: x = 2.5 gives f = 0.5 and a result of 0.5; x = 3 gives f = 1 and the peak of 1. The
    // cast truncates towards zero, which equals rounding down only because x is not negative.
    const float f = x - 2.0f * float(int(x * 0.5f));
    return 1.0f - std::fabs(f - 1.0f);
}

inline float Clamp(float x, float lo, float hi) { return std::min(std::max(x, lo), hi); }

}  // namespace

// Works in two passes: first the ray of each pixel, then the distance between neighbouring rays as
// the pixel's size. A scale of -1 marks a pixel that Coverage must leave out.
void BuildTargetMap(TargetMap& map, const HeadGeometry& g, const Rectification& rc, View view, int width,
                    int height) {
    map.width = width;
    map.height = height;
    map.view = view;
    const size_t n = size_t(width) * height;
    map.x.assign(n, 0.0f);
    map.y.assign(n, 0.0f);
    map.scale.assign(n, 0.0f);
    const bool right = view == View::RawRight || view == View::RectRight;
    const bool rect = view == View::RectLeft || view == View::RectRight;
    const CameraModel cam = Scaled(right ? g.right : g.left, width, height);
    // The rectification is given for 640 x 480, so its focal length and centre are scaled to the
    // actual size; at 1280 x 960 both double.
    const double sx = width / 640.0, sy = height / 480.0;
    const double rf = rc.f * sx, rfy = rc.f * sy, rcx = rc.cx * sx, rcy = rc.cy * sy;
    // The stored rotation leads from the camera to the rectified frame. For a rotation the
    // transpose is the inverse, which is the direction needed here.
    const Mat3 rectToCam = (right ? rc.rightRect : rc.leftRect).Transposed();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double xn = 0, yn = 0;
            const size_t i = size_t(y) * width + x;
            if (!PixelRay(cam, rectToCam, rect, rf, rfy, rcx, rcy, x, y, &xn, &yn)) {
                map.scale[i] = -1;  // never hits the board
                continue;
            }
            map.x[i] = float(xn);
            map.y[i] = float(yn);
        }
    // The pixel's extent from its neighbours' rays (one-sided at the border).
    auto ok = [&](size_t i) { return map.scale[i] >= 0; };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t i = size_t(y) * width + x;
            if (!ok(i)) continue;
            // Inside the picture the two neighbours lie two pixels apart, at the border one.
            // Dividing by r - l below gives the size per pixel in both cases.
            const size_t l = x > 0 ? i - 1 : i, r = x + 1 < width ? i + 1 : i;
            const size_t u = y > 0 ? i - width : i, d = y + 1 < height ? i + width : i;
            double s = 0;
            int hits = 0;
            if (r != l && ok(l) && ok(r)) {
                s += std::hypot(map.x[r] - map.x[l], map.y[r] - map.y[l]) / double(r - l);
                ++hits;
            }
            if (d != u && ok(u) && ok(d)) {
                // d - u is an index distance, so dividing by the width turns it into rows: 1280 /
                // 640 = 2.
                s += std::hypot(map.x[d] - map.x[u], map.y[d] - map.y[u]) / (double(d - u) / width);
                ++hits;
            }
            // The mean of the horizontal and vertical size. A pixel with no usable pair of
            // neighbours is left out as well.
            map.scale[i] = hits ? float(s / hits) : -1.0f;
        }
}

// Projects a board point given in millimetres, since the square size passed on is 1. The camera is
// used unscaled, so u and v are pixels of the 640 x 480 raw image. Returns false, without setting
// them, for a point at or behind the camera.
bool ProjectBoardPoint(const BoardPose& p, const HeadGeometry& g, bool right, double X, double Y, double* u,
                       double* v) {
    const Mat3 m = BoardToCamera(p, g, right, 1.0);
    const Vec3 c = m * Vec3{X, Y, 1.0};
    if (c.z <= 1e-6) return false;
    const CameraModel& cam = right ? g.right : g.left;
    double xd, yd;
    Distort(cam, c.x / c.z, c.y / c.z, &xd, &yd);
    *u = cam.fx * xd + cam.cx;
    *v = cam.fy * yd + cam.cy;
    return true;
}

// The matrix pl.h takes a ray to board coordinates counted in squares. The box and the row spans
// only limit the pixels to be examined; the exact edge is found by Coverage. Both span arrays are
// written for each of the height rows unless the function returns early.
TargetPlacement PlaceTarget(const CalibrationTarget& t, const BoardPose& pose, const HeadGeometry& g,
                            const Rectification& rc, View view, int width, int height, int* spanLo, int* spanHi) {
    TargetPlacement pl;
    pl.spanLo = spanLo;
    pl.spanHi = spanHi;
    const bool right = view == View::RawRight || view == View::RectRight;
    const bool rect = view == View::RectLeft || view == View::RectRight;
    const Mat3 toCam = BoardToCamera(pose, g, right, t.squareMm);
    Mat3 h;
    if (!Invert(toCam, &h)) return pl;
    // Sign such that rays through the board's centre have W > 0.
    const double N = t.squaresX, M = t.squaresY, mg = t.marginSquares;
    const Vec3 centre = toCam * Vec3{N / 2, M / 2, 1.0};
    // A board whose centre is behind the camera is not placed at all.
    if (centre.z <= 0) return pl;
    const Vec3 back = h * Vec3{centre.x / centre.z, centre.y / centre.z, 1.0};
    const double sign = back.z < 0 ? -1.0 : 1.0;
    for (int i = 0; i < 9; ++i) pl.h[i] = float(h.m[i] * sign);

    // Pixel box of the paper's outline, sampled densely so that the lens's
    // bending of straight edges stays inside.
    const CameraModel cam = Scaled(right ? g.right : g.left, width, height);
    const double sx = width / 640.0, sy = height / 480.0;
    const Mat3& camToRect = right ? rc.rightRect : rc.leftRect;
    double minX = 1e30, minY = 1e30, maxX = -1e30, maxY = -1e30;
    bool behind = false;
    constexpr int kSteps = 48;
    // The margin leaves room for the blurred edge: a blur of 1 gives 5 pixels on each side.
    const double pad = 3 + 2 * t.blur;
    // An empty row has lo = width and hi = 0, so that the first min and max set real bounds.
    for (int y = 0; y < height; ++y) spanLo[y] = width, spanHi[y] = 0;
    bool havePrev = false;
    double prevX = 0, prevY = 0;
    // Each short piece of the outline widens the spans of the rows it crosses.
    auto widen = [&](double ax, double ay, double bx, double by) {
        // Clamped while still a double, because converting a far-off coordinate to int would be
        // undefined.
        const int ya = int(std::clamp(std::floor(std::min(ay, by) - pad), 0.0, double(height)));
        const int yb = int(std::clamp(std::ceil(std::max(ay, by) + pad) + 1, 0.0, double(height)));
        const int xa = int(std::clamp(std::floor(std::min(ax, bx) - pad), 0.0, double(width)));
        const int xb = int(std::clamp(std::ceil(std::max(ax, bx) + pad) + 1, 0.0, double(width)));
        // Each row a piece touches gets the full width of that piece. Spans may therefore reach
        // beyond the board, which does no harm, as Coverage reports no paper there.
        for (int y = ya; y < yb; ++y) spanLo[y] = std::min(spanLo[y], xa), spanHi[y] = std::max(spanHi[y], xb);
    };
    for (int side = 0; side < 4; ++side)
        for (int k = 0; k <= kSteps; ++k) {
            // Walks each side in 48 steps, margin included: with 8 squares and a margin of 1, the
            // top side runs from -1 to 9.
            const double f = double(k) / kSteps;
            double bu = 0, bv = 0;
            switch (side) {
            case 0: bu = -mg + f * (N + 2 * mg), bv = -mg; break;
            case 1: bu = N + mg, bv = -mg + f * (M + 2 * mg); break;
            case 2: bu = -mg + f * (N + 2 * mg), bv = M + mg; break;
            default: bu = -mg, bv = -mg + f * (M + 2 * mg); break;
            }
            Vec3 c = toCam * Vec3{bu, bv, 1.0};
            double px, py;
            if (rect) {
                c = camToRect * c;
                if (c.z <= 1e-6) {
                    behind = true;
                    continue;
                }
                px = rc.f * sx * c.x / c.z + rc.cx * sx;
                py = rc.f * sy * c.y / c.z + rc.cy * sy;
            } else {
                if (c.z <= 1e-6) {
                    behind = true;
                    continue;
                }
                double xd, yd;
                Distort(cam, c.x / c.z, c.y / c.z, &xd, &yd);
                px = cam.fx * xd + cam.cx;
                py = cam.fy * yd + cam.cy;
            }
            minX = std::min(minX, px), maxX = std::max(maxX, px);
            minY = std::min(minY, py), maxY = std::max(maxY, py);
            // Far-off points are kept out of the spans, but they still count in the minimum and
            // maximum, which then trigger the whole-image case below.
            if (std::fabs(px) < 1e6 && std::fabs(py) < 1e6) {
                if (havePrev) widen(prevX, prevY, px, py);
                prevX = px, prevY = py, havePrev = true;
            }
        }
    if (havePrev) widen(prevX, prevY, prevX, prevY);
    // With part of the outline behind the camera, the projected points no longer enclose the
    // board. All pixels are then examined and Coverage decides for each.
    if (behind || minX < -1e6 || minY < -1e6 || maxX > 1e6 || maxY > 1e6) {
        minX = minY = -1e9;
        maxX = maxY = 1e9;
        for (int y = 0; y < height; ++y) spanLo[y] = 0, spanHi[y] = width;
    } else {
        // Fill rows between the outline's crossings (the outline closes on itself).
        for (int y = 0; y < height; ++y)
            if (spanLo[y] >= spanHi[y]) spanLo[y] = width, spanHi[y] = 0;
    }
    // The box is half open: x0 and y0 belong to it, x1 and y1 do not. A board entirely outside the
    // picture is clamped to an empty box and counts as not visible.
    pl.x0 = int(std::clamp(std::floor(minX - pad), 0.0, double(width)));
    pl.y0 = int(std::clamp(std::floor(minY - pad), 0.0, double(height)));
    pl.x1 = int(std::clamp(std::ceil(maxX + pad) + 1, 0.0, double(width)));
    pl.y1 = int(std::clamp(std::ceil(maxY + pad) + 1, 0.0, double(height)));
    pl.visible = pl.x0 < pl.x1 && pl.y0 < pl.y1;
    return pl;
}

const int8_t* NoiseTable() {
    // Built once on first use, which the language makes thread safe for a local static, and kept
    // until the program ends. The fixed start value gives the same noise in each run.
    static const int8_t* table = [] {
        int8_t* t = new int8_t[kNoiseTableSize];
        uint32_t s = 0x9E3779B9u;
        for (int i = 0; i < kNoiseTableSize; ++i) {
            // Sum of four uniforms: close to normal, spread 1 in units of 16.
            int sum = 0;
            for (int k = 0; k < 4; ++k) {
                s ^= s << 13, s ^= s >> 17, s ^= s << 5;
                // The sum lies between -512 and 508, so the scaled values stay within about -55
                // and 55 and fit an int8_t.
                sum += int(s & 0xFF) - 128;
            }
            // Four uniforms of spread 73.9 give 147.8; scale to 16.
            t[i] = int8_t(std::clamp(std::lround(sum * 16.0 / 147.8), -127L, 127L));
        }
        return t;
    }();
    return table;
}

namespace {

// The board's coverage of a run of pixels: paper (0..1) and ink (0..1) per
// pixel. Free of branches, so that it runs on vector lanes.
void Coverage(const float* __restrict xs, const float* __restrict ys, const float* __restrict sc, int n,
              const float* h, float N, float M, float mg, float footprint, float* __restrict paperOut,
              float* __restrict inkOut) {
    // Copied to locals because h is not marked __restrict: the compiler would otherwise have to
    // assume that writing the outputs could change it, which hinders vectorising.
    const float h0 = h[0], h1 = h[1], h2 = h[2], h3 = h[3], h4 = h[4], h5 = h[5], h6 = h[6], h7 = h[7], h8 = h[8];
    for (int k = 0; k < n; ++k) {
        const float xn = xs[k], yn = ys[k];
        const float W0 = h6 * xn + h7 * yn + h8;
        // The single & evaluates both sides and so avoids a branch. Rays that miss the board's
        // front half-space and pixels marked -1 both fail here.
        const bool valid = (W0 > 1e-9f) & (sc[k] > 0);
        // Invalid pixels divide by 1 instead of by zero or a negative value; the factor on clears
        // their result at the end.
        const float W = valid ? W0 : 1.0f;
        const float iw = 1.0f / W;
        const float u = (h0 * xn + h1 * yn + h2) * iw;
        const float v = (h3 * xn + h4 * yn + h5) * iw;
        const float kk = sc[k] * footprint * iw;
        // The size of the pixel on the board, in squares, from the derivatives of u with respect
        // to the ray: (h0 - u * h6) / W and (h1 - u * h7) / W. The lower limit keeps the division
        // by wu finite.
        const float wu = std::max(kk * (std::fabs(h0 - u * h6) + std::fabs(h1 - u * h7)), 1e-4f);
        const float wv = std::max(kk * (std::fabs(h3 - v * h6) + std::fabs(h4 - v * h7)), 1e-4f);
        const float ulo = u - 0.5f * wu, uhi = u + 0.5f * wu;
        const float vlo = v - 0.5f * wv, vhi = v + 0.5f * wv;
        const float iwu = 1.0f / wu, iwv = 1.0f / wv;
        // Box-filtered paper, squares and checker (all separable in u, v).
        const float pu = (Clamp(uhi, -mg, N + mg) - Clamp(ulo, -mg, N + mg)) * iwu;
        // The share of the pixel that lies on the paper. Example: with 6 squares, a margin of 1
        // and a pixel centred on the edge at v = 7 with size 0.5, this is (7 - 6.75) / 0.5 = 0.5.
        const float pv = (Clamp(vhi, -mg, M + mg) - Clamp(vlo, -mg, M + mg)) * iwv;
        // Limited to the squares without the margin, so cover and wave are both 0 on the margin,
        // which stays white. The limit also keeps the argument of Tri from going negative.
        const float ua = Clamp(ulo, 0, N), ub = Clamp(uhi, 0, N);
        const float va = Clamp(vlo, 0, M), vb = Clamp(vhi, 0, M);
        const float cover = (ub - ua) * (vb - va) * (iwu * iwv);
        // The mean over the pixel of a checker pattern of +1 and -1. Being a product of two
        // one-dimensional integrals, it needs no sampling within the pixel.
        const float wave = (Tri(ub) - Tri(ua)) * (Tri(vb) - Tri(va)) * (iwu * iwv);
        const float on = valid ? 1.0f : 0.0f;
        // Inside a black square cover and wave are both 1, giving 1; inside a white one wave is
        // -1, giving 0; half across an edge wave is 0, giving 0.5.
        const float paper = pu * pv, black = 0.5f * (cover + wave);   // the first square is black
        paperOut[k] = on * paper;
        inkOut[k] = on * black;
    }
}

}  // namespace

// Each row is drawn in three parts: plain scene up to xa, the board from xa to xb, plain scene to
// the end. rowPaper and rowInk are work space for one row and must hold at least the picture's
// width.
void RenderTargetView(const RayMap& map, const TargetMap& tmap, const TargetPlacement& pl,
                      const CalibrationTarget& t, const Shading& s, BayerPhase phase, int channel, uint32_t seed,
                      float* rowPaper, float* rowInk, uint8_t* out, int step) {
    const Pass p(map, s);
    const int w = map.width;
    // If the target map was built for another size or view, only the scene is drawn.
    const bool board = pl.visible && tmap.Matches(map.width, map.height, map.view);
    const float N = float(t.squaresX), M = float(t.squaresY), mg = float(t.marginSquares);
    const float white = t.white, ink = float(t.white) - float(t.black);
    // Blur widens the area averaged on the board: 0 means exactly one pixel, 1 means twice its
    // width.
    const float footprint = float(1.0 + std::max(0.0, t.blur));
    const float noise = float(std::max(0.0, t.noise) / 16.0);
    const int8_t* nt = NoiseTable();
    // Multiplying by a large odd number puts neighbouring seeds at distant places in the noise
    // table, so the noise does not seem to slide from frame to frame.
    const uint32_t offset = seed * 2654435761u;
    for (int y = 0; y < map.height; ++y) {
        int chEven = channel, chOdd = channel;
        // In a mosaic the pair of colours alternates from row to row, so the channels for even and
        // odd columns are looked up anew for each row.
        if (channel < 0) PhaseChannels(phase, y, &chEven, &chOdd);
        const size_t row = size_t(y) * w;
        uint8_t* __restrict o = out + row * step;
        // With xa = xb = w the first plain call covers the whole row and the other two parts are
        // empty.
        int xa = w, xb = w;
        if (board && y >= pl.y0 && y < pl.y1) {
            xa = std::max(pl.x0, pl.spanLo ? pl.spanLo[y] : pl.x0);
            xb = std::min(pl.x1, pl.spanHi ? pl.spanHi[y] : pl.x1);
            if (xa >= xb) xa = xb = w;
        }
        auto plain = [&](int from, int to) {
            int x = from;
            // An odd start is handled alone, so that the loop below begins on an even column and
            // its fixed even-odd pair of channels is right.
            if ((x & 1) && x < to) o[x * step] = Sample(p, row + x, chOdd), ++x;
            for (; x + 1 < to; x += 2) {
                o[x * step] = Sample(p, row + x, chEven);
                o[(x + 1) * step] = Sample(p, row + x + 1, chOdd);
            }
            if (x < to) o[x * step] = Sample(p, row + x, chEven);
        };
        plain(0, xa);
        if (xa < xb)
            Coverage(tmap.x.data() + row + xa, tmap.y.data() + row + xa, tmap.scale.data() + row + xa, xb - xa,
                     pl.h, N, M, mg, footprint, rowPaper, rowInk);
        for (int x = xa; x < xb; ++x) {
            // The row buffers start at the span's first pixel, not at column 0.
            const float paper = rowPaper[x - xa];
            const size_t i = row + x;
            const int ch = (x & 1) ? chOdd : chEven;
            if (paper <= 0) {
                o[x * step] = Sample(p, i, ch);
                continue;
            }
            // Where the paper covers the whole pixel the scene behind it is not needed.
            float val = white - ink * rowInk[x - xa];
            // Mixes in the scene where the paper covers only part of the pixel. Example: white
            // 230, half covered, no ink, scene value 100: 230 + 0.5 * (100 - 230) = 165.
            if (paper < 0.9999f) val += (1 - paper) * (float(SampleValue(p, i, ch)) - white);
            // The mask acts as a modulo only while the table size is a power of two.
            if (noise > 0) val += noise * nt[(uint32_t(i) + offset) & (kNoiseTableSize - 1)];
            const int q = int(Clamp(val + 0.5f, 0.0f, 255.0f));
            // The response table comes last, so exposure, gain and white balance act on board and
            // noise as they do on the scene. The clamp keeps q a valid index from 0 to 255.
            o[x * step] = p.lut[ch * 256 + q];
        }
        plain(xb, w);
    }
}

}  // namespace render

// ---------------------------------------------------------------------------
// The tour
// ---------------------------------------------------------------------------
namespace {

// One entry of the tour. The distance is for a board of standard size, and TargetTour scales it;
// px and py of 0 mean the middle of the picture, and 1 or -1 its edge.
struct PoseSpec {
    double tiltX, tiltY, roll;   // degrees
    double px, py;               // centre's place: fraction of the half field of view
    double distance;             // mm
};

// Straight on, tilted each way, near each corner, near and far.
constexpr PoseSpec kTour[] = {
    {0, 0, 0, 0, 0, 600},         {30, 0, 0, 0, 0, 620},        {-30, 0, 5, 0, 0, 620},
    {0, 35, 0, 0, 0, 620},        {0, -35, -5, 0, 0, 620},      {20, 20, 15, -0.9, -0.9, 640},
    {-20, 20, -15, 0.9, -0.9, 640}, {20, -20, 10, -0.9, 0.9, 640}, {-20, -20, -10, 0.9, 0.9, 640},
    {45, 0, 0, 0, 0.1, 700},      {0, 45, 0, 0, 0, 700},        {0, -45, 10, 0, 0, 700},
    {15, -25, 30, 0, 0, 520},     {-15, 25, -30, 0, 0, 520},    {10, 10, 0, 0, 0, 880},
    {25, -10, -20, -0.7, 0, 720}, {-25, 10, 20, 0.7, 0, 720},   {5, 30, 0, 0, -0.7, 720},
    {-30, -5, 0, 0, 0.7, 720},    {-10, -15, -25, 0.3, -0.3, 560},
};

// The factors apply from right to left: first the turn about y, then about x, and last the roll
// about the viewing axis. Changing the order would change the combined poses.
render::Mat3 Rot(double ax, double ay, double az) {
    const double ca = std::cos(ax), sa = std::sin(ax), cb = std::cos(ay), sb = std::sin(ay);
    const double cc = std::cos(az), sc = std::sin(az);
    render::Mat3 x, y, z;
    const double mx[9] = {1, 0, 0, 0, ca, -sa, 0, sa, ca};
    const double my[9] = {cb, 0, sb, 0, 1, 0, -sb, 0, cb};
    const double mz[9] = {cc, -sc, 0, sc, cc, 0, 0, 0, 1};
    std::copy(mx, mx + 9, x.m);
    std::copy(my, my + 9, y.m);
    std::copy(mz, mz + 9, z.m);
    return z * x * y;
}

// Every point of the paper's outline inside both raw 640 x 480 images.
bool SeenWhole(const BoardPose& p, const CalibrationTarget& t, const HeadGeometry& g) {
    // Tests 17 points on each side of the paper, margin included. Points inside need no test, and
    // following the sides also catches edges that the lens bends outwards.
    const double s = t.squareMm, mg = t.marginSquares * s;
    const double w = t.squaresX * s, h = t.squaresY * s;
    constexpr double kEdge = 12;
    for (bool right : {false, true})
        for (int k = 0; k <= 16; ++k) {
            const double f = k / 16.0;
            const double pts[4][2] = {{-mg + f * (w + 2 * mg), -mg},
                                      {-mg + f * (w + 2 * mg), h + mg},
                                      {-mg, -mg + f * (h + 2 * mg)},
                                      {w + mg, -mg + f * (h + 2 * mg)}};
            for (const auto& q : pts) {
                double u, v;
                if (!render::ProjectBoardPoint(p, g, right, q[0], q[1], &u, &v)) return false;
                // A border of 12 pixels is kept free, so the board is not cut off right at the
                // picture's edge.
                if (u < kEdge || v < kEdge || u > 640 - kEdge || v > 480 - kEdge) return false;
            }
        }
    return true;
}

}  // namespace

// Gives one pose per entry of kTour, in the same order. Each starts from the wanted place and is
// moved until SeenWhole accepts it.
std::vector<BoardPose> TargetTour(const CalibrationTarget& t, const HeadGeometry& g) {
    std::vector<BoardPose> tour;
    const double w = t.squaresX * t.squareMm, h = t.squaresY * t.squareMm;
    // The board's size sets how far it is held: the standard poses are for a
    // board of about 250 mm.
    const double size = std::max(std::max(w, h * 4 / 3) + 2 * t.marginSquares * t.squareMm, 1.0);
    // Example: a size of 594 gives a reach of 2, so a pose meant for 600 mm is placed at 1200 mm.
    const double reach = size / 297.0;
    constexpr double kDeg = 3.14159265358979323846 / 180;
    for (const PoseSpec& ps : kTour) {
        const render::Mat3 r = Rot(ps.tiltX * kDeg, ps.tiltY * kDeg, ps.roll * kDeg);
        double px = ps.px, py = ps.py, dist = ps.distance * reach;
        BoardPose pose;
        for (int attempt = 0; attempt < 200; ++attempt) {
            // The centre on the ray through the chosen image place, between the cameras.
            const double cx = g.tx / 2 + px * (320.0 / g.left.fx) * dist;
            // 240 / fy is the slope of the ray at the picture's lower edge. With fy = 480, py =
            // 0.7 and a distance of 600 mm the centre lies 0.7 * 0.5 * 600 = 210 mm down.
            const double cy = py * (240.0 / g.left.fy) * dist;
            std::copy(r.m, r.m + 9, pose.r);
            // A pose's translation places the board's corner, not its centre, so the turned half
            // diagonal is subtracted from the wanted centre.
            pose.t[0] = cx - (r.m[0] * w / 2 + r.m[1] * h / 2);
            pose.t[1] = cy - (r.m[3] * w / 2 + r.m[4] * h / 2);
            pose.t[2] = dist - (r.m[6] * w / 2 + r.m[7] * h / 2);
            if (SeenWhole(pose, t, g)) break;
            // Towards the middle first, then further away.
            px *= 0.98, py *= 0.98;
            // The distance grows only on each fifth try, which keeps the board large in the
            // picture. After ten failures 0.9 has shrunk to about 0.74, and 640 mm has become
            // about 666 mm.
            if (attempt % 5 == 4) dist *= 1.02;
        }
        // If no try fits, the last one is kept, so the tour has the same length for any board.
        tour.push_back(pose);
    }
    return tour;
}

// Returns a copy that is wrong by known amounts: both focal lengths 2 percent too long (500
// becomes 510), the centres shifted by 4 pixels, left in x and right in y, and the right camera
// turned by half a degree about x. The offset between the cameras is unchanged.
HeadGeometry PerturbedGeometry(const HeadGeometry& g) {
    HeadGeometry p = g;
    for (CameraModel* c : {&p.left, &p.right}) {
        c->fx *= 1.02;
        c->fy *= 1.02;
    }
    p.left.cx += 4;
    p.right.cy -= 4;
    p.rx += 0.5 * 3.14159265358979323846 / 180;
    return p;
}

}  // namespace sim1394
