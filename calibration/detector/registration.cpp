#include "registration.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kernels.h"
#include "numerics.h"

namespace {
// The interior of one Laplacian row: four neighbours, as vectors.
void laplacianRow(float* __restrict d, const uint8_t* __restrict s, const uint8_t* __restrict up,
                  const uint8_t* __restrict down, int w) {
    for (int x = 1; x < w - 1; ++x) d[x] = float(s[x - 1] + s[x + 1] + up[x] + down[x] - 4 * s[x]);
}
}  // namespace

void laplacian8(const Image* src, Image* dst) {
    const int w = src->width, h = src->height;
    const uint8_t* s = pixels8(src);
    float* d = pixelsFloat(dst);
    // Integer sums, exact in any order: the interior straight, the border
    // pixels with the neighbours they have.
    auto border = [&](int x, int y) {
        const int c = s[y * w + x];
        int sum = 0, count = 0;
        if (x > 0) sum += s[y * w + x - 1], ++count;
        if (x < w - 1) sum += s[y * w + x + 1], ++count;
        if (y > 0) sum += s[(y - 1) * w + x], ++count;
        if (y < h - 1) sum += s[(y + 1) * w + x], ++count;
        d[y * w + x] = float(sum - count * c);
    };
    for (int y = 0; y < h; ++y) {
        if (y == 0 || y == h - 1 || w < 3) {
            for (int x = 0; x < w; ++x) border(x, y);
            continue;
        }
        border(0, y);
        laplacianRow(d + y * w, s + y * w, s + (y - 1) * w, s + (y + 1) * w, w);
        border(w - 1, y);
    }
}

float* laplacianWindow(int* count, const Image* src, int x0, int y0, int w, int h) {
    *count = 0;
    if (x0 < 0 || y0 < 0 || w <= 0 || h <= 0 || x0 + w > src->width || y0 + h > src->height)
        return nullptr;
    Image* lap = newImageFloat(src->width, src->height);
    float* out = static_cast<float*>(std::malloc(size_t(w) * h * sizeof(float)));
    if (!lap || !out) {
        freeImage(lap);
        std::free(out);
        return nullptr;
    }
    laplacian8(src, lap);
    for (int y = 0; y < h; ++y)
        std::memcpy(out + size_t(y) * w, pixelsFloat(lap) + size_t(y0 + y) * src->width + x0,
                    size_t(w) * sizeof(float));
    freeImage(lap);
    *count = w * h;
    return out;
}

namespace {
// The interior of one row of gradientsAndDifference, with the operations of
// its border pixels in their order: the outputs never overlap the inputs, so
// the row runs as vectors.
void gradientRow(float* __restrict ox, float* __restrict oy, float* __restrict oe, const float* __restrict t,
                 const float* __restrict wr, const float* __restrict tu, const float* __restrict td,
                 const float* __restrict wu, const float* __restrict wd, const float* __restrict dr,
                 const float* __restrict du, const float* __restrict dd, int w) {
    for (int x = 1; x < w - 1; ++x) {
        ox[x] = 0.25f * ((t[x + 1] - t[x - 1]) + (wr[x + 1] - wr[x - 1]));
        oy[x] = 0.25f * ((td[x] - tu[x]) + (wd[x] - wu[x]));
        oe[x] = 0.2f * (dr[x] + dr[x - 1] + dr[x + 1] + du[x] + dd[x]);
    }
}
// The interior rule over [first, last) of whole images w wide, every row
// above and below in the image: the rows' operations in their order.
void gradientRun(float* __restrict ox, float* __restrict oy, float* __restrict oe, const float* __restrict T,
                 const float* __restrict W, const float* __restrict D, int first, int last, int w) {
    for (int i = first; i < last; ++i) {
        ox[i] = 0.25f * ((T[i + 1] - T[i - 1]) + (W[i + 1] - W[i - 1]));
        oy[i] = 0.25f * ((T[i + w] - T[i - w]) + (W[i + w] - W[i - w]));
        oe[i] = 0.2f * (D[i] + D[i - 1] + D[i + 1] + D[i - w] + D[i + w]);
    }
}
}  // namespace

