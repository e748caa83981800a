// Checkerboard detector benchmark: rendered boards with known corners
// (landscape and portrait, frontal and tilted, blurred and noisy), a
// cluttered view without a board and an odd-sized view. Per case it prints
// the detector's time (min and median over the runs), boards found and the
// corner RMS against the truth; with OpenCV installed, the same for
// findChessboardCorners + cornerSubPix(11 x 11) and the ratio of the
// medians. Everything runs single-threaded in one process.
//
//   zel_bench_detector [--runs N] [--filter TEXT] [--no-peer]
//   zel_bench_detector --dump FILE    write every case's points, bit-exact
//   zel_bench_detector --check FILE   compare against a dump
//
// The dump and check also cover the detector test suite's images, so a
// change that is meant to alter only the speed can be proven not to move a
// single output bit.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "board_render.h"
#include "board_scene.h"
#include "detector.h"

#ifdef ZEL_BENCH_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Builds a list of rendered views, then takes one of three paths over it: time each view, write
// the detected points to a file, or compare them with such a file. All three reach the detector
// through detectOurs, which returns points as x, y, x, y. Timing judges them with boardFound and
// cornerRms against the true corners kept in the Case; dump and check use only the case name and
// the points. The name is the key between a dump and a later check, so names must stay unique and
// unchanged.
struct Case {
    std::string name;
    scene::Picture picture;
    int cornersX = 0, cornersY = 0;  // 0: no board in the view
    bool timed = true;               // false: golden check only
};

// Only the cases whose name holds the filter are rendered.
std::vector<Case> benchmarkCases(const std::string& filter) {
    std::vector<Case> cases;
    // Counted up before the filter is applied, so a case gets the same noise seed whether it is
    // rendered alone or with all the others.
    unsigned serial = 0;
    auto wanted = [&](const char* name) { return filter.empty() || std::strstr(name, filter.c_str()); };
    struct Blur {
        const char* name;
        double blur, noise;
    };
    // Sigmas for the 640 x 480 size. The blur is multiplied by the scale below while the noise is
    // not, so "blur1.5" at 1280 x 960 is rendered with sigma 3.
    const Blur blurs[] = {{"sharp", 0, 0}, {"blur1.5", 1.5, 0}, {"blur3", 3, 0}, {"noise8", 0, 8}};
    // 2 scales x 2 tilts x 4 blurs x 2 orientations give 32 cases.
    for (int scale : {1, 2})
        for (double tilt : {0.0, 50.0})
            for (const Blur& b : blurs)
                for (bool portrait : {false, true}) {
                    ++serial;
                    char name[96];
                    std::snprintf(name, sizeof name, "%dx%d %s %s", portrait ? 480 * scale : 640 * scale,
                                  portrait ? 640 * scale : 480 * scale, tilt == 0 ? "frontal" : "tilt50", b.name);
                    if (!wanted(name)) continue;
                    scene::BoardPose p;
                    // Always rendered as landscape; a portrait case is the same kind of view
                    // turned afterwards by toPortrait, which turns the true corners along with the
                    // pixels. The square size grows with the scale, so the board fills the same
                    // share of the picture.
                    p.width = 640 * scale;
                    p.height = 480 * scale;
                    p.squarePx = 40 * scale;
                    p.tiltDeg = tilt;
                    p.blurSigma = b.blur * scale;
                    p.noiseSigma = b.noise;
                    p.seed = serial;
                    scene::Picture pic = scene::renderBoard(p);
                    if (portrait) pic = scene::toPortrait(pic);
                    // BoardPose defaults to 9 x 7 squares, hence 8 x 6 inner corners. The pair
                    // stays in that order for portrait views too, as boardFound looks only at the
                    // product, 48.
                    cases.push_back({name, std::move(pic), 8, 6});
                }
    // The 10 x 7 board (9 x 6 inner corners).
    for (const Blur& b : {blurs[0], blurs[1]})
        for (bool portrait : {false, true}) {
            ++serial;
            char name[96];
            std::snprintf(name, sizeof name, "%s 10x7 tilt35 %s", portrait ? "480x640" : "640x480", b.name);
            if (!wanted(name)) continue;
            scene::BoardPose p;
            p.squaresX = 10;
            p.squaresY = 7;
            p.squarePx = 38;
            p.tiltDeg = 35;
            p.blurSigma = b.blur;
            p.seed = serial;
            scene::Picture pic = scene::renderBoard(p);
            if (portrait) pic = scene::toPortrait(pic);
            cases.push_back({name, std::move(pic), 9, 6});
        }
    // The seed is left at its default here, so serial plays no part in this case.
    if (wanted("500x375 odd tilt30")) {
        scene::BoardPose p;
        p.width = 500;
        p.height = 375;
        p.squarePx = 31;
        p.tiltDeg = 30;
        p.blurSigma = 1;
        p.noiseSigma = 4;
        cases.push_back({"500x375 odd tilt30", scene::renderBoard(p), 8, 6});
    }
    // Zero corner counts mark a view where any detected point is a false alarm.
    if (wanted("1280x960 clutter")) cases.push_back({"1280x960 clutter", scene::renderClutter(1280, 960, 11), 0, 0});
    if (wanted("640x480 clutter")) cases.push_back({"640x480 clutter", scene::renderClutter(640, 480, 12), 0, 0});
    return cases;
}

