/*
 * Draws what the simulated cameras see, in two stages, so that the costly ray casting is not
 * repeated for each frame. Rectify derives the common rectified frame from the head's geometry,
 * and BuildRayMap casts one ray per pixel to record the nearest plane and the texture position it
 * hits. For a frame, SceneMotion then supplies the texture drift, and the render functions only
 * look up texels through a Pass. The planes themselves stay put; just their textures move, which
 * is why a map remains usable over time. SceneMotion leaves the response table alone, so the
 * caller must fill Shading::lut before rendering. Disparity comes from the same geometry, either
 * for a single point or packed for a whole map.
 */
#include "sim_render.h"

#include <algorithm>
#include <cmath>

namespace sim1394 {
namespace render {

// ---------------------------------------------------------------------------
// Texture
// ---------------------------------------------------------------------------
namespace {

// Unsigned arithmetic wraps by definition, so the result is the same on any platform. The shifts
// fold high bits down, which matters because ValueNoise keeps only the low 16 bits.
uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed) {
    uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return h;
}

// Periodic value noise of one octave: lattice every `cell` texels.
double ValueNoise(int x, int y, int cell, uint32_t seed) {
    // Number of lattice points along a side. The cell size must divide kTexSize for the pattern to
    // repeat without a seam: with cells of 128 there are 4 points, and at x = 511 the right
    // neighbour, index 4, wraps to 0.
    const int n = kTexSize / cell;
    const int cx = x / cell, cy = y / cell;
    const double fx = double(x % cell) / cell, fy = double(y % cell) / cell;
    auto lat = [&](int i, int j) {
        return (Hash(uint32_t((i % n + n) % n), uint32_t((j % n + n) % n), seed) & 0xFFFF) / 65535.0;
    };
    // Smoothstep weights have zero slope at both ends, so neighbouring cells join without visible
    // creases along the lattice.
    const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const double a = lat(cx, cy), b = lat(cx + 1, cy), c = lat(cx, cy + 1), d = lat(cx + 1, cy + 1);
    return (a + (b - a) * sx) * (1 - sy) + (c + (d - c) * sx) * sy;
}

}  // namespace

Texture::Texture() : data_(static_cast<size_t>(kTiles) * 3 * kTexSize * kTexSize) {
    // Octaves from coarse shading down to two-texel grain, so that stereo
    // matching finds texture at every depth and window size.
    static const int cells[] = {128, 64, 32, 16, 8, 4, 2};
    static const double amps[] = {0.9, 0.8, 0.9, 1.0, 1.0, 0.9, 0.6};
    for (int tile = 0; tile < kTiles; ++tile) {
        // This order, tile first, then R, G and B planes, is the one Texture::Plane computes its
        // offsets from; the two must change together.
        uint8_t* r = data_.data() + (size_t(tile) * 3 + 0) * kTexSize * kTexSize;
        uint8_t* g = r + kTexSize * kTexSize;
        uint8_t* b = g + kTexSize * kTexSize;
        for (int y = 0; y < kTexSize; ++y)
            for (int x = 0; x < kTexSize; ++x) {
                double lum = 0, norm = 0;
                for (int o = 0; o < 7; ++o) {
                    // Octaves take seeds 17 to 23 for tile 0, 48 to 54 for tile 1 and so on, so no
                    // two tiles or octaves share a lattice.
                    lum += amps[o] * ValueNoise(x, y, cells[o], 17u + tile * 31u + o);
                    norm += amps[o];
                }
                lum /= norm;  // about 0.5 +- 0.15
                double hueA = ValueNoise(x, y, 64, 901u + tile) - 0.5;
                double hueB = ValueNoise(x, y, 32, 977u + tile) - 0.5;
                auto to8 = [](double v) {
                    // Stretches the narrow range of the summed noise: 0.5 gives 128 and 0.65 gives
                    // 206. The clamp that follows also keeps the conversion to a byte in range.
                    v = 128 + (v - 0.5) * 520;
                    return uint8_t(std::clamp(v, 12.0, 243.0));
                };
                const size_t i = size_t(y) * kTexSize + x;
                g[i] = to8(lum);
                // The last term tints whole tiles: on tile 0 it lowers red by about 9 levels and
                // raises blue by as much, and on tile 3 it does the reverse. Green carries plain
                // luminance, which is what Mono rendering uses.
                r[i] = to8(lum + 0.10 * hueA + 0.04 * (tile - 1.5) * 0.3);
                b[i] = to8(lum + 0.10 * hueB - 0.04 * (tile - 1.5) * 0.3);
            }
    }
}

// The local static is initialised once even when several threads arrive together; the first caller
// pays for generating the tiles.
const Texture& Texture::Shared() {
    // Never destroyed: a head may still be streaming while the process exits.
    static const Texture* t = new Texture;
    return *t;
}

// ---------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------
Mat3 Mat3::operator*(const Mat3& b) const {
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += m[i * 3 + k] * b.m[k * 3 + j];
            r.m[i * 3 + j] = s;
        }
    return r;
}

