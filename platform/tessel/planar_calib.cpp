// Planar-target calibration kernels. The refinement is a plain dense
// Levenberg-Marquardt over the normal equations; each observation touches
// only its camera's free intrinsics and its own view's pose, so the
// Jacobian is built a point at a time by central differences.
#include "planar_calib.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "zelLensModel.h"

namespace tessel {
namespace {

// Eigen-decomposition of a symmetric n x n matrix (row-major) by cyclic
// Jacobi rotations; V gets the eigenvectors as columns.
void JacobiEigen(std::vector<double>& A, int n, std::vector<double>& V, std::vector<double>& w) {
    V.assign(n * n, 0.0);
    for (int i = 0; i < n; ++i) V[i * n + i] = 1.0;
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0;
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j) off += A[i * n + j] * A[i * n + j];
        if (off < 1e-30) break;
        for (int p = 0; p < n; ++p)
            for (int q = p + 1; q < n; ++q) {
                const double apq = A[p * n + q];
                if (std::fabs(apq) < 1e-300) continue;
                const double theta = (A[q * n + q] - A[p * n + p]) / (2 * apq);
                const double t = (theta >= 0 ? 1.0 : -1.0) /
                                 (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), s = t * c;
                for (int k = 0; k < n; ++k) {
                    const double akp = A[k * n + p], akq = A[k * n + q];
                    A[k * n + p] = c * akp - s * akq;
                    A[k * n + q] = s * akp + c * akq;
                }
                for (int k = 0; k < n; ++k) {
                    const double apk = A[p * n + k], aqk = A[q * n + k];
                    A[p * n + k] = c * apk - s * aqk;
                    A[q * n + k] = s * apk + c * aqk;
                }
                for (int k = 0; k < n; ++k) {
                    const double vkp = V[k * n + p], vkq = V[k * n + q];
                    V[k * n + p] = c * vkp - s * vkq;
                    V[k * n + q] = s * vkp + c * vkq;
                }
            }
    }
    w.resize(n);
    for (int i = 0; i < n; ++i) w[i] = A[i * n + i];
}

// Cholesky factorisation of the symmetric n x n matrix A in place: its lower
// triangle becomes L with A = L L^T. False when a pivot is not above
// minPivot (the matrix is not positive definite, or too near singular).
bool CholeskyFactor(std::vector<double>& A, int n, double minPivot) {
    for (int j = 0; j < n; ++j) {
        double d = A[j * n + j];
        for (int k = 0; k < j; ++k) d -= A[j * n + k] * A[j * n + k];
        if (!(d > minPivot)) return false;
        d = std::sqrt(d);
        A[j * n + j] = d;
        for (int i = j + 1; i < n; ++i) {
            double s = A[i * n + j];
            for (int k = 0; k < j; ++k) s -= A[i * n + k] * A[j * n + k];
            A[i * n + j] = s / d;
        }
    }
    return true;
}

// Solves the symmetric positive definite system A x = b in place (Cholesky).
bool CholeskySolve(std::vector<double>& A, int n, std::vector<double>& b) {
    if (!CholeskyFactor(A, n, 0)) return false;
    for (int i = 0; i < n; ++i) {
        double s = b[i];
        for (int k = 0; k < i; ++k) s -= A[i * n + k] * b[k];
        b[i] = s / A[i * n + i];
    }
    for (int i = n - 1; i >= 0; --i) {
        double s = b[i];
        for (int k = i + 1; k < n; ++k) s -= A[k * n + i] * b[k];
        b[i] = s / A[i * n + i];
    }
    return true;
}

struct LMProblem {
    int observations = 0;
    // Residual (2 values) of one observation under parameters p.
    std::function<void(const std::vector<double>& p, int obs, double r[2])> residual;
    // The free parameters one observation depends on.
    std::function<void(int obs, std::vector<int>& idx)> dependsOn;
};

double Cost(const LMProblem& pr, const std::vector<double>& p) {
    double c = 0, r[2];
    for (int i = 0; i < pr.observations; ++i) {
        pr.residual(p, i, r);
        c += r[0] * r[0] + r[1] * r[1];
    }
    return c;
}