void gradientsAndDifference(float* gx, float* gy, float* e, const float* T, const float* W, int,
                            int width, int height) {
    const int w = width, h = height;
    if (w <= 0 || h <= 0) return;
    // Differences first; the stencils then read them (and T, W) with the
    // indices clamped at the border, which is what the border rules say.
    // The interior runs without a test per pixel, the edge columns apart.
    float local[1024];
    float* Dv = size_t(w) * h <= sizeof local / sizeof local[0]
                    ? local
                    : static_cast<float*>(std::malloc(size_t(w) * h * sizeof(float)));
    if (!Dv) return;
    for (int i = 0; i < w * h; ++i) Dv[i] = W[i] - T[i];
    // The pixels of row y from first to last (exclusive), with the clamped
    // rows and columns.
    auto rowPart = [&](int y, bool ends, bool middle) {
        const int yu = y > 0 ? y - 1 : 0, yd = y < h - 1 ? y + 1 : h - 1;
        const float *t = T + y * w, *wr = W + y * w, *tu = T + yu * w, *td = T + yd * w;
        const float *wu = W + yu * w, *wd = W + yd * w;
        const float *dr = Dv + y * w, *du = Dv + yu * w, *dd = Dv + yd * w;
        float *ox = gx + y * w, *oy = gy + y * w, *oe = e + y * w;
        auto pixel = [&](int x, int xl, int xr) {
            ox[x] = 0.25f * ((t[xr] - t[xl]) + (wr[xr] - wr[xl]));
            oy[x] = 0.25f * ((td[x] - tu[x]) + (wd[x] - wu[x]));
            oe[x] = 0.2f * (dr[x] + dr[xl] + dr[xr] + du[x] + dd[x]);
        };
        if (ends) pixel(0, 0, w > 1 ? 1 : 0);
        if (middle) gradientRow(ox, oy, oe, t, wr, tu, td, wu, wd, dr, du, dd, w);
        if (ends && w > 1) pixel(w - 1, w - 2, w - 1);
    };
    if (w < 3 || h < 3) {
        for (int y = 0; y < h; ++y) rowPart(y, true, true);
    } else {
        // The interior rows' middles as one run (a template row alone is
        // too short to run as vectors); the run also writes the interior
        // rows' end columns, which their own rule then writes again.
        rowPart(0, true, true);
        gradientRun(gx, gy, e, T, W, Dv, w + 1, (h - 1) * w - 1, w);
        for (int y = 1; y < h - 1; ++y) rowPart(y, true, false);
        rowPart(h - 1, true, true);
    }
    if (Dv != local) std::free(Dv);
}

namespace {

// N[i][k] += J[i] (m J[k]) (k >= i) and r[i] -= J[i] (m e) over the pixels
// in order, J = (gx, u gx, v gx, gy, u gy, v gy) about the centre.
void affineSumsPlain(float** N, float* r, const float* gx, const float* gy, const float* e, const uint8_t* mask,
                     int width, int height, float cx, float cy) {
    const double scale = 1.0 / 255.0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int p = y * width + x;
            const float m = float(mask[p] * scale);
            const float u = x - cx, v = y - cy;
            const float J[7] = {0, gx[p], u * gx[p], v * gx[p], gy[p], u * gy[p], v * gy[p]};
            for (int i = 1; i <= 6; ++i) {
                for (int k = i; k <= 6; ++k) N[i][k] += J[i] * (m * J[k]);
                r[i] -= J[i] * (m * e[p]);
            }
        }
}


void affineSums(float** N, float* r, const float* gx, const float* gy, const float* e, const uint8_t* mask,
                int width, int height, float cx, float cy) {
    static const VectorKernels* const vk = vectorKernels();
    if (vk) {
        vk->affineSums(N, r, gx, gy, e, mask, width, height, cx, cy);
        return;
    }
    affineSumsPlain(N, r, gx, gy, e, mask, width, height, cx, cy);
}

}  // namespace

