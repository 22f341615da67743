#pragma once

#include <cstdint>
#include <functional>

namespace kestrel {

// How a failed start cycle of the live streamer is retried. Fixed for the
// streamer's life; tests shorten the delay.
struct RetryPolicy {
    bool isEnabled = true;
    std::int64_t maxRetries = 1;
    double baseDelaySeconds = 1.0;
    double jitterFraction = 0.25;

    // The delay before retry number attempt + 1: base × 2^attempt plus a jitter
    // drawn uniformly from [0, jitterFraction × that]. The jitter is a uniform
    // 53-bit integer k in [0, 2^53] scaled by 2^-53, so k = 2^53 gives the upper
    // bound exactly. `draw53` returns such a k; by default a random one.
    double retryDelaySeconds(std::int64_t attempt, const std::function<std::uint64_t()>& draw53 = {}) const;
};

} // namespace kestrel
