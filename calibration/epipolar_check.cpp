// The epipolar check: the vertical offsets yR - yL of corresponding corners,
// after rectification when the working block holds rectification terms.
#include <cmath>
#include <vector>

#include "calib_dialog.h"
#include "zel.h"

EpipolarFigures lastEpipolarCheck;

namespace {

struct Corner { float x, y; };

std::vector<Corner> Corners(const PointArray* a, int n) {
    std::vector<Corner> c(n);
    for (int k = 0; k < n; ++k) c[k] = {a->row[k][0], a->row[k][1]};
    // A list running from the bottom right to the top left is turned round.
    if (n > 0 && c.front().x > c.back().x && c.front().y > c.back().y)
        std::vector<Corner>(c.rbegin(), c.rend()).swap(c);
    return c;
}

// The working block's image sizes set to one pair's for its rectification,
// and put back afterwards.
class SizedWork {
public:
    SizedWork(int w, int h)
        : w_{workParams.leftImageWidth, workParams.rightImageWidth},
          h_{workParams.leftImageHeight, workParams.rightImageHeight} {
        workParams.leftImageWidth = workParams.rightImageWidth = w;
        workParams.leftImageHeight = workParams.rightImageHeight = h;
    }
    ~SizedWork() {
        workParams.leftImageWidth = w_[0], workParams.rightImageWidth = w_[1];
        workParams.leftImageHeight = h_[0], workParams.rightImageHeight = h_[1];
    }

private:
    int w_[2], h_[2];
};

// Offsets of one compared pair; empty when the pair has no two lists, or
// lists of different lengths (set in *unequal): corners are paired by index,
// which only means the same board corner when both views found the whole
// grid, and a partial view would pair unrelated corners.
std::vector<double> PairOffsets(int p, bool* unequal = nullptr) {
    std::vector<double> d;
    int nl = 0, nr = 0;
    PointArray* l = GetImagePoints(p, 0, &nl);
    PointArray* r = GetImagePoints(p, 1, &nr);
    if (unequal) *unequal = l && r && nl != nr;
    if (l && r && nl == nr) {
        // Each pair is rectified at its own size: the warp scales the block
        // to the image sizes it holds, and a pair of another size (the last
        // pair's sets the figures' sizes) would be mapped wrongly.
        SizedWork sized(rawPairs[p].left.width, rawPairs[p].left.height);
        std::vector<Corner> L = Corners(l, nl), R = Corners(r, nr);
        const int n = nl;
        // A board turned about a quarter keeps either end first, and the
        // detector may start from the one in the left view and from the
        // other in the right view: the right list follows the left one.
        const double along = n > 0 ? double(L.back().x - L.front().x) * (R.back().x - R.front().x) +
                                         double(L.back().y - L.front().y) * (R.back().y - R.front().y)
                                   : 0;
        if (along < 0) std::vector<Corner>(R.rbegin(), R.rend()).swap(R);
        for (int k = 0; k < n; ++k) {
            float xl = L[k].x, yl = L[k].y, xr = R[k].x, yr = R[k].y;
            // A corner the block cannot map (beyond the lens model's reach)
            // has no place in the rectified image; compared as found, its
            // offset would mix the two images' coordinates.
            if (workParams.haveRect > 0 && warpProcess &&
                !(warpProcess->rectAddr(&xl, &yl, xl, yl, &workParams, 100) &&
                  warpProcess->rectAddr(&xr, &yr, xr, yr, &workParams, 101)))
                continue;
            d.push_back(double(yr) - double(yl));
        }
    }
    freePointArray(l);
    freePointArray(r);
    return d;
}

}  // namespace

void cb_EpiCheck(Fl_Widget*, void*) {
    CalibCommand command("Epi check");
    if (!command) return;
    runEpipolarCheck();
}

void runEpipolarCheck() {
    lastEpipolarCheck = EpipolarFigures();
    calibMessage("\n[EpiCheck] Running epipolar check");
    if (workParams.haveRect == 0)
        calibMessage("[EpiCheck] No internal rectification parameters, images should be rectified\n");
    else
        calibMessage("[EpiCheck] Internal rectification parameters, images should be un-rectified\n");
    int W = 0, H = 0, counted = 0;
    for (int p = 0; p < kCalibPairs; ++p) {
        if (rawPairs[p].left.width == 0) continue;
        W = rawPairs[p].left.width;
        H = rawPairs[p].left.height;
        int n = 0;
        PointArray* l = GetImagePoints(p, 0, &n);
        if (l) ++counted;
        freePointArray(l);
    }
    if (counted == 0) {
        calibMessage("No images, please input rectified images");
        return;
    }
    workParams.leftImageWidth = workParams.rightImageWidth = W;
    workParams.leftImageHeight = workParams.rightImageHeight = H;
    long N = 0;
    double sum = 0;
    for (int p = 0; p < kCalibPairs; ++p) {
        if (rawPairs[p].left.width == 0) continue;
        bool unequal = false;
        const std::vector<double> d = PairOffsets(p, &unequal);
        if (unequal) calibStatus("[EpiCheck] Image %d left out: its views found different numbers of corners", p + 1);
        if (d.empty()) continue;
        N += long(d.size());
        for (double e : d) sum += e;
        calibStatus("[EpiCheck] %d points in image %d", int(d.size()), p + 1);
    }
    if (N == 0) {
        // Corners only in left views: nothing to compare.
        calibStatus("[EpiCheck] No corresponding corners in the right images");
        return;
    }
    const double mean = sum / N;
    double sq = 0, dev = 0;
    for (int p = 0; p < kCalibPairs; ++p) {
        if (rawPairs[p].left.width == 0) continue;
        for (double e : PairOffsets(p)) {
            sq += e * e;
            dev += (e - mean) * (e - mean);
        }
    }
    lastEpipolarCheck.points = int(N);
    lastEpipolarCheck.rms = std::sqrt(sq / N);
    lastEpipolarCheck.bias = mean;
    lastEpipolarCheck.stdDev = std::sqrt(dev / N);
    calibStatus("\n*** RMS Error from epipolar line is %.2f pixels", lastEpipolarCheck.rms);
    calibStatus("*** Average Bias from epipolar line is %.2f pixels", lastEpipolarCheck.bias);
    calibStatus("*** STD of epipolar error is %.2f pixels\n", lastEpipolarCheck.stdDev);
}
