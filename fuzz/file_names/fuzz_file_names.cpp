// The viewer's file-name builders over any name and any output size: they
// stay inside the output, end it with a NUL, and never cut a name into
// another one (a result is the name itself, the name with an ending added or
// removed, or nothing).
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file_names.h"
#include "messages.h"
#include "fuzz_util.h"

void statusMessage(const char* format, ...) {
    char text[kMessageLength];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
}
void debugMessage(const char* format, ...) {
    char text[kMessageLength];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
}

namespace {

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Runs f on an output of exactly capacity bytes (heap, so ASan sees any
// write past it) and returns what it left, checked for its NUL.
template <class F>
std::string into(size_t capacity, F f) {
    std::vector<char> out(capacity ? capacity : 1, '\x7f');
    f(out.data(), capacity);
    if (!capacity) return {};
    check(memchr(out.data(), '\0', capacity) != nullptr);
    return out.data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t capacity = data[0] == 0xff ? kNameLength : data[0];
    const std::string name(reinterpret_cast<const char*>(data + 1),
                           strnlen(reinterpret_cast<const char*>(data + 1), size - 1));

    Successor s = Successor::Invalid;
    const std::string next = into(capacity, [&](char* o, size_t c) {
        s = sequenceSuccessor(name.c_str(), o, c);
    });
    if (s == Successor::TooLong) {
        check(next.empty());
        check(name.size() > kNameLength - 1 || name.size() >= capacity);
    } else if (s != Successor::Invalid) {
        check(next.size() <= name.size() && next.size() < kNameLength);
        // Only the last three digits change, only after ".bmp" and its pair letter went.
        const std::string stem = endsWith(name, ".bmp") && name.size() > 4
                                     ? name.substr(0, name.size() - 6)
                                     : name;
        check(next.size() == stem.size());
        const size_t keep = stem.size() >= 3 ? stem.size() - 3 : 0;
        check(next.compare(0, keep, stem, 0, keep) == 0);
    }

    bool ok = false;
    const std::string base = into(capacity, [&](char* o, size_t c) {
        ok = bufferBaseName(name.c_str(), o, c);
    });
    if (ok) check(base.size() < kNameLength && base.size() >= 4);

    const std::string param = into(capacity, [&](char* o, size_t c) {
        ok = parameterFileName(name.c_str(), o, c);
    });
    if (ok) {
        check(param.size() < kNameLength && endsWith(param, ".ini"));
        check(param == name || param == name + ".ini" || (name.size() < 4 && param == ".ini"));
    } else {
        check(param.empty());
    }

    resetFileNames();
    if (nextSequenceName(name.c_str())) {
        check(nextNameValid && strlen(nextName) < kNameLength);
        check(fileChooserDir() == nextName);
    } else {
        check(!nextNameValid);
    }
    return 0;
}