Mat3 Mat3::Transposed() const {
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i * 3 + j] = m[j * 3 + i];
    return r;
}

// The vector's direction is the axis and its length the angle in radians. For (0, 0, pi/2) the x
// axis turns onto the y axis.
Mat3 Rodrigues(double rx, double ry, double rz) {
    Mat3 r;
    const double th = std::sqrt(rx * rx + ry * ry + rz * rz);
    // Without a usable axis the division below would fail, so a near-zero rotation returns the
    // identity that Mat3 starts with.
    if (th < 1e-12) return r;
    const double x = rx / th, y = ry / th, z = rz / th;
    const double c = std::cos(th), s = std::sin(th), t = 1 - c;
    const double m[9] = {t * x * x + c,     t * x * y - s * z, t * x * z + s * y,
                         t * x * y + s * z, t * y * y + c,     t * y * z - s * x,
                         t * x * z - s * y, t * y * z + s * x, t * z * z + c};
    std::copy(m, m + 9, r.m);
    return r;
}

// The model is given at 640 x 480, so a 320 x 240 frame halves the focal lengths and the centre.
// The distortion coefficients stay as they are because they act on normalised coordinates.
CameraModel Scaled(const CameraModel& m, int width, int height) {
    CameraModel s = m;
    const double sx = width / 640.0, sy = height / 480.0;
    s.fx *= sx;
    s.cx *= sx;
    s.fy *= sy;
    s.cy *= sy;
    return s;
}

// The simulator's own copy of the lens model, kept apart from
// include/zelLensModel.h on purpose: the scenes it renders are the
// independent truth that the calibration solver and the engine's
// rectification (which share that header) are tested against.
void Distort(const CameraModel& m, double x, double y, double* xd, double* yd) {
    const double r2 = x * x + y * y;
    // Horner form of 1 + k1 r^2 + k2 r^4 + k3 r^6.
    const double radial = 1 + r2 * (m.k1 + r2 * (m.k2 + r2 * m.k3));
    *xd = x * radial + 2 * m.t1 * x * y + m.t2 * (r2 + 2 * x * x);
    *yd = y * radial + m.t1 * (r2 + 2 * y * y) + 2 * m.t2 * x * y;
}

void Undistort(const CameraModel& m, double xd, double yd, double* xu, double* yu) {
    // The distortion has no simple closed inverse, so this is a fixed-point iteration: start from
    // the distorted point, evaluate the distortion at the current guess, and solve for a better
    // one. It runs 20 rounds with no convergence test, which suits moderate distortion. With all
    // coefficients zero the input comes back unchanged.
    double x = xd, y = yd;
    for (int it = 0; it < 20; ++it) {
        const double r2 = x * x + y * y;
        const double radial = 1 + r2 * (m.k1 + r2 * (m.k2 + r2 * m.k3));
        const double dx = 2 * m.t1 * x * y + m.t2 * (r2 + 2 * x * x);
        const double dy = m.t1 * (r2 + 2 * y * y) + 2 * m.t2 * x * y;
        x = (xd - dx) / radial;
        y = (yd - dy) / radial;
    }
    *xu = x;
    *yu = y;
}