// Normal equations J^T J and gradient J^T r of the problem at p.
void NormalEquations(const LMProblem& pr, const std::vector<double>& p, std::vector<double>& A,
                     std::vector<double>& g) {
    const int n = static_cast<int>(p.size());
    A.assign(size_t(n) * n, 0.0);
    g.assign(n, 0.0);
    std::vector<double> q = p, J;
    std::vector<int> idx;
    for (int o = 0; o < pr.observations; ++o) {
        idx.clear();
        pr.dependsOn(o, idx);
        const int m = static_cast<int>(idx.size());
        J.assign(2 * m, 0.0);
        double r0[2];
        pr.residual(q, o, r0);
        for (int a = 0; a < m; ++a) {
            const int j = idx[a];
            const double h = 1e-6 * std::max(1.0, std::fabs(q[j]));
            double rp[2], rm[2];
            q[j] = p[j] + h;
            pr.residual(q, o, rp);
            q[j] = p[j] - h;
            pr.residual(q, o, rm);
            q[j] = p[j];
            J[a] = (rp[0] - rm[0]) / (2 * h);
            J[m + a] = (rp[1] - rm[1]) / (2 * h);
        }
        for (int a = 0; a < m; ++a) {
            g[idx[a]] += J[a] * r0[0] + J[m + a] * r0[1];
            for (int b = 0; b < m; ++b) A[idx[a] * n + idx[b]] += J[a] * J[b] + J[m + a] * J[m + b];
        }
    }
}

double RunLM(const LMProblem& pr, std::vector<double>& p, int maxIterations) {
    const int n = static_cast<int>(p.size());
    double cost = Cost(pr, p);
    double lambda = 1e-3;
    std::vector<double> A, g, step, trial;
    for (int it = 0; it < maxIterations && std::isfinite(cost); ++it) {
        NormalEquations(pr, p, A, g);
        bool improved = false;
        for (int attempt = 0; attempt < 12 && !improved; ++attempt) {
            std::vector<double> M = A;
            for (int i = 0; i < n; ++i) {
                double& d = M[i * n + i];
                d = d > 0 ? d * (1 + lambda) : 1.0;
            }
            step.assign(n, 0.0);
            for (int i = 0; i < n; ++i) step[i] = -g[i];
            if (!CholeskySolve(M, n, step)) {
                lambda *= 10;
                continue;
            }
            trial = p;
            for (int i = 0; i < n; ++i) trial[i] += step[i];
            const double c = Cost(pr, trial);
            if (std::isfinite(c) && c < cost) {
                const double gain = cost - c;
                p = trial;
                const bool converged = gain < 1e-12 * cost + 1e-20;
                cost = c;
                lambda = std::max(lambda / 10, 1e-12);
                improved = true;
                if (converged) return cost;
            } else {
                lambda *= 10;
            }
        }
        if (!improved) break;
    }
    return cost;
}

void Cross(const double a[3], const double b[3], double c[3]) {
    c[0] = a[1] * b[2] - a[2] * b[1];
    c[1] = a[2] * b[0] - a[0] * b[2];
    c[2] = a[0] * b[1] - a[1] * b[0];
}

double Norm3(const double a[3]) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

void Compose(const Pose& outer, const Pose& inner, Pose* out) {
    // out = outer o inner: R = Ro Ri, t = Ro ti + to
    double Ro[9], Ri[9], R[9];
    RotationFromVector(outer.r, Ro);
    RotationFromVector(inner.r, Ri);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            R[i * 3 + j] = 0;
            for (int k = 0; k < 3; ++k) R[i * 3 + j] += Ro[i * 3 + k] * Ri[k * 3 + j];
        }
    VectorFromRotation(R, out->r);
    for (int i = 0; i < 3; ++i)
        out->t[i] = Ro[i * 3] * inner.t[0] + Ro[i * 3 + 1] * inner.t[1] + Ro[i * 3 + 2] * inner.t[2] +
                    outer.t[i];
}

Point2 ProjectR(const Intrinsics& K, const double R[9], const double t[3], const Point3& X) {
    const double P0 = R[0] * X.x + R[1] * X.y + R[2] * X.z + t[0];
    const double P1 = R[3] * X.x + R[4] * X.y + R[5] * X.z + t[1];
    const double P2 = R[6] * X.x + R[7] * X.y + R[8] * X.z + t[2];
    const double x = P0 / P2, y = P1 / P2;
    // The distortion terms in the order of the mask: k1, k2, t1, t2, k3.
    zelLensDistortion lens;
    lens.k1 = K.dist[0], lens.k2 = K.dist[1], lens.t1 = K.dist[2], lens.t2 = K.dist[3];
    lens.k3 = K.dist[4];
    double xd, yd;
    zelDistort(lens, x, y, &xd, &yd);
    return {K.fx * xd + K.cx, K.fy * yd + K.cy};
}

