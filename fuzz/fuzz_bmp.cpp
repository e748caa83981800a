// BMP reader: any file, both conversions, buffers of exactly the capacity
// handed in (so any write past it is caught).
#include <vector>

#include "fuzz_util.h"
#include "zel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name = fuzzFile(data, size, ".bmp");
    for (size_t capacity : {size_t{64 * 64}, size_t{4 * 64 * 64}}) {
        for (int flag : {0, 1}) {
            std::vector<uchar> buf(capacity);
            int w = 0, h = 0;
            if (zelReadFileBMPCap(name.c_str(), buf.data(), buf.size(), &w, &h, flag) >= 0) {
                size_t need = static_cast<size_t>(w) * h * (flag == 1 ? 1 : 4);
                if (w <= 0 || h <= 0 || need > capacity) abort();
            }
        }
    }
    return 0;
}
