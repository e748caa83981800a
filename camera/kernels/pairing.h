// Pairing two cameras' frames by capture time (32-bit millisecond ticks).
#pragma once
#include <cstdint>

namespace dcam {

enum class PairStep {
    Matched,       // the partner's pending frame is this frame's pair
    FetchAgain,    // this frame is the older one: take a newer one
    FetchPartner,  // take a frame on the partner and compare again
};

// Wrap-safe: how far tick lies after ref (negative when before).
constexpr int32_t TickDiff(uint32_t tick, uint32_t ref) { return static_cast<int32_t>(tick - ref); }

constexpr bool WithinTolerance(uint32_t tick, uint32_t ref, int tolerance) {
    return TickDiff(tick, ref) >= -tolerance && TickDiff(tick, ref) <= tolerance;
}

// partnerPending is the tick of a frame the partner copied but did not hand
// out yet, 0 for none.
constexpr PairStep DecidePair(uint32_t tick, uint32_t partnerPending, int tolerance) {
    if (partnerPending == 0) return PairStep::FetchPartner;
    if (WithinTolerance(tick, partnerPending, tolerance)) return PairStep::Matched;
    return TickDiff(tick, partnerPending) < 0 ? PairStep::FetchAgain : PairStep::FetchPartner;
}

}  // namespace dcam