// Parameter layout of one camera's intrinsics in a refinement vector.
constexpr int kIntrinsicCount = 9;

void PackIntrinsics(const Intrinsics& K, double* p) {
    p[0] = K.fx, p[1] = K.fy, p[2] = K.cx, p[3] = K.cy;
    for (int i = 0; i < 5; ++i) p[4 + i] = K.dist[i];
}

Intrinsics UnpackIntrinsics(const double* p, bool estimateAspect) {
    Intrinsics K;
    K.fx = p[0];
    K.fy = estimateAspect ? p[1] : p[0];
    K.cx = p[2], K.cy = p[3];
    for (int i = 0; i < 5; ++i) K.dist[i] = p[4 + i];
    return K;
}

void FreeIntrinsics(int base, const CalibOptions& o, std::vector<int>& idx) {
    idx.push_back(base + 0);
    if (o.estimateAspect) idx.push_back(base + 1);
    idx.push_back(base + 2);
    idx.push_back(base + 3);
    for (int i = 0; i < 5; ++i)
        if (o.estimateDist[i]) idx.push_back(base + 4 + i);
}

Pose UnpackPose(const double* p) {
    Pose q;
    for (int i = 0; i < 3; ++i) q.r[i] = p[i], q.t[i] = p[3 + i];
    return q;
}

void PackPose(const Pose& q, double* p) {
    for (int i = 0; i < 3; ++i) p[i] = q.r[i], p[3 + i] = q.t[i];
}

// Start pose of a view from its homography and the camera matrix.
Pose PoseFromHomography(const double H[9], const Intrinsics& K) {
    double m[3][3];  // columns of K^-1 H
    for (int c = 0; c < 3; ++c) {
        const double u = H[c], v = H[3 + c], w = H[6 + c];
        m[c][1] = (v - K.cy * w) / K.fy;
        m[c][0] = (u - K.cx * w) / K.fx;
        m[c][2] = w;
    }
    double lambda = 2.0 / (Norm3(m[0]) + Norm3(m[1]));
    if (m[2][2] * lambda < 0) lambda = -lambda;
    double r1[3], r2[3], r3[3];
    for (int i = 0; i < 3; ++i) r1[i] = lambda * m[0][i], r2[i] = lambda * m[1][i];
    const double n1 = Norm3(r1);
    for (double& e : r1) e /= n1;
    const double d = r1[0] * r2[0] + r1[1] * r2[1] + r1[2] * r2[2];
    for (int i = 0; i < 3; ++i) r2[i] -= d * r1[i];
    const double n2 = Norm3(r2);
    for (double& e : r2) e /= n2;
    Cross(r1, r2, r3);
    const double R[9] = {r1[0], r2[0], r3[0], r1[1], r2[1], r3[1], r1[2], r2[2], r3[2]};
    Pose q;
    VectorFromRotation(R, q.r);
    for (int i = 0; i < 3; ++i) q.t[i] = lambda * m[2][i];
    return q;
}

void ErrorSpread(const std::vector<Point2>& res, double out[2], double* rms) {
    double mx = 0, my = 0;
    for (const Point2& e : res) mx += e.x, my += e.y;
    const double n = res.empty() ? 1.0 : double(res.size());
    mx /= n, my /= n;
    double sx = 0, sy = 0, s = 0;
    for (const Point2& e : res) {
        sx += (e.x - mx) * (e.x - mx);
        sy += (e.y - my) * (e.y - my);
        s += e.x * e.x + e.y * e.y;
    }
    out[0] = std::sqrt(sx / n);
    out[1] = std::sqrt(sy / n);
    *rms = std::sqrt(s / n);
}

