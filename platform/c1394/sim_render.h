// Pure rendering kernels of the simulated heads: camera rays, the per-mode
// ray maps (which surface each pixel sees and where on its texture), and the
// per-frame shading pass over a ray map. No I/O, no globals except the one
// shared read-only texture.
#pragma once
#include <cstdint>
#include <vector>

#include "sim_bus.h"

namespace sim1394 {
namespace render {

constexpr int kTexBits = 9;
constexpr int kTexSize = 1 << kTexBits;  // texels a side of one tile
constexpr int kTexMask = kTexSize - 1;
constexpr int kTiles = 4;
constexpr uint8_t kNoSurface = 255;
constexpr int kSubTexel = 256;           // fixed-point texel coordinates

// Procedural RGB texture tiles with detail at every scale the matcher uses.
class Texture {
public:
    static const Texture& Shared();
    const uint8_t* Plane(int tile, int channel) const {
        return data_.data() + (static_cast<size_t>(tile % kTiles) * 3 + channel) * kTexSize * kTexSize;
    }

private:
    Texture();
    std::vector<uint8_t> data_;
};

struct Vec3 {
    double x = 0, y = 0, z = 0;
};
struct Mat3 {
    double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    Vec3 operator*(const Vec3& v) const {
        return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
                m[6] * v.x + m[7] * v.y + m[8] * v.z};
    }
    Mat3 operator*(const Mat3& b) const;
    Mat3 Transposed() const;
};
Mat3 Rodrigues(double rx, double ry, double rz);

// A camera model scaled to a frame size (the model is given at 640 x 480).
CameraModel Scaled(const CameraModel& m, int width, int height);
// Undistorts a distorted normalised point (inverse of the radial/tangential model).
void Undistort(const CameraModel& m, double xd, double yd, double* xu, double* yu);
// Applies the distortion to an undistorted normalised point.
void Distort(const CameraModel& m, double xu, double yu, double* xd, double* yd);

// The common rectification of a head: rotations from each camera's frame to
// the rectified frame and the rectified pinhole (at 640 x 480).
struct Rectification {
    Mat3 leftRect, rightRect;  // camera frame -> rectified frame
    double f = 640, cx = 319.5, cy = 239.5;
    double baseline = 90;      // mm
};
Rectification Rectify(const HeadGeometry& g);

// Which pixel grid a ray map covers.
enum class View { RawLeft, RawRight, RectLeft, RectRight };

struct RayMap {
    int width = 0, height = 0;
    View view = View::RawLeft;
    std::vector<uint8_t> surface;   // plane index or kNoSurface
    std::vector<int32_t> uv;        // u, v pairs in 1/kSubTexel texels
    std::vector<float> disparity;   // RectLeft only: ideal disparity in pixels (< 0 none)
    bool Matches(int w, int h, View v) const { return width == w && height == h && view == v && !surface.empty(); }
};

// Builds the map of one view at a frame size.
void BuildRayMap(RayMap& map, const Scene& scene, const HeadGeometry& g, const Rectification& r,
                 View view, int width, int height);

// The ideal disparity (pixels at 640 x 480) of the rectified left pixel
// (x, y); < 0 when its ray hits nothing.
double CastDisparity(const Scene& scene, const HeadGeometry& g, const Rectification& r, double x, double y);

// Per-frame state of the scene and the imager's response.
struct Shading {
    uint8_t lut[3][256];                 // response per colour channel
    int32_t offU[kNoSurface], offV[kNoSurface];  // texture drift per surface
    uint8_t tile[kNoSurface];            // texture tile per surface
};
// Drift of the scene's textures at time t (ms).
void SceneMotion(const Scene& scene, uint32_t t, Shading& s);

// Colour channel (0 R, 1 G, 2 B) of the even and odd columns of a row.
void PhaseChannels(BayerPhase phase, int row, int* evenCol, int* oddCol);

// Everything one shading pass reads, as plain pointers: the output is bytes,
// which may alias anything, so the compiler would otherwise reload every
// vector's data pointer after each store.
struct Pass {
    const uint8_t* surface;
    const int32_t* uv;
    const int32_t* offU;
    const int32_t* offV;
    const uint8_t* tile;
    const uint8_t* lut;      // 3 x 256
    const uint8_t* planes[kTiles * 3];
    Pass(const RayMap& map, const Shading& s)
        : surface(map.surface.data()), uv(map.uv.data()), offU(s.offU), offV(s.offV), tile(s.tile),
          lut(&s.lut[0][0]) {
        const Texture& tex = Texture::Shared();
        for (int t = 0; t < kTiles; ++t)
            for (int c = 0; c < 3; ++c) planes[t * 3 + c] = tex.Plane(t, c);
    }
};

// The scene's value (before the imager's response) of map pixel i in channel ch.
inline int SampleValue(const Pass& p, size_t i, int ch) {
    const uint8_t surf = p.surface[i];
    if (surf == kNoSurface) return 8;
    const int32_t u = p.uv[2 * i] + p.offU[surf];
    const int32_t v = p.uv[2 * i + 1] + p.offV[surf];
    const int ui = (u >> 8) & kTexMask, vi = (v >> 8) & kTexMask;
    const int ui1 = (ui + 1) & kTexMask, vi1 = (vi + 1) & kTexMask;
    const int fu = u & 255, fv = v & 255;
    const uint8_t* t = p.planes[p.tile[surf] * 3 + ch];
    const int a = t[(vi << kTexBits) + ui], b = t[(vi << kTexBits) + ui1];
    const int c = t[(vi1 << kTexBits) + ui], d = t[(vi1 << kTexBits) + ui1];
    const int top = (a << 8) + (b - a) * fu;
    const int bot = (c << 8) + (d - c) * fu;
    return ((top << 8) + (bot - top) * fv) >> 16;
}

inline uint8_t Sample(const Pass& p, size_t i, int ch) { return p.lut[ch * 256 + SampleValue(p, i, ch)]; }



// Renders a map into out[i * step] (row-major), Bayer channel per phase
// (Mono: the green channel as grey).
void RenderView(const RayMap& map, const Shading& s, BayerPhase phase, uint8_t* out, int step);
// Renders two views of one frame size interleaved: byte 0 of each pixel
// from `first`, byte 1 from `second` (the stereo head's pair layout).
void RenderPair(const RayMap& first, const RayMap& second, const Shading& s, BayerPhase phase, uint8_t* out);
// Renders one colour channel (0 R, 1 G, 2 B) of every pixel.
void RenderChannel(const RayMap& map, const Shading& s, int channel, uint8_t* out, int step);

// Device-packed disparity bytes of a rectified left map: byte 4 x (disparity -
// horopter), 0 outside 1..255, moved to where the processor reports it
// (against the frame's bottom-right corner, see the .cpp).
void PackDisparity(const RayMap& rectLeft, int horopter, std::vector<uint8_t>& packed);

}  // namespace render
}  // namespace sim1394