namespace {
// Template-sized work (the detector's are 16 x 16) lives on the stack; the
// heap is asked only for larger templates.
constexpr int kLocalPixels = 256;
}  // namespace

void affineStep(Affine* step, const float* warpedLap, const float* templLap, const uint8_t* mask,
                int count, int width, int height, const Affine* cur) {
    float local[3 * kLocalPixels];
    float* gx = count <= kLocalPixels ? local : static_cast<float*>(std::malloc(size_t(count) * 3 * sizeof(float)));
    *step = Affine{0, 0, 0, 0, 0, 0, 0, 0};
    if (!gx) return;
    float* gy = gx + count;
    float* e = gy + count;
    gradientsAndDifference(gx, gy, e, templLap, warpedLap, count, width, height);
    float rows[7][7] = {{0}};
    float* N[7];
    for (int i = 1; i <= 6; ++i) N[i] = rows[i];
    float r[7] = {0};
    affineSums(N, r, gx, gy, e, mask, width, height, cur->cx, cur->cy);
    for (int i = 1; i <= 6; ++i)
        for (int k = 1; k < i; ++k) N[i][k] = N[k][i];
    int32_t indx[7];
    float d;
    // A matrix with an empty row (no weighted pixel, or no texture) gives a
    // zero step rather than a division by zero.
    if (luDecompose(N, 6, indx, &d)) {
        luBackSubstitute(N, 6, indx, r);
        step->tx = r[1];
        step->a00 = r[2];
        step->a01 = r[3];
        step->ty = r[4];
        step->a10 = r[5];
        step->a11 = r[6];
    }
    if (gx != local) std::free(gx);
}

void registerAffineLevel(const Image* image, Affine* a, const Image* templ, const Image* mask) {
    if (templ->width < 2 || templ->height < 2) return;
    int count;
    float* T = laplacianWindow(&count, templ, 0, 0, templ->width, templ->height);
    if (T) registerAffineLevelWith(image, a, templ, T, mask);
    std::free(T);
}

void registerAffineLevelWith(const Image* image, Affine* a, const Image* templ, const float* T, const Image* mask) {
    const int tw = templ->width, th = templ->height;
    if (tw < 2 || th < 2) return;
    Image* warped = newImage8(tw, th);
    // The warped image's Laplacian, into one buffer for all iterations (the
    // whole window of laplacianWindow is laplacian8 itself).
    float localLap[kLocalPixels];
    float* lapPixels =
        tw * th <= kLocalPixels ? localLap : static_cast<float*>(std::malloc(size_t(tw) * th * sizeof(float)));
    Image lap{tw, th, tw * int32_t(sizeof(float)), lapPixels};
    if (T && warped && lapPixels) {
        float change = 10.0f;
        int iterations = 0;
        while (change > 0.1f && iterations < 20) {
            warpAffine8(warped, nullptr, image, a);
            laplacian8(warped, &lap);
            Affine s;
            affineStep(&s, lapPixels, T, pixels8(mask), tw * th, tw, th, a);
            a->a00 += s.a00;
            a->a01 += s.a01;
            a->a10 += s.a10;
            a->a11 += s.a11;
            a->tx += s.tx;
            a->ty += s.ty;
            change = std::fabs(s.tx) + std::fabs(s.ty) +
                     10.0f * (std::fabs(s.a00) + std::fabs(s.a01) + std::fabs(s.a10) + std::fabs(s.a11));
            ++iterations;
        }
    }
    if (lapPixels != localLap) std::free(lapPixels);
    freeImage(warped);
}

void registerAffine(const Image* image, Affine* a, const Image* templ, const Image* mask, int levels) {
    if (levels <= 0) return;
    Pyramid pi = buildPyramid8(image, nullptr, nullptr, levels);
    Pyramid pt = buildPyramid8(templ, nullptr, nullptr, levels);
    Pyramid pm = buildPyramid8(mask, nullptr, nullptr, levels);
    bool ok = pi && pt && pm;
    for (int k = 0; ok && k < levels; ++k) ok = pi[k] && pt[k] && pm[k];
    if (ok) {
        for (int k = 0; k < levels; ++k) affineToCoarser(a);
        for (int L = levels - 1; L >= 0; --L) {
            affineToFiner(a);
            registerAffineLevel(pi[L], a, pt[L], pm[L]);
        }
    }
    freePyramid(pi, levels);
    freePyramid(pt, levels);
    freePyramid(pm, levels);
}