// The rectified x axis is laid along the baseline, the y axis at right angles to it within the
// camera's xy plane, and z is their cross product. A translation of (90, 0, 0) gives the identity.
// Both divisions need a baseline that is not parallel to z, so tx and ty must not both be zero.
Rectification Rectify(const HeadGeometry& g) {
    Rectification r;
    const double b = std::sqrt(g.tx * g.tx + g.ty * g.ty + g.tz * g.tz);
    r.baseline = b;
    Vec3 e1{g.tx / b, g.ty / b, g.tz / b};
    double n2 = std::sqrt(g.tx * g.tx + g.ty * g.ty);
    Vec3 e2{-g.ty / n2, g.tx / n2, 0};
    Vec3 e3{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
    Mat3 rect;
    const double m[9] = {e1.x, e1.y, e1.z, e2.x, e2.y, e2.z, e3.x, e3.y, e3.z};
    std::copy(m, m + 9, rect.m);
    r.leftRect = rect;
    // Read right to left: turn from the right camera's frame into the left one, then into the
    // rectified frame.
    r.rightRect = rect * Rodrigues(g.rx, g.ry, g.rz);
    r.f = (g.left.fy + g.right.fy) / 2;
    r.cx = 319.5;
    r.cy = 239.5;
    return r;
}

// ---------------------------------------------------------------------------
// Ray maps
// ---------------------------------------------------------------------------
void BuildRayMap(RayMap& map, const Scene& scene, const HeadGeometry& g, const Rectification& rc,
                 View view, int width, int height) {
    map.width = width;
    map.height = height;
    map.view = view;
    const size_t n = size_t(width) * height;
    // Pixels start out as seeing nothing; the early exits in the loop below rely on this.
    map.surface.assign(n, kNoSurface);
    map.uv.assign(2 * n, 0);
    if (view == View::RectLeft)
        map.disparity.assign(n, -1.0f);
    else
        map.disparity.clear();

    const bool right = view == View::RawRight || view == View::RectRight;
    const bool rect = view == View::RectLeft || view == View::RectRight;
    const Mat3 rightToLeft = Rodrigues(g.rx, g.ry, g.rz);
    const Vec3 origin = right ? Vec3{g.tx, g.ty, g.tz} : Vec3{0, 0, 0};
    const CameraModel cam = Scaled(right ? g.right : g.left, width, height);
    const double sx = width / 640.0, sy = height / 480.0;
    const double rf = rc.f * sx, rfy = rc.f * sy, rcx = rc.cx * sx, rcy = rc.cy * sy;
    // For a rotation the transpose is the inverse, so this leads from the rectified frame back to
    // the camera.
    const Mat3 rectToCam = (right ? rc.rightRect : rc.leftRect).Transposed();
    // Plane indices are stored in a byte and 255 means no surface, so planes beyond the first 255
    // are ignored.
    const size_t planes = std::min<size_t>(scene.planes.size(), kNoSurface);

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            Vec3 d;
            if (rect) {
                d = rectToCam * Vec3{(x - rcx) / rf, (y - rcy) / rfy, 1.0};
            } else {
                double xu, yu;
                Undistort(cam, (x - cam.cx) / cam.fx, (y - cam.cy) / cam.fy, &xu, &yu);
                d = {xu, yu, 1.0};
            }
            // Intersections are computed in the left camera's frame, where the planes are given.
            // The right camera's ray must therefore be turned into it, starting from the origin
            // set above.
            if (right) d = rightToLeft * d;
            if (d.z <= 1e-9) continue;
            double best = 1e300;
            int hit = -1;
            double hx = 0, hy = 0, hz = 0;
            for (size_t p = 0; p < planes; ++p) {
                const ScenePlane& pl = scene.planes[p];
                const double t = (pl.z - origin.z) / d.z;
                // Skips planes behind the camera and those no nearer than the best so far; at
                // equal distance the earlier plane in the list wins.
                if (t <= 0 || t >= best) continue;
                const double px = origin.x + t * d.x, py = origin.y + t * d.y;
                // Bounds apply only when x0 < x1. Otherwise the plane is unlimited in both
                // directions and its y bounds are ignored too.
                if (pl.x0 < pl.x1 && (px < pl.x0 || px > pl.x1 || py < pl.y0 || py > pl.y1)) continue;
                best = t;
                hit = int(p);
                hx = px;
                hy = py;
                hz = pl.z;
            }
            if (hit < 0) continue;
            const size_t i = size_t(y) * width + x;
            const ScenePlane& pl = scene.planes[hit];
            // Without a given texel size it follows the depth: a plane at 1000 mm gets texels of 2
            // mm.
            const double texel = pl.texelMm > 0 ? pl.texelMm : pl.z / 500.0;
            map.surface[i] = uint8_t(hit);
            // The bias of 2^28 is 2^20 whole texels, a multiple of the 512-texel period, so it
            // keeps coordinates left of or above the origin positive without changing which texel
            // they select.
            map.uv[2 * i] = int32_t(std::lround(hx / texel * kSubTexel)) + (1 << 28);
            map.uv[2 * i + 1] = int32_t(std::lround(hy / texel * kSubTexel)) + (1 << 28);
            if (view == View::RectLeft) {
                const Vec3 pr = rc.leftRect * Vec3{hx, hy, hz};
                // Measured in pixels of this map's width: with f = 640, a baseline of 90 mm and a
                // depth of 1000 mm it is 57.6 at 640 wide and 115.2 at 1280.
                if (pr.z > 0) map.disparity[i] = float(rf * rc.baseline / pr.z);
            }
        }
}

