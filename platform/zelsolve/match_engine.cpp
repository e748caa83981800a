#include "match_engine.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "rect/speckle_kernel.h"
#include "thread.h"
#include "zelFiles.h"

namespace zelmatch {

Settings SettingsFrom(const zelDisparityParams& dp) {
    Settings s;
    int nd = dp.numDisp;
    nd = std::min(std::max(nd, 16), 256);
    s.numDisp = (nd + 15) / 16 * 16;
    // The horopter, the row offset and the borders mean what they ask for up
    // to the largest frame (beyond it they leave no window all alike).
    s.minDisp = std::min(std::max(dp.horopter, -ZEL_MAX_WIDTH), ZEL_MAX_WIDTH);
    int c = std::min(std::max(dp.corrSize, 5), 21);
    if (c % 2 == 0) ++c;
    s.radius = std::min(c, 21) / 2;
    s.confThresh = std::min(std::max(dp.confThresh, 0), 100);
    s.uniqueness = std::min(std::max(dp.uniqueThresh, 0), 100);
    s.subpixel = dp.subpixel >= 1 && dp.subpixel <= 64 ? dp.subpixel : 16;
    s.offsetY = std::min(std::max(dp.offsetY, -ZEL_MAX_HEIGHT), ZEL_MAX_HEIGHT);
    s.borderX = std::min(std::max(dp.borderX, 0), ZEL_MAX_WIDTH);
    s.borderY = std::min(std::max(dp.borderY, 0), ZEL_MAX_HEIGHT);
    s.speckleSize = std::max(dp.speckleSize, 0);
    s.speckleDiff = std::max(dp.speckleDiff, 0);
    return s;
}

MatchSetup MatchSetupFrom(const Settings& s, const uint8_t* left, const uint8_t* rightRev, int width,
                          int height, int16_t* out) {
    MatchSetup m;
    m.left = left;
    m.rightRev = rightRev;
    m.width = width;
    m.height = height;
    m.numDisp = s.numDisp;
    m.minDisp = s.minDisp;
    m.radius = s.radius;
    m.textureMin = s.confThresh * (2 * s.radius + 1) * (2 * s.radius + 1);
    m.uniqueness = s.uniqueness;
    m.subpixel = s.subpixel;
    m.offsetY = s.offsetY;
    m.out = out;
    return m;
}

MatchEngine::~MatchEngine() {
    for (void* p : scratch_) zos::AlignedFree(p);
}

bool MatchEngine::Reserve(int W, int D, int workers, size_t planeBytes) {
    try {
        if (int(planes_.size()) < workers) planes_.resize(workers);
        for (int k = 0; k < workers; ++k)
            if (planes_[k].size() < planeBytes) planes_[k].resize(planeBytes);
        // Room for every worker's scratch first: a pointer whose place
        // could not be grown would be lost.
        scratch_.reserve(size_t(workers));
    } catch (const std::bad_alloc&) {
        return false;
    }
    const size_t need = ScratchBytes(W, D);
    if (need > scratchBytes_) {
        for (void* p : scratch_) zos::AlignedFree(p);
        scratch_.clear();
        scratchBytes_ = need;
    }
    while (int(scratch_.size()) < workers) {
        void* p = zos::AlignedAlloc(scratchBytes_, 64);
        if (!p) return false;
        scratch_.push_back(p);
    }
    return true;
}

namespace {
// Rows a band or piece must have left to be split; each piece then has at
// least half that, which bounds the number of pieces.
int MinSplitRows(int radius) { return std::max(4, radius + 1); }
int ClaimSlots(int bands, int height, int radius) { return bands + height / (MinSplitRows(radius) / 2) + 1; }
// The first row of band b of bands: the matcher's and the speckle filter's
// bands are the same rows, which finding the runs in the matching pass
// relies on.
int BandStart(int height, int b, int bands) { return int(int64_t(height) * b / bands); }
// Bands of the speckle filter for up to workers: bands under ~64K pixels
// spend more on the handover than they share out.
int SpeckleBands(int width, int height, int workers) {
    return int(std::min<int64_t>(
        {workers, std::max(1, height / 32), std::max<int64_t>(1, (int64_t(width) * height) >> 16)}));
}
// Runs keep x in 16 bits, so wider planes keep their speckles; disparities
// differ by at most 32767, so larger ranges join everything alike.
bool SpeckleWidthFits(int width) { return width <= 65535; }
int SpeckleDiff(int diff) { return std::min(diff, 65535); }
}  // namespace

bool MatchEngine::ReserveClaims(int slots, int bands) {
    if (bands > bandRowsSlots_) {
        bandRowsLeft_.reset(new (std::nothrow) std::atomic<int>[size_t(bands)]);
        bandRowsSlots_ = bandRowsLeft_ ? bands : 0;
        if (!bandRowsLeft_) return false;
    }
    if (slots <= claimSlots_) return true;
    try {
        claimBand_.resize(size_t(slots));
    } catch (const std::bad_alloc&) {
        return false;
    }
    claims_.reset(new (std::nothrow) RowClaim[size_t(slots)]);
    claimSlots_ = claims_ ? slots : 0;
    return claims_ != nullptr;
}

bool MatchEngine::Match(const uint8_t* L, const uint8_t* R, int W, int H, const Settings& s,
                        int16_t* out, ThreadPool* pool, bool simd, Window* win, bool removeSpeckles) {
    Window w;
    const bool any = ValidWindow(W, H, s.numDisp, s.minDisp, s.radius, s.borderX, s.borderY,
                                 s.offsetY, &w.xMin, &w.xMax, &w.yMin, &w.yMax);
    if (win) *win = any ? w : Window{};
    if (!any) {
        std::fill(out, out + size_t(W) * H, int16_t(-1));
        return true;
    }
    const int workers = pool ? pool->Workers() : 1;
    // Bands of whole rows. Each band first sums a window's height of rows:
    // bands under ~32 rows would spend more on that than they share out.
    // A band also costs a hand-over to a worker (microseconds while the
    // workers spin, tens of them from sleep on a busy machine): below ~512K
    // pixel-disparities (about a quarter of a millisecond) it does not pay.
    // A band that is not picked up in time is run by the caller, so a small
    // frame is at worst as slow as on one thread plus that hand-over.
    const int64_t work = int64_t(w.xMax - w.xMin + 1) * (w.yMax - w.yMin + 1) * s.numDisp;
    const int bands = pool ? int(std::min<int64_t>({workers, std::max(1, H / 32), std::max<int64_t>(1, work >> 19)}))
                           : 1;
    // Each band prefilters the rows its windows reach into its worker's own
    // planes, so no band waits for another's rows: one pass, no barrier.
    const int planeRows = std::min(H, (H + bands - 1) / bands + 2 * s.radius);
    if (!Reserve(W, s.numDisp, bands > 1 ? workers : 1, 2 * size_t(planeRows) * W)) return false;
    if (bands > 1 && !ReserveClaims(ClaimSlots(bands, H, s.radius), bands)) return false;

    MatchSetup m = MatchSetupFrom(s, nullptr, nullptr, W, H, out);
    m.xMin = w.xMin;
    m.xMax = w.xMax;
    m.yMin = w.yMin;
    m.yMax = w.yMax;
    const MatchBandFn band = SelectMatchBand(simd);
    const PrefilterFn prefilter = SelectPrefilter(simd);
    // Matches rows [y0, y1), taking its rows from claim when given.
    auto runRows = [&](RowClaim* claim, int y0, int y1, int worker) {
        MatchSetup mb = m;
        mb.claim = claim;
        const int ya = std::max(y0, w.yMin), yb = std::min(y1 - 1, w.yMax);
        if (ya <= yb) {
            // The valid window keeps these rows inside both images.
            uint8_t* pl = planes_[worker].data();
            uint8_t* pr = pl + size_t(planeRows) * W;
            const int n = yb - ya + 1 + 2 * s.radius;
            mb.leftRow0 = ya - s.radius;
            mb.rightRow0 = ya - s.radius + s.offsetY;
            prefilter(L, W, H, pl, false, mb.leftRow0, mb.leftRow0 + n);
            prefilter(R, W, H, pr, true, mb.rightRow0, mb.rightRow0 + n);
            mb.left = pl;
            mb.rightRev = pr;
        }
        band(mb, y0, y1, scratch_[worker]);
    };
    auto bandRows = [&](int b, int* y0, int* y1) {
        *y0 = BandStart(H, b, bands);
        *y1 = BandStart(H, b + 1, bands);
    };
    const bool speckles = removeSpeckles && s.speckleSize > 0;
    if (bands == 1) {
        runRows(nullptr, 0, H, 0);
        return !speckles || RemoveSpeckles(out, W, H, s.speckleDiff, s.speckleSize, pool);
    }
    // A band's runs can be found once all its rows are matched, by whichever
    // worker matches the last of them; the links of its first row to the
    // band above wait for the end of the pass.
    const bool findInPass = speckles && SpeckleWidthFits(W);
    if (findInPass && !SpeckleBegin(W, H, bands)) return false;
    const int speckleDiff = SpeckleDiff(s.speckleDiff);
    std::atomic<bool> findFailed{false};
    auto rowsDone = [&](int b, int n) {
        if (findInPass && bandRowsLeft_[b].fetch_sub(n, std::memory_order_acq_rel) == n &&
            !FindBandRuns(out, W, H, b, bands, speckleDiff, false))
            findFailed = true;
    };
    // Workers run at different speeds on a busy or a virtual machine, so a
    // worker done with its band takes the second half of the rows left in
    // the band or piece with the most, as a piece of its own (which can be
    // split again). A piece first sums its window's rows, about half a
    // window's height of rows in work; on cores that ran up to three times
    // apart, pieces of a few rows still shortened the frame.
    const int minSplit = MinSplitRows(s.radius);
    const int slots = ClaimSlots(bands, H, s.radius);
    for (int k = 0; k < slots; ++k) claims_[k].Reset(0, 0);
    for (int b = 0; b < bands; ++b) {
        int y0, y1;
        bandRows(b, &y0, &y1);
        const int ya = std::max(y0, w.yMin), yb = std::min(y1 - 1, w.yMax);
        if (ya <= yb) claims_[b].Reset(ya, yb + 1);
        claimBand_[size_t(b)] = b;
        bandRowsLeft_[b].store(std::max(0, yb - ya + 1), std::memory_order_relaxed);
    }
    std::atomic<int> pieces{bands};
    auto match = [&](int b, int worker) {
        int y0, y1;
        bandRows(b, &y0, &y1);
        const int ya = std::max(y0, w.yMin);
        runRows(&claims_[b], y0, y1, worker);
        rowsDone(b, std::max(0, claims_[b].Next() - ya));
        for (;;) {
            int most = 0, from = 0, to = 0, victim = -1;
            const int known = std::min(pieces.load(), slots);
            for (int k = 0; k < known; ++k) {
                const int left = claims_[k].Left();
                if (left > most) {
                    most = left;
                    victim = k;
                }
            }
            if (victim < 0 || most < minSplit) return;
            const int k = pieces.fetch_add(1);
            if (k >= slots) return;
            if (!claims_[victim].Split(minSplit, &from, &to)) continue;
            claimBand_[size_t(k)] = claimBand_[size_t(victim)];
            claims_[k].Reset(from, to);
            runRows(&claims_[k], from, to, worker);
            rowsDone(claimBand_[size_t(k)], claims_[k].Next() - from);
        }
    };
    pool->Run(bands, match);
    if (findFailed) return false;
    if (findInPass) {
        for (int b = 1; b < bands; ++b)
            zelspeckle::LinkRow(out, W, W * H, bandY0_[size_t(b)], speckleDiff,
                                link_.data() + size_t(bandY0_[size_t(b)]) * zelspeckle::LinkWords(W));
        // The workers are still awake from the pass for the bands' labelling
        // and clearing, where the plane is large enough to share them out
        // (as RemoveSpeckles judges it).
        return SpeckleFinish(out, W, bands, s.speckleSize, SpeckleBands(W, H, bands) > 1 ? pool : nullptr);
    }
    return true;
}

bool MatchEngine::SpeckleBegin(int W, int H, int bands) {
    try {
        link_.resize(size_t(H) * zelspeckle::LinkWords(W));
        runsTo_.resize(H);
        rowStart_.resize(size_t(H) + 1);
        if (int(bandSpans_.size()) < bands) bandSpans_.resize(bands);
        bandRuns_.assign(size_t(bands), 0);
        bandY0_.resize(size_t(bands) + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int b = 0; b <= bands; ++b) bandY0_[size_t(b)] = BandStart(H, b, bands);
    return true;
}

bool MatchEngine::FindBandRuns(const int16_t* disp, int W, int H, int b, int bands, int diff, bool linkFirst) {
    // A band's runs go to its own area, grown when a frame has more runs
    // than the last; one band writes straight into the joined list.
    std::vector<uint32_t>& v = bands == 1 ? spans_ : bandSpans_[size_t(b)];
    const int y0 = bandY0_[size_t(b)], y1 = bandY0_[size_t(b) + 1];
    const int pixels = (y1 - y0) * W;
    try {
        if (v.empty()) v.resize(size_t(pixels / 8 + 64));
        for (;;) {
            const int runs = zelspeckle::FindRuns(disp, W, W * H, y0, y1, diff, v.data(), int(v.size()),
                                                  runsTo_.data() + y0,
                                                  link_.data() + size_t(y0) * zelspeckle::LinkWords(W), linkFirst);
            if (runs >= 0) {
                bandRuns_[size_t(b)] = runs;
                return true;
            }
            v.resize(std::min(v.size() * 2, size_t(pixels)));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool MatchEngine::SpeckleFinish(int16_t* disp, int W, int bands, int size, ThreadPool* pool) {
    const int* y0 = bandY0_.data();
    int total = 0;
    rowStart_[0] = 0;
    for (int b = 0; b < bands; ++b) {
        for (int y = y0[b]; y < y0[b + 1]; ++y) rowStart_[size_t(y) + 1] = total + runsTo_[y];
        total += bandRuns_[size_t(b)];
    }
    try {
        if (spans_.size() < size_t(total)) spans_.resize(total);
        root_.resize(total);
        regionSize_.resize(total);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Each band labels its own rows' runs in the joined list, the seams
    // between bands are joined on the caller, and each band clears its rows
    // of small regions, reading the roots only.
    auto label = [&](int b, int) {
        if (bands > 1)
            std::copy(bandSpans_[size_t(b)].begin(), bandSpans_[size_t(b)].begin() + bandRuns_[size_t(b)],
                      spans_.begin() + rowStart_[y0[b]]);
        zelspeckle::JoinRuns(spans_.data(), rowStart_.data(), y0[b], y0[b + 1], W, link_.data(), root_.data(),
                             regionSize_.data());
    };
    auto clear = [&](int b, int) {
        zelspeckle::ClearSmallRuns(disp, W, spans_.data(), rowStart_.data(), y0[b], y0[b + 1], size, root_.data(),
                                   regionSize_.data());
    };
    auto onBands = [&](auto& step) {
        if (pool && bands > 1) pool->Run(bands, step);
        else
            for (int b = 0; b < bands; ++b) step(b, 0);
    };
    onBands(label);
    for (int b = 1; b < bands; ++b)
        zelspeckle::JoinRunsAcross(spans_.data(), rowStart_.data(), y0[b], W, link_.data(), root_.data(),
                                   regionSize_.data());
    onBands(clear);
    return true;
}

bool MatchEngine::RemoveSpeckles(int16_t* disp, int W, int H, int diff, int size, ThreadPool* pool) {
    if (size <= 0 || W <= 0 || H <= 0 || !SpeckleWidthFits(W)) return true;
    diff = SpeckleDiff(diff);
    const int bands = pool ? SpeckleBands(W, H, pool->Workers()) : 1;
    if (!SpeckleBegin(W, H, bands)) return false;
    std::atomic<bool> failed{false};
    auto find = [&](int b, int) {
        if (!FindBandRuns(disp, W, H, b, bands, diff, true)) failed = true;
    };
    if (bands > 1) pool->Run(bands, find);
    else find(0, 0);
    return !failed && SpeckleFinish(disp, W, bands, size, pool);
}

}  // namespace zelmatch
