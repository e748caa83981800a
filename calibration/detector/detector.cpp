/*
 * Finds checkerboard corners in an 8-bit grey image and returns them as sub-pixel points in grid
 * order. Square templates are correlated with pyramid levels, and the peaks, strongest first,
 * become seeds once registration and corner fitting confirm them. Each seed grows recursively
 * across its sides into squares of the opposite colour, all sharing one Search. Afterwards
 * linkSquares turns shared corners into neighbour links, propagateRuns counts the squares beyond
 * each side, and orderCorners walks the grid, so these steps must keep that order. The counters
 * here and the work images of the corner fit are plain globals, so detections must run one at a
 * time.
 */
#include "detector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cornerfit.h"
#include "kernels.h"
#include "measures.h"
#include "numerics.h"
#include "registration.h"
#include "templates.h"

// Number of the patch being grown. findSquares resets it to 0 and raises it before each seed is
// accepted, so the groups of one detection count from 1.
int currentGroup = 0;
int nextSquareId = 0;

namespace {

constexpr int kTemplateSize = 16;
constexpr float kDiagonal = 0.785375f;
constexpr int kSquarePyramidLevels = 5;
constexpr int kSearchLevels = 3;
// The thresholds mirror each other around the grey range: the weakest accepted maximum, 201, has
// strength 201, and the weakest accepted minimum, 54, has 255 - 54 = 201. Both kinds can therefore
// be ranked in one list.
constexpr int kPeakLow = 55, kPeakHigh = 200;
// Inputs outside these sides fail cleanly (no board can be found in them,
// or their pyramids would not fit in memory).
constexpr int kMinSide = 32, kMaxSide = 8192;

// A correlation peak. x and y are pixels of the pyramid level it was found on, so they need a
// factor of 1 << level to reach the full image. Polarity 1 stands for a maximum (white square) and
// 0 for a minimum (black square); templateIndex selects the orientation.
struct SquareCandidate {
    int32_t x, y, strength, templateIndex, level, polarity;
};

// The white and black square templates in two orientations, index 0 upright and index 1 turned by
// about 45 degrees, with the Laplacians derived from them. It owns all of its images and pyramids.
struct Templates {
    Image* white[2] = {nullptr, nullptr};
    Image* black[2] = {nullptr, nullptr};
    // One-level Laplacian pyramids of the templates, for the homography fit.
    Pyramid whiteLaplacian[2] = {nullptr, nullptr};
    Pyramid blackLaplacian[2] = {nullptr, nullptr};
    // Their laplacian8 pixels, for the affine fit.
    std::vector<float> whiteAffineLaplacian[2], blackAffineLaplacian[2];
    // Corner positions in template coordinates, one set per orientation because the white and
    // black templates share it. refineSquareCorners maps them through the fitted homography to
    // predict the corners in the image.
    float cx[2][4], cy[2][4];
    ~Templates() {
        for (int k = 0; k < 2; ++k) {
            freeImage(white[k]), freeImage(black[k]);
            freePyramid(whiteLaplacian[k], 1), freePyramid(blackLaplacian[k], 1);
        }
    }
    // Looks the template up by pointer, not by content, so only the images held in this struct are
    // recognised; a copy of one gives null.
    Pyramid laplacianOf(const Image* t) const {
        for (int k = 0; k < 2; ++k) {
            if (t == white[k]) return whiteLaplacian[k];
            if (t == black[k]) return blackLaplacian[k];
        }
        return nullptr;
    }
    const float* affineLaplacianOf(const Image* t) const {
        for (int k = 0; k < 2; ++k) {
            if (t == white[k]) return whiteAffineLaplacian[k].data();
            if (t == black[k]) return blackAffineLaplacian[k].data();
        }
        return nullptr;
    }
};

// A template's laplacian8 pixels; empty when they cannot be made.
std::vector<float> affineLaplacian(const Image* t) {
    int count = 0;
    float* p = laplacianWindow(&count, t, 0, 0, t->width, t->height);
    // Depends on count still being 0 when no buffer came back, which makes this an empty vector;
    // findSquares checks for that before searching.
    std::vector<float> v(p, p + count);
    std::free(p);
    return v;
}

// Everything one findSquares run shares with its recursive growth.
struct Search {
    // Only accepted squares and corners are listed. Both vectors own their elements until
    // findSquares hands them out. Growth appends to them and may move the storage, so data() has
    // to be fetched again for each call.
    std::vector<Square*> squares;
    std::vector<Corner*> corners;
    Pyramid pyramid = nullptr;
    int levels = 0;
    // Full-resolution map of the area already covered by accepted squares; nonzero means taken. It
    // keeps candidates and growth from finding the same square twice.
    Image* mask = nullptr;
    Image* fullMask = nullptr;  // template-sized, 255 everywhere
    Pyramid fullMaskPyramid = nullptr;  // its one-level pyramid
    const Image* image = nullptr;
    Templates* templates = nullptr;
    // Laplacians of the pyramid levels, each made on the first registration
    // on its level and kept for the rest of the detection.
    std::vector<Pyramid> laplacians;
    // Frees only the cached Laplacians and the pyramid of the full mask. findSquares releases the
    // image pyramid and both masks itself, and passes the squares and corners on to its caller.
    ~Search() {
        for (Pyramid p : laplacians) freePyramid(p, 1);
        freePyramid(fullMaskPyramid, 1);
    }
};

// Affine then homography registration of a template on one pyramid level,
// reusing what the level and the template share between squares. Gives
// exactly what registerAffine and registerHomography with one level give.
bool registerOnLevel(Search& s, int level, const Image* T, Affine* a, Homography* h) {
    const Image* lvl = s.pyramid[level];
    affineToCoarser(a);
    affineToFiner(a);
    const float* lapAffine = s.templates->affineLaplacianOf(T);
    if (!lapAffine) return false;
    registerAffineLevelWith(lvl, a, T, lapAffine, s.fullMask);
    affineToHomography(a, h);
    if (size_t(level) >= s.laplacians.size()) s.laplacians.resize(size_t(level) + 1, nullptr);
    // The reference is taken after the resize, which may move the entries. A failed build leaves
    // the entry null, so the next registration on this level tries again.
    Pyramid& lap = s.laplacians[size_t(level)];
    if (!lap) lap = buildLaplacianPyramid(lvl, 1);
    Pyramid lapT = s.templates->laplacianOf(T);
    if (!lap || !lap[0] || !lapT || !lapT[0] || !s.fullMaskPyramid || !s.fullMaskPyramid[0]) return false;
    registerHomographyPyramid(h, lap, lapT, s.fullMaskPyramid, 1, 0);
    return true;
}

// Appends the map's peaks in the order found (rows top to bottom, columns
// left to right); findCandidates orders the whole list once at the end.
int extractPeaks(std::vector<SquareCandidate>& list, int count, const Image* map, int low, int high,
                 int templateIndex, int level) {
    const int w = map->width, h = map->height;
    const uint8_t* m = pixels8(map);
    static const VectorKernels* const vk = vectorKernels();
    for (int y = 1; y <= h - 2; ++y) {
        const uint8_t* row = m + size_t(y) * w;
        for (int x = 1; x <= w - 2; ++x) {
            // Most of a map lies between the thresholds: skipped as a run.
            if (vk) x = vk->nextOutside(row, x, w - 1, low, high);
            if (x > w - 2) break;
            const int v = row[x];
            // Most of a map is neither high nor low: nothing to compare.
            if (v <= high && v >= low) continue;
            const int l = row[x - 1], r = row[x + 1], u = row[x - w], d = row[x + w];
            int strength = 0, polarity = 0;
            // Ties with neighbours are allowed, so a flat top can give several candidates; once
            // one of them is accepted as a square, the mask drops the others that lie inside it.
            // For example, 230 becomes a white candidate of strength 230, and 30 a black one of
            // strength 225.
            if (v >= l && v >= r && v >= u && v >= d && v > high) strength = v, polarity = 1;
            else if (v <= l && v <= r && v <= u && v <= d && v < low) strength = 255 - v, polarity = 0;
            // The count is carried from map to map, so the limit covers the whole search and not a
            // single map.
            if (strength == 0 || count >= kMaxCandidates) continue;
            list.push_back(SquareCandidate{x, y, strength, templateIndex, level, polarity});
            ++count;
        }
    }
    return count;
}

// Descending strength; among equal strengths the later-found peak first.
void orderCandidates(std::vector<SquareCandidate>& list) {
    // stable_sort keeps equal strengths in the order it receives them, so this reversal is what
    // puts the later-found peak first.
    std::reverse(list.begin(), list.end());
    std::stable_sort(list.begin(), list.end(),
                     [](const SquareCandidate& a, const SquareCandidate& b) { return a.strength > b.strength; });
}

// First pyramid level to search, which grows with the image width: the rounded base-2 logarithm of
// width / 320 in whole numbers. A width of 1280 gives 4 and so level 2, while 960 gives 3, whose
// logarithm of 1.58 rounds to level 2 as well. Widths below 640 start at level 0.
int startLevel(int width) {
    const int q = width / 320;
    if (q <= 0) return 0;
    return int(nearestInt(std::log(double(q)) / std::log(2.0)));
}

// The pyramid is the detection's own, at least d + nLevels deep.
int findCandidates(std::vector<SquareCandidate>& list, Image* const templ[2], int nTemplates, const Pyramid p,
                   int nLevels) {
    if (nTemplates < 1 || nTemplates > 2) return 0;
    const Image* image = p[0];
    const int d = startLevel(image->width);
    const int n = d + nLevels;
    // Maps of the searched levels only, each the size of its level (the
    // levels above the start level are never searched).
    std::vector<Image*> maps[2];
    bool ok = true;
    for (int t = 0; t < nTemplates; ++t) {
        maps[t].assign(size_t(n), nullptr);
        for (int j = d; j < n; ++j)
            if (p[j]) ok = (maps[t][size_t(j)] = newImage8(p[j]->width, p[j]->height)) && ok;
    }
    // Each level's maps of both templates in one pass over the level; the
    // peaks are taken template by template, level by level.
    auto usable = [&](int j) {
        bool u = p[j] && p[j]->width >= kTemplateSize && p[j]->height >= kTemplateSize;
        for (int t = 0; t < nTemplates; ++t) u = u && maps[t][size_t(j)];
        return u;
    };
    int count = 0;
    if (ok) {
        for (int j = d; j < n; ++j) {
            if (!usable(j)) continue;
            Image* levelMaps[2] = {maps[0][size_t(j)], nTemplates > 1 ? maps[1][size_t(j)] : nullptr};
            const Image* templs[2] = {templ[0], nTemplates > 1 ? templ[1] : nullptr};
            nccMaps(levelMaps, p[j], templs, nTemplates);
        }
        for (int t = 0; t < nTemplates; ++t)
            for (int j = d; j < n; ++j)
                if (usable(j)) count = extractPeaks(list, count, maps[t][size_t(j)], kPeakLow, kPeakHigh, t, j);
    }
    for (int t = 0; t < nTemplates; ++t)
        for (Image* m : maps[t]) freeImage(m);
    orderCandidates(list);
    return count;
}

// Warps the level into a template-sized patch through the homography and correlates the two. A
// failed allocation scores 0, which the callers' thresholds reject like a poor match.
float scoreHomography(const Image* level, const RadialDistortion* dist, const Homography* h, const Image* templ) {
    Image* warped = newImage8(templ->width, templ->height);
    if (!warped) return 0;
    if (dist) warpHomographyDistort8(warped, nullptr, level, dist, h);
    else warpHomography8(warped, nullptr, level, h);
    const float s = nccScore(warped, templ);
    freeImage(warped);
    return s;
}

// Aligns the template near the affine (refined in place, so that it then
// describes the verified square) and returns the match score.
float verifySquare(Search& s, int level, const Image* T, Affine* a, Homography* h) {
    if (!registerOnLevel(s, level, T, a, h)) return 0;
    return scoreHomography(s.pyramid[level], nullptr, h, T);
}

// Shifts the affine by one square across side s, which runs from corner s to corner s + 1. The
// shift is the edge from corner s + 3 to corner s, scaled from full resolution to the level. With
// corners 80 pixels apart on level 2, the prediction moves by 80 / 4 = 20 level pixels.
void predictNeighbour(Affine* out, const Affine* a, const Square* sq, int s, int level) {
    *out = *a;
    const Corner* c1 = sq->corners[s];
    const Corner* c0 = sq->corners[(s + 3) % 4];
    const float f = 1.0f / float(1 << level);
    out->tx += (c1->x - c0->x) * f;
    out->ty += (c1->y - c0->y) * f;
}

void maskSquare(Image* mask, const Square* sq) {
    float xs[4], ys[4];
    for (int k = 0; k < 4; ++k) xs[k] = sq->corners[k]->x, ys[k] = sq->corners[k]->y;
    fillPolygon(mask, 4, xs, ys, 255, -1, -1, -1, -1);
}

bool masked(const Image* mask, double x, double y) {
    // Outside the image counts as taken: nothing can grow there.
    if (!(x >= 0 && y >= 0 && x < mask->width && y < mask->height)) return true;
    return pixels8(mask)[size_t(y) * mask->width + size_t(x)] != 0;
}

// Frees only the corners that the failed attempt created. Unflagged ones were found in the
// search's list and belong to other squares as well, so freeing them would leave dangling pointers
// there.
void discardNew(Corner* corners[4], const int flags[4]) {
    for (int k = 0; k < 4; ++k)
        if (flags[k] && corners[k]) std::free(corners[k]), corners[k] = nullptr;
}

// Takes the square's corners into the list and the square itself; false at
// the capacities (the corners are then discarded).
Square* acceptSquare(Search& s, Corner* corners[4], const int flags[4]) {
    int fresh = 0;
    for (int k = 0; k < 4; ++k) fresh += flags[k];
    if (s.squares.size() >= size_t(kMaxSquares) || s.corners.size() + size_t(fresh) > size_t(kMaxCorners)) {
        discardNew(corners, flags);
        return nullptr;
    }
    Square* sq = newSquare(corners);
    if (!sq) {
        discardNew(corners, flags);
        return nullptr;
    }
    for (int k = 0; k < 4; ++k)
        if (flags[k]) s.corners.push_back(corners[k]);
    s.squares.push_back(sq);
    sq->group = currentGroup;
    for (int k = 0; k < 4; ++k) {
        corners[k]->group = currentGroup;
        // Slot k holds the square that has this corner as its own corner k. linkSquares relies on
        // this slot numbering to tell which sides two squares share.
        corners[k]->squares[k] = sq;
    }
    maskSquare(s.mask, sq);
    return sq;
}

// Tries to add the square predicted across one side of the parent, then recurses depth first from
// the new square. Every failure simply ends this branch; the squares accepted so far stay.
void growFromSide(Search& s, const Affine& predicted, Square* parent, int side, int orientation, int polarity,
                  int level, int depth) {
    const Image* lvl = s.pyramid[level];
    const float tx = predicted.tx, ty = predicted.ty;
    // Checked before rounding, because NaN or a huge value has no usable integer position for the
    // bounds test.
    if (!std::isfinite(tx) || !std::isfinite(ty) || std::fabs(tx) > 1e6f || std::fabs(ty) > 1e6f) return;
    const int64_t X = nearestInt(tx), Y = nearestInt(ty);
    if (X < 0 || Y < 0 || X >= lvl->width || Y >= lvl->height) return;
    if (masked(s.mask, double(X << level), double(Y << level))) return;
    // Every accepted square is masked before its neighbours are tried, so
    // the depth is bounded by the square capacity; this only guards the stack.
    if (depth > kMaxSquares || s.squares.size() >= size_t(kMaxSquares)) return;
    const Image* T = polarity == 1 ? s.templates->white[orientation] : s.templates->black[orientation];
    Affine a = predicted;
    Homography h;
    // A neighbour may score lower than the 0.9 asked of a seed, but it must also share a side with
    // its parent below. The negated comparison rejects NaN as well.
    if (!(verifySquare(s, level, T, &a, &h) > 0.85f)) return;
    Corner* corners[4];
    int flags[4];
    if (refineSquareCorners(corners, flags, &a, &h, s.templates->cx[orientation], s.templates->cy[orientation],
                            polarity, s.image, level, s.corners.data(), int(s.corners.size())) != 4) {
        discardNew(corners, flags);
        return;
    }
    // Comparing pointers works because refineSquareCorners returns the listed corner when its
    // prediction or its fit lands within two pixels of one. A square that slipped sideways or
    // fitted corners of its own fails here.
    if (!sharesSide(parent, corners, side)) {
        discardNew(corners, flags);
        return;
    }
    Square* sq = acceptSquare(s, corners, flags);
    if (!sq) return;
    // All four sides are tried, including the one leading back to the parent, where the mask stops
    // the growth. The refined affine is the base, so each step follows the local shape of the
    // board, and the polarity flips because colours alternate.
    for (int i = 0; i < 4; ++i) {
        Affine next;
        predictNeighbour(&next, &a, sq, i, level);
        growFromSide(s, next, sq, i, orientation, 1 - polarity, level, depth + 1);
    }
}

// Returns malloc'ed arrays whose elements the caller frees too, as freePointerArray does. Finding
// nothing still returns true, with zero counts and null arrays.
bool findSquares(int* nSquares, Square*** squaresOut, int* nCorners, Corner*** cornersOut, const Image* image,
                 int patches) {
    *nSquares = 0;
    *squaresOut = nullptr;
    *nCorners = 0;
    *cornersOut = nullptr;
    currentGroup = 0;
    Templates templates;
    for (int k = 0; k < 2; ++k) {
        const float angle = k == 0 ? 0.0f : kDiagonal;
        templates.white[k] = newImage8(kTemplateSize, kTemplateSize);
        templates.black[k] = newImage8(kTemplateSize, kTemplateSize);
        if (!templates.white[k] || !templates.black[k]) return false;
        makeSquareTemplate(templates.white[k], 255, angle, templates.cx[k], templates.cy[k]);
        makeSquareTemplate(templates.black[k], 0, angle, templates.cx[k], templates.cy[k]);
        templates.whiteLaplacian[k] = buildLaplacianPyramid(templates.white[k], 1);
        templates.blackLaplacian[k] = buildLaplacianPyramid(templates.black[k], 1);
        templates.whiteAffineLaplacian[k] = affineLaplacian(templates.white[k]);
        templates.blackAffineLaplacian[k] = affineLaplacian(templates.black[k]);
    }
    Search s;
    s.image = image;
    s.templates = &templates;
    s.mask = newImage8(image->width, image->height);
    s.fullMask = newImage8(kTemplateSize, kTemplateSize);
    // The squares are registered on the search's own levels, so the pyramid
    // reaches at least as deep as the search does.
    s.levels = kSquarePyramidLevels;
    // A width of 1280 starts at level 2 and needs 2 + 3 = 5 levels, which the default covers; a
    // width of 8192 starts at level 5 and needs 8.
    if (startLevel(image->width) + kSearchLevels > s.levels) s.levels = startLevel(image->width) + kSearchLevels;
    s.pyramid = buildPyramid8(image, nullptr, nullptr, s.levels);
    std::vector<SquareCandidate> candidates;
    bool ok = s.mask && s.fullMask && s.pyramid;
    for (int k = 0; ok && k < 2; ++k)
        ok = templates.whiteLaplacian[k] && templates.blackLaplacian[k] && templates.whiteLaplacian[k][0] &&
             templates.blackLaplacian[k][0] && !templates.whiteAffineLaplacian[k].empty() &&
             !templates.blackAffineLaplacian[k].empty();
    for (int k = 0; ok && k < s.levels; ++k) ok = s.pyramid[k] != nullptr;
    if (ok) {
        std::memset(s.fullMask->data, 255, size_t(kTemplateSize) * kTemplateSize);
        s.fullMaskPyramid = buildPyramid8(s.fullMask, nullptr, nullptr, 1);
        // Only the white templates are correlated: a black square shows up as a minimum of the
        // same map, so one pass finds both colours.
        findCandidates(candidates, templates.white, 2, s.pyramid, kSearchLevels);
        for (const SquareCandidate& c : candidates) {
            if (currentGroup >= patches) break;
            // The peak is scaled to full resolution, where the mask lives. This skips peaks of
            // squares already found, on this level or another.
            if (masked(s.mask, double(c.x) * (1 << c.level), double(c.y) * (1 << c.level))) continue;
            const int o = c.templateIndex;
            const Image* T = c.polarity == 1 ? templates.white[o] : templates.black[o];
            Affine a{1, 0, 0, 1, T->width * 0.5f, T->height * 0.5f, float(c.x), float(c.y)};
            Homography h;
            if (!(verifySquare(s, c.level, T, &a, &h) > 0.9f)) continue;
            Corner* corners[4];
            int flags[4];
            if (refineSquareCorners(corners, flags, &a, &h, templates.cx[o], templates.cy[o], c.polarity, image,
                                    c.level, s.corners.data(), int(s.corners.size())) != 4) {
                discardNew(corners, flags);
                continue;
            }
            // Raised first because acceptSquare stamps the current number into the square and its
            // corners; it is taken back if the square is refused.
            ++currentGroup;
            Square* seed = acceptSquare(s, corners, flags);
            if (!seed) {
                --currentGroup;
                break;
            }
            for (int side = 0; side < 4; ++side) {
                Affine next;
                predictNeighbour(&next, &a, seed, side, c.level);
                growFromSide(s, next, seed, side, o, 1 - c.polarity, c.level, 1);
            }
        }
    }
    freePyramid(s.pyramid, s.levels);
    freeImage(s.mask);
    freeImage(s.fullMask);
    // Links must exist before runs are counted, since propagateRuns only follows neighbour
    // pointers.
    linkSquares(s.corners.data(), int(s.corners.size()));
    propagateRuns(s.squares.data(), int(s.squares.size()));
    if (!s.squares.empty()) {
        *squaresOut = static_cast<Square**>(std::malloc(s.squares.size() * sizeof(Square*)));
        *cornersOut = static_cast<Corner**>(std::malloc(s.corners.size() * sizeof(Corner*)));
        if (!*squaresOut || !*cornersOut) {
            std::free(*squaresOut);
            std::free(*cornersOut);
            *squaresOut = nullptr;
            *cornersOut = nullptr;
            // Nobody receives the elements when an output array is missing, so they are released
            // here.
            for (Square* q : s.squares) std::free(q);
            for (Corner* q : s.corners) std::free(q);
            return false;
        }
        std::memcpy(*squaresOut, s.squares.data(), s.squares.size() * sizeof(Square*));
        std::memcpy(*cornersOut, s.corners.data(), s.corners.size() * sizeof(Corner*));
        *nSquares = int(s.squares.size());
        *nCorners = int(s.corners.size());
    }
    return true;
}

// Looks for a square at a corner of the patch, one with nothing beyond two adjacent sides, and
// walks away from it with rows along the longer direction. On a board of 8 by 5 squares, two
// diagonally opposite squares qualify, with runs of 7 and 4; the first in list order is used.
FloatArray orderOnePatch(int* count, Square** squares, int n) {
    *count = 0;
    for (int i = 0; i < n; ++i) {
        const int* r = squares[i]->runs;
        int d0 = -1;
        if (r[0] == 0 && r[1] == 0 && r[2] >= r[3]) d0 = 2;
        if (r[1] == 0 && r[2] == 0 && r[3] >= r[0]) d0 = 3;
        if (r[2] == 0 && r[3] == 0 && r[0] >= r[1]) d0 = 0;
        if (r[3] == 0 && r[0] == 0 && r[1] >= r[2]) d0 = 1;
        if (d0 >= 0) return walkGrid(count, squares[i], d0, (d0 + 1) % 4);
    }
    return nullptr;
}

}  // namespace

