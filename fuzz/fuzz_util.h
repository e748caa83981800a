// Fuzz input as a file: the readers under test take file names.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

inline std::string fuzzFile(const uint8_t* data, size_t size, const char* ext) {
    // tmpfs when there is one: every input is written and read back.
    static const std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    static const std::string path =
        dir + "/zelfuzz-" + std::to_string(static_cast<long>(getpid())) + ext;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size) fwrite(data, 1, size, f);
    fclose(f);
    return path;
}
