// BMP pair source: "%s-L.bmp" / "%s-R.bmp" (and "-C" / "-Q" colour when
// present), stepping through a numbered sequence by itself.
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "sequence.h"
#include "zel_internal.h"

struct zelFileImages::State {
    std::string base;        // base of the pair delivered next
    std::string start;       // base Open was given (the sequence stops on wrapping to it)
    std::string lastName;    // file read last
    bool pending = false;    // the pair at base is read and not yet delivered
    bool ended = true;
    bool swap = false;
    int width = 0, height = 0;
    std::vector<uchar> left, right, color, colorRight;
    bool haveColor = false, haveColorRight = false;
    zelStereoImage image;
};

namespace {

bool fileExists(const std::string& n) {
    FILE* f = fopen(n.c_str(), "rb");
    if (f) fclose(f);
    return f != nullptr;
}

constexpr size_t kPixels = static_cast<size_t>(ZEL_MAX_WIDTH) * ZEL_MAX_HEIGHT;

// Reads the pair at base into the state; false with errorText set.
bool readPair(zelFileImages::State* s, const std::string& base, char* errorText) {
    const std::string ln = base + "-L.bmp", rn = base + "-R.bmp";
    s->left.resize(kPixels);
    s->right.resize(kPixels);
    int lw = 0, lh = 0, rw = 0, rh = 0;
    for (auto [n, plane, w, h] : {std::tuple{&ln, &s->left, &lw, &lh}, {&rn, &s->right, &rw, &rh}}) {
        if (zelReadFileBMPCap(n->c_str(), plane->data(), kPixels, w, h, 1) < 0) {
            snprintf(errorText, 256, "%.150s: %.100s", n->c_str(), zelError);
            return false;
        }
    }
    if (lw != rw || lh != rh) {
        snprintf(errorText, 256, "%.100s: left image %d x %d, right image %d x %d",
                 base.c_str(), lw, lh, rw, rh);
        return false;
    }
    // The reader takes larger images (the calibration pair store reads them);
    // a frame keeps the size rule.
    if (!zelFrameSizeValid(lw, lh)) {
        char why[128];
        zelFrameSizeText(why, sizeof why, lw, lh);
        snprintf(errorText, 256, "%.120s: %.127s", ln.c_str(), why);
        return false;
    }
    s->width = lw;
    s->height = lh;
    s->lastName = ln;
    // Colour companions are optional; a damaged or mis-sized one is left out.
    auto readColour = [&](const std::string& n, std::vector<uchar>& plane) {
        if (!fileExists(n)) return false;
        plane.resize(4 * kPixels);
        int w = 0, h = 0;
        if (zelReadFileBMPCap(n.c_str(), plane.data(), 4 * kPixels, &w, &h, 0) < 0 ||
            w != lw || h != lh) {
            zelDebugf("[zel] %.200s: colour image left out", n.c_str());
            return false;
        }
        return true;
    };
    s->haveColor = readColour(base + "-C.bmp", s->color);
    s->haveColorRight = readColour(base + "-Q.bmp", s->colorRight);
    return true;
}

}  // namespace

zelFileImages::zelFileImages() : state(new State) { frame = &state->image; }

zelFileImages::~zelFileImages() {
    frame = nullptr;
    delete state;
}

bool zelFileImages::Open(const char* name) {
    state->pending = false;
    state->ended = true;
    if (!name || !*name) {
        snprintf(errorText, sizeof errorText, "No file name");
        return false;
    }
    std::string base = zelPairBase(name);
    if (!readPair(state, base, errorText)) return false;
    state->base = state->start = base;
    state->pending = true;
    state->ended = false;
    errorText[0] = '\0';
    return true;
}

bool zelFileImages::Close() {
    state->pending = false;
    state->ended = true;
    return true;
}

zelStereoImage* zelFileImages::GetImage(int) {
    State* s = state;
    if (s->ended) return nullptr;
    if (!s->pending) {
        std::string next = s->base;
        if (!zelNextInSequence(&next) || next == s->start || !readPair(s, next, errorText)) {
            s->ended = true;
            return nullptr;
        }
        s->base = next;
    }
    s->pending = false;
    zelStereoImage& f = s->image;
    ip.width = s->width;
    ip.height = s->height;
    f.ip = ip;
    f.dp = dp;
    f.SetSP(&sp);
    uchar* l = s->left.data();
    uchar* r = s->right.data();
    uchar* c = s->haveColor ? s->color.data() : nullptr;
    uchar* cr = s->haveColorRight ? s->colorRight.data() : nullptr;
    if (s->swap) {
        std::swap(l, r);
        std::swap(c, cr);
    }
    f.SetImages(l, r, c, cr, nullptr, nullptr, false, false);
    f.ImageToSP();
    f.RectToSP();
    f.DispToSP();
    Rectify();
    return &f;
}

const char* zelFileImages::Name() { return state->lastName.c_str(); }

bool zelFileImages::SetSwap(bool swap) {
    state->swap = swap;
    return true;
}