// Poses the model needs: each view of a plane gives two constraints on the
// camera matrix, whose four terms (or three with a fixed aspect) thus need
// two views that differ.
constexpr int kPosesNeeded = 2;
// A corner noise floor for the covariance, so exact corners still show
// what the views leave undetermined.
constexpr double kNoiseFloorPx = 0.1;
// Beyond this standard deviation (relative to the focal length, or to the
// image size for the principal point) a term carries no information.
constexpr double kMaxRelativeSpread = 0.2;
// A baseline must stand this many standard deviations clear of zero: a
// smaller one cannot be told from two cameras at one place.
constexpr double kBaselineDeviations = 3.0;
// A view whose RMS error exceeds both the floor and this multiple of the
// median view's holds a corner list that does not fit the others.
constexpr double kViewSpreadFloorPx = 1.0, kViewSpreadRatio = 8.0;
// A scaled normal matrix (unit diagonal) with a pivot below this is singular.
constexpr double kSingularPivot = 1e-12;

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    const size_t h = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + h, v.end());
    const double upper = v[h];
    if (v.size() % 2) return upper;
    return (*std::max_element(v.begin(), v.begin() + h) + upper) / 2;
}

// Standard deviations of the parameters `wanted` under corner noise sigma,
// from the normal matrix A (n x n) restricted to the free parameters. False
// when that matrix is singular.
bool ParameterSpread(const std::vector<double>& A, int n, const std::vector<int>& free,
                     const std::vector<int>& wanted, double sigma, std::vector<double>* sd) {
    const int m = static_cast<int>(free.size());
    std::vector<double> diag(m), S(size_t(m) * m);
    for (int a = 0; a < m; ++a) {
        diag[a] = A[free[a] * n + free[a]];
        if (!(diag[a] > 0)) return false;
    }
    for (int a = 0; a < m; ++a)
        for (int b = 0; b < m; ++b)
            S[a * m + b] = A[free[a] * n + free[b]] / std::sqrt(diag[a] * diag[b]);
    // S becomes its lower factor; a pivot at or below kSingularPivot means
    // the views do not determine the model.
    if (!CholeskyFactor(S, m, kSingularPivot)) return false;
    sd->clear();
    for (int w : wanted) {
        const int a = static_cast<int>(std::find(free.begin(), free.end(), w) - free.begin());
        if (a == m) {
            sd->push_back(0);
            continue;
        }
        // (S^-1)_aa = |L^-1 e_a|^2: forward substitution of the unit vector.
        std::vector<double> x(m, 0.0);
        double inv = 0;
        for (int i = a; i < m; ++i) {
            double s = i == a ? 1.0 : 0.0;
            for (int k = a; k < i; ++k) s -= S[i * m + k] * x[k];
            x[i] = s / S[i * m + i];
            inv += x[i] * x[i];
        }
        sd->push_back(sigma * std::sqrt(inv / diag[a]));
    }
    return true;
}

}  // namespace

void RotationFromVector(const double r[3], double R[9]) {
    const double th = Norm3(r);
    if (th < 1e-12) {
        // First order: I + [r]x, accurate enough where the angle vanishes.
        const double M[9] = {1, -r[2], r[1], r[2], 1, -r[0], -r[1], r[0], 1};
        std::copy(M, M + 9, R);
        return;
    }
    const double x = r[0] / th, y = r[1] / th, z = r[2] / th;
    const double c = std::cos(th), s = std::sin(th), C = 1 - c;
    const double M[9] = {c + x * x * C,     x * y * C - z * s, x * z * C + y * s,
                         y * x * C + z * s, c + y * y * C,     y * z * C - x * s,
                         z * x * C - y * s, z * y * C + x * s, c + z * z * C};
    std::copy(M, M + 9, R);
}

void VectorFromRotation(const double R[9], double r[3]) {
    const double tr = R[0] + R[4] + R[8];
    double c = std::max(-1.0, std::min(1.0, (tr - 1) / 2));
    const double th = std::acos(c);
    double v[3] = {R[7] - R[5], R[2] - R[6], R[3] - R[1]};
    const double s = std::sin(th);
    if (th < 1e-9) {
        for (int i = 0; i < 3; ++i) r[i] = v[i] / 2;
        return;
    }
    if (c > -0.9) {
        for (int i = 0; i < 3; ++i) r[i] = v[i] * th / (2 * s);
        return;
    }
    // Near a half turn the skew part vanishes: the axis comes from the
    // symmetric part (R + R^T) / 2 - c I = (1 - c) a a^T, its sign from the
    // skew part.
    double B[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) B[i * 3 + j] = (R[i * 3 + j] + R[j * 3 + i]) / 2 - (i == j ? c : 0);
    int col = 0;
    for (int j = 1; j < 3; ++j)
        if (B[j * 3 + j] > B[col * 3 + col]) col = j;
    double a[3] = {B[col], B[3 + col], B[6 + col]};
    const double n = Norm3(a);
    for (double& e : a) e /= n;
    const double dot = a[0] * v[0] + a[1] * v[1] + a[2] * v[2];
    if (dot < 0)
        for (double& e : a) e = -e;
    for (int i = 0; i < 3; ++i) r[i] = a[i] * th;
}

