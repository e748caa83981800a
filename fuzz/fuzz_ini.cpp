// Parameter text: anything parses or fails cleanly; what parses formats
// again into a text that parses to the same values.
#include <cstdlib>
#include <cstring>

#include "zel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    zelSP sp;
    zelDisparityParams dp;
    if (zelParseParams(reinterpret_cast<const char*>(data), static_cast<int>(size), &sp, &dp) < 0)
        return 0;
    char text[ZEL_PARAM_TEXT_MAX + 1];
    int n = zelFormatParams(text, sizeof text, &sp, &dp);
    if (n < 0) return 0;  // values whose text would not fit the device store
    zelSP sp2;
    zelDisparityParams dp2;
    if (zelParseParams(text, n, &sp2, &dp2) < 0) abort();
    if (memcmp(&sp.left.rectTerms, &sp2.left.rectTerms, sizeof sp.left.rectTerms) != 0 ||
        dp.numDisp != dp2.numDisp || dp.horopter != dp2.horopter)
        abort();
    return 0;
}
