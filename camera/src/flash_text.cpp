#include "flash_text.h"

namespace dcam {

int PackText(const unsigned char* text, int n, uint32_t* out, int maxQuadlets) {
    int count = 0;
    auto put = [&](uint32_t q) {
        if (count < maxQuadlets) out[count] = q;
        ++count;
    };
    uint32_t pending = 0;
    int lanes = 0;
    for (int k = 0; k < n; ++k) {
        pending |= uint32_t(text[k]) << (24 - 8 * lanes);
        if (++lanes == 4) {
            put(pending);
            pending = 0;
            lanes = 0;
        }
    }
    put(pending);  // the partly filled quadlet, or 0 when none is pending
    put(0);        // closing zero
    return count < maxQuadlets ? count : maxQuadlets;
}

}  // namespace dcam