// Zeroed memory matters here: absent neighbours must be null and runs must start at 0. The square
// refers to its corners without owning them, as adjacent squares share them.
Square* newSquare(Corner* corners[4]) {
    Square* s = static_cast<Square*>(std::calloc(1, sizeof(Square)));
    if (!s) return nullptr;
    float x = 0, y = 0;
    for (int k = 0; k < 4; ++k) {
        s->corners[k] = corners[k];
        x += corners[k]->x;
        y += corners[k]->y;
    }
    s->centreX = x / 4;
    s->centreY = y / 4;
    s->id = nextSquareId++;
    return s;
}

// True if the new square touches the parent across the given side. Both number their corners in
// the same sense, so for side 0 the new corners 3 and 2 must be the parent's corners 0 and 1.
bool sharesSide(const Square* parent, Corner* const corners[4], int side) {
    return corners[(side + 3) % 4] == parent->corners[side] &&
           corners[(side + 2) % 4] == parent->corners[(side + 1) % 4];
}

// Squares in adjacent slots of a corner are side by side: the corner is number k of P and k + 1 of
// Q. For k = 0, Q lies beyond side 3 of P, and P beyond side 1 of Q. Empty slots at the border
// leave those neighbours null.
void linkSquares(Corner** corners, int count) {
    for (int i = 0; i < count; ++i)
        for (int k = 0; k < 4; ++k) {
            Square* P = corners[i]->squares[k];
            Square* Q = corners[i]->squares[(k + 1) % 4];
            if (!P || !Q) continue;
            P->neighbours[(k + 3) % 4] = Q;
            Q->neighbours[(k + 1) % 4] = P;
        }
}

