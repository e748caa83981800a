// Node descriptions come from whatever sits on the bus. The first input byte
// picks the scan mode; the rest is the description, in a heap buffer of
// exactly its size and without a terminating NUL, so that any read past the
// text is an ASan report. What the parser accepts must be a well-formed
// identity built from the text itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bus_parse.h"
#include "fuzz_util.h"

namespace {

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    const bool acceptAll = (data[0] & 1) != 0;
    const size_t n = size - 1;
    std::vector<char> text(data + 1, data + size);
    const char* t = n ? text.data() : nullptr;
    std::unique_ptr<char[]> empty;
    if (!t) {
        empty.reset(new char[1]);  // a zero-length buffer that is still a valid pointer
        t = empty.get();
    }

    const size_t L = strnlen(t, n);
    const long v = dcam::FindVendor(t, L);
    check(v == -1 || (v >= 0 && static_cast<size_t>(v) + 11 <= L));
    if (v >= 0) check(std::strncmp(t + v, "OSTREL", 6) == 0 || std::strncmp(t + v, "ostrel", 6) == 0);

    dcam::NodeIdentity id;
    const bool ok = dcam::ParseNodeDescription(t, n, acceptAll, &id);
    if (!acceptAll && v < 0) check(!ok);
    if (ok) {
        check(L > 10);
        check(!id.model.empty() && id.model.size() <= dcam::kModelMaxChars);
        for (char c : id.model) check(c != ' ' && !(c >= 'a' && c <= 'z'));
        check(id.chipId.size() == 16);
        for (char c : id.chipId) check(isHexDigit(c));
        check(id.name == "Ostrel Design " + id.model + " #" + id.chipId);
    }

    // The transform on its own, over every length the parser accepts.
    if (n >= 16) {
        for (int m = 13; m <= 16; ++m) {
            std::string chip = dcam::ChipIdFromText(t, m);
            check(chip.size() == 16);
            // Each character comes from the first m of the text.
            for (char c : chip) check(std::memchr(t, c, static_cast<size_t>(m)) != nullptr);
        }
    }
    return 0;
}
