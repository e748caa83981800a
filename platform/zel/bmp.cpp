// BMP files: 8-bit paletted and 24/32-bit uncompressed images in, 8-bit grey
// and 24-bit colour out. Every size in a header is checked against the file
// and against the caller's buffer before a byte of raster is stored.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "replace_file.h"
#include "zel_internal.h"

namespace {

// Converts between BMP files and top-down planes, either one grey byte or four R, G, B, x bytes
// per pixel. Reading validates the header fields in an order that lets later arithmetic rely on
// earlier checks, then decodes row by row into the caller's buffer. Writing builds the complete
// file in memory and hands it to a ReplaceFile, whose Commit puts it in the target's place.
// Functions return 1 on success, or -1 with the reason in zelError.
constexpr int kFileHeader = 14;
constexpr int kInfoHeader = 40;

uint32_t le32(const uchar* p) {
    // The top byte is widened to unsigned first, since shifting 128 or more by 24 would overflow
    // an int. Bytes 36 04 00 00 (hex) give 1078.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t le16(const uchar* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void put32(uchar* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uchar>(v >> (8 * i));
}
void put16(uchar* p, uint16_t v) {
    p[0] = static_cast<uchar>(v);
    p[1] = static_cast<uchar>(v >> 8);
}

struct File {
    FILE* f = nullptr;
    explicit File(FILE* fp) : f(fp) {}
    ~File() {
        if (f) fclose(f);
    }
};

// Weights sum to 256, so grey palettes stay exact.
inline uchar luminance(int r, int g, int b) {
    // Pure green 255 gives 38250 >> 8 = 149, and white gives exactly 255, so the result can't
    // exceed a byte.
    return static_cast<uchar>((77 * r + 150 * g + 29 * b) >> 8);
}

// The reason only: callers put the file name beside it.
int fail(const char*, const char* why) {
    snprintf(zelError, sizeof zelError, "%s", why);
    return -1;
}

int writeFile(const char* name, const std::vector<uchar>& bytes) {
    zos::ReplaceFile f(name);
    if (!f.Write(bytes.data(), bytes.size()) || !f.Commit()) return fail(name, f.Error());
    return 1;
}

void writeHeaders(std::vector<uchar>& b, int w, int h, int bpp, int paletteEntries,
                  size_t rasterBytes) {
    // The raster follows the palette directly: 14 + 40 + 4 * 256 = 1078 for grey, 54 for colour
    // without a palette.
    const uint32_t offset = kFileHeader + kInfoHeader + 4 * paletteEntries;
    // Zero filling also supplies what isn't set below: the compression field, the fourth byte of
    // palette entries and the row padding.
    b.assign(offset + rasterBytes, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(&b[2], static_cast<uint32_t>(b.size()));
    put32(&b[10], offset);
    put32(&b[14], kInfoHeader);
    put32(&b[18], static_cast<uint32_t>(w));
    // A positive height declares bottom-up rows, so both encoders must store the last image row
    // first.
    put32(&b[22], static_cast<uint32_t>(h));
    put16(&b[26], 1);
    put16(&b[28], static_cast<uint16_t>(bpp));
    put32(&b[34], static_cast<uint32_t>(rasterBytes));
    put32(&b[38], 2835);  // 72 dpi
    put32(&b[42], 2835);
    put32(&b[46], static_cast<uint32_t>(paletteEntries));
}

// The bound keeps the 32-bit size fields from overflowing: the largest colour raster is 49152 *
// 16384 = 805306368 bytes.
bool writableSize(int w, int h) { return w > 0 && h > 0 && w <= 16384 && h <= 16384; }

}  // namespace

int zelReadFileBMPCap(const char* name, uchar* buffer, size_t capacity, int* width, int* height,
                      int flag) {
    // Flag 1 asks for grey; other values ask for four bytes per pixel. Width and height are stored
    // only on success, whereas the buffer may already hold some rows when a later read fails.
    if (!name || !buffer || !width || !height) return fail(name, "bad arguments");
    File file(fopen(name, "rb"));
    if (!file.f) return fail(name, "can't open file");
    if (fseek(file.f, 0, SEEK_END) != 0) return fail(name, "can't read file");
    long fileSize = ftell(file.f);
    rewind(file.f);
    // Also catches ftell's -1 on failure.
    if (fileSize < kFileHeader + kInfoHeader) return fail(name, "not a BMP file (too short)");

    uchar hdr[kFileHeader + kInfoHeader];
    if (fread(hdr, 1, sizeof hdr, file.f) != sizeof hdr) return fail(name, "truncated header");
    if (hdr[0] != 'B' || hdr[1] != 'M') return fail(name, "not a BMP file");
    const uint32_t offset = le32(hdr + 10);
    const uint32_t infoSize = le32(hdr + 14);
    const int32_t w = static_cast<int32_t>(le32(hdr + 18));
    const int32_t rawHeight = static_cast<int32_t>(le32(hdr + 22));
    // A negative height stores the rows top-down.
    const bool topDown = rawHeight < 0;
    // INT32_MIN has no positive counterpart, so it becomes 0 and is refused by the size check
    // below.
    const int32_t h = rawHeight == INT32_MIN ? 0 : (topDown ? -rawHeight : rawHeight);
    const int bpp = le16(hdr + 28);
    const uint32_t compression = le32(hdr + 30);
    uint32_t colours = le32(hdr + 46);

    // Longer headers are accepted because the fields used lie in the first 40 bytes. The upper
    // limit also keeps the offset sums below from wrapping.
    if (infoSize < kInfoHeader || infoSize > 1024) return fail(name, "unsupported BMP header");
    if (w <= 0 || h <= 0) return fail(name, "zero or negative image size");
    if (w > 4 * ZEL_MAX_WIDTH || h > 4 * ZEL_MAX_HEIGHT) return fail(name, "image too large");
    if (compression != 0) return fail(name, "compressed BMP files are not supported");
    if (bpp != 8 && bpp != 24 && bpp != 32)
        return fail(name, "only 8-bit paletted and 24/32-bit BMP files are supported");

    const size_t pixels = static_cast<size_t>(w) * h;
    const size_t need = flag == 1 ? pixels : 4 * pixels;
    if (need > capacity) return fail(name, "image larger than the buffer");

    // Rows are padded to a multiple of four bytes: 5 pixels at 24 bits take 15 bytes, stored as
    // 16.
    const size_t stride = (static_cast<size_t>(w) * bpp / 8 + 3) & ~static_cast<size_t>(3);
    // The offset is compared with the file size before the subtraction, which would otherwise
    // wrap. Its lower bound likewise keeps the palette room computed below from going negative.
    if (offset < kFileHeader + infoSize || offset > static_cast<uint32_t>(fileSize) ||
        stride * h > static_cast<size_t>(fileSize) - offset)
        return fail(name, "truncated file");

    uchar palette[256][4];
    memset(palette, 0, sizeof palette);
    if (bpp == 8) {
        // A count of zero stands for the full 256 entries.
        if (colours == 0 || colours > 256) colours = 256;
        const size_t palStart = kFileHeader + infoSize;
        // Fewer entries fit before the raster than the header claims: use those.
        size_t room = (offset - palStart) / 4;
        if (room < colours) colours = static_cast<uint32_t>(room);
        if (colours == 0) return fail(name, "missing palette");
        if (fseek(file.f, static_cast<long>(palStart), SEEK_SET) != 0 ||
            fread(palette, 4, colours, file.f) != colours)
            return fail(name, "truncated palette");
    }

    uchar greyOf[256];
    // Palette entries are stored blue, green, red. Precomputing their grey leaves one lookup per
    // pixel in the 8-bit grey path.
    for (int i = 0; i < 256; ++i) greyOf[i] = luminance(palette[i][2], palette[i][1], palette[i][0]);

    std::vector<uchar> row(stride);
    if (fseek(file.f, static_cast<long>(offset), SEEK_SET) != 0) return fail(name, "truncated file");
    for (int32_t r = 0; r < h; ++r) {
        // Reads the padding too, so the next read starts exactly at the next row.
        if (fread(row.data(), 1, stride, file.f) != stride) return fail(name, "truncated file");
        // BMP rows run bottom-up unless the height says otherwise; ours top-down.
        const size_t y = static_cast<size_t>(topDown ? r : h - 1 - r);
        if (bpp == 8 && flag == 1) {
            uchar* dst = buffer + y * w;
            for (int32_t x = 0; x < w; ++x) dst[x] = greyOf[row[x]];
            continue;
        }
        for (int32_t x = 0; x < w; ++x) {
            int red, green, blue;
            if (bpp == 8) {
                const uchar* p = palette[row[x]];  // entries beyond the palette are black
                blue = p[0], green = p[1], red = p[2];
            } else {
                // Pixels are 3 or 4 bytes apart; the fourth byte of a 32-bit pixel is ignored.
                const uchar* p = &row[static_cast<size_t>(x) * (bpp / 8)];
                blue = p[0], green = p[1], red = p[2];
            }
            const size_t i = y * w + x;
            if (flag == 1) {
                buffer[i] = luminance(red, green, blue);
            } else {
                buffer[4 * i] = static_cast<uchar>(red);
                buffer[4 * i + 1] = static_cast<uchar>(green);
                buffer[4 * i + 2] = static_cast<uchar>(blue);
                buffer[4 * i + 3] = 0;
            }
        }
    }
    *width = w;
    *height = h;
    return 1;
}

int zelReadFileBMP(const char* name, uchar* buffer, int* width, int* height, int flag) {
    // No capacity is passed in, so the caller's buffer must hold a maximum-size image: one byte
    // per pixel for flag 1, four otherwise.
    const size_t pixels = static_cast<size_t>(ZEL_MAX_WIDTH) * ZEL_MAX_HEIGHT;
    return zelReadFileBMPCap(name, buffer, flag == 1 ? pixels : 4 * pixels, width, height, flag);
}

namespace {
// An 8-bit grey BMP of the image (with its grey palette) into b.
void encodeGreyBMP(std::vector<uchar>& b, const uchar* image, int width, int height) {
    const size_t stride = (static_cast<size_t>(width) + 3) & ~static_cast<size_t>(3);
    writeHeaders(b, width, height, 8, 256, stride * height);
    uchar* pal = &b[kFileHeader + kInfoHeader];
    // Entry i is the grey i, and luminance maps it back to i, so a written image reads back
    // unchanged.
    for (int i = 0; i < 256; ++i) pal[4 * i] = pal[4 * i + 1] = pal[4 * i + 2] = uchar(i);
    uchar* raster = pal + 4 * 256;
    for (int y = 0; y < height; ++y)
        memcpy(raster + stride * (height - 1 - y), image + static_cast<size_t>(y) * width, width);
}
}  // namespace

int zelWriteImageBMP(const char* name, const uchar* image, int width, int height) {
    if (!name || !image || !writableSize(width, height)) return fail(name, "bad image");
    std::vector<uchar> b;
    encodeGreyBMP(b, image, width, height);
    return writeFile(name, b);
}

int zelWriteImagePairBMP(const char* const names[2], const uchar* const images[2], const int widths[2],
                         const int heights[2], int* failed) {
    std::vector<uchar> b[2];
    zos::ReplaceFile f[2];
    for (int k = 0; k < 2; ++k) {
        // Set before each step so that a failure names its image. It ends as 1 on success too, so
        // it means something only when the result is -1.
        if (failed) *failed = k;
        if (!names[k] || !images[k] || !writableSize(widths[k], heights[k])) return fail(names[k], "bad image");
        encodeGreyBMP(b[k], images[k], widths[k], heights[k]);
        // Each file is written in full but not committed, so a bad second image returns before the
        // first target is replaced.
        if (!f[k].Open(names[k]) || !f[k].Write(b[k].data(), b[k].size())) return fail(names[k], f[k].Error());
    }
    // Both written: only now does either take its target's place.
    for (int k = 0; k < 2; ++k) {
        if (failed) *failed = k;
        if (!f[k].Commit()) return fail(names[k], f[k].Error());
    }
    return 1;
}

int zelWriteImageColorBMP(const char* name, const uchar* rgbx, int width, int height,
                          int /*flags*/) {
    if (!name || !rgbx || !writableSize(width, height)) return fail(name, "bad image");
    // The three-byte pixels need padding unless the width is a multiple of four.
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
    std::vector<uchar> b;
    writeHeaders(b, width, height, 24, 0, stride * height);
    uchar* raster = &b[kFileHeader + kInfoHeader];
    for (int y = 0; y < height; ++y) {
        uchar* out = raster + stride * (height - 1 - y);
        const uchar* in = rgbx + static_cast<size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x) {
            // Red and blue change places for the file's B, G, R order, and the fourth input byte
            // is dropped.
            out[3 * x] = in[4 * x + 2];
            out[3 * x + 1] = in[4 * x + 1];
            out[3 * x + 2] = in[4 * x];
        }
    }
    return writeFile(name, b);
}