Point2 Project(const Intrinsics& K, const Pose& pose, const Point3& X) {
    double R[9];
    RotationFromVector(pose.r, R);
    return ProjectR(K, R, pose.t, X);
}

int DistinctPoses(const std::vector<std::vector<Point2>>& views, double tolerance) {
    std::vector<size_t> poses;   // one view standing for each pose found
    std::vector<double> d;
    for (size_t v = 0; v < views.size(); ++v) {
        bool known = false;
        for (size_t p : poses) {
            if (views[p].size() != views[v].size()) continue;
            d.clear();
            for (size_t k = 0; k < views[v].size(); ++k)
                d.push_back(std::hypot(views[v][k].x - views[p][k].x, views[v][k].y - views[p][k].y));
            if (Median(d) <= tolerance) {
                known = true;
                break;
            }
        }
        if (!known) poses.push_back(v);
    }
    return static_cast<int>(poses.size());
}

bool FitHomography(const std::vector<Point3>& model, const std::vector<Point2>& image, double H[9]) {
    const size_t n = model.size();
    if (n < 4 || image.size() != n) return false;
    // Hartley normalisation of both point sets.
    double mx = 0, my = 0, ix = 0, iy = 0;
    for (size_t i = 0; i < n; ++i) mx += model[i].x, my += model[i].y, ix += image[i].x, iy += image[i].y;
    mx /= n, my /= n, ix /= n, iy /= n;
    double md = 0, id = 0;
    for (size_t i = 0; i < n; ++i) {
        md += std::hypot(model[i].x - mx, model[i].y - my);
        id += std::hypot(image[i].x - ix, image[i].y - iy);
    }
    if (!(md > 0) || !(id > 0)) return false;
    const double ms = std::sqrt(2.0) * n / md, is = std::sqrt(2.0) * n / id;
    std::vector<double> AtA(81, 0.0);
    for (size_t i = 0; i < n; ++i) {
        const double X = (model[i].x - mx) * ms, Y = (model[i].y - my) * ms;
        const double u = (image[i].x - ix) * is, v = (image[i].y - iy) * is;
        const double r1[9] = {X, Y, 1, 0, 0, 0, -u * X, -u * Y, -u};
        const double r2[9] = {0, 0, 0, X, Y, 1, -v * X, -v * Y, -v};
        for (int a = 0; a < 9; ++a)
            for (int b = 0; b < 9; ++b) AtA[a * 9 + b] += r1[a] * r1[b] + r2[a] * r2[b];
    }
    std::vector<double> V, w;
    JacobiEigen(AtA, 9, V, w);
    int best = 0;
    for (int i = 1; i < 9; ++i)
        if (w[i] < w[best]) best = i;
    double Hn[9];
    for (int i = 0; i < 9; ++i) Hn[i] = V[i * 9 + best];
    // H = Ti^-1 Hn Tm
    const double Tm[9] = {ms, 0, -ms * mx, 0, ms, -ms * my, 0, 0, 1};
    const double TiInv[9] = {1 / is, 0, ix, 0, 1 / is, iy, 0, 0, 1};
    double T1[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            T1[i * 3 + j] = 0;
            for (int k = 0; k < 3; ++k) T1[i * 3 + j] += Hn[i * 3 + k] * Tm[k * 3 + j];
        }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            H[i * 3 + j] = 0;
            for (int k = 0; k < 3; ++k) H[i * 3 + j] += TiInv[i * 3 + k] * T1[k * 3 + j];
        }
    if (std::fabs(H[8]) > 1e-300)
        for (int i = 0; i < 9; ++i) H[i] /= H[8];
    for (int i = 0; i < 9; ++i)
        if (!std::isfinite(H[i])) return false;
    return true;
}

