/*
 * Packs numbered pairs of left and right images into one stream file. The pair number, counted
 * from 0, is formatted into both name patterns, and the images are read as BMP or PGM into one
 * buffer, the right one directly behind the left. Their bytes are then interleaved and written to
 * the stream, which is opened at the first pair and fixes the size for the rest. The first file
 * that does not exist ends the run. A failure discards the stream, and success closes it; zelError
 * carries the reason between the readers and the messages.
 */
#include "pairpack_core.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <vector>

#include "zel.h"

namespace pairpack {
namespace {

const char* kUsage =
    "Usage is: pairpack <left image format> <right image format> [output file]\n";

// Scans one conversion starting after '%'; returns its conversion character
// (0 for "%%", -1 when it is not an accepted integer conversion) and advances p.
int scanConversion(const char*& p) {
    if (*p == '%') {
        ++p;
        return 0;
    }
    while (*p && strchr("-+ #0", *p)) ++p;
    int digits = 0;
    while (isdigit(static_cast<unsigned char>(*p))) ++p, ++digits;
    // Width and precision are limited to three digits each. In "%03d" the 0 is consumed as a flag
    // and the 3 is the width.
    if (digits > 3) return -1;
    if (*p == '.') {
        ++p;
        digits = 0;
        while (isdigit(static_cast<unsigned char>(*p))) ++p, ++digits;
        if (digits > 3) return -1;
    }
    // The check for the end of the string is needed because strchr also finds the terminating
    // zero. A '*' or a length modifier as in "%ld" is refused here, since formatName passes
    // exactly one int.
    if (*p && strchr("diuxXo", *p)) return *p++;
    return -1;
}

// Returns the conversion character if the pattern holds exactly one conversion, else -1.
// "a%%b%03d" gives 'd', because "%%" is not counted; "%d_%d" and a lone '%' at the end give -1.
int conversionOf(const char* pattern) {
    int found = -1, count = 0;
    for (const char* p = pattern; *p;) {
        if (*p++ != '%') continue;
        int c = scanConversion(p);
        if (c < 0) return -1;
        if (c > 0) {
            found = c;
            ++count;
        }
    }
    return count == 1 ? found : -1;
}

bool endsWith(const char* s, const char* tail) {
    size_t n = strlen(s), t = strlen(tail);
    // The length is compared first, so that s + n - t cannot point before the start of s.
    return n >= t && strcmp(s + n - t, tail) == 0;
}

bool fileExists(const char* name) {
    FILE* f = fopen(name, "rb");
    if (f) fclose(f);
    return f != nullptr;
}

// PGM header tokens: whitespace and "#" comments (to the end of the line)
// may stand between any two of them.
bool skipSpaceAndComments(FILE* f) {
    for (;;) {
        int c = fgetc(f);
        if (c == EOF) return false;
        if (c == '#') {
            while (c != '\n' && c != '\r' && c != EOF) c = fgetc(f);
            if (c == EOF) return false;
            continue;
        }
        if (!isspace(c)) {
            // The character belongs to the next token, so it goes back to the stream for the
            // caller.
            ungetc(c, f);
            return true;
        }
    }
}

bool readNumber(FILE* f, long* v) {
    if (!skipSpaceAndComments(f)) return false;
    long n = 0;
    int c = fgetc(f), digits = 0;
    while (c != EOF && isdigit(c)) {
        // Checked before the multiplication: n is at most 10000000 here, so the result is at most
        // 100000009 and fits a 32-bit long.
        if (n > 10000000) return false;
        n = n * 10 + (c - '0');
        ++digits;
        c = fgetc(f);
    }
    if (digits == 0) return false;
    // The character that ended the number is put back. The binary reader relies on this, because
    // it expects to fetch the one separator after maxval itself.
    if (c != EOF) ungetc(c, f);
    *v = n;
    return true;
}

// Closes the file on every way out of readPGM, the early error returns included.
struct File {
    FILE* f;
    ~File() {
        if (f) fclose(f);
    }
};

int pgmFail(const char* name, int* h, int* w, FILE* out, const char* why) {
    fprintf(out, "pgm read %s: %s\n", name, why);
    // The reason is stored in zelError too, because the caller prints that text together with the
    // file name.
    snprintf(zelError, sizeof zelError, "%s", why);
    *h = *w = 0;
    return -1;
}

}  // namespace

bool validNamePattern(const char* pattern) { return pattern && conversionOf(pattern) > 0; }

// The buffer must hold kNameMax bytes. Returns false for a bad pattern, a negative number or a
// name that does not fit.
bool formatName(char* out, const char* pattern, int n) {
    int conv = pattern ? conversionOf(pattern) : -1;
    if (conv <= 0 || n < 0) return false;
    int len;
    // The pattern was checked to hold exactly this one conversion.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (conv == 'd' || conv == 'i')
        len = snprintf(out, kNameMax, pattern, n);
    else
        len = snprintf(out, kNameMax, pattern, static_cast<unsigned>(n));
#pragma GCC diagnostic pop
    // snprintf returns the length the full name would have had, so a value of kNameMax or more
    // means that it was cut.
    return len >= 0 && static_cast<size_t>(len) < kNameMax;
}

// Goes by the ending alone and is case sensitive.
FileType fileTypeOf(const char* pattern) {
    if (!pattern || strlen(pattern) < 4) return FileType::Other;
    if (endsWith(pattern, ".bmp")) return FileType::BMP;
    if (endsWith(pattern, ".pgm")) return FileType::PGM;
    return FileType::Other;
}

// Makes sure that the name ends in ".kpf": "run" becomes "run.kpf", while "run.kpf" stays. The
// start message in pairpackMain depends on this when it cuts off four characters.
bool outputName(const char* arg, std::string* out) {
    if (!arg)
        *out = "stream.kpf";
    else if (strlen(arg) > 4 && endsWith(arg, ".kpf"))
        *out = arg;
    else
        *out = std::string(arg) + ".kpf";
    return out->size() < kNameMax;
}

// Reads a P5 (binary) or P2 (text) file into 8-bit pixels without padding between rows. Returns 1,
// or -1 with both sizes set to 0; after a truncated raster the buffer may already be partly
// filled.
int readPGM(const char* name, int* height, int* width, uchar* buffer, size_t capacity,
            FILE* out) {
    File file{fopen(name, "rb")};
    if (!file.f) {
        fprintf(out, "ERROR: file %s open failed\n", name);
        *height = *width = 0;
        return -1;
    }
    FILE* f = file.f;
    char magic[2];
    if (fread(magic, 1, 2, f) != 2 || magic[0] != 'P' || (magic[1] != '5' && magic[1] != '2')) {
        fprintf(out, "pgm read %s: not a pgm file\n", name);
        *height = *width = 0;
        return -1;
    }
    const bool binary = magic[1] == '5';
    long w = 0, h = 0, maxval = 0;
    if (!readNumber(f, &w) || !readNumber(f, &h) || !readNumber(f, &maxval))
        return pgmFail(name, height, width, out, "bad header");
    if (w <= 0 || h <= 0) return pgmFail(name, height, width, out, "zero image size");
    if (maxval <= 0 || maxval > 65535) return pgmFail(name, height, width, out, "bad maxval");
    // The product is formed in 64 bits, where two numbers of the size readNumber lets through
    // cannot overflow.
    if (static_cast<unsigned long long>(w) * static_cast<unsigned long long>(h) > capacity)
        return pgmFail(name, height, width, out, "image too large");
    const size_t n = static_cast<size_t>(w) * h;
    // Samples above maxval are clamped, then scaled to 0 to 255 with rounding. With maxval 1023, a
    // sample of 512 gives (130560 + 511) / 1023 = 128.
    auto scale = [maxval](long v) -> uchar {
        if (v > maxval) v = maxval;
        return maxval == 255 ? static_cast<uchar>(v)
                             : static_cast<uchar>((v * 255 + maxval / 2) / maxval);
    };
    if (binary) {
        // Exactly one white-space character separates maxval from the raster.
        int c = fgetc(f);
        if (c == EOF || !isspace(c)) return pgmFail(name, height, width, out, "bad header");
        const int bytes = maxval < 256 ? 1 : 2;
        std::vector<uchar> row(static_cast<size_t>(w) * bytes);
        for (long y = 0; y < h; ++y) {
            if (fread(row.data(), 1, row.size(), f) != row.size())
                return pgmFail(name, height, width, out, "truncated raster");
            uchar* dst = buffer + static_cast<size_t>(y) * w;
            // Two-byte samples are stored with the high byte first.
            for (long x = 0; x < w; ++x)
                dst[x] = bytes == 1 ? scale(row[x]) : scale((row[2 * x] << 8) | row[2 * x + 1]);
        }
    } else {
        for (size_t i = 0; i < n; ++i) {
            long v;
            if (!readNumber(f, &v)) return pgmFail(name, height, width, out, "truncated raster");
            buffer[i] = scale(v);
        }
    }
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return 1;
}

// Takes the left image followed by the right one and alternates their pixels: L0 L1 R0 R1 becomes
// L0 R0 L1 R1. The output needs room for 2 * width * height bytes and must not overlap the input.
void interleavePair(uchar* out, const uchar* in, int width, int height) {
    const size_t n = static_cast<size_t>(width) * height;
    const uchar* right = in + n;
    for (size_t k = 0; k < n; ++k) {
        out[2 * k] = in[k];
        out[2 * k + 1] = right[k];
    }
}

int pairpackMain(int argc, const char* const* argv, FILE* out) {
    if (argc < 3) {
        fputs(kUsage, out);
        return kExitOk;
    }
    const char* leftPattern = argv[1];
    const char* rightPattern = argv[2];
    if (!validNamePattern(leftPattern) || !validNamePattern(rightPattern)) {
        fputs(kUsage, out);
        // fputs prints the text as it is, so the %03d in it is not taken as a conversion.
        fputs("Each image format needs exactly one integer conversion such as %03d\n", out);
        return kExitUsage;
    }
    // The left pattern decides the reader for both images of a pair.
    const FileType type = fileTypeOf(leftPattern);
    switch (type) {
        case FileType::BMP: fputs("File type is BMP\n", out); break;
        case FileType::PGM: fputs("File type is PGM\n", out); break;
        case FileType::Other: fputs("File type is not .bmp or .pgm\n", out); return kExitFailed;
    }
    std::string outName;
    if (!outputName(argc > 3 ? argv[3] : nullptr, &outName)) {
        fprintf(out, "Output file name too long\n");
        return kExitUsage;
    }

    // Both buffers are allocated once, for the largest pair.
    static std::vector<uchar> input(2 * static_cast<size_t>(kMaxPixels));
    static std::vector<uchar> output(2 * static_cast<size_t>(kMaxPixels));

    int n = 0, streamW = 0, streamH = 0;
    int code = kExitOk;
    char name[kNameMax] = "";
    // Reads one image of pair n into dst; 1 read, 0 the sequence ended, -1 failure.
    auto readImage = [&](const char* pattern, uchar* dst, int* w, int* h) -> int {
        if (!formatName(name, pattern, n)) {
            fprintf(out, "File name for pair %d does not fit %zu characters\n", n, kNameMax - 1);
            return -1;
        }
        // Looked up before the read, so that a failure can be told apart as a missing or an
        // unusable file.
        const bool exists = fileExists(name);
        int ok = type == FileType::BMP
                     ? zelReadFileBMPCap(name, dst, static_cast<size_t>(kMaxPixels), w, h, 1)
                     : readPGM(name, h, w, dst, static_cast<size_t>(kMaxPixels), out);
        if (ok >= 0) return 1;
        fprintf(out, "%s: %s\n", zelError, name);
        // A missing file is the end of the sequence; a file that is there
        // and cannot be used is an error.
        return exists ? -1 : 0;
    };

    for (;;) {
        // Reset for each pair, so that a message cannot carry over from an earlier one.
        snprintf(zelError, sizeof zelError, "none");
        int lw = 0, lh = 0, rw = 0, rh = 0;
        int r = readImage(leftPattern, input.data(), &lw, &lh);
        if (r <= 0) {
            if (r < 0) code = kExitFailed;
            break;
        }
        // The right image starts where the left one ends, so the left has to be read first. If
        // only the right file is missing the run also ends normally, and the left image is
        // dropped.
        r = readImage(rightPattern, input.data() + static_cast<size_t>(lw) * lh, &rw, &rh);
        if (r <= 0) {
            if (r < 0) code = kExitFailed;
            break;
        }
        if (lw != rw || lh != rh) {
            fprintf(out, "Pair %d: left image is %d x %d, right image %d x %d\n", n, lw, lh, rw,
                    rh);
            code = kExitFailed;
            break;
        }
        // The stream is opened only after a whole pair has been read, because its size is needed.
        if (n == 0) {
            if (zelStreamFile(outName.c_str(), lw, lh, 200, 0) < 0) {
                fprintf(out, "Can't open stream file %s\n", outName.c_str());
                fprintf(out, "%s\n", zelError);
                zelStreamDiscard();
                return kExitFailed;
            }
            std::string shown = outName.substr(0, outName.size() - 4);
            fprintf(out, "Starting stream file %s.kpf, size %d x %d\n", shown.c_str(), lw, lh);
            streamW = lw;
            streamH = lh;
        } else if (lw != streamW || lh != streamH) {
            fprintf(out, "Pair %d: size %d x %d differs from the stream's %d x %d\n", n, lw, lh,
                    streamW, streamH);
            code = kExitFailed;
            break;
        }
        interleavePair(output.data(), input.data(), lw, lh);
        if (zelWriteStreamImage(1, output.data(), lw, lh, nullptr) < 0) {
            fprintf(out, "Write error on %s: %s\n", outName.c_str(), zelError);
            code = kExitFailed;
            break;
        }
        ++n;
        if (n % 100 == 0) {
            fprintf(out, "Frame %d\n", n);
            fflush(out);
            zelSleep(200);
        }
    }
    fprintf(out, "Processed %d files, exiting\n", n);
    // Set before the check below, so that an empty run takes the discard path.
    if (n == 0 && code == kExitOk) code = kExitFailed;  // nothing converted
    // A run that failed leaves the stream that was there before it.
    if (code != kExitOk) {
        zelStreamDiscard();
    } else if (zelStreamClose() < 0) {
        fprintf(out, "Write error on %s: %s\n", outName.c_str(), zelError);
        code = kExitFailed;
    }
    return code;
}

}  // namespace pairpack
