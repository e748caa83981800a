// The SSE2 build of the band matcher (the x86-64 baseline).
#define MATCH_BAND MatchBandSSE2
#include "match_impl.inc"