CameraResult CalibrateCamera(const std::vector<Point3>& model,
                             const std::vector<std::vector<Point2>>& views, int width, int height,
                             const CalibOptions& o) {
    CameraResult res;
    const int nv = static_cast<int>(views.size());
    if (nv < 1 || model.size() < 4 || width <= 0 || height <= 0) return res;
    std::vector<std::vector<double>> Hs(nv, std::vector<double>(9));
    for (int v = 0; v < nv; ++v)
        if (views[v].size() != model.size() || !FitHomography(model, views[v], Hs[v].data())) return res;
    // Copies of one view (the board not moved between captures) add no
    // constraint; a single corner off in a copy must not make it a new pose.
    res.posesNeeded = kPosesNeeded;
    res.distinctPoses = DistinctPoses(views, std::max(1.0, 0.002 * std::hypot(width, height)));
    if (res.distinctPoses < kPosesNeeded) {
        res.refusal = Refusal::TooFewPoses;
        return res;
    }

    // Focal lengths with the principal point at the image centre: two linear
    // constraints of the image of the absolute conic per view.
    Intrinsics K;
    K.cx = (width - 1) / 2.0;
    K.cy = (height - 1) / 2.0;
    double N[4] = {0, 0, 0, 0}, b[2] = {0, 0};
    for (int v = 0; v < nv; ++v) {
        double h[9];
        const double* H = Hs[v].data();
        for (int c = 0; c < 3; ++c) {
            h[0 + c] = H[c] - K.cx * H[6 + c];
            h[3 + c] = H[3 + c] - K.cy * H[6 + c];
            h[6 + c] = H[6 + c];
        }
        double s = 0;
        for (double e : h) s += e * e;
        s = std::sqrt(s);
        for (double& e : h) e /= s;
        // columns: h1 = (h[0], h[3], h[6]), h2 = (h[1], h[4], h[7])
        const double rows[2][3] = {
            {h[0] * h[1], h[3] * h[4], -h[6] * h[7]},
            {h[0] * h[0] - h[1] * h[1], h[3] * h[3] - h[4] * h[4], -(h[6] * h[6] - h[7] * h[7])}};
        for (const auto& r : rows) {
            const double a0 = o.estimateAspect ? r[0] : r[0] + r[1];
            const double a1 = o.estimateAspect ? r[1] : 0.0;
            N[0] += a0 * a0, N[1] += a0 * a1, N[3] += a1 * a1;
            b[0] += a0 * r[2], b[1] += a1 * r[2];
        }
    }
    double A = 0, B = 0;
    if (o.estimateAspect) {
        const double det = N[0] * N[3] - N[1] * N[1];
        if (std::fabs(det) > 1e-300) {
            A = (b[0] * N[3] - b[1] * N[1]) / det;
            B = (N[0] * b[1] - N[1] * b[0]) / det;
        }
    } else if (N[0] > 0) {
        A = B = b[0] / N[0];
    }
    if (A > 0 && B > 0) {
        K.fx = 1 / std::sqrt(A);
        K.fy = 1 / std::sqrt(B);
    } else {
        // Views too close to fronto-parallel for the closed form: a normal lens.
        K.fx = K.fy = std::max(width, height);
    }
    if (!o.estimateAspect) K.fy = K.fx;

    const int np = kIntrinsicCount + 6 * nv;
    std::vector<double> p(np, 0.0);
    PackIntrinsics(K, p.data());
    for (int v = 0; v < nv; ++v) PackPose(PoseFromHomography(Hs[v].data(), K), &p[kIntrinsicCount + 6 * v]);

    const int nm = static_cast<int>(model.size());
    LMProblem pr;
    pr.observations = nv * nm;
    pr.residual = [&](const std::vector<double>& q, int obs, double r[2]) {
        const int v = obs / nm, k = obs % nm;
        const Intrinsics Kq = UnpackIntrinsics(q.data(), o.estimateAspect);
        const Point2 uv = Project(Kq, UnpackPose(&q[kIntrinsicCount + 6 * v]), model[k]);
        r[0] = uv.x - views[v][k].x;
        r[1] = uv.y - views[v][k].y;
    };
    // Distortion first held at zero, so the poses settle before it moves.
    CalibOptions plain = o;
    for (bool& e : plain.estimateDist) e = false;
    pr.dependsOn = [&](int obs, std::vector<int>& idx) {
        FreeIntrinsics(0, plain, idx);
        const int base = kIntrinsicCount + 6 * (obs / nm);
        for (int i = 0; i < 6; ++i) idx.push_back(base + i);
    };
    RunLM(pr, p, 20);
    pr.dependsOn = [&](int obs, std::vector<int>& idx) {
        FreeIntrinsics(0, o, idx);
        const int base = kIntrinsicCount + 6 * (obs / nm);
        for (int i = 0; i < 6; ++i) idx.push_back(base + i);
    };
    const double cost = RunLM(pr, p, o.maxIterations);

    res.K = UnpackIntrinsics(p.data(), o.estimateAspect);
    res.poses.resize(nv);
    std::vector<Point2> errs;
    for (int v = 0; v < nv; ++v) {
        res.poses[v] = UnpackPose(&p[kIntrinsicCount + 6 * v]);
        for (int k = 0; k < nm; ++k) {
            const Point2 uv = Project(res.K, res.poses[v], model[k]);
            errs.push_back({uv.x - views[v][k].x, uv.y - views[v][k].y});
        }
    }
    ErrorSpread(errs, res.errStd, &res.rms);
    res.ok = std::isfinite(res.rms) && res.K.fx > 0 && res.K.fy > 0;
    if (!res.ok) return res;

    // What the views determine: the covariance of the camera matrix at the
    // solution.
    std::vector<int> freeIdx;
    pr.dependsOn(0, freeIdx);
    freeIdx.resize(freeIdx.size() - 6);   // the first view's pose follows the intrinsics
    for (int i = kIntrinsicCount; i < np; ++i) freeIdx.push_back(i);
    std::vector<double> normal, gradient, sd;
    NormalEquations(pr, p, normal, gradient);
    const int dof = std::max(1, 2 * pr.observations - static_cast<int>(freeIdx.size()));
    const double sigma = std::max(kNoiseFloorPx, std::sqrt(cost / dof));
    if (!ParameterSpread(normal, np, freeIdx, {0, 1, 2, 3}, sigma, &sd)) {
        res.ok = false;
        res.refusal = Refusal::RankDeficient;
        return res;
    }
    const struct { const char* name; double scale; } terms[] = {
        {"fx", res.K.fx}, {"fy", res.K.fy}, {"cx", double(width)}, {"cy", double(height)}};
    for (int i = 0; i < 4; ++i) {
        const double rel = sd[i] / terms[i].scale;
        if (!(rel <= res.relativeSpread)) res.relativeSpread = rel, res.uncertainTerm = terms[i].name;
    }
    if (!(res.relativeSpread <= kMaxRelativeSpread)) {
        res.ok = false;
        res.refusal = Refusal::Uncertain;
        return res;
    }

    // One view far off the others.
    std::vector<double> viewRms(nv, 0.0);
    for (int v = 0; v < nv; ++v) {
        for (int k = 0; k < nm; ++k) {
            const Point2& e = errs[size_t(v) * nm + k];
            viewRms[v] += e.x * e.x + e.y * e.y;
        }
        viewRms[v] = std::sqrt(viewRms[v] / nm);
    }
    res.medianViewRms = Median(viewRms);
    res.worstView = static_cast<int>(std::max_element(viewRms.begin(), viewRms.end()) - viewRms.begin());
    res.worstViewRms = viewRms[res.worstView];
    if (res.worstViewRms > kViewSpreadFloorPx &&
        res.worstViewRms > kViewSpreadRatio * res.medianViewRms) {
        res.ok = false;
        res.refusal = Refusal::ErrorSpread;
    }
    return res;
}

