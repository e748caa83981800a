// Stored form of a text in a flash area: bytes packed big-endian into
// quadlets, unused lanes 0, then a closing zero quadlet.
#pragma once
#include <cstdint>

namespace dcam {

// Packs n bytes into out, which holds maxQuadlets (the area's size); the
// quadlets that would fall outside are dropped. Returns how many to write.
int PackText(const unsigned char* text, int n, uint32_t* out, int maxQuadlets);

// A quadlet that ends a stored text when read back.
constexpr bool EndsText(uint32_t q) { return q == 0 || q == 0xFFFFFFFFu; }

inline void UnpackQuadlet(uint32_t q, char* dst) {
    dst[0] = static_cast<char>(q >> 24);
    dst[1] = static_cast<char>(q >> 16);
    dst[2] = static_cast<char>(q >> 8);
    dst[3] = static_cast<char>(q);
}

}  // namespace dcam
