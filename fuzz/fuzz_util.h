// What the fuzz targets share: the input as a file (the readers under test
// take file names) and the check of a property that must hold.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// tmpfs when there is one: every input is written and read back.
inline const std::string& fuzzTempDir() {
    static const std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return dir;
}

// The input as this process's file with the extension ext.
inline std::string fuzzFile(const uint8_t* data, size_t size, const char* ext) {
    static const std::string stem = fuzzTempDir() + "/zelfuzz-" + std::to_string(static_cast<long>(getpid()));
    const std::string path = stem + ext;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size) fwrite(data, 1, size, f);
    fclose(f);
    return path;
}

// A property of the code under test that must hold: the failing line is
// named on the way out, and the abort makes libFuzzer keep the input.
inline void check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    fprintf(stderr, "property at line %d does not hold\n", line);
    abort();
}