namespace {
// The homography Jacobian terms of every pixel of a w x ht template.
void jacobianRowsPlain(float* const J[9], const float* __restrict gx, const float* __restrict gy, const Homography* h,
                  int w, int ht) {
    const float h0 = h->h0, h1 = h->h1, h2 = h->h2, h3 = h->h3, h4 = h->h4, h5 = h->h5, h6 = h->h6, h7 = h->h7;
    float* __restrict j1 = J[1];
    float* __restrict j2 = J[2];
    float* __restrict j3 = J[3];
    float* __restrict j4 = J[4];
    float* __restrict j5 = J[5];
    float* __restrict j6 = J[6];
    float* __restrict j7 = J[7];
    float* __restrict j8 = J[8];
    for (int y = 0; y < ht; ++y) {
        const int row = y * w;
        for (int x = 0; x < w; ++x) {
            const int p = row + x;
            const float D = h6 * x + h7 * y + 1;
            const float xp = (h0 * x + h1 * y + h2) / D;
            const float yp = (h3 * x + h4 * y + h5) / D;
            const float sp = (xp * gx[p] + yp * gy[p]) / D;
            j1[p] = x * gx[p] / D;
            j2[p] = y * gx[p] / D;
            j3[p] = gx[p] / D;
            j4[p] = x * gy[p] / D;
            j5[p] = y * gy[p] / D;
            j6[p] = gy[p] / D;
            j7[p] = -x * sp;
            j8[p] = -y * sp;
        }
    }
}


// N[i][k] += J[i] J[k] (k >= i) and r[i] -= 2 e J[i] over the unmasked
// pixels in pixel order.
void accumulatePlain(float N[9][9], float r[9], float* const J[9], const float* e, const uint8_t* m, int count) {
    for (int p = 0; p < count; ++p) {
        if (!m[p]) continue;
        float Jp[9];
        for (int i = 1; i <= 8; ++i) Jp[i] = J[i][p];
        for (int i = 1; i <= 8; ++i) {
            for (int k = i; k <= 8; ++k) N[i][k] += Jp[i] * Jp[k];
            r[i] -= 2 * e[p] * Jp[i];
        }
    }
}


void accumulateNormalEquations(float N[9][9], float r[9], float* const J[9], const float* e, const uint8_t* m,
                               int count) {
    static const VectorKernels* const vk = vectorKernels();
    if (vk) {
        vk->accumulateNormalEquations(N, r, J, e, m, count);
        return;
    }
    accumulatePlain(N, r, J, e, m, count);
}

void jacobianRows(float* const J[9], const float* gx, const float* gy, const Homography* h, int w, int ht) {
    static const VectorKernels* const vk = vectorKernels();
    if (vk && w % 8 == 0) {
        vk->jacobianRows(J, gx, gy, h, w, ht);
        return;
    }
    jacobianRowsPlain(J, gx, gy, h, w, ht);
}
}  // namespace

void homographyNormalEquations(float** Nout, float* rout, const Homography* h, const Image* warped,
                               const Image* templ, const Image* mask) {
    const int w = templ->width, ht = templ->height, count = w * ht;
    float accN[9][9] = {{0}};
    float accR[9] = {0};
    // Gradients, differences and then the eight Jacobian terms of every
    // pixel, each in its own plain loop the optimiser can vectorise; the
    // sums then run pixel by pixel in the same order as always, in locals.
    float local[11 * kLocalPixels];
    float* gx = count <= kLocalPixels ? local : static_cast<float*>(std::malloc(size_t(count) * 11 * sizeof(float)));
    if (gx) {
        float* gy = gx + count;
        float* e = gy + count;
        float* J[9] = {nullptr};
        for (int i = 1; i <= 8; ++i) J[i] = e + size_t(i) * count;
        gradientsAndDifference(gx, gy, e, pixelsFloat(templ), pixelsFloat(warped), count, w, ht);
        const uint8_t* m = pixels8(mask);
        jacobianRows(J, gx, gy, h, w, ht);
        accumulateNormalEquations(accN, accR, J, e, m, count);
        if (gx != local) std::free(gx);
    }
    for (int i = 1; i <= 8; ++i) {
        rout[i] = accR[i];
        for (int k = i; k <= 8; ++k) Nout[i][k] = Nout[k][i] = accN[i][k];
    }
}

