// Bilinear demosaicing of one Bayer plane into 4-byte R, G, B, x pixels,
// with the grey plane taken from G (the system's colour planes keep G equal
// to the grey value).
#pragma once
#include <cstddef>

#include "zelTypes.h"

enum class BayerPhase { RGGB, BGGR };

// src: w x h Bayer samples read with the given stride between samples (2 for
// one image of an interleaved pair) starting at src[0]. rgbx may be NULL.
void zelDemosaic(const uchar* src, size_t sampleStride, int w, int h, BayerPhase phase,
                 uchar* grey, uchar* rgbx);
