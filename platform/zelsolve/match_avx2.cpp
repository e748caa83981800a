// The AVX2 build of the band matcher; only called when the CPU has AVX2.
#define MATCH_BAND MatchBandAVX2
#include "match_impl.inc"