void lmStep(Homography* out, const Homography* cur, float** Nin, const float* rin, float lambda) {
    // A copy of the equations on the stack, 1-based as the solver takes it.
    float rows[9][9];
    float* N[9];
    for (int i = 1; i <= 8; ++i) {
        N[i] = rows[i];
        for (int k = 1; k <= 8; ++k) rows[i][k] = Nin[i][k];
        rows[i][i] += lambda;
    }
    float s[9];
    for (int i = 1; i <= 8; ++i) s[i] = rin[i];
    int32_t indx[9];
    float d;
    if (!luDecompose(N, 8, indx, &d)) {
        for (int i = 1; i <= 8; ++i) s[i] = 0;
    } else {
        luBackSubstitute(N, 8, indx, s);
    }
    const float* c = &cur->h0;
    float* o = &out->h0;
    for (int k = 0; k < 8; ++k) o[k] = c[k] + s[k + 1];
    out->h8 = 1;
}

namespace {
// The weight of each mask pixel as the error forms it, and the weights' sum
// in pixel order.
float maskWeights(float* w, const uint8_t* m, int n) {
    for (int i = 0; i < n; ++i) w[i] = m[i] * (1.0f / 255.0f);
    float den = 0;
    for (int i = 0; i < n; ++i) den += w[i];
    return den;
}

// The weighted squares in one pass the optimiser vectorises, then their sum
// in pixel order: the same floats as one loop doing both.
float weightedMse(const float* __restrict a, const float* __restrict b, const float* __restrict w, float den,
                  float* __restrict sq, int n) {
    for (int i = 0; i < n; ++i) {
        const float d = w[i] * (a[i] - b[i]);
        sq[i] = d * d;
    }
    float num = 0;
    for (int i = 0; i < n; ++i) num += sq[i];
    return den == 0 ? 1e10f : num / den;
}

// A level's mask weights and the squares' scratch, on the stack for
// template-sized levels.
struct MseWork {
    float local[2 * kLocalPixels];
    float* w = nullptr;
    float* sq = nullptr;
    float den = 0;
    int n = 0;
    // count: the pixels of the images compared, which the mask covers.
    MseWork(const Image* mask, int count) : n(count) {
        w = n <= kLocalPixels ? local : static_cast<float*>(std::malloc(size_t(n) * 2 * sizeof(float)));
        if (!w) return;
        sq = w + n;
        den = maskWeights(w, pixels8(mask), n);
    }
    ~MseWork() {
        if (w != local) std::free(w);
    }
    MseWork(const MseWork&) = delete;
    MseWork& operator=(const MseWork&) = delete;
    float of(const Image* a, const Image* b) const {
        return weightedMse(pixelsFloat(a), pixelsFloat(b), w, den, sq, n);
    }
};
}  // namespace

float maskedMse(const Image* a, const Image* b, const Image* mask) {
    if (!a || a->height <= 0) return 1e10f;
    MseWork work(mask, a->width * a->height);
    if (!work.w) return 1e10f;
    return work.of(a, b);
}

namespace {
LmState* newLmState(int w, int h) {
    LmState* s = static_cast<LmState*>(std::calloc(1, sizeof(LmState)));
    if (!s) return nullptr;
    s->warped = newImageFloat(w, h);
    s->normalMatrix = matrix(1, 8, 1, 8);
    s->normalVector = vector(1, 8);
    if (!s->warped) {
        freeLmState(s);
        return nullptr;
    }
    return s;
}
}  // namespace

