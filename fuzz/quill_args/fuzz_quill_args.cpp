// What MATLAB passes to quill is outside input: any shape, class and value.
// The input describes one call (counts, a command word, a scalar argument, a
// string argument and a fill target). The checks must never fail to decide,
// and whatever they let through must be safe to run: an accepted scalar is
// the truncated value, an accepted name fits the command buffer with its NUL,
// and an accepted fill target has room for every element the fill writes
// (the target is a heap array of exactly the size the description claims).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "quill_args.h"
#include "fuzz_util.h"

namespace {

// Reads fixed-size fields from the input, zero once it runs out.
struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t byte() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    uint64_t bits(int bytes) {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | byte();
        return v;
    }
    double real() {
        uint64_t b = bits(8);
        double d;
        std::memcpy(&d, &b, sizeof d);
        return d;
    }
};

// A dimension: mostly small, sometimes huge (products that overflow).
size_t dimension(Reader& r) {
    const uint8_t kind = r.byte();
    if (kind < 200) return kind % 24;
    if (kind < 250) return static_cast<size_t>(r.bits(2));
    return static_cast<size_t>(r.bits(8));
}

quill::ArgInfo arg(Reader& r) {
    quill::ArgInfo a;
    const uint8_t flags = r.byte();
    a.isChar = flags & 1;
    a.isDouble = flags & 2;
    a.isComplex = flags & 4;
    a.isSparse = flags & 8;
    a.ndims = (flags >> 4) % 5;
    for (size_t& d : a.dims) d = dimension(r);
    a.rows = a.dims[0];
    // N as MATLAB reports it: the product of the dimensions after the first.
    a.cols = a.ndims >= 3 ? a.dims[1] * a.dims[2] : a.dims[1];
    if (r.byte() & 1) {
        a.rows = dimension(r);
        a.cols = dimension(r);
    }
    return a;
}

// Elements the description claims, or 0 when it is no array one could hold.
size_t claimed(const quill::ArgInfo& a) {
    size_t total = 1;
    const size_t count = a.ndims < 3 ? a.ndims : 3;
    for (size_t i = 0; i < count; ++i) {
        if (a.dims[i] && total > (size_t(1) << 24) / a.dims[i]) return 0;
        total *= a.dims[i];
    }
    return count ? total : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    Reader r{data, size};

    // Call shape and command word.
    const int nlhs = static_cast<int8_t>(r.byte());
    const int nrhs = static_cast<int8_t>(r.byte());
    const std::string shape = quill::CheckCallShape(nlhs, nrhs);
    check(shape.empty() == (nrhs >= 1 && nrhs <= 3 && nlhs <= 1));
    const size_t wordLen = r.byte() % 20;
    std::string word;
    for (size_t i = 0; i < wordLen; ++i) word += static_cast<char>(r.byte());
    const quill::Command c = quill::ParseCommand(word.c_str());
    if (c != quill::Command::Invalid) check(std::strlen(word.c_str()) >= 4);
    (void)quill::CheckArgCount(c, nrhs);
    (void)quill::CheckCommandArg(arg(r));

    // A scalar argument.
    quill::ArgInfo s = arg(r);
    const double value = r.real();
    int out = 12345;
    if (quill::ScalarToInt(s, value, &out).empty()) {
        check(std::isfinite(value) && out == static_cast<int>(std::trunc(value)));
        check(s.isDouble && !s.isComplex && !s.isSparse && s.rows == 1 && s.cols == 1);
    } else {
        check(out == 12345);
    }

    // A string argument: accepted names fit the buffer with their NUL.
    quill::ArgInfo t = arg(r);
    if (quill::CheckStringArg(t).empty()) {
        check(t.isChar && t.rows == 1);
        check(t.cols + 1 <= quill::kBufferSize);
    }
    check(quill::FitsBuffer(t.rows, t.cols) ==
          (t.rows == 0 || t.cols == 0 ||
           (t.rows < quill::kBufferSize && t.cols < quill::kBufferSize &&
            t.rows * t.cols < quill::kBufferSize)));

    // A fill target against a frame of a fuzzed size.
    quill::FrameInfo f;
    f.width = static_cast<int16_t>(r.bits(2)) % 48;
    f.height = static_cast<int16_t>(r.bits(2)) % 48;
    const uint8_t have = r.byte();
    f.haveGrey = have & 1;
    f.haveColor = have & 2;
    const bool haveDisparity = have & 4;
    quill::ArgInfo img = arg(r);
    quill::ArgInfo disp = arg(r);
    const size_t planeBytes = f.width > 0 && f.height > 0 ? size_t(f.width) * f.height : 0;

    bool color = false;
    if (quill::CheckImageTarget(img, f, &color).empty()) {
        check(f.haveGrey && planeBytes > 0 && (!color || f.haveColor));
        const size_t room = claimed(img);
        check(room == planeBytes * (color ? 3 : 1));
        std::unique_ptr<double[]> dst(new double[room]);
        if (color) {
            std::vector<uint8_t> rgbx(4 * planeBytes, 0x80);
            quill::FillColor(dst.get(), rgbx.data(), f.width, f.height);
        } else {
            std::vector<uint8_t> grey(planeBytes, 7);
            quill::FillGrey(dst.get(), grey.data(), f.width, f.height);
            check(dst[room - 1] == 7.0);
        }
    }
    if (quill::CheckDisparityTarget(disp, f.width, f.height, haveDisparity).empty()) {
        check(haveDisparity && planeBytes > 0);
        const size_t room = claimed(disp);
        check(room == planeBytes);
        std::unique_ptr<double[]> dst(new double[room]);
        std::vector<int16_t> plane(planeBytes, -1);
        quill::FillDisparity(dst.get(), plane.data(), f.width, f.height);
        check(dst[0] == -1.0);
    }
    return 0;
}