StereoResult CalibrateStereo(const std::vector<Point3>& model,
                             const std::vector<std::vector<Point2>>& left,
                             const std::vector<std::vector<Point2>>& right,
                             const CameraResult& ls, const CameraResult& rs, const CalibOptions& o) {
    StereoResult res;
    const int nv = static_cast<int>(std::min(left.size(), right.size()));
    if (nv < 1 || !ls.ok || !rs.ok || int(ls.poses.size()) < nv || int(rs.poses.size()) < nv) return res;
    const int nm = static_cast<int>(model.size());

    // Start: the mean of the per-view relative poses.
    Pose rel;
    for (int v = 0; v < nv; ++v) {
        Pose inv;  // inverse of the left pose
        double R[9], Rt[9];
        RotationFromVector(ls.poses[v].r, R);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) Rt[i * 3 + j] = R[j * 3 + i];
        VectorFromRotation(Rt, inv.r);
        for (int i = 0; i < 3; ++i)
            inv.t[i] = -(Rt[i * 3] * ls.poses[v].t[0] + Rt[i * 3 + 1] * ls.poses[v].t[1] +
                         Rt[i * 3 + 2] * ls.poses[v].t[2]);
        Pose r;
        Compose(rs.poses[v], inv, &r);
        for (int i = 0; i < 3; ++i) rel.r[i] += r.r[i] / nv, rel.t[i] += r.t[i] / nv;
    }

    const int relBase = 2 * kIntrinsicCount, poseBase = relBase + 6;
    std::vector<double> p(poseBase + 6 * nv, 0.0);
    PackIntrinsics(ls.K, p.data());
    PackIntrinsics(rs.K, p.data() + kIntrinsicCount);
    PackPose(rel, &p[relBase]);
    for (int v = 0; v < nv; ++v) PackPose(ls.poses[v], &p[poseBase + 6 * v]);

    LMProblem pr;
    pr.observations = 2 * nv * nm;
    pr.residual = [&](const std::vector<double>& q, int obs, double r[2]) {
        const int side = obs / (nv * nm), rest = obs % (nv * nm), v = rest / nm, k = rest % nm;
        const Pose view = UnpackPose(&q[poseBase + 6 * v]);
        Point2 uv;
        if (side == 0) {
            uv = Project(UnpackIntrinsics(q.data(), o.estimateAspect), view, model[k]);
            r[0] = uv.x - left[v][k].x, r[1] = uv.y - left[v][k].y;
        } else {
            Pose composed;
            Compose(UnpackPose(&q[relBase]), view, &composed);
            uv = Project(UnpackIntrinsics(q.data() + kIntrinsicCount, o.estimateAspect), composed,
                         model[k]);
            r[0] = uv.x - right[v][k].x, r[1] = uv.y - right[v][k].y;
        }
    };
    pr.dependsOn = [&](int obs, std::vector<int>& idx) {
        const int side = obs / (nv * nm), v = (obs % (nv * nm)) / nm;
        FreeIntrinsics(side ? kIntrinsicCount : 0, o, idx);
        if (side)
            for (int i = 0; i < 6; ++i) idx.push_back(relBase + i);
        for (int i = 0; i < 6; ++i) idx.push_back(poseBase + 6 * v + i);
    };
    const double cost = RunLM(pr, p, o.maxIterations);

    res.left = UnpackIntrinsics(p.data(), o.estimateAspect);
    res.right = UnpackIntrinsics(p.data() + kIntrinsicCount, o.estimateAspect);
    res.relative = UnpackPose(&p[relBase]);
    res.poses.resize(nv);
    for (int v = 0; v < nv; ++v) res.poses[v] = UnpackPose(&p[poseBase + 6 * v]);
    res.rms = std::sqrt(cost / (2.0 * nv * nm));
    res.ok = std::isfinite(res.rms);
    if (!res.ok) return res;

    // One camera's views on both sides, or two cameras at one place, give a
    // baseline of the corners' noise, which would set the rectification's
    // direction.
    std::vector<int> freeIdx;
    FreeIntrinsics(0, o, freeIdx);
    FreeIntrinsics(kIntrinsicCount, o, freeIdx);
    for (int i = relBase; i < static_cast<int>(p.size()); ++i) freeIdx.push_back(i);
    std::vector<double> normal, gradient, sd;
    NormalEquations(pr, p, normal, gradient);
    const int dof = std::max(1, 2 * pr.observations - static_cast<int>(freeIdx.size()));
    const double sigma = std::max(kNoiseFloorPx, std::sqrt(cost / dof));
    res.baseline = Norm3(res.relative.t);
    if (!ParameterSpread(normal, static_cast<int>(p.size()), freeIdx,
                         {relBase + 3, relBase + 4, relBase + 5}, sigma, &sd)) {
        res.ok = false;
        res.refusal = Refusal::RankDeficient;
        return res;
    }
    res.baselineSpread = std::sqrt(sd[0] * sd[0] + sd[1] * sd[1] + sd[2] * sd[2]);
    if (!(kBaselineDeviations * res.baselineSpread <= res.baseline)) {
        res.ok = false;
        res.refusal = Refusal::NoBaseline;
    }
    return res;
}

}  // namespace tessel
