/*
 * Translates between choice items and camera values by searching small constant tables, and
 * settles a few panel decisions from plain arguments. A position in a table is also the item
 * index, so the tables must keep the order of the menus they mirror. A lookup that misses gives a
 * fixed default, -1 or the value passed in, so callers get no separate error signal.
 */
#include "panel_rules.h"

#include <cstring>

#include "viewer_state.h"

namespace {

struct SizeEntry {
    const char* text;
    int width, height;
};
// In the order of the Size choice.
constexpr SizeEntry kSizes[] = {{"320x240", 320, 240},   {"640x480", 640, 480},
                                {"1280x960", 1280, 960}, {"512x384", 512, 384},
                                {"1024x768", 1024, 768}};
// One past the last index of kSizes, so it has to move when a size is added.
constexpr int kSizeNone = 5;

// Rates are whole numbers: "3.75" is held as 3 and "7.5" as 7, and lookups by rate must use those
// values.
struct RateEntry {
    const char* text;
    int rate;
};
constexpr RateEntry kRates[] = {{"3.75", 3}, {"7.5", 7}, {"15", 15}, {"30", 30}, {"60", 60}};

constexpr const char* kDivisors[] = {"1", "1/2", "1/4"};

bool same(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

}  // namespace

int sizeItemForOutput(int width, int height) {
    for (int i = 0; i < int(sizeof kSizes / sizeof kSizes[0]); i++)
        if (kSizes[i].width == width && kSizes[i].height == height) return i;
    return kSizeNone;
}

void sizeForItem(const char* text, int* width, int* height) {
    *width = 320;
    *height = 240;
    for (const SizeEntry& s : kSizes) {
        if (same(text, s.text)) {
            *width = s.width;
            *height = s.height;
        }
    }
}

int frameItemForDivisor(int divisor) { return divisor >= 1 && divisor <= 3 ? divisor - 1 : -1; }

int divisorForItem(const char* text, int current) {
    for (int i = 0; i < 3; i++)
        if (same(text, kDivisors[i])) return i + 1;
    return current;
}

int rateItemForRate(int rate) {
    for (int i = 0; i < int(sizeof kRates / sizeof kRates[0]); i++)
        if (kRates[i].rate == rate) return i;
    return -1;
}

int rateForItem(const char* text) {
    for (const RateEntry& r : kRates)
        if (same(text, r.text)) return r.rate;
    return 15;
}

int oddWindowSize(int last, int value) {
    // With last 11, a step to 12 gives 13; with last 13, a step to 12 gives 11. An even value
    // equal to last goes down.
    if (value % 2 == 0) return value > last ? value + 1 : value - 1;
    return value;
}

int deviceProcMode(bool stereoFunction, bool warpOn) {
    if (stereoFunction) return 4;
    return warpOn ? 3 : 1;
}

bool bufferFrameCondition(bool haveImage, int kind, int state, int count) {
    return haveImage && kind == INPUT_BUFFER && (state == ACQ_FREEZE || count == 1);
}
