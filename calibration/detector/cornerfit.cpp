#include "cornerfit.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "measures.h"
#include "numerics.h"
#include "templates.h"

int nextCornerId = 0;

namespace {

constexpr int kPatch = 12;
constexpr float kAngleDelta = 0.08726646f;

// Work images of the fit; made on first use and kept (GUI thread only).
struct FitWork {
    Image* patch = nullptr;
    Image* model = nullptr;
    Image* jac[4] = {nullptr, nullptr, nullptr, nullptr};
    Image* lowered = nullptr;
    Image* raised = nullptr;
} work;

Image* sized8(Image*& im, int n) {
    if (im && im->width != n) freeImage(im), im = nullptr;
    if (!im) im = newImage8(n, n);
    return im;
}

Image* sizedFloat(Image*& im, int n) {
    if (im && im->width != n) freeImage(im), im = nullptr;
    if (!im) im = newImageFloat(n, n);
    return im;
}

bool haveWork(int n) {
    bool ok = sized8(work.patch, n) && sized8(work.model, n) && sized8(work.lowered, n) &&
              sized8(work.raised, n);
    for (auto& j : work.jac) ok = sizedFloat(j, n) && ok;
    return ok;
}

// Every fit of a corner parity starts from the same two angles, so the
// model there and its Jacobians are drawn once and kept (keyed by the exact
// angles and the patch size); later iterations move the angles and draw.
struct ModelSet {
    int n = 0;
    float angles[2] = {0, 0};
    std::vector<uint8_t> model;
    std::vector<float> jac[4];
};
constexpr int kStartSets = 4;
ModelSet startSets[kStartSets];
int nextStartSet = 0;

bool sameAngles(const float a[2], const float b[2]) { return std::memcmp(a, b, 2 * sizeof(float)) == 0; }

// The X-corner model at the angles into work.model and its Jacobians into
// work.jac; start: the angles a fit begins with.
void modelAndJacobians(const float angles[2], bool start, int n) {
    const size_t pixels = size_t(n) * n;
    if (start)
        for (const ModelSet& m : startSets)
            if (m.n == n && sameAngles(m.angles, angles)) {
                std::memcpy(work.model->data, m.model.data(), pixels);
                for (int k = 0; k < 4; ++k) std::memcpy(work.jac[k]->data, m.jac[k].data(), pixels * sizeof(float));
                return;
            }
    makeXCornerTemplate(work.model, angles, 1);
    cornerJacobians(work.jac, work.model, angles);
    if (!start) return;
    ModelSet& m = startSets[nextStartSet];
    nextStartSet = (nextStartSet + 1) % kStartSets;
    m.n = n;
    m.angles[0] = angles[0];
    m.angles[1] = angles[1];
    m.model.assign(pixels8(work.model), pixels8(work.model) + pixels);
    for (int k = 0; k < 4; ++k) m.jac[k].assign(pixelsFloat(work.jac[k]), pixelsFloat(work.jac[k]) + pixels);
}

void samplePatch(Image* patch, const Affine* a, const Image* image) {
    warpAffine8(patch, nullptr, image, a);
    stretchContrast(patch);
}

bool finite(float v) { return std::isfinite(v); }

}  // namespace

Corner* newCorner(float x, float y, const float angles[2], int parity, const float* scores, int scoreCount) {
    Corner* c = static_cast<Corner*>(std::calloc(1, sizeof(Corner)));
    if (!c) return nullptr;
    c->x = x;
    c->y = y;
    c->angle1 = angles[0];
    c->angle2 = angles[1];
    c->parity = parity;
    if (scoreCount < 0) scoreCount = 0;
    if (scoreCount > 15) scoreCount = 15;
    if (scores) std::memcpy(c->scores, scores, size_t(scoreCount) * sizeof(float));
    c->scoreCount = scoreCount;
    c->id = nextCornerId++;
    return c;
}

Corner* findNearbyCorner(float x, float y, Corner** list, int count, float radius) {
    for (int i = 0; i < count; ++i) {
        const float dx = list[i]->x - x, dy = list[i]->y - y;
        if (std::sqrt(dx * dx + dy * dy) < radius) return list[i];
    }
    return nullptr;
}

namespace {
// scale (b[i + step] - a[i - step]) over [first, last): the interior rows as
// one run the optimiser vectorises (a 12-wide row alone is too short).
void differenceRun(float* __restrict out, const uint8_t* __restrict b, const uint8_t* __restrict a, int first,
                   int last, int step, float scale) {
    for (int i = first; i < last; ++i) out[i] = (float(b[i + step]) - float(a[i - step])) * scale;
}

// The run also wrote the end columns of the interior rows; they stay zero.
void clearEndColumns(float* out, int w, int h) {
    for (int y = 1; y <= h - 2; ++y) out[y * w] = out[y * w + w - 1] = 0;
}
}  // namespace

void cornerJacobians(Image* jac[4], const Image* model, const float angles[2]) {
    const int w = model->width, h = model->height;
    for (int k = 0; k < 4; ++k) clearImageFloat(jac[k]);
    const uint8_t* M = pixels8(model);
    // From the second row's second pixel to the last interior row's last
    // interior pixel.
    const int first = w + 1, last = w * (h - 1) - 1;
    const bool interior = w >= 3 && h >= 3;
    if (interior) {
        differenceRun(pixelsFloat(jac[0]), M, M, first, last, 1, 0.5f);
        differenceRun(pixelsFloat(jac[1]), M, M, first, last, w, 0.5f);
        clearEndColumns(pixelsFloat(jac[0]), w, h);
        clearEndColumns(pixelsFloat(jac[1]), w, h);
    }
    if (!sized8(work.lowered, w) || !sized8(work.raised, w)) return;
    for (int k = 0; k < 2; ++k) {
        float a[2] = {angles[0], angles[1]};
        a[k] = angles[k] - kAngleDelta;
        makeXCornerTemplate(work.lowered, a, 1);
        a[k] = angles[k] - kAngleDelta + 0.17453292f;
        makeXCornerTemplate(work.raised, a, 1);
        if (!interior) continue;
        float* J = pixelsFloat(jac[2 + k]);
        differenceRun(J, pixels8(work.raised), pixels8(work.lowered), first, last, 0, 5.729578f);
        clearEndColumns(J, w, h);
    }
}

