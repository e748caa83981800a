// Stream files: open, play with colour on, step back, play to the end.
#include "fuzz_util.h"
#include "zel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name = fuzzFile(data, size, ".kpf");
    zelStreamImages src;
    if (!src.Open(name.c_str())) return 0;
    src.SetColor(true, size % 2 == 0);
    int frames = 0;
    while (zelStereoImage* f = src.GetImage(0)) {
        size_t n = static_cast<size_t>(f->ip.width) * f->ip.height;
        volatile uchar sum = 0;
        sum = sum + f->left[n - 1] + f->right[n - 1];
        if (f->haveColor) sum = sum + f->color[4 * n - 1];
        if (++frames == 2) src.SkipFrame(-2);
        if (frames > 64) break;
    }
    return 0;
}
