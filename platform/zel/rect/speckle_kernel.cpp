#include "rect/speckle_kernel.h"

#include <cstdlib>
#include <cstring>

namespace zelspeckle {

int FilterSpeckles(int16_t* disp, int width, int count, int diff, int size, int32_t* labels,
                   int32_t* stack, uint8_t* regionSmall) {
    if (!disp || width <= 0 || count <= 0 || size <= 0) return 0;
    std::memset(labels, 0, sizeof(int32_t) * size_t(count));
    int32_t next = 0;
    int removed = 0;
    for (int i = 0; i < count; ++i) {
        if (disp[i] < 0) continue;
        if (labels[i]) {
            if (regionSmall[labels[i] - 1]) disp[i] = -1, ++removed;
            continue;
        }
        const int32_t label = ++next;
        labels[i] = label;
        int top = 0, n = 0;
        stack[top++] = i;
        while (top) {
            const int p = stack[--top];
            ++n;
            const int v = disp[p];
            const int x = p % width;
            const int nb[4] = {x > 0 ? p - 1 : -1, x + 1 < width ? p + 1 : -1, p - width,
                               p + width};
            for (int q : nb) {
                if (q < 0 || q >= count || labels[q] || disp[q] < 0) continue;
                if (std::abs(disp[q] - v) > diff) continue;
                labels[q] = label;
                stack[top++] = q;
            }
        }
        regionSmall[label - 1] = n < size;
        if (n < size) disp[i] = -1, ++removed;
    }
    return removed;
}

}  // namespace zelspeckle
