// Parameter text (".ini" files and device stores): "key = values" lines in
// sections, every field of the stereo parameter block plus the stereo
// settings. Parsing is all-or-nothing: a malformed text changes nothing.
#include <cerrno>
#include <cfloat>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "replace_file.h"
#include "zel_internal.h"

namespace {

// A text must open with this exact line once blanks are trimmed. It starts with '#', so the same
// line further down would pass as an ordinary comment.
constexpr const char* kMagic = "# zel stereo parameters 1";
constexpr long kMaxFileBytes = 64 * 1024;

enum class T { Int, Double, Float };

// One key of the text: section, name, type, count and where it lives.
struct Field {
    const char* section;
    const char* key;
    T type;
    int count;
    size_t offset;  // within zelSP (sp fields) or zelDisparityParams (dp fields)
    bool inDp;
    // Not read for keys of the zelSP block, whose ints are held to a fixed +/-1000000 in
    // zelParseParams.
    int lo, hi;     // accepted range of int dp fields
    bool optional;  // texts written before the key existed leave it out
};

// Keys made this way are required: a text that lacks one is refused.
#define SPF(sec, key, type, n, member) \
    {sec, key, type, n, offsetof(zelSP, member), false, 0, 0, false}
// Stereo settings are optional. A key that the text leaves out keeps the value the caller's block
// already had.
#define DPF(key, member, lo, hi) \
    {"stereo", key, T::Int, 1, offsetof(zelDisparityParams, member), true, lo, hi, true}

// Type and count must match the member exactly, since values are read and written through a
// pointer cast to that type. Keep the keys of one section together: zelFormatParams writes a
// header whenever the section changes. The parser takes keys in any order.
const Field kFields[] = {
    SPF("image", "auxValue", T::Double, 1, auxValue),
    SPF("image", "imageGamma", T::Double, 1, imageGamma),
    SPF("image", "leftImageWidth", T::Int, 1, leftImageWidth),
    SPF("image", "leftImageHeight", T::Int, 1, leftImageHeight),
    SPF("image", "rightImageWidth", T::Int, 1, rightImageWidth),
    SPF("image", "rightImageHeight", T::Int, 1, rightImageHeight),
    SPF("image", "haveRect", T::Int, 1, haveRect),
    SPF("left", "width", T::Int, 1, left.width),
    SPF("left", "height", T::Int, 1, left.height),
    SPF("left", "pixelWidth", T::Double, 1, left.pixelWidth),
    SPF("left", "pixelHeight", T::Double, 1, left.pixelHeight),
    SPF("left", "intrinsics", T::Double, 11, left.intrinsics),
    SPF("left", "rectTerms", T::Float, 21, left.rectTerms),
    SPF("right", "width", T::Int, 1, right.width),
    SPF("right", "height", T::Int, 1, right.height),
    SPF("right", "pixelWidth", T::Double, 1, right.pixelWidth),
    SPF("right", "pixelHeight", T::Double, 1, right.pixelHeight),
    SPF("right", "intrinsics", T::Double, 11, right.intrinsics),
    SPF("right", "rectTerms", T::Float, 21, right.rectTerms),
    SPF("external", "Tx", T::Double, 1, Tx),
    SPF("external", "Ty", T::Double, 1, Ty),
    SPF("external", "Tz", T::Double, 1, Tz),
    SPF("external", "Rx", T::Double, 1, Rx),
    SPF("external", "Ry", T::Double, 1, Ry),
    SPF("external", "Rz", T::Double, 1, Rz),
    {"external", "dispOffset", T::Int, 1, offsetof(zelSP, dispOffset), false, 0, 0, true},
    DPF("corrSize", corrSize, 3, 31),
    DPF("confThresh", confThresh, 0, 100),
    DPF("uniqueThresh", uniqueThresh, 0, 100),
    DPF("speckleSize", speckleSize, 0, 10000),
    DPF("speckleDiff", speckleDiff, 0, 1000),
    DPF("numDisp", numDisp, 16, 256),
    DPF("subpixel", subpixel, 1, 256),
    DPF("horopter", horopter, -256, 256),
    DPF("offsetY", offsetY, -256, 256),
};
constexpr int kFieldCount = sizeof kFields / sizeof kFields[0];

// The block that inDp selects must not be null, as the offset is added to its address unchecked.
// Both callers pass local copies.
void* fieldAddr(const Field& f, zelSP* sp, zelDisparityParams* dp) {
    return reinterpret_cast<char*>(f.inDp ? static_cast<void*>(dp) : static_cast<void*>(sp)) +
           f.offset;
}

// Appends to a fixed buffer. The first piece that doesn't fit sets over, and later calls then do
// nothing, so callers test the flag once at the end.
struct Writer {
    char* out;
    int cap;
    int len = 0;
    bool over = false;
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

void Writer::add(const char* fmt, ...) {
    if (over) return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(out + len, static_cast<size_t>(cap - len), fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, without the NUL. With 6 bytes left, 5 characters fit
    // and 6 do not.
    if (n < 0 || n >= cap - len) {
        over = true;
        return;
    }
    len += n;
}

int parseFail(int line, const char* why, const char* detail = "") {
    if (line > 0)
        snprintf(zelError, sizeof zelError, "parameter text line %d: %s%.120s", line, why,
                 detail);
    else
        snprintf(zelError, sizeof zelError, "parameter text: %s%.120s", why, detail);
    return -1;
}

// Dropping '\r' lets texts with CRLF line ends parse like the others.
std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

}  // namespace

// Returns the text length without its NUL, or -1 with the reason in zelError. A null dp leaves out
// the stereo section.
int zelFormatParams(char* text, int capacity, const zelSP* sp, const zelDisparityParams* dp) {
    if (!text || capacity <= 0 || !sp) {
        snprintf(zelError, sizeof zelError, "parameter text: bad arguments");
        return -1;
    }
    // Never more than a device store holds, whatever the caller's buffer.
    Writer w{text, capacity < ZEL_PARAM_TEXT_MAX + 1 ? capacity : ZEL_PARAM_TEXT_MAX + 1};
    w.add("%s\n", kMagic);
    const char* section = "";
    // fieldAddr wants writable blocks, so the values are read from copies and const is kept on the
    // caller's.
    zelSP spCopy = *sp;
    zelDisparityParams dpCopy = dp ? *dp : zelDisparityParams();
    for (const Field& f : kFields) {
        if (f.inDp && !dp) continue;
        if (strcmp(section, f.section) != 0) {
            section = f.section;
            w.add("[%s]\n", section);
        }
        w.add("%s =", f.key);
        void* p = fieldAddr(f, &spCopy, &dpCopy);
        for (int i = 0; i < f.count; ++i) {
            switch (f.type) {
                case T::Int: w.add(" %d", static_cast<int*>(p)[i]); break;
                // Shortest text that reads back to the same value.
                case T::Double: w.add(" %.17g", static_cast<double*>(p)[i]); break;
                // Nine significant digits are enough for a float to read back unchanged; a double
                // needs seventeen.
                case T::Float: w.add(" %.9g", static_cast<double>(static_cast<float*>(p)[i])); break;
            }
        }
        w.add("\n");
    }
    // A cut-off text is emptied rather than left half written.
    if (w.over) {
        snprintf(zelError, sizeof zelError, "parameter text longer than %d bytes",
                 w.cap - 1);
        if (capacity > 0) text[0] = '\0';
        return -1;
    }
    return w.len;
}

// Returns 1, or -1 with the reason in zelError. With a null dp the stereo keys are still parsed
// and checked, but their values are dropped.
int zelParseParams(const char* text, int length, zelSP* sp, zelDisparityParams* dp) {
    if (!text || length < 0 || !sp) return parseFail(0, "bad arguments");
    // Device stores hand back their whole buffer; the text ends at the first NUL.
    size_t n = strnlen(text, static_cast<size_t>(length));
    std::string all(text, n);
    // Values go into copies that start from the caller's blocks. An early return therefore changes
    // nothing, and absent optional keys keep their present values.
    zelSP spNew = *sp;
    zelDisparityParams dpNew = dp ? *dp : zelDisparityParams();
    bool seen[kFieldCount] = {false};
    std::string section;
    bool magic = false;
    int lineNo = 0;
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        if (end == std::string::npos) end = all.size();
        std::string line = trim(all.substr(pos, end - pos));
        // For a last line without '\n' this steps past the end and stops the loop.
        pos = end + 1;
        ++lineNo;
        if (!magic) {
            if (line != kMagic) return parseFail(lineNo, "not a zel parameter text");
            magic = true;
            continue;
        }
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // The name is taken as it stands: "[left]" gives "left", but "[ left ]" keeps its
            // blanks and matches no key.
            if (line.back() != ']') return parseFail(lineNo, "bad section line");
            section = line.substr(1, line.size() - 2);
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) return parseFail(lineNo, "expected key = value: ", line.c_str());
        std::string key = trim(line.substr(0, eq));
        // Section and key must both match, because names such as "width" occur under left and
        // right alike.
        int idx = -1;
        for (int i = 0; i < kFieldCount; ++i)
            if (section == kFields[i].section && key == kFields[i].key) idx = i;
        if (idx < 0) return parseFail(lineNo, "unknown key: ", key.c_str());
        if (seen[idx]) return parseFail(lineNo, "repeated key: ", key.c_str());
        const Field& f = kFields[idx];
        std::string values = line.substr(eq + 1);
        const char* s = values.c_str();
        void* p = fieldAddr(f, &spNew, &dpNew);
        for (int i = 0; i < f.count; ++i) {
            char* e = nullptr;
            // strtol sets errno on overflow but doesn't clear it, so an old error would look like
            // a bad number.
            errno = 0;
            if (f.type == T::Int) {
                long v = strtol(s, &e, 10);
                // Too few values end up here too: after the last number nothing is left to
                // convert, and e stays at s.
                if (e == s || errno) return parseFail(lineNo, "bad number for ", key.c_str());
                // Checked while still a long, before the narrowing to int could change the value.
                if (f.inDp ? (v < f.lo || v > f.hi) : (v < -1000000 || v > 1000000))
                    return parseFail(lineNo, "value out of range for ", key.c_str());
                static_cast<int*>(p)[i] = static_cast<int>(v);
            } else {
                double v = strtod(s, &e);
                // Overflow comes back as infinity and is refused with "inf" and "nan". The FLT_MAX
                // test must come before the cast, which is undefined for a value outside float's
                // range.
                if (e == s || !std::isfinite(v) ||
                    (f.type == T::Float && std::fabs(v) > FLT_MAX))
                    return parseFail(lineNo, "bad number for ", key.c_str());
                if (f.type == T::Double)
                    static_cast<double*>(p)[i] = v;
                else
                    static_cast<float*>(p)[i] = static_cast<float>(v);
            }
            s = e;
        }
        while (*s == ' ' || *s == '\t') ++s;
        // Also catches a fraction given to an int: "width = 640.5" reads 640 and leaves ".5".
        if (*s) return parseFail(lineNo, "too many values for ", key.c_str());
        seen[idx] = true;
    }
    // Reached without the first line only when there were no bytes before the end or the first
    // NUL.
    if (!magic) return parseFail(0, "empty parameter text");
    for (int i = 0; i < kFieldCount; ++i)
        if (!seen[i] && !kFields[i].optional) return parseFail(0, "missing key: ", kFields[i].key);
    // These two rules go beyond the lo/hi ranges: 4 is within 3 to 31 but even, and 100 is within
    // 16 to 256 but leaves 4 when divided by 16.
    if (dpNew.corrSize % 2 == 0) return parseFail(0, "corrSize must be odd");
    if (dpNew.numDisp % 16 != 0) return parseFail(0, "numDisp must be a multiple of 16");
    *sp = spNew;
    if (dp) *dp = dpNew;
    return 1;
}

