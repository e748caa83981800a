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
// least half that, which bounds the number of pieces. A band no worker has
// picked up yet becomes one more piece when another worker takes it whole.
int MinSplitRows(int radius) { return std::max(4, radius + 1); }
int ClaimSlots(int bands, int height, int radius) {
    return 2 * bands + height / (MinSplitRows(radius) / 2) + 1;
}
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
// Rows whose speckle runs a worker finds at a time in the matching pass.
constexpr int kRunChunkRows = 8;

}  // namespace

bool MatchEngine::ReserveClaims(int slots) {
    if (slots <= claimSlots_) return true;
    claimSlots_ = 0;
    claims_.reset(new (std::nothrow) RowClaim[size_t(slots) * kClaimStride]);
    owned_.reset(new (std::nothrow) std::atomic<bool>[size_t(slots)]);
    if (!claims_ || !owned_) return false;
    claimSlots_ = slots;
    return true;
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
    const int slots = ClaimSlots(bands, H, s.radius);
    if (bands > 1 && !ReserveClaims(slots)) return false;

    MatchSetup m = MatchSetupFrom(s, nullptr, nullptr, W, H, out);
    m.xMin = w.xMin;
    m.xMax = w.xMax;
    m.yMin = w.yMin;
    m.yMax = w.yMax;
    const MatchBandFn band = SelectMatchBand(simd);
    const PrefilterFn prefilter = SelectPrefilter(simd);
    // The speckle filter's runs of the rows a worker matched are found by
    // it every few rows, while they are in its cache, and the last few after
    // the claim's last row: run finding left to the end of a band would be
    // work no other worker can take over. The links of a claim's first row
    // to the row above wait for the labelling, when every row is final.
    struct Chunk {
        MatchEngine* engine;
        const int16_t* out;
        int W, H, diff, worker;
        int start;    // the first row whose runs are not found yet
        bool linked;  // the row above it is final
        bool failed;
        void Find(int end) {
            if (end <= start) return;
            if (!engine->FindSegmentRuns(out, W, H, worker, start, end, diff, linked)) failed = true;
            start = end;
            linked = true;
        }
        static void RowDone(void* ctx, int y) {
            Chunk* c = static_cast<Chunk*>(ctx);
            if (y + 1 - c->start >= kRunChunkRows) c->Find(y + 1);
        }
    };
    // Matches rows [y0, y1), taking its rows from claim when given, finding
    // their runs into chunk when given.
    auto runRows = [&](RowClaim* claim, int y0, int y1, int worker, Chunk* chunk) {
        MatchSetup mb = m;
        mb.claim = claim;
        if (chunk) {
            mb.rowDone = &Chunk::RowDone;
            mb.rowDoneCtx = chunk;
        }
        if (claim && claim->Left() == 0) {
            // Taken over before it began (its worker came late): only its
            // rows outside the valid window are left to it.
            band(mb, y0, std::min(y1, w.yMin), scratch_[worker]);
            band(mb, std::max(y0, w.yMax + 1), y1, scratch_[worker]);
            return;
        }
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
        runRows(nullptr, 0, H, 0, nullptr);
        return !speckles || RemoveSpeckles(out, W, H, s.speckleDiff, s.speckleSize, pool);
    }
    const bool findInPass = speckles && SpeckleWidthFits(W);
    if (findInPass && !SpeckleBegin(W, H, bands, workers)) return false;
    const int speckleDiff = SpeckleDiff(s.speckleDiff);
    std::atomic<bool> findFailed{false};
    // Runs rows [y0, y1) from claim k.
    auto runClaim = [&](int k, int y0, int y1, int worker) {
        if (!findInPass) {
            runRows(&Claim(k), y0, y1, worker, nullptr);
            return;
        }
        Chunk c{this, out, W, H, speckleDiff, worker, std::max(y0, w.yMin), false, false};
        runRows(&Claim(k), y0, y1, worker, &c);
        c.Find(Claim(k).Next());
        if (c.failed) findFailed = true;
    };
    // Workers run at different speeds on a busy or a virtual machine, so a
    // worker done with its band takes the second half of the rows left in
    // the band or piece with the most, as a piece of its own (which can be
    // split again). A piece first sums its window's rows, about half a
    // window's height of rows in work; on cores that ran up to three times
    // apart, pieces of a few rows still shortened the frame.
    const int minSplit = MinSplitRows(s.radius);
    for (int k = 0; k < slots; ++k) {
        Claim(k).Reset(0, 0);
        owned_[k].store(false, std::memory_order_relaxed);
    }
    for (int b = 0; b < bands; ++b) {
        int y0, y1;
        bandRows(b, &y0, &y1);
        const int ya = std::max(y0, w.yMin), yb = std::min(y1 - 1, w.yMax);
        if (ya <= yb) Claim(b).Reset(ya, yb + 1);
    }
    std::atomic<int> pieces{bands};
    auto match = [&](int b, int worker) {
        int y0, y1;
        bandRows(b, &y0, &y1);
        owned_[b].store(true, std::memory_order_relaxed);
        runClaim(b, y0, y1, worker);
        for (;;) {
            // The claim with the most rows left; a band no worker has picked
            // up yet (its worker late, its core busy elsewhere) goes first.
            int most = 0, from = 0, to = 0, victim = -1;
            bool idle = false;
            const int known = std::min(pieces.load(), slots);
            for (int k = 0; k < known; ++k) {
                const int left = Claim(k).Left();
                const bool free = !owned_[k].load(std::memory_order_relaxed);
                if (left > 0 && (free > idle || (free == idle && left > most))) {
                    most = left;
                    victim = k;
                    idle = free;
                }
            }
            if (victim < 0) return;
            // A band no worker has picked up is taken whole; the others
            // give up the second half of their rows when enough are left.
            RowClaim& v = Claim(victim);
            if (!idle && most < minSplit) return;
            const int k = pieces.fetch_add(1);
            if (k >= slots) return;
            if (idle ? !v.TakeRest(v.Next(), &from, &to) : !v.Split(minSplit, &from, &to)) continue;
            owned_[k].store(true, std::memory_order_relaxed);
            Claim(k).Reset(from, to);
            runClaim(k, from, to, worker);
        }
    };
    pool->Run(bands, match);
    if (findFailed) return false;
    if (!findInPass) return true;
    // The workers are still awake from the pass for the bands' labelling
    // and clearing, where the plane is large enough to share them out (as
    // RemoveSpeckles judges it).
    return SpeckleFinish(out, W, H, bands, speckleDiff, s.speckleSize, SpeckleBands(W, H, bands) > 1 ? pool : nullptr);
}

