/*
 * Steps a numbered name in place, checking all three digits before changing any, so a refused name
 * stays untouched.
 */
#include "sequence.h"

bool zelNextInSequence(std::string* name) {
    std::string& s = *name;
    if (s.size() < 3) return false;
    for (size_t i = s.size() - 3; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    for (size_t i = s.size(); i-- > s.size() - 3;) {
        if (s[i] != '9') {
            ++s[i];
            return true;
        }
        s[i] = '0';
    }
    return true;
}