// The images of the detector's own test suite (same renderer and settings).
void addTestImages(std::vector<Case>& cases) {
    // Calls the global renderBoard that takes a BoardView, not scene::renderBoard. No true corners
    // are stored and the corner counts stay 0, so these cases suit dump and check but could not be
    // scored in the timing table.
    auto add = [&](const char* name, const BoardView& v, unsigned seed, bool occlude = false) {
        Case c;
        c.name = name;
        c.timed = false;
        c.picture.width = v.width;
        c.picture.height = v.height;
        c.picture.pixels = renderBoard(v, seed);
        // Paints a flat grey block 60 wide and 50 high. There is no bounds check, so an occluded
        // view must be at least 340 x 240.
        if (occlude)
            for (int y = 190; y < 240; ++y)
                for (int x = 280; x < 340; ++x) c.picture.pixels[size_t(y) * v.width + x] = 128;
        cases.push_back(std::move(c));
    };
    // Fills the row-major 3 x 3 matrix with a rotation times scale, a shift (tx, ty) and a
    // perspective row (px, py, 1). With px and py at 0 the mapping has no perspective.
    auto pose = [](BoardView& v, double angle, double scale, double tx, double ty, double px, double py) {
        const double c = std::cos(angle) * scale, s = std::sin(angle) * scale;
        const double H[9] = {c, -s, tx, s, c, ty, px, py, 1};
        for (int i = 0; i < 9; ++i) v.H[i] = H[i];
    };
    add("test frontal", BoardView{}, 1);
    add("test occluded", BoardView{}, 1, true);
    struct V {
        const char* name;
        double angle, scale, tx, ty, px, py, k1, noise;
        int blur;
    };
    const V views[] = {{"test tilted", 0.2, 1.0, 170, 40, 0, 0, 0, 0, 0},
                       {"test perspective", 0.05, 1.0, 150, 90, 0.0006, 0.0003, 0, 0, 0},
                       {"test blurred_noisy", -0.1, 1.1, 120, 90, 0, 0, 0, 4, 2},
                       {"test distorted", 0.0, 1.2, 90, 60, 0, 0, -0.15, 2, 1},
                       {"test diagonal", 0.785, 0.85, 320, 40, 0, 0, 0, 0, 0}};
    for (const V& c : views) {
        BoardView v;
        pose(v, c.angle, c.scale, c.tx, c.ty, c.px, c.py);
        v.k1 = c.k1;
        v.noise = c.noise;
        v.blurPasses = c.blur;
        add(c.name, v, 7);
    }
    // Scales one pose with the width: 320 gives height 240, scale 0.5 and shift (70, 50); 1280
    // gives 960, 2 and (280, 200).
    for (int w : {320, 1280}) {
        BoardView v;
        v.width = w;
        v.height = w * 3 / 4;
        const double s = w / 640.0;
        pose(v, 0.1, s, 140 * s, 100 * s, 0, 0);
        add(w == 320 ? "test 320x240" : "test 1280x960", v, 1);
    }
}