bool MatchEngine::SpeckleBegin(int W, int H, int bands, int workers) {
    try {
        link_.resize(size_t(H) * zelspeckle::LinkWords(W));
        runsTo_.resize(H);
        rowStart_.resize(size_t(H) + 1);
        segments_.resize(H);
        bandY0_.resize(size_t(bands) + 1);
        if (int(workerRuns_.size()) < workers) workerRuns_.resize(workers);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int b = 0; b <= bands; ++b) bandY0_[size_t(b)] = BandStart(H, b, bands);
    for (Segment& g : segments_) g.y1 = 0;
    for (WorkerRuns& r : workerRuns_) r.used = 0;
    return true;
}

bool MatchEngine::FindSegmentRuns(const int16_t* disp, int W, int H, int worker, int y0, int y1, int diff,
                                  bool linkFirst) {
    // A worker's runs go to its own area, after those it found before in
    // this frame; the area grows when a frame has more runs than the last.
    WorkerRuns& a = workerRuns_[size_t(worker)];
    const size_t pixels = size_t(y1 - y0) * W;
    try {
        for (;;) {
            const size_t room = a.spans.size() - a.used;
            const int runs = zelspeckle::FindRuns(disp, W, W * H, y0, y1, diff, a.spans.data() + a.used,
                                                  int(std::min(room, pixels)), runsTo_.data() + y0,
                                                  link_.data() + size_t(y0) * zelspeckle::LinkWords(W), linkFirst);
            if (runs >= 0) {
                Segment& g = segments_[size_t(y0)];
                g.y1 = y1;
                g.worker = worker;
                g.runs = runs;
                g.offset = a.used;
                g.linked = linkFirst;
                a.used += size_t(runs);
                return true;
            }
            a.spans.resize(std::min(std::max(a.spans.size() * 2, a.used + pixels / 8 + 64), a.used + pixels));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool MatchEngine::SpeckleFinish(int16_t* disp, int W, int H, int bands, int diff, int size, ThreadPool* pool) {
    const int* y0 = bandY0_.data();
    // The segments in row order; rows outside every segment hold no runs.
    int total = 0, segments = 0, y = 0;
    const Segment* last = nullptr;
    rowStart_[0] = 0;
    while (y < H) {
        Segment& g = segments_[size_t(y)];
        if (g.y1 <= y) {
            rowStart_[size_t(y) + 1] = total;
            ++y;
            continue;
        }
        g.dest = total;
        for (; y < g.y1; ++y) rowStart_[size_t(y) + 1] = total + runsTo_[size_t(y)];
        total += g.runs;
        ++segments;
        last = &g;
    }
    // One segment holds the frame's list as it is.
    const bool inPlace = segments == 1;
    try {
        if (!inPlace && spans_.size() < size_t(total)) spans_.resize(total);
        root_.resize(total);
        regionSize_.resize(total);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const uint32_t* spans = inPlace ? workerRuns_[size_t(last->worker)].spans.data() + last->offset : spans_.data();
    const int words = zelspeckle::LinkWords(W);
    // Each band links the first rows of its segments that wait for it to
    // the rows above, gathers their runs into the frame's list and labels
    // its own rows' runs; the seams between bands are joined on the caller,
    // and each band clears its rows of small regions, reading the roots only.
    auto label = [&](int b, int) {
        for (int r = y0[b]; r < y0[b + 1];) {
            const Segment& g = segments_[size_t(r)];
            if (g.y1 <= r) {
                ++r;
                continue;
            }
            if (!g.linked && r > 0) zelspeckle::LinkRow(disp, W, W * H, r, diff, link_.data() + size_t(r) * words);
            if (!inPlace) {
                const uint32_t* from = workerRuns_[size_t(g.worker)].spans.data() + g.offset;
                std::copy(from, from + g.runs, spans_.begin() + g.dest);
            }
            r = g.y1;
        }
        zelspeckle::JoinRuns(spans, rowStart_.data(), y0[b], y0[b + 1], W, link_.data(), root_.data(),
                             regionSize_.data());
    };
    auto clear = [&](int b, int) {
        zelspeckle::ClearSmallRuns(disp, W, spans, rowStart_.data(), y0[b], y0[b + 1], size, root_.data(),
                                   regionSize_.data());
    };
    auto onBands = [&](auto& step) {
        if (pool && bands > 1) pool->Run(bands, step);
        else
            for (int b = 0; b < bands; ++b) step(b, 0);
    };
    onBands(label);
    for (int b = 1; b < bands; ++b)
        zelspeckle::JoinRunsAcross(spans, rowStart_.data(), y0[b], W, link_.data(), root_.data(), regionSize_.data());
    onBands(clear);
    return true;
}

bool MatchEngine::RemoveSpeckles(int16_t* disp, int W, int H, int diff, int size, ThreadPool* pool) {
    if (size <= 0 || W <= 0 || H <= 0 || !SpeckleWidthFits(W)) return true;
    diff = SpeckleDiff(diff);
    const int bands = pool ? SpeckleBands(W, H, pool->Workers()) : 1;
    if (!SpeckleBegin(W, H, bands, bands > 1 ? pool->Workers() : 1)) return false;
    std::atomic<bool> failed{false};
    auto find = [&](int b, int worker) {
        if (!FindSegmentRuns(disp, W, H, worker, bandY0_[size_t(b)], bandY0_[size_t(b) + 1], diff, true))
            failed = true;
    };
    if (bands > 1) pool->Run(bands, find);
    else find(0, 0);
    return !failed && SpeckleFinish(disp, W, H, bands, diff, size, pool);
}

}  // namespace zelmatch