// Sets runs[s] to the number of squares in line beyond side s, by raising each value to at least
// its neighbour's plus one until nothing changes. Three squares in a row end with 2, 1 and 0 in
// one direction and 0, 1 and 2 in the other.
void propagateRuns(Square** squares, int count) {
    // A consistent patch settles within count passes; the bound stops a
    // neighbour cycle from growing the runs without end.
    for (int pass = 0; pass <= count; ++pass) {
        bool changed = false;
        for (int i = 0; i < count; ++i)
            for (int s = 0; s < 4; ++s) {
                const Square* N = squares[i]->neighbours[s];
                if (N && squares[i]->runs[s] < N->runs[s] + 1) {
                    squares[i]->runs[s] = N->runs[s] + 1;
                    changed = true;
                }
            }
        if (!changed) return;
    }
}

// Collects the corners line by line, stepping along d0 within a line and along d1 between lines.
// The start must be a corner square of the patch. A missing neighbour on the way means the grid
// has a gap, and the result is null with a count of 0.
FloatArray walkGrid(int* count, Square* start, int d0, int d1) {
    *count = 0;
    // A run of 7 means 8 squares in line and therefore 9 corners, hence the 2.
    const int cols = start->runs[d0] + 2, lines = start->runs[d1] + 2;
    if (cols <= 1 || lines <= 1 || long(cols) * lines > 4L * kMaxPoints) return nullptr;
    std::vector<const Corner*> pts;
    auto emit = [&](const Corner* c) {
        if (pts.size() < size_t(kMaxPoints)) pts.push_back(c);
    };
    Square* rowStart = start;
    for (int line = 0; line < lines; ++line) {
        if (line >= 2) {
            rowStart = rowStart->neighbours[d1];
            if (!rowStart) return nullptr;
        }
        Square* sq = rowStart;
        const int first = line == 0 ? (d0 + 3) % 4 : (d0 + 2) % 4;
        const int along = line == 0 ? d0 : (d0 + 1) % 4;
        emit(sq->corners[first]);
        for (int c = 0; c < cols - 1; ++c) {
            if (!sq) return nullptr;
            emit(sq->corners[along]);
            // No step after the last square of the line, which has no neighbour in this direction.
            if (c < cols - 2) sq = sq->neighbours[d0];
        }
    }
    FloatArray out = newFloatArray(int(pts.size()), 2);
    if (!out) return nullptr;
    for (size_t i = 0; i < pts.size(); ++i) out[i][0] = pts[i]->x, out[i][1] = pts[i]->y;
    *count = int(pts.size());
    return out;
}