// Offers the detector room for kMaxPoints pairs, then cuts the vector to the n points it reports.
// An empty result means that nothing was found. The allocation is part of the measured time.
std::vector<float> detectOurs(const scene::Picture& p) {
    std::vector<float> xy(2 * kMaxPoints);
    const int n = zeldetectFindCorners(p.pixels.data(), p.width, p.height, 1, xy.data(), kMaxPoints);
    xy.resize(size_t(2 * n));
    return xy;
}

// RMS distance of each found point to its nearest true corner; only for a
// complete board (a partial one counts as not found).
bool boardFound(const Case& c, const std::vector<float>& xy) {
    // The test for cornersX keeps clutter out: with 0 x 0 corners an empty result would otherwise
    // match the expected count and pass as a found board.
    return c.cornersX > 0 && xy.size() / 2 == size_t(c.cornersX * c.cornersY);
}

// Matching to the nearest true corner makes the result independent of the order in which a
// detector lists its points. Errors of 0.1 and 0.3 px give sqrt((0.01 + 0.09) / 2) = 0.224. An
// empty xy would divide by zero, so call it only after boardFound has said yes.
double cornerRms(const Case& c, const std::vector<float>& xy) {
    double sum = 0;
    for (size_t i = 0; i + 1 < xy.size(); i += 2) {
        double best = 1e30;
        for (const auto& t : c.picture.corners)
            best = std::min(best, std::pow(xy[i] - t.first, 2) + std::pow(xy[i + 1] - t.second, 2));
        sum += best;
    }
    return std::sqrt(sum / double(xy.size() / 2));
}

#ifdef ZEL_BENCH_OPENCV
// Returns the same x, y layout as detectOurs so that both results go through the same scoring.
std::vector<float> detectOpenCv(const Case& c) {
    // Without a board, ask for the default target as a user would.
    const int cx = c.cornersX ? c.cornersX : 8, cy = c.cornersY ? c.cornersY : 6;
    // Wraps the picture's pixels without copying them. The const_cast is there because the
    // constructor takes a plain void*; both calls below only read the image.
    cv::Mat img(c.picture.height, c.picture.width, CV_8UC1, const_cast<uint8_t*>(c.picture.pixels.data()));
    std::vector<cv::Point2f> pts;
    std::vector<float> xy;
    // On failure pts may hold part of a board; returning the empty xy drops those points, so a
    // miss is counted as nothing found.
    if (!cv::findChessboardCorners(img, cv::Size(cx, cy), pts,
                                   cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE))
        return xy;
    // The window is given as half sizes: 5 means 2 x 5 + 1 = 11 pixels a side. (-1, -1) means no
    // dead zone in the middle. Each corner stops after 30 steps or once it moves less than 0.1 px.
    cv::cornerSubPix(img, pts, cv::Size(5, 5), cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 30, 0.1));
    for (const auto& p : pts) xy.push_back(p.x), xy.push_back(p.y);
    return xy;
}
#endif

// The steady clock cannot jump when the system time is set, but its zero point is arbitrary, so
// only differences mean anything.
double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Both in milliseconds; both stay 0 when nothing was run.
struct Timing {
    double min = 0, median = 0;
};

// Calls f once per run and times each call on its own. Whatever f stores is overwritten each time,
// so the caller is left with the last run's result.
template <typename F>
Timing timeRuns(int runs, F f) {
    std::vector<double> t;
    for (int r = 0; r < runs; ++r) {
        const double t0 = nowMs();
        f();
        t.push_back(nowMs() - t0);
    }
    // Reached with runs = 0, which is how main leaves out the peer; f is then never called.
    if (t.empty()) return {};
    std::sort(t.begin(), t.end());
    // With 5 runs the median is t[2]; with 4 it is the mean of t[1] and t[2].
    return {t.front(), t.size() % 2 ? t[t.size() / 2] : 0.5 * (t[t.size() / 2 - 1] + t[t.size() / 2])};
}

// Writes each float as the eight hex digits of its bits, so 1.0 becomes " 3f800000". Decimal text
// could round; this form lets check restore exactly the same value.
std::string hexPoints(const std::vector<float>& xy) {
    std::string s;
    char buf[16];
    for (float v : xy) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        std::snprintf(buf, sizeof buf, " %08" PRIx32, bits);
        s += buf;
    }
    return s;
}

