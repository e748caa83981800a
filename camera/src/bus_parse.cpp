/*
 * Turns a bus node's description text into a model, a chip id and a display name.
 * ParseNodeDescription finds the vendor word, steps to the model word, then takes the hex digits
 * in the parentheses after it and has ChipIdFromText reorder them. A missing or malformed piece
 * ends the parse with false, and the output is written only once the checks have passed.
 */
#include "bus_parse.h"

#include <cctype>
#include <cstring>

namespace dcam {

namespace {
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
}  // namespace

// Reverses the byte order but keeps the two digits of a byte together: 0123456789ABCDEF becomes
// EFCDAB8967452301. Each half is filled from one end of the text, so m must be at least 8; below
// 16 the middle characters land in both halves.
std::string ChipIdFromText(const char* t, int m) {
    std::string out(16, '0');
    for (int k = 0; k < 8; ++k) {
        out[k] = t[m - 1 - k];
        out[15 - k] = t[k];
    }
    for (int k = 0; k < 16; k += 2) std::swap(out[k], out[k + 1]);
    return out;
}

long FindVendor(const char* text, size_t L) {
    // A match needs at least five more characters behind it.
    for (size_t p = 0; p + 11 <= L; ++p)
        if (std::strncmp(text + p, "OSTREL", 6) == 0 || std::strncmp(text + p, "ostrel", 6) == 0)
            return static_cast<long>(p);
    return -1;
}

bool ParseNodeDescription(const char* text, size_t length, bool acceptAll, NodeIdentity* out) {
    if (!text || !out) return false;
    // The text may fill the buffer without a terminator, so the length scan is bounded.
    const size_t L = strnlen(text, length);
    if (L <= 10) return false;

    size_t p = 0;
    if (!acceptAll) {
        long v = FindVendor(text, L);
        if (v < 0) return false;
        p = static_cast<size_t>(v);
    }

    // The model word follows the next blank, at most 10 characters on.
    size_t q = p + 6;
    if (q >= L) return false;
    if (text[q] != ' ') {
        size_t limit = q + 10;
        while (q < L && q < limit && text[q] != ' ') ++q;
        if (q >= L || text[q] != ' ') return false;
    }
    const size_t modelStart = q + 1;
    size_t modelEnd = modelStart;
    while (modelEnd < L && text[modelEnd] != ' ' && modelEnd - modelStart < kModelMaxChars) ++modelEnd;
    if (modelEnd == modelStart) return false;
    std::string model(text + modelStart, modelEnd - modelStart);
    for (char& c : model)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');

    // The chip id sits in the parentheses after the model word; searching for
    // them (rather than counting from the model's end) keeps a model word cut
    // at 20 characters from shifting it.
    const char* open = static_cast<const char*>(std::memchr(text + modelEnd, '(', L - modelEnd));
    if (!open) return false;
    const size_t start = static_cast<size_t>(open - text) + 1;
    const char* close = static_cast<const char*>(std::memchr(text + start, ')', L - start));
    if (!close) return false;
    const size_t m = static_cast<size_t>(close - text) - start;
    if (m < 13 || m > 16) return false;
    for (size_t i = 0; i < m; ++i)
        if (!IsHex(text[start + i])) return false;

    out->model = model;
    out->chipId = ChipIdFromText(text + start, static_cast<int>(m));
    out->name = "Ostrel Design " + model + " #" + out->chipId;
    return true;
}

}  // namespace dcam
