// The frame-rate read-out rule: a reading every 20th processed frame, never
// while single-stepping; the count goes on meanwhile, so the first reading
// after a pause covers it. The first reading of a run measures from time 0.
#pragma once
#include <cstdint>

class FrameRateMeter {
public:
    static constexpr int kFramesPerReading = 20;

    // Counts one processed frame. True when a reading is due now.
    bool Count(bool singleMode) {
        count_++;
        return count_ >= kFramesPerReading && !singleMode;
    }
    // 20 frames over the time since the previous reading; starts the next one.
    double Take(uint32_t nowMs) {
        uint32_t elapsed = nowMs - previous_;   // wraps correctly
        if (elapsed == 0) elapsed = 1;
        previous_ = nowMs;
        const double rate = 1000.0 * kFramesPerReading / elapsed;
        count_ = 0;
        return rate;
    }

private:
    int count_ = 0;
    uint32_t previous_ = 0;
};