// One line per case: name, tab, point count, tab, hex words. Tabs separate the fields because the
// names contain spaces.
int dump(const std::vector<Case>& cases, const char* path) {
    std::ofstream out(path);
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    for (const Case& c : cases) {
        const auto xy = detectOurs(c.picture);
        out << c.name << '\t' << xy.size() / 2 << '\t' << hexPoints(xy) << '\n';
    }
    // Flushing before the test brings out write errors that buffering would hide, such as a full
    // disk.
    if (!out.flush()) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    std::printf("%zu cases written to %s\n", cases.size(), path);
    return 0;
}

// Loads the whole dump into a map by case name, then runs the detector again on each case and
// compares coordinate by coordinate.
int check(const std::vector<Case>& cases, const char* path) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return 1;
    }
    std::map<std::string, std::vector<float>> golden;
    std::string line;
    while (std::getline(in, line)) {
        const size_t a = line.find('\t'), b = line.find('\t', a + 1);
        // A line without two tabs is skipped; if it belonged to a case, that case is reported as
        // MISSING below. The count field is not read, since the number of hex words already gives
        // it.
        if (a == std::string::npos || b == std::string::npos) continue;
        std::vector<float> xy;
        std::istringstream hex(line.substr(b + 1));
        std::string word;
        while (hex >> word) {
            const uint32_t bits = uint32_t(std::stoul(word, nullptr, 16));
            float v;
            std::memcpy(&v, &bits, 4);
            xy.push_back(v);
        }
        golden[line.substr(0, a)] = xy;
    }
    int failures = 0, moved = 0;
    double worst = 0;
    for (const Case& c : cases) {
        const auto it = golden.find(c.name);
        if (it == golden.end()) {
            std::printf("MISSING  %s\n", c.name.c_str());
            ++failures;
            continue;
        }
        const auto xy = detectOurs(c.picture);
        // The comparison below walks both vectors by index, so differing lengths have to be ruled
        // out first.
        if (xy.size() != it->second.size()) {
            std::printf("COUNT    %s: %zu, golden %zu\n", c.name.c_str(), xy.size() / 2, it->second.size() / 2);
            ++failures;
            continue;
        }
        double d = 0;
        // The largest change in any single x or y, not a distance between points.
        for (size_t i = 0; i < xy.size(); ++i) d = std::max(d, double(std::fabs(xy[i] - it->second[i])));
        if (d > 0) {
            ++moved;
            worst = std::max(worst, d);
            std::printf("%s %s: max change %.3g px\n", d < 1e-4 ? "MOVED   " : "CHANGED ", c.name.c_str(), d);
            // Moves below 1e-4 px are listed but tolerated: 0.00005 prints MOVED and leaves the
            // exit code alone, 0.002 prints CHANGED and makes it 1.
            if (d >= 1e-4) ++failures;
        }
    }
    std::printf("%zu cases: %d bit-identical, %d moved (max %.3g px), %d failures\n", cases.size(),
                int(cases.size()) - moved - failures, moved, worst, failures);
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef ZEL_BENCH_OPENCV
    // OpenCV pulls in a threaded BLAS whose idle workers spin on every core
    // from load time on; the comparison is single-threaded, so start again
    // with one BLAS thread before any of that happens.
    if (!std::getenv("OPENBLAS_NUM_THREADS")) {
        // Must be set before execv: the new process inherits it, finds it above and does not
        // restart again. If execv fails it simply returns, and the run goes on in this process.
        setenv("OPENBLAS_NUM_THREADS", "1", 1);
        execv("/proc/self/exe", argv);
    }
