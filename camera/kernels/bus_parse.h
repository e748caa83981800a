// Recognising the maker's devices from a 1394 node description.
#pragma once
#include <cstddef>
#include <string>

namespace dcam {

struct NodeIdentity {
    std::string model;   // upper-cased, at most 20 characters
    std::string chipId;  // 16 characters, bytes in the device's order
    std::string name;    // "Ostrel Design <model> #<chipId>"
};

constexpr size_t kModelMaxChars = 20;

// Reads a node description such as "OSTREL MHLM2 (0123456789ABCDEF)". The
// description is untrusted device text: every index stays below its length,
// and a text without a vendor word (unless acceptAll), a model word, or a
// parenthesised hex chip id of 13 to 16 digits is not a device (false).
bool ParseNodeDescription(const char* text, size_t length, bool acceptAll, NodeIdentity* out);

// Position of the vendor word ("OSTREL" or "ostrel") at 0..L-11, or -1.
long FindVendor(const char* text, size_t L);

// The chip-id transform: the m (13..16) characters of the description become
// 16 characters in reversed byte order (overlapping for m < 16).
std::string ChipIdFromText(const char* digits, int m);

}  // namespace dcam
