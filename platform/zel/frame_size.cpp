// The size rule every frame of every source keeps.
#include <cstdio>

#include "zel.h"

bool zelFrameSizeValid(int width, int height) {
    return width > 0 && height > 0 && width <= ZEL_MAX_WIDTH && height <= ZEL_MAX_HEIGHT;
}

void zelFrameSizeText(char* text, size_t capacity, int width, int height) {
    if (!text || !capacity) return;
    snprintf(text, capacity, "image size %d x %d is outside the largest frame, %d x %d", width,
             height, ZEL_MAX_WIDTH, ZEL_MAX_HEIGHT);
}