void freeLmState(LmState* s) {
    if (!s) return;
    freeImage(s->warped);
    if (s->normalMatrix) freeMatrix(s->normalMatrix, 1, 8, 1, 8);
    if (s->normalVector) freeVector(s->normalVector, 1, 8);
    std::free(s);
}

float registerHomographyPyramid(Homography* h, Pyramid image, Pyramid templ, Pyramid mask, int levels,
                                int finest) {
    if (levels <= 0 || finest < 0 || finest >= levels) return 0;
    const int top = levels - 1;
    for (int k = 0; k < top; ++k) homographyToCoarser(h);
    float result = 0;
    for (int L = top; L >= finest; --L) {
        if (L != top) homographyToFiner(h);
        const Image* T = templ[L];
        const Image* M = mask[L];
        const Image* I = image[L];
        if (!T || !M || !I) continue;
        LmState* cur = newLmState(T->width, T->height);
        LmState* trial = newLmState(T->width, T->height);
        if (!cur || !trial) {
            freeLmState(cur);
            freeLmState(trial);
            continue;
        }
        // The level's mask weights are the same for every trial.
        const MseWork mse(M, T->width * T->height);
        if (!mse.w) {
            freeLmState(cur);
            freeLmState(trial);
            continue;
        }
        warpHomographyFloat(cur->warped, nullptr, I, h);
        cur->error = mse.of(cur->warped, T);
        cur->equationsValid = false;
        float lambda = 0.001f;
        // The damped diagonal of the last rejected step, while the equations
        // are still those it was solved from. Where the float spacing of
        // every diagonal element exceeds the damping, the next damping gives
        // the same matrix: the same step, error and rejection, and a change
        // that again did not end the loop; only the damping moves on.
        float rejectedDiagonal[9] = {0};
        bool haveRejected = false;
        for (int iteration = 0; iteration < 20;) {
            if (!cur->equationsValid) {
                homographyNormalEquations(cur->normalMatrix, cur->normalVector, h, cur->warped, T, M);
                cur->equationsValid = true;
            }
            float diagonal[9] = {0};
            for (int i = 1; i <= 8; ++i) diagonal[i] = cur->normalMatrix[i][i] + lambda;
            if (haveRejected && std::memcmp(diagonal, rejectedDiagonal, sizeof diagonal) == 0) {
                lambda *= 10.0f;
                ++iteration;
                continue;
            }
            Homography prop;
            lmStep(&prop, h, cur->normalMatrix, cur->normalVector, lambda);
            float change = 0;
            const float* a = &prop.h0;
            const float* b = &h->h0;
            for (int k = 0; k < 9; ++k) change = std::fmax(change, std::fabs(a[k] - b[k]));
            warpHomographyFloat(trial->warped, nullptr, I, &prop);
            trial->error = mse.of(trial->warped, T);
            trial->equationsValid = false;
            if (trial->error < cur->error) {
                lambda *= 0.1f;
                copyHomography(&prop, h);
                LmState* t = cur;
                cur = trial;
                trial = t;
                haveRejected = false;
            } else {
                lambda *= 10.0f;
                std::memcpy(rejectedDiagonal, diagonal, sizeof diagonal);
                haveRejected = true;
            }
            ++iteration;
            // A NaN change means the step blew up: nothing more to gain.
            if (!(change > 0.0001f)) break;
        }
        result = cur->error;
        freeLmState(cur);
        freeLmState(trial);
    }
    for (int k = 0; k < finest; ++k) homographyToFiner(h);
    return result;
}

float registerHomography(Homography* h, const Image* image, const Image* templ, const Image* mask,
                         int levels, int finest) {
    if (levels <= 0) return 0;
    Pyramid pi = buildLaplacianPyramid(image, levels);
    Pyramid pt = buildLaplacianPyramid(templ, levels);
    Pyramid pm = buildPyramid8(mask, nullptr, nullptr, levels);
    float r = 0;
    if (pi && pt && pm) r = registerHomographyPyramid(h, pi, pt, pm, levels, finest);
    freePyramid(pi, levels);
    freePyramid(pt, levels);
    freePyramid(pm, levels);
    return r;
}