// Casts a single ray from the left camera the way BuildRayMap does, but needs no map and accepts
// fractional positions. Its result stays in 640 x 480 pixels, so it must be scaled before
// comparing it with a map of another width.
double CastDisparity(const Scene& scene, const HeadGeometry&, const Rectification& rc, double x, double y) {
    const Vec3 d = rc.leftRect.Transposed() * Vec3{(x - rc.cx) / rc.f, (y - rc.cy) / rc.f, 1.0};
    if (d.z <= 1e-9) return -1;
    double best = 1e300;
    Vec3 hit;
    bool any = false;
    for (const ScenePlane& pl : scene.planes) {
        const double t = pl.z / d.z;
        if (t <= 0 || t >= best) continue;
        const double px = t * d.x, py = t * d.y;
        if (pl.x0 < pl.x1 && (px < pl.x0 || px > pl.x1 || py < pl.y0 || py > pl.y1)) continue;
        best = t;
        hit = {px, py, pl.z};
        any = true;
    }
    if (!any) return -1;
    const Vec3 pr = rc.leftRect * hit;
    return pr.z > 0 ? rc.f * rc.baseline / pr.z : -1;
}

void SceneMotion(const Scene& scene, uint32_t t, Shading& s) {
    const double sec = t / 1000.0;
    for (int i = 0; i < kNoSurface; ++i) {
        s.offU[i] = s.offV[i] = 0;
        s.tile[i] = 0;
    }
    const size_t planes = std::min<size_t>(scene.planes.size(), kNoSurface);
    for (size_t p = 0; p < planes; ++p) {
        const ScenePlane& pl = scene.planes[p];
        const double texel = pl.texelMm > 0 ? pl.texelMm : pl.z / 500.0;
        // Drift wraps with the texture period so the offsets stay small.
        const double period = double(kTexSize) * kSubTexel;
        // At 100 mm/s and 2 mm per texel, one second moves the texture 50 texels, or 12800 units.
        // fmod keeps the sign, so drift the other way stays negative; the mask in SampleValue
        // wraps it.
        s.offU[p] = int32_t(std::fmod(pl.vx * sec / texel * kSubTexel, period));
        s.offV[p] = int32_t(std::fmod(pl.vy * sec / texel * kSubTexel, period));
        // The mask works as a modulo because kTiles is a power of two: texture 5 uses tile 1.
        s.tile[p] = uint8_t(pl.texture & (kTiles - 1));
    }
}

// ---------------------------------------------------------------------------
// Shading pass
// ---------------------------------------------------------------------------
void PhaseChannels(BayerPhase phase, int row, int* evenCol, int* oddCol) {
    const bool evenRow = (row & 1) == 0;
    *evenCol = *oddCol = 1;
    switch (phase) {
    case BayerPhase::Mono: *evenCol = *oddCol = 1; return;
    // Rows alternate G R and B G, starting with G R on row 0.
    case BayerPhase::Standard:
        *evenCol = evenRow ? 1 : 2;
        *oddCol = evenRow ? 0 : 1;
        return;
    // Rows alternate G B and R G, which is Standard with red and blue exchanged.
    case BayerPhase::Inverted:
        *evenCol = evenRow ? 1 : 0;
        *oddCol = evenRow ? 2 : 1;
        return;
    case BayerPhase::BGGR:
        *evenCol = evenRow ? 2 : 1;
        *oddCol = evenRow ? 1 : 0;
        return;
    }
}

