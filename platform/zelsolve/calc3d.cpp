// 3D points of a frame's disparities.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

#include "process_impl.h"
#include "rect/rect_geometry.h"
#include "zel_frames.h"

namespace {

bool IsIdentity(const double* t) {
    for (int i = 0; i < 16; ++i)
        if (t[i] != ((i % 5 == 0) ? 1.0 : 0.0)) return false;
    return true;
}

// A point the caller can draw and save: every coordinate a finite float.
bool FloatPoint(double X, double Y, double Z) {
    return zelrect::FitsFloat(X) && zelrect::FitsFloat(Y) && zelrect::FitsFloat(Z);
}

void Apply(const double* t, double* X, double* Y, double* Z) {
    const double x = *X, y = *Y, z = *Z;
    const double w = t[12] * x + t[13] * y + t[14] * z + t[15];
    const double s = w != 0 ? 1.0 / w : 1.0;
    *X = (t[0] * x + t[1] * y + t[2] * z + t[3]) * s;
    *Y = (t[4] * x + t[5] * y + t[6] * z + t[7]) * s;
    *Z = (t[8] * x + t[9] * y + t[10] * z + t[11]) * s;
}

}  // namespace

bool zelReconstruct3D(float* X, float* Y, float* Z, float x, float y, int dv, const zelSP* sp,
                      const double* transform, int subpixel) {
    if (!X || !Y || !Z || !sp || dv < 0) return false;
    if (subpixel <= 0) subpixel = 16;
    zelrect::StereoGeometry g;
    if (!zelrect::GeometryFromSP(*sp, &g)) return false;
    double px, py, pz;
    if (!zelrect::Reconstruct(g, x, y, double(dv) / subpixel + sp->dispOffset, &px, &py, &pz))
        return false;
    if (transform && !IsIdentity(transform)) Apply(transform, &px, &py, &pz);
    if (!FloatPoint(px, py, pz)) return false;
    *X = float(px);
    *Y = float(py);
    *Z = float(pz);
    return true;
}

bool zelStereoProcess::Calc3D(zelStereoImage* f, int x, int y, int w, int h, zel3Dpoint*,
                              double* transform, int, float* minZ, float* maxZ) {
    if (!f) return false;
    if (f->have3D) return true;
    if (minZ) *minZ = 0;
    if (maxZ) *maxZ = 0;
    // Callers walk width x height records: a frame outside the size rule gets
    // none, and have3D stays clear.
    if (!zelFrameSizeValid(f->ip.width, f->ip.height)) {
        zelFrameSizeText(zelError, sizeof zelError, f->ip.width, f->ip.height);
        return false;
    }
    const int W = f->ip.width, H = f->ip.height;
    const int n = W * H;
    // The array is there (and cleared) even for a frame without disparities.
    zel3Dpoint* pts = zelFramePoints(f, n);
    if (!pts) {
        snprintf(zelError, sizeof zelError, "out of memory for %d 3D points", n);
        return false;
    }
    f->numPts3D = n;

    // In 64 bits: a region may reach any int in either direction.
    int64_t rx = x, ry = y, rw = w, rh = h;
    if (rw < 0) rx += rw, rw = -rw;
    if (rh < 0) ry += rh, rh = -rh;
    if (rw == 0 && rh == 0) rx = 0, ry = 0, rw = W, rh = H;
    auto clamp = [](int64_t v, int hi) { return int(std::min<int64_t>(std::max<int64_t>(v, 0), hi)); };
    const int x0 = clamp(rx, W), x1 = clamp(rx + rw, W);
    const int y0 = clamp(ry, H), y1 = clamp(ry + rh, H);

    f->sp.dispOffset = f->dp.horopter;
    zelrect::StereoGeometry g;
    const bool haveGeometry = zelrect::GeometryFromSP(f->sp, &g);
    const double* t = transform ? transform : f->transform;
    const bool move = t && !IsIdentity(t);
    const int sub = f->dp.subpixel > 0 ? f->dp.subpixel : 16;
    float zlo = 0, zhi = 0;
    bool any = false;
    const zel3Dpoint none{0, 0.0f, 0.0f, 0.0f};
    const bool work = f->haveDisparity && f->disparity && haveGeometry && x0 < x1 && y0 < y1;
    if (!work) {
        // Every record is written once: cleared outside the region, set or
        // cleared inside it.
        std::fill(pts, pts + n, none);
    } else {
        // Depth and the two lateral scales depend on the disparity value
        // only: one table entry per value that occurs instead of divisions
        // per pixel.
        int dmax = -1;
        for (int yy = y0; yy < y1; ++yy) {
            const short* d = f->disparity + size_t(yy) * W;
            for (int xx = x0; xx < x1; ++xx) dmax = std::max(dmax, int(d[xx]));
        }
        std::vector<Impl::DepthEntry>& table = impl->depth;
        bool tableOk = dmax >= 0;
        if (tableOk) {
            try {
                table.resize(size_t(dmax) + 1);
            } catch (const std::bad_alloc&) {
                tableOk = false;
            }
        }
        for (int v = 0; tableOk && v <= dmax; ++v) {
            Impl::DepthEntry& e = table[size_t(v)];
            double X, Y, Z;
            // Reconstruct of a point on the optical axis plus one pixel
            // gives the scales exactly as it computes them.
            e.ok = zelrect::Reconstruct(g, g.cx + 1, g.cy + 1, double(v) / sub + f->dp.horopter, &X, &Y, &Z);
            // The region's farthest pixels from the axis bound every point
            // of this value.
            e.ok = e.ok && FloatPoint(std::max(std::fabs(x0 - g.cx), std::fabs(x1 - 1 - g.cx)) * X,
                                      std::max(std::fabs(y0 - g.cy), std::fabs(y1 - 1 - g.cy)) * Y, Z);
            e.z = Z;
            e.sx = X;
            e.sy = Y;
        }
        std::fill(pts, pts + size_t(y0) * W, none);
        for (int yy = y0; yy < y1; ++yy) {
            const short* d = f->disparity + size_t(yy) * W;
            zel3Dpoint* p = pts + size_t(yy) * W;
            std::fill(p, p + x0, none);
            std::fill(p + x1, p + W, none);
            for (int xx = x0; xx < x1; ++xx) {
                p[xx] = none;
                if (d[xx] < 0 || !tableOk) continue;
                const Impl::DepthEntry& e = table[size_t(d[xx])];
                if (!e.ok) continue;
                double X = (xx - g.cx) * e.sx, Y = (yy - g.cy) * e.sy, Z = e.z;
                if (move) {
                    Apply(t, &X, &Y, &Z);
                    if (!FloatPoint(X, Y, Z)) continue;
                }
                p[xx] = zel3Dpoint{1, float(Z), float(Y), float(X)};
                const float z = float(Z);
                if (!any) zlo = zhi = z, any = true;
                zlo = std::min(zlo, z);
                zhi = std::max(zhi, z);
            }
        }
        std::fill(pts + size_t(y1) * W, pts + n, none);
    }
    if (minZ) *minZ = zlo;
    if (maxZ) *maxZ = zhi;
    f->have3D = true;
    return true;
}