int zelReadParamFile(const char* name, zelSP* sp, zelDisparityParams* dp) {
    if (!name || !sp) return parseFail(0, "bad arguments");
    FILE* f = fopen(name, "rb");
    if (!f) {
        snprintf(zelError, sizeof zelError, "can't open %.200s", name);
        return -1;
    }
    // One byte more than the limit, so that an oversized file shows itself by filling the buffer.
    std::vector<char> buf(kMaxFileBytes + 1);
    size_t n = fread(buf.data(), 1, buf.size(), f);
    bool err = ferror(f);
    fclose(f);
    if (err) {
        snprintf(zelError, sizeof zelError, "read error on %.200s", name);
        return -1;
    }
    if (n > static_cast<size_t>(kMaxFileBytes)) {
        snprintf(zelError, sizeof zelError, "%.200s: not a parameter file (too large)", name);
        return -1;
    }
    // The parser stops at the first NUL and would silently ignore whatever follows it, so a file
    // holding one is refused here.
    if (memchr(buf.data(), '\0', n)) {
        snprintf(zelError, sizeof zelError, "%.200s: not a parameter file (binary)", name);
        return -1;
    }
    if (zelParseParams(buf.data(), static_cast<int>(n), sp, dp) < 0) {
        // The old message is an input to the new one, and snprintf must not read from the buffer
        // it writes.
        char why[256];
        memcpy(why, zelError, sizeof why);
        snprintf(zelError, sizeof zelError, "%.100s: %.150s", name, why);
        return -1;
    }
    return 1;
}

// The text is complete in memory before the ReplaceFile is created, so a formatting error never
// gets as far as the file.
int zelWriteRectFile(const char* name, const zelSP* sp, const zelDisparityParams* dp) {
    if (!name || !sp) return parseFail(0, "bad arguments");
    char text[ZEL_PARAM_TEXT_MAX + 1];
    int n = zelFormatParams(text, sizeof text, sp, dp);
    if (n < 0) return -1;
    zos::ReplaceFile f(name);
    if (!f.Write(text, static_cast<size_t>(n)) || !f.Commit()) {
        snprintf(zelError, sizeof zelError, "%.50s on %.200s", f.Error(), name);
        return -1;
    }
    return 1;
}
