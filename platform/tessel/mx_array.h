// Inside of the solver's array record.
#pragma once
#include <cstddef>
#include <vector>

// Refuses arrays beyond what any calibration image needs (4096 x 4096 and
// then some), so a size read from a caller cannot exhaust memory.
constexpr size_t kMaxArrayElements = size_t(1) << 26;

struct mxArray {
    size_t rows = 0, cols = 0;
    std::vector<double> data;   // column-major
};