void RenderView(const RayMap& map, const Shading& s, BayerPhase phase, uint8_t* out, int step) {
    const Pass p(map, s);
    const int w = map.width;
    for (int y = 0; y < map.height; ++y) {
        int chEven, chOdd;
        PhaseChannels(phase, y, &chEven, &chOdd);
        const size_t row = size_t(y) * w;
        // The restrict promise means the output must not overlap the map, the texture or the
        // shading tables. Bytes between steps are left untouched, so two calls with step 2 can
        // fill one interleaved buffer.
        uint8_t* __restrict o = out + row * step;
        int x = 0;
        for (; x + 1 < w; x += 2) {
            o[x * step] = Sample(p, row + x, chEven);
            o[(x + 1) * step] = Sample(p, row + x + 1, chOdd);
        }
        // An odd width leaves one last column, which is an even one.
        if (x < w) o[x * step] = Sample(p, row + x, chEven);
    }
}

// Only the first map's size is read, so the second must be at least as large and equally wide.
// Both views use the same Bayer channel at a given pixel.
void RenderPair(const RayMap& first, const RayMap& second, const Shading& s, BayerPhase phase, uint8_t* out) {
    const Pass p0(first, s), p1(second, s);
    const int w = first.width;
    for (int y = 0; y < first.height; ++y) {
        int chEven, chOdd;
        PhaseChannels(phase, y, &chEven, &chOdd);
        const size_t row = size_t(y) * w;
        uint8_t* __restrict o = out + row * 2;
        int x = 0;
        for (; x + 1 < w; x += 2) {
            o[2 * x] = Sample(p0, row + x, chEven);
            o[2 * x + 1] = Sample(p1, row + x, chEven);
            o[2 * x + 2] = Sample(p0, row + x + 1, chOdd);
            o[2 * x + 3] = Sample(p1, row + x + 1, chOdd);
        }
        if (x < w) {
            o[2 * x] = Sample(p0, row + x, chEven);
            o[2 * x + 1] = Sample(p1, row + x, chEven);
        }
    }
}

// Ignores the Bayer pattern. Three calls with step 3, writing at offsets 0, 1 and 2, build a full
// colour image.
void RenderChannel(const RayMap& map, const Shading& s, int channel, uint8_t* out, int step) {
    const Pass p(map, s);
    const size_t n = size_t(map.width) * map.height;
    uint8_t* __restrict o = out;
    for (size_t i = 0; i < n; ++i) o[i * step] = Sample(p, i, channel);
}

// The processor matches with an 11 x 11 window and packs its valid results
// against the bottom-right corner of the frame: the result for rectified
// pixel (x, y) arrives at (x + 12, y + 7). The host's unpacking moves it back.
constexpr int kPackShiftX = 12;
constexpr int kPackShiftY = 7;

void PackDisparity(const RayMap& rectLeft, int horopter, std::vector<uint8_t>& packed) {
    const int w = rectLeft.width, h = rectLeft.height;
    packed.assign(size_t(w) * h, 0);
    // Only RectLeft maps carry disparity; for other views the frame stays all zero, meaning no
    // result.
    if (rectLeft.disparity.empty()) return;
    // Starting at the shift leaves the top 7 rows and left 12 columns zero; the source's last 7
    // rows and 12 columns have no place in the frame and are dropped.
    for (int y = kPackShiftY; y < h; ++y)
        for (int x = kPackShiftX; x < w; ++x) {
            const float d = rectLeft.disparity[size_t(y - kPackShiftY) * w + (x - kPackShiftX)];
            if (d < 0) continue;
            // Quarter-pixel steps above the horopter: a disparity of 57.6 with horopter 10 gives
            // 190. As 0 means no result, values below 1 are dropped, and so are those over 255,
            // which limits the range to just under 64 pixels.
            const long v = std::lround(4.0 * (d - horopter));
            if (v >= 1 && v <= 255) packed[size_t(y) * w + x] = uint8_t(v);
        }
}

}  // namespace render
}  // namespace sim1394