#endif
    int runs = 5;
    std::string filter;
    const char* dumpPath = nullptr;
    const char* checkPath = nullptr;
    bool peer = true;  // time OpenCV beside us (when it was found)
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option given last without its value falls through to the usage message and exit code
        // 2. A run count of 0, or one that is not a number, becomes 1, so our own timing always
        // has a sample.
        if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--filter" && i + 1 < argc) filter = argv[++i];
        else if (a == "--dump" && i + 1 < argc) dumpPath = argv[++i];
        else if (a == "--check" && i + 1 < argc) checkPath = argv[++i];
        else if (a == "--no-peer") peer = false;
        else {
            std::fprintf(stderr, "usage: %s [--runs N] [--filter TEXT] [--no-peer] [--dump FILE | --check FILE]\n", argv[0]);
            return 2;
        }
    }
    // A filtered dump would lack cases, and a later full check would report each of them as
    // MISSING.
    if ((dumpPath || checkPath) && !filter.empty()) {
        std::fprintf(stderr, "--dump and --check cover every case: no --filter\n");
        return 2;
    }
    std::vector<Case> cases = benchmarkCases(filter);
    // The test images are added only here, as they have no true corners to score. If both paths
    // are given, dump wins.
    if (dumpPath || checkPath) {
        addTestImages(cases);
        return dumpPath ? dump(cases, dumpPath) : check(cases, checkPath);
    }
#ifdef ZEL_BENCH_OPENCV
    // Zero makes OpenCV run its parallel loops in the calling thread.
    cv::setNumThreads(0);
    std::printf("%-30s %9s %9s %9s %9s %7s %6s %6s %8s %8s\n", "case", "ours min", "ours med", "cv min", "cv med",
                "ratio", "ours", "cv", "rms ours", "rms cv");
#else
    std::printf("%-30s %9s %9s %6s %8s   (OpenCV not found: no peer)\n", "case", "ours min", "ours med", "ours",
                "rms ours");
#endif
    int boards = 0, oursFound = 0, cvFound = 0;
    double worstMs = 0, worstRatio = 0;
    for (const Case& c : cases) {
        std::vector<float> ours;
        const Timing to = timeRuns(runs, [&] { ours = detectOurs(c.picture); });
        const bool foundOurs = boardFound(c, ours);
        // For a view with a board a partial detection reads "no"; for clutter a single point is
        // enough for "FALSE".
        const char* verdictOurs = c.cornersX ? (foundOurs ? "yes" : "no") : (ours.empty() ? "none" : "FALSE");
        boards += c.cornersX > 0;
        oursFound += foundOurs;
        // Clutter counts here too, so the slowest median may come from a view without a board.
        worstMs = std::max(worstMs, to.median);
        char rmsOurs[16] = "-";
        if (foundOurs) std::snprintf(rmsOurs, sizeof rmsOurs, "%.4f", cornerRms(c, ours));
#ifdef ZEL_BENCH_OPENCV
        std::vector<float> theirs;
        // With --no-peer this makes zero runs: theirs stays empty and both times stay 0.
        const Timing tc = timeRuns(peer ? runs : 0, [&] { theirs = detectOpenCv(c); });
        const bool foundCv = boardFound(c, theirs);
        const char* verdictCv = c.cornersX ? (foundCv ? "yes" : "no") : (theirs.empty() ? "none" : "FALSE");
        cvFound += foundCv;
        // Below 1 means we are faster: 2 ms against 8 ms gives 0.25. Without a peer time the ratio
        // is 0, which avoids a division by zero and leaves worstRatio untouched.
        const double ratio = tc.median > 0 ? to.median / tc.median : 0;
        worstRatio = std::max(worstRatio, ratio);
        char rmsCv[16] = "-";
        if (foundCv) std::snprintf(rmsCv, sizeof rmsCv, "%.4f", cornerRms(c, theirs));
        std::printf("%-30s %9.2f %9.2f %9.2f %9.2f %7.2f %6s %6s %8s %8s\n", c.name.c_str(), to.min, to.median,
                    tc.min, tc.median, ratio, verdictOurs, verdictCv, rmsOurs, rmsCv);
#else
        std::printf("%-30s %9.2f %9.2f %6s %8s\n", c.name.c_str(), to.min, to.median, verdictOurs, rmsOurs);
#endif
        // Shows each row as soon as it is ready, even when the output goes to a pipe or file.
        std::fflush(stdout);
    }
    std::printf("boards found: ours %d of %d", oursFound, boards);
#ifdef ZEL_BENCH_OPENCV
    std::printf(", OpenCV %d of %d; worst ratio %.2f", cvFound, boards, worstRatio);
#endif
    std::printf("; slowest median %.1f ms\n", worstMs);
    // Missed boards and false alarms show only in the table; the exit code does not reflect them.
    return 0;
}
