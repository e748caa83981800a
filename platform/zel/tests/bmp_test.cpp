/*
 * Checks the BMP reader and writer against real files in a temporary folder. Images are written,
 * read back and compared, and for malformed or unusual input the tests load a good file as bytes,
 * patch header fields or rows, and store it again for the reader. The reader's last argument
 * selects grey output, one byte a pixel, when 1 and colour, four bytes a pixel, when 0. Failures
 * are expected as negative results, in several tests with a reason in the shared zelError buffer.
 */
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "replace_file.h"
#include "temp_dir.h"
#include "zel.h"

namespace {

class Bmp : public zeltest::TempDirTest {};

std::vector<uchar> readAll(const std::string& n) {
    std::ifstream f(n, std::ios::binary);
    return std::vector<uchar>((std::istreambuf_iterator<char>(f)), {});
}
// Opening for output truncates, so a file name reused from case to case holds just the latest
// bytes.
void writeAll(const std::string& n, const std::vector<uchar>& b) {
    std::ofstream f(n, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
// Stores v in little-endian order, as BMP headers need: 100000 (0x000186a0) becomes a0 86 01 00.
// The caller must make sure that at + 4 does not pass the end of b.
void put32(std::vector<uchar>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uchar>(v >> (8 * i));
}

TEST_F(Bmp, GreyAndColourRoundTripTopDown) {
    // BMP rows are padded to a multiple of 4 bytes, so grey widths 1, 3 and 17 exercise padding
    // (17 is stored as 20) and 64 has none.
    for (auto [w, h] : {std::pair{1, 1}, {3, 2}, {17, 5}, {64, 48}}) {
        std::vector<uchar> grey(w * h), rgbx(4 * w * h);
        // Bytes 0 and 2 start at 0 and 255 and run in opposite directions, so swapped channels
        // show up even in the 1 x 1 image. The fourth byte, 99, is not compared after reading.
        for (int i = 0; i < w * h; ++i) {
            grey[i] = static_cast<uchar>(i * 7 + 3);
            rgbx[4 * i] = static_cast<uchar>(i), rgbx[4 * i + 1] = static_cast<uchar>(i * 3),
            rgbx[4 * i + 2] = static_cast<uchar>(255 - i), rgbx[4 * i + 3] = 99;
        }
        ASSERT_GT(zelWriteImageBMP(path("g.bmp").c_str(), grey.data(), w, h), 0);
        ASSERT_GT(zelWriteImageColorBMP(path("c.bmp").c_str(), rgbx.data(), w, h, 0), 0);
        std::vector<uchar> out(4 * w * h);
        int rw = 0, rh = 0;
        ASSERT_GT(zelReadFileBMPCap(path("g.bmp").c_str(), out.data(), out.size(), &rw, &rh, 1), 0);
        EXPECT_EQ(rw, w);
        EXPECT_EQ(rh, h);
        EXPECT_EQ(0, memcmp(out.data(), grey.data(), grey.size())) << w << "x" << h;
        ASSERT_GT(zelReadFileBMPCap(path("c.bmp").c_str(), out.data(), out.size(), &rw, &rh, 0), 0);
        for (int i = 0; i < w * h; ++i) {
            ASSERT_EQ(out[4 * i], rgbx[4 * i]);
            ASSERT_EQ(out[4 * i + 1], rgbx[4 * i + 1]);
            ASSERT_EQ(out[4 * i + 2], rgbx[4 * i + 2]);
        }
        // The grey file read as colour gives R = G = B.
        ASSERT_GT(zelReadFileBMPCap(path("g.bmp").c_str(), out.data(), out.size(), &rw, &rh, 0), 0);
        EXPECT_EQ(out[4 * (w * h - 1)], grey[w * h - 1]);
        EXPECT_EQ(out[4 * (w * h - 1) + 2], grey[w * h - 1]);
    }
}

TEST_F(Bmp, HostileFilesAreRefusedWithAReason) {
    std::vector<uchar> img(8 * 6, 128);
    ASSERT_GT(zelWriteImageBMP(path("ok.bmp").c_str(), img.data(), 8, 6), 0);
    const std::vector<uchar> good = readAll(path("ok.bmp"));
    struct Case {
        const char* what;
        void (*damage)(std::vector<uchar>&);
    } cases[] = {
        {"truncated raster", [](std::vector<uchar>& b) { b.resize(b.size() - 10); }},
        {"truncated header", [](std::vector<uchar>& b) { b.resize(30); }},
        {"huge width", [](std::vector<uchar>& b) { put32(b, 18, 0x7fffffff); }},
        {"huge height", [](std::vector<uchar>& b) { put32(b, 22, 100000); }},
        {"zero width", [](std::vector<uchar>& b) { put32(b, 18, 0); }},
        {"zero height", [](std::vector<uchar>& b) { put32(b, 22, 0); }},
        {"most negative height", [](std::vector<uchar>& b) { put32(b, 22, 0x80000000u); }},
        {"huge top-down height", [](std::vector<uchar>& b) { put32(b, 22, static_cast<uint32_t>(-100000)); }},
        {"compressed", [](std::vector<uchar>& b) { put32(b, 30, 1); }},
        {"offset past end", [](std::vector<uchar>& b) { put32(b, 10, 0xfffffff0u); }},
        {"4-bit", [](std::vector<uchar>& b) { b[28] = 4; }},
        {"not BMP", [](std::vector<uchar>& b) { b[0] = 'X'; }},
        {"odd info size", [](std::vector<uchar>& b) { put32(b, 14, 0xffffff); }},
    };
    // Each case damages a fresh copy of the good file, so one fault is tested at a time. The
    // patched offsets are the BMP fields for raster offset (10), info size (14), width (18),
    // height (22), bits per pixel (28) and compression (30).
    for (const Case& c : cases) {
        std::vector<uchar> b = good;
        c.damage(b);
        writeAll(path("bad.bmp"), b);
        std::vector<uchar> out(8 * 6);
        // The -5 shows that a refused file leaves the caller's width alone, and clearing zelError
        // keeps an earlier case's message from passing for this one's.
        int w = -5, h = -5;
        zelError[0] = '\0';
        EXPECT_LT(zelReadFileBMPCap(path("bad.bmp").c_str(), out.data(), out.size(), &w, &h, 1), 0)
            << c.what;
        EXPECT_NE(zelError[0], '\0') << c.what;
        EXPECT_EQ(w, -5) << c.what;
    }
}

TEST_F(Bmp, NegativeHeightReadsRowsInFileOrder) {
    const int w = 5, h = 3;
    std::vector<uchar> grey(w * h);
    for (int i = 0; i < w * h; ++i) grey[i] = static_cast<uchar>(10 * i);
    ASSERT_GT(zelWriteImageBMP(path("up.bmp").c_str(), grey.data(), w, h), 0);
    std::vector<uchar> b = readAll(path("up.bmp"));
    // Reverse the stored rows and say so with a negative height.
    const size_t offset = b[10] | (b[11] << 8), stride = 8;
    std::vector<uchar> flipped = b;
    // Rows of 5 grey pixels take 8 bytes with padding. Output row 0 takes stored row 2, so the
    // file now runs top-down, and the height of -3 tells the reader not to turn it over again.
    for (int r = 0; r < h; ++r)
        memcpy(&flipped[offset + r * stride], &b[offset + (h - 1 - r) * stride], stride);
    put32(flipped, 22, static_cast<uint32_t>(-h));
    writeAll(path("down.bmp"), flipped);
    std::vector<uchar> out(w * h);
    int rw = 0, rh = 0;
    ASSERT_GT(zelReadFileBMPCap(path("down.bmp").c_str(), out.data(), out.size(), &rw, &rh, 1), 0)
        << zelError;
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
    EXPECT_EQ(out, grey);
}

TEST_F(Bmp, AFailedWriteKeepsTheOldFile) {
    std::vector<uchar> old(16 * 8, 7), img(32 * 16 * 4, 200);
    ASSERT_GT(zelWriteImageBMP(path("keep.bmp").c_str(), old.data(), 16, 8), 0);
    const std::vector<uchar> before = readAll(path("keep.bmp"));
    for (bool colour : {false, true}) {
        // The limit counts bytes. The grey file would take 1078 + 512 = 1590, so 600 stops it
        // part-way. It is global state, lifted with -1 before any check runs.
        zos::FailReplaceWritesAfter(600);
        const int r = colour ? zelWriteImageColorBMP(path("keep.bmp").c_str(), img.data(), 32, 16, 0)
                             : zelWriteImageBMP(path("keep.bmp").c_str(), img.data(), 32, 16);
        zos::FailReplaceWritesAfter(-1);
        EXPECT_LT(r, 0) << colour;
        EXPECT_NE(strstr(zelError, "write error"), nullptr) << zelError;
        EXPECT_EQ(readAll(path("keep.bmp")), before) << colour;
        // One entry means that the failed writes left no temporary file beside the target.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
    }
}

TEST_F(Bmp, ImageLargerThanTheBufferIsRefused) {
    std::vector<uchar> img(20 * 10, 1);
    ASSERT_GT(zelWriteImageBMP(path("big.bmp").c_str(), img.data(), 20, 10), 0);
    // The image has 20 x 10 = 200 pixels, so 199 bytes is one short for grey; 200 is then exactly
    // enough for grey but not for colour, which needs 800.
    std::vector<uchar> out(199);
    int w = 0, h = 0;
    EXPECT_LT(zelReadFileBMPCap(path("big.bmp").c_str(), out.data(), out.size(), &w, &h, 1), 0);
    EXPECT_NE(strstr(zelError, "buffer"), nullptr) << zelError;
    // Colour needs four bytes a pixel.
    out.resize(200);
    EXPECT_LT(zelReadFileBMPCap(path("big.bmp").c_str(), out.data(), out.size(), &w, &h, 0), 0);
    EXPECT_GT(zelReadFileBMPCap(path("big.bmp").c_str(), out.data(), out.size(), &w, &h, 1), 0);
}

TEST_F(Bmp, MissingFileAndUnwritablePath) {
    uchar buf[16];
    int w, h;
    EXPECT_LT(zelReadFileBMP(path("none.bmp").c_str(), buf, &w, &h, 1), 0);
    EXPECT_LT(zelWriteImageBMP(path("no/such/dir.bmp").c_str(), buf, 4, 4), 0);
    EXPECT_LT(zelWriteImageBMP(path("x.bmp").c_str(), buf, 0, 4), 0);
}

}  // namespace
