// pairpack's PGM reader and its file-name patterns.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "pairpack_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* sink = fopen("/dev/null", "w");
    const std::string name = fuzzFile(data, size, ".pgm");
    std::vector<uchar> buf(48 * 48);
    int w = 0, h = 0;
    // A result above 0 counts as a successful read. The buffer holds 48 * 48 = 2304 bytes at one
    // byte per pixel, so 48x48 just fits and 49x48 (2352) must be refused.
    if (pairpack::readPGM(name.c_str(), &h, &w, buf.data(), buf.size(), sink) > 0) {
        if (w <= 0 || h <= 0 || static_cast<size_t>(w) * h > buf.size()) abort();
    }
    // The same bytes as a name pattern: accepted ones must format safely.
    std::string pattern(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    char out[pairpack::kNameMax];
    if (pairpack::validNamePattern(pattern.c_str())) {
        // formatName may still refuse a valid pattern; when it accepts, the text and its NUL must
        // fit out, even with nine digits.
        for (int n : {0, 7, 999, 123456789})
            if (pairpack::formatName(out, pattern.c_str(), n) && strlen(out) >= sizeof out) abort();
    } else if (pairpack::formatName(out, pattern.c_str(), 1)) {
        abort();
    }
    return 0;
}
