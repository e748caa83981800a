// Pure kernels of the printed checkerboard in the simulated scene: the
// per-view ray coordinates the board is intersected with, the board's place
// in one view for one pose, and the pass that draws it over a rendered view.
//
// Each pixel is the board's pattern filtered by the pixel's footprint (a box
// in board coordinates from the local derivatives of the view's mapping), so
// edges are anti-aliased and the filtered image stays point-symmetric about
// every inner corner: the corner sits where the lens model puts it.
#pragma once
#include <cstdint>
#include <vector>

#include "sim_render.h"

namespace sim1394 {
namespace render {

// Normalised ray coordinates (x/z, y/z) of every pixel of a view in its own
// camera's frame, and the size of the pixel in those units.
struct TargetMap {
    int width = 0, height = 0;
    View view = View::RawLeft;
    std::vector<float> x, y;    // per pixel
    std::vector<float> scale;   // normalised units a pixel (<= 0: the ray misses every board)
    bool Matches(int w, int h, View v) const { return width == w && height == h && view == v && !x.empty(); }
};
void BuildTargetMap(TargetMap& map, const HeadGeometry& g, const Rectification& r, View view, int width,
                    int height);

// The board in one view for one pose: the map from normalised ray
// coordinates to board squares (homogeneous), and the pixels it may cover:
// rows y0..y1-1, in row y the columns spanLo[y]..spanHi[y]-1.
struct TargetPlacement {
    bool visible = false;
    float h[9] = {};
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;   // half-open pixel box
    int* spanLo = nullptr;                // height entries each, the caller's
    int* spanHi = nullptr;
};
// spanLo and spanHi hold `height` entries (the caller's, reused from frame to frame).
TargetPlacement PlaceTarget(const CalibrationTarget& t, const BoardPose& pose, const HeadGeometry& g,
                            const Rectification& r, View view, int width, int height, int* spanLo, int* spanHi);

// Projects board point (X, Y) mm of a pose into a raw view at 640 x 480 (the
// lens model included); false behind the camera.
bool ProjectBoardPoint(const BoardPose& pose, const HeadGeometry& g, bool right, double X, double Y,
                       double* u, double* v);

// Noise values of unit spread, shared and never freed.
const int8_t* NoiseTable();  // kNoiseTableSize entries
constexpr int kNoiseTableSize = 1 << 16;

// Renders a view of the scene with the board in front (as RenderView, or
// RenderChannel with channel >= 0). seed varies the noise from frame to
// frame. rowPaper and rowInk hold a row's width of floats (the caller's).
void RenderTargetView(const RayMap& map, const TargetMap& tmap, const TargetPlacement& place,
                      const CalibrationTarget& t, const Shading& s, BayerPhase phase, int channel, uint32_t seed,
                      float* rowPaper, float* rowInk, uint8_t* out, int step);

}  // namespace render
}  // namespace sim1394