FloatArray orderCorners(int* count, Square** squares, int n) {
    *count = 0;
    if (!squares || n <= 0) return nullptr;
    std::vector<int> groups;
    for (int i = 0; i < n; ++i) {
        bool seen = false;
        for (int g : groups) seen = seen || g == squares[i]->group;
        if (!seen) groups.push_back(squares[i]->group);
    }
    // Points are ordered only when all squares belong to one patch; with several groups the result
    // is null and the count stays 0.
    if (groups.size() != 1) return nullptr;
    return orderOnePatch(count, squares, n);
}

void freePointerArray(void** array, int count) {
    if (!array) return;
    for (int i = 0; i < count; ++i) std::free(array[i]);
    std::free(array);
}

FloatArray detectCheckerboard(int* count, const Image* image, int patches) {
    *count = 0;
    if (!image || !image->data || patches <= 0) return nullptr;
    if (image->width < kMinSide || image->height < kMinSide || image->width > kMaxSide ||
        image->height > kMaxSide || image->stride != image->width)
        return nullptr;
    // Not initialised because findSquares sets all four outputs before it can fail.
    int nSquares, nCorners;
    Square** squares;
    Corner** corners;
    if (!findSquares(&nSquares, &squares, &nCorners, &corners, image, patches)) return nullptr;
    FloatArray points = orderCorners(count, squares, nSquares);
    // The points are copies of the coordinates, so the squares and corners can go before the
    // result is returned.
    freePointerArray(reinterpret_cast<void**>(squares), nSquares);
    freePointerArray(reinterpret_cast<void**>(corners), nCorners);
    return points;
}

// Plain C entry point. capacity counts points, so xy needs room for twice as many floats, stored
// as x, y pairs. Returns the number of points written, or 0 if no board was found.
extern "C" int zeldetectFindCorners(const uint8_t* pixels, int width, int height, int patches, float* xy,
                                    int capacity) {
    if (!pixels || !xy || capacity <= 0) return 0;
    Image* im = wrapImage8(width, height, const_cast<uint8_t*>(pixels));
    if (!im) return 0;
    int n = 0;
    FloatArray pts = detectCheckerboard(&n, im, patches);
    freeIfSet(im);
    // Extra points are cut from the end of the grid order: 54 corners with a capacity of 50 yield
    // the first 50. Without a board n is 0, and the loop never touches the null array.
    const int m = n < capacity ? n : capacity;
    for (int i = 0; i < m; ++i) xy[2 * i] = pts[i][0], xy[2 * i + 1] = pts[i][1];
    freeFloatArray(pts, n);
    return m;
}