void solveCornerStep(float step[4], const Image* patch, const Image* model, Image* const jac[4], int) {
    const int w = patch->width, h = patch->height;
    // The 4 x 4 equations, 1-based, on the stack (solved hundreds of times a view).
    float rows[5][5] = {{0}};
    float* N[5] = {nullptr, rows[1], rows[2], rows[3], rows[4]};
    float r[5] = {0};
    const uint8_t* P = pixels8(patch);
    const uint8_t* M = pixels8(model);
    for (int y = 1; y <= h - 2; ++y)
        for (int x = 1; x <= w - 2; ++x) {
            const int i = y * w + x;
            const float J[5] = {0, pixelsFloat(jac[0])[i], pixelsFloat(jac[1])[i], pixelsFloat(jac[2])[i],
                                pixelsFloat(jac[3])[i]};
            const float d = float(int(P[i]) - int(M[i]));
            for (int k = 1; k <= 4; ++k) {
                for (int l = k; l <= 4; ++l) N[k][l] += J[k] * J[l];
                r[k] += d * J[k];
            }
        }
    bool ok = true;
    for (int k = 1; k <= 4; ++k) {
        for (int l = 1; l < k; ++l) N[k][l] = N[l][k];
        ok = ok && finite(r[k]);
        for (int l = 1; l <= 4; ++l) ok = ok && finite(N[k][l]);
    }
    // Non-finite equations would end the process inside the SVD; a zero step
    // ends the fit instead and the score test rejects the corner.
    if (ok) {
        float s[5];
        solveSvdLeastSquares(N, r, 4, 4, s);
        for (int k = 0; k < 4; ++k) step[k] = s[k + 1];
    } else {
        for (int k = 0; k < 4; ++k) step[k] = 0;
    }
}

int refineCorner(Affine* a, float angles[2], float scores[15], int patchSize, const Image* image) {
    if (!haveWork(patchSize)) return 0;
    float change = 0.05f;
    int i = 0;
    while (change >= 0.05f && i < 15) {
        samplePatch(work.patch, a, image);
        modelAndJacobians(angles, i == 0, patchSize);
        scores[i] = nccScore(work.patch, work.model);
        float s[4];
        solveCornerStep(s, work.patch, work.model, work.jac, 4);
        change = std::fabs(s[0]) + std::fabs(s[1]) + std::fabs(s[2]) + std::fabs(s[3]);
        a->tx -= s[0];
        a->ty -= s[1];
        angles[0] += s[2];
        angles[1] += s[3];
        ++i;
        if (!finite(change)) break;
    }
    return i;
}

float scoreCorner(const Affine* a, const float angles[2], int patchSize, const Image* image) {
    if (!haveWork(patchSize)) return 0;
    samplePatch(work.patch, a, image);
    makeXCornerTemplate(work.model, angles, 1);
    return nccScore(work.patch, work.model);
}

int refineSquareCorners(Corner* corners[4], int newFlags[4], const Affine* sa, const Homography* sh,
                        const float tx[4], const float ty[4], int polarity, const Image* image, int level,
                        Corner** list, int count) {
    const float scale = float(1 << level);
    const float patchScale = 0.75f * (scale < 2 ? scale : 2);
    for (int k = 0; k < 4; ++k) {
        corners[k] = nullptr;
        newFlags[k] = 0;
    }
    for (int k = 0; k < 4; ++k) {
        float x, y;
        mapHomography(&x, &y, tx[k], ty[k], sh);
        x *= scale;
        y *= scale;
        if (Corner* c = findNearbyCorner(x, y, list, count, 2.0f)) {
            corners[k] = c;
            continue;
        }
        // A prediction off any sane position cannot be a corner of this image.
        if (!finite(x) || !finite(y) || std::fabs(x) > 1e6f || std::fabs(y) > 1e6f) return k;
        Affine pa{sa->a00 * patchScale, sa->a01 * patchScale, sa->a10 * patchScale, sa->a11 * patchScale,
                  5.5f, 5.5f, x, y};
        const int t = (polarity + k) % 2;
        float angles[2] = {t * kRightAngle, t * kRightAngle + kRightAngle};
        float scores[15] = {0};
        const int n = refineCorner(&pa, angles, scores, kPatch, image);
        const float score = scoreCorner(&pa, angles, kPatch, image);
        if (!(score > 0.8f) || !finite(pa.tx) || !finite(pa.ty)) return k;
        // Beyond the image the patch holds only the black fill of the warp,
        // whose border with the board's squares can fake a corner: a fit that
        // ends outside the image measured nothing of the board.
        if (!(pa.tx >= 0 && pa.ty >= 0 && pa.tx <= float(image->width - 1) && pa.ty <= float(image->height - 1)))
            return k;
        if (Corner* c = findNearbyCorner(pa.tx, pa.ty, list, count, 2.0f)) {
            corners[k] = c;
            continue;
        }
        corners[k] = newCorner(pa.tx, pa.ty, angles, t, scores, n);
        if (!corners[k]) return k;
        newFlags[k] = 1;
    }
    return 4;
}
