/*
 * Works out the names used by the file commands: where a chooser starts, which numbered name comes
 * next, and the base names for stored buffers and parameter files. The state sits in one
 * FileNameState that the references below alias. nextSequenceName stores a successor in nextName,
 * and fileChooserDir proposes it as long as nextNameValid is set. Names that do not fit are
 * refused whole, never shortened.
 */
#include "file_names.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "messages.h"

namespace {

// The module's values, declared once with their start-up values;
// resetFileNames() assigns a fresh set.
struct FileNameState {
    char nextName[kNameLength] = "";
    bool nextNameValid = false;
    char* chooserDir = nullptr;
    char dataDir[100] = "";
    char workDir[1024] = "";
};
FileNameState names;

char*& chooserDir = names.chooserDir;
char (&dataDir)[100] = names.dataDir;
char (&workDir)[1024] = names.workDir;

bool endsWith(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The cast matters because isdigit is undefined for negative values, which plain char can hold for
// bytes above 127.
bool lastThreeDigits(const std::string& s) {
    if (s.size() < 3) return false;
    for (size_t i = s.size() - 3; i < s.size(); i++)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

void copyOut(const std::string& s, char* out, size_t capacity) {
    if (!capacity) return;
    std::snprintf(out, capacity, "%s", s.c_str());
}

}  // namespace

char (&nextName)[kNameLength] = names.nextName;
bool& nextNameValid = names.nextNameValid;

// Assigns into the existing object, so the references to its members stay valid. chooserDir
// becomes null again, and the next fileChooserDir call applies the first-call rule.
void resetFileNames() { names = FileNameState{}; }

// The first call starts in $ZELDIR/data (else the working directory); later
// calls return NULL so the chooser starts where it was left, or the proposed
// next name of a numbered sequence.
const char* fileChooserDir() {
    if (chooserDir) debugMessage("[File] Dirname: %s", chooserDir);
    // Comes before the first-call rule, so a proposed name does not use that rule up: chooserDir
    // stays unset until a call gets past this line.
    if (nextNameValid) return nextName;
    if (chooserDir) return nullptr;
    if (const char* zeldir = std::getenv("ZELDIR")) {
        std::snprintf(dataDir, sizeof dataDir, "%s/data", zeldir);
        chooserDir = dataDir;
    } else {
        if (!getcwd(workDir, sizeof workDir)) workDir[0] = '\0';
        chooserDir = workDir;
    }
    nextNameValid = false;
    return chooserDir;
}

Successor sequenceSuccessor(const char* name, char* out, size_t capacity) {
    // Copied before out is cleared, so name may point into out, as when nextName itself is passed
    // in.
    std::string s(name ? name : "");
    if (capacity) out[0] = '\0';
    // A name is numbered whole or not at all: a cut one would name another file.
    if (s.size() > kNameLength - 1 || s.size() >= capacity) return Successor::TooLong;
    copyOut(s, out, capacity);
    if (s.size() > 4 && endsWith(s, ".bmp")) {
        if (s.size() < 6) return Successor::Invalid;
        // Drops six characters, ".bmp" and the two before it: "pair017-L.bmp" becomes "pair017",
        // whose successor is "pair018".
        s.resize(s.size() - 6);
    }
    if (s.size() < 4) return Successor::Invalid;
    Successor result = Successor::Next;
    if (lastThreeDigits(s)) {
        size_t i = s.size();
        int carry = 1;
        // Counts from the right until a digit takes the carry: "a199" becomes "a200". Digits
        // further left are not touched, so "a1999" wraps to "a1000". A name without three final
        // digits is returned unnumbered as Next.
        for (int k = 0; k < 3 && carry; k++) {
            char& c = s[--i];
            if (c == '9') {
                c = '0';
            } else {
                c++;
                carry = 0;
            }
        }
        if (carry) result = Successor::Wrapped;
    }
    copyOut(s, out, capacity);
    return result;
}

bool nextSequenceName(const char* name) {
    nextNameValid = false;
    const Successor s = sequenceSuccessor(name, nextName, sizeof nextName);
    if (s == Successor::TooLong)
        statusMessage("No next name proposed: the name is longer than %d characters",
                      kNameLength - 1);
    // A wrapped number still counts as success here; callers that must not start again at 000 ask
    // sequenceSuccessor first, as storeVideoBuffer does.
    if (s == Successor::Invalid || s == Successor::TooLong) return false;
    nextNameValid = true;
    return true;
}

void fileNameHook(const char*) {}

bool bufferBaseName(const char* name, char* out, size_t capacity) {
    std::string s(name ? name : "");
    if (capacity) out[0] = '\0';
    if (s.size() > kNameLength - 1) return false;
    if (s.size() > 4 && endsWith(s, ".bmp")) {
        if (s.size() <= 6) return false;   // nothing would be left before "??.bmp"
        s.resize(s.size() - 6);
    } else if (s.size() > 2 && (endsWith(s, "-L") || endsWith(s, "-R") || endsWith(s, "-C") ||
                                endsWith(s, "-Q"))) {
        s.resize(s.size() - 2);
    }
    if (s.empty() || s.back() == '/') return false;
    // At least one character must stand before the three digits, so "123" becomes "123000". This
    // also gives the four characters sequenceSuccessor needs.
    if (!(s.size() > 3 && lastThreeDigits(s))) s += "000";
    // Checked again because the digits add length: 253 characters pass the first test but make 256
    // here and are refused.
    if (s.size() > kNameLength - 1 || s.size() >= capacity) return false;
    copyOut(s, out, capacity);
    return true;
}

bool parameterFileName(const char* chosen, char* out, size_t capacity) {
    std::string s(chosen ? chosen : "");
    if (capacity) out[0] = '\0';
    if (s.size() < 4) {
        s = ".ini";
    } else if (!endsWith(s, ".ini")) {
        // The comparison is case-sensitive, so "cal.INI" becomes "cal.INI.ini".
        s += ".ini";
    }
    // Cutting the name would write a file of another name, perhaps over another file.
    if (s.size() > kNameLength - 1 || s.size() >= capacity) {
        statusMessage("Parameters not written: %.200s... is longer than %d characters", s.c_str(),
                      kNameLength - 1);
        return false;
    }
    copyOut(s, out, capacity);
    return true;
}
